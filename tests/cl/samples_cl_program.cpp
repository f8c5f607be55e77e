// Samples of the program, kernel and kernel-argument commands.
#include "cl/CLBuildProgram.h"
#include "cl/CLCreateKernel.h"
#include "cl/CLCreateKernelsInProgram.h"
#include "cl/CLCreateProgramWithBinary.h"
#include "cl/CLCreateProgramWithSource.h"
#include "cl/CLSetKernelArg.h"
#include "support/Samples.h"

using namespace ZQ;

namespace {

const bool kRegistered = RegisterSamples({
    {"CCLCreateProgramWithSource",
     [] {
       auto* c = new CCLCreateProgramWithSource;
       const char* sources[] = {"__kernel void a() {}", "__kernel void b() {}"};
       c->Record(Fake<cl_context>(0x3000), 2, sources, nullptr, Fake<cl_program>(0x5000));
       c->m_string = 0x5100;  // a fixed recorded address, so that saved bytes repeat
       return c;
     }},
    {"CCLCreateProgramWithBinary",
     [] {
       auto* c = new CCLCreateProgramWithBinary;
       cl_device_id devices[] = {Fake<cl_device_id>(0x2000), Fake<cl_device_id>(0x2100)};
       const unsigned char first[] = {1, 2, 3, 4, 5};
       const unsigned char second[] = {9, 8, 7};
       const unsigned char* binaries[] = {first, second};
       const size_t lengths[] = {sizeof(first), sizeof(second)};
       c->Record(Fake<cl_context>(0x3000), 2, devices, lengths, binaries, Fake<cl_program>(0x5100));
       return c;
     }},
    {"CCLCreateKernel",
     [] {
       auto* c = new CCLCreateKernel;
       c->Record(Fake<cl_program>(0x5000), "conv", Fake<cl_kernel>(0x6000));
       return c;
     }},
    {"CCLCreateKernelsInProgram",
     [] {
       auto* c = new CCLCreateKernelsInProgram;
       cl_kernel kernels[] = {Fake<cl_kernel>(0x6100), Fake<cl_kernel>(0x6200)};
       c->Record(Fake<cl_program>(0x5000), 2, kernels);
       return c;
     }},
    {"CCLSetKernelArg",
     [] {
       auto* c = new CCLSetKernelArg;
       const float value[] = {1.5f, -2.0f, 0.25f};
       c->Record(Fake<cl_kernel>(0x6000), 3, sizeof(value), value);
       return c;
     }},
    {"CCLBuildProgram",
     [] {
       // Filled by hand: its Record asks a live program for device versions.
       auto* c = new CCLBuildProgram;
       c->m_program = 0x5000;
       c->m_kDeviceList = {0x2000};
       c->m_szOptions = "-cl-fast-relaxed-math";
       c->m_deviceCLVersion = {"OpenCL 3.0 test", "OpenCL 1.2 100%"};
       return c;
     }},
});

}  // namespace

// Samples of the transfer, map and shared-virtual-memory commands.
#include "cl/CLEnqueueCopyBufferToImage.h"
#include "cl/CLEnqueueMapBuffer.h"
#include "cl/CLEnqueueReadBuffer.h"
#include "cl/CLEnqueueSVMMap.h"
#include "cl/CLEnqueueSVMUnmap.h"
#include "cl/CLEnqueueUnmapMemObject.h"
#include "cl/CLEnqueueWriteBuffer.h"
#include "cl/CLSVMAlloc.h"
#include "cl/CLSVMFree.h"
#include "support/Samples.h"

using namespace ZQ;

namespace {

const cl_event kWaitList[] = {Fake<cl_event>(0x3100), Fake<cl_event>(0x3200)};

const bool kRegistered = RegisterSamples({
    {"CCLEnqueueReadBuffer",
     [] {
       auto* c = new CCLEnqueueReadBuffer;
       c->Record(Fake<cl_command_queue>(0x1100), Fake<cl_mem>(0x2100), CL_TRUE, 16, 64, Fake(0x40000), 2, kWaitList,
                 Fake<cl_event>(0x3300));
       return c;
     }},
    {"CCLEnqueueWriteBuffer",
     [] {
       auto* c = new CCLEnqueueWriteBuffer;
       c->Record(Fake<cl_command_queue>(0x1100), Fake<cl_mem>(0x2100), CL_FALSE, 8, 32, Fake(0x40000), 1, kWaitList,
                 Fake<cl_event>(0x3300));
       return c;
     }},
    {"CCLEnqueueCopyBufferToImage",
     [] {
       auto* c = new CCLEnqueueCopyBufferToImage;
       const size_t origin[3] = {1, 2, 0};
       const size_t region[3] = {4, 3, 1};
       c->Record(Fake<cl_command_queue>(0x1100), Fake<cl_mem>(0x2100), Fake<cl_mem>(0x2200), 12, origin, region, 2,
                 kWaitList, Fake<cl_event>(0x3300));
       return c;
     }},
    {"CCLEnqueueMapBuffer",
     [] {
       auto* c = new CCLEnqueueMapBuffer;
       c->Record(Fake<cl_command_queue>(0x1100), Fake<cl_mem>(0x2100), CL_TRUE, 0x500000002ULL, 16, 64, 2, kWaitList,
                 Fake<cl_event>(0x3300), Fake(0x50000));
       return c;
     }},
    {"CCLEnqueueUnmapMemObject",
     [] {
       auto* c = new CCLEnqueueUnmapMemObject;
       c->Record(Fake<cl_command_queue>(0x1100), Fake<cl_mem>(0x2100), Fake(0x50000), 1, kWaitList,
                 Fake<cl_event>(0x3300));
       return c;
     }},
    {"CCLSVMAlloc",
     [] {
       auto* c = new CCLSVMAlloc;
       c->Record(Fake<cl_context>(0x1000), 0x700000001ULL, 256, 64, Fake(0x60000));
       return c;
     }},
    {"CCLSVMFree",
     [] {
       auto* c = new CCLSVMFree;
       c->Record(Fake<cl_context>(0x1000), Fake(0x60000));
       return c;
     }},
    {"CCLEnqueueSVMMap",
     [] {
       auto* c = new CCLEnqueueSVMMap;
       c->Record(Fake<cl_command_queue>(0x1100), CL_TRUE, 0x900000003ULL, Fake(0x60010), 128, 2, kWaitList,
                 Fake<cl_event>(0x3300));
       return c;
     }},
    {"CCLEnqueueSVMUnmap",
     [] {
       auto* c = new CCLEnqueueSVMUnmap;
       c->Record(Fake<cl_command_queue>(0x1100), Fake(0x60010), 2, kWaitList, Fake<cl_event>(0x3300));
       return c;
     }},
});

}  // namespace

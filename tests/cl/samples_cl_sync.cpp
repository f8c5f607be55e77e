// Samples of the synchronisation, release and retain, and memory-copy
// kernel commands.
#include "cl/CLEnqueueMarker.h"
#include "cl/CLEnqueueMarkerWithWaitList.h"
#include "cl/CLEnqueueMemoryCopy.h"
#include "cl/CLFinish.h"
#include "cl/CLFlush.h"
#include "cl/CLPrepareMemoryCopy.h"
#include "cl/CLRetainRelease.h"
#include "cl/CLWaitForEvents.h"
#include "support/Samples.h"

using namespace ZQ;

namespace {

const cl_event kEvents[] = {Fake<cl_event>(0x2100), Fake<cl_event>(0), Fake<cl_event>(0x2300)};

// One sample per retain and release class, each naming its own handle.
template <class T, class Handle>
std::pair<std::string, SampleBuilder> RefSample(u32 handle) {
  return {T::s_rtti.m_szClassName, [handle] {
            auto* c = new T;
            c->Record(Fake<Handle>(handle));
            return c;
          }};
}

const bool kRegistered = RegisterSamples({
    {"CCLFinish",
     [] {
       auto* c = new CCLFinish;
       c->Record(Fake<cl_command_queue>(0x1100));
       return c;
     }},
    {"CCLFlush",
     [] {
       auto* c = new CCLFlush;
       c->Record(Fake<cl_command_queue>(0x1200));
       return c;
     }},
    {"CCLEnqueueMarker",
     [] {
       auto* c = new CCLEnqueueMarker;
       c->Record(Fake<cl_command_queue>(0x1100), Fake<cl_event>(0x2400));
       return c;
     }},
    {"CCLEnqueueMarkerWithWaitList",
     [] {
       auto* c = new CCLEnqueueMarkerWithWaitList;
       c->Record(Fake<cl_command_queue>(0x1100), 3, kEvents, Fake<cl_event>(0x2500));
       return c;
     }},
    {"CCLWaitForEvents",
     [] {
       auto* c = new CCLWaitForEvents;
       c->Record(3, kEvents);
       return c;
     }},
    {"CCLPrepareMemoryCopy",
     [] {
       auto* c = new CCLPrepareMemoryCopy;
       const cl_device_id devices[] = {Fake<cl_device_id>(0x3100), Fake<cl_device_id>(0x3200)};
       c->Record(Fake<cl_context>(0x3000), 2, devices, Fake<cl_kernel>(0x3300));
       return c;
     }},
    {"CCLEnqueueMemoryCopy",
     [] {
       auto* c = new CCLEnqueueMemoryCopy;
       const u32 dstStride[4] = {4, 64, 256, 1024};
       const u32 srcStride[4] = {8, 128, 512, 2048};
       const u32 dimension[4] = {16, 4, 2, 3};
       c->Record(Fake<cl_command_queue>(0x1100), Fake<cl_kernel>(0x3300), CL_TRUE, Fake<cl_mem>(0x4100),
                 Fake<cl_mem>(0x4200), 4, dstStride, srcStride, dimension);
       return c;
     }},
    RefSample<CCLRetainContext, cl_context>(0x5001),
    RefSample<CCLReleaseContext, cl_context>(0x5002),
    RefSample<CCLReleaseCommandQueue, cl_command_queue>(0x5003),
    RefSample<CCLRetainCommandQueue, cl_command_queue>(0x5004),
    RefSample<CCLRetainMemObject, cl_mem>(0x5005),
    RefSample<CCLReleaseMemObject, cl_mem>(0x5006),
    RefSample<CCLRetainProgram, cl_program>(0x5007),
    RefSample<CCLReleaseProgram, cl_program>(0x5008),
    RefSample<CCLRetainKernel, cl_kernel>(0x5009),
    RefSample<CCLReleaseKernel, cl_kernel>(0x500a),
    RefSample<CCLRetainEvent, cl_event>(0x500b),
    RefSample<CCLReleaseEvent, cl_event>(0x500c),
});

}  // namespace

// Samples of the kernel launch command, with two golden copies.
#include "cl/CLEnqueueNDRangeKernel.h"
#include "support/Samples.h"

using namespace ZQ;

namespace {

// The fields as a Record would set them; Record itself asks the driver for
// the kernel's program, which a fake kernel does not have.
const bool kRegistered = RegisterSamples({
    {"CCLEnqueueNDRangeKernel",
     [] {
       auto* c = new CCLEnqueueNDRangeKernel;
       c->m_cmdQueue = 0x1100;
       c->m_program = 0x1200;
       c->m_kernel = 0x1300;
       c->m_uiWorkDim = 2;
       c->m_kGlobalWorkOffset = {0, 4};
       c->m_kGlobalWorkSize = {64, 32};
       c->m_kLocalWorkSize = {8, 8};
       c->m_kEventWaitList = {0x1400, 0x1404};
       c->m_event = 0x1500;
       for (u32 mem : {0x1600u, 0x1700u}) {
         TRef<CStaticData> data(new CStaticData);
         const float values[3] = {1.0f, static_cast<float>(mem), -2.5f};
         data->m_kBuffer.assign(reinterpret_cast<const u8*>(values), reinterpret_cast<const u8*>(values + 3));
         c->m_kGoldenList.push_back({mem, data});
       }
       return c;
     }},
});

}  // namespace

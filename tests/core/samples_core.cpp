// Samples of the core classes.
#include "Condition.h"
#include "Config.h"
#include "Data.h"
#include "MemoryCopy.h"
#include "Program.h"
#include "Tensors.h"
#include "support/Samples.h"

using namespace ZQ;

std::map<std::string, SampleBuilder>& Samples() {
  static std::map<std::string, SampleBuilder> samples;
  return samples;
}

namespace {

const bool kRegistered = RegisterSamples({
    {"CBool",
     [] {
       auto* b = new CBool;
       b->m_bValue = 1;
       b->SetName("flag");
       return b;
     }},
    {"CUpdateBool",
     [] {
       auto* b = new CBool;
       return new CUpdateBool(b, 1);
     }},
    {"CDummyCommand",
     [] {
       auto* d = new CDummyCommand;
       d->SetName("marker");
       return d;
     }},
    {"CProgram",
     [] {
       auto* p = new CProgram(ZQ_PROGRAM_END);
       auto* b = new CBool;
       p->SetCondition(b, 1);
       p->AttachCommand(new CDummyCommand);
       p->AttachCommand(new CUpdateBool(b, 0));
       p->AttachCommand(new CProgram(ZQ_PROGRAM_INIT));
       return p;
     }},
    {"CDynamicData",
     [] {
       auto* d = new CDynamicData;
       d->Record(3, RecordedAsPointer(0x1000), 64, RecordedAsPointer(0x2000));
       return d;
     }},
    {"CStaticData",
     [] {
       static const u8 bytes[5] = {1, 2, 3, 4, 5};
       auto* d = new CStaticData;
       d->Record(bytes, sizeof bytes);
       d->m_ptr = 0x4000;  // a fixed recorded address, so that saved bytes repeat
       return d;
     }},
    {"CInputTensors",
     [] {
       static float input[4];
       auto* t = new CInputTensors;
       CConfig::GetInstance().m_bDebugBitTrue = 1;  // keeps a copy of each input too
       t->Record(1, input, sizeof input, nullptr);
       t->Record(0, input + 2, 8, RecordedAsPointer(0x40));
       CConfig::GetInstance().m_bDebugBitTrue = 0;
       // Fixed recorded addresses, so that saved bytes repeat.
       for (auto& entry : t->m_kDynamicData) entry.second->m_ptr = 0x4100 + 8 * static_cast<u32>(entry.first);
       for (auto& copy : t->m_kInputsForBitTrue) copy.data->m_ptr = 0x4100 + 8 * static_cast<u32>(copy.index);
       return t;
     }},
    {"COutputTensors",
     [] {
       auto* t = new COutputTensors;
       t->Record(2, RecordedAsPointer(0x3000), 16, nullptr);
       return t;
     }},
    {"CMemoryCopy",
     [] {
       const u32 dstStride[4] = {4, 8, 0, 0}, srcStride[4] = {4, 32, 0, 0}, dims[4] = {2, 3, 1, 1};
       auto* m = new CMemoryCopy;
       m->Record(RecordedAsPointer(0x5000), RecordedAsPointer(0x6000), 4, dstStride, srcStride, dims);
       return m;
     }},
    {"COp",
     [] {
       auto* op = new COp(ZQ_PROGRAM_EXECUTE, "softmax");
       op->AttachCommand(new CDummyCommand);
       return op;
     }},
});

}  // namespace

// Every loadable class saves, loads and saves again to the same bytes,
// with the same size and the same dump. A save whose DiskUsed and Save
// disagree fails, so a successful save also checks that.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>

#include "Condition.h"
#include "Config.h"
#include "Data.h"
#include "MemoryCopy.h"
#include "Program.h"
#include "Stream.h"
#include "Tensors.h"
#include "support/DumpText.h"
#include "support/SaveLoad.h"

using namespace ZQ;

namespace {

using Builder = std::function<CObject*()>;

// One populated sample per loadable class, named after it.
const std::map<std::string, Builder>& Samples() {
  // Built on the first call and kept. The entries are builders, not objects, so each lookup that
  // calls one gets a fresh sample.
  static const std::map<std::string, Builder> samples = {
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
         // Holds a condition and three commands, one of them a nested program, so the round trip
         // covers objects that refer to others; b is both the condition and the target of the
         // CUpdateBool.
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
         return d;
       }},
      {"CInputTensors",
       [] {
         static float input[4];
         auto* t = new CInputTensors;
         CConfig::GetInstance().m_bDebugBitTrue = 1;  // keeps a copy of each input too
         t->Record(1, input, sizeof input, nullptr);
         // Starts at the third float and spans 8 bytes, the tail of the 16-byte range recorded
         // above, so the two inputs overlap.
         t->Record(0, input + 2, 8, RecordedAsPointer(0x40));
         CConfig::GetInstance().m_bDebugBitTrue = 0;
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
         // The layouts differ on purpose: the second destination stride, 8, equals 2 * 4, while
         // the source's is 32, so swapped strides would change the saved bytes.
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
  };
  return samples;
}


// Walks the factory map rather than the samples, so a newly registered class fails here until it
// gets a sample. An ASSERT ends the whole test at the first bad class, while an EXPECT lets the
// remaining classes run.
TEST(RoundTrip, EveryLoadableClass) {
  ASSERT_NE(g_pFactoryMap, nullptr);
  for (const auto& entry : *g_pFactoryMap) {
    const std::string& name = entry.first;
    if (name == "CObject") continue;
    auto sample = Samples().find(name);
    ASSERT_NE(sample, Samples().end()) << "no sample for " << name;
    TRef<CObject> original(sample->second());
    // Catches a builder filed under another class's name, which would leave the named class
    // untested.
    ASSERT_STREQ(original->GetClassName(), name.c_str());

    const std::vector<uint8_t> bytes = SaveOne(original.get());
    CStream stream;
    ASSERT_TRUE(stream.LoadByBuffer(bytes.data(), static_cast<i32>(bytes.size()), 0)) << name;
    ASSERT_EQ(stream.GetObjectCount(), 1) << name;
    // A plain pointer, used only while stream is still in scope in this iteration.
    CObject* loaded = stream.GetObject(0);
    ASSERT_STREQ(loaded->GetClassName(), name.c_str());
    EXPECT_EQ(loaded->DiskUsed(), original->DiskUsed()) << name;
    // Comparing bytes finds a field that loading drops or alters, provided Save writes it.
    EXPECT_EQ(SaveOne(loaded), bytes) << name;
    // The original and the loaded object live at different addresses, so addresses are masked
    // before the dumps are compared.
    EXPECT_EQ(MaskAddresses(DumpOf(loaded)), MaskAddresses(DumpOf(original.get()))) << name;
  }
}

}  // namespace

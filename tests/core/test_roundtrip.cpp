// Every loadable class saves, loads and saves again to the same bytes,
// with the same size and the same dump. A save whose DiskUsed and Save
// disagree fails, so a successful save also checks that.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Stream.h"
#include "support/Samples.h"
#include "support/DumpText.h"
#include "support/SaveLoad.h"

using namespace ZQ;

namespace {

TEST(RoundTrip, EveryLoadableClass) {
  ASSERT_NE(g_pFactoryMap, nullptr);
  for (const auto& entry : *g_pFactoryMap) {
    const std::string& name = entry.first;
    if (name == "CObject") continue;
    auto sample = Samples().find(name);
    ASSERT_NE(sample, Samples().end()) << "no sample for " << name;
    TRef<CObject> original(sample->second());
    ASSERT_STREQ(original->GetClassName(), name.c_str());

    const std::vector<uint8_t> bytes = SaveOne(original.get());
    CStream stream;
    ASSERT_TRUE(stream.LoadByBuffer(bytes.data(), static_cast<i32>(bytes.size()), 0)) << name;
    ASSERT_EQ(stream.GetObjectCount(), 1) << name;
    CObject* loaded = stream.GetObject(0);
    ASSERT_STREQ(loaded->GetClassName(), name.c_str());
    EXPECT_EQ(loaded->DiskUsed(), original->DiskUsed()) << name;
    EXPECT_EQ(SaveOne(loaded), bytes) << name;
    EXPECT_EQ(MaskAddresses(DumpOf(loaded)), MaskAddresses(DumpOf(original.get()))) << name;
  }
}

}  // namespace

#include <gtest/gtest.h>

#include "cl/CLUtils.h"
#include "support/LogCapture.h"

namespace {

TEST(DriverVersionNumber, BetweenTheSecondDotAndTheNextDash) {
  struct Case {
    const char* version;
    const char* number;
  };
  const Case cases[] = {
      {"OpenCL 1.2 rel3.r9p0-01eac0", "r9p0"},
      {"OpenCL 3.0 drv.r12p1-00dev2", "r12p1"},
      {"OpenCL 2.0 rel1.r26p0-01rel0", "r26p0"},
      {"OpenCL 2.0-x drv.r2-3", "r2"},  // a '-' before the second '.' does not count
      {"OpenCL 2.0 drv.-5", ""},
      {"OpenCL 2.0 drv.r4", ""},
      {"OpenCL 2.0 drv.", ""},
      {"OpenCL 2.0", ""},
      {"", ""},
  };
  ZQ::CLUtils utils;
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_EQ(utils.GetOpenCLDriverVersionNumber(c.version), c.number) << c.version;
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].prio, ANDROID_LOG_DEBUG);
    const std::string message =
        std::string(": GetOpenCLDriverVersionNumber: Version Number of \"") + c.version + "\" is " + c.number + "\n";
    const std::string text = log.Lines()[0].text;
    ASSERT_GE(text.size(), message.size());
    EXPECT_EQ(text.substr(text.size() - message.size()), message);
  }
}

}  // namespace

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "Config.h"
#include "Log.h"
#include "support/LogCapture.h"
#include "zq_config.h"

using namespace ZQ;

namespace {

#ifdef VOPA_CONFIG_FIRST_USE
// Built as its own executable: nothing may have touched the configuration yet.
TEST(ConfigFirstUse, StartsRecordingWithEverythingElseOff) {
  EXPECT_EQ(ZQConfig_IsRecordEnable(), 1);
  CConfig& config = CConfig::GetInstance();
  EXPECT_EQ(config.m_bProfileCL.load(), 0);
  EXPECT_EQ(config.m_bDebugBitTrue.load(), 0);
  EXPECT_EQ(config.m_bSysTrace.load(), 0);
  EXPECT_EQ(config.m_controlFlags.load(), 0u);
  EXPECT_TRUE(config.ProfileLines().empty());
}
#else

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Leaves the process-wide switches as a new process has them.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vopa_config_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_dir = tmpl;
  }
  void TearDown() override {
    CConfig& config = CConfig::GetInstance();
    config.m_bRecordEnable = 1;
    config.m_bDebugBitTrue = 0;
    config.EndProfile("/dev/null");
    for (const std::string& f : m_files) std::remove(f.c_str());
    rmdir(m_dir.c_str());
  }
  std::string Path(const char* name) {
    m_files.push_back(m_dir + "/" + name);
    return m_files.back();
  }

  std::string m_dir;
  std::vector<std::string> m_files;
};

TEST_F(ConfigTest, SwitchesStoreWhatTheyAreGiven) {
  CConfig& config = CConfig::GetInstance();
  for (u8 value : {0, 1, 2, 0}) {
    EXPECT_EQ(ZQConfig_EnableRecord(value), 0u);
    EXPECT_EQ(ZQConfig_IsRecordEnable(), value);
    EXPECT_EQ(ZQConfig_DebugBitTrue(value), 0u);
    EXPECT_EQ(config.m_bDebugBitTrue.load(), value);
  }
}

TEST_F(ConfigTest, ProfileLogIsSavedInOrderAndEmptied) {
  CConfig& config = CConfig::GetInstance();
  LogCapture log;
  config.AppendProfileLine("stale\n");
  EXPECT_EQ(ZQConfig_StartProfileCL(), 0u);
  EXPECT_EQ(config.m_bProfileCL.load(), 1);
  EXPECT_TRUE(config.ProfileLines().empty());

  config.AppendProfileLine("one\n");
  config.AppendProfileLine("two\n");
  std::string path = Path("profile.txt");
  EXPECT_EQ(ZQConfig_EndProfileCL(path.c_str()), 0u);
  EXPECT_EQ(config.m_bProfileCL.load(), 0);
  EXPECT_EQ(ReadFile(path), "one\ntwo\n");
  EXPECT_TRUE(config.ProfileLines().empty());

  // An empty log still writes its (empty) file.
  std::string empty = Path("empty.txt");
  EXPECT_EQ(ZQConfig_EndProfileCL(empty.c_str()), 0u);
  std::ifstream in(empty);
  EXPECT_TRUE(in.good());
  EXPECT_EQ(ReadFile(empty), "");
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(ConfigTest, SecondStartDropsTheLinesBetween) {
  CConfig& config = CConfig::GetInstance();
  ZQConfig_StartProfileCL();
  config.AppendProfileLine("lost\n");
  ZQConfig_StartProfileCL();
  config.AppendProfileLine("kept\n");
  std::string path = Path("profile.txt");
  ZQConfig_EndProfileCL(path.c_str());
  EXPECT_EQ(ReadFile(path), "kept\n");
}

TEST_F(ConfigTest, NullPathIsRefusedAndProfilingGoesOn) {
  CConfig& config = CConfig::GetInstance();
  ZQConfig_StartProfileCL();
  config.AppendProfileLine("kept\n");
  LogCapture log;
  EXPECT_EQ(ZQConfig_EndProfileCL(nullptr), 17u);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_NE(log.Lines()[0].text.find("invalid parameter"), std::string::npos);
  EXPECT_EQ(config.m_bProfileCL.load(), 1);
  EXPECT_EQ(config.ProfileLines(), std::vector<std::string>{"kept\n"});
}

TEST_F(ConfigTest, UnwritablePathLosesTheLinesAndStopsProfiling) {
  CConfig& config = CConfig::GetInstance();
  ZQConfig_StartProfileCL();
  config.AppendProfileLine("lost\n");
  std::string path = m_dir + "/missing/profile.txt";
  EXPECT_EQ(ZQConfig_EndProfileCL(path.c_str()), 0u);
  EXPECT_EQ(config.m_bProfileCL.load(), 0);
  EXPECT_TRUE(config.ProfileLines().empty());
}

// Every line appended while saves come and go lands in exactly one file, or
// stays in the log: none is lost or written twice.
TEST_F(ConfigTest, LinesAppendedDuringSavesEndUpOnce) {
  CConfig& config = CConfig::GetInstance();
  ZQConfig_StartProfileCL();
  constexpr int kLines = 2000;
  std::thread writer([&config] {
    for (int i = 0; i < kLines; ++i) config.AppendProfileLine(std::to_string(i) + "\n");
  });
  std::multiset<std::string> seen;
  auto collect = [&seen](const std::string& text) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) seen.insert(line);
  };
  for (int round = 0; round < 50; ++round) {
    std::string path = Path(("round" + std::to_string(round)).c_str());
    ZQConfig_EndProfileCL(path.c_str());
    collect(ReadFile(path));
  }
  writer.join();
  for (const std::string& line : config.ProfileLines()) collect(line);
  ASSERT_EQ(seen.size(), static_cast<size_t>(kLines));
  for (int i = 0; i < kLines; ++i) EXPECT_EQ(seen.count(std::to_string(i)), 1u) << i;
}
#endif

}  // namespace

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "Debug.h"
#include "Log.h"
#include "Object.h"
#include "support/LogCapture.h"

namespace {

struct PrintfCase {
  uint32_t level;
  const char* category;
  const char* file;
  int prio;
  const char* text;
};

TEST(DebugPrintf, LineFormsAndPriorities) {
  const PrintfCase cases[] = {
      {ZQ_LOG_FATAL, "Api", "a/b/c.cpp", ANDROID_LOG_ERROR, "c.cpp:7: m 1\n"},
      {ZQ_LOG_ERROR, "Api", "src/x.cpp", ANDROID_LOG_ERROR, "x.cpp:7: m 1\n"},
      {ZQ_LOG_WARN, "Api", "x.cpp", ANDROID_LOG_WARN, "x.cpp:7: m 1\n"},
      {ZQ_LOG_DEBUG, "Tree", "/abs/y.cpp", ANDROID_LOG_DEBUG, "[Tree]y.cpp:7: m 1\n"},
      {ZQ_LOG_DEBUG, nullptr, "y.cpp", ANDROID_LOG_DEBUG, "y.cpp:7: m 1\n"},
      {ZQ_LOG_INFO, "Run", "y.cpp", ANDROID_LOG_INFO, "y.cpp:7: m 1\n"},
      {ZQ_LOG_TRACE, "Run", "y.cpp", ANDROID_LOG_VERBOSE, "[Run]y.cpp:7: m 1\n"},
      {ZQ_LOG_TRACE, nullptr, "y.cpp", ANDROID_LOG_VERBOSE, "y.cpp:7: m 1\n"},
      {64, "Other", "dir/", ANDROID_LOG_DEBUG, "[Other]:7: m 1\n"},
  };
  for (const PrintfCase& c : cases) {
    LogCapture log;
    ZQDebug_Printf(c.level, c.category, c.file, 7, "m %d", 1);
    ASSERT_EQ(log.Lines().size(), 1u) << c.text;
    EXPECT_EQ(log.Lines()[0].prio, c.prio) << c.text;
    EXPECT_EQ(log.Lines()[0].tag, "Vopa");
    EXPECT_EQ(log.Lines()[0].text, c.text);
  }
}

TEST(DebugPrintf, InitialMaskShowsOnlyErrorsAndWarnings) {
  LogCapture log(ZQ_LOG_FATAL | ZQ_LOG_ERROR | ZQ_LOG_WARN);
  for (uint32_t level : {1u, 2u, 4u, 8u, 16u, 32u}) ZQDebug_Printf(level, nullptr, "f.c", 1, "%u", level);
  ASSERT_EQ(log.Lines().size(), 3u);
  EXPECT_EQ(log.Lines()[2].text, "f.c:1: 4\n");
}

TEST(DebugPrintf, LongMessageIsNeverCut) {
  LogCapture log;
  std::string big(20000, 'x');
  ZQDebug_Printf(ZQ_LOG_ERROR, nullptr, "f.c", 1, "%s|", big.c_str());
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0].text, "f.c:1: " + big + "|\n");
}

TEST(DebugPrintf, SetLevelLogsUnderTheOldMask) {
  LogCapture log(ZQ_LOG_WARN);
  ZQDebug_SetLevel(0);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_NE(log.Lines()[0].text.find("Set debug level (0x0)"), std::string::npos);
  ZQDebug_Printf(ZQ_LOG_FATAL, nullptr, "f.c", 1, "silent");
  ZQDebug_SetLevel(0x3F);
  EXPECT_EQ(log.Lines().size(), 1u);
  ZQDebug_Printf(ZQ_LOG_TRACE, nullptr, "f.c", 1, "loud");
  EXPECT_EQ(log.Lines().size(), 2u);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Log, PrintfAppendsPiecesAndSavesThemTwice) {
  ZQ::CLog log;
  log.Printf("a=%d", 1);
  log.Printf("%s\n", "b");
  std::string dir = ::testing::TempDir();
  ASSERT_TRUE(log.SaveToFile((dir + "/log1.txt").c_str()));
  ASSERT_TRUE(log.SaveToFile((dir + "/log2.txt").c_str()));
  EXPECT_EQ(ReadFile(dir + "/log1.txt"), "a=1b\n");
  EXPECT_EQ(ReadFile(dir + "/log2.txt"), "a=1b\n");
  EXPECT_FALSE(log.SaveToFile((dir + "/no/such/dir/log.txt").c_str()));
}

TEST(JsonLog, EmptyObjectNullEntryAndEscaping) {
  ZQ::CJsonLog json;
  json.BeginObject();
  json.AddValue("k", "%s", "say \"hi\" \\ there");
  json.AddObjectArray("Empty", {});
  json.AddObjectArray("Nulls", {nullptr, nullptr});
  json.AddStringArray("Items", {"1", "2"});
  json.EndObject();
  EXPECT_EQ(json.Log().Text(),
            "{\n\"k\" : \"say \\\"hi\\\" \\\\ there\",\n"
            "\"Empty\" : \n[\n],\n"
            "\"Nulls\" : \n[\n{\n},\n{\n}\n],\n"
            "\"Items\" : \n[\n\"1\",\n\"2\"\n]\n}");
}

TEST(JsonLog, ObjectWithoutMembers) {
  ZQ::CJsonLog json;
  json.BeginObject();
  json.EndObject();
  EXPECT_EQ(json.Log().Text(), "{\n}");
}

}  // namespace

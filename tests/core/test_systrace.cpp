// Built three times, each run in a process that finds a different
// "libandroid.so": the full fake (SYSTRACE_FAKE_FULL), the fake without
// ATrace_isEnabled (SYSTRACE_FAKE_NO_IS_ENABLED), or none at all.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>

#include "SysTrace.h"
#include "support/LogCapture.h"
#include "zq_systrace.h"

using namespace ZQ;

namespace {

#if defined(SYSTRACE_FAKE_FULL) || defined(SYSTRACE_FAKE_NO_IS_ENABLED)
// The calls the fake library received since the last look.
std::string TakeJournal() {
  using TakeFunc = size_t (*)(char*, size_t);
  // The function is looked up by name at run time, so this code has no link-time reference to the
  // fake, and a fake that was not loaded shows as a failed text comparison instead of a call
  // through null.
  void* symbol = dlsym(RTLD_DEFAULT, "FakeATrace_TakeJournal");
  if (!symbol) return "<fake library not loaded>";
  TakeFunc take;
  // dlsym gives an object pointer; copying its bytes yields the function pointer without a cast
  // between the two kinds.
  std::memcpy(&take, &symbol, sizeof(take));
  char text[1024];
  take(text, sizeof(text));
  return text;
}
#endif

#ifdef SYSTRACE_FAKE_FULL
TEST(SysTrace, StartUpBindsAllThreeFunctions) {
  ASSERT_NE(g_pSysTrace, nullptr);
  EXPECT_NE(g_pSysTrace->m_hLibrary, nullptr);
  EXPECT_NE(g_pSysTrace->m_pfnBeginSection, nullptr);
  EXPECT_NE(g_pSysTrace->m_pfnEndSection, nullptr);
  EXPECT_NE(g_pSysTrace->m_pfnIsEnabled, nullptr);
}

TEST(SysTrace, SectionsReachTheLibraryWithTheirNames) {
  // Empties the journal first, so calls made earlier in this process do not show in the text
  // compared below.
  TakeJournal();
  LogCapture log;
  ZQSysTrace_Begin("%s", "CCLFlush");
  ZQSysTrace_Begin("%s-%d", "inner", 3);
  ZQSysTrace_End();
  ZQSysTrace_End();
  // ATrace_isEnabled is required, but never asked.
  EXPECT_EQ(TakeJournal(), "B(CCLFlush)B(inner-3)EE");
  EXPECT_TRUE(log.Lines().empty());
}

TEST(SysTrace, LongNamesAreCutTo127Characters) {
  std::string name;
  // The letters run in a cycle, so a cut at another place or from the other end gives a different
  // text.
  for (int i = 0; i < 200; ++i) name += static_cast<char>('a' + i % 26);
  TakeJournal();
  ZQSysTrace_Begin("%s", name.c_str());
  EXPECT_EQ(TakeJournal(), "B(" + name.substr(0, 127) + ")");
  ZQSysTrace_End();
}

// A second binding takes and gives back its own reference on the library.
TEST(SysTrace, AnotherBindingLeavesTheProcessOneWorking) {
  LogCapture log;
  {
    CSysTrace other;
    // dlopen counts references and gives the same handle for a library already loaded, so both
    // bindings compare equal; closing one must leave the other's pointers usable.
    EXPECT_EQ(other.m_hLibrary, g_pSysTrace->m_hLibrary);
    EXPECT_EQ(other.m_pfnBeginSection, g_pSysTrace->m_pfnBeginSection);
  }
  EXPECT_TRUE(log.Lines().empty());
  TakeJournal();
  ZQSysTrace_Begin("after");
  ZQSysTrace_End();
  EXPECT_EQ(TakeJournal(), "B(after)E");
}
#endif

#ifdef SYSTRACE_FAKE_NO_IS_ENABLED
TEST(SysTraceWithoutIsEnabled, LoadKeepsWhatItFoundAndSaysWhatIsMissing) {
  ASSERT_NE(g_pSysTrace, nullptr);
  EXPECT_NE(g_pSysTrace->m_pfnBeginSection, nullptr);
  EXPECT_NE(g_pSysTrace->m_pfnEndSection, nullptr);
  EXPECT_EQ(g_pSysTrace->m_pfnIsEnabled, nullptr);
  LogCapture log;
  CSysTrace other;
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_NE(log.Lines()[0].text.find("Can't find ATrace_XXXX symbol"), std::string::npos);
}

TEST(SysTraceWithoutIsEnabled, BeginRefusesWhileEndStillEnds) {
  TakeJournal();
  LogCapture log;
  ZQSysTrace_Begin("%s", "CCLFlush");
  EXPECT_EQ(log.Count("Trace function not ready"), 1u);
  EXPECT_EQ(TakeJournal(), "");
  ZQSysTrace_End();
  // m_pfnEndSection was found, so the end goes through without a begin before it. The line count
  // below stays at 1 because End logs nothing.
  EXPECT_EQ(TakeJournal(), "E");
  EXPECT_EQ(log.Lines().size(), 1u);
}
#endif

#if !defined(SYSTRACE_FAKE_FULL) && !defined(SYSTRACE_FAKE_NO_IS_ENABLED)
TEST(SysTraceWithoutLibrary, LoadFailsWithALineAndBindsNothing) {
  LogCapture log;
  CSysTrace other;
  EXPECT_EQ(other.m_hLibrary, nullptr);
  EXPECT_EQ(other.m_pfnBeginSection, nullptr);
  EXPECT_EQ(other.m_pfnEndSection, nullptr);
  EXPECT_EQ(other.m_pfnIsEnabled, nullptr);
  EXPECT_EQ(log.Count("Can't load libandroid.so ("), 1u);
}

TEST(SysTraceWithoutLibrary, EverySectionCallSaysSo) {
  ASSERT_NE(g_pSysTrace, nullptr);
  LogCapture log(ZQ_LOG_FATAL | ZQ_LOG_ERROR);
  ZQSysTrace_Begin("%s", "CCLFlush");
  ZQSysTrace_End();
  EXPECT_EQ(log.Count("Trace function not ready"), 2u);
  // Together with the count above: one line for Begin, one for End, and nothing else.
  EXPECT_EQ(log.Lines().size(), 2u);
}
#endif

}  // namespace

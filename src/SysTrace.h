// Android systrace sections through "libandroid.so", looked up at load time
// so that the library does not link the NDK's tracing library.
#pragma once

namespace ZQ {

class CSysTrace {
 public:
  using BeginSectionFunc = void (*)(const char* name);
  using EndSectionFunc = void (*)();
  using IsEnabledFunc = bool (*)();

  // Section names are formatted into a buffer of this size.
  static constexpr unsigned kMaxNameBuffer = 128;

  CSysTrace();
  ~CSysTrace();
  CSysTrace(const CSysTrace&) = delete;
  CSysTrace& operator=(const CSysTrace&) = delete;

  void BeginSection(const char* name) const;
  void EndSection() const;

  void* m_hLibrary = nullptr;
  BeginSectionFunc m_pfnBeginSection = nullptr;
  EndSectionFunc m_pfnEndSection = nullptr;
  // Required for a section to begin, never called.
  IsEnabledFunc m_pfnIsEnabled = nullptr;
};

// The process-wide binding, built by StaticInitSysTrace; null before and
// after that.
extern CSysTrace* g_pSysTrace;

}  // namespace ZQ

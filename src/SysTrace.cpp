/*
 * Binds three ATrace functions of libandroid.so at run time and offers them to C callers as a
 * begin and an end call. StaticInitSysTrace builds the one global object and registers its
 * deletion at exit, and both C calls go through that object. When it is null, or a function the
 * call needs was not found, the call only logs an error.
 */
#include "SysTrace.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Debug.h"
#include "StaticInit.h"
#include "zq_systrace.h"

namespace ZQ {
namespace {
// ISO C++ has no cast from an object pointer to a function pointer.
template <class F>
F LookUp(void* library, const char* name) {
  void* symbol = dlsym(library, name);
  F function = nullptr;
  static_assert(sizeof(function) == sizeof(symbol), "function and object pointers differ in size");
  std::memcpy(&function, &symbol, sizeof(function));
  return function;
}

void DestroySysTrace() {
  delete g_pSysTrace;
  // Calls made after the deletion find null and take their logging branch.
  g_pSysTrace = nullptr;
}
}  // namespace

CSysTrace* g_pSysTrace = nullptr;

CSysTrace::CSysTrace() {
  errno = 0;
  m_hLibrary = dlopen("libandroid.so", RTLD_LAZY | RTLD_GLOBAL);
  if (!m_hLibrary) {
    // Taken before dlerror and the logging, either of which may change errno.
    int error = errno;
    const char* reason = dlerror();
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "Can't load libandroid.so (%d)", error);
    ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "%s", reason ? reason : "");
    return;
  }
  // A missing symbol leaves its pointer null and the library open; the section calls test the
  // pointers they need.
  m_pfnBeginSection = LookUp<BeginSectionFunc>(m_hLibrary, "ATrace_beginSection");
  m_pfnEndSection = LookUp<EndSectionFunc>(m_hLibrary, "ATrace_endSection");
  m_pfnIsEnabled = LookUp<IsEnabledFunc>(m_hLibrary, "ATrace_isEnabled");
  if (!m_pfnBeginSection || !m_pfnEndSection || !m_pfnIsEnabled)
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "Can't find ATrace_XXXX symbol");
}

CSysTrace::~CSysTrace() {
  if (!m_hLibrary) return;
  dlclose(m_hLibrary);
  m_hLibrary = nullptr;
  m_pfnBeginSection = nullptr;
  m_pfnEndSection = nullptr;
  m_pfnIsEnabled = nullptr;
}

void CSysTrace::BeginSection(const char* name) const {
  if (m_pfnIsEnabled && m_pfnBeginSection) {
    m_pfnBeginSection(name);
  } else {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "Trace function not ready");
  }
}

void CSysTrace::EndSection() const {
  if (m_pfnEndSection) {
    m_pfnEndSection();
  } else {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "Trace function not ready");
  }
}

void StaticInitSysTrace() {
  g_pSysTrace = new CSysTrace();
  std::atexit(&DestroySysTrace);
}

}  // namespace ZQ

extern "C" {

ZQ_API void ZQSysTrace_Begin(const char* format, ...) {
  // Zero-filled, so a null format gives an empty name. vsnprintf cuts a longer text to 127
  // characters and the terminator.
  char name[ZQ::CSysTrace::kMaxNameBuffer] = {0};
  if (format) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(name, sizeof(name), format, args);
    va_end(args);
  }
  if (ZQ::g_pSysTrace) {
    ZQ::g_pSysTrace->BeginSection(name);
  } else {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "Trace function not ready");
  }
}

ZQ_API void ZQSysTrace_End(void) {
  if (ZQ::g_pSysTrace) {
    ZQ::g_pSysTrace->EndSection();
  } else {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "Trace function not ready");
  }
}

}  // extern "C"

// The real OpenCL driver behind a forwarding test driver: the ICD loader by
// its full soname. The test drivers carry earlier candidate names, so a test
// driver never opens itself.
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

inline void* RealDriver() {
  static void* const library = [] {
    void* handle = dlopen("libOpenCL.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      std::fprintf(stderr, "test driver: no real driver: %s\n", dlerror());
      std::abort();
    }
    return handle;
  }();
  return library;
}

template <class F>
F RealFunction(const char* name) {
  void* symbol = dlsym(RealDriver(), name);
  if (!symbol) {
    std::fprintf(stderr, "test driver: the real driver has no %s\n", name);
    std::abort();
  }
  F function = nullptr;
  std::memcpy(&function, &symbol, sizeof(function));
  return function;
}

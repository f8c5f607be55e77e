// Reaching the control functions of a test driver that the binding opened:
// the same name through the same library path gives the same library.
#pragma once

#include <dlfcn.h>

#include <cstring>
#include <stdexcept>
#include <string>

template <class F>
F DriverControl(const char* library, const char* name) {
  void* handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
  if (!handle) throw std::runtime_error(std::string(library) + " is not loaded");
  void* symbol = dlsym(handle, name);
  dlclose(handle);
  if (!symbol) throw std::runtime_error(std::string(name) + " not found");
  F function;
  static_assert(sizeof(function) == sizeof(symbol), "function and object pointers differ in size");
  std::memcpy(&function, &symbol, sizeof(function));
  return function;
}

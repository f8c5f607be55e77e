// A driver that calls OpenCL entry points by name from inside its own, as
// drivers and ICD loaders may: clFinish flushes first through clFlush, and
// clGetDeviceInfo holds the device through clRetainDevice and
// clReleaseDevice. The names are looked up in the process's global scope,
// where a library in place of the OpenCL library answers them. Everything
// else forwards to the real driver. Built as "libPVROCL.so".
#include <CL/cl.h>
#include <dlfcn.h>

#include <atomic>
#include <cstring>

#include "drivers/RealDriver.h"

#define REENTRANT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
std::atomic<unsigned> g_flushes{0};
std::atomic<unsigned> g_finishes{0};
std::atomic<unsigned> g_retains{0};
std::atomic<unsigned> g_releases{0};

// The function a call by this name reaches from here: the global scope's
// first, else this driver's own.
template <class F>
F Global(const char* name, F own) {
  void* symbol = dlsym(RTLD_DEFAULT, name);
  if (!symbol) return own;
  F function = nullptr;
  std::memcpy(&function, &symbol, sizeof(function));
  return function;
}
}  // namespace

// Calls entered so far, by entry-point name; 0 for a name not counted.
REENTRANT_EXPORT unsigned ReentrantDriver_Calls(const char* name) {
  const std::atomic<unsigned>* counter = std::strcmp(name, "clFlush") == 0          ? &g_flushes
                                         : std::strcmp(name, "clFinish") == 0       ? &g_finishes
                                         : std::strcmp(name, "clRetainDevice") == 0 ? &g_retains
                                         : std::strcmp(name, "clReleaseDevice") == 0 ? &g_releases
                                                                                     : nullptr;
  return counter ? counter->load() : 0;
}

REENTRANT_EXPORT cl_int clFlush(cl_command_queue queue) {
  static const auto real = RealFunction<decltype(&clFlush)>("clFlush");
  ++g_flushes;
  return real(queue);
}

REENTRANT_EXPORT cl_int clFinish(cl_command_queue queue) {
  static const auto real = RealFunction<decltype(&clFinish)>("clFinish");
  ++g_finishes;
  const cl_int flushed = Global("clFlush", &clFlush)(queue);
  return flushed != CL_SUCCESS ? flushed : real(queue);
}

REENTRANT_EXPORT cl_int clRetainDevice(cl_device_id device) {
  static const auto real = RealFunction<decltype(&clRetainDevice)>("clRetainDevice");
  ++g_retains;
  return real(device);
}

REENTRANT_EXPORT cl_int clReleaseDevice(cl_device_id device) {
  static const auto real = RealFunction<decltype(&clReleaseDevice)>("clReleaseDevice");
  ++g_releases;
  return real(device);
}

REENTRANT_EXPORT cl_int clGetDeviceInfo(cl_device_id device, cl_device_info param_name, size_t param_value_size,
                                        void* param_value, size_t* param_value_size_ret) {
  static const auto real = RealFunction<decltype(&clGetDeviceInfo)>("clGetDeviceInfo");
  const cl_int held = Global("clRetainDevice", &clRetainDevice)(device);
  if (held != CL_SUCCESS) return held;
  const cl_int result = real(device, param_name, param_value_size, param_value, param_value_size_ret);
  Global("clReleaseDevice", &clReleaseDevice)(device);
  return result;
}

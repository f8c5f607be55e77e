// A driver that exports only some entry points and no clBuildProgram, with
// answers the tests set. Built as "libPVROCL.so", the first candidate name,
// so that the binding binds it and nothing else. STUB_NO_DEVICE_INFO leaves
// clGetDeviceInfo out as well.
#include "drivers/StubDriver.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// Plays an OpenCL driver without any device behind it: the entry points answer from globals that a
// test fills through StubDriver_SetDevices and StubDriver_SetResults. Discovery follows the usual
// order, from the one fixed platform to device handles that encode an index into g_devices, which
// clGetDeviceInfo decodes again. Contexts and kernels are bare numbers with no state, so releasing
// one frees nothing. Launches and finishes are counted for the test to read back.
#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// A device that is not named is still listed by clGetDeviceIDs, but its info queries fail.
struct SDevice {
  bool named = false;
  std::string name;
  std::string version;
};

std::mutex g_mutex;
std::vector<SDevice> g_devices;
cl_int g_platformIDsResult = CL_SUCCESS;
cl_int g_deviceIDsResult = CL_SUCCESS;
cl_int g_flushResult = CL_SUCCESS;
cl_int g_finishResult = CL_SUCCESS;
// The counters run for the life of the process and are not reset by the setters, so a test
// compares values from before and after.
std::atomic<unsigned> g_finishCount{0};
std::atomic<unsigned> g_launchCount{0};
// Contexts and kernels draw from this one counter, so their handles never coincide while it does
// not wrap: the first is 0x1000, the next 0x1010.
std::atomic<uintptr_t> g_nextHandle{0x1000};
const cl_context_properties* g_lastProperties = nullptr;

// Handles are never dereferenced by the tests: distinct fake values.
template <class T>
T NewHandle() {
  return reinterpret_cast<T>(g_nextHandle.fetch_add(0x10));
}
const cl_platform_id kPlatform = reinterpret_cast<cl_platform_id>(0x5A5A0);

#ifndef STUB_NO_DEVICE_INFO
// Follows the OpenCL query convention: the size includes the NUL and is reported even when the
// buffer is too small, and a null value makes it a pure size query.
cl_int CopyText(const std::string& text, size_t size, void* value, size_t* size_ret) {
  if (size_ret) *size_ret = text.size() + 1;
  if (!value) return CL_SUCCESS;
  if (size < text.size() + 1) return CL_INVALID_VALUE;
  std::memcpy(value, text.c_str(), text.size() + 1);
  return CL_SUCCESS;
}
#endif
}  // namespace

STUB_EXPORT void StubDriver_SetDevices(cl_uint count, const char* const* names, const char* const* versions,
                                       cl_uint named) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Replaces the whole list, so nothing of an earlier setup remains.
  g_devices.assign(count, SDevice{});
  // The arrays are read up to the smaller of named and count. With count 3 and named 2, the third
  // device exists without a name, and names[2] is never touched. A null version leaves the version
  // text empty.
  for (cl_uint i = 0; i < named && i < count; ++i) {
    g_devices[i].named = names[i] != nullptr;
    if (names[i]) g_devices[i].name = names[i];
    if (versions[i]) g_devices[i].version = versions[i];
  }
}

STUB_EXPORT void StubDriver_SetResults(cl_int platformIDs, cl_int deviceIDs, cl_int flush, cl_int finish) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_platformIDsResult = platformIDs;
  g_deviceIDsResult = deviceIDs;
  g_flushResult = flush;
  g_finishResult = finish;
}

STUB_EXPORT unsigned StubDriver_FinishCount(void) { return g_finishCount.load(); }
STUB_EXPORT unsigned StubDriver_LaunchCount(void) { return g_launchCount.load(); }
STUB_EXPORT const cl_context_properties* StubDriver_LastProperties(void) { return g_lastProperties; }

STUB_EXPORT cl_int clGetPlatformIDs(cl_uint num_entries, cl_platform_id* platforms, cl_uint* num_platforms) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // A configured failure returns before the outputs are written, so the caller's variables keep
  // their values.
  if (g_platformIDsResult != CL_SUCCESS) return g_platformIDsResult;
  if (platforms && num_entries > 0) platforms[0] = kPlatform;
  if (num_platforms) *num_platforms = 1;
  return CL_SUCCESS;
}

STUB_EXPORT cl_int clGetDeviceIDs(cl_platform_id platform, cl_device_type, cl_uint num_entries,
                                  cl_device_id* devices, cl_uint* num_devices) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_deviceIDsResult != CL_SUCCESS) return g_deviceIDsResult;
  if (platform != kPlatform) return CL_INVALID_PLATFORM;
  // No devices is an error in OpenCL and not a count of 0; num_devices stays unwritten.
  if (g_devices.empty()) return CL_DEVICE_NOT_FOUND;
  // Device i is the handle i + 1.
  for (cl_uint i = 0; devices && i < num_entries && i < g_devices.size(); ++i)
    devices[i] = reinterpret_cast<cl_device_id>(static_cast<uintptr_t>(i + 1));
  // Reports the full number even when num_entries was smaller, so a caller can ask for the count
  // first.
  if (num_devices) *num_devices = static_cast<cl_uint>(g_devices.size());
  return CL_SUCCESS;
}

#ifndef STUB_NO_DEVICE_INFO
STUB_EXPORT cl_int clGetDeviceInfo(cl_device_id device, cl_device_info param_name, size_t param_value_size,
                                   void* param_value, size_t* param_value_size_ret) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Undoes the i + 1 of clGetDeviceIDs: handle 1 is index 0. A null handle wraps round to the
  // largest uintptr_t, which the range check below rejects.
  const uintptr_t index = reinterpret_cast<uintptr_t>(device) - 1;
  if (index >= g_devices.size() || !g_devices[index].named) return CL_INVALID_DEVICE;
  const SDevice& d = g_devices[index];
  switch (param_name) {
    case CL_DEVICE_NAME: return CopyText(d.name, param_value_size, param_value, param_value_size_ret);
    case CL_DEVICE_VERSION: return CopyText(d.version, param_value_size, param_value, param_value_size_ret);
    case CL_DEVICE_EXTENSIONS: return CopyText("cl_khr_fp16", param_value_size, param_value, param_value_size_ret);
    default: return CL_INVALID_VALUE;
  }
}
#endif

STUB_EXPORT cl_context clCreateContext(const cl_context_properties* properties, cl_uint, const cl_device_id*,
                                       void(CL_CALLBACK*)(const char*, const void*, size_t, void*), void*,
                                       cl_int* errcode_ret) {
  // Keeps the caller's pointer without copying the list, so a test can tell whether its own list
  // arrived; the words behind it last as long as the caller keeps them.
  g_lastProperties = properties;
  if (errcode_ret) *errcode_ret = CL_SUCCESS;
  return NewHandle<cl_context>();
}

STUB_EXPORT cl_int clRetainContext(cl_context context) { return context ? CL_SUCCESS : CL_INVALID_CONTEXT; }
STUB_EXPORT cl_int clReleaseContext(cl_context context) { return context ? CL_SUCCESS : CL_INVALID_CONTEXT; }

STUB_EXPORT cl_kernel clCreateKernel(cl_program, const char* kernel_name, cl_int* errcode_ret) {
  // A null name fails like the reserved one and is tested first, because strcmp must not see null.
  if (!kernel_name || std::strcmp(kernel_name, STUB_DRIVER_FAILING_KERNEL) == 0) {
    if (errcode_ret) *errcode_ret = CL_INVALID_KERNEL_NAME;
    return nullptr;
  }
  if (errcode_ret) *errcode_ret = CL_SUCCESS;
  return NewHandle<cl_kernel>();
}

STUB_EXPORT cl_int clEnqueueNDRangeKernel(cl_command_queue, cl_kernel kernel, cl_uint, const size_t*,
                                          const size_t*, const size_t*, cl_uint, const cl_event*, cl_event*) {
  // Counts the attempt before the kernel is checked, so a launch with a null kernel is included.
  g_launchCount.fetch_add(1);
  return kernel ? CL_SUCCESS : CL_INVALID_KERNEL;
}

STUB_EXPORT cl_int clFlush(cl_command_queue) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_flushResult;
}

STUB_EXPORT cl_int clFinish(cl_command_queue) {
  // Counted whatever result is configured, so a finish that is set to fail still shows up in
  // StubDriver_FinishCount.
  g_finishCount.fetch_add(1);
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_finishResult;
}

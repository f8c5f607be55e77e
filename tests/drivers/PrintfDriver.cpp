// A device with cl_arm_printf in front of the real driver: it names the
// extension, records the property list its clCreateContext receives, and
// hands queued output to the printf callback at clFinish, from a thread of
// its own as a real driver may. The printf properties are taken out before
// the real driver sees the list. Built as "libGLES_mali.so".
#include "drivers/PrintfDriver.h"

#include <CL/cl_ext.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drivers/RealDriver.h"

// Puts a few OpenCL calls in front of the real driver, while the PrintfDriver_ functions let a
// test set answers beforehand and read afterwards what arrived. Printf output takes three steps:
// clCreateContext picks the callback out of the property list, PrintfDriver_QueueOutput stores
// text, and clFinish delivers that text once the real queue has finished. Both sides meet in
// globals, so settings and records hold for the whole process and not per context or queue. With
// PRINTF_DRIVER_IMPORT, clImportMemoryARM follows the same pattern: a failure set beforehand, a
// record read afterwards.
#define PRINTF_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
using PrintfCallback = void(CL_CALLBACK*)(const char* buffer, size_t length, size_t complete, void* user);

std::mutex g_mutex;
bool g_bRealExtensions = true;
bool g_bTerminated = true;
std::string g_extensions;
const cl_context_properties* g_lastPointer = nullptr;
std::vector<cl_context_properties> g_lastWords;
PrintfCallback g_callback = nullptr;
std::string g_pendingOutput;
std::atomic<unsigned> g_extensionQueries{0};
size_t g_lastExtensionSize = 0;
bool g_bLastExtensionSizeAsked = false;
}  // namespace

PRINTF_EXPORT void PrintfDriver_SetExtensions(const char* text, int terminated) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Null text switches back to the real device's extensions; an empty string is a setting of its
  // own and means a device that lists none.
  g_bRealExtensions = text == nullptr;
  g_extensions = text ? text : "";
  g_bTerminated = terminated != 0;
}

PRINTF_EXPORT const cl_context_properties* PrintfDriver_LastPropertiesPointer(void) { return g_lastPointer; }

// The result points into g_lastWords itself, so it holds until the next clCreateContext refills
// the vector. After a null property list the count is 0; after an empty list it is 1, the
// terminating 0.
PRINTF_EXPORT const cl_context_properties* PrintfDriver_LastProperties(size_t* count) {
  *count = g_lastWords.size();
  return g_lastWords.data();
}

PRINTF_EXPORT unsigned PrintfDriver_ExtensionQueries(void) { return g_extensionQueries.load(); }

PRINTF_EXPORT void PrintfDriver_LastExtensionQuery(size_t* size, int* sizeAsked) {
  std::lock_guard<std::mutex> lock(g_mutex);
  *size = g_lastExtensionSize;
  *sizeAsked = g_bLastExtensionSizeAsked;
}

PRINTF_EXPORT void PrintfDriver_QueueOutput(const char* text, size_t length) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_pendingOutput.assign(text, length);
}

PRINTF_EXPORT cl_int clGetDeviceInfo(cl_device_id device, cl_device_info param_name, size_t param_value_size,
                                     void* param_value, size_t* param_value_size_ret) {
  static const auto real = RealFunction<decltype(&clGetDeviceInfo)>("clGetDeviceInfo");
  if (param_name != CL_DEVICE_EXTENSIONS)
    return real(device, param_name, param_value_size, param_value, param_value_size_ret);
  // Size queries count too: a caller that asks for the size and then for the text adds 2.
  ++g_extensionQueries;
  std::string text;
  bool terminated = true;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    text = g_extensions;
    terminated = g_bTerminated;
    g_lastExtensionSize = param_value_size;
    g_bLastExtensionSizeAsked = param_value_size_ret != nullptr;
    if (g_bRealExtensions) {
      char buffer[4096] = {};
      // One byte less than the buffer is offered, so the zeroed last byte ends the string whatever
      // the real driver writes. A real text that does not fit in 4095 bytes with its NUL comes
      // back as the real driver's error.
      cl_int result = real(device, CL_DEVICE_EXTENSIONS, sizeof(buffer) - 1, buffer, nullptr);
      if (result != CL_SUCCESS) return result;
      text = std::string(buffer) + " cl_arm_printf";
    }
  }
  if (!terminated) {
    // Not what a conforming driver does: the bytes without a NUL, as many
    // as fit, and their count.
    const size_t written = param_value ? std::min(text.size(), param_value_size) : text.size();
    if (param_value) std::memcpy(param_value, text.data(), written);
    if (param_value_size_ret) *param_value_size_ret = written;
    return CL_SUCCESS;
  }
  // The size is reported before the capacity check, so a caller with too small a buffer still
  // learns what it needs: "abc" gives 4, and a capacity of 3 then fails with CL_INVALID_VALUE.
  if (param_value_size_ret) *param_value_size_ret = text.size() + 1;
  if (!param_value) return CL_SUCCESS;
  if (param_value_size < text.size() + 1) return CL_INVALID_VALUE;
  std::memcpy(param_value, text.c_str(), text.size() + 1);
  return CL_SUCCESS;
}

PRINTF_EXPORT cl_context clCreateContext(const cl_context_properties* properties, cl_uint num_devices,
                                         const cl_device_id* devices,
                                         void(CL_CALLBACK* pfn_notify)(const char*, const void*, size_t, void*),
                                         void* user_data, cl_int* errcode_ret) {
  static const auto real = RealFunction<decltype(&clCreateContext)>("clCreateContext");
  std::vector<cl_context_properties> forwarded;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lastPointer = properties;
    g_lastWords.clear();
    // The list is key and value pairs ended by a 0 key, hence the step of 2; a value of 0 does not
    // end it. For {CL_CONTEXT_PLATFORM, p, CL_PRINTF_CALLBACK_ARM, f, 0} g_lastWords gets all five
    // words and forwarded gets {CL_CONTEXT_PLATFORM, p, 0}.
    for (size_t i = 0; properties && properties[i] != 0; i += 2) {
      g_lastWords.push_back(properties[i]);
      g_lastWords.push_back(properties[i + 1]);
      if (properties[i] == CL_PRINTF_CALLBACK_ARM) {
        g_callback = reinterpret_cast<PrintfCallback>(properties[i + 1]);
      } else if (properties[i] != CL_PRINTF_BUFFERSIZE_ARM) {
        forwarded.push_back(properties[i]);
        forwarded.push_back(properties[i + 1]);
      }
    }
    if (properties) g_lastWords.push_back(0);
  }
  forwarded.push_back(0);
  // Null stays null, since a null list and an empty one are different arguments to the real
  // driver.
  return real(properties ? forwarded.data() : nullptr, num_devices, devices, pfn_notify, user_data, errcode_ret);
}

PRINTF_EXPORT cl_int clFinish(cl_command_queue command_queue) {
  static const auto real = RealFunction<decltype(&clFinish)>("clFinish");
  const cl_int result = real(command_queue);
  std::string output;
  PrintfCallback callback = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The swap empties the queue under the lock, so the text is delivered at most once. Without a
    // callback it is dropped here and not kept for a later clFinish.
    output.swap(g_pendingOutput);
    callback = g_callback;
  }
  // The lock is already released, so the callback may call back into this driver without deadlock.
  // The join makes the callback return before clFinish does, which also keeps the captured locals
  // alive for the thread.
  if (callback && !output.empty()) {
    std::thread driverThread([&] { callback(output.data(), output.size(), 1, nullptr); });
    driverThread.join();
  }
  return result;
}

#ifdef PRINTF_DRIVER_IMPORT
#include <sys/mman.h>

namespace {
PrintfDriver_Import g_lastImport = {};
cl_int g_failNextImport = CL_SUCCESS;

// What munmap needs later, allocated per import and owned by the destructor callback of the buffer
// made over the mapping.
struct SMapping {
  void* address;
  size_t size;
};

void CL_CALLBACK Unmap(cl_mem, void* user) {
  auto* mapping = static_cast<SMapping*>(user);
  munmap(mapping->address, mapping->size);
  delete mapping;
}

// Looks for the import type with the value dma-buf among the key and value pairs. A null list, or
// one without that pair, means host memory.
bool IsDmaBuf(const cl_import_properties_arm* properties) {
  for (size_t i = 0; properties && properties[i] > 0; i += 2)
    if (properties[i] == CL_IMPORT_TYPE_ARM && properties[i + 1] == CL_IMPORT_TYPE_DMA_BUF_ARM) return true;
  return false;
}
}  // namespace

PRINTF_EXPORT void PrintfDriver_LastImport(PrintfDriver_Import* out) {
  std::lock_guard<std::mutex> lock(g_mutex);
  *out = g_lastImport;
}

PRINTF_EXPORT void PrintfDriver_FailNextImport(cl_int status) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_failNextImport = status;
}

// A dma-buf fd is mapped and the mapping kept until the buffer is gone; host
// memory is used as it is.
PRINTF_EXPORT cl_mem clImportMemoryARM(cl_context context, cl_mem_flags flags,
                                       const cl_import_properties_arm* properties, void* memory, size_t size,
                                       cl_int* errcode_ret) {
  static const auto createBuffer = RealFunction<decltype(&clCreateBuffer)>("clCreateBuffer");
  static const auto setDestructor =
      RealFunction<decltype(&clSetMemObjectDestructorCallback)>("clSetMemObjectDestructorCallback");
  const bool dmaBuf = IsDmaBuf(properties);
  cl_int fail = CL_SUCCESS;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    PrintfDriver_Import& last = g_lastImport;
    // The record is written before the arguments are checked, so failed imports are counted and
    // recorded as well.
    ++last.calls;
    last.flags = flags;
    last.memory = memory;
    // For a dma-buf import, memory points to the fd and is not the memory itself; the null check
    // keeps a null pointer from being read here.
    last.fd = dmaBuf && memory ? *static_cast<const int*>(memory) : -1;
    last.size = size;
    last.propertyCount = 0;
    for (size_t i = 0; properties && i < 16; ++i) {
      last.properties[last.propertyCount++] = properties[i];
      // The extension ends the list with a 0 key, and only with one.
      if (i % 2 == 0 && properties[i] == 0) break;
    }
    // Takes the requested status and leaves CL_SUCCESS behind, so one request fails one import.
    std::swap(fail, g_failNextImport);
  }
  auto answer = [&](cl_int status) -> cl_mem {
    if (errcode_ret) *errcode_ret = status;
    return nullptr;
  };
  if (fail != CL_SUCCESS) return answer(fail);
  if (!memory || size == 0) return answer(CL_INVALID_VALUE);

  void* host = memory;
  if (dmaBuf) {
    // MAP_SHARED makes writes through the buffer reach the memory behind the fd. The mapping
    // outlives the fd, so the caller may close it after the import.
    host = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, *static_cast<const int*>(memory), 0);
    if (host == MAP_FAILED) return answer(CL_INVALID_VALUE);
  }
  const cl_mem_flags hostFlags = CL_MEM_USE_HOST_PTR | CL_MEM_ALLOC_HOST_PTR | CL_MEM_COPY_HOST_PTR;
  cl_int status = CL_SUCCESS;
  // The caller's host pointer flags are replaced by CL_MEM_USE_HOST_PTR, because the buffer must
  // lie over host instead of new or copied memory. Other flags, such as CL_MEM_READ_ONLY, pass
  // through.
  cl_mem mem = createBuffer(context, (flags & ~hostFlags) | CL_MEM_USE_HOST_PTR, size, host, &status);
  if (dmaBuf) {
    if (mem) {
      // From here the mapping belongs to the buffer, and Unmap releases it when the buffer is
      // destroyed. If no buffer was made, no callback would ever run, so the other branch unmaps
      // at once.
      setDestructor(mem, &Unmap, new SMapping{host, size});
    } else {
      munmap(host, size);
    }
  }
  if (errcode_ret) *errcode_ret = status;
  return mem;
}
#endif

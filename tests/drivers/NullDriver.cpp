// A driver whose every entry point answers success at once, for measuring
// what the library itself adds to a call. Built as "libPVROCL.so", the first
// candidate name. All 101 rows of the entry-point table are exported; the
// few queries that a recording and its replay depend on (one platform, one
// device with a name and a version, a program's devices) answer something
// meaningful, every other query answers zeros.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>

#include "cl/OpenCL.h"

#define NULL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using ERow = ZQ::COpenCL::ERow;
enum class EAnswer { QUERY, STATUS, OBJECT, SVM_ALLOC, SVM_FREE };

const cl_platform_id kPlatform = reinterpret_cast<cl_platform_id>(0x5A5A0);
const cl_device_id kDevice = reinterpret_cast<cl_device_id>(0x5A5B0);
std::atomic<uintptr_t> g_nextHandle{0x10000};

// Mapped and shared-virtual-memory pointers must be real memory.
constexpr size_t kScratchSize = size_t{1} << 20;
alignas(64) unsigned char g_scratch[kScratchSize];

// Handles are never dereferenced: distinct fake values.
template <class T>
T NewHandle() {
  return reinterpret_cast<T>(g_nextHandle.fetch_add(0x10, std::memory_order_relaxed));
}

cl_int Value(const void* data, size_t size, size_t capacity, void* value, size_t* size_ret) {
  if (size_ret) *size_ret = size;
  if (!value) return CL_SUCCESS;
  if (capacity < size) return CL_INVALID_VALUE;
  std::memcpy(value, data, size);
  return CL_SUCCESS;
}

cl_int Zeros(size_t size, void* value, size_t* size_ret) {
  if (value) std::memset(value, 0, size);
  if (size_ret) *size_ret = size;
  return CL_SUCCESS;
}

cl_int Text(const char* text, size_t capacity, void* value, size_t* size_ret) {
  return Value(text, std::strlen(text) + 1, capacity, value, size_ret);
}

cl_int PlatformIDs(cl_uint num_entries, cl_platform_id* platforms, cl_uint* num_platforms) {
  if (platforms && num_entries > 0) platforms[0] = kPlatform;
  if (num_platforms) *num_platforms = 1;
  return CL_SUCCESS;
}

cl_int DeviceIDs(cl_platform_id, cl_device_type, cl_uint num_entries, cl_device_id* devices, cl_uint* num_devices) {
  if (devices && num_entries > 0) devices[0] = kDevice;
  if (num_devices) *num_devices = 1;
  return CL_SUCCESS;
}

cl_int DeviceInfo(cl_device_id, cl_device_info name, size_t size, void* value, size_t* size_ret) {
  switch (name) {
    case CL_DEVICE_NAME: return Text("null device", size, value, size_ret);
    case CL_DEVICE_VERSION: return Text("OpenCL 3.0 null", size, value, size_ret);
    case CL_DRIVER_VERSION: return Text("1.0.0-null", size, value, size_ret);
    case CL_DEVICE_EXTENSIONS: return Text("", size, value, size_ret);
    default: break;
  }
  return Zeros(size, value, size_ret);
}

cl_int ProgramInfo(cl_program, cl_program_info name, size_t size, void* value, size_t* size_ret) {
  const cl_uint one = 1;
  const size_t noBinary = 0;
  switch (name) {
    case CL_PROGRAM_NUM_DEVICES: return Value(&one, sizeof(one), size, value, size_ret);
    case CL_PROGRAM_DEVICES: return Value(&kDevice, sizeof(kDevice), size, value, size_ret);
    case CL_PROGRAM_BINARY_SIZES: return Value(&noBinary, sizeof(noBinary), size, value, size_ret);
    default: break;
  }
  return Zeros(size, value, size_ret);
}

// The other *Info queries, (object, [object or index,] name, size, value,
// size_ret), answer zeros; clGetSupportedImageFormats lists nothing.
template <class A, class B>
cl_int Query(A, B, size_t size, void* value, size_t* size_ret) {
  return Zeros(size, value, size_ret);
}
template <class A, class B, class C>
cl_int Query(A, B, C, size_t size, void* value, size_t* size_ret) {
  return Zeros(size, value, size_ret);
}
cl_int Query(cl_context, cl_mem_flags, cl_mem_object_type, cl_uint, cl_image_format*, cl_uint* num_image_formats) {
  if (num_image_formats) *num_image_formats = 0;
  return CL_SUCCESS;
}

template <class... A>
cl_int* LastArg(A... args) {
  return std::get<sizeof...(A) - 1>(std::forward_as_tuple(args...));
}

// The answer of one row: a row's own function where it has one, else the
// answer of its class.
template <ERow kRow, EAnswer kAnswer, class Result, class... A>
Result Answer(A... args) {
  if constexpr (kRow == ERow::clGetPlatformIDs) {
    return PlatformIDs(args...);
  } else if constexpr (kRow == ERow::clGetDeviceIDs) {
    return DeviceIDs(args...);
  } else if constexpr (kRow == ERow::clGetDeviceInfo) {
    return DeviceInfo(args...);
  } else if constexpr (kRow == ERow::clGetProgramInfo) {
    return ProgramInfo(args...);
  } else if constexpr (kAnswer == EAnswer::QUERY) {
    return Query(args...);
  } else if constexpr (kAnswer == EAnswer::OBJECT) {
    if (cl_int* errcode_ret = LastArg(args...)) *errcode_ret = CL_SUCCESS;
    // The two map rows hand out host memory the caller may touch.
    if constexpr (std::is_same<Result, void*>::value) {
      return static_cast<void*>(g_scratch);
    } else {
      return NewHandle<Result>();
    }
  } else if constexpr (kAnswer == EAnswer::SVM_ALLOC) {
    return static_cast<void*>(g_scratch);
  } else if constexpr (kAnswer == EAnswer::SVM_FREE) {
    return;
  } else {
    return CL_SUCCESS;
  }
}

}  // namespace

#define NULL_ROW(row, name, answer, result, params, args, form) \
  NULL_EXPORT result name params { return Answer<ERow::name, EAnswer::answer, result> args; }
ZQ_CL_ENTRY_POINTS(NULL_ROW)
#undef NULL_ROW

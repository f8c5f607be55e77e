#pragma once

#include <cstdint>

namespace ZQ {
using u8 = uint8_t;
using u32 = uint32_t;
using i32 = int32_t;
using u64 = uint64_t;
using i64 = int64_t;

// Result codes of every interface of the library.
enum : u32 {
  ZQ_OK = 0,
  ZQ_ERR_RECORD_DISABLED = 1,
  ZQ_ERR_NO_FREE_HANDLE = 2,
  ZQ_ERR_NOT_SUPPORTED = 3,
  ZQ_ERR_FAILED = 16,
  ZQ_ERR_INVALID_PARAMETER = 17,
  ZQ_ERR_HANDLE_NOT_IN_USE = 18,
  ZQ_ERR_NOT_A_PROGRAM = 19,
  ZQ_ERR_NO_PROFILED_TIME = 20,
  ZQ_ERR_HANDLE_UNRESOLVED = 21,
  ZQ_ERR_POINTER_UNRESOLVED = 22,
  ZQ_ERR_PROGRAM_QUERY = 24,
  ZQ_ERR_CL_CALL = 25,
  ZQ_ERR_DEVICE_MISMATCH = 26,
  ZQ_ERR_NOT_FOUND = 27,
  ZQ_ERR_JSON_NOT_WRITTEN = 28,
  ZQ_ERR_TENSORS_NOT_FOUND = 29,
  ZQ_ERR_BIT_TRUE_SIZE = 30,
  ZQ_ERR_BIT_TRUE_VALUE = 31,
  ZQ_ERR_NOT_PREPARED = 32,
};

// The low 32 bits of a live value.
inline u32 LowBits(const void* p) { return static_cast<u32>(reinterpret_cast<uintptr_t>(p)); }
// A recorded value (RecordKeys.h) as a pointer, for logs, dumps and the
// test doubles.
inline void* RecordedAsPointer(u32 v) { return reinterpret_cast<void*>(static_cast<uintptr_t>(v)); }
}  // namespace ZQ

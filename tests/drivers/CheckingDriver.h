// Control interface of the checking driver (CheckingDriver.cpp): a strict,
// in-process OpenCL driver of the tests' own, built as "libPVROCL.so" into
// its own folder. It needs no real driver.
//
// What it is like:
// - One platform and one GPU device, whose queries always give the same
//   answers; the device offers cl_arm_printf and the Arm import of host
//   memory and dma-bufs (clImportMemoryARM; any fd that lseek can size and
//   mmap can map serves as a dma-buf, a memfd for instance).
// - Every object is a heap allocation with a kind, found through a registry
//   of the objects it made: a handle is looked up, never trusted. NULL, a
//   value that is none of its objects, an object whose last reference is
//   gone or an object of another kind answers the call's CL_INVALID_* code.
// - Buffers and images own host memory of their size, or use the caller's
//   (CL_MEM_USE_HOST_PTR, host imports); reads, writes, maps and copies move
//   the bytes with memcpy over exactly the named range, so a sanitizer sees
//   each byte handed over. Ranges outside an object answer CL_INVALID_VALUE.
// - Work waits, as on a device: a non-blocking read, write or map, and every
//   copy, unmap, launch, marker and barrier, is queued and does its memory
//   work when its queue is flushed or finished, when its event (or a later
//   one of the queue) is waited for or named in a wait list, at a blocking
//   call on the queue, or at the queue's last release. Until then it holds
//   the objects it uses, not the caller's memory: memory freed or unbound
//   before the queue is done is a use after free that a sanitizer reports.
//   Its event is CL_QUEUED and has no profiling times until then.
// - A buffer of its own storage is mapped through a copy of the region (at
//   an address of its own), filled when the map is done and written back
//   and freed when the unmap is done: an access through a mapped address
//   after its unmap is a use after free. The caller's memory and dma-bufs
//   are mapped in place.
// - Programs build from any source; a kernel exists under any name the
//   source holds. Its parameters are read from the source's kernel
//   declaration of that name, else they are whatever is set (a value the
//   size of a handle that names a memory object is a buffer). A launch needs
//   every parameter set with a fitting kind and reads the first and last
//   byte of every buffer and image argument, as a kernel that reads its
//   arguments would. A binary is kCheckingDriverBinaryTag and the source.
// - SVM allocations are heap blocks; SVM maps and unmaps are done at once.
//   Profiling times grow from one event to the next.
// - Objects keep their addresses until a reset, so that a use after release
//   is told apart, unless address reuse is on (CheckingDriver_SetAddressReuse):
//   then a creation takes the address of the object of its kind that was
//   freed last, as an allocator would.
// - Its work can be limited: see CheckingDriver_SetWorkLimit.
//
// Faults are what a real driver would crash or hang on, and what a
// sanitizer cannot see: they are reported to the fault handler as they
// happen (with the call answered as above), and counted. Work left queued
// is counted too (CheckingDriver_Counts::queuedWork).
//
// What it cannot see: a use of a released object whose address was handed
// out again (it is a use of the new object, as on a real driver); whether
// the bytes a kernel writes are right (a launch only reads the first and
// last byte of each memory argument, and writes nothing); a read of mapped
// or queued memory before its work is done (the bytes are stale, not
// freed); raw bytes set as a memory argument of an undeclared kernel, or
// the caller's memory that a command uses after it is done with it.
#pragma once

#include <CL/cl.h>

#include <stddef.h>
#include <stdint.h>

#define CHECKING_DRIVER_LIBRARY "libPVROCL.so"

// The first bytes of every program binary; the source follows.
#define CHECKING_DRIVER_BINARY_TAG "CHECKBIN"

extern "C" {

typedef enum CheckingDriver_FaultKind {
  // NULL where the call needs an object (wait-list entries may be NULL).
  CHECKING_FAULT_NULL_OBJECT = 1,
  // A value that was never an object of this driver.
  CHECKING_FAULT_UNKNOWN_OBJECT = 2,
  // An object whose last reference was released: a use after release, or a
  // double release.
  CHECKING_FAULT_RELEASED_OBJECT = 3,
  // An object of another kind than the call needs, also in a wait list or
  // as a kernel argument.
  CHECKING_FAULT_WRONG_KIND = 4,
  // A launch whose buffer argument was set with a null arg_value: the
  // kernel would read through NULL. (A NULL handed as the value, arg_value
  // pointing to a null handle, is a kernel's own business.)
  CHECKING_FAULT_NULL_BUFFER_ARGUMENT = 5,
  // clSVMFree of a pointer that is no live SVM allocation.
  CHECKING_FAULT_SVM_POINTER = 6,
  // A launch whose memory argument was released since it was set: the
  // kernel would run on a freed object (value: the memory object).
  CHECKING_FAULT_RELEASED_ARGUMENT = 7,
} CheckingDriver_FaultKind;

typedef struct CheckingDriver_Fault {
  CheckingDriver_FaultKind kind;
  const char* call;      // the entry point, as "clReleaseKernel"
  const char* argument;  // the parameter, as "kernel" or "event_wait_list"
  const void* value;     // what it was given
} CheckingDriver_Fault;

// Called at each fault, on the calling thread and with the driver's lock
// held: it must not call the driver. Null restores the default handler,
// which prints the fault to stderr.
typedef void (*CheckingDriver_FaultHandler)(const CheckingDriver_Fault* fault, void* user);
typedef void (*CheckingDriver_SetFaultHandlerFn)(CheckingDriver_FaultHandler handler, void* user);

// The object kinds the registry tells apart (platform and device are not
// reference counted).
typedef enum CheckingDriver_Kind {
  CHECKING_KIND_CONTEXT = 1,
  CHECKING_KIND_QUEUE = 2,
  CHECKING_KIND_MEM = 3,
  CHECKING_KIND_PROGRAM = 4,
  CHECKING_KIND_KERNEL = 5,
  CHECKING_KIND_EVENT = 6,
} CheckingDriver_Kind;

typedef struct CheckingDriver_Object {
  const void* handle;
  CheckingDriver_Kind kind;
  cl_uint refs;     // the count the caller holds; 0 once released
  uint64_t serial;  // creation order, from 1
} CheckingDriver_Object;

// Every object made after serial `since`, released ones included, in
// creation order: up to capacity of them are written to out; the result is
// how many there are.
typedef size_t (*CheckingDriver_ObjectsFn)(uint64_t since, CheckingDriver_Object* out, size_t capacity);

typedef struct CheckingDriver_Counts {
  size_t liveObjects;    // objects with a reference left
  size_t liveSvmBlocks;  // SVM allocations not freed
  size_t faults;         // faults since the last reset
  size_t queuedWork;     // enqueued work not done yet, over all queues
} CheckingDriver_Counts;
typedef void (*CheckingDriver_GetCountsFn)(CheckingDriver_Counts* out);

// Frees every object and SVM block and forgets them, and the faults; the
// next serial is 1 again. Memory of the caller's that objects use is left
// alone. The work limit stays.
typedef void (*CheckingDriver_ResetFn)(void);

// Bytes the driver may allocate, copy, read and parse from one reset to the
// next (0, the default: no limit). A call that would go past it answers
// CL_OUT_OF_RESOURCES (a creation: CL_MEM_OBJECT_ALLOCATION_FAILURE) and
// does nothing, as a device out of time would; for callers that must bound
// how long any input can keep the driver busy.
typedef void (*CheckingDriver_SetWorkLimitFn)(uint64_t bytes);

// Address reuse: every `every`-th creation from here on (0, the default:
// none) is made at the address of the object of its kind that was freed
// last, when there is one; that object leaves the list of objects. Kept
// across resets, as the work limit is.
typedef void (*CheckingDriver_SetAddressReuseFn)(uint64_t every);
}

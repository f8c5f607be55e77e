// Control interface of the printf driver (PrintfDriver.cpp): a device that
// offers cl_arm_printf in front of the real driver, to which it forwards
// every other call.
#pragma once

#include <CL/cl.h>

#include <cstddef>
#include <cstdint>

extern "C" {
// The extension text of the device: null gives the real device's text with
// " cl_arm_printf" added; otherwise text itself, with its NUL when
// terminated is not 0, else without one, filling the caller's buffer.
typedef void (*PrintfDriver_SetExtensionsFn)(const char* text, int terminated);
// The property list the last clCreateContext received: the pointer itself,
// and a copy of its words up to and including the terminating 0.
typedef const cl_context_properties* (*PrintfDriver_LastPropertiesPointerFn)(void);
typedef const cl_context_properties* (*PrintfDriver_LastPropertiesFn)(size_t* count);
typedef unsigned (*PrintfDriver_ExtensionQueriesFn)(void);
// The buffer size of the last extension query, and whether it asked for the
// size of the answer.
typedef void (*PrintfDriver_LastExtensionQueryFn)(size_t* size, int* sizeAsked);
// Output handed to the printf callback, from a thread of the driver's own,
// at the next clFinish.
typedef void (*PrintfDriver_QueueOutputFn)(const char* text, size_t length);

// The import variant (built with PRINTF_DRIVER_IMPORT) also offers
// clImportMemoryARM: it maps a dma-buf fd (any mappable fd, such as a
// memfd) or takes host memory, and makes a real buffer over it. This is
// what its last call received, the fd read through the memory pointer of a
// dma-buf import (-1 otherwise).
typedef struct PrintfDriver_Import {
  unsigned calls;
  cl_mem_flags flags;
  const void* memory;
  int fd;
  size_t size;
  // Up to and including the 0 key that ends the list, at most 16 words.
  size_t propertyCount;
  intptr_t properties[16];
} PrintfDriver_Import;
typedef void (*PrintfDriver_LastImportFn)(PrintfDriver_Import* out);
// The next import fails with status, after recording what it received.
typedef void (*PrintfDriver_FailNextImportFn)(cl_int status);
}

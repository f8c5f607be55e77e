// Control interface of the printf driver (PrintfDriver.cpp): a device that
// offers cl_arm_printf in front of the real driver, to which it forwards
// every other call.
#pragma once

#include <CL/cl.h>

#include <cstddef>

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
// Output handed to the printf callback, from a thread of the driver's own,
// at the next clFinish.
typedef void (*PrintfDriver_QueueOutputFn)(const char* text, size_t length);
}

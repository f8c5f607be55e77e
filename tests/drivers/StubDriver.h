// Control interface of the stub driver (StubDriver.cpp), a small OpenCL
// driver of the tests' own that exports only a few entry points.
#pragma once

#include <CL/cl.h>

// Exported by the stub, in its file's order; every other row is missing.
#define STUB_DRIVER_ENTRY_POINTS                                                                      \
  "clGetPlatformIDs", "clGetDeviceIDs", "clGetDeviceInfo", "clCreateContext", "clRetainContext",     \
      "clReleaseContext", "clCreateKernel", "clEnqueueNDRangeKernel", "clFlush", "clFinish"

// clCreateKernel fails for this name.
#define STUB_DRIVER_FAILING_KERNEL "no_such_kernel"

extern "C" {
// count devices; the first `named` of them get names and versions, and a
// null name makes that device's queries fail.
typedef void (*StubDriver_SetDevicesFn)(cl_uint count, const char* const* names, const char* const* versions,
                                         cl_uint named);
typedef void (*StubDriver_SetResultsFn)(cl_int platformIDs, cl_int deviceIDs, cl_int flush, cl_int finish);
typedef unsigned (*StubDriver_CountFn)(void);
typedef const cl_context_properties* (*StubDriver_LastPropertiesFn)(void);
}

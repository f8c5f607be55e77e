// The process-wide record of OpenCL objects that no single command can
// know: which recorded values are memory objects, and the build options
// and names of live programs and kernels.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <CL/cl.h>

#include "PlayContext.h"
#include "Types.h"

namespace ZQ {

class CContextGlobal {
 public:
  static CContextGlobal& GetInstance();

  CContextGlobal() = default;
  CContextGlobal(const CContextGlobal&) = delete;
  CContextGlobal& operator=(const CContextGlobal&) = delete;
  virtual ~CContextGlobal();

  // Memory objects created while recording, keyed by their recorded value.
  void EnterMemObject(cl_mem mem);
  void RetainMemObject(cl_mem mem);
  void ReleaseMemObject(cl_mem mem);
  // The memory object a recorded argument value names, or null.
  cl_mem FindMemObject(const void* value);

  // Programs created while recording, counted like the memory objects, so
  // that a released one is known before the driver is asked about it.
  void EnterProgram(cl_program program);
  void RetainProgram(cl_program program);
  void ReleaseProgram(cl_program program);
  bool IsProgramAlive(cl_program program);

  void SetProgramOptions(cl_program program, const char* options);
  // "None" for a program never built; valid until its options are set again.
  const char* GetProgramOptions(cl_program program);
  void SetKernelName(cl_kernel kernel, const char* name);
  // "None" for a kernel never named; valid until its name is set again.
  const char* GetKernelName(cl_kernel kernel);
  void SetKernelArg(cl_kernel kernel, i32 index, cl_mem mem);
  // Appends the kernel's memory arguments in ascending argument index.
  void GetKernelArgs(cl_kernel kernel, std::vector<cl_mem>& out);

  HandleMap m_mapMemObject;
  HandleMap m_mapProgram;
  // Live programs and kernels keep their native width as keys.
  std::map<uintptr_t, std::string> m_mapProgramOptions;
  std::map<uintptr_t, std::string> m_mapKernelName;
  std::map<uintptr_t, std::map<i32, cl_mem>> m_mapKernelArg;

 private:
  bool IsEntered(cl_program program) const;

  // Recording and playing threads may overlap in a runtime; one mutex
  // serialises every operation.
  std::mutex m_mutex;
};

}  // namespace ZQ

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
  // Memory objects whose creation reached a record function that does not
  // record it (sub-buffers, clCreateImage2D/3D images, pipes, Arm imports),
  // counted by the same retains and releases until their last: the
  // recording does not hold them, so a kernel argument naming one cannot
  // be replayed.
  void EnterUnrecordedMemObject(cl_mem mem);
  bool IsUnrecordedMemObject(const void* value);
  // The note's count alone, for a retain or release that is not recorded.
  void RetainUnrecordedMemObject(cl_mem mem);
  void ReleaseUnrecordedMemObject(cl_mem mem);
  // A creation whose record is refused (a value beyond the stream's 32
  // bits): the driver's object lives on unrecorded all the same. Answers 17.
  u32 RefuseMemObject(cl_mem mem);

  // Programs created while recording, counted like the memory objects, so
  // that a released one is known before the driver is asked about it. As in
  // the driver, a recorded kernel made from a program keeps it alive.
  void EnterProgram(cl_program program);
  void RetainProgram(cl_program program);
  void ReleaseProgram(cl_program program);
  bool IsProgramAlive(cl_program program);
  // Kernels created while recording from an entered program, counted too.
  void EnterKernel(cl_kernel kernel, cl_program program);
  void RetainKernel(cl_kernel kernel);
  void ReleaseKernel(cl_kernel kernel);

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
  // By live handle, with its count of references.
  std::map<uintptr_t, i32> m_mapUnrecordedMemObject;
  // Recorded programs and kernels by their live handles: a program's key is
  // forgotten with its last recorded release, though its kernels keep it.
  struct SRecordedProgram {
    i32 refs = 0;
    u32 kernels = 0;
  };
  struct SRecordedKernel {
    uintptr_t program = 0;
    i32 refs = 0;
  };
  std::map<uintptr_t, SRecordedProgram> m_mapProgram;
  std::map<uintptr_t, SRecordedKernel> m_mapKernel;
  // Live programs and kernels keep their native width as keys.
  std::map<uintptr_t, std::string> m_mapProgramOptions;
  std::map<uintptr_t, std::string> m_mapKernelName;
  std::map<uintptr_t, std::map<i32, cl_mem>> m_mapKernelArg;

 private:
  // Erases the program once neither a reference nor a kernel holds it.
  void ForgetProgramIfUnheld(std::map<uintptr_t, SRecordedProgram>::iterator program);
  void ForgetKernel(std::map<uintptr_t, SRecordedKernel>::iterator kernel);
  void CountUnrecorded(cl_mem mem, i32 by);

  // Recording and playing threads may overlap in a runtime; one mutex
  // serialises every operation.
  std::mutex m_mutex;
};

}  // namespace ZQ

#include "cl/CLCreateKernelsInProgram.h"

#include "cl/ContextGlobal.h"
#include "cl/OpenCL.h"

namespace ZQ {

ZQ_DEFINE_RTTI(CCLCreateKernelsInProgram, CCLCommand)

u32 CCLCreateKernelsInProgram::Record(cl_program program, cl_uint num_kernels, const cl_kernel* kernels) {
  ZQ_LOG(ZQ_LOG_TRACE, "Record", "Record");
  m_program = Recorded(program);
  m_kernels = RecordList(kernels, num_kernels, RecordedCreated);
  // Each keeps the program alive, as in the driver.
  if (kernels)
    for (cl_uint i = 0; i < num_kernels; ++i) CContextGlobal::GetInstance().EnterKernel(kernels[i], program);
  return ZQ_OK;
}

u32 CCLCreateKernelsInProgram::Run(u32, CPlayContext* playContext) {
  ZQ_LOG(ZQ_LOG_TRACE, "Run", "Run");
  cl_program program;
  if (!Resolve(playContext, m_program, &program, "program")) return ZQ_ERR_HANDLE_UNRESOLVED;
  std::vector<cl_kernel> kernels(m_kernels.size(), nullptr);
  const cl_int status = COpenCL::clCreateKernelsInProgram(
      program, static_cast<cl_uint>(kernels.size()), kernels.empty() ? nullptr : kernels.data(), nullptr);
  if (status != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLCreateKernelsInProgram: clCreateKernelsInProgram is fail(%d)", status);
    return ZQ_ERR_CL_CALL;
  }
  // A kernel the driver left NULL is entered as such: later lookups of it fail.
  for (size_t i = 0; i < kernels.size(); ++i) EnterHandle(playContext, m_kernels[i], kernels[i]);
  return ZQ_OK;
}

}  // namespace ZQ

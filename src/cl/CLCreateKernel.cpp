#include "cl/CLCreateKernel.h"

#include "cl/ContextGlobal.h"
#include "cl/OpenCL.h"

namespace ZQ {

ZQ_DEFINE_RTTI(CCLCreateKernel, CCLCommand)

u32 CCLCreateKernel::Record(cl_program program, const char* kernel_name, cl_kernel kernel) {
  ZQ_LOG(ZQ_LOG_TRACE, "Record", "Record");
  m_program = Recorded(program);
  m_szKernelName = kernel_name ? kernel_name : "";
  m_kernel = RecordedCreated(kernel);
  CContextGlobal::GetInstance().EnterKernel(kernel, program);
  ZQ_LOG(ZQ_LOG_INFO, nullptr, "CCLCreateKernel::Record: kernel_name(%s), m_kernel(%p)", m_szKernelName.c_str(),
         static_cast<void*>(kernel));
  return ZQ_OK;
}

u32 CCLCreateKernel::Run(u32, CPlayContext* playContext) {
  ZQ_LOG(ZQ_LOG_TRACE, "Run", "Run");
  cl_program program;
  if (!Resolve(playContext, m_program, &program, "program")) return ZQ_ERR_HANDLE_UNRESOLVED;
  cl_int status = CL_SUCCESS;
  // The binding's create-kernel hook sees this call like any other.
  cl_kernel kernel = COpenCL::clCreateKernel(program, m_szKernelName.c_str(), &status);
  if (status != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLCreateKernel: clCreateKernel is fail(%d)", status);
    return ZQ_ERR_CL_CALL;
  }
  EnterHandle(playContext, m_kernel, kernel);
  CContextGlobal::GetInstance().SetKernelName(kernel, m_szKernelName.c_str());
  return ZQ_OK;
}

}  // namespace ZQ

#include "cl/CLCommand.h"

#include <algorithm>
#include <cstdint>

#include "Config.h"
#include "Data.h"
#include "cl/OpenCL.h"
#include "zq_systrace.h"

namespace ZQ {

ZQ_DEFINE_RTTI(CCLCommand, CCommand)

// Never called: an abstract class must not be named by a stream.
void CCLCommand::RegisterFactory() { ZQ::RegisterFactory(s_rtti.m_szClassName, &CCLCommand::Factory); }

u32 CCLCommand::ReadMemObject(cl_command_queue queue, cl_mem mem, CStaticData* out) {
  size_t size = 0;
  cl_int status = COpenCL::clGetMemObjectInfo(mem, CL_MEM_SIZE, sizeof(size), &size, nullptr);
  if (status != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "clGetMemObjectInfo is fail(%d)", status);
    return ZQ_ERR_INVALID_PARAMETER;
  }
  // The copy is a stream object, sized in 32 bits; a larger live buffer
  // would be read past its end.
  // (Shifted rather than compared, which a 32-bit size_t would warn about.)
  if ((u64{size} >> 32) != 0) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "ReadMemObject: size(%zu) is too large", size);
    return ZQ_ERR_INVALID_PARAMETER;
  }
  out->Resize(static_cast<u32>(size));
  status = COpenCL::clEnqueueReadBuffer(queue, mem, CL_TRUE, 0, size, out->m_kBuffer.data(), 0, nullptr, nullptr);
  if (status != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "clEnqueueReadBuffer is fail(%d)", status);
    return ZQ_ERR_INVALID_PARAMETER;
  }
  return ZQ_OK;
}

void FinishQueue(void* queue, const char* caller) {
  const cl_int status = COpenCL::clFinish(static_cast<cl_command_queue>(queue));
  if (status != CL_SUCCESS) ZQ_LOG(ZQ_LOG_WARN, nullptr, "%s: clFinish is fail(%d)", caller, status);
}

void CCLCommand::LogUnresolved(const char* noun, long index) const {
  if (index < 0) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "%s: %s is null", GetClassName(), noun);
  } else {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "%s: %s[%ld] is null", GetClassName(), noun, index);
  }
}

void FinishQueues(const CPlayContext& context, const char* caller) {
  ForEachInKeyOrder(
      context.m_mapHandle,
      [](const SHandleEntry& entry) { return entry.kind == EHandleKind::CommandQueue && entry.value; },
      [caller](const SHandleEntry& entry) { FinishQueue(entry.value, caller); });
}

namespace {

// The kernel's list, made when make is set; null when it has none.
CPlayContext::KernelMemArgs* KernelMemArgsOf(CPlayContext* playContext, void* kernel, bool make) {
  if (playContext->m_pArgsKernel == kernel && playContext->m_pArgs) return playContext->m_pArgs;
  auto found = playContext->m_mapKernelMemArgs.find(kernel);
  if (found == playContext->m_mapKernelMemArgs.end()) {
    if (!make) return nullptr;
    found = playContext->m_mapKernelMemArgs.emplace(kernel, CPlayContext::KernelMemArgs()).first;
  }
  playContext->m_pArgsKernel = kernel;
  playContext->m_pArgs = &found->second;
  return &found->second;
}

}  // namespace

void ForgetKernelMemArgs(CPlayContext* playContext, cl_kernel kernel) {
  playContext->m_mapKernelMemArgs.erase(kernel);
  if (playContext->m_pArgsKernel == kernel) {
    playContext->m_pArgsKernel = nullptr;
    playContext->m_pArgs = nullptr;
  }
  playContext->m_mapKernelArgInfo.erase(kernel);
  if (playContext->m_pArgInfoKernel == kernel) {
    playContext->m_pArgInfoKernel = nullptr;
    playContext->m_pArgInfo = nullptr;
  }
}

bool ParameterTakesMemObject(CPlayContext* playContext, cl_kernel kernel, u32 index) {
  CPlayContext::SKernelArgInfo* info = playContext->m_pArgInfo;
  if (playContext->m_pArgInfoKernel != kernel || !info) {
    info = &playContext->m_mapKernelArgInfo[kernel];
    playContext->m_pArgInfoKernel = kernel;
    playContext->m_pArgInfo = info;
  }
  if (!info->available) return false;
  if (index < info->takesMemObject.size() && info->takesMemObject[index] != 0) return info->takesMemObject[index] == 2;
  cl_kernel_arg_address_qualifier qualifier = CL_KERNEL_ARG_ADDRESS_PRIVATE;
  const cl_int status = COpenCL::clGetKernelArgInfo(kernel, index, CL_KERNEL_ARG_ADDRESS_QUALIFIER, sizeof(qualifier),
                                                    &qualifier, nullptr);
  // An index the kernel does not have is the driver's to refuse; any other
  // failure means the kernel tells nothing, and it is not asked again.
  if (status == CL_INVALID_ARG_INDEX) return false;
  if (status != CL_SUCCESS) {
    info->available = false;
    return false;
  }
  const bool takes = qualifier == CL_KERNEL_ARG_ADDRESS_GLOBAL || qualifier == CL_KERNEL_ARG_ADDRESS_CONSTANT;
  // Only an index the driver knows is kept, so a stream cannot make the list long.
  if (index >= info->takesMemObject.size()) info->takesMemObject.resize(size_t{index} + 1, 0);
  info->takesMemObject[index] = takes ? 2 : 1;
  return takes;
}

void NoteKernelArg(CPlayContext* playContext, cl_kernel kernel, u32 index, u32 recordedMem, cl_mem liveMem) {
  // Nothing is kept until a kernel has a memory argument.
  CPlayContext::KernelMemArgs* args = KernelMemArgsOf(playContext, kernel, liveMem != nullptr);
  if (!args) return;
  auto arg = std::find_if(args->begin(), args->end(), [index](const auto& a) { return a.index == index; });
  if (!liveMem) {
    if (arg != args->end()) args->erase(arg);
  } else if (arg != args->end()) {
    *arg = {index, recordedMem, liveMem};
  } else {
    args->push_back({index, recordedMem, liveMem});
  }
}

bool KernelMemArgsLive(CPlayContext* playContext, cl_kernel kernel, const char* className) {
  if (!playContext || playContext->m_uiMemReleases == 0) return true;
  const CPlayContext::KernelMemArgs* args = KernelMemArgsOf(playContext, kernel, false);
  if (!args) return true;
  for (const CPlayContext::SKernelMemArg& arg : *args) {
    if (ResolveHandle<cl_mem>(playContext->m_mapHandle, arg.recorded) == arg.live) continue;
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "%s: clMem[%u] is null", className, arg.index);
    return false;
  }
  return true;
}

void ReleaseOwnReference(const SHandleEntry& entry) {
  // Only the copy kernel's entry holds one.
  if (entry.kind != EHandleKind::Kernel || !entry.value) return;
  const cl_int status = COpenCL::clReleaseKernel(static_cast<cl_kernel>(entry.value));
  if (status != CL_SUCCESS) ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLPrepareMemoryCopy: clReleaseKernel is fail(%d)", status);
}

void CLiveEvents::Resolve(const CPlayContext* playContext, const std::vector<u32>& recorded) {
  m_kEvents.reserve(recorded.size());
  for (u32 event : recorded)
    m_kEvents.push_back(playContext ? ResolveHandle<cl_event>(playContext->m_mapHandle, event) : nullptr);
}

void CSysTraceScope::Begin(const char* name) { ZQSysTrace_Begin("%s", name); }

void CSysTraceScope::End() { ZQSysTrace_End(); }

}  // namespace ZQ

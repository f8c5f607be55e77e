#include "cl/CLSetKernelArg.h"

#include <cstring>
#include <string>

#include "Config.h"
#include "cl/ContextGlobal.h"
#include "cl/OpenCL.h"

namespace ZQ {

ZQ_DEFINE_RTTI(CCLSetKernelArg, CCLCommand)

namespace {
template <class B>
bool IsZero(const B& bytes) {
  for (u8 byte : bytes)
    if (byte != 0) return false;
  return true;
}
}  // namespace

u32 CCLSetKernelArg::Record(cl_kernel kernel, cl_uint arg_index, size_t arg_size, const void* arg_value) {
  ZQ_LOG(ZQ_LOG_TRACE, "Record", "Record");
  cl_mem value = nullptr;
  if (arg_value && arg_size == sizeof(cl_mem)) std::memcpy(&value, arg_value, sizeof(value));
  CContextGlobal& global = CContextGlobal::GetInstance();
  if (!FitsRecorded(GetClassName(), "arg_size", arg_size)) return ZQ_ERR_INVALID_PARAMETER;
  m_kernel = Recorded(kernel);
  m_index = arg_index;
  m_size = static_cast<u32>(arg_size);
  m_kBuffer.clear();
  m_clMem = 0;
  // A memory object the recording does not hold (a sub-buffer, say) would
  // replay as raw bytes of this process. Kept as the key of an object no
  // play-side command enters, so that the replay fails here rather than
  // launch on the argument set before.
  if (value && global.IsUnrecordedMemObject(value)) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLSetKernelArg::Record: the memory object of arg_index(%u) was not recorded",
           static_cast<unsigned>(arg_index));
    m_clMem = Recorded(value);
    return ZQ_ERR_NOT_SUPPORTED;
  }
  if (!arg_value) return ZQ_OK;
  if (cl_mem mem = value ? global.FindMemObject(value) : nullptr) {
    m_clMem = Recorded(mem);
    if (CConfig::GetInstance().m_bDebugBitTrue.load() != 0)
      global.SetKernelArg(kernel, static_cast<i32>(arg_index), mem);
    return ZQ_OK;
  }
  const u8* bytes = static_cast<const u8*>(arg_value);
  m_kBuffer.assign(bytes, bytes + arg_size);
  return ZQ_OK;
}

u32 CCLSetKernelArg::Run(u32, CPlayContext* playContext) {
  CSysTraceScope section("CCLSetKernelArg");
  ZQ_LOG(ZQ_LOG_TRACE, "Run", "Run");
  cl_kernel kernel;
  if (!Resolve(playContext, m_kernel, &kernel, "kernel")) return ZQ_ERR_HANDLE_UNRESOLVED;
  size_t size = m_size;
  const void* value = nullptr;
  if (m_clMem != 0) {
    // Passed at the live handle's width whatever the recording's was. An
    // object that did not resolve is not passed as a NULL memory object:
    // the kernel would dereference it.
    m_playMem = nullptr;
    if (!Resolve(playContext, m_clMem, &m_playMem, "clMem", static_cast<long>(m_index))) return ZQ_ERR_HANDLE_UNRESOLVED;
    size = sizeof(cl_mem);
    value = &m_playMem;
  } else if (!m_kBuffer.empty()) {
    m_playMem = nullptr;
    // Only a damaged stream keeps fewer bytes than it claims; the driver
    // would read past them.
    if (m_kBuffer.size() != m_size) {
      ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLSetKernelArg: size(%d) and m_kBuffer(%d) differ", static_cast<int>(m_size),
             static_cast<int>(m_kBuffer.size()));
      return ZQ_ERR_INVALID_PARAMETER;
    }
    // Raw bytes of a handle's size (4 in a 32-bit recording) on a parameter
    // that takes a memory object (a handle the recording did not know) would
    // be taken for one; a NULL value is a valid NULL buffer. Only a driver
    // that reports parameters can tell.
    if ((m_size == 4 || m_size == sizeof(cl_mem)) && !IsZero(m_kBuffer) &&
        ParameterTakesMemObject(playContext, kernel, m_index)) {
      ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLSetKernelArg: clMem[%u] is null: the value was recorded as %u bytes",
             static_cast<unsigned>(m_index), static_cast<unsigned>(m_size));
      return ZQ_ERR_HANDLE_UNRESOLVED;
    }
    value = m_kBuffer.data();
  }
  const cl_int status = COpenCL::clSetKernelArg(kernel, m_index, size, value);
  if (status != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLSetKernelArg: clSetKernelArg is fail(%d)", status);
    ZQ_LOG(ZQ_LOG_DEBUG, nullptr,
           "CCLSetKernelArg: kernel(%p, %p), index(%d), size(%d), m_clMem(%p), m_kBuffer(%p), ptr(%p)",
           RecordedAsPointer(m_kernel), static_cast<void*>(kernel), static_cast<int>(m_index),
           static_cast<int>(m_size), RecordedAsPointer(m_clMem), static_cast<const void*>(m_kBuffer.data()), value);
    return ZQ_ERR_CL_CALL;
  }
  NoteKernelArg(playContext, kernel, m_index, m_clMem, m_clMem != 0 ? m_playMem : nullptr);
  return ZQ_OK;
}

}  // namespace ZQ

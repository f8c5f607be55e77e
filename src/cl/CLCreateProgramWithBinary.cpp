#include "cl/CLCreateProgramWithBinary.h"

#include "cl/ContextGlobal.h"
#include "cl/OpenCL.h"

namespace ZQ {

ZQ_DEFINE_RTTI(CCLCreateProgramWithBinary, CCLCommand)

u32 CCLCreateProgramWithBinary::Record(cl_context context, cl_uint num_devices, const cl_device_id* device_list,
                                       const size_t* lengths, const unsigned char** binaries, cl_program program) {
  ZQ_LOG(ZQ_LOG_TRACE, "Record", "Record");
  m_context = Recorded(context);
  m_program = RecordedCreated(program);
  m_kDeviceList = RecordList(device_list, num_devices);
  CContextGlobal::GetInstance().EnterProgram(program);
  m_binaries.clear();
  if (!lengths || !binaries) return ZQ_OK;
  m_binaries.resize(num_devices);
  for (cl_uint i = 0; i < num_devices; ++i) {
    if (binaries[i]) m_binaries[i].assign(binaries[i], binaries[i] + lengths[i]);
  }
  return ZQ_OK;
}

u32 CCLCreateProgramWithBinary::Run(u32, CPlayContext* playContext) {
  ZQ_LOG(ZQ_LOG_TRACE, "Run", "Run");
  cl_context context;
  if (!Resolve(playContext, m_context, &context, "context")) return ZQ_ERR_HANDLE_UNRESOLVED;
  std::vector<cl_device_id> devices(m_kDeviceList.size());
  for (size_t i = 0; i < devices.size(); ++i) {
    if (!Resolve(playContext, m_kDeviceList[i], &devices[i], "deviceIDs[i]")) return ZQ_ERR_HANDLE_UNRESOLVED;
  }
  // Only a damaged stream pairs the lists unevenly; the driver would read
  // past the shorter one.
  if (m_binaries.size() != devices.size()) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLCreateProgramWithBinary: binaries(%d) and devices(%d) differ",
           static_cast<int>(m_binaries.size()), static_cast<int>(devices.size()));
    return ZQ_ERR_INVALID_PARAMETER;
  }
  std::vector<size_t> lengths;
  std::vector<const unsigned char*> binaries;
  lengths.reserve(m_binaries.size());
  binaries.reserve(m_binaries.size());
  for (const ByteVector& binary : m_binaries) {
    lengths.push_back(binary.size());
    binaries.push_back(binary.data());
  }
  std::vector<cl_int> binaryStatus(devices.size(), CL_SUCCESS);
  const bool none = devices.empty();
  cl_int status = CL_SUCCESS;
  cl_program program = COpenCL::clCreateProgramWithBinary(
      context, static_cast<cl_uint>(devices.size()), none ? nullptr : devices.data(),
      none ? nullptr : lengths.data(), none ? nullptr : binaries.data(), none ? nullptr : binaryStatus.data(),
      &status);
  if (status != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLCreateProgramWithBinary: clCreateProgramWithBinary is fail(%d)", status);
    return ZQ_ERR_CL_CALL;
  }
  for (size_t i = 0; i < binaryStatus.size(); ++i) {
    if (binaryStatus[i] != CL_SUCCESS) {
      ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLCreateProgramWithBinary: clCreateProgramWithBinary binary_status[%d] is fail(%d)",
             static_cast<int>(i), binaryStatus[i]);
      return ZQ_ERR_CL_CALL;
    }
  }
  EnterHandle(playContext, m_program, program);
  return ZQ_OK;
}

void CCLCreateProgramWithBinary::DumpMembers(CJsonLog& json) {
  CObject::DumpMembers(json);
  json.AddValue("DiskUsed", "%d", static_cast<int>(DiskUsed()));
  CKeyWidthFields width;
  Fields(width);
  CDumpFields v(json, width.width);
  v.U32("m_context", m_context, Dump::Pointer);
  v.U32("m_program", m_program, Dump::Pointer);
  v.Blobs("m_binaries", m_binaries);
}

}  // namespace ZQ

#include "cl/CLBuildProgram.h"

#include "cl/CLUtils.h"
#include "cl/ContextGlobal.h"
#include "cl/OpenCL.h"

namespace ZQ {

ZQ_DEFINE_RTTI(CCLBuildProgram, CCLCommand)

u32 CCLBuildProgram::GetDeviceCLVersion(cl_program program, std::vector<std::string>& versions) {
  cl_uint count = 0;
  cl_int status = COpenCL::clGetProgramInfo(program, CL_PROGRAM_NUM_DEVICES, sizeof(count), &count, nullptr);
  if (status != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLBuildProgram: clGetProgramInfo CL_PROGRAM_NUM_DEVICES is failed(%d)", status);
    return ZQ_ERR_PROGRAM_QUERY;
  }
  std::vector<cl_device_id> devices(count);
  status = COpenCL::clGetProgramInfo(program, CL_PROGRAM_DEVICES, count * sizeof(cl_device_id), devices.data(),
                                     nullptr);
  if (status != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLBuildProgram: clGetProgramInfo CL_PROGRAM_DEVICES is failed(%d)", status);
    return ZQ_ERR_PROGRAM_QUERY;
  }
  cl_uint found = 0;
  for (cl_device_id device : devices) {
    std::string text;
    if (!CLUtils::QueryDeviceText(device, CL_DEVICE_VERSION, text)) continue;
    ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "CCLBuildProgram: the CL Device Version is %s", text.c_str());
    versions.push_back(std::move(text));
    ++found;
  }
  return found == count ? ZQ_OK : ZQ_ERR_DEVICE_MISMATCH;
}

std::string CCLBuildProgram::DescribeVersionDifference(const std::vector<std::string>& recorded,
                                                       const std::vector<std::string>& played) {
  std::string text = "CCLBuildProgram: the Device Version is different.\n\tRecord Stage...\n";
  for (const std::string& version : recorded) text += "\t\t" + version + "\n";
  text += "\tPlay Stage...\n";
  for (const std::string& version : played) text += "\t\t" + version + "\n";
  return text;
}

u32 CCLBuildProgram::Record(cl_program program, cl_uint num_devices, const cl_device_id* device_list,
                            const char* options) {
  ZQ_LOG(ZQ_LOG_TRACE, "Record", "Record");
  m_program = Recorded(program);
  m_kDeviceList = RecordList(device_list, num_devices);
  m_szOptions.clear();
  if (options) {
    m_szOptions = options;
    ZQ_LOG(ZQ_LOG_INFO, nullptr, "CCLBuildProgram::Record: options(%s)", options);
  }
  m_deviceCLVersion.clear();
  const u32 result = GetDeviceCLVersion(program, m_deviceCLVersion);
  if (result != ZQ_OK) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLBuildProgram::Record: GetDeviceCLVersion() is failed(%d)",
           static_cast<int>(result));
  }
  return result;
}

u32 CCLBuildProgram::Run(u32, CPlayContext* playContext) {
  ZQ_LOG(ZQ_LOG_TRACE, "Run", "Run");
  cl_program program;
  if (!Resolve(playContext, m_program, &program, "program")) return ZQ_ERR_HANDLE_UNRESOLVED;
  // A device that did not resolve is not passed as NULL: the run stops,
  // as for the program.
  std::vector<cl_device_id> devices(m_kDeviceList.size());
  for (size_t i = 0; i < devices.size(); ++i) {
    if (!Resolve(playContext, m_kDeviceList[i], &devices[i], "deviceIDs", static_cast<long>(i)))
      return ZQ_ERR_HANDLE_UNRESOLVED;
  }
  const char* options = m_szOptions.empty() ? nullptr : m_szOptions.c_str();
  const cl_int status = COpenCL::clBuildProgram(program, static_cast<cl_uint>(devices.size()),
                                                devices.empty() ? nullptr : devices.data(), options, nullptr, nullptr);
  if (status == CL_SUCCESS) {
    CContextGlobal::GetInstance().SetProgramOptions(program, m_szOptions.c_str());
    return ZQ_OK;
  }
  ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLBuildProgram: clBuildProgram is failed(%d)", status);
  if (status != CL_INVALID_BINARY) return ZQ_ERR_CL_CALL;
  std::vector<std::string> played;
  const u32 result = GetDeviceCLVersion(program, played);
  if (result != ZQ_OK) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLBuildProgram: GetDeviceCLVersion() is failed(%d)", static_cast<int>(result));
    return result;
  }
  // Version texts come from the driver and the stream: data, never a format.
  if (m_deviceCLVersion != played)
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "%s", DescribeVersionDifference(m_deviceCLVersion, played).c_str());
  return ZQ_ERR_CL_CALL;
}

void CCLBuildProgram::DumpMembers(CJsonLog& json) {
  CObject::DumpMembers(json);
  json.AddValue("DiskUsed", "%d", static_cast<int>(DiskUsed()));
  // The keys in Fields() carry their own padding.
  CDumpFields v(json, 0);
  Fields(v);
}

}  // namespace ZQ

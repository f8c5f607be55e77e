#include "cl/CLUtils.h"

#include <cstring>

#include "Debug.h"
#include "cl/OpenCL.h"

namespace ZQ {
namespace {
constexpr cl_uint kMaxDevices = 32;
constexpr size_t kInfoBufferSize = 128;
}  // namespace

bool CLUtils::QueryDeviceText(cl_device_id device, cl_device_info param, std::string& text) {
  char buffer[kInfoBufferSize] = {};
  if (COpenCL::clGetDeviceInfo(device, param, sizeof(buffer), buffer, nullptr) != CL_SUCCESS) return false;
  text.assign(buffer, strnlen(buffer, sizeof(buffer)));
  return true;
}

u32 CLUtils::GetOpenCLDeviceInfo(std::map<std::string, std::string>& out) {
  cl_platform_id platform = nullptr;
  cl_int result = COpenCL::clGetPlatformIDs(1, &platform, nullptr);
  if (result != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "GetOpenCLDeviceInfo: clGetPlatformIDs is failed(%d)", result);
    return ZQ_ERR_CL_CALL;
  }
  cl_device_id devices[kMaxDevices] = {};
  cl_uint count = 0;
  result = COpenCL::clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, kMaxDevices, devices, &count);
  if (result != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "GetOpenCLDeviceInfo: clGetDeviceIDs is failed(%d)", result);
    return ZQ_ERR_CL_CALL;
  }
  ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "GetOpenCLDeviceInfo: Number of devices is %d", static_cast<int>(count));
  for (cl_uint i = 0; i < count && i < kMaxDevices; ++i) {
    std::string name;
    std::string version;
    const bool named = QueryDeviceText(devices[i], CL_DEVICE_NAME, name);
    const bool versioned = QueryDeviceText(devices[i], CL_DEVICE_VERSION, version);
    if (named && versioned) out[name] = version;
  }
  return out.size() == count ? ZQ_OK : ZQ_ERR_DEVICE_MISMATCH;
}

std::string CLUtils::GetOpenCLDriverVersionNumber(const std::string& version) {
  std::string number;
  const size_t first = version.find('.');
  const size_t second = first == std::string::npos ? first : version.find('.', first + 1);
  const size_t dash = second == std::string::npos ? second : version.find('-', second + 1);
  if (dash != std::string::npos) number = version.substr(second + 1, dash - second - 1);
  ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "GetOpenCLDriverVersionNumber: Version Number of \"%s\" is %s", version.c_str(),
         number.c_str());
  return number;
}

}  // namespace ZQ

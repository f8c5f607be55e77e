#include "cl/CLCreateContext.h"

#include <cstring>

#include "Log.h"
#include "Stream.h"
#include "cl/CLUtils.h"
#include "cl/OpenCL.h"

namespace ZQ {

ZQ_DEFINE_RTTI(CCLCreateContext, CCLCommand)

namespace {
constexpr cl_uint kMaxLiveDevices = 32;
}  // namespace

u32 CCLCreateContext::GetDeviceInfo(cl_uint num_devices, const cl_device_id* devices, LiveDevices& ids,
                                    DeviceVersions& versions) {
  ids.clear();
  versions.clear();
  // A null list names no device, whatever the count.
  for (cl_uint i = 0; devices && i < num_devices; ++i) {
    std::string name;
    if (!CLUtils::QueryDeviceText(devices[i], CL_DEVICE_NAME, name)) continue;
    ids[name] = devices[i];
    std::string version;
    if (CLUtils::QueryDeviceText(devices[i], CL_DEVICE_VERSION, version)) versions[name] = version;
  }
  return ids.size() == num_devices && versions.size() == num_devices ? ZQ_OK : ZQ_ERR_DEVICE_MISMATCH;
}

u32 CCLCreateContext::Record(const cl_context_properties* properties, cl_uint num_devices, const cl_device_id* devices,
                             cl_context context) {
  ZQ_LOG(ZQ_LOG_TRACE, "Record", "Record");
  m_context = RecordedCreated(context);
  m_properties = RecordPropertyList(properties);
  // The platform is an object like any other; a run replaces it anyway.
  for (size_t i = 0, n = PairWords(m_properties); i < n; i += 2)
    if (properties[i] == CL_CONTEXT_PLATFORM)
      m_properties[i + 1] = Recorded(reinterpret_cast<void*>(properties[i + 1]));
  LiveDevices ids;
  u32 result = GetDeviceInfo(num_devices, devices, ids, m_deviceVersions);
  m_deviceIds.clear();
  for (const auto& device : ids) m_deviceIds[device.first] = Recorded(device.second);
  if (result != ZQ_OK) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLCreateContext::Record: GetDeviceInfo() is failed(%d)", static_cast<int>(result));
    return result;
  }
  return ZQ_OK;
}

u32 CCLCreateContext::Run(u32, CPlayContext* playContext) {
  ZQ_LOG(ZQ_LOG_TRACE, "Run", "Run");
  // Nothing it creates could be entered, so nothing is created.
  if (!playContext) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLCreateContext: playContext is null");
    return ZQ_ERR_HANDLE_UNRESOLVED;
  }

  cl_platform_id platform = nullptr;
  cl_int status = COpenCL::clGetPlatformIDs(1, &platform, nullptr);
  if (status != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLCreateContext: clGetPlatformIDs is failed(%d)", status);
    return ZQ_ERR_CL_CALL;
  }
  const size_t pairWords = PairWords(m_properties);
  for (size_t i = 0; i < pairWords; i += 2)
    if (Widened<cl_context_properties>(m_properties[i]) == CL_CONTEXT_PLATFORM)
      m_properties[i + 1] = LowBits(platform);

  cl_device_id live[kMaxLiveDevices] = {};
  cl_uint liveCount = 0;
  status = COpenCL::clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, kMaxLiveDevices, live, &liveCount);
  if (status != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLCreateContext: clGetDeviceIDs is failed(%d)", status);
    return ZQ_ERR_CL_CALL;
  }
  if (liveCount > kMaxLiveDevices) liveCount = kMaxLiveDevices;
  LiveDevices liveIds;
  DeviceVersions liveVersions;
  GetDeviceInfo(liveCount, live, liveIds, liveVersions);

  std::vector<cl_device_id> devices;
  for (const auto& recorded : m_deviceIds) {
    auto found = liveIds.find(recorded.first);
    if (found == liveIds.end()) continue;
    devices.push_back(found->second);
    EnterHandle(playContext, recorded.second, found->second);
  }
  if (devices.size() < m_deviceIds.size()) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLCreateContext: device count isn't matched");
    return ZQ_ERR_DEVICE_MISMATCH;
  }

  // The recorded pairs with the live platform, then the play context's extra
  // properties in place of the recorded terminator.
  std::vector<cl_context_properties> list;
  for (size_t i = 0; i < pairWords; i += 2) {
    const auto key = Widened<cl_context_properties>(m_properties[i]);
    list.push_back(key);
    list.push_back(key == CL_CONTEXT_PLATFORM ? reinterpret_cast<cl_context_properties>(platform)
                                              : Widened<cl_context_properties>(m_properties[i + 1]));
  }
  const std::vector<cl_context_properties>& extra = playContext->m_kExtendedProperties;
  if (!extra.empty()) {
    list.insert(list.end(), extra.begin(), extra.end());
    EndWithZeroKey(list);
    ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "CCLCreateContext: add %d extended properties, total size %d",
           static_cast<int>(extra.size()), static_cast<int>(list.size()));
  } else if (!m_properties.empty()) {
    list.push_back(ListEnd<cl_context_properties>(m_properties));
    EndWithZeroKey(list);
  }

  cl_int err = CL_SUCCESS;
  cl_context context =
      COpenCL::clCreateContext(list.empty() ? nullptr : list.data(), static_cast<cl_uint>(devices.size()),
                               devices.data(), nullptr, nullptr, &err);
  if (err != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLCreateContext: clCreateContext is failed(%d)", err);
    return ZQ_ERR_CL_CALL;
  }
  EnterHandle(playContext, m_context, context);
  ZQ_LOG(ZQ_LOG_INFO, nullptr, "CCLCreateContext: context(%p, %p)", RecordedAsPointer(m_context),
         static_cast<void*>(context));
  return ZQ_OK;
}

// Stream: the property words; one count N; N (name, device) pairs; N (name,
// version) pairs for the same names, a missing version as an empty text;
// the context.
void CCLCreateContext::Save(CStream* stream) {
  ZQ_LOG(ZQ_LOG_TRACE, "Save", "Save");
  CObject::Save(stream);
  stream->WriteU32(static_cast<u32>(m_properties.size()));
  for (u32 word : m_properties) stream->WriteU32(word);
  stream->WriteU32(static_cast<u32>(m_deviceIds.size()));
  for (const auto& device : m_deviceIds) {
    stream->WriteString(device.first);
    stream->WriteU32(device.second);
  }
  for (const auto& device : m_deviceIds) {
    stream->WriteString(device.first);
    auto version = m_deviceVersions.find(device.first);
    stream->WriteString(version == m_deviceVersions.end() ? std::string() : version->second);
  }
  stream->WriteU32(m_context);
}

void CCLCreateContext::Load(CStream* stream, CPendingRecord* record) {
  ZQ_LOG(ZQ_LOG_TRACE, "Load", "Load");
  CObject::Load(stream, record);
  m_properties.resize(stream->ReadCount(4));
  for (u32& word : m_properties) word = stream->ReadU32();
  // Each device takes at least two empty names, its handle and an empty version.
  const u32 count = stream->ReadCount(16);
  m_deviceIds.clear();
  m_deviceVersions.clear();
  for (u32 i = 0; i < count; ++i) {
    std::string name;
    stream->ReadString(name);
    m_deviceIds[name] = stream->ReadU32();
  }
  for (u32 i = 0; i < count; ++i) {
    std::string name;
    stream->ReadString(name);
    stream->ReadString(m_deviceVersions[name]);
  }
  m_context = stream->ReadU32();
}

u32 CCLCreateContext::DiskUsed() const {
  u32 n = 4 + 4 * static_cast<u32>(m_properties.size()) + 4;
  for (const auto& device : m_deviceIds) {
    auto version = m_deviceVersions.find(device.first);
    const u32 versionSize = version == m_deviceVersions.end() ? 0 : static_cast<u32>(version->second.size());
    n += 8 + static_cast<u32>(device.first.size()) + 8 + static_cast<u32>(device.first.size()) + versionSize;
  }
  return CObject::DiskUsed() + n + 4;
}

u32 CCLCreateContext::MemoryUsed() const {
  return CCLCommand::MemoryUsed() + static_cast<u32>(sizeof(CCLCreateContext) - sizeof(CCLCommand));
}

void CCLCreateContext::DumpMembers(CJsonLog& json) {
  CObject::DumpMembers(json);
  json.AddValue("DiskUsed", "%d", static_cast<int>(DiskUsed()));
  json.AddValue("m_context", "%p", RecordedAsPointer(m_context));
  std::vector<std::string> ids;
  for (const auto& device : m_deviceIds) {
    ids.push_back(device.first);
    ids.push_back(Format("%p", RecordedAsPointer(device.second)));
  }
  json.AddStringArray("m_deviceIds", ids);
  std::vector<std::string> versions;
  for (const auto& version : m_deviceVersions) {
    versions.push_back(version.first);
    versions.push_back(version.second);
  }
  json.AddStringArray("m_deviceVersions", versions);
}

}  // namespace ZQ

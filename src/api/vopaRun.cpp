// Playing listed nodes, re-arming run-once nodes, the process-wide switches,
// the driver check and the profiled times of a tree's operations. None of
// these takes the API mutex: the handle is only validated.
#include "vopa.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Config.h"
#include "Guard.h"
#include "cl/CLCreateContext.h"
#include "cl/CLUtils.h"
#include "cl/OpenCL.h"
#include "api/handle.h"
#include "api/vopaCommon.h"

using namespace ZQ;

namespace {

// The exact-class objects of T in the node's tree, in pre-order.
template <class T>
std::vector<T*> FindAllOf(CProgram* node) {
  std::vector<CObject*> found;
  node->FindAll(found, nullptr, &T::s_rtti, false);
  std::vector<T*> typed;
  typed.reserve(found.size());
  for (CObject* object : found) typed.push_back(static_cast<T*>(object));
  return typed;
}

// The first steps of the three profiled-result queries: the tree's
// operations, or 27 when it has none.
u32 FindOps(CProgram* node, std::vector<COp*>& ops, u32* count) {
  ops = FindAllOf<COp>(node);
  ZQ_LOG(ZQ_LOG_WARN, nullptr, "COp node count(%d)", static_cast<int>(ops.size()));
  if (count) *count = static_cast<u32>(ops.size());
  if (ops.empty()) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "COp is not found");
    return ZQ_ERR_NOT_FOUND;
  }
  return ZQ_OK;
}

// Every recorded device against every current one.
u32 CompareDevices(const std::map<std::string, std::string>& recorded,
                   const std::map<std::string, std::string>& current) {
  CLUtils utils;
  for (const auto& r : recorded) {
    for (const auto& c : current) {
      ZQ_LOG(ZQ_LOG_WARN, nullptr, "The device names: record(%s), current(%s)", r.first.c_str(), c.first.c_str());
      if (r.first != c.first) {
        ZQ_LOG(ZQ_LOG_ERROR, nullptr, "The device name is not matched(%s, %s)", r.first.c_str(), c.first.c_str());
        return ZQ_ERR_DEVICE_MISMATCH;
      }
      const std::string recordedNumber = utils.GetOpenCLDriverVersionNumber(r.second);
      const std::string currentNumber = utils.GetOpenCLDriverVersionNumber(c.second);
      ZQ_LOG(ZQ_LOG_WARN, nullptr, "The driver version number: record(%s), current(%s)", recordedNumber.c_str(),
             currentNumber.c_str());
      if (recordedNumber != currentNumber) {
        ZQ_LOG(ZQ_LOG_ERROR, nullptr, "The driver version number is not matched(%s, %s)", recordedNumber.c_str(),
               currentNumber.c_str());
        return ZQ_ERR_DEVICE_MISMATCH;
      }
    }
  }
  return ZQ_OK;
}

}  // namespace

extern "C" {

u32 Vopa_Run(void* hVopa, u32 typeMask, ZQProgram* node) try {
  VOPA_TRACE();
  VOPA_REQUIRE_HANDLE(hVopa);
  VOPA_REQUIRE_PROGRAM(node);
  ZQ_LOG(ZQ_LOG_WARN, nullptr, "LIBRARY_BUILD_VERSION (%s)", VOPA_BUILD_VERSION);
  if ((typeMask == ZQ_PROGRAM_INIT || typeMask == ZQ_PROGRAM_ANY) && !COpenCL::PrepareForRun())
    return ZQ_ERR_NOT_PREPARED;
  // A node listed more than once always runs with its first entry's context.
  for (SVopaProgramEntry& listed : CHandleSet::EntryOf(hVopa).m_kProgramList) {
    if (listed.pkProgram != node) continue;
    if (!listed.pkContext) listed.pkContext = new CPlayContext();
    return Guarded<u32>(__func__, ZQ_ERR_FAILED, [&] { return node->Run(typeMask, listed.pkContext); });
  }
  return ZQ_ERR_FAILED;
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 Vopa_Reset(void* hVopa, ZQProgram* node) try {
  VOPA_TRACE();
  VOPA_REQUIRE_HANDLE(hVopa);
  VOPA_REQUIRE_PROGRAM(node);
  // A reset starts the node's stages over; what its last run queued is done first.
  FinishQueues(CHandleSet::EntryOf(hVopa), node, "Vopa_Reset");
  for (CProgram* program : FindAllOf<CProgram>(node))
    if (program->m_pBool) program->m_pBool->m_bValue = 0;
  return ZQ_OK;
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 Vopa_GetEnable(u8* enable) try {
  VOPA_TRACE();
  VOPA_REQUIRE(enable);
  *enable = CConfig::GetInstance().m_bRecordEnable.load(std::memory_order_relaxed);
  return ZQ_OK;
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 Vopa_SetEnable(u8 enable) try {
  VOPA_TRACE();
  CConfig::GetInstance().m_bRecordEnable.store(enable, std::memory_order_relaxed);
  return ZQ_OK;
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 Vopa_SetDebugLevel(i32 level) try {
  VOPA_TRACE();
  VOPA_REQUIRE(level >= 0 && level <= 5);
  ZQDebug_SetLevel((2u << level) - 1u);
  return ZQ_OK;
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 Vopa_SetControl(u32, u32 flag, u32 value) try {
  VOPA_TRACE();
  CConfig& config = CConfig::GetInstance();
  const u8 on = value != 0 ? 1 : 0;
  switch (flag) {
    case 0: config.m_bDebugBitTrue.store(on, std::memory_order_relaxed); break;
    case 1: config.m_bProfileCL.store(on, std::memory_order_relaxed); break;
    case 2: break;  // acts through its mask bit alone
    case 3: config.m_bSysTrace.store(on, std::memory_order_relaxed); break;
    default: ZQ_LOG(ZQ_LOG_ERROR, nullptr, "The flag is not support."); break;
  }
  const u32 bit = flag < 32 ? 1u << flag : 0u;
  const u32 mask = on ? config.m_controlFlags.fetch_or(bit) | bit : config.m_controlFlags.fetch_and(~bit) & ~bit;
  ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "Set control (0x%x), flags(%u), BIT(flags)(%u)", mask, flag, bit);
  return ZQ_OK;
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 Vopa_CheckDriverCompatibility(void* hVopa, ZQProgram* node) try {
  VOPA_TRACE();
  VOPA_REQUIRE_HANDLE(hVopa);
  VOPA_REQUIRE_PROGRAM(node);
  const std::vector<CCLCreateContext*> contexts = FindAllOf<CCLCreateContext>(node);
  ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "CCLCreateContext node count(%d)", static_cast<int>(contexts.size()));
  if (contexts.empty()) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLCreateContext is not found");
    return ZQ_ERR_NOT_FOUND;
  }
  for (CCLCreateContext* context : contexts) {
    std::map<std::string, std::string> current;
    if (u32 e = CLUtils().GetOpenCLDeviceInfo(current)) {
      ZQ_LOG(ZQ_LOG_ERROR, nullptr, "Current OpenCL device info is not found(%d)", static_cast<int>(e));
      return e;
    }
    if (u32 result = CompareDevices(context->m_deviceVersions, current)) return result;
  }
  return ZQ_OK;
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 Vopa_GetProfiledOpSize(void* hVopa, ZQProgram* node, u32* count) try {
  VOPA_TRACE();
  VOPA_REQUIRE_HANDLE(hVopa);
  VOPA_REQUIRE_PROGRAM(node);
  VOPA_REQUIRE(count);
  std::vector<COp*> ops;
  return FindOps(node, ops, count);
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 Vopa_GetProfiledOpNameSize(void* hVopa, ZQProgram* node, u32* sizes) try {
  VOPA_TRACE();
  VOPA_REQUIRE_HANDLE(hVopa);
  VOPA_REQUIRE_PROGRAM(node);
  VOPA_REQUIRE(sizes);
  std::vector<COp*> ops;
  if (u32 result = FindOps(node, ops, nullptr)) return result;
  for (size_t i = 0; i < ops.size(); ++i) {
    if (ops[i]->m_name.empty()) {
      ZQ_LOG(ZQ_LOG_ERROR, nullptr, "The %d profiled OP name is null", static_cast<int>(i));
      return ZQ_ERR_NO_PROFILED_TIME;
    }
    sizes[i] = static_cast<u32>(ops[i]->m_name.size());
  }
  return ZQ_OK;
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 Vopa_GetProfiledOpResult(void* hVopa, ZQProgram* node, char** names, double* results) try {
  VOPA_TRACE();
  VOPA_REQUIRE_HANDLE(hVopa);
  VOPA_REQUIRE_PROGRAM(node);
  VOPA_REQUIRE(names);
  VOPA_REQUIRE(results);
  std::vector<COp*> ops;
  if (u32 result = FindOps(node, ops, nullptr)) return result;
  for (size_t i = 0; i < ops.size(); ++i) {
    const std::string& name = ops[i]->m_name;
    std::memcpy(names[i], name.c_str(), name.size() + 1);
    results[i] = ops[i]->GetProfiledTime();
    if (results[i] == -1.0) {
      ZQ_LOG(ZQ_LOG_ERROR, nullptr, "The profiled result of COp(%d, %s) is invalid", static_cast<int>(i),
             name.c_str());
      return ZQ_ERR_NO_PROFILED_TIME;
    }
    ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "The profiled result of COp(%d, %s) is %lf", static_cast<int>(i), name.c_str(),
           results[i]);
  }
  return ZQ_OK;
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

}  // extern "C"

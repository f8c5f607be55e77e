// Utilities of the object-model interface.
#include "zq_utils.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Debug.h"
#include "Guard.h"
#include "Log.h"
#include "Program.h"
#include "cl/CLCreateProgramWithSource.h"

using namespace ZQ;

namespace {

// An element matches within 1% of the golden value, or within 0.0001 where
// the golden value is near zero. A NaN on either side never mismatches: the
// comparisons are false then.
bool Mismatches(float r, float g) {
  const float a = std::fabs(g);
  const float d = std::fabs(r - g);
  if (a < 0.01f) return d > 0.0001f;
  return static_cast<double>(a) * static_cast<double>(0.01f) < static_cast<double>(d);
}

}  // namespace

extern "C" {

u32 ZQUtils_DumpCLProgramSources(ZQProgram* program, const char* prefix, const char* dir) try {
  if (!program || !prefix || !dir) {
    ZQ_LOG_INVALID_PARAMETER();
    return ZQ_ERR_INVALID_PARAMETER;
  }
  std::vector<CObject*> found;
  program->FindAll(found, nullptr, &CCLCreateProgramWithSource::s_rtti, false);
  ZQ_LOG(ZQ_LOG_INFO, nullptr, "CCLCreateProgramWithSource count = %d", static_cast<int>(found.size()));
  for (CObject* object : found) {
    const auto* source = static_cast<const CCLCreateProgramWithSource*>(object);
    const std::string path = std::string(dir) + prefix + Format("%p.cl", RecordedAsPointer(source->m_program));
    ZQ_LOG(ZQ_LOG_INFO, nullptr, "ZQDumpCLProgramSources - %s", path.c_str());
    FILE* file = std::fopen(path.c_str(), "wt");
    if (!file) continue;
    for (const std::string& text : source->m_kSources) std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
  return ZQ_OK;
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 ZQUtils_MoveCommandsFrom(ZQProgram* dst, ZQProgram* src, ZQCommand* stop) try {
  if (!dst || !src) {
    ZQ_LOG_INVALID_PARAMETER();
    return ZQ_ERR_INVALID_PARAMETER;
  }
  const i32 count = static_cast<i32>(src->GetCommandCount());
  // A command whose tree holds dst (dst is in src's tree) cannot move into
  // it; refused before anything moves, so src keeps all it had.
  for (i32 i = 0; i < count; ++i) {
    const CCommand* command = src->m_kCommands[static_cast<size_t>(i)].get();
    if (!command) continue;
    if (command == stop) break;
    if (dst->IsInTreeOf(command)) {
      ZQ_LOG(ZQ_LOG_ERROR, nullptr, "ZQUtils_MoveCommandsFrom: a moved command's tree holds the destination");
      return ZQ_ERR_INVALID_PARAMETER;
    }
  }
  for (i32 i = 0; i < count; ++i) {
    TRef<CCommand> command = src->GetCommandAt(i);
    if (!command) continue;
    if (command.get() == stop) return ZQ_OK;
    command = src->TakeCommandAt(i);
    dst->AttachCommand(command.get());
  }
  return ZQ_OK;
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 ZQUtils_CompareAsFloat(const float* result, const float* golden, u32 bytes) try {
  if (!result || !golden || bytes == 0) {
    ZQ_LOG_INVALID_PARAMETER();
    return ZQ_ERR_INVALID_PARAMETER;
  }
  if (bytes < 4) {
    ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "Compare size is zero!!");
    return ZQ_ERR_BIT_TRUE_VALUE;
  }
  const u32 count = bytes / 4;
  u32 mismatches = 0;
  for (u32 i = 0; i < count; ++i) {
    const float r = result[i];
    const float g = golden[i];
    if (i < 10) {
      ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "Check Result %d = %f", static_cast<int>(i), static_cast<double>(r));
      ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "Check Golden %d = %f", static_cast<int>(i), static_cast<double>(g));
    }
    if (!Mismatches(r, g)) continue;
    ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "Result %d = %f", static_cast<int>(i), static_cast<double>(r));
    ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "Golden %d = %f", static_cast<int>(i), static_cast<double>(g));
    ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "Result is not matched to golden value");
    if (++mismatches > 10) return ZQ_ERR_BIT_TRUE_VALUE;
  }
  if (mismatches == 0) {
    ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "Result is matched!!");
    return ZQ_OK;
  }
  return ZQ_ERR_BIT_TRUE_VALUE;
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

}  // extern "C"

// The object-model record interface, one function per row of the record
// table (cl/RecordCalls.h), and the tree's OpenCL queries and its
// source-to-binary conversion.
#include <vector>

#include "Debug.h"
#include "Guard.h"
#include "Program.h"
#include "cl/RecordCalls.h"
#include "zq_program_cl.h"

using namespace ZQ;

namespace {
constexpr const char* kCategory = "Attach";
constexpr int kFunctions = CountRows(ERecordKind::RECORDED) + CountRows(ERecordKind::RECORDED_BY_VOPA) +
                           CountRows(ERecordKind::RECORDED_BY_ZQ);
static_assert(kFunctions == 40, "40 object-model record functions");
}  // namespace

// ZQProgram_AttachCL<Call> of each kind; NOT_RECORDED and NOT_RECORDED_MEMORY
// rows have none. Only the program is tested.
#define ZQ_PROGRAM_RECORD(Call, Class, params, args, tested)     \
  uint32_t ZQProgram_AttachCL##Call params try {                 \
    ZQ_LOG(ZQ_LOG_TRACE, kCategory, "ZQProgram_AttachCL" #Call); \
    if (!node) return ZQ_ERR_INVALID_PARAMETER;                  \
    /* The program's slot holds the command's only reference. */ \
    TRef<Class> command(new Class);                              \
    return AttachRecorded(node, command.get(),                   \
                          command->Record args);                 \
  }                                                              \
  ZQ_CATCH_ALL(ZQ_ERR_FAILED)
#define ZQ_PROGRAM_RECORDED(...) ZQ_PROGRAM_RECORD(__VA_ARGS__)
#define ZQ_PROGRAM_RECORDED_BY_ZQ(...) ZQ_PROGRAM_RECORD(__VA_ARGS__)
#define ZQ_PROGRAM_RECORDED_BY_VOPA(Call, Class, params, args, tested) \
  uint32_t ZQProgram_AttachCL##Call params {                           \
    ZQ_LOG(ZQ_LOG_TRACE, kCategory, "ZQProgram_AttachCL" #Call);       \
    return node ? ZQ_OK : ZQ_ERR_INVALID_PARAMETER;                    \
  }
#define ZQ_PROGRAM_NOT_RECORDED(...)
#define ZQ_PROGRAM_NOT_RECORDED_MEMORY(...)
#define ZQ_PROGRAM_ATTACH(kind, ...) ZQ_PROGRAM_##kind(__VA_ARGS__)

extern "C" {

ZQ_CL_RECORD_CALLS(ZQ_PROGRAM_ATTACH)

cl_context ZQProgram_GetCLContext(ZQProgram* program) try {
  CCLCreateContext* found = program ? program->FindFirst<CCLCreateContext>() : nullptr;
  return found ? static_cast<cl_context>(RecordedAsPointer(found->m_context)) : nullptr;
} ZQ_CATCH_ALL(nullptr)

cl_command_queue ZQProgram_GetCLCommandQueue(ZQProgram* program) try {
  CCLCreateCommandQueue* found = program ? program->FindFirst<CCLCreateCommandQueue>() : nullptr;
  return found ? static_cast<cl_command_queue>(RecordedAsPointer(found->m_cmdQueue)) : nullptr;
} ZQ_CATCH_ALL(nullptr)

uint32_t ZQProgram_ReplaceWithCLCreateProgramWithBinary(ZQProgram* program) try {
  ZQ_LOG(ZQ_LOG_TRACE, "Api", "ZQProgram_ReplaceWithCLCreateProgramWithBinary");
  if (!program) {
    ZQ_LOG_INVALID_PARAMETER();
    return ZQ_ERR_INVALID_PARAMETER;
  }
  std::vector<CObject*> found;
  program->FindAll(found, nullptr, &CCLCreateProgramWithSource::s_rtti, false);
  // Held to the end, so that a source command losing its slot outlives the loop.
  std::vector<TRef<CCLCreateProgramWithSource>> sources;
  for (CObject* object : found) sources.emplace_back(static_cast<CCLCreateProgramWithSource*>(object));
  ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "CLCreateProgramWithSource node count(%d)", static_cast<int>(sources.size()));
  if (sources.empty()) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CLCreateProgramWithSource is not found");
    return ZQ_ERR_NOT_FOUND;
  }
  for (size_t i = 0; i < sources.size(); ++i) {
    CCLCreateProgramWithSource* source = sources[i].get();
    const int number = static_cast<int>(i);
    TRef<CCLCreateProgramWithBinary> binary(new CCLCreateProgramWithBinary);
    const u32 result = source->ToBinaryCommand(*binary);
    if (result != ZQ_OK) {
      ZQ_LOG(ZQ_LOG_ERROR, nullptr, "Update CLCreateProgramWithBinary (No. %d) is fail(%d)", number,
             static_cast<int>(result));
      continue;
    }
    CProgram* parent = source->m_pParent;
    if (!parent) {
      ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "Program of CLCreateProgramWithSource (No. %d) is not found", number);
      continue;
    }
    const i32 index = parent->GetCommandIndex(source);
    if (index == -1) {
      ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "Index of CLCreateProgramWithSource (No. %d) in program is not found", number);
      continue;
    }
    parent->SetCommandAt(index, binary.get());
  }
  return ZQ_OK;
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

}  // extern "C"

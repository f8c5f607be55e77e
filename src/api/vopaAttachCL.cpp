// The handle record interface, one function per row of the record table
// (cl/RecordCalls.h): trace line, argument tests, then the command class
// records the call and the node takes it.
#include "Debug.h"
#include "Guard.h"
#include "Program.h"
#include "cl/ContextGlobal.h"
#include "cl/RecordCalls.h"
#include "vopa_attach.h"

namespace {

constexpr const char* kCategory = "Attach";

// A needed argument is missing: a null pointer or handle, a zero count or
// size, a bit field with no bit set.
template <class... A>
bool AnyZero(A... args) {
  return ((args == A{}) || ...);
}

using ZQ::CountRows;
using ZQ::ERecordKind;
static_assert(CountRows(ERecordKind::RECORDED) + CountRows(ERecordKind::RECORDED_BY_VOPA) == 37,
              "37 calls are recorded");
static_assert(CountRows(ERecordKind::NOT_RECORDED) + CountRows(ERecordKind::NOT_RECORDED_MEMORY) == 43,
              "43 calls answer 3");

}  // namespace

using ZQ::TRef;

// Vopa_Attachcl<Call> of each kind; RECORDED_BY_ZQ rows have none.
#define ZQ_VOPA_RECORD(Call, Class, params, args, tested)     \
  uint32_t Vopa_Attachcl##Call params try {                   \
    ZQ_LOG(ZQ_LOG_TRACE, kCategory, "Vopa_Attachcl" #Call);   \
    if (!node || AnyZero tested) {                            \
      ZQ_LOG_INVALID_PARAMETER();                             \
      return ZQ::ZQ_ERR_INVALID_PARAMETER;                    \
    }                                                         \
    /* The node's slot holds the command's only reference. */ \
    TRef<Class> command(new Class);                           \
    return ZQ::AttachRecorded(node, command.get(),            \
                              command->Record args);          \
  }                                                           \
  ZQ_CATCH_ALL(ZQ::ZQ_ERR_FAILED)
#define ZQ_VOPA_RECORDED(...) ZQ_VOPA_RECORD(__VA_ARGS__)
#define ZQ_VOPA_RECORDED_BY_VOPA(...) ZQ_VOPA_RECORD(__VA_ARGS__)
#define ZQ_VOPA_RECORDED_BY_ZQ(...)
#define ZQ_VOPA_NOT_RECORDED(Call, Class, params, args, tested)      \
  uint32_t Vopa_Attachcl##Call params {                              \
    ZQ_LOG(ZQ_LOG_TRACE, kCategory, "Vopa_Attachcl" #Call);          \
    ZQ_LOG(ZQ_LOG_WARN, nullptr, "no implementation for recording"); \
    return ZQ::ZQ_ERR_NOT_SUPPORTED;                                 \
  }
#define ZQ_VOPA_NOT_RECORDED_MEMORY(Call, Class, params, args, tested) \
  uint32_t Vopa_Attachcl##Call params try {                            \
    ZQ_LOG(ZQ_LOG_TRACE, kCategory, "Vopa_Attachcl" #Call);            \
    ZQ_LOG(ZQ_LOG_WARN, nullptr, "no implementation for recording");   \
    ZQ::CContextGlobal::GetInstance().EnterUnrecordedMemObject args;   \
    return ZQ::ZQ_ERR_NOT_SUPPORTED;                                   \
  }                                                                    \
  ZQ_CATCH_ALL(ZQ::ZQ_ERR_FAILED)
#define ZQ_VOPA_ATTACH(kind, ...) ZQ_VOPA_##kind(__VA_ARGS__)

extern "C" {
ZQ_CL_RECORD_CALLS(ZQ_VOPA_ATTACH)
}

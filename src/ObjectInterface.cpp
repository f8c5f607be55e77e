// The object-model C interface: each function tests its arguments and
// makes one call into the core.
#include "zq_object.h"

#include "Condition.h"
#include "Data.h"
#include "Debug.h"
#include "Guard.h"
#include "Log.h"
#include "MemoryCopy.h"
#include "Program.h"
#include "Stream.h"
#include "Tensors.h"

using namespace ZQ;

#define ZQ_REQUIRE(cond)          \
  do {                            \
    if (!(cond)) {                \
      ZQ_LOG_INVALID_PARAMETER(); \
      return ZQ_ERR_INVALID_PARAMETER; \
    }                             \
  } while (0)

namespace {

u32 ReleaseObject(CObject* object) {
  ZQ_REQUIRE(object);
  object->Release();
  return ZQ_OK;
}

// A new command whose only reference is the slot that takes it.
u32 AttachNew(CProgram* program, CCommand* command) {
  TRef<CCommand> hold(command);
  return program->AttachCommand(command);
}

template <class Tensors>
u32 AttachTensor(CProgram* program, i32 index, void* ptr, u32 size, void* fdPtr) {
  ZQ_REQUIRE(program && ptr && size);
  if (Tensors* tensors = program->FindFirst<Tensors>()) return tensors->Record(index, ptr, size, fdPtr);
  // Recorded before the program takes it, so that a record that throws or
  // refuses leaves the program as it was.
  TRef<Tensors> tensors(new Tensors);
  // It records as the program's, so that it sees the tree it joins.
  tensors->m_pParent = program;
  if (const u32 result = tensors->Record(index, ptr, size, fdPtr)) return result;
  return program->AttachCommand(tensors.get());
}

template <class Tensors>
CDynamicData* FindTensor(CProgram* program, i32 index, const char* notFound) {
  Tensors* tensors = program->FindFirst<Tensors>();
  CDynamicData* data = tensors ? tensors->GetDynamicData(index) : nullptr;
  if (!data) ZQ_LOG(ZQ_LOG_ERROR, nullptr, "%s", notFound);
  return data;
}

template <class Tensors>
u32 BindHostPtr(CProgram* program, i32 index, void* ptr, const char* notFound) {
  ZQ_REQUIRE(program && ptr);
  CDynamicData* data = FindTensor<Tensors>(program, index, notFound);
  if (!data) return ZQ_ERR_TENSORS_NOT_FOUND;
  data->SetHostPtr(ptr);
  return ZQ_OK;
}

template <class Tensors>
u32 BindFd(CProgram* program, i32 index, i32 fd, bool bProtected, const char* notFound, const char* caller) {
  ZQ_REQUIRE(program && fd >= 0);
  CDynamicData* data = FindTensor<Tensors>(program, index, notFound);
  if (!data) return ZQ_ERR_TENSORS_NOT_FOUND;
  if (!data->FdHoldsRecordedSize(fd, caller)) return ZQ_ERR_INVALID_PARAMETER;
  data->SetFd(fd, bProtected);
  return ZQ_OK;
}

}  // namespace

extern "C" {

u32 ZQObject_Release(ZQObject* object) try { return ReleaseObject(object); } ZQ_CATCH_ALL(ZQ_ERR_FAILED)
u32 ZQBool_Release(ZQBool* object) try { return ReleaseObject(object); } ZQ_CATCH_ALL(ZQ_ERR_FAILED)
u32 ZQCommand_Release(ZQCommand* object) try { return ReleaseObject(object); } ZQ_CATCH_ALL(ZQ_ERR_FAILED)
u32 ZQProgram_Release(ZQProgram* program) try { return ReleaseObject(program); } ZQ_CATCH_ALL(ZQ_ERR_FAILED)

ZQProgram* ZQObject_CastToProgram(ZQObject* object) try {
  return CObject::Cast<CProgram>(object);
} ZQ_CATCH_ALL(nullptr)

ZQBool* ZQBool_Create(u32 value) try {
  auto* flag = new CBool;
  flag->m_bValue = value ? 1 : 0;
  flag->AddRef();
  return flag;
} ZQ_CATCH_ALL(nullptr)

ZQProgram* ZQProgram_Create(u32 type) try {
  auto* program = new CProgram(type);
  program->AddRef();
  return program;
} ZQ_CATCH_ALL(nullptr)

ZQOp* ZQOp_Create(u32 typeMask, const char* name) try {
  auto* op = new COp(typeMask, name ? name : "");
  op->AddRef();
  return op;
} ZQ_CATCH_ALL(nullptr)

u32 ZQProgram_Run(ZQProgram* program, u32 typeMask) try {
  ZQ_LOG(ZQ_LOG_WARN, nullptr, "LIBRARY_BUILD_VERSION (%s)", VOPA_BUILD_VERSION);
  ZQ_REQUIRE(program);
  return Guarded<u32>(__func__, ZQ_ERR_FAILED, [&] { return program->Run(typeMask, nullptr); });
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 ZQProgram_GetCommandCount(ZQProgram* program, u32* count) try {
  ZQ_REQUIRE(program && count);
  *count = program->GetCommandCount();
  return ZQ_OK;
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 ZQProgram_DumpJsonFile(ZQProgram* program, const char* path) try {
  ZQ_REQUIRE(program && path);
  return Guarded<u32>(__func__, ZQ_ERR_JSON_NOT_WRITTEN, [&]() -> u32 {
    CJsonLog json;
    program->Dump(json);
    return json.Log().SaveToFile(path) ? ZQ_OK : ZQ_ERR_JSON_NOT_WRITTEN;
  });
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 ZQProgram_SetBooleanCondition(ZQProgram* program, ZQBool* condition, u32 value) try {
  ZQ_REQUIRE(program && condition);
  program->SetCondition(condition, value ? 1 : 0);
  return ZQ_OK;
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 ZQProgram_AttachProgram(ZQProgram* program, ZQProgram* child) try {
  ZQ_REQUIRE(program && child);
  return program->AttachCommand(child);
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 ZQProgram_DetachProgram(ZQProgram* program, ZQProgram* child) try {
  ZQ_REQUIRE(program && child);
  return program->DetachCommand(child);
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 ZQProgram_DetachCommand(ZQProgram* program, ZQCommand* command) try {
  ZQ_REQUIRE(program && command);
  return program->DetachCommand(command);
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 ZQProgram_AttachDummyCommand(ZQProgram* program) try {
  ZQ_REQUIRE(program);
  return AttachNew(program, new CDummyCommand);
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 ZQProgram_AttachUpdateBool(ZQProgram* program, ZQBool* target, u32 value) try {
  ZQ_REQUIRE(program && target);
  return AttachNew(program, new CUpdateBool(target, value ? 1 : 0));
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 ZQProgram_AttachStaticData(ZQProgram* program, const void* data, u32 size) try {
  ZQ_REQUIRE(program && data && size);
  auto* command = new CStaticData;
  TRef<CCommand> hold(command);
  if (u32 result = command->Record(data, size)) return result;
  return program->AttachCommand(command);
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 ZQProgram_AttachMemoryCopy(ZQProgram* program, void* dst, const void* src, u32 copyLength,
                               const u32* dstStride, const u32* srcStride, const u32* dimension) try {
  ZQ_REQUIRE(program && dst && src && dstStride && srcStride && dimension);
  auto* command = new CMemoryCopy;
  TRef<CCommand> hold(command);
  if (u32 result = command->Record(dst, src, copyLength, dstStride, srcStride, dimension)) return result;
  return program->AttachCommand(command);
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 ZQProgram_AttachInputTensor(ZQProgram* program, i32 index, void* ptr, u32 size, void* fdPtr) try {
  return AttachTensor<CInputTensors>(program, index, ptr, size, fdPtr);
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 ZQProgram_AttachOutputTensor(ZQProgram* program, i32 index, void* ptr, u32 size, void* fdPtr) try {
  return AttachTensor<COutputTensors>(program, index, ptr, size, fdPtr);
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 ZQProgram_CheckInputTensors(ZQProgram* program) try {
  return program && program->FindFirst<CInputTensors>() ? 1 : 0;
} ZQ_CATCH_ALL(0)

ZQDummyCommand* ZQProgram_GetDummyCommand(ZQProgram* program) try {
  return program ? program->FindFirst<CDummyCommand>() : nullptr;
} ZQ_CATCH_ALL(nullptr)

u32 ZQProgram_SetInputHostPtr(ZQProgram* program, i32 index, void* ptr) try {
  return BindHostPtr<CInputTensors>(program, index, ptr, "InputTensors not found");
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 ZQProgram_SetInputFd(ZQProgram* program, i32 index, i32 fd, bool bProtected) try {
  return BindFd<CInputTensors>(program, index, fd, bProtected, "InputTensors not found", __func__);
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 ZQProgram_SetOutputHostPtr(ZQProgram* program, i32 index, void* ptr) try {
  return BindHostPtr<COutputTensors>(program, index, ptr, "OutputTensors not found");
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 ZQProgram_SetOutputFd(ZQProgram* program, i32 index, i32 fd, bool bProtected) try {
  return BindFd<COutputTensors>(program, index, fd, bProtected, "OutputTensors not found", __func__);
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

ZQStream* ZQStream_Create(void) try { return new CStream; } ZQ_CATCH_ALL(nullptr)

u32 ZQStream_Release(ZQStream* stream) try {
  ZQ_REQUIRE(stream);
  delete stream;
  return ZQ_OK;
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 ZQStream_Insert(ZQStream* stream, ZQObject* object) try {
  ZQ_REQUIRE(stream && object);
  return stream->Insert(object) ? ZQ_OK : ZQ_ERR_FAILED;
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 ZQStream_LoadByFile(ZQStream* stream, const char* path) try {
  ZQ_REQUIRE(stream && path);
  return Guarded<u32>(__func__, ZQ_ERR_FAILED,
                      [&]() -> u32 { return stream->LoadByFile(path) ? ZQ_OK : ZQ_ERR_FAILED; });
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 ZQStream_SaveToFile(ZQStream* stream, const char* path) try {
  ZQ_REQUIRE(stream && path);
  return Guarded<u32>(__func__, ZQ_ERR_FAILED,
                      [&]() -> u32 { return stream->SaveToFile(path) ? ZQ_OK : ZQ_ERR_FAILED; });
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 ZQStream_LoadByBuffer(ZQStream* stream, const void* buffer, u32 size) try {
  ZQ_REQUIRE(stream && buffer && size);
  if (size > static_cast<u32>(INT32_MAX)) return ZQ_ERR_FAILED;
  return Guarded<u32>(__func__, ZQ_ERR_FAILED, [&]() -> u32 {
    return stream->LoadByBuffer(static_cast<const u8*>(buffer), static_cast<i32>(size), 0) ? ZQ_OK : ZQ_ERR_FAILED;
  });
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 ZQStream_SaveToBuffer(ZQStream* stream, void** buffer, u32* size) try {
  ZQ_REQUIRE(stream && buffer && size);
  return Guarded<u32>(__func__, ZQ_ERR_FAILED, [&]() -> u32 {
    i32 n = 0;
    if (!stream->SaveToBuffer(buffer, &n)) return ZQ_ERR_FAILED;
    *size = static_cast<u32>(n);
    return ZQ_OK;
  });
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 ZQStream_GetObjectCount(ZQStream* stream) try {
  return stream ? static_cast<u32>(stream->GetObjectCount()) : 0;
} ZQ_CATCH_ALL(0)

ZQObject* ZQStream_GetObjectOwnership(ZQStream* stream, i32 index) try {
  return stream ? stream->TakeObject(index).detach() : nullptr;
} ZQ_CATCH_ALL(nullptr)

}  // extern "C"

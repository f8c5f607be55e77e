// The tree-node functions of the handle interface: build the tree that
// recording fills, and keep the program being recorded on the thread's stack.
#include "vopa.h"

#include "Condition.h"
#include "Config.h"
#include "ContextTls.h"
#include "Data.h"
#include "Guard.h"
#include "Log.h"
#include "MemoryCopy.h"
#include "RecordKeys.h"
#include "Tensors.h"
#include "api/vopaCommon.h"
#include "cl/CLCreateCommandQueue.h"
#include "cl/CLCreateContext.h"
#include "vopa_attach.h"

using namespace ZQ;

namespace {

// The first object of exact class T in the tree of any object.
template <class T>
T* FindFirstIn(CProgram* tree) {
  return static_cast<T*>(AsObject(tree)->Find(nullptr, &T::s_rtti, false));
}

// A new command records before the node takes it, so that a record that
// throws or refuses leaves the node as it was.
template <class Command, class Record>
u32 RecordThenAttach(CProgram* node, Record record) {
  TRef<Command> command(new Command);
  // It records as the node's, so that it sees the tree it joins.
  command->m_pParent = node;
  if (const u32 result = record(*command)) return result;
  node->AttachCommand(command.get());
  return ZQ_OK;
}

template <class Tensors>
u32 AttachTensor(CProgram* node, i32 index, void* ptr, u32 size) {
  auto record = [&](Tensors& tensors) { return tensors.Record(index, ptr, size, nullptr); };
  if (Tensors* tensors = node->FindFirst<Tensors>()) return record(*tensors);
  return RecordThenAttach<Tensors>(node, record);
}

}  // namespace

extern "C" {

u32 Vopa_TreeNodeCreate(u32 type, ZQProgram** node) try {
  VOPA_TRACE();
  VOPA_REQUIRE(node);
  *node = nullptr;
  auto* program = new CProgram(type);
  program->AddRef();
  *node = program;
  return ZQ_OK;
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 Vopa_TreeNodeRelease(ZQProgram* node) try {
  VOPA_TRACE();
  VOPA_REQUIRE_PROGRAM(node);
  node->Release();
  return ZQ_OK;
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 Vopa_TreeNodeAttachNode(ZQProgram* node, ZQObject* child) try {
  VOPA_TRACE();
  VOPA_REQUIRE(node);
  VOPA_REQUIRE(child);
  if (!IsProgramNode(node)) return ZQ_ERR_NOT_A_PROGRAM;
  // A slot runs what it holds: an object that cannot run is refused.
  CCommand* command = CObject::Cast<CCommand>(child);
  VOPA_REQUIRE(command);
  return node->AttachCommand(command);
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 Vopa_TreeNodeAttachHostPtr(ZQProgram* node, i32 kind, i32 index, void* ptr, u32 size) try {
  VOPA_TRACE();
  VOPA_REQUIRE(node);
  VOPA_REQUIRE(kind < 3);
  VOPA_REQUIRE(ptr);
  VOPA_REQUIRE(size);
  if (!IsProgramNode(node)) return ZQ_ERR_NOT_A_PROGRAM;
  if (kind == E_VOPA_HOST_SOURCE_INPUT) return AttachTensor<CInputTensors>(node, index, ptr, size);
  if (kind == E_VOPA_HOST_SOURCE_OUTPUT) return AttachTensor<COutputTensors>(node, index, ptr, size);
  return ZQ_OK;
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 Vopa_TreeNodeAttachStaticData(ZQProgram* node, const void* ptr, u32 size) try {
  VOPA_TRACE();
  VOPA_REQUIRE(node);
  VOPA_REQUIRE(ptr);
  VOPA_REQUIRE(size);
  if (!IsProgramNode(node)) return ZQ_ERR_NOT_A_PROGRAM;
  return RecordThenAttach<CStaticData>(node, [&](CStaticData& data) { return data.Record(ptr, size); });
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 Vopa_TreeNodeAttachDataCopy(ZQProgram* node, i32 kind, void* dst, const void* src, const u32* desc) try {
  VOPA_TRACE();
  VOPA_REQUIRE(node);
  VOPA_REQUIRE(kind < 2);
  VOPA_REQUIRE(dst);
  VOPA_REQUIRE(src);
  VOPA_REQUIRE(desc);
  if (!IsProgramNode(node)) return ZQ_ERR_NOT_A_PROGRAM;
  if (kind != 0) return ZQ_ERR_NOT_SUPPORTED;
  return RecordThenAttach<CMemoryCopy>(
      node, [&](CMemoryCopy& copy) { return copy.Record(dst, src, desc[0], &desc[1], &desc[5], &desc[9]); });
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 Vopa_TreeNodeAttachCommands(ZQProgram* node, i32 kind, ZQProgram* src) try {
  VOPA_TRACE();
  VOPA_REQUIRE(node);
  VOPA_REQUIRE(kind < 2);
  VOPA_REQUIRE(src);
  if (!IsProgramNode(node)) return ZQ_ERR_NOT_A_PROGRAM;
  if (kind < 0) return ZQ_OK;
  if (kind == 1) {
    // Armed at 0; the node's first matching run sets it to 1 and so turns the node off.
    TRef<CBool> once(new CBool);
    TRef<CCommand> update(new CUpdateBool(once.get(), 1));
    const u32 result = node->AttachCommand(update.get());
    node->SetCondition(once.get(), 0);
    return result;
  }
  // The releases that close the queue and context the source recorded; the
  // queue's release stays when the context is then missing. The values are
  // recorded ones already.
  CRecordedValuesScope recordedValues;
  const CCLCreateCommandQueue* queue = FindFirstIn<CCLCreateCommandQueue>(src);
  if (!queue) return ZQ_ERR_NOT_FOUND;
  const auto recordedQueue = static_cast<cl_command_queue>(RecordedAsPointer(queue->m_cmdQueue));
  if (u32 result = Vopa_AttachclReleaseCommandQueue(node, recordedQueue)) return result;
  const CCLCreateContext* context = FindFirstIn<CCLCreateContext>(src);
  if (!context) return ZQ_ERR_NOT_FOUND;
  return Vopa_AttachclReleaseContext(node, static_cast<cl_context>(RecordedAsPointer(context->m_context)));
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 Vopa_TreeNodeDeAttachNode(ZQProgram* node, ZQObject* child) try {
  VOPA_TRACE();
  VOPA_REQUIRE(node);
  VOPA_REQUIRE(child);
  if (!IsProgramNode(node)) return ZQ_ERR_NOT_A_PROGRAM;
  // Only commands are ever held by a slot.
  CCommand* command = CObject::Cast<CCommand>(child);
  return command ? node->DetachCommand(command) : ZQ_OK;
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 Vopa_TreeNodeDumpJsonFile(ZQProgram* node, const char* path) try {
  VOPA_TRACE();
  VOPA_REQUIRE_PROGRAM(node);
  VOPA_REQUIRE(path);
  return Guarded<u32>(__func__, ZQ_ERR_JSON_NOT_WRITTEN, [&]() -> u32 {
    CJsonLog json;
    node->Dump(json);
    return json.Log().SaveToFile(path) ? ZQ_OK : ZQ_ERR_JSON_NOT_WRITTEN;
  });
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 Vopa_TreeNodePushStack(ZQProgram* node) try {
  VOPA_TRACE();
  if (!CConfig::GetInstance().m_bRecordEnable.load(std::memory_order_relaxed)) return ZQ_ERR_RECORD_DISABLED;
  VOPA_REQUIRE_PROGRAM(node);
  CContextTls::GetInstance()->m_kProgramStack.emplace_back(node);
  return ZQ_OK;
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 Vopa_TreeNodePopStack(void) try {
  VOPA_TRACE();
  auto& stack = CContextTls::GetInstance()->m_kProgramStack;
  if (stack.empty()) return ZQ_OK;
  // Off the stack before the release, which may delete it.
  TRef<CObject> top = std::move(stack.back());
  stack.pop_back();
  return ZQ_OK;
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 Vopa_TreeNodeGetTop(ZQProgram** node) try {
  VOPA_TRACE();
  VOPA_REQUIRE(node);
  CContextTls* context = CContextTls::GetInstance();
  *node = nullptr;
  // Only programs are pushed here; the object-model push takes any object
  // and hands it out the same way.
  if (!context->m_kProgramStack.empty() && context->m_bRecordEnable)
    *node = reinterpret_cast<CProgram*>(context->m_kProgramStack.back().get());
  return ZQ_OK;
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

}  // extern "C"

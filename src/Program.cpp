#include "Program.h"

#include <unordered_set>

#include "Condition.h"
#include "Debug.h"
#include "Log.h"
#include "Stream.h"
#include "Tensors.h"
#include "cl/CLEnqueueNDRangeKernel.h"

namespace ZQ {

ZQ_DEFINE_RTTI(CProgram, CCommand)
ZQ_DEFINE_RTTI(COp, CProgram)

namespace {
const char kCategory[] = "Tree";
}

CProgram::~CProgram() {
  ClearCommands();
  m_pBool.reset();
}

void CProgram::RegisterFactory() { ZQ::RegisterFactory(s_rtti.m_szClassName, &CProgram::Factory); }
CObject* CProgram::Factory(CStream* stream) { return LoadNew<CProgram>(stream, kCategory); }

namespace {
const CProgram* AsProgram(const CCommand* command) {
  return command && command->IsKindOf(&CProgram::s_rtti) ? static_cast<const CProgram*>(command) : nullptr;
}

// Each refusing function names itself.
void LogCycle(const char* function) {
  ZQ_LOG(ZQ_LOG_ERROR, nullptr, "%s: the command's tree holds the program", function);
}
}  // namespace

void CProgram::Hold(CCommand* command) {
  if (const CProgram* program = AsProgram(command)) ++const_cast<CProgram*>(program)->m_uHeldInSlots;
}

// Before the slot's reference goes: the command may die with it.
void CProgram::LetGo(CCommand* command) {
  if (!command) return;
  if (const CProgram* program = AsProgram(command)) --const_cast<CProgram*>(program)->m_uHeldInSlots;
  LeavePlayContexts(command);
}

bool CProgram::IsInTreeOf(const CCommand* command) const {
  if (command == this) return true;
  const CProgram* root = AsProgram(command);
  if (!root || m_uHeldInSlots == 0) return false;
  // Each program of the tree once, however many slots share it.
  std::vector<const CProgram*> pending{root};
  std::unordered_set<const CProgram*> seen{root};
  while (!pending.empty()) {
    const CProgram* program = pending.back();
    pending.pop_back();
    for (const TRef<CCommand>& slot : program->m_kCommands) {
      const CProgram* child = AsProgram(slot.get());
      if (!child) continue;
      if (child == this) return true;
      if (!child->m_kCommands.empty() && seen.insert(child).second) pending.push_back(child);
    }
  }
  return false;
}

u32 CProgram::AttachCommand(CCommand* command) {
  if (!command) {
    ZQ_LOG(ZQ_LOG_WARN, nullptr, "AttachCommand is null");
    return ZQ_ERR_INVALID_PARAMETER;
  }
  if (IsInTreeOf(command)) {
    LogCycle("AttachCommand");
    return ZQ_ERR_INVALID_PARAMETER;
  }
  // Slots emptied by a detach before the last command are not reused; the
  // list grows two slots at a time.
  size_t next = m_kCommands.size();
  while (next > 0 && !m_kCommands[next - 1]) --next;
  if (next == m_kCommands.size()) m_kCommands.resize(m_kCommands.size() + 2);
  // Only once the list has room: a failed attach leaves the command unparented.
  command->m_pParent = this;
  m_kCommands[next] = command;
  Hold(command);
  return ZQ_OK;
}

u32 CProgram::DetachCommand(CCommand* command) {
  if (!command) return ZQ_ERR_INVALID_PARAMETER;
  for (TRef<CCommand>& slot : m_kCommands) {
    if (slot.get() != command) continue;
    command->m_pParent = nullptr;
    LetGo(command);
    slot.reset();  // may delete the command: only its address is compared afterwards
  }
  return ZQ_OK;
}

TRef<CCommand> CProgram::SetCommandAt(i32 index, CCommand* command) {
  if (index < 0) return {};
  if (command && IsInTreeOf(command)) {
    LogCycle("SetCommandAt");
    return {};
  }
  return PutCommandAt(static_cast<size_t>(index), command);
}

TRef<CCommand> CProgram::PutCommandAt(size_t i, CCommand* command) {
  if (i >= m_kCommands.size()) {
    if (command) command->m_pParent = this;
    m_kCommands.resize(i + 1);
    m_kCommands[i] = command;
    Hold(command);
    return {};
  }
  TRef<CCommand> old = m_kCommands[i];
  if (old) old->m_pParent = nullptr;
  if (command) command->m_pParent = this;
  if (old.get() != command) {
    LetGo(old.get());
    m_kCommands[i] = command;
    Hold(command);
  }
  return old;
}

TRef<CCommand> CProgram::TakeCommandAt(i32 index) {
  if (index < 0 || static_cast<size_t>(index) >= m_kCommands.size()) return {};
  TRef<CCommand> command = std::move(m_kCommands[static_cast<size_t>(index)]);
  if (command) {
    command->m_pParent = nullptr;
    LetGo(command.get());
  }
  return command;
}

TRef<CCommand> CProgram::GetCommandAt(i32 index) const {
  if (index < 0 || static_cast<size_t>(index) >= m_kCommands.size()) return {};
  return m_kCommands[static_cast<size_t>(index)];
}

i32 CProgram::GetCommandIndex(const CCommand* command) const {
  if (!command) return -1;
  for (size_t i = 0; i < m_kCommands.size(); ++i)
    if (m_kCommands[i].get() == command) return static_cast<i32>(i);
  return -1;
}

void CProgram::ClearCommands() {
  // Emptying each slot in turn detaches every command from every slot that
  // holds it, in one pass rather than one search per command.
  std::vector<TRef<CCommand>> slots;
  slots.swap(m_kCommands);
  for (TRef<CCommand>& slot : slots) {
    if (!slot) continue;
    slot->m_pParent = nullptr;
    LetGo(slot.get());
    slot.reset();
  }
}

u32 CProgram::PickCommandFrom(CProgram* another, const char* name, const CRtti* rtti, bool bKindOf) {
  if (!another) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "PickCommandFrom pkAnother is nullptr");
    return ZQ_ERR_INVALID_PARAMETER;
  }
  // Every object of a tree below a program is a command.
  TRef<CCommand> found(static_cast<CCommand*>(another->Find(name, rtti, bKindOf)));
  if (!found) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "PickCommandFrom %s not found",
           rtti ? rtti->m_szClassName : (name ? name : "command"));
    return ZQ_ERR_NOT_FOUND;
  }
  if (IsInTreeOf(found.get())) {
    LogCycle("PickCommandFrom");
    return ZQ_ERR_INVALID_PARAMETER;
  }
  TRef<CProgram> parent(found->m_pParent);
  if (parent) parent->DetachCommand(found.get());
  AttachCommand(found.get());
  return ZQ_OK;
}

void CProgram::SetCondition(CBool* condition, u8 value) {
  if (m_pBool.get() != condition) m_pBool.reset(condition);
  m_bCondition = value ? 1 : 0;
}

u32 CProgram::Run(u32 typeMask, CPlayContext* playContext) {
  ZQ_LOG(ZQ_LOG_TRACE, kCategory, "Run");
  if ((m_eType & typeMask) == 0) return ZQ_OK;
  if (m_pBool && m_pBool->m_bValue != m_bCondition) return ZQ_OK;
  for (size_t i = 0; i < m_kCommands.size(); ++i) {
    TRef<CCommand> command = m_kCommands[i];  // held for the step
    if (!command) continue;
    if (u32 result = command->Run(typeMask, playContext)) return result;
  }
  return ZQ_OK;
}

CObject* CProgram::Find(const char* name, const CRtti* rtti, bool bKindOf) {
  if (Matches(name, rtti, bKindOf)) return this;
  for (const TRef<CCommand>& slot : m_kCommands)
    if (slot)
      if (CObject* found = slot->Find(name, rtti, bKindOf)) return found;
  return nullptr;
}

void CProgram::FindAll(std::vector<CObject*>& found, const char* name, const CRtti* rtti, bool bKindOf) {
  if (Matches(name, rtti, bKindOf)) found.push_back(this);
  for (const TRef<CCommand>& slot : m_kCommands)
    if (slot) slot->FindAll(found, name, rtti, bKindOf);
}

void CProgram::Load(CStream* stream, CPendingRecord* record) {
  ZQ_LOG(ZQ_LOG_TRACE, kCategory, "Load");
  CObject::Load(stream, record);
  m_eType = stream->ReadU32();
  u32 n = stream->ReadCount(4);
  for (u32 i = 0; i < n; ++i) record->AddId(stream->ReadU32());
  ClearCommands();
  m_kCommands.assign(n, TRef<CCommand>());
  m_bCondition = stream->ReadFlag();
  record->AddId(stream->ReadU32());
}

void CProgram::Link(CStream* stream, CPendingRecord* record) {
  for (size_t i = 0; i < m_kCommands.size(); ++i) {
    // The load has checked that the references form no cycle.
    CObject* object = stream->FindObject(record->NextId());
    if (!object) continue;
    // A load links every command of the tree: one walk of its class chain
    // tells whether it is a command and whether a program, and the slot,
    // empty since the load, takes it without the general exchange.
    bool command = false, program = false;
    for (const CRtti* r = object->GetRtti(); r && !command; r = r->m_pBase) {
      program = program || r == &CProgram::s_rtti;
      command = r == &CCommand::s_rtti;
    }
    if (!command) continue;
    auto* child = static_cast<CCommand*>(object);
    if (m_kCommands[i]) {
      PutCommandAt(i, child);
      continue;
    }
    child->m_pParent = this;
    m_kCommands[i].reset(child);
    if (program) ++static_cast<CProgram*>(child)->m_uHeldInSlots;
  }
  m_pBool.reset(Cast<CBool>(stream->FindObject(record->NextId())));
}

bool CProgram::Collect(CStream* stream) {
  if (!CObject::Collect(stream)) return false;
  for (const TRef<CCommand>& slot : m_kCommands)
    if (slot) slot->Collect(stream);
  if (m_pBool) m_pBool->Collect(stream);
  return true;
}

void CProgram::Save(CStream* stream) {
  ZQ_LOG(ZQ_LOG_TRACE, kCategory, "Save");
  CObject::Save(stream);
  stream->WriteU32(m_eType);
  stream->WriteU32(static_cast<u32>(m_kCommands.size()));
  for (const TRef<CCommand>& slot : m_kCommands) stream->WriteRef(slot.get());
  stream->WriteU8(m_bCondition);
  stream->WriteRef(m_pBool.get());
}

u32 CProgram::MemoryUsed() const {
  u32 n = CCommand::MemoryUsed() + static_cast<u32>(sizeof(CProgram) - sizeof(CCommand));
  for (const TRef<CCommand>& slot : m_kCommands)
    if (slot) n += slot->MemoryUsed();
  return n;
}

u32 CProgram::DiskUsed() const { return CObject::DiskUsed() + 13 + 4 * static_cast<u32>(m_kCommands.size()); }

void CProgram::DumpType(CJsonLog& json) const {
  const char* type = "Unknown";
  switch (m_eType) {
    case ZQ_PROGRAM_INIT: type = "ZQ_PROGRAM_INIT"; break;
    case ZQ_PROGRAM_EXECUTE: type = "ZQ_PROGRAM_EXECUTE"; break;
    case ZQ_PROGRAM_END: type = "ZQ_PROGRAM_END"; break;
    case ZQ_PROGRAM_ANY: type = "ZQ_PROGRAM_ANY"; break;
    default: break;
  }
  json.AddValue("m_eType", "%s", type);
}

void CProgram::DumpCommands(CJsonLog& json) const {
  std::vector<CObject*> commands;
  commands.reserve(m_kCommands.size());
  for (const TRef<CCommand>& slot : m_kCommands) commands.push_back(slot.get());
  json.AddObjectArray("Commands", commands);
}

void CProgram::DumpMembers(CJsonLog& json) {
  CObject::DumpMembers(json);
  json.AddValue("DiskUsed", "%d", static_cast<int>(DiskUsed()));
  DumpType(json);
  DumpCommands(json);
}

void COp::RegisterFactory() { ZQ::RegisterFactory(s_rtti.m_szClassName, &COp::Factory); }
CObject* COp::Factory(CStream* stream) { return LoadNew<COp>(stream, kCategory); }

void COp::Load(CStream* stream, CPendingRecord* record) {
  CProgram::Load(stream, record);
  stream->ReadString(m_name);
}

void COp::Save(CStream* stream) {
  CProgram::Save(stream);
  stream->WriteString(m_name);
}

u32 COp::MemoryUsed() const { return CProgram::MemoryUsed() + static_cast<u32>(sizeof(m_name) + m_name.size()); }

u32 COp::DiskUsed() const { return CProgram::DiskUsed() + 4 + static_cast<u32>(m_name.size()); }

void COp::DumpMembers(CJsonLog& json) {
  CObject::DumpMembers(json);
  json.AddValue("DiskUsed", "%d", static_cast<int>(DiskUsed()));
  DumpType(json);
  json.AddValue("m_name", "%s", m_name.c_str());
  DumpCommands(json);
}

double COp::GetProfiledTime() {
  std::vector<CObject*> found;
  FindAll(found, nullptr, &CCLEnqueueNDRangeKernel::s_rtti, false);
  double sum = 0.0;
  for (CObject* object : found) {
    auto* launch = static_cast<CCLEnqueueNDRangeKernel*>(object);
    const double time = launch->GetProfiledTime();
    if (time < 0.0) {
      ZQ_LOG(ZQ_LOG_ERROR, nullptr, "The profile result of kernel(%s) is invalid", launch->GetKernelName());
      return -1.0;
    }
    sum += time;
  }
  return sum;
}

}  // namespace ZQ

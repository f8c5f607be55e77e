#include "cl/ContextGlobal.h"

#include "RecordKeys.h"

namespace ZQ {

namespace {
uintptr_t Key(const void* handle) { return reinterpret_cast<uintptr_t>(handle); }

const char* FindText(const std::map<uintptr_t, std::string>& map, const void* handle) {
  auto it = map.find(Key(handle));
  return it == map.end() ? "None" : it->second.c_str();
}
}  // namespace

CContextGlobal& CContextGlobal::GetInstance() {
  static CContextGlobal instance;
  return instance;
}

CContextGlobal::~CContextGlobal() = default;

void CContextGlobal::EnterMemObject(cl_mem mem) {
  std::lock_guard<std::mutex> lock(m_mutex);
  SetHandleEntry(m_mapMemObject, Recorded(mem), mem, 0);
  // A recorded object at the address of an unrecorded one is a new object.
  if (mem) m_mapUnrecordedMemObject.erase(Key(mem));
}

void CContextGlobal::CountUnrecorded(cl_mem mem, i32 by) {
  auto unrecorded = m_mapUnrecordedMemObject.find(Key(mem));
  if (mem && unrecorded != m_mapUnrecordedMemObject.end() && (unrecorded->second += by) <= 0)
    m_mapUnrecordedMemObject.erase(unrecorded);
}

void CContextGlobal::RetainMemObject(cl_mem mem) {
  std::lock_guard<std::mutex> lock(m_mutex);
  CountUnrecorded(mem, 1);
  RetainHandleEntry(m_mapMemObject, Recorded(mem), EHandleKind::MemObject);
}

void CContextGlobal::ReleaseMemObject(cl_mem mem) {
  std::lock_guard<std::mutex> lock(m_mutex);
  CountUnrecorded(mem, -1);
  ReleaseHandleEntry(m_mapMemObject, Recorded(mem), EHandleKind::MemObject);
}

void CContextGlobal::RetainUnrecordedMemObject(cl_mem mem) {
  std::lock_guard<std::mutex> lock(m_mutex);
  CountUnrecorded(mem, 1);
}

void CContextGlobal::ReleaseUnrecordedMemObject(cl_mem mem) {
  std::lock_guard<std::mutex> lock(m_mutex);
  CountUnrecorded(mem, -1);
}

void CContextGlobal::EnterUnrecordedMemObject(cl_mem mem) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!mem) return;
  // A live object at the address of a recorded one is a new object.
  if (const SHandleEntry* entry = FindHandleEntry(m_mapMemObject, KnownRecorded(mem), EHandleKind::MemObject))
    if (entry->value == mem) m_mapMemObject.erase(KnownRecorded(mem));
  m_mapUnrecordedMemObject[Key(mem)] = 1;
}

u32 CContextGlobal::RefuseMemObject(cl_mem mem) {
  EnterUnrecordedMemObject(mem);
  return ZQ_ERR_INVALID_PARAMETER;
}

bool CContextGlobal::IsUnrecordedMemObject(const void* value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return value && m_mapUnrecordedMemObject.count(Key(value)) != 0;
}

cl_mem CContextGlobal::FindMemObject(const void* value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Found by the live value, never giving it a key: most argument values
  // are no objects at all.
  const SHandleEntry* entry = FindHandleEntry(m_mapMemObject, KnownRecorded(value), EHandleKind::MemObject);
  return entry && entry->value && entry->value == value ? static_cast<cl_mem>(entry->value) : nullptr;
}

void CContextGlobal::ForgetProgramIfUnheld(std::map<uintptr_t, SRecordedProgram>::iterator program) {
  if (program->second.refs <= 0 && program->second.kernels == 0) m_mapProgram.erase(program);
}

void CContextGlobal::ForgetKernel(std::map<uintptr_t, SRecordedKernel>::iterator kernel) {
  auto program = m_mapProgram.find(kernel->second.program);
  m_mapKernel.erase(kernel);
  if (program == m_mapProgram.end()) return;
  --program->second.kernels;
  ForgetProgramIfUnheld(program);
}

void CContextGlobal::EnterProgram(cl_program program) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The same live program entered again (a source command turned into a
  // binary one) keeps its count.
  if (program) m_mapProgram.emplace(Key(program), SRecordedProgram{1, 0});
}

// Only a program entered while recording counts.
void CContextGlobal::RetainProgram(cl_program program) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_mapProgram.find(Key(program));
  if (program && found != m_mapProgram.end()) ++found->second.refs;
}

void CContextGlobal::ReleaseProgram(cl_program program) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_mapProgram.find(Key(program));
  if (!program || found == m_mapProgram.end()) return;
  --found->second.refs;
  ForgetProgramIfUnheld(found);
}

bool CContextGlobal::IsProgramAlive(cl_program program) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return program && m_mapProgram.count(Key(program)) != 0;
}

void CContextGlobal::EnterKernel(cl_kernel kernel, cl_program program) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!kernel) return;
  // A live kernel at the address of one never released here is a new one.
  auto old = m_mapKernel.find(Key(kernel));
  if (old != m_mapKernel.end()) ForgetKernel(old);
  auto found = m_mapProgram.find(Key(program));
  if (!program || found == m_mapProgram.end()) return;
  ++found->second.kernels;
  m_mapKernel.emplace(Key(kernel), SRecordedKernel{Key(program), 1});
}

void CContextGlobal::RetainKernel(cl_kernel kernel) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_mapKernel.find(Key(kernel));
  if (kernel && found != m_mapKernel.end()) ++found->second.refs;
}

void CContextGlobal::ReleaseKernel(cl_kernel kernel) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_mapKernel.find(Key(kernel));
  if (!kernel || found == m_mapKernel.end()) return;
  if (--found->second.refs <= 0) ForgetKernel(found);
}

void CContextGlobal::SetProgramOptions(cl_program program, const char* options) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_mapProgramOptions[Key(program)] = options ? options : "";
}

const char* CContextGlobal::GetProgramOptions(cl_program program) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return FindText(m_mapProgramOptions, program);
}

void CContextGlobal::SetKernelName(cl_kernel kernel, const char* name) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_mapKernelName[Key(kernel)] = name ? name : "";
}

const char* CContextGlobal::GetKernelName(cl_kernel kernel) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return FindText(m_mapKernelName, kernel);
}

void CContextGlobal::SetKernelArg(cl_kernel kernel, i32 index, cl_mem mem) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_mapKernelArg[Key(kernel)][index] = mem;
}

void CContextGlobal::GetKernelArgs(cl_kernel kernel, std::vector<cl_mem>& out) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_mapKernelArg.find(Key(kernel));
  if (it == m_mapKernelArg.end()) return;
  for (const auto& arg : it->second) out.push_back(arg.second);
}

}  // namespace ZQ

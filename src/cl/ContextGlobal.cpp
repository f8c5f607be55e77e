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
}

void CContextGlobal::RetainMemObject(cl_mem mem) {
  std::lock_guard<std::mutex> lock(m_mutex);
  RetainHandleEntry(m_mapMemObject, Recorded(mem), EHandleKind::MemObject);
}

void CContextGlobal::ReleaseMemObject(cl_mem mem) {
  std::lock_guard<std::mutex> lock(m_mutex);
  ReleaseHandleEntry(m_mapMemObject, Recorded(mem), EHandleKind::MemObject);
}

cl_mem CContextGlobal::FindMemObject(const void* value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Found by the live value, never giving it a key: most argument values
  // are no objects at all.
  const SHandleEntry* entry = FindHandleEntry(m_mapMemObject, KnownRecorded(value), EHandleKind::MemObject);
  return entry && entry->value && entry->value == value ? static_cast<cl_mem>(entry->value) : nullptr;
}

bool CContextGlobal::IsEntered(cl_program program) const {
  // A lookup gives no key to a program the record side never saw or forgot.
  const SHandleEntry* entry = FindHandleEntry(m_mapProgram, KnownRecorded(program), EHandleKind::Program);
  return program && entry && entry->value == program;
}

void CContextGlobal::EnterProgram(cl_program program) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The same live program entered again (a source command turned into a
  // binary one) keeps its count.
  if (!IsEntered(program)) SetHandleEntry(m_mapProgram, Recorded(program), program, 0);
}

// Only a program entered while recording counts.
void CContextGlobal::RetainProgram(cl_program program) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (IsEntered(program)) RetainHandleEntry(m_mapProgram, Recorded(program), EHandleKind::Program);
}

void CContextGlobal::ReleaseProgram(cl_program program) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (IsEntered(program)) ReleaseHandleEntry(m_mapProgram, Recorded(program), EHandleKind::Program);
}

bool CContextGlobal::IsProgramAlive(cl_program program) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return IsEntered(program);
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

// Base of the recorded OpenCL calls. Every command class records its call,
// saves and loads its fields, dumps them, and at play re-issues the call
// with the recorded handles and pointers translated to live ones.
#pragma once

#include <memory>
#include <type_traits>
#include <vector>

#include <CL/cl.h>

#include "Command.h"
#include "Config.h"
#include "Debug.h"
#include "Fields.h"
#include "InlineList.h"
#include "PlayContext.h"
#include "RecordKeys.h"

namespace ZQ {
class CStaticData;

class CCLCommand : public CCommand {
  ZQ_DECLARE_RTTI()

 public:
  using CCommand::Run;

  static void RegisterFactory();
  static CObject* Factory(CStream*) { return nullptr; }
  // Trace lines of the command classes name the method as their category.
  static const char* Category(const char* method) { return method; }

  // Reads the whole contents of a live memory object into out's buffer.
  static u32 ReadMemObject(cl_command_queue queue, cl_mem mem, CStaticData* out);

  // The live handle of a recorded one, or false after the class's
  // "<noun> is null" line. Without a play context nothing resolves, and an
  // entry of another kind than T is no entry.
  // An index names an item of a list ("clMem[3]"); the text is made only
  // for the line, not on every run.
  template <class T>
  bool Resolve(const CPlayContext* playContext, u32 recorded, T* live, const char* noun, long index = -1) const {
    *live = playContext ? ResolveHandle<T>(playContext->m_mapHandle, recorded) : nullptr;
    if (*live) return true;
    LogUnresolved(noun, index);
    return false;
  }
  // The same for a memory object, with the tag of its entry (1: imported
  // from an fd) from the one lookup.
  bool Resolve(const CPlayContext* playContext, u32 recorded, cl_mem* live, u32* tag, const char* noun) const {
    const SHandleEntry* entry =
        playContext ? FindHandleEntry(playContext->m_mapHandle, recorded, EHandleKind::MemObject) : nullptr;
    *live = entry ? static_cast<cl_mem>(entry->value) : nullptr;
    *tag = entry ? entry->tag : 0;
    if (*live) return true;
    LogUnresolved(noun, -1);
    return false;
  }

 private:
  void LogUnresolved(const char* noun, long index) const;
};

// The command classes' common shape: stream, size and dump from Fields(),
// registration and factory, trace categories named after the method.
template <class Derived>
using TCLCommand = TFielded<Derived, CCLCommand>;

// A recorded wait list with each event replaced by its live one: NULL where
// none was entered, and where the recorded value names something that is no
// event (the driver would wait on it as one). Data() is NULL for an empty
// list, as the driver wants.
class CLiveEvents {
 public:
  // Most calls wait for nothing: that case stays inline.
  CLiveEvents(const CPlayContext* playContext, const std::vector<u32>& recorded) {
    if (!recorded.empty()) Resolve(playContext, recorded);
  }
  cl_uint Count() const { return static_cast<cl_uint>(m_kEvents.size()); }
  const cl_event* Data() const { return m_kEvents.empty() ? nullptr : m_kEvents.data(); }

 private:
  void Resolve(const CPlayContext* playContext, const std::vector<u32>& recorded);

  std::vector<cl_event> m_kEvents;
};

void ForgetKernelMemArgs(CPlayContext* playContext, cl_kernel kernel);

// Enters a created object under its recorded handle (nothing for 0), as
// the kind of object its type says.
template <class T>
void EnterHandle(CPlayContext* playContext, u32 recorded, T live, u32 tag = 0) {
  if (!playContext) return;
  SetHandleEntry(playContext->m_mapHandle, recorded, live, tag);
  // A new kernel has no arguments yet, whatever an earlier one at the same
  // address had.
  if constexpr (std::is_same<T, cl_kernel>::value) ForgetKernelMemArgs(playContext, live);
}

// The memory arguments that the launches of a kernel check once a memory
// object was released in the play context (see CPlayContext).
void NoteKernelArg(CPlayContext* playContext, cl_kernel kernel, u32 index, u32 recordedMem, cl_mem liveMem);
// False after "<class>: clMem[<index>] is null" when a memory argument of
// the kernel no longer resolves to the object it was set with.
bool KernelMemArgsLive(CPlayContext* playContext, cl_kernel kernel, const char* className);
// Whether the driver reports that the kernel's parameter index is a global
// or constant pointer, which takes a memory object. False where it reports
// nothing (a program built without -cl-kernel-arg-info).
bool ParameterTakesMemObject(CPlayContext* playContext, cl_kernel kernel, u32 index);

// A recorded array of handles or sizes as 32-bit words; a null array gives
// an empty list whatever the count. Handles take their keys through record.
template <class List = std::vector<u32>, class T>
List RecordList(const T* items, size_t count, u32 (*record)(const void*) = Recorded) {
  List words;
  if (!items) return words;
  words.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    if constexpr (std::is_pointer<T>::value) {
      words.push_back(record(items[i]));
    } else {
      words.push_back(static_cast<u32>(items[i]));
    }
  }
  return words;
}

// Recorded sizes widened back to size_t for the driver; NULL when empty.
// A launch has at most three dimensions on the devices there are, so up to
// kInline sizes live in place: a launch allocates nothing for them.
class CSizes {
 public:
  template <class W>
  explicit CSizes(const W& recorded) {
    const size_t n = recorded.size();
    if (n == 0) {
      m_pData = nullptr;
      return;
    }
    if (n > kInline) {
      m_pMore.reset(new size_t[n]);
      m_pData = m_pMore.get();
    }
    for (size_t i = 0; i < n; ++i) m_pData[i] = recorded[i];
  }
  CSizes(const CSizes&) = delete;
  CSizes& operator=(const CSizes&) = delete;
  const size_t* Data() const { return m_pData; }

 private:
  static constexpr size_t kInline = 3;
  size_t m_aInline[kInline];
  std::unique_ptr<size_t[]> m_pMore;
  size_t* m_pData = m_aInline;
};

// A systrace section around a command's run while the systrace switch is
// on; it is closed when the switch is on at the moment the run returns.
class CSysTraceScope {
 public:
  // Inline: every launch and argument asks, and the switch is mostly off.
  explicit CSysTraceScope(const char* name) {
    if (On()) Begin(name);
  }
  ~CSysTraceScope() {
    if (On()) End();
  }
  CSysTraceScope(const CSysTraceScope&) = delete;
  CSysTraceScope& operator=(const CSysTraceScope&) = delete;

 private:
  static bool On() { return CConfig::GetInstance().m_bSysTrace.load(std::memory_order_relaxed) != 0; }
  static void Begin(const char* name);
  static void End();
};

}  // namespace ZQ

// Base of the recorded OpenCL calls. Every command class records its call,
// saves and loads its fields, dumps them, and at play re-issues the call
// with the recorded handles and pointers translated to live ones.
#pragma once

#include <type_traits>
#include <vector>

#include <CL/cl.h>

#include "Command.h"
#include "Debug.h"
#include "Fields.h"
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
  template <class T>
  bool Resolve(const CPlayContext* playContext, u32 recorded, T* live, const char* noun) const {
    *live = playContext ? ResolveHandle<T>(playContext->m_mapHandle, recorded) : nullptr;
    if (*live) return true;
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "%s: %s is null", GetClassName(), noun);
    return false;
  }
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
  CLiveEvents(const CPlayContext* playContext, const std::vector<u32>& recorded);
  cl_uint Count() const { return static_cast<cl_uint>(m_kEvents.size()); }
  const cl_event* Data() const { return m_kEvents.empty() ? nullptr : m_kEvents.data(); }

 private:
  std::vector<cl_event> m_kEvents;
};

// Enters a created object under its recorded handle (nothing for 0), as
// the kind of object its type says.
template <class T>
void EnterHandle(CPlayContext* playContext, u32 recorded, T live, u32 tag = 0) {
  if (playContext) SetHandleEntry(playContext->m_mapHandle, recorded, live, tag);
}

// A recorded array of handles or sizes as 32-bit words; a null array gives
// an empty list whatever the count. Handles take their keys through record.
template <class T>
std::vector<u32> RecordList(const T* items, size_t count, u32 (*record)(const void*) = Recorded) {
  std::vector<u32> words;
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
class CSizes {
 public:
  explicit CSizes(const std::vector<u32>& recorded) : m_kSizes(recorded.begin(), recorded.end()) {}
  const size_t* Data() const { return m_kSizes.empty() ? nullptr : m_kSizes.data(); }

 private:
  std::vector<size_t> m_kSizes;
};

// A systrace section around a command's run while the systrace switch is
// on; it is closed when the switch is on at the moment the run returns.
class CSysTraceScope {
 public:
  explicit CSysTraceScope(const char* name);
  ~CSysTraceScope();
  CSysTraceScope(const CSysTraceScope&) = delete;
  CSysTraceScope& operator=(const CSysTraceScope&) = delete;
};

}  // namespace ZQ

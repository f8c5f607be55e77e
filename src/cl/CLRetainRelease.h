// The twelve retain and release commands. They differ only in the handle
// they hold, their driver call and the nouns of their messages, so they are
// written once here, one table row per class, instead of a file per class;
// each keeps its own class, class record and registration.
#pragma once

#include "cl/CLCommand.h"

namespace ZQ {

enum class ERefChange { Retain, Release };

// Record, Run and fields of one row. Derived supplies the row's constants
// (kCall, kField, kNoun, kSysTrace), its driver call Call() and the field.
template <class Derived, class Handle, ERefChange kChange>
class TCLRetainRelease : public TCLCommand<Derived> {
 public:
  using CCommand::Run;

  u32 Record(Handle handle);
  u32 Run(u32 typeMask, CPlayContext* playContext) override;

  template <class V>
  void Fields(V& v) {
    v.U32(Derived::kField, Self().RecordedHandle(), Dump::Pointer);
  }

 private:
  Derived& Self() { return static_cast<Derived&>(*this); }
  // The release of a memory object's own lookup: imported memory that play
  // had no fd for is no failure.
  bool ResolveMemObject(CPlayContext* playContext, u32 recorded, Handle* live, u32* result);
};

// class, retain or release, handle type, driver call, field (also the dump
// key), noun of the "is null" line (the memory object's release writes
// its own, with the recorded handle), systrace section.
#define ZQ_CL_RETAIN_RELEASE_CLASSES(X)                                                                          \
  X(CCLRetainContext, Retain, cl_context, clRetainContext, m_context, "context", false)                          \
  X(CCLReleaseContext, Release, cl_context, clReleaseContext, m_context, "context", false)                       \
  X(CCLReleaseCommandQueue, Release, cl_command_queue, clReleaseCommandQueue, m_cmdQueue, "commandQueue", false) \
  X(CCLRetainCommandQueue, Retain, cl_command_queue, clRetainCommandQueue, m_cmdQueue, "cmdQueue", false)        \
  X(CCLRetainMemObject, Retain, cl_mem, clRetainMemObject, m_mem, "mem", false)                                  \
  X(CCLReleaseMemObject, Release, cl_mem, clReleaseMemObject, m_mem, "clMem(%p, 0x0)", true)                     \
  X(CCLRetainProgram, Retain, cl_program, clRetainProgram, m_program, "program", false)                          \
  X(CCLReleaseProgram, Release, cl_program, clReleaseProgram, m_program, "program", false)                       \
  X(CCLRetainKernel, Retain, cl_kernel, clRetainKernel, m_kernel, "kernel", false)                               \
  X(CCLReleaseKernel, Release, cl_kernel, clReleaseKernel, m_kernel, "kernel", false)                            \
  X(CCLRetainEvent, Retain, cl_event, clRetainEvent, m_event, "event", false)                                    \
  X(CCLReleaseEvent, Release, cl_event, clReleaseEvent, m_event, "event", true)

#define ZQ_CL_DECLARE_RETAIN_RELEASE(Class, change, HandleType, call, field, noun, sysTrace) \
  class Class : public TCLRetainRelease<Class, HandleType, ERefChange::change> {             \
    ZQ_DECLARE_RTTI()                                                                        \
                                                                                             \
   public:                                                                                   \
    static constexpr const char* kCall = #call;                                              \
    static constexpr const char* kField = #field;                                            \
    static constexpr const char* kNoun = noun;                                               \
    static constexpr bool kSysTrace = sysTrace;                                              \
    static cl_int Call(HandleType handle);                                                   \
    u32& RecordedHandle() { return field; }                                                  \
    u32 field = 0;                                                                           \
  };
ZQ_CL_RETAIN_RELEASE_CLASSES(ZQ_CL_DECLARE_RETAIN_RELEASE)
#undef ZQ_CL_DECLARE_RETAIN_RELEASE

}  // namespace ZQ

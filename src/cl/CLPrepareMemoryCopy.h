#pragma once

#include <vector>

#include "cl/CLCommand.h"

namespace ZQ {

// Builds the system's own strided copy kernel "memory_stride_copy" for the
// recorded context and enters it under a kernel key of the recording's
// choosing, for CCLEnqueueMemoryCopy to launch. Records no call of the
// caller's.
class CCLPrepareMemoryCopy : public TCLCommand<CCLPrepareMemoryCopy> {
  ZQ_DECLARE_RTTI()

 public:
  using CCommand::Run;

  // The vector width the kernel is built with, in bytes.
  static constexpr int kVectorSize = 4;
  static const char* const kSource;

  CCLPrepareMemoryCopy() = default;
  // A copy would release the built kernel and program a second time.
  CCLPrepareMemoryCopy(const CCLPrepareMemoryCopy&) = delete;
  ~CCLPrepareMemoryCopy() override;

  u32 Record(cl_context context, cl_uint num_devices, const cl_device_id* devices, cl_kernel kernel);
  u32 Run(u32 typeMask, CPlayContext* playContext) override;

  template <class V>
  void Fields(V& v) {
    v.U32("m_context", m_context, Dump::Pointer);
    v.U32("m_num_devices", m_num_devices, Dump::Dec);
    v.Words("m_devices", m_devices, Dump::Pointers);
    v.U32("m_kernel", m_kernel, Dump::Pointer);
  }

  u32 m_context = 0;
  // Saved apart from the list's own count; the two may differ in a stream.
  u32 m_num_devices = 0;
  std::vector<u32> m_devices;
  // Key of the built kernel in the handle map; 0 enters nothing.
  u32 m_kernel = 0;
  // Built by the first successful Run and kept for every later one; not saved.
  cl_program m_playProgram = nullptr;
  cl_kernel m_playKernel = nullptr;

 private:
  u32 Build(CPlayContext* playContext);
  void ReleaseProgram();
};

}  // namespace ZQ

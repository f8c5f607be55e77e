// A driver function put in front of the real one for the life of the
// object; the fake reaches the real one through the pointer it was given.
#pragma once

#include "cl/OpenCL.h"

class SlotOverride {
 public:
  template <class F>
  SlotOverride(ZQ::COpenCL::ERow row, F fake, F* real) : m_row(static_cast<size_t>(row)) {
    ZQ::COpenCL& cl = ZQ::COpenCL::GetInstance();
    cl.Load();
    m_saved = cl.m_kEntryPoints[m_row];
    *real = reinterpret_cast<F>(m_saved);
    cl.m_kEntryPoints[m_row] = reinterpret_cast<ZQ::COpenCL::EntryPoint>(fake);
  }
  ~SlotOverride() { ZQ::COpenCL::GetInstance().m_kEntryPoints[m_row] = m_saved; }
  SlotOverride(const SlotOverride&) = delete;
  SlotOverride& operator=(const SlotOverride&) = delete;

 private:
  size_t m_row;
  ZQ::COpenCL::EntryPoint m_saved;
};

// A recording shaped like a compute runtime's: an initialisation stage
// that creates the queue, buffers, programs and one kernel per operation,
// and an execution stage of named operations, each setting its kernel's
// arguments (buffers and scalars) and launching it, with an upload before
// and a read-back after some of them and a flush now and then. The classes
// alternate from one record to the next, as in a real file. Fields are set
// directly: no driver is involved.
#pragma once

#include <string>

#include "Program.h"
#include "cl/CLBuildProgram.h"
#include "cl/CLCreateBuffer.h"
#include "cl/CLCreateCommandQueue.h"
#include "cl/CLCreateKernel.h"
#include "cl/CLCreateProgramWithSource.h"
#include "cl/CLEnqueueNDRangeKernel.h"
#include "cl/CLEnqueueReadBuffer.h"
#include "cl/CLEnqueueWriteBuffer.h"
#include "cl/CLFinish.h"
#include "cl/CLFlush.h"
#include "cl/CLSetKernelArg.h"

namespace bench {

using namespace ZQ;

struct SRecording {
  TRef<CProgram> tree;
  size_t commands = 0;  // OpenCL commands, programs not counted
};

namespace detail {
constexpr u32 kContext = 0x1000;
constexpr u32 kQueue = 0x1010;
constexpr u32 kHost = 0x40000000;  // recorded host memory of uploads and read-backs
constexpr u32 kBuffers = 64;
constexpr u32 kOpsPerProgram = 64;

inline u32 Buffer(size_t i) { return 0x100000 + 0x10 * static_cast<u32>(i % kBuffers); }
inline u32 Kernel(size_t op) { return 0x2000000 + 0x10 * static_cast<u32>(op); }
inline u32 ProgramHandle(size_t op) { return 0x3000000 + 0x10 * static_cast<u32>(op / kOpsPerProgram); }

template <class T>
T* Attach(CProgram* program, T* command, size_t& count) {
  program->AttachCommand(command);
  ++count;
  return command;
}

inline void ArgMem(CProgram* op, size_t opIndex, u32 index, u32 mem, size_t& count) {
  auto* arg = Attach(op, new CCLSetKernelArg, count);
  arg->m_kernel = Kernel(opIndex);
  arg->m_index = index;
  arg->m_size = 4;
  arg->m_clMem = mem;
}

inline void ArgScalar(CProgram* op, size_t opIndex, u32 index, u32 value, size_t& count) {
  auto* arg = Attach(op, new CCLSetKernelArg, count);
  arg->m_kernel = Kernel(opIndex);
  arg->m_index = index;
  arg->m_size = 4;
  arg->m_kBuffer.assign(reinterpret_cast<const u8*>(&value), reinterpret_cast<const u8*>(&value) + 4);
}

template <class Transfer>
void Transfer4K(CProgram* op, u32 mem, size_t& count) {
  auto* t = Attach(op, new Transfer, count);
  t->m_cmdQueue = kQueue;
  t->m_clMem = mem;
  t->m_cb = 4096;
  t->m_ptr = kHost;
}
}  // namespace detail

// About `commands` OpenCL commands (a whole operation more at most).
inline SRecording BuildRecording(size_t commands) {
  using namespace detail;
  SRecording r;
  r.tree.reset(new CProgram(ZQ_PROGRAM_ANY));
  auto* init = new CProgram(ZQ_PROGRAM_INIT);
  auto* exec = new CProgram(ZQ_PROGRAM_EXECUTE);
  r.tree->AttachCommand(init);
  r.tree->AttachCommand(exec);
  size_t& n = r.commands;

  auto* queue = Attach(init, new CCLCreateCommandQueue, n);
  queue->m_context = kContext;
  queue->m_cmdQueue = kQueue;
  for (u32 i = 0; i < kBuffers; ++i) {
    auto* buffer = Attach(init, new CCLCreateBuffer, n);
    buffer->m_context = kContext;
    buffer->m_flags = CL_MEM_READ_WRITE;
    buffer->m_size = 1u << 20;
    buffer->m_clMem = Buffer(i);
  }

  for (size_t op = 0; n < commands; ++op) {
    if (op % kOpsPerProgram == 0) {
      auto* source = Attach(init, new CCLCreateProgramWithSource, n);
      source->m_context = kContext;
      source->m_program = ProgramHandle(op);
      source->m_kSources.push_back(std::string(1024, 'k'));
      auto* build = Attach(init, new CCLBuildProgram, n);
      build->m_program = ProgramHandle(op);
      build->m_szOptions = "-cl-fast-relaxed-math";
    }
    auto* kernel = Attach(init, new CCLCreateKernel, n);
    kernel->m_program = ProgramHandle(op);
    kernel->m_szKernelName = "conv2d_" + std::to_string(op % 97);
    kernel->m_kernel = Kernel(op);

    auto* program = new COp(ZQ_PROGRAM_EXECUTE, "op_" + std::to_string(op));
    exec->AttachCommand(program);
    if (op % 8 == 0) Transfer4K<CCLEnqueueWriteBuffer>(program, Buffer(op), n);
    ArgMem(program, op, 0, Buffer(op), n);
    ArgMem(program, op, 1, Buffer(op + 1), n);
    ArgMem(program, op, 2, Buffer(op + 2), n);
    ArgScalar(program, op, 3, static_cast<u32>(op), n);
    ArgScalar(program, op, 4, 0x3f800000u, n);
    auto* launch = Attach(program, new CCLEnqueueNDRangeKernel, n);
    launch->m_cmdQueue = kQueue;
    launch->m_program = ProgramHandle(op);
    launch->m_kernel = Kernel(op);
    launch->m_uiWorkDim = 3;
    launch->m_kGlobalWorkSize = {64, 32, 8};
    launch->m_kLocalWorkSize = {8, 8, 1};
    if (op % 8 == 7) Transfer4K<CCLEnqueueReadBuffer>(program, Buffer(op), n);
    if (op % 32 == 31) Attach(program, new CCLFlush, n)->m_cmdQueue = kQueue;
  }
  Attach(exec, new CCLFinish, n)->m_cmdQueue = kQueue;
  return r;
}

}  // namespace bench

// Running out of memory while a recording runs and while calls are
// recorded, on the checking driver: the function answers its failure code,
// what was loaded or recorded before stays as it was, and nothing leaks
// (LeakSanitizer checks the last in the asan stage).
#include <CL/cl.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PlayContext.h"
#include "Program.h"
#include "Tensors.h"
#include "api/handle.h"
#include "cl/OpenCL.h"
#include "support/DumpText.h"
#include "support/FailingAllocation.h"
#include "support/SlotOverride.h"
#include "vopa.h"
#include "vopa_attach.h"
#include "zq_object.h"
#include "zq_program_stack.h"

namespace {

using namespace ZQ;
using vopa_test::ForEachFailurePoint;

std::string CorpusFile(const char* name) { return std::string(VOPA_CORPUS_DIR) + "/file/" + name; }

// Every range of a pointer map, in key order.
std::vector<std::pair<u32, SPointerRange>> Ranges(const PointerMap& map) {
  std::vector<std::pair<u32, SPointerRange>> ranges;
  for (auto found = map.AtOrAbove(0); found.value;) {
    ranges.emplace_back(found.key, *found.value);
    if (found.key == 0xFFFFFFFFu) break;
    found = map.AtOrAbove(found.key + 1);
  }
  return ranges;
}

template <class Tensors>
void BindAll(void* handle, CProgram* node, i32 kind, std::vector<std::vector<u8>>& memory) {
  Tensors* tensors = node->FindFirst<Tensors>();
  if (!tensors) return;
  for (const auto& entry : tensors->m_kDynamicData) {
    memory.emplace_back(entry.second->m_size, u8{1});
    ASSERT_EQ(Vopa_SetHostPtrWithSize(handle, node, kind, entry.first, memory.back().data(), memory.back().size()),
              0u);
  }
}

TEST(OutOfMemoryReplay, RunAnswers16AndThePointerMapStillResolvesItsRanges) {
  for (const char* name : {"cl_launches.vopa", "cl_map_unmap.vopa", "cl_transfers.vopa", "cl_svm.vopa"}) {
    SCOPED_TRACE(name);
    void* h = nullptr;
    ASSERT_EQ(Vopa_CreateHandle(&h), 0u);
    ASSERT_EQ(Vopa_LoadByFile(h, CorpusFile(name).c_str()), 0u);
    ZQProgram* node = nullptr;
    ASSERT_EQ(Vopa_GetTreeNode(h, 0, &node), 0u);
    std::vector<std::vector<u8>> memory;
    BindAll<CInputTensors>(h, node, E_VOPA_HOST_SOURCE_INPUT, memory);
    BindAll<COutputTensors>(h, node, E_VOPA_HOST_SOURCE_OUTPUT, memory);
    ASSERT_EQ(Vopa_Run(h, ZQ_PROGRAM_INIT, node), 0u);
    ASSERT_EQ(Vopa_Run(h, ZQ_PROGRAM_EXECUTE, node), 0u);
    const PointerMap& map = CHandleSet::EntryOf(h).m_kProgramList[0].pkContext->m_mapPointerRange;
    const auto before = Ranges(map);
    u32 result = 0;
    const size_t points = ForEachFailurePoint([&] { result = Vopa_Run(h, ZQ_PROGRAM_EXECUTE, node); },
                                              [&](bool hit) {
                                                ASSERT_EQ(result, hit ? 16u : 0u);
                                                ASSERT_TRUE(map.IsSound());
                                                for (const auto& range : before)
                                                  ASSERT_EQ(FindPlayPointer(map, range.first), range.second.playPtr)
                                                      << range.first;
                                              });
    EXPECT_GT(points, 0u);
    ASSERT_EQ(Vopa_Run(h, ZQ_PROGRAM_END, node), 0u);
    EXPECT_EQ(Vopa_ReleaseHandle(h), 0u);
  }
}

// The commands a program holds (its slots grow two at a time).
u32 Commands(CProgram* program) {
  u32 n = 0;
  for (u32 i = 0; i < program->GetCommandCount(); ++i) n += program->GetCommandAt(static_cast<i32>(i)) ? 1 : 0;
  return n;
}

// Live objects of the driver to record calls of.
struct SLive {
  cl_platform_id platform = nullptr;
  cl_device_id device = nullptr;
  cl_context context = nullptr;
  cl_command_queue queue = nullptr;
  cl_mem buffer = nullptr;
  cl_mem image = nullptr;
  cl_program program = nullptr;
  cl_kernel kernel = nullptr;
  cl_event event = nullptr;
  void* svm = nullptr;
  void* mapped = nullptr;
  u8 host[64] = {};
};

SLive Open() {
  SLive live;
  cl_int status = CL_SUCCESS;
  clGetPlatformIDs(1, &live.platform, nullptr);
  clGetDeviceIDs(live.platform, CL_DEVICE_TYPE_ALL, 1, &live.device, nullptr);
  live.context = clCreateContext(nullptr, 1, &live.device, nullptr, nullptr, &status);
  live.queue = clCreateCommandQueue(live.context, live.device, 0, &status);
  live.buffer = clCreateBuffer(live.context, CL_MEM_READ_WRITE, sizeof(live.host), nullptr, &status);
  const cl_image_format format = {CL_RGBA, CL_UNSIGNED_INT8};
  cl_image_desc desc = {};
  desc.image_type = CL_MEM_OBJECT_IMAGE2D;
  desc.image_width = 4;
  desc.image_height = 4;
  live.image = clCreateImage(live.context, CL_MEM_READ_WRITE, &format, &desc, nullptr, &status);
  const char* source = "kernel void k(global int* a) { a[0] = 1; }";
  live.program = clCreateProgramWithSource(live.context, 1, &source, nullptr, &status);
  clBuildProgram(live.program, 1, &live.device, nullptr, nullptr, nullptr);
  live.kernel = clCreateKernel(live.program, "k", &status);
  clEnqueueMarker(live.queue, &live.event);
  live.svm = clSVMAlloc(live.context, CL_MEM_READ_WRITE, 64, 0);
  live.mapped = clEnqueueMapBuffer(live.queue, live.buffer, CL_TRUE, CL_MAP_READ, 0, 16, 0, nullptr, nullptr, &status);
  return live;
}

// One call of each group of record functions.
struct SRecordCall {
  const char* name;
  std::function<u32(ZQProgram*, SLive&)> record;
};

std::vector<SRecordCall> RecordCalls() {
  static const char* source = "kernel void k(global int* a) { a[0] = 1; }";
  static const size_t size = 8;
  static const unsigned char binary[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  static const unsigned char* binaries[1] = {binary};
  static const size_t origin[3] = {0, 0, 0};
  static const size_t region[3] = {4, 4, 1};
  static const size_t work[1] = {16};
  return {
      {"CreateContext",
       [](ZQProgram* n, SLive& l) { return Vopa_AttachclCreateContext(n, nullptr, 1, &l.device, l.context); }},
      {"CreateCommandQueue",
       [](ZQProgram* n, SLive& l) { return Vopa_AttachclCreateCommandQueue(n, l.context, l.device, 0, l.queue); }},
      {"CreateBuffer",
       [](ZQProgram* n, SLive& l) {
         return Vopa_AttachclCreateBuffer(n, l.context, CL_MEM_USE_HOST_PTR, sizeof(l.host), l.host, l.buffer);
       }},
      {"CreateImage",
       [](ZQProgram* n, SLive& l) {
         const cl_image_format format = {CL_RGBA, CL_UNSIGNED_INT8};
         cl_image_desc desc = {};
         desc.image_type = CL_MEM_OBJECT_IMAGE2D;
         desc.image_width = 4;
         desc.image_height = 4;
         return Vopa_AttachclCreateImage(n, l.context, CL_MEM_READ_WRITE, &format, &desc, nullptr, l.image);
       }},
      {"SVMAlloc",
       [](ZQProgram* n, SLive& l) { return Vopa_AttachclSVMAlloc(n, l.context, CL_MEM_READ_WRITE, 64, 0, l.svm); }},
      {"CreateProgramWithSource",
       [](ZQProgram* n, SLive& l) {
         return Vopa_AttachclCreateProgramWithSource(n, l.context, 1, &source, nullptr, l.program);
       }},
      {"CreateProgramWithBinary",
       [](ZQProgram* n, SLive& l) {
         return Vopa_AttachclCreateProgramWithBinary(n, l.context, 1, &l.device, &size, binaries, l.program);
       }},
      {"BuildProgram",
       [](ZQProgram* n, SLive& l) { return Vopa_AttachclBuildProgram(n, l.program, 1, &l.device, "-DX=1"); }},
      {"CreateKernel", [](ZQProgram* n, SLive& l) { return Vopa_AttachclCreateKernel(n, l.program, "k", l.kernel); }},
      {"SetKernelArg",
       [](ZQProgram* n, SLive& l) { return Vopa_AttachclSetKernelArg(n, l.kernel, 0, sizeof(cl_mem), &l.buffer); }},
      {"EnqueueNDRangeKernel",
       [](ZQProgram* n, SLive& l) {
         return Vopa_AttachclEnqueueNDRangeKernel(n, l.queue, l.kernel, 1, nullptr, work, nullptr, 1, &l.event,
                                                  l.event);
       }},
      {"EnqueueWriteBuffer",
       [](ZQProgram* n, SLive& l) {
         return Vopa_AttachclEnqueueWriteBuffer(n, l.queue, l.buffer, CL_TRUE, 0, 16, l.host, 0, nullptr, nullptr);
       }},
      {"EnqueueReadBuffer",
       [](ZQProgram* n, SLive& l) {
         return Vopa_AttachclEnqueueReadBuffer(n, l.queue, l.buffer, CL_TRUE, 0, 16, l.host, 0, nullptr, nullptr);
       }},
      {"EnqueueCopyBufferToImage",
       [](ZQProgram* n, SLive& l) {
         return Vopa_AttachclEnqueueCopyBufferToImage(n, l.queue, l.buffer, l.image, 0, origin, region, 0, nullptr,
                                                      nullptr);
       }},
      {"EnqueueMapBuffer",
       [](ZQProgram* n, SLive& l) {
         return Vopa_AttachclEnqueueMapBuffer(n, l.queue, l.buffer, CL_TRUE, CL_MAP_READ, 0, 16, 0, nullptr, nullptr,
                                              l.mapped);
       }},
      {"EnqueueUnmapMemObject",
       [](ZQProgram* n, SLive& l) {
         return Vopa_AttachclEnqueueUnmapMemObject(n, l.queue, l.buffer, l.mapped, 0, nullptr, nullptr);
       }},
      {"EnqueueSVMMap",
       [](ZQProgram* n, SLive& l) {
         return Vopa_AttachclEnqueueSVMMap(n, l.queue, CL_TRUE, CL_MAP_READ, l.svm, 64, 0, nullptr, nullptr);
       }},
      {"EnqueueMarker", [](ZQProgram* n, SLive& l) { return Vopa_AttachclEnqueueMarker(n, l.queue, l.event); }},
      {"WaitForEvents", [](ZQProgram* n, SLive& l) { return Vopa_AttachclWaitForEvents(n, 1, &l.event); }},
      {"Flush", [](ZQProgram* n, SLive& l) { return Vopa_AttachclFlush(n, l.queue); }},
      {"Finish", [](ZQProgram* n, SLive& l) { return Vopa_AttachclFinish(n, l.queue); }},
      {"RetainMemObject", [](ZQProgram* n, SLive& l) { return Vopa_AttachclRetainMemObject(n, l.buffer); }},
      {"ReleaseKernel", [](ZQProgram* n, SLive& l) { return Vopa_AttachclReleaseKernel(n, l.kernel); }},
      {"SVMFree", [](ZQProgram* n, SLive& l) { return Vopa_AttachclSVMFree(n, l.context, l.svm); }},
      {"TreeNodeAttachHostPtr",
       [](ZQProgram* n, SLive& l) {
         return Vopa_TreeNodeAttachHostPtr(n, E_VOPA_HOST_SOURCE_INPUT, 3, l.host, sizeof(l.host));
       }},
      {"TreeNodeAttachStaticData",
       [](ZQProgram* n, SLive& l) { return Vopa_TreeNodeAttachStaticData(n, l.host, sizeof(l.host)); }},
  };
}

TEST(OutOfMemoryReplay, RecordFunctionsAnswer16AndLeaveTheProgramAsItWas) {
  SLive live = Open();
  ZQProgram* node = nullptr;
  ASSERT_EQ(Vopa_TreeNodeCreate(ZQ_PROGRAM_ANY, &node), 0u);
  for (const SRecordCall& call : RecordCalls()) {
    SCOPED_TRACE(call.name);
    u32 count = 0;
    ZQProgram_GetCommandCount(node, &count);
    const std::string before = DumpOf(node);
    u32 result = 0;
    const size_t points = ForEachFailurePoint(
        [&] { result = call.record(node, live); },
        [&](bool hit) {
          u32 now = 0;
          ZQProgram_GetCommandCount(node, &now);
          if (!hit) {
            ASSERT_EQ(result, 0u);
            return;
          }
          ASSERT_EQ(result, 16u);
          ASSERT_EQ(now, count);
          ASSERT_EQ(DumpOf(node), before);
        });
    EXPECT_GT(points, 0u);
  }
  EXPECT_EQ(Vopa_TreeNodeRelease(node), 0u);
}

}  // namespace

namespace {

// Once the driver has answered, an interposed call returns its answer
// whatever the record does: a failed record leaves the program as it was.
TEST(OutOfMemoryReplay, InterposedCallReturnsTheDriversAnswer) {
  SLive live = Open();
  ZQProgram* node = nullptr;
  ASSERT_EQ(Vopa_TreeNodeCreate(ZQ_PROGRAM_ANY, &node), 0u);
  ASSERT_EQ(Vopa_TreeNodePushStack(node), 0u);
  cl_int status = CL_SUCCESS;
  std::vector<cl_mem> made;
  u32 count = Commands(node);
  cl_mem mem = nullptr;
  const size_t points = ForEachFailurePoint(
      [&] { mem = clCreateBuffer(live.context, CL_MEM_READ_WRITE, 64, nullptr, &status); },
      [&](bool hit) {
        ASSERT_TRUE(mem != nullptr && status == CL_SUCCESS);
        made.push_back(mem);
        ASSERT_EQ(Commands(node), hit ? count : count + 1);
      });
  EXPECT_GT(points, 0u);
  EXPECT_EQ(Vopa_TreeNodePopStack(), 0u);
  for (cl_mem m : made) clReleaseMemObject(m);
  EXPECT_EQ(Vopa_TreeNodeRelease(node), 0u);
}

// The driver calls of a play context's handle map come in key order.
std::vector<void*> g_calls;
cl_int CL_API_CALL RecordedFinish(cl_command_queue queue) {
  g_calls.push_back(queue);
  return CL_SUCCESS;
}
cl_int CL_API_CALL RecordedReleaseKernel(cl_kernel kernel) {
  g_calls.push_back(kernel);
  return CL_SUCCESS;
}

TEST(PlayContextOrder, QueuesAreFinishedAndOwnReferencesGivenBackInKeyOrder) {
  decltype(&RecordedFinish) realFinish = nullptr;
  decltype(&RecordedReleaseKernel) realRelease = nullptr;
  SlotOverride finish(COpenCL::ERow::clFinish, &RecordedFinish, &realFinish);
  SlotOverride release(COpenCL::ERow::clReleaseKernel, &RecordedReleaseKernel, &realRelease);
  std::vector<u32> keys;
  std::mt19937 random(7);
  auto context = std::make_unique<CPlayContext>();
  for (int i = 0; i < 200; ++i) {
    const u32 key = static_cast<u32>(random()) | 1u;
    keys.push_back(key);
    void* value = reinterpret_cast<void*>(static_cast<uintptr_t>(key));
    if (i % 2 == 0) {
      SetHandleEntry<cl_command_queue>(context->m_mapHandle, key, static_cast<cl_command_queue>(value), 0);
    } else {
      SetHandleEntry<cl_kernel>(context->m_mapHandle, key, static_cast<cl_kernel>(value), 0);
      context->m_mapHandle.Find(key)->ownReference = true;
    }
  }
  auto inKeyOrder = [&](int parity) {
    std::vector<void*> expected;
    std::vector<u32> sorted;
    for (size_t i = 0; i < keys.size(); ++i)
      if (static_cast<int>(i % 2) == parity) sorted.push_back(keys[i]);
    std::sort(sorted.begin(), sorted.end());
    for (u32 key : sorted) expected.push_back(reinterpret_cast<void*>(static_cast<uintptr_t>(key)));
    return expected;
  };
  g_calls.clear();
  FinishQueues(*context, "test");
  EXPECT_EQ(g_calls, inKeyOrder(0));
  g_calls.clear();
  context.reset();
  EXPECT_EQ(g_calls, inKeyOrder(1));
}

}  // namespace

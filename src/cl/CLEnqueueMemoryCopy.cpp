#include "cl/CLEnqueueMemoryCopy.h"

#include <algorithm>
#include <cstring>

#include "MemoryCopy.h"
#include "cl/OpenCL.h"

namespace ZQ {

ZQ_DEFINE_RTTI(CCLEnqueueMemoryCopy, CCLCommand)

namespace {

void CopyWords(u32 (&to)[4], const u32* from) {
  if (from) {
    std::memcpy(to, from, sizeof(to));
  } else {
    std::fill(std::begin(to), std::end(to), 0u);
  }
}

// The kernel indexes with signed 32-bit offsets: nothing at or past 2^31
// is reachable without wrapping to a negative index.
constexpr u64 kKernelReach = u64{1} << 31;

}  // namespace

u32 CCLEnqueueMemoryCopy::Record(cl_command_queue queue, cl_kernel kernel, cl_bool blocking, cl_mem dst, cl_mem src,
                                 u32 copyLength, const u32* dstStride, const u32* srcStride, const u32* dimension) {
  ZQ_LOG(ZQ_LOG_TRACE, "Record", "Record");
  m_cmdQueue = Recorded(queue);
  m_kernel = Recorded(kernel);
  m_bBlocking = blocking;
  m_dstMem = Recorded(dst);
  m_srcMem = Recorded(src);
  m_copyLength = copyLength;
  CopyWords(m_dstStride, dstStride);
  CopyWords(m_srcStride, srcStride);
  CopyWords(m_dimension, dimension);
  return ZQ_OK;
}

u32 CCLEnqueueMemoryCopy::Run(u32, CPlayContext* playContext) {
  ZQ_LOG(ZQ_LOG_TRACE, "Run", "Run");
  cl_command_queue queue;
  if (!Resolve(playContext, m_cmdQueue, &queue, "commandQueue")) return ZQ_ERR_HANDLE_UNRESOLVED;
  cl_kernel kernel;
  if (!Resolve(playContext, m_kernel, &kernel, "kernel")) return ZQ_ERR_HANDLE_UNRESOLVED;
  // An unbound memory object is skipped below, not failed.
  const cl_mem dst = ResolveHandle<cl_mem>(playContext->m_mapHandle, m_dstMem);
  const cl_mem src = ResolveHandle<cl_mem>(playContext->m_mapHandle, m_srcMem);
  const u32* D = m_dstStride;
  const u32* S = m_srcStride;
  const u32* C = m_dimension;
  ZQ_LOG(ZQ_LOG_INFO, nullptr,
         "CCLEnqueueMemoryCopy     \n"
         "             \t cmdQueue    (%p, %p)             \n"
         "             \t kernel      (%p)                 \n"
         "             \t dstMem      (%p, %p)             \n"
         "             \t srcMem      (%p, %p)             \n"
         "             \t copyLength  (%zu)                \n"
         "             \t dstStride   (%zu, %zu, %zu, %zu) \n"
         "             \t srcStride   (%zu, %zu, %zu, %zu) \n"
         "             \t dimension   (%zu, %zu, %zu, %zu) \n",
         RecordedAsPointer(m_cmdQueue), static_cast<void*>(queue), RecordedAsPointer(m_kernel),
         RecordedAsPointer(m_dstMem), static_cast<void*>(dst), RecordedAsPointer(m_srcMem), static_cast<void*>(src),
         size_t{m_copyLength}, size_t{D[0]}, size_t{D[1]}, size_t{D[2]}, size_t{D[3]}, size_t{S[0]}, size_t{S[1]},
         size_t{S[2]}, size_t{S[3]}, size_t{C[0]}, size_t{C[1]}, size_t{C[2]}, size_t{C[3]});
  if (!dst || !src) {
    ZQ_LOG(ZQ_LOG_WARN, nullptr, "CCLEnqueueMemoryCopy: dstMem(%p) or srcMem(%p) is null", static_cast<void*>(dst),
           static_cast<void*>(src));
    return ZQ_OK;
  }
  // A copy that writes nothing launches nothing: a length or a count of 0
  // with huge other counts would still be a launch of that many work items.
  // A blocking one still waits for the queue, as its launch would have.
  if (m_copyLength != 0 && C[0] != 0 && C[1] != 0 && C[2] != 0 && C[3] != 0) {
    u32 result = CheckBounds(dst, src);
    if (result != ZQ_OK) return result;
    result = SetArguments(kernel, dst, src);
    if (result != ZQ_OK) return result;

    const size_t global[3] = {C[0], C[1], C[2]};
    const cl_int status =
        COpenCL::clEnqueueNDRangeKernel(queue, kernel, 3, nullptr, global, nullptr, 0, nullptr, nullptr);
    if (status != CL_SUCCESS) {
      ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLEnqueueMemoryCopy: clEnqueueNDRangeKernel is fail(%d)", status);
      return ZQ_ERR_CL_CALL;
    }
  }
  if (m_bBlocking) {
    const cl_int status = COpenCL::clFinish(queue);
    if (status != CL_SUCCESS) {
      ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLEnqueueMemoryCopy: clFinish is fail(%d)", status);
      return ZQ_ERR_CL_CALL;
    }
  }
  return ZQ_OK;
}

// The strides and counts come from the stream: a copy that would reach
// past either memory object is refused before anything is launched.
// Asked only for a copy that writes something.
u32 CCLEnqueueMemoryCopy::CheckBounds(cl_mem dst, cl_mem src) const {
  const u32* C = m_dimension;
  const struct {
    cl_mem mem;
    const u32* stride;
    bool written;
  } sides[] = {{dst, m_dstStride, true}, {src, m_srcStride, false}};
  for (const auto& side : sides) {
    size_t size = 0;
    cl_int status = COpenCL::clGetMemObjectInfo(side.mem, CL_MEM_SIZE, sizeof(size), &size, nullptr);
    if (status != CL_SUCCESS) {
      ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLEnqueueMemoryCopy: clGetMemObjectInfo (%p) is fail(%d)",
             static_cast<void*>(side.mem), status);
      return ZQ_ERR_CL_CALL;
    }
    const u64 room = std::min<u64>(size, kKernelReach);
    if (!StridedCopyFits(room, m_copyLength, side.stride, C)) {
      ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLEnqueueMemoryCopy: copy leaves clMem(%p) of %zu bytes",
             static_cast<void*>(side.mem), size);
      return ZQ_ERR_INVALID_PARAMETER;
    }
    if (side.written && !StridedCopyWritesWithin(room, m_copyLength, C)) {
      ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLEnqueueMemoryCopy: copy moves more than %llu times clMem(%p) of %zu bytes",
             static_cast<unsigned long long>(kCopyWorkMultiple), static_cast<void*>(dst), size);
      return ZQ_ERR_INVALID_PARAMETER;
    }
  }
  return ZQ_OK;
}

u32 CCLEnqueueMemoryCopy::SetArguments(cl_kernel kernel, cl_mem dst, cl_mem src) {
  cl_int status = COpenCL::clSetKernelArg(kernel, 0, sizeof(cl_mem), &dst);
  if (status != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLEnqueueMemoryCopy: clSetKernelArg (idx 0, dstMem %p) is fail(%d)",
           static_cast<void*>(dst), status);
    return ZQ_ERR_CL_CALL;
  }
  status = COpenCL::clSetKernelArg(kernel, 1, sizeof(cl_mem), &src);
  if (status != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLEnqueueMemoryCopy: clSetKernelArg (idx 1, srcMem %p) is fail(%d)",
           static_cast<void*>(src), status);
    return ZQ_ERR_CL_CALL;
  }
  status = COpenCL::clSetKernelArg(kernel, 2, sizeof(cl_uint), &m_copyLength);
  if (status != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLEnqueueMemoryCopy: clSetKernelArg (idx 2, m_copyLength %d) is fail(%d)",
           static_cast<int>(m_copyLength), status);
    return ZQ_ERR_CL_CALL;
  }
  // uint4 arguments, x to w.
  status = COpenCL::clSetKernelArg(kernel, 3, sizeof(m_dstStride), m_dstStride);
  if (status != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLEnqueueMemoryCopy: clSetKernelArg (idx 3, m_dstStride) is fail(%d)", status);
    return ZQ_ERR_CL_CALL;
  }
  status = COpenCL::clSetKernelArg(kernel, 4, sizeof(m_srcStride), m_srcStride);
  if (status != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLEnqueueMemoryCopy: clSetKernelArg (idx 4, m_srcStride) is fail(%d)", status);
    return ZQ_ERR_CL_CALL;
  }
  status = COpenCL::clSetKernelArg(kernel, 5, sizeof(m_dimension), m_dimension);
  if (status != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLEnqueueMemoryCopy: clSetKernelArg (idx 5, m_dimension) is fail(%d)", status);
    return ZQ_ERR_CL_CALL;
  }
  return ZQ_OK;
}

}  // namespace ZQ

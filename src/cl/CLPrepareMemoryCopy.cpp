#include "cl/CLPrepareMemoryCopy.h"

#include <string>

#include "cl/OpenCL.h"

namespace ZQ {

ZQ_DEFINE_RTTI(CCLPrepareMemoryCopy, CCLCommand)

// Copies dimension.w runs of copyLength bytes per work item, between byte
// offsets given by the item's global ids and w times the strides.
const char* const CCLPrepareMemoryCopy::kSource =
    "#pragma OPENCL EXTENSION cl_arm_printf : enable                                \n"
    "                                                                               \n"
    "#define VLOAD_STR(size) vload##size                                            \n"
    "#define VLOAD(size) VLOAD_STR(size)                                            \n"
    "#define VSTORE_STR(size) vstore##size                                          \n"
    "#define VSTORE(size) VSTORE_STR(size)                                          \n"
    "                                                                               \n"
    "// Each work item copies dimension.w runs of copyLength bytes; run w starts    \n"
    "// at the strided offsets of the item's ids (C, W, H) and of w (N).            \n"
    "__kernel void memory_stride_copy(__global char *Dst,                           \n"
    "                                 __global const char *Src,                     \n"
    "                                 uint copyLength,                              \n"
    "                                 uint4 dstStride,                              \n"
    "                                 uint4 srcStride,                              \n"
    "                                 uint4 dimension)                              \n"
    "{                                                                              \n"
    "    int g0 = get_global_id(0);                                                 \n"
    "    int g1 = get_global_id(1);                                                 \n"
    "    int g2 = get_global_id(2);                                                 \n"
    "                                                                               \n"
    "    for (int w = 0; w < dimension.w; w++) {                                    \n"
    "        int C = g0 * srcStride.x;                                              \n"
    "        int W = g1 * srcStride.y;                                              \n"
    "        int H = g2 * srcStride.z;                                              \n"
    "        int N = w * srcStride.w;                                               \n"
    "        int idxSrc = C + W + H + N;                                            \n"
    "                                                                               \n"
    "        C = g0 * dstStride.x;                                                  \n"
    "        W = g1 * dstStride.y;                                                  \n"
    "        H = g2 * dstStride.z;                                                  \n"
    "        N = w * dstStride.w;                                                   \n"
    "        int idxDst = C + W + H + N;                                            \n"
    "                                                                               \n"
    "        // VEC_SIZE bytes move with one vector load and store; the rest of     \n"
    "        // the run, fewer than VEC_SIZE bytes, moves one byte at a time.       \n"
    "#ifdef VEC_SIZE                                                                \n"
    "        int offset = 0;                                                        \n"
    "        for (offset = 0; offset < (int)(copyLength / VEC_SIZE); offset++) {    \n"
    "            VSTORE(VEC_SIZE)(VLOAD(VEC_SIZE)(offset, &Src[idxSrc]),            \n"
    "                             offset, &Dst[idxDst]);                            \n"
    "        }                                                                      \n"
    "        if (copyLength % VEC_SIZE != 0) {                                      \n"
    "            int idxRemaind = offset * VEC_SIZE;                                \n"
    "            for (int i = 0; i < copyLength % VEC_SIZE; i++) {                  \n"
    "                Dst[idxDst + idxRemaind + i] = Src[idxSrc + idxRemaind + i];   \n"
    "            }                                                                  \n"
    "        }                                                                      \n"
    "#else                                                                          \n"
    "        for (int i = 0; i < copyLength; i++) {                                 \n"
    "            Dst[idxDst + i] = Src[idxSrc + i];                                 \n"
    "        }                                                                      \n"
    "#endif                                                                         \n"
    "        // printf(\"Dst[%d] = %d, Src[%d] = %d\\n\",                              \n"
    "        //        idxDst, Dst[idxDst], idxSrc, Src[idxSrc]);                   \n"
    "    }                                                                          \n"
    "}                                                                              \n";

CCLPrepareMemoryCopy::~CCLPrepareMemoryCopy() {
  if (m_playKernel) {
    cl_int status = COpenCL::clReleaseKernel(m_playKernel);
    if (status != CL_SUCCESS)
      ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLPrepareMemoryCopy: clReleaseKernel is fail(%d)", status);
  }
  ReleaseProgram();
}

void CCLPrepareMemoryCopy::ReleaseProgram() {
  if (!m_playProgram) return;
  cl_int status = COpenCL::clReleaseProgram(m_playProgram);
  if (status != CL_SUCCESS) ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLPrepareMemoryCopy: clReleaseProgram is fail(%d)", status);
  m_playProgram = nullptr;
}

u32 CCLPrepareMemoryCopy::Record(cl_context context, cl_uint num_devices, const cl_device_id* devices,
                                 cl_kernel kernel) {
  ZQ_LOG(ZQ_LOG_TRACE, "Record", "Record");
  m_context = Recorded(context);
  m_num_devices = num_devices;
  m_devices = num_devices ? RecordList(devices, num_devices) : std::vector<u32>();
  m_kernel = Recorded(kernel);
  return ZQ_OK;
}

u32 CCLPrepareMemoryCopy::Run(u32, CPlayContext* playContext) {
  ZQ_LOG(ZQ_LOG_TRACE, "Run", "Run");
  if (!m_playKernel) {
    u32 result = Build(playContext);
    if (result != ZQ_OK) return result;
  }
  if (!playContext || m_kernel == 0) return ZQ_OK;
  // The entry holds a driver reference of its own, as the launch's event
  // does: a recorded release of the key must not free the kernel that this
  // command releases when it goes. The play context gives it back when the
  // entry or the context goes. An entry that holds it already is left
  // as it is: its count also holds the recorded retains of the key, which
  // a fresh entry would forget while the driver still holds them.
  if (ResolveHandle<cl_kernel>(playContext->m_mapHandle, m_kernel) == m_playKernel) return ZQ_OK;
  const cl_int status = COpenCL::clRetainKernel(m_playKernel);
  if (status != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLPrepareMemoryCopy: clRetainKernel is fail(%d)", status);
    return ZQ_ERR_CL_CALL;
  }
  EnterHandle(playContext, m_kernel, m_playKernel);
  FindHandleEntry(playContext->m_mapHandle, m_kernel, EHandleKind::Kernel)->ownReference = true;
  return ZQ_OK;
}

u32 CCLPrepareMemoryCopy::Build(CPlayContext* playContext) {
  cl_context context;
  if (!Resolve(playContext, m_context, &context, "context")) return ZQ_ERR_HANDLE_UNRESOLVED;
  // Device 0 is needed even when none was recorded; the recorded count may
  // exceed the list in a damaged stream, and the first missing entry stops.
  std::vector<cl_device_id> devices;
  for (u32 i = 0; i == 0 || i < m_num_devices; ++i) {
    cl_device_id device = nullptr;
    if (i < m_devices.size() && playContext)
      device = ResolveHandle<cl_device_id>(playContext->m_mapHandle, m_devices[i]);
    if (!device) {
      ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLPrepareMemoryCopy: deviceIDs[%d] is null", static_cast<int>(i));
      return ZQ_ERR_HANDLE_UNRESOLVED;
    }
    devices.push_back(device);
  }
  ZQ_LOG(ZQ_LOG_INFO, nullptr,
         "CCLPrepareMemoryCopy \n"
         "                 \t context     (%p, %p)         \n"
         "                 \t num_devices (%d)             \n"
         "                 \t devices[0]  (%p, %p)         \n",
         RecordedAsPointer(m_context), static_cast<void*>(context), static_cast<int>(m_num_devices),
         RecordedAsPointer(m_devices[0]), static_cast<void*>(devices[0]));

  // A program left by a failed build is not kept beside the next one.
  ReleaseProgram();
  cl_int status = CL_SUCCESS;
  const char* source = kSource;
  m_playProgram = COpenCL::clCreateProgramWithSource(context, 1, &source, nullptr, &status);
  if (status != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLPrepareMemoryCopy: clCreateProgramWithSource is fail(%d)", status);
    return ZQ_ERR_CL_CALL;
  }
  const std::string options = "-DVEC_SIZE=" + std::to_string(kVectorSize);
  ZQ_LOG(ZQ_LOG_INFO, nullptr, "CCLPrepareMemoryCopy: clBuildProgram compile options(%s)", options.c_str());
  status = COpenCL::clBuildProgram(m_playProgram, m_num_devices, devices.data(), options.c_str(), nullptr, nullptr);
  if (status != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLPrepareMemoryCopy: clBuildProgram is fail(%d)", status);
    size_t size = 0;
    COpenCL::clGetProgramBuildInfo(m_playProgram, devices[0], CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
    // One byte more, zeroed, so that a log without its NUL still ends.
    std::string buildLog(size + 1, '\0');
    if (size)
      COpenCL::clGetProgramBuildInfo(m_playProgram, devices[0], CL_PROGRAM_BUILD_LOG, size, &buildLog[0], nullptr);
    ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "CCLPrepareMemoryCopy: CL_PROGRAM_BUILD_LOG is %s", buildLog.c_str());
    return ZQ_ERR_CL_CALL;
  }
  m_playKernel = COpenCL::clCreateKernel(m_playProgram, "memory_stride_copy", &status);
  if (status != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLPrepareMemoryCopy: clCreateKernel is fail(%d)", status);
    m_playKernel = nullptr;
    return ZQ_ERR_CL_CALL;
  }
  return ZQ_OK;
}

}  // namespace ZQ

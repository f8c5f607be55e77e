// One function per OpenCL entry point, with the entry point's own name and
// signature: it calls the driver through the binding and records the call
// on the top program of the calling thread's program stack. The signatures
// come from the entry-point table (cl/OpenCLEntryPoints.h); the table below
// adds how each call reaches its record function. The main library's export
// list keeps the functions inside; libvopa_ndk_opencl.so, built from the same
// objects, exports them under their OpenCL names and so stands in for the
// OpenCL library.
#include <algorithm>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "ContextTls.h"
#include "Debug.h"
#include "Guard.h"
#include "Program.h"
#include "cl/ContextGlobal.h"
#include "cl/OpenCL.h"
#include "cl/RecordCalls.h"
#include "vopa.h"
#include "vopa_attach.h"

namespace {

using ZQ::COpenCL;
using ERow = COpenCL::ERow;

// What each entry point records. RECORDED(name, pass) records through
// Vopa_Attach<name>; pass has one character per parameter of the entry
// point:
//   '.'  passed as it is
//   'x'  left out (errcode_ret, binary_status, callbacks and their user
//        data, the *_ret counts, old_properties)
//   '*'  an out-pointer, passed as the value it points to, 0 when it is null
//        (the created event; the two pitches of clEnqueueMapImage)
// and a pointer result (the created object, the mapped or allocated memory)
// is passed last. The record happens whatever the driver answered.
// NOT_RECORDED(name) rows only warn while a program is on top.
// Two cases are not in the table (Interpose below): clSVMFree reaches the
// driver only for a non-null pointer and is recorded all the same, and
// clCreateKernelsInProgram records only the slots the driver filled.
// clang-format off
#define ZQ_CL_INTERPOSITIONS(RECORDED, NOT_RECORDED) \
  NOT_RECORDED(clGetPlatformIDs) \
  NOT_RECORDED(clGetPlatformInfo) \
  NOT_RECORDED(clGetDeviceIDs) \
  NOT_RECORDED(clGetDeviceInfo) \
  RECORDED(clCreateSubDevices,                 "....x") \
  RECORDED(clRetainDevice,                     ".") \
  RECORDED(clReleaseDevice,                    ".") \
  RECORDED(clCreateContext,                    "...xxx") \
  RECORDED(clCreateContextFromType,            "..xxx") \
  RECORDED(clRetainContext,                    ".") \
  RECORDED(clReleaseContext,                   ".") \
  NOT_RECORDED(clGetContextInfo) \
  RECORDED(clCreateCommandQueue,               "...x") \
  RECORDED(clCreateCommandQueueWithProperties, "...x") \
  RECORDED(clRetainCommandQueue,               ".") \
  RECORDED(clReleaseCommandQueue,              ".") \
  RECORDED(clSetCommandQueueProperty,          "...x") \
  NOT_RECORDED(clGetCommandQueueInfo) \
  RECORDED(clCreateBuffer,                     "....x") \
  RECORDED(clCreateSubBuffer,                  "....x") \
  RECORDED(clCreateImage,                      ".....x") \
  RECORDED(clCreateImage2D,                    ".......x") \
  RECORDED(clCreateImage3D,                    ".........x") \
  RECORDED(clCreatePipe,                       ".....x") \
  RECORDED(clImportMemoryARM,                  ".....x") \
  RECORDED(clRetainMemObject,                  ".") \
  RECORDED(clReleaseMemObject,                 ".") \
  NOT_RECORDED(clSetMemObjectDestructorCallback) \
  NOT_RECORDED(clGetMemObjectInfo) \
  NOT_RECORDED(clGetImageInfo) \
  NOT_RECORDED(clGetSupportedImageFormats) \
  NOT_RECORDED(clGetPipeInfo) \
  RECORDED(clSVMAlloc,                         "....") \
  RECORDED(clSVMFree,                          "..") \
  RECORDED(clCreateSampler,                    "....x") \
  RECORDED(clCreateSamplerWithProperties,      "..x") \
  RECORDED(clRetainSampler,                    ".") \
  RECORDED(clReleaseSampler,                   ".") \
  NOT_RECORDED(clGetSamplerInfo) \
  RECORDED(clCreateProgramWithSource,          "....x") \
  RECORDED(clCreateProgramWithBinary,          ".....xx") \
  RECORDED(clCreateProgramWithBuiltInKernels,  "....x") \
  RECORDED(clRetainProgram,                    ".") \
  RECORDED(clReleaseProgram,                   ".") \
  RECORDED(clBuildProgram,                     "....xx") \
  RECORDED(clCompileProgram,                   ".......xx") \
  RECORDED(clLinkProgram,                      "......xxx") \
  RECORDED(clUnloadCompiler,                   "") \
  RECORDED(clUnloadPlatformCompiler,           ".") \
  NOT_RECORDED(clGetProgramInfo) \
  NOT_RECORDED(clGetProgramBuildInfo) \
  RECORDED(clCreateKernel,                     "..x") \
  RECORDED(clCreateKernelsInProgram,           "...x") \
  RECORDED(clRetainKernel,                     ".") \
  RECORDED(clReleaseKernel,                    ".") \
  RECORDED(clSetKernelArg,                     "....") \
  RECORDED(clSetKernelArgSVMPointer,           "...") \
  RECORDED(clSetKernelExecInfo,                "....") \
  NOT_RECORDED(clGetKernelInfo) \
  NOT_RECORDED(clGetKernelArgInfo) \
  NOT_RECORDED(clGetKernelWorkGroupInfo) \
  RECORDED(clRetainEvent,                      ".") \
  RECORDED(clReleaseEvent,                     ".") \
  RECORDED(clWaitForEvents,                    "..") \
  RECORDED(clCreateUserEvent,                  ".x") \
  RECORDED(clSetUserEventStatus,               "..") \
  NOT_RECORDED(clSetEventCallback) \
  NOT_RECORDED(clGetEventInfo) \
  NOT_RECORDED(clGetEventProfilingInfo) \
  RECORDED(clFlush,                            ".") \
  RECORDED(clFinish,                           ".") \
  RECORDED(clEnqueueReadBuffer,                "........*") \
  RECORDED(clEnqueueReadBufferRect,            ".............*") \
  RECORDED(clEnqueueWriteBuffer,               "........*") \
  RECORDED(clEnqueueWriteBufferRect,           ".............*") \
  RECORDED(clEnqueueFillBuffer,                "........*") \
  RECORDED(clEnqueueCopyBuffer,                "........*") \
  RECORDED(clEnqueueCopyBufferRect,            "............*") \
  RECORDED(clEnqueueReadImage,                 "..........*") \
  RECORDED(clEnqueueWriteImage,                "..........*") \
  RECORDED(clEnqueueFillImage,                 ".......*") \
  RECORDED(clEnqueueCopyImage,                 "........*") \
  RECORDED(clEnqueueCopyBufferToImage,         "........*") \
  RECORDED(clEnqueueCopyImageToBuffer,         "........*") \
  RECORDED(clEnqueueMapBuffer,                 "........*x") \
  RECORDED(clEnqueueMapImage,                  "......**..*x") \
  RECORDED(clEnqueueUnmapMemObject,            ".....*") \
  RECORDED(clEnqueueMigrateMemObjects,         "......*") \
  RECORDED(clEnqueueNDRangeKernel,             "........*") \
  NOT_RECORDED(clEnqueueNativeKernel) \
  RECORDED(clEnqueueTask,                      "....*") \
  RECORDED(clEnqueueMarker,                    ".*") \
  RECORDED(clEnqueueMarkerWithWaitList,        "...*") \
  RECORDED(clEnqueueBarrier,                   ".") \
  RECORDED(clEnqueueBarrierWithWaitList,       "...*") \
  RECORDED(clEnqueueWaitForEvents,             "...") \
  RECORDED(clEnqueueSVMFree,                   "...xx..*") \
  RECORDED(clEnqueueSVMMemFill,                ".......*") \
  RECORDED(clEnqueueSVMMemcpy,                 ".......*") \
  RECORDED(clEnqueueSVMMap,                    ".......*") \
  RECORDED(clEnqueueSVMUnmap,                  "....*")
// clang-format on

template <ERow kRow>
struct TInterposition;

#define ZQ_CL_RECORDED_ROW(name, pass)                  \
  template <>                                           \
  struct TInterposition<ERow::name> {                   \
    static constexpr bool kRecords = true;              \
    static constexpr auto kRecord = &Vopa_Attach##name; \
    static constexpr std::string_view kPass = pass;     \
  };
#define ZQ_CL_NOT_RECORDED_ROW(name)        \
  template <>                               \
  struct TInterposition<ERow::name> {       \
    static constexpr bool kRecords = false; \
  };
ZQ_CL_INTERPOSITIONS(ZQ_CL_RECORDED_ROW, ZQ_CL_NOT_RECORDED_ROW)
#undef ZQ_CL_RECORDED_ROW
#undef ZQ_CL_NOT_RECORDED_ROW

// One parameter as the record function takes it: a tuple of none or one.
template <ERow kRow, size_t kIndex, class T>
auto Pass(T value) {
  constexpr char kHow = TInterposition<kRow>::kPass[kIndex];
  static_assert(kHow == '.' || kHow == 'x' || kHow == '*', "pass characters are '.', 'x' and '*'");
  if constexpr (kHow == 'x') {
    return std::tuple<>();
  } else if constexpr (kHow == '*') {
    using Value = std::remove_pointer_t<T>;
    return std::make_tuple(value ? *value : Value());
  } else {
    return std::make_tuple(value);
  }
}

template <ERow kRow, size_t... kIndex, class... A>
auto PassAll(std::index_sequence<kIndex...>, A... args) {
  return std::tuple_cat(Pass<kRow, kIndex>(args)...);
}

template <class Fn>
struct TParameters;
template <class R, class... P>
struct TParameters<R (*)(P...)> {
  using Type = std::tuple<P...>;
};

// With no program on top nothing is recorded, yet a memory object made
// then is one the recording does not hold: it is noted, and its retains
// and releases made then move the note's count as recorded ones do.
template <ERow kRow, class Created, class... A>
void NoteUnrecorded(Created created, A... args) {
  ZQ::CContextGlobal& global = ZQ::CContextGlobal::GetInstance();
  if constexpr (std::is_same<Created, std::tuple<cl_mem>>::value) {
    global.EnterUnrecordedMemObject(std::get<0>(created));
  } else if constexpr (kRow == ERow::clRetainMemObject) {
    global.RetainUnrecordedMemObject(args...);
  } else if constexpr (kRow == ERow::clReleaseMemObject) {
    global.ReleaseUnrecordedMemObject(args...);
  }
}

// After the driver call: records on the top program, if there is one.
// created is the call's pointer result as a tuple of one, else empty.
template <ERow kRow, class Created, class... A>
void RecordCall(const char* name, Created created, A... args) {
  ZQ::CProgram* top = nullptr;
  Vopa_TreeNodeGetTop(&top);
  if (!top) return NoteUnrecorded<kRow>(created, args...);
  using Row = TInterposition<kRow>;
  if constexpr (!Row::kRecords) {
    ZQ_LOG(ZQ_LOG_WARN, nullptr, "'%s' will not be implemented in Vopa.", name);
  } else {
    static_assert(Row::kPass.size() == sizeof...(A), "one pass character per parameter");
    auto recordArgs =
        std::tuple_cat(std::make_tuple(top), PassAll<kRow>(std::index_sequence_for<A...>(), args...), created);
    using Expected = typename TParameters<std::remove_const_t<decltype(Row::kRecord)>>::Type;
    static_assert(std::is_same<decltype(recordArgs), Expected>::value,
                  "the row does not give the parameters of its record function");
    const ZQ::u32 result = std::apply(Row::kRecord, recordArgs);
    if (result != ZQ::ZQ_OK) ZQ_LOG(ZQ_LOG_ERROR, nullptr, "'%s' record failed (%d).", name, static_cast<int>(result));
  }
}

// Interposed calls of this thread under way.
thread_local unsigned t_uInterposed = 0;

class CInterposed {
 public:
  CInterposed() { ++t_uInterposed; }
  ~CInterposed() { --t_uInterposed; }
  CInterposed(const CInterposed&) = delete;
  CInterposed& operator=(const CInterposed&) = delete;
};

// True for a call made from inside the driver: while an interposed call of
// this thread is under way, or while the library itself is in the driver
// (recording suspended). Once this library stands in for the OpenCL library,
// a driver or ICD loader that calls an entry point by name lands here.
bool FromInsideTheDriver() { return t_uInterposed != 0 || !ZQ::CContextTls::GetInstance()->m_bRecordEnable; }

// The answer of a call that could not reach the driver: no host memory.
template <class R, class... A>
R Refused(A... args) {
  if constexpr (std::is_pointer<R>::value) {
    // An object row ends in errcode_ret.
    using Last = std::tuple_element_t<sizeof...(A) - 1, std::tuple<A...>>;
    if constexpr (std::is_same<Last, cl_int*>::value) {
      if (cl_int* errcode_ret = std::get<sizeof...(A) - 1>(std::make_tuple(args...)))
        *errcode_ret = CL_OUT_OF_HOST_MEMORY;
    }
    return nullptr;
  } else if constexpr (!std::is_void<R>::value) {
    return CL_OUT_OF_HOST_MEMORY;
  }
}

template <ERow kRow, auto kDriver, auto kDirect, class... A>
auto InterposeUnguarded(const char* name, A... args) {
  // Straight to the driver, unrecorded: the wrapper would set the record
  // flag of the outer call again and run the hooks, and the finish after a
  // flush can reach the very driver call this one came from.
  if (FromInsideTheDriver()) return kDirect(args...);
  CInterposed interposed;
  ZQ_LOG(ZQ_LOG_TRACE, "Wrapper", "%s", name);
  // Once the driver has answered, a failed record is logged and the
  // caller still gets the driver's answer.
  if constexpr (kRow == ERow::clSVMFree) {
    // Freeing nothing is no driver call, yet the call is recorded.
    auto [context, svm_pointer] = std::make_tuple(args...);
    if (svm_pointer) kDriver(context, svm_pointer);
    ZQ::GuardedVoid(name, [&] { RecordCall<kRow>(name, std::tuple<>(), args...); });
  } else if constexpr (kRow == ERow::clCreateKernelsInProgram) {
    // Slots past the kernels the driver made hold whatever the caller left
    // there: recorded as kernels, a leftover handle would keep its program
    // alive and, at play, stand for a kernel. A failed call made none.
    const auto call = std::make_tuple(args...);
    cl_uint* const numRet = std::get<3>(call);
    cl_uint filled = 0;
    const cl_int status = kDriver(std::get<0>(call), std::get<1>(call), std::get<2>(call), numRet ? numRet : &filled);
    if (status == CL_SUCCESS && numRet) filled = *numRet;
    const cl_uint made = !std::get<2>(call) ? std::get<1>(call) : status == CL_SUCCESS ? filled : 0;
    ZQ::GuardedVoid(name, [&] {
      RecordCall<kRow>(name, std::tuple<>(), std::get<0>(call), std::min(made, std::get<1>(call)), std::get<2>(call),
                       numRet);
    });
    return status;
  } else {
    auto result = kDriver(args...);
    ZQ::GuardedVoid(name, [&] {
      if constexpr (std::is_pointer<decltype(result)>::value) {
        RecordCall<kRow>(name, std::make_tuple(result), args...);
      } else {
        RecordCall<kRow>(name, std::tuple<>(), args...);
      }
    });
    return result;
  }
}

// What throws before the driver call (the thread's first context, the
// driver's first load) is answered as the driver answers a lack of host
// memory; nothing after it throws (the hooks and the record are guarded).
template <ERow kRow, auto kDriver, auto kDirect, class... A>
auto Interpose(A... args) {
  using R = decltype(kDirect(args...));
  const char* name = COpenCL::GetEntryPointName(kRow);
  try {
    return InterposeUnguarded<kRow, kDriver, kDirect>(name, args...);
  } catch (...) {
    ZQ::LogHandled(name);
  }
  return Refused<R>(args...);
}

}  // namespace

#define ZQ_CL_INTERPOSE(row, name, answer, result, params, args, form)               \
  extern "C" __attribute__((visibility("default"))) result CL_API_CALL name params { \
    return Interpose<ERow::name, &COpenCL::name, &COpenCL::Direct::name> args;       \
  }
ZQ_CL_ENTRY_POINTS(ZQ_CL_INTERPOSE)
#undef ZQ_CL_INTERPOSE

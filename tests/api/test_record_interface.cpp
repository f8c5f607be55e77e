// The two record interfaces, the tree queries and the source-to-binary
// conversion, without a driver: the binding is emptied first, so that every
// driver query of a Record fails like a missing entry point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ContextTls.h"
#include "Program.h"
#include "cl/OpenCL.h"
#include "cl/RecordCalls.h"
#include "platform/android_log.h"
#include "support/LogCapture.h"
#include "support/SaveLoad.h"
#include "vopa.h"
#include "vopa_attach.h"
#include "zq_program_cl.h"
#include "zq_program_stack.h"

using namespace ZQ;

namespace {

class NoDriver : public ::testing::Environment {
 public:
  void SetUp() override {
    COpenCL& cl = COpenCL::GetInstance();
    cl.Load();
    cl.m_kEntryPoints.fill(nullptr);
  }
};
[[maybe_unused]] ::testing::Environment* const kNoDriver = ::testing::AddGlobalTestEnvironment(new NoDriver);

// A log line as level, category ("" for none) and message.
struct SLine {
  int prio;
  std::string category;
  std::string message;
  bool operator==(const SLine& o) const { return prio == o.prio && category == o.category && message == o.message; }
};
std::ostream& operator<<(std::ostream& os, const SLine& l) {
  return os << l.prio << " [" << l.category << "] " << l.message;
}

// Lines read "[category]file:line: message\n", the category only at some levels.
std::vector<SLine> Lines(const LogCapture& log) {
  std::vector<SLine> lines;
  for (const LogLine& raw : log.Lines()) {
    std::string text = raw.text;
    std::string category;
    if (!text.empty() && text[0] == '[') {
      const size_t close = text.find(']');
      category = text.substr(1, close - 1);
      text = text.substr(close + 1);
    }
    const size_t colon = text.find(": ");
    std::string message = colon == std::string::npos ? text : text.substr(colon + 2);
    if (!message.empty() && message.back() == '\n') message.pop_back();
    lines.push_back({raw.prio, category, message});
  }
  return lines;
}

SLine Trace(const std::string& category, const std::string& message) {
  return {ANDROID_LOG_VERBOSE, category, message};
}
SLine Error(const std::string& message) { return {ANDROID_LOG_ERROR, "", message}; }
SLine Warn(const std::string& message) { return {ANDROID_LOG_WARN, "", message}; }

std::vector<std::string> Names(const std::string& list) {
  std::vector<std::string> names;
  std::stringstream in(list);
  std::string name;
  while (std::getline(in, name, ',')) {
    name.erase(0, name.find_first_not_of(' '));
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

// The saved bytes of a command with its saved id (its address) blanked, so
// that two commands with equal fields compare equal.
std::vector<uint8_t> FieldBytes(CObject* object) {
  std::vector<uint8_t> bytes = SaveOne(object);
  const std::string name = object->GetClassName();
  auto at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
  if (at != bytes.end() && bytes.end() - at >= static_cast<std::ptrdiff_t>(name.size() + 4))
    std::fill(at + name.size(), at + name.size() + 4, 0);
  return bytes;
}

// Argument values of a call: non-zero, different per position, pointing at
// memory large enough for what a Record reads.
constexpr size_t kPositions = 16;
constexpr size_t kItems = 16;

template <class T>
struct IsHandle
    : std::integral_constant<bool, std::is_pointer<T>::value && std::is_class<std::remove_pointer_t<T>>::value &&
                                       !std::is_const<std::remove_pointer_t<T>>::value> {};

template <class T>
T ValueAt(size_t i) {
  using Item = std::remove_const_t<std::remove_pointer_t<T>>;
  if constexpr (std::is_integral<T>::value) {
    return static_cast<T>(1 + i);
  } else if constexpr (IsHandle<T>::value) {
    return reinterpret_cast<T>(static_cast<uintptr_t>(0x1000 + 0x100 * i));
  } else if constexpr (std::is_same<T, void*>::value || std::is_same<T, const void*>::value) {
    static unsigned char bytes[kPositions][256];
    return bytes[i];
  } else if constexpr (std::is_same<T, const char*>::value) {
    // Longer than any length that a lengths array gives.
    static char texts[kPositions][32];
    std::snprintf(texts[i], sizeof(texts[i]), "text %zu of a call, padded out", i);
    return texts[i];
  } else if constexpr (std::is_same<T, const char**>::value) {
    static const char* strings[kPositions][kItems];
    std::fill(std::begin(strings[i]), std::end(strings[i]), ValueAt<const char*>(i));
    return strings[i];
  } else if constexpr (std::is_same<T, const unsigned char**>::value) {
    static const unsigned char* binaries[kPositions][kItems];
    std::fill(std::begin(binaries[i]), std::end(binaries[i]),
              static_cast<const unsigned char*>(ValueAt<const void*>(i)));
    return binaries[i];
  } else if constexpr (std::is_same<T, const cl_image_format*>::value) {
    static cl_image_format formats[kPositions];
    formats[i] = {static_cast<cl_channel_order>(0x10B0 + i), static_cast<cl_channel_type>(0x10D0 + i)};
    return &formats[i];
  } else if constexpr (std::is_same<T, const cl_image_desc*>::value) {
    static cl_image_desc descs[kPositions];
    descs[i] = cl_image_desc();
    descs[i].image_type = CL_MEM_OBJECT_IMAGE2D;
    descs[i].image_width = 2 + i;
    descs[i].image_height = 3 + i;
    return &descs[i];
  } else if constexpr (std::is_same<Item, intptr_t>::value) {
    // Context and import properties: one pair and the terminator.
    static intptr_t lists[kPositions][3];
    lists[i][0] = 0x1084;
    lists[i][1] = static_cast<intptr_t>(0x70 + i);
    lists[i][2] = 0;
    return lists[i];
  } else if constexpr (std::is_integral<Item>::value || IsHandle<Item>::value) {
    static Item items[kPositions][kItems];
    std::fill(std::begin(items[i]), std::end(items[i]), ValueAt<Item>(i));
    return items[i];
  } else {
    static_assert(sizeof(T) == 0, "no test value for this parameter type");
  }
}

// A value that is not 0 and that no function may read through.
template <class T>
T Garbage() {
  if constexpr (std::is_pointer<T>::value) {
    return reinterpret_cast<T>(static_cast<uintptr_t>(8));
  } else {
    return static_cast<T>(0x7F);
  }
}

// One record function: calls it with the values above, the one at zeroAt
// (if any) replaced by 0, and records the same arguments straight into its
// class for comparison.
struct SRow {
  std::string function;
  std::string className;  // empty: attaches nothing
  std::vector<std::string> params;
  std::vector<std::string> rejected;
  std::function<u32(ZQProgram*, int)> call;
  std::function<std::vector<uint8_t>(int)> expected;
};

template <class Command, class... P, size_t... I>
SRow MakeRow(const char* function, u32 (*fn)(ZQProgram*, P...), const char* params, const char* rejected,
             std::index_sequence<I...>) {
  SRow row{function, Command::s_rtti.m_szClassName, Names(params), Names(rejected), {}, {}};
  row.call = [fn](ZQProgram* node, int zeroAt) {
    return fn(node, (static_cast<int>(I) == zeroAt ? P{} : ValueAt<P>(I))...);
  };
  row.expected = [](int zeroAt) {
    TRef<Command> command(new Command);
    command->Record((static_cast<int>(I) == zeroAt ? P{} : ValueAt<P>(I))...);
    return FieldBytes(command.get());
  };
  return row;
}

template <class Command, class... P>
SRow Row(const char* function, u32 (*fn)(ZQProgram*, P...), const char* params, const char* rejected = "") {
  return MakeRow<Command>(function, fn, params, rejected, std::index_sequence_for<P...>());
}

// The recording functions of the handle interface, as its documentation
// lists them: arguments after the node, and those rejected when 0.
const std::vector<SRow>& VopaRows() {
  static const std::vector<SRow> rows = {
      Row<CCLCreateContext>("Vopa_AttachclCreateContext", &Vopa_AttachclCreateContext,
                            "properties, num_devices, devices, context", "num_devices, devices, context"),
      Row<CCLRetainContext>("Vopa_AttachclRetainContext", &Vopa_AttachclRetainContext, "context", "context"),
      Row<CCLReleaseContext>("Vopa_AttachclReleaseContext", &Vopa_AttachclReleaseContext, "context", "context"),
      Row<CCLCreateCommandQueue>("Vopa_AttachclCreateCommandQueue", &Vopa_AttachclCreateCommandQueue,
                                 "context, device, properties, queue", "context, device, queue"),
      Row<CCLRetainCommandQueue>("Vopa_AttachclRetainCommandQueue", &Vopa_AttachclRetainCommandQueue, "queue", "queue"),
      Row<CCLReleaseCommandQueue>("Vopa_AttachclReleaseCommandQueue", &Vopa_AttachclReleaseCommandQueue, "queue",
                                  "queue"),
      Row<CCLCreateBuffer>("Vopa_AttachclCreateBuffer", &Vopa_AttachclCreateBuffer,
                           "context, flags, size, host_ptr, mem", "context, size, mem"),
      Row<CCLCreateImage>("Vopa_AttachclCreateImage", &Vopa_AttachclCreateImage,
                          "context, flags, image_format, image_desc, host_ptr, mem",
                          "context, image_format, image_desc, mem"),
      Row<CCLRetainMemObject>("Vopa_AttachclRetainMemObject", &Vopa_AttachclRetainMemObject, "mem", "mem"),
      Row<CCLReleaseMemObject>("Vopa_AttachclReleaseMemObject", &Vopa_AttachclReleaseMemObject, "mem", "mem"),
      Row<CCLSVMAlloc>("Vopa_AttachclSVMAlloc", &Vopa_AttachclSVMAlloc, "context, flags, size, alignment, svm_ptr",
                       "context, flags, size, svm_ptr"),
      Row<CCLSVMFree>("Vopa_AttachclSVMFree", &Vopa_AttachclSVMFree, "context, svm_ptr", "context, svm_ptr"),
      Row<CCLCreateProgramWithSource>("Vopa_AttachclCreateProgramWithSource", &Vopa_AttachclCreateProgramWithSource,
                                      "context, count, strings, lengths, program", "context, count, strings, program"),
      Row<CCLCreateProgramWithBinary>("Vopa_AttachclCreateProgramWithBinary", &Vopa_AttachclCreateProgramWithBinary,
                                      "context, num_devices, device_list, lengths, binaries, program",
                                      "context, num_devices, device_list, lengths, binaries, program"),
      Row<CCLRetainProgram>("Vopa_AttachclRetainProgram", &Vopa_AttachclRetainProgram, "program", "program"),
      Row<CCLReleaseProgram>("Vopa_AttachclReleaseProgram", &Vopa_AttachclReleaseProgram, "program", "program"),
      Row<CCLBuildProgram>("Vopa_AttachclBuildProgram", &Vopa_AttachclBuildProgram,
                           "program, num_devices, device_list, options", "program"),
      Row<CCLCreateKernel>("Vopa_AttachclCreateKernel", &Vopa_AttachclCreateKernel, "program, kernel_name, kernel",
                           "program, kernel_name, kernel"),
      Row<CCLCreateKernelsInProgram>("Vopa_AttachclCreateKernelsInProgram", &Vopa_AttachclCreateKernelsInProgram,
                                     "program, num_kernels, kernels", "program, kernels"),
      Row<CCLRetainKernel>("Vopa_AttachclRetainKernel", &Vopa_AttachclRetainKernel, "kernel", "kernel"),
      Row<CCLReleaseKernel>("Vopa_AttachclReleaseKernel", &Vopa_AttachclReleaseKernel, "kernel", "kernel"),
      Row<CCLSetKernelArg>("Vopa_AttachclSetKernelArg", &Vopa_AttachclSetKernelArg,
                           "kernel, arg_index, arg_size, arg_value", "kernel, arg_size, arg_value"),
      Row<CCLRetainEvent>("Vopa_AttachclRetainEvent", &Vopa_AttachclRetainEvent, "event", "event"),
      Row<CCLReleaseEvent>("Vopa_AttachclReleaseEvent", &Vopa_AttachclReleaseEvent, "event", "event"),
      Row<CCLWaitForEvents>("Vopa_AttachclWaitForEvents", &Vopa_AttachclWaitForEvents, "num_events, event_list",
                            "num_events, event_list"),
      Row<CCLFlush>("Vopa_AttachclFlush", &Vopa_AttachclFlush, "command_queue", "command_queue"),
      Row<CCLFinish>("Vopa_AttachclFinish", &Vopa_AttachclFinish, "command_queue", "command_queue"),
      Row<CCLEnqueueReadBuffer>("Vopa_AttachclEnqueueReadBuffer", &Vopa_AttachclEnqueueReadBuffer,
                                "command_queue, buffer, blocking_read, offset, size, ptr, num_events, "
                                "event_wait_list, event",
                                "command_queue, buffer, size, ptr"),
      Row<CCLEnqueueWriteBuffer>("Vopa_AttachclEnqueueWriteBuffer", &Vopa_AttachclEnqueueWriteBuffer,
                                 "command_queue, buffer, blocking_write, offset, size, ptr, num_events, "
                                 "event_wait_list, event",
                                 "command_queue, buffer, size, ptr"),
      Row<CCLEnqueueCopyBufferToImage>("Vopa_AttachclEnqueueCopyBufferToImage", &Vopa_AttachclEnqueueCopyBufferToImage,
                                       "command_queue, src_buffer, dst_image, src_offset, dst_origin, region, "
                                       "num_events, event_wait_list, event",
                                       "command_queue, src_buffer, dst_image, dst_origin, region"),
      Row<CCLEnqueueMapBuffer>("Vopa_AttachclEnqueueMapBuffer", &Vopa_AttachclEnqueueMapBuffer,
                               "command_queue, buffer, blocking_map, map_flags, offset, size, num_events, "
                               "event_wait_list, event, mapped_ptr",
                               "command_queue, buffer, map_flags, size, mapped_ptr"),
      Row<CCLEnqueueUnmapMemObject>("Vopa_AttachclEnqueueUnmapMemObject", &Vopa_AttachclEnqueueUnmapMemObject,
                                    "command_queue, memobj, mapped_ptr, num_events, event_wait_list, event",
                                    "command_queue, memobj, mapped_ptr"),
      Row<CCLEnqueueNDRangeKernel>("Vopa_AttachclEnqueueNDRangeKernel", &Vopa_AttachclEnqueueNDRangeKernel,
                                   "command_queue, kernel, work_dim, global_work_offset, global_work_size, "
                                   "local_work_size, num_events, event_wait_list, event",
                                   "command_queue, kernel, work_dim, global_work_size"),
      Row<CCLEnqueueMarker>("Vopa_AttachclEnqueueMarker", &Vopa_AttachclEnqueueMarker, "command_queue, event",
                            "command_queue, event"),
      Row<CCLEnqueueMarkerWithWaitList>("Vopa_AttachclEnqueueMarkerWithWaitList",
                                        &Vopa_AttachclEnqueueMarkerWithWaitList,
                                        "command_queue, num_events, event_wait_list, event", "command_queue"),
      Row<CCLEnqueueSVMMap>("Vopa_AttachclEnqueueSVMMap", &Vopa_AttachclEnqueueSVMMap,
                            "command_queue, blocking_map, flags, svm_ptr, size, num_events, event_wait_list, event",
                            "command_queue, flags, svm_ptr, size"),
      Row<CCLEnqueueSVMUnmap>("Vopa_AttachclEnqueueSVMUnmap", &Vopa_AttachclEnqueueSVMUnmap,
                              "command_queue, svm_ptr, num_events, event_wait_list, event", "command_queue, svm_ptr"),
  };
  return rows;
}

// The object-model twins take the same arguments and test none of them.
const std::vector<SRow>& ZQProgramRows() {
  static const std::vector<SRow> rows = [] {
    std::vector<SRow> all;
    auto add = [&](SRow row) { all.push_back(std::move(row)); };
    add(Row<CCLCreateContext>("ZQProgram_AttachCLCreateContext", &ZQProgram_AttachCLCreateContext,
                              "properties, num_devices, devices, context"));
    add(Row<CCLRetainContext>("ZQProgram_AttachCLRetainContext", &ZQProgram_AttachCLRetainContext, "context"));
    add(Row<CCLReleaseContext>("ZQProgram_AttachCLReleaseContext", &ZQProgram_AttachCLReleaseContext, "context"));
    add(Row<CCLCreateCommandQueue>("ZQProgram_AttachCLCreateCommandQueue", &ZQProgram_AttachCLCreateCommandQueue,
                                   "context, device, properties, queue"));
    add(Row<CCLRetainCommandQueue>("ZQProgram_AttachCLRetainCommandQueue", &ZQProgram_AttachCLRetainCommandQueue,
                                   "queue"));
    add(Row<CCLReleaseCommandQueue>("ZQProgram_AttachCLReleaseCommandQueue", &ZQProgram_AttachCLReleaseCommandQueue,
                                    "queue"));
    add(Row<CCLCreateBuffer>("ZQProgram_AttachCLCreateBuffer", &ZQProgram_AttachCLCreateBuffer,
                             "context, flags, size, host_ptr, mem"));
    add(Row<CCLCreateImage>("ZQProgram_AttachCLCreateImage", &ZQProgram_AttachCLCreateImage,
                            "context, flags, format, desc, host_ptr, mem"));
    add(Row<CCLRetainMemObject>("ZQProgram_AttachCLRetainMemObject", &ZQProgram_AttachCLRetainMemObject, "mem"));
    add(Row<CCLReleaseMemObject>("ZQProgram_AttachCLReleaseMemObject", &ZQProgram_AttachCLReleaseMemObject, "mem"));
    add(Row<CCLSVMAlloc>("ZQProgram_AttachCLSVMAlloc", &ZQProgram_AttachCLSVMAlloc,
                         "context, flags, size, alignment, svm_ptr"));
    add(Row<CCLSVMFree>("ZQProgram_AttachCLSVMFree", &ZQProgram_AttachCLSVMFree, "context, svm_ptr"));
    add(Row<CCLCreateProgramWithSource>("ZQProgram_AttachCLCreateProgramWithSource",
                                        &ZQProgram_AttachCLCreateProgramWithSource,
                                        "context, count, strings, lengths, program"));
    add(Row<CCLCreateProgramWithBinary>("ZQProgram_AttachCLCreateProgramWithBinary",
                                        &ZQProgram_AttachCLCreateProgramWithBinary,
                                        "context, num_devices, device_list, lengths, binaries, program"));
    add(Row<CCLRetainProgram>("ZQProgram_AttachCLRetainProgram", &ZQProgram_AttachCLRetainProgram, "program"));
    add(Row<CCLReleaseProgram>("ZQProgram_AttachCLReleaseProgram", &ZQProgram_AttachCLReleaseProgram, "program"));
    add(Row<CCLBuildProgram>("ZQProgram_AttachCLBuildProgram", &ZQProgram_AttachCLBuildProgram,
                             "program, num_devices, device_list, options"));
    add(Row<CCLCreateKernel>("ZQProgram_AttachCLCreateKernel", &ZQProgram_AttachCLCreateKernel,
                             "program, kernel_name, kernel"));
    add(Row<CCLCreateKernelsInProgram>("ZQProgram_AttachCLCreateKernelsInProgram",
                                       &ZQProgram_AttachCLCreateKernelsInProgram, "program, num_kernels, kernels"));
    add(Row<CCLRetainKernel>("ZQProgram_AttachCLRetainKernel", &ZQProgram_AttachCLRetainKernel, "kernel"));
    add(Row<CCLReleaseKernel>("ZQProgram_AttachCLReleaseKernel", &ZQProgram_AttachCLReleaseKernel, "kernel"));
    add(Row<CCLSetKernelArg>("ZQProgram_AttachCLSetKernelArg", &ZQProgram_AttachCLSetKernelArg,
                             "kernel, arg_index, arg_size, arg_value"));
    add(Row<CCLRetainEvent>("ZQProgram_AttachCLRetainEvent", &ZQProgram_AttachCLRetainEvent, "event"));
    add(Row<CCLReleaseEvent>("ZQProgram_AttachCLReleaseEvent", &ZQProgram_AttachCLReleaseEvent, "event"));
    add(Row<CCLWaitForEvents>("ZQProgram_AttachCLWaitForEvents", &ZQProgram_AttachCLWaitForEvents,
                              "num_events, event_list"));
    add(Row<CCLFlush>("ZQProgram_AttachCLFlush", &ZQProgram_AttachCLFlush, "queue"));
    add(Row<CCLFinish>("ZQProgram_AttachCLFinish", &ZQProgram_AttachCLFinish, "queue"));
    add(Row<CCLEnqueueReadBuffer>("ZQProgram_AttachCLEnqueueReadBuffer", &ZQProgram_AttachCLEnqueueReadBuffer,
                                  "queue, buffer, blocking_read, offset, size, ptr, num_events, wait_list, event"));
    add(Row<CCLEnqueueWriteBuffer>("ZQProgram_AttachCLEnqueueWriteBuffer", &ZQProgram_AttachCLEnqueueWriteBuffer,
                                   "queue, buffer, blocking_write, offset, size, ptr, num_events, wait_list, event"));
    SRow copy = Row<CCLEnqueueCopyBufferToImage>(
        "ZQProgram_AttachCLEnqueueCopyBufferToImage", &ZQProgram_AttachCLEnqueueCopyBufferToImage,
        "queue, src_buffer, dst_image, src_offset, dst_origin, region, num_events, wait_list, event");
    copy.className.clear();
    add(copy);
    add(Row<CCLEnqueueMapBuffer>(
        "ZQProgram_AttachCLEnqueueMapBuffer", &ZQProgram_AttachCLEnqueueMapBuffer,
        "queue, buffer, blocking_map, map_flags, offset, size, num_events, wait_list, event, mapped_ptr"));
    add(Row<CCLEnqueueUnmapMemObject>("ZQProgram_AttachCLEnqueueUnmapMemObject",
                                      &ZQProgram_AttachCLEnqueueUnmapMemObject,
                                      "queue, mem, mapped_ptr, num_events, wait_list, event"));
    add(Row<CCLEnqueueNDRangeKernel>("ZQProgram_AttachCLEnqueueNDRangeKernel", &ZQProgram_AttachCLEnqueueNDRangeKernel,
                                     "queue, kernel, work_dim, global_work_offset, global_work_size, "
                                     "local_work_size, num_events, wait_list, event"));
    add(Row<CCLEnqueueMarker>("ZQProgram_AttachCLEnqueueMarker", &ZQProgram_AttachCLEnqueueMarker, "queue, event"));
    add(Row<CCLEnqueueMarkerWithWaitList>("ZQProgram_AttachCLEnqueueMarkerWithWaitList",
                                          &ZQProgram_AttachCLEnqueueMarkerWithWaitList,
                                          "queue, num_events, wait_list, event"));
    add(Row<CCLEnqueueSVMMap>("ZQProgram_AttachCLEnqueueSVMMap", &ZQProgram_AttachCLEnqueueSVMMap,
                              "queue, blocking_map, flags, svm_ptr, size, num_events, wait_list, event"));
    add(Row<CCLEnqueueSVMUnmap>("ZQProgram_AttachCLEnqueueSVMUnmap", &ZQProgram_AttachCLEnqueueSVMUnmap,
                                "queue, svm_ptr, num_events, wait_list, event"));
    add(Row<CCLImportMemory>("ZQProgram_AttachCLImportMemory", &ZQProgram_AttachCLImportMemory,
                             "context, flags, properties, memory, size, mem"));
    add(Row<CCLPrepareMemoryCopy>("ZQProgram_AttachCLPrepareMemoryCopy", &ZQProgram_AttachCLPrepareMemoryCopy,
                                  "context, num_devices, devices, kernel_key"));
    add(Row<CCLEnqueueMemoryCopy>("ZQProgram_AttachCLEnqueueMemoryCopy", &ZQProgram_AttachCLEnqueueMemoryCopy,
                                  "queue, kernel_key, blocking, dst, src, copyLength, dstStride, srcStride, "
                                  "dimension"));
    return all;
  }();
  return rows;
}

template <class... P>
std::function<u32(ZQProgram*)> Unsupported(u32 (*fn)(ZQProgram*, P...)) {
  return [fn](ZQProgram* node) { return fn(node, Garbage<P>()...); };
}

#define ZQ_UNSUPPORTED(name) \
  { #name, Unsupported(&name) }
const std::vector<std::pair<std::string, std::function<u32(ZQProgram*)>>> kUnsupported = {
    ZQ_UNSUPPORTED(Vopa_AttachclCreateSubDevices),
    ZQ_UNSUPPORTED(Vopa_AttachclRetainDevice),
    ZQ_UNSUPPORTED(Vopa_AttachclReleaseDevice),
    ZQ_UNSUPPORTED(Vopa_AttachclCreateContextFromType),
    ZQ_UNSUPPORTED(Vopa_AttachclCreateCommandQueueWithProperties),
    ZQ_UNSUPPORTED(Vopa_AttachclSetCommandQueueProperty),
    ZQ_UNSUPPORTED(Vopa_AttachclCreateSubBuffer),
    ZQ_UNSUPPORTED(Vopa_AttachclCreateImage2D),
    ZQ_UNSUPPORTED(Vopa_AttachclCreateImage3D),
    ZQ_UNSUPPORTED(Vopa_AttachclCreatePipe),
    ZQ_UNSUPPORTED(Vopa_AttachclImportMemoryARM),
    ZQ_UNSUPPORTED(Vopa_AttachclCreateSampler),
    ZQ_UNSUPPORTED(Vopa_AttachclCreateSamplerWithProperties),
    ZQ_UNSUPPORTED(Vopa_AttachclRetainSampler),
    ZQ_UNSUPPORTED(Vopa_AttachclReleaseSampler),
    ZQ_UNSUPPORTED(Vopa_AttachclCreateProgramWithBuiltInKernels),
    ZQ_UNSUPPORTED(Vopa_AttachclCompileProgram),
    ZQ_UNSUPPORTED(Vopa_AttachclLinkProgram),
    ZQ_UNSUPPORTED(Vopa_AttachclUnloadCompiler),
    ZQ_UNSUPPORTED(Vopa_AttachclUnloadPlatformCompiler),
    ZQ_UNSUPPORTED(Vopa_AttachclSetKernelArgSVMPointer),
    ZQ_UNSUPPORTED(Vopa_AttachclSetKernelExecInfo),
    ZQ_UNSUPPORTED(Vopa_AttachclCreateUserEvent),
    ZQ_UNSUPPORTED(Vopa_AttachclSetUserEventStatus),
    ZQ_UNSUPPORTED(Vopa_AttachclEnqueueReadBufferRect),
    ZQ_UNSUPPORTED(Vopa_AttachclEnqueueWriteBufferRect),
    ZQ_UNSUPPORTED(Vopa_AttachclEnqueueFillBuffer),
    ZQ_UNSUPPORTED(Vopa_AttachclEnqueueCopyBuffer),
    ZQ_UNSUPPORTED(Vopa_AttachclEnqueueCopyBufferRect),
    ZQ_UNSUPPORTED(Vopa_AttachclEnqueueReadImage),
    ZQ_UNSUPPORTED(Vopa_AttachclEnqueueWriteImage),
    ZQ_UNSUPPORTED(Vopa_AttachclEnqueueFillImage),
    ZQ_UNSUPPORTED(Vopa_AttachclEnqueueCopyImage),
    ZQ_UNSUPPORTED(Vopa_AttachclEnqueueCopyImageToBuffer),
    ZQ_UNSUPPORTED(Vopa_AttachclEnqueueMapImage),
    ZQ_UNSUPPORTED(Vopa_AttachclEnqueueMigrateMemObjects),
    ZQ_UNSUPPORTED(Vopa_AttachclEnqueueTask),
    ZQ_UNSUPPORTED(Vopa_AttachclEnqueueBarrier),
    ZQ_UNSUPPORTED(Vopa_AttachclEnqueueBarrierWithWaitList),
    ZQ_UNSUPPORTED(Vopa_AttachclEnqueueWaitForEvents),
    ZQ_UNSUPPORTED(Vopa_AttachclEnqueueSVMFree),
    ZQ_UNSUPPORTED(Vopa_AttachclEnqueueSVMMemFill),
    ZQ_UNSUPPORTED(Vopa_AttachclEnqueueSVMMemcpy),
};
#undef ZQ_UNSUPPORTED

CCommand* OnlyCommand(CProgram& program) {
  std::vector<CCommand*> held;
  for (const TRef<CCommand>& slot : program.m_kCommands)
    if (slot) held.push_back(slot.get());
  return held.size() == 1 ? held[0] : nullptr;
}

size_t CommandCount(CProgram& program) {
  return static_cast<size_t>(std::count_if(program.m_kCommands.begin(), program.m_kCommands.end(),
                                           [](const TRef<CCommand>& slot) { return bool(slot); }));
}

TEST(HandleRecordInterface, EachArgumentIsRecordedOrRejected) {
  ASSERT_EQ(VopaRows().size(), 37u);
  for (const SRow& row : VopaRows()) {
    SCOPED_TRACE(row.function);
    for (int zeroAt = -1; zeroAt < static_cast<int>(row.params.size()); ++zeroAt) {
      const std::string zeroed = zeroAt < 0 ? "none" : row.params[static_cast<size_t>(zeroAt)];
      SCOPED_TRACE("zero: " + zeroed);
      const bool rejected = std::count(row.rejected.begin(), row.rejected.end(), zeroed) > 0;
      TRef<CProgram> node(new CProgram);
      LogCapture log;
      const u32 result = row.call(node.get(), zeroAt);
      const std::vector<SLine> lines = Lines(log);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines[0], Trace("Attach", row.function));
      if (rejected) {
        EXPECT_EQ(result, ZQ_ERR_INVALID_PARAMETER);
        EXPECT_EQ(lines, (std::vector<SLine>{Trace("Attach", row.function), Error("invalid parameter")}));
        EXPECT_EQ(CommandCount(*node), 0u);
        continue;
      }
      EXPECT_EQ(result, ZQ_OK);
      CCommand* command = OnlyCommand(*node);
      ASSERT_NE(command, nullptr);
      EXPECT_STREQ(command->GetClassName(), row.className.c_str());
      EXPECT_EQ(command->m_pParent, node.get());
      EXPECT_EQ(command->RefCount(), 1u);
      EXPECT_EQ(FieldBytes(command), row.expected(zeroAt));
    }
  }
}

TEST(HandleRecordInterface, NullNodeIsRejectedBeforeAnything) {
  for (const SRow& row : VopaRows()) {
    LogCapture log;
    EXPECT_EQ(row.call(nullptr, -1), ZQ_ERR_INVALID_PARAMETER) << row.function;
    EXPECT_EQ(Lines(log), (std::vector<SLine>{Trace("Attach", row.function), Error("invalid parameter")}));
  }
}

TEST(HandleRecordInterface, UnsupportedCallsAnswer3AndReadNothing) {
  ASSERT_EQ(kUnsupported.size(), 43u);
  for (const auto& call : kUnsupported) {
    // Neither the node nor any argument points at readable memory.
    for (ZQProgram* node : {static_cast<ZQProgram*>(nullptr), Garbage<ZQProgram*>()}) {
      LogCapture log;
      EXPECT_EQ(call.second(node), ZQ_ERR_NOT_SUPPORTED) << call.first;
      EXPECT_EQ(Lines(log), (std::vector<SLine>{Trace("Attach", call.first), Warn("no implementation for recording")}));
    }
  }
}

// A memory object made by a call that is not recorded is not held by the
// recording: a kernel argument naming it would replay as this process's raw
// bytes, which the driver takes for a memory object. Such an argument answers
// 3, in both interfaces, and attaches a command that no replay resolves,
// until the object's last recorded release; a recorded buffer at its
// address later is one again.
TEST(HandleRecordInterface, MemoryObjectsTheRecordingDoesNotHoldAreNoKernelArguments) {
  using Create = std::function<u32(ZQProgram*, cl_mem)>;
  const std::vector<std::pair<const char*, Create>> creations = {
      {"Vopa_AttachclCreateSubBuffer",
       [](ZQProgram* n, cl_mem m) { return Vopa_AttachclCreateSubBuffer(n, nullptr, 0, 0, nullptr, m); }},
      {"Vopa_AttachclCreateImage2D",
       [](ZQProgram* n, cl_mem m) { return Vopa_AttachclCreateImage2D(n, nullptr, 0, nullptr, 4, 4, 0, nullptr, m); }},
      {"Vopa_AttachclCreateImage3D",
       [](ZQProgram* n, cl_mem m) {
         return Vopa_AttachclCreateImage3D(n, nullptr, 0, nullptr, 4, 4, 4, 0, 0, nullptr, m);
       }},
      {"Vopa_AttachclCreatePipe",
       [](ZQProgram* n, cl_mem m) { return Vopa_AttachclCreatePipe(n, nullptr, 0, 4, 4, nullptr, m); }},
      {"Vopa_AttachclImportMemoryARM",
       [](ZQProgram* n, cl_mem m) { return Vopa_AttachclImportMemoryARM(n, nullptr, 0, nullptr, nullptr, 64, m); }},
  };
  auto* kernel = reinterpret_cast<cl_kernel>(0x60);
  auto* context = reinterpret_cast<cl_context>(0x30);
  uintptr_t address = 0x9100;
  for (const auto& [name, create] : creations) {
    SCOPED_TRACE(name);
    cl_mem mem = reinterpret_cast<cl_mem>(address);
    address += 0x100;
    TRef<CProgram> node(new CProgram);
    LogCapture log;
    EXPECT_EQ(create(node.get(), mem), ZQ_ERR_NOT_SUPPORTED);
    EXPECT_EQ(Vopa_AttachclRetainMemObject(node.get(), mem), ZQ_OK);
    EXPECT_EQ(Vopa_AttachclReleaseMemObject(node.get(), mem), ZQ_OK);
    ASSERT_EQ(CommandCount(*node), 2u);
    EXPECT_EQ(Vopa_AttachclSetKernelArg(node.get(), kernel, 3, sizeof(mem), &mem), ZQ_ERR_NOT_SUPPORTED);
    EXPECT_EQ(ZQProgram_AttachCLSetKernelArg(node.get(), kernel, 3, sizeof(mem), &mem), ZQ_ERR_NOT_SUPPORTED);
    EXPECT_EQ(log.Count("CCLSetKernelArg::Record: the memory object of arg_index(3) was not recorded"), 2u);
    // Attached as a memory argument that no replay resolves, so that the
    // replay stops there rather than keep the argument set before.
    ASSERT_EQ(CommandCount(*node), 4u);
    for (size_t i : {2u, 3u}) {
      auto* unresolved = static_cast<CCLSetKernelArg*>(node->m_kCommands[i].get());
      EXPECT_EQ(unresolved->m_clMem, Recorded(mem));
      EXPECT_EQ(unresolved->m_index, 3u);
      EXPECT_TRUE(unresolved->m_kBuffer.empty());
    }

    // Its last release: the value is only bytes now.
    EXPECT_EQ(Vopa_AttachclReleaseMemObject(node.get(), mem), ZQ_OK);
    EXPECT_EQ(Vopa_AttachclSetKernelArg(node.get(), kernel, 3, sizeof(mem), &mem), ZQ_OK);
    ASSERT_EQ(CommandCount(*node), 6u);
    auto* bytes = static_cast<CCLSetKernelArg*>(node->m_kCommands[5].get());
    EXPECT_EQ(bytes->m_clMem, 0u);
    EXPECT_EQ(bytes->m_kBuffer.size(), sizeof(mem));

    // A buffer at its address while it is noted: a recorded memory object.
    EXPECT_EQ(create(node.get(), mem), ZQ_ERR_NOT_SUPPORTED);
    EXPECT_EQ(Vopa_AttachclCreateBuffer(node.get(), context, CL_MEM_READ_WRITE, 64, nullptr, mem), ZQ_OK);
    EXPECT_EQ(Vopa_AttachclSetKernelArg(node.get(), kernel, 3, sizeof(mem), &mem), ZQ_OK);
    auto* buffer = static_cast<CCLSetKernelArg*>(node->m_kCommands[7].get());
    EXPECT_EQ(buffer->m_clMem, Recorded(mem));
    EXPECT_EQ(Vopa_AttachclReleaseMemObject(node.get(), mem), ZQ_OK);
  }
}

TEST(HandleRecordInterface, BitFieldsAreTestedWithAll64Bits) {
  const u64 highOnly = u64{1} << 40;
  auto* queue = reinterpret_cast<cl_command_queue>(0x40);
  auto* buffer = reinterpret_cast<cl_mem>(0x50);
  int memory[4] = {};
  TRef<CProgram> node(new CProgram);
  EXPECT_EQ(
      Vopa_AttachclEnqueueMapBuffer(node.get(), queue, buffer, CL_TRUE, highOnly, 0, 16, 0, nullptr, nullptr, memory),
      ZQ_OK);
  EXPECT_EQ(Vopa_AttachclSVMAlloc(node.get(), reinterpret_cast<cl_context>(0x30), highOnly, 16, 0, memory), ZQ_OK);
  EXPECT_EQ(Vopa_AttachclEnqueueSVMMap(node.get(), queue, CL_TRUE, highOnly, memory, 16, 0, nullptr, nullptr), ZQ_OK);
  ASSERT_EQ(CommandCount(*node), 3u);
  EXPECT_EQ(static_cast<CCLEnqueueMapBuffer*>(node->m_kCommands[0].get())->m_map_flags, highOnly);
  EXPECT_EQ(static_cast<CCLSVMAlloc*>(node->m_kCommands[1].get())->m_flags, highOnly);
  EXPECT_EQ(static_cast<CCLEnqueueSVMMap*>(node->m_kCommands[2].get())->m_flags, highOnly);

  EXPECT_EQ(Vopa_AttachclEnqueueMapBuffer(node.get(), queue, buffer, CL_TRUE, 0, 0, 16, 0, nullptr, nullptr, memory),
            ZQ_ERR_INVALID_PARAMETER);
  EXPECT_EQ(CommandCount(*node), 3u);
}

TEST(HandleRecordInterface, EveryCallAttachesOneMoreCommandWhatItsRecordAnswers) {
  // No class test on the node; a failing device query of the record is only logged.
  TRef<COp> node(new COp(ZQ_PROGRAM_ANY, "op"));
  cl_device_id devices[] = {reinterpret_cast<cl_device_id>(0x20)};
  auto* context = reinterpret_cast<cl_context>(0x30);
  LogCapture log;
  EXPECT_EQ(Vopa_AttachclCreateContext(node.get(), nullptr, 1, devices, context), ZQ_OK);
  EXPECT_EQ(Vopa_AttachclCreateContext(node.get(), nullptr, 1, devices, context), ZQ_OK);
  EXPECT_EQ(log.Count("CCLCreateContext::Record: GetDeviceInfo() is failed(26)"), 2u);
  ASSERT_EQ(CommandCount(*node), 2u);
  EXPECT_NE(node->m_kCommands[0].get(), node->m_kCommands[1].get());
  EXPECT_EQ(FieldBytes(node->m_kCommands[0].get()), FieldBytes(node->m_kCommands[1].get()));
}

// On a 64-bit host a size, offset or host range that the stream's 32 bits
// cannot hold refuses the call whole; one just below records as it is.
TEST(HandleRecordInterface, ValuesBeyond32BitsRefuseTheCall) {
  if (!kRecordsKeys) GTEST_SKIP() << "every size a 32-bit call takes fits";
  constexpr u64 k4G = u64{1} << 32;
  auto* context = reinterpret_cast<cl_context>(0x30);
  auto* queue = reinterpret_cast<cl_command_queue>(0x40);
  auto* buffer = reinterpret_cast<cl_mem>(0x50);
  static char host[16];
  void* dst = reinterpret_cast<void*>(static_cast<uintptr_t>(0x7f00'1000'0000));
  const u32 wideCopy[13] = {1, 0xFFFF'FFFF, 0, 0, 0, 1, 0, 0, 0, 2, 1, 1, 1};  // dst reaches 4 GiB
  const auto create = [&](u64 size) {
    return [=](ZQProgram* n) {
      return Vopa_AttachclCreateBuffer(n, context, CL_MEM_READ_WRITE, size, nullptr, buffer);
    };
  };
  const auto write = [&](u64 offset, u64 size) {
    return [=](ZQProgram* n) {
      return Vopa_AttachclEnqueueWriteBuffer(n, queue, buffer, CL_TRUE, offset, size, host, 0, nullptr, nullptr);
    };
  };
  const auto read = [&](u64 offset, u64 size) {
    return [=](ZQProgram* n) {
      return ZQProgram_AttachCLEnqueueReadBuffer(n, queue, buffer, CL_TRUE, offset, size, host, 0, nullptr, nullptr);
    };
  };
  struct SCase {
    const char* what;
    std::function<u32(ZQProgram*)> record;
    const char* refusal;  // null: recorded, with value
    std::function<u32(CCommand&)> recorded;
    u32 value;
  };
  const auto size = [](CCommand& c) { return static_cast<CCLCreateBuffer&>(c).m_size; };
  const auto offset = [](CCommand& c) { return static_cast<CCLEnqueueWriteBuffer&>(c).m_offset; };
  const auto cb = [](CCommand& c) { return static_cast<CCLEnqueueReadBuffer&>(c).m_cb; };
  const SCase cases[] = {
      {"a 5 GiB buffer", create(5 * k4G / 4), "CCLCreateBuffer: size(5368709120) does not fit", {}, 0},
      {"a 4 GiB buffer", create(k4G), "CCLCreateBuffer: size(4294967296) does not fit", {}, 0},
      {"a buffer just below 4 GiB", create(k4G - 1), nullptr, size, 0xFFFF'FFFF},
      {"a write at 4 GiB + 64", write(k4G + 64, 16), "CCLEnqueueWriteBuffer: offset(4294967360) does not fit", {}, 0},
      {"a write of 4 GiB", write(0, k4G), "CCLEnqueueWriteBuffer: size(4294967296) does not fit", {}, 0},
      {"a write just below 4 GiB", write(k4G - 1, 1), nullptr, offset, 0xFFFF'FFFF},
      {"a read at 4 GiB", read(k4G, 16), "CCLEnqueueReadBuffer: offset(4294967296) does not fit", {}, 0},
      {"a read of 4 GiB", read(0, k4G), "CCLEnqueueReadBuffer: size(4294967296) does not fit", {}, 0},
      {"a read just below 4 GiB", read(0, k4G - 1), nullptr, cb, 0xFFFF'FFFF},
      {"a launch whose one dimension reaches 4 Gi work items",
       [&](ZQProgram* n) {
         const size_t global[2] = {16, static_cast<size_t>(k4G + 16)};
         return Vopa_AttachclEnqueueNDRangeKernel(n, queue, reinterpret_cast<cl_kernel>(0x60), 2, nullptr, global,
                                                  nullptr, 0, nullptr, nullptr);
       },
       "CCLEnqueueNDRangeKernel: global_work_size(4294967312) does not fit", {}, 0},
      {"a kernel argument of 4 GiB",
       [&](ZQProgram* n) {
         return Vopa_AttachclSetKernelArg(n, reinterpret_cast<cl_kernel>(0x60), 0, static_cast<size_t>(k4G), host);
       },
       "CCLSetKernelArg: arg_size(4294967296) does not fit", {}, 0},
      {"a host copy whose area reaches 4 GiB",
       [&](ZQProgram* n) { return Vopa_TreeNodeAttachDataCopy(n, 0, dst, host, wideCopy); },
       "CMemoryCopy: dst(0x7f0010000000, 4294967296 bytes) does not fit", {}, 0},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.what);
    TRef<CProgram> node(new CProgram);
    LogCapture log(ZQ_LOG_ERROR);
    const u32 result = c.record(node.get());
    if (c.refusal) {
      EXPECT_EQ(result, ZQ_ERR_INVALID_PARAMETER);
      EXPECT_EQ(log.Count(c.refusal), 1u);
      EXPECT_EQ(CommandCount(*node), 0u);  // nothing recorded
    } else {
      EXPECT_EQ(result, ZQ_OK);
      ASSERT_EQ(CommandCount(*node), 1u);
      EXPECT_EQ(c.recorded(*node->m_kCommands[0]), c.value);
      EXPECT_EQ(log.Count("does not fit"), 0u);
    }
  }

  // The driver's object of a refused creation lives on, unrecorded: an
  // argument naming it is not recorded as bytes, up to its last release.
  auto* kernel = reinterpret_cast<cl_kernel>(0x60);
  const cl_image_format format = {CL_RGBA, CL_UNSIGNED_INT8};
  cl_image_desc desc = {};
  desc.image_type = CL_MEM_OBJECT_IMAGE2D;
  desc.image_width = static_cast<size_t>(k4G);
  desc.image_height = 1;
  const std::pair<const char*, std::function<u32(ZQProgram*)>> refusedCreations[] = {
      {"a 5 GiB buffer", create(5 * k4G / 4)},
      {"an image 4 Gi wide",
       [&](ZQProgram* n) { return Vopa_AttachclCreateImage(n, context, 0, &format, &desc, nullptr, buffer); }},
      {"an import of 4 GiB",
       [&](ZQProgram* n) {
         return ZQProgram_AttachCLImportMemory(n, context, 0, nullptr, host, static_cast<size_t>(k4G), buffer);
       }},
  };
  for (const auto& [what, refused] : refusedCreations) {
    SCOPED_TRACE(what);
    TRef<CProgram> node(new CProgram);
    ASSERT_EQ(refused(node.get()), ZQ_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Vopa_AttachclSetKernelArg(node.get(), kernel, 0, sizeof(buffer), &buffer), ZQ_ERR_NOT_SUPPORTED);
    EXPECT_EQ(Vopa_AttachclReleaseMemObject(node.get(), buffer), ZQ_OK);
    EXPECT_EQ(Vopa_AttachclSetKernelArg(node.get(), kernel, 0, sizeof(buffer), &buffer), ZQ_OK);
    ASSERT_EQ(CommandCount(*node), 3u);
    EXPECT_EQ(static_cast<CCLSetKernelArg*>(node->m_kCommands[2].get())->m_kBuffer.size(), sizeof(buffer));
  }
}

TEST(ObjectModelRecordInterface, OnlyTheProgramIsTested) {
  ASSERT_EQ(ZQProgramRows().size(), 40u);
  for (const SRow& row : ZQProgramRows()) {
    SCOPED_TRACE(row.function);
    {
      LogCapture log;
      EXPECT_EQ(row.call(nullptr, -1), ZQ_ERR_INVALID_PARAMETER);
      EXPECT_EQ(Lines(log), (std::vector<SLine>{Trace("Attach", row.function)}));
    }
    for (int zeroAt = -1; zeroAt < static_cast<int>(row.params.size()); ++zeroAt) {
      TRef<CProgram> program(new CProgram);
      LogCapture log;
      EXPECT_EQ(row.call(program.get(), zeroAt), ZQ_OK) << zeroAt;
      EXPECT_EQ(Lines(log).at(0), Trace("Attach", row.function));
      if (row.className.empty()) {
        EXPECT_EQ(CommandCount(*program), 0u);
        EXPECT_EQ(Lines(log).size(), 1u);
        continue;
      }
      CCommand* command = OnlyCommand(*program);
      ASSERT_NE(command, nullptr);
      EXPECT_STREQ(command->GetClassName(), row.className.c_str());
      EXPECT_EQ(FieldBytes(command), row.expected(zeroAt)) << zeroAt;
    }
  }
}

TEST(ObjectModelRecordInterface, MemoryCopyWithoutItsArraysRecordsZeros) {
  TRef<CProgram> program(new CProgram);
  EXPECT_EQ(ZQProgram_AttachCLEnqueueMemoryCopy(program.get(), reinterpret_cast<cl_command_queue>(0x40),
                                                reinterpret_cast<cl_kernel>(0x60), CL_FALSE, nullptr, nullptr, 64,
                                                nullptr, nullptr, nullptr),
            ZQ_OK);
  auto* copy = static_cast<CCLEnqueueMemoryCopy*>(OnlyCommand(*program));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->m_copyLength, 64u);
  EXPECT_EQ(copy->m_dimension[0], 0u);
}

// A context and a queue creation with the given recorded handles.
TRef<CProgram> ProgramWith(u32 context, u32 queue) {
  TRef<CProgram> program(new CProgram);
  ZQProgram_AttachCLCreateContext(program.get(), nullptr, 0, nullptr,
                                  static_cast<cl_context>(RecordedAsPointer(context)));
  ZQProgram_AttachCLCreateCommandQueue(program.get(), nullptr, nullptr, 0,
                                       static_cast<cl_command_queue>(RecordedAsPointer(queue)));
  return program;
}

TEST(ObjectModelQueries, FirstContextAndQueueInPreOrder) {
  EXPECT_EQ(ZQProgram_GetCLContext(nullptr), nullptr);
  EXPECT_EQ(ZQProgram_GetCLCommandQueue(nullptr), nullptr);
  TRef<CProgram> empty(new CProgram);
  EXPECT_EQ(ZQProgram_GetCLContext(empty.get()), nullptr);
  EXPECT_EQ(ZQProgram_GetCLCommandQueue(empty.get()), nullptr);

  // root: buffer, child (context 0x31, queue 0x41), context 0x32, queue 0x42
  TRef<CProgram> root(new CProgram);
  ZQProgram_AttachCLCreateBuffer(root.get(), nullptr, 0, 4, nullptr, reinterpret_cast<cl_mem>(0x50));
  TRef<CProgram> child = ProgramWith(0x31, 0x41);
  root->AttachCommand(child.get());
  TRef<CProgram> later = ProgramWith(0x32, 0x42);
  for (const TRef<CCommand>& slot : later->m_kCommands)
    if (slot) root->AttachCommand(slot.get());
  EXPECT_EQ(ZQProgram_GetCLContext(root.get()), RecordedAsPointer(0x31));
  EXPECT_EQ(ZQProgram_GetCLCommandQueue(root.get()), RecordedAsPointer(0x41));
  EXPECT_EQ(ZQProgram_GetCLContext(later.get()), RecordedAsPointer(0x32));
}

TEST(SourceToBinary, WithoutProgramOrSources) {
  {
    LogCapture log;
    EXPECT_EQ(ZQProgram_ReplaceWithCLCreateProgramWithBinary(nullptr), ZQ_ERR_INVALID_PARAMETER);
    EXPECT_EQ(Lines(log), (std::vector<SLine>{Trace("Api", "ZQProgram_ReplaceWithCLCreateProgramWithBinary"),
                                              Error("invalid parameter")}));
  }
  TRef<CProgram> program = ProgramWith(0x31, 0x41);
  LogCapture log;
  EXPECT_EQ(ZQProgram_ReplaceWithCLCreateProgramWithBinary(program.get()), ZQ_ERR_NOT_FOUND);
  EXPECT_EQ(Lines(log), (std::vector<SLine>{Trace("Api", "ZQProgram_ReplaceWithCLCreateProgramWithBinary"),
                                            {ANDROID_LOG_DEBUG, "", "CLCreateProgramWithSource node count(0)"},
                                            Error("CLCreateProgramWithSource is not found")}));
}

TEST(SourceToBinary, CommandsWhoseProgramCannotBeQueriedStay) {
  const char* source = "kernel void k() {}";
  TRef<CProgram> root(new CProgram);
  TRef<CProgram> child(new CProgram);
  ZQProgram_AttachCLCreateProgramWithSource(root.get(), nullptr, 1, &source, nullptr,
                                            reinterpret_cast<cl_program>(0x70));
  root->AttachCommand(child.get());
  ZQProgram_AttachCLCreateProgramWithSource(child.get(), nullptr, 1, &source, nullptr,
                                            reinterpret_cast<cl_program>(0x71));
  const std::vector<uint8_t> before = SaveOne(root.get());
  LogCapture log;
  EXPECT_EQ(ZQProgram_ReplaceWithCLCreateProgramWithBinary(root.get()), ZQ_OK);
  EXPECT_TRUE(log.Contains("CLCreateProgramWithSource node count(2)"));
  EXPECT_TRUE(log.Contains("Update CLCreateProgramWithBinary (No. 0) is fail(24)"));
  EXPECT_TRUE(log.Contains("Update CLCreateProgramWithBinary (No. 1) is fail(24)"));
  EXPECT_EQ(SaveOne(root.get()), before);
}

// The entry points, called by their names, with a program pushed; the
// binding has only the driver functions a test installs.
class Interposition : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ZQProgramStack_Push(m_program.get()), ZQ_OK); }
  void TearDown() override {
    ZQProgramStack_Pop();
    COpenCL::GetInstance().m_kEntryPoints.fill(nullptr);
  }
  template <class Fn>
  static void Install(COpenCL::ERow row, Fn fn) {
    COpenCL::GetInstance().m_kEntryPoints[static_cast<size_t>(row)] = reinterpret_cast<COpenCL::EntryPoint>(fn);
  }
  template <class T>
  T* Command(size_t slot) {
    return CObject::Cast<T>(slot < m_program->m_kCommands.size() ? m_program->m_kCommands[slot].get() : nullptr);
  }

  TRef<CProgram> m_program{new CProgram};
};

const auto kQueue = reinterpret_cast<cl_command_queue>(0x40);
const auto kEvent = reinterpret_cast<cl_event>(0x90);

int g_svmFrees = 0;
void CL_API_CALL CountSVMFree(cl_context, void*) { ++g_svmFrees; }
cl_int CL_API_CALL MarkWithEvent(cl_command_queue, cl_uint, const cl_event*, cl_event* event) {
  if (event) *event = kEvent;
  return CL_SUCCESS;
}

TEST_F(Interposition, WithoutAProgramOnlyTheDriverIsCalled) {
  ZQProgramStack_Pop();
  LogCapture log;
  cl_int status = CL_SUCCESS;
  EXPECT_EQ(clCreateBuffer(nullptr, CL_MEM_READ_WRITE, 16, nullptr, &status), nullptr);
  EXPECT_EQ(status, CL_OUT_OF_RESOURCES);
  EXPECT_EQ(clGetPlatformIDs(0, nullptr, nullptr), CL_OUT_OF_RESOURCES);
  // The layer asks for the top through the handle interface, which traces its name.
  EXPECT_EQ(Lines(log), (std::vector<SLine>{Trace("Wrapper", "clCreateBuffer"), Trace("Api", "Vopa_TreeNodeGetTop"),
                                            Trace("Wrapper", "clGetPlatformIDs"),
                                            Trace("Api", "Vopa_TreeNodeGetTop")}));
  ASSERT_EQ(ZQProgramStack_Push(m_program.get()), ZQ_OK);
}

TEST_F(Interposition, RecordsOnTheTopProgramWhateverTheDriverAnswers) {
  LogCapture log;
  EXPECT_EQ(clFlush(kQueue), CL_OUT_OF_RESOURCES);
  EXPECT_EQ(Lines(log), (std::vector<SLine>{Trace("Wrapper", "clFlush"), Trace("Api", "Vopa_TreeNodeGetTop"),
                                            Trace("Attach", "Vopa_AttachclFlush"), Trace("Record", "Record")}));
  ASSERT_NE(Command<CCLFlush>(0), nullptr);
  EXPECT_EQ(Command<CCLFlush>(0)->m_cmdQueue, Recorded(kQueue));

  // A creation that failed hands its null result to the record, which rejects it.
  log.Clear();
  cl_int status = CL_SUCCESS;
  EXPECT_EQ(clCreateBuffer(reinterpret_cast<cl_context>(0x30), CL_MEM_READ_WRITE, 16, nullptr, &status), nullptr);
  EXPECT_TRUE(log.Contains("'clCreateBuffer' record failed (17)."));
  EXPECT_EQ(CommandCount(*m_program), 1u);
}

// Driver functions that count their calls; the finish flushes first, by
// name, as a driver may: with this library in place of the OpenCL library
// that name is the interposition's.
int g_flushes = 0;
int g_finishes = 0;
cl_int CL_API_CALL CountFlush(cl_command_queue) {
  ++g_flushes;
  return CL_SUCCESS;
}
cl_int CL_API_CALL FlushingFinish(cl_command_queue queue) {
  ++g_finishes;
  return clFlush(queue);
}

// A call while recording is suspended comes from inside the driver: it goes
// straight to it, with no line, no hook, no record, and the flag left clear.
TEST_F(Interposition, WhileRecordingIsSuspendedCallsGoStraightToTheDriver) {
  Install(COpenCL::ERow::clFlush, &CountFlush);
  Install(COpenCL::ERow::clFinish, &FlushingFinish);
  COpenCL::GetInstance().m_pfnFlushHook = &COpenCL::FinishAfterFlush;
  g_flushes = g_finishes = 0;
  CContextTls::GetInstance()->m_bRecordEnable = 0;
  LogCapture log;
  EXPECT_EQ(clGetDeviceInfo(nullptr, CL_DEVICE_NAME, 0, nullptr, nullptr), CL_OUT_OF_RESOURCES);
  EXPECT_EQ(clFlush(kQueue), CL_SUCCESS);
  const u8 flag = CContextTls::GetInstance()->m_bRecordEnable;
  CContextTls::GetInstance()->m_bRecordEnable = 1;
  COpenCL::GetInstance().m_pfnFlushHook = &COpenCL::DefaultFlushHook;
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(g_flushes, 1);
  EXPECT_EQ(g_finishes, 0);
  EXPECT_TRUE(Lines(log).empty());
  EXPECT_EQ(CommandCount(*m_program), 0u);
}

// The application's call is recorded once; the driver's own call by name
// reaches the driver, also when the finish after a flush leads back to it.
TEST_F(Interposition, CallsTheDriverMakesReachItUnrecorded) {
  Install(COpenCL::ERow::clFlush, &CountFlush);
  Install(COpenCL::ERow::clFinish, &FlushingFinish);
  g_flushes = g_finishes = 0;
  EXPECT_EQ(clFinish(kQueue), CL_SUCCESS);
  EXPECT_EQ(g_finishes, 1);
  EXPECT_EQ(g_flushes, 1);
  ASSERT_EQ(CommandCount(*m_program), 1u);
  EXPECT_NE(Command<CCLFinish>(0), nullptr);

  COpenCL::GetInstance().m_pfnFlushHook = &COpenCL::FinishAfterFlush;
  EXPECT_EQ(clFlush(kQueue), CL_SUCCESS);
  COpenCL::GetInstance().m_pfnFlushHook = &COpenCL::DefaultFlushHook;
  EXPECT_EQ(g_finishes, 2);
  EXPECT_EQ(g_flushes, 3);
  ASSERT_EQ(CommandCount(*m_program), 2u);
  EXPECT_NE(Command<CCLFlush>(1), nullptr);
}

TEST_F(Interposition, CallsWithoutARecordWarnOrFail) {
  LogCapture log;
  EXPECT_EQ(clGetDeviceInfo(nullptr, CL_DEVICE_NAME, 0, nullptr, nullptr), CL_OUT_OF_RESOURCES);
  EXPECT_EQ(clEnqueueFillBuffer(kQueue, nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr), CL_OUT_OF_RESOURCES);
  EXPECT_EQ(clUnloadPlatformCompiler(nullptr), CL_OUT_OF_RESOURCES);
  const std::vector<SLine> lines = Lines(log);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), Warn("'clGetDeviceInfo' will not be implemented in Vopa.")), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), Error("'clEnqueueFillBuffer' record failed (3).")), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), Error("'clUnloadPlatformCompiler' record failed (3).")), 1);
  EXPECT_EQ(CommandCount(*m_program), 0u);
}

TEST_F(Interposition, EventOutPointersAreReadOnlyWhenGiven) {
  Install(COpenCL::ERow::clEnqueueMarkerWithWaitList, &MarkWithEvent);
  cl_event event = nullptr;
  EXPECT_EQ(clEnqueueMarkerWithWaitList(kQueue, 0, nullptr, &event), CL_SUCCESS);
  EXPECT_EQ(clEnqueueMarkerWithWaitList(kQueue, 0, nullptr, nullptr), CL_SUCCESS);
  ASSERT_EQ(CommandCount(*m_program), 2u);
  EXPECT_EQ(Command<CCLEnqueueMarkerWithWaitList>(0)->m_event, Recorded(kEvent));
  EXPECT_EQ(Command<CCLEnqueueMarkerWithWaitList>(1)->m_event, 0u);

  // The marker needs its event: without one the record is rejected.
  LogCapture log;
  EXPECT_EQ(clEnqueueMarker(kQueue, nullptr), CL_OUT_OF_RESOURCES);
  EXPECT_TRUE(log.Contains("'clEnqueueMarker' record failed (17)."));
  cl_event unset = kEvent;
  EXPECT_EQ(clEnqueueMapImage(kQueue, nullptr, CL_TRUE, CL_MAP_READ, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                              &unset, nullptr),
            nullptr);
  EXPECT_TRUE(log.Contains("'clEnqueueMapImage' record failed (3)."));
}

TEST_F(Interposition, SVMFreeReachesTheDriverOnlyForAPointer) {
  Install(COpenCL::ERow::clSVMFree, &CountSVMFree);
  g_svmFrees = 0;
  int memory = 0;
  LogCapture log;
  clSVMFree(reinterpret_cast<cl_context>(0x30), nullptr);
  EXPECT_EQ(g_svmFrees, 0);
  EXPECT_TRUE(log.Contains("'clSVMFree' record failed (17)."));
  clSVMFree(reinterpret_cast<cl_context>(0x30), &memory);
  EXPECT_EQ(g_svmFrees, 1);
  ASSERT_NE(Command<CCLSVMFree>(0), nullptr);
  EXPECT_EQ(CommandCount(*m_program), 1u);
}

}  // namespace

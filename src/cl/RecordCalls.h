// The record functions of both record interfaces, Vopa_Attachcl<Call>
// (api/vopaAttachCL.cpp) and ZQProgram_AttachCL<Call> (cl/ZQProgramCL.cpp),
// one row per call:
//   kind, Call (the OpenCL name without "cl"), command class, parameters,
//   the arguments handed to the class's Record, and the arguments that
//   Vopa_Attachcl<Call> rejects when 0 (a 64-bit bit field: all 64 bits 0).
// Kinds:
//   RECORDED          both functions record the call into the class.
//   RECORDED_BY_VOPA  Vopa_Attachcl<Call> records; ZQProgram_AttachCL<Call>
//                     takes the same arguments, logs and attaches nothing.
//   RECORDED_BY_ZQ    only ZQProgram_AttachCL<Call> exists: the handle
//                     interface offers no such call.
//   NOT_RECORDED      Vopa_Attachcl<Call> answers 3 and reads no argument;
//                     there is no ZQProgram_AttachCL<Call>.
//   NOT_RECORDED_MEMORY  the same for a call that creates a memory object,
//                     but the function reads the created object (the
//                     argument column) and notes it as one the recording
//                     does not hold, so that no kernel argument naming it
//                     is recorded as raw bytes.
// A column that a row's kind does not use holds _.
// The parameters are the OpenCL call's with errcode_ret, callbacks and
// their user data, binary_status, the *_ret counts and old_properties left
// out, an event out-pointer replaced by the created event, the map pitch
// out-pointers by their values, and the created object or pointer last.
// The public headers declare the same functions; the compiler holds them to
// these rows.
#pragma once

#include <CL/cl.h>
#include <CL/cl_ext.h>

#include "Program.h"
#include "cl/CLBuildProgram.h"
#include "cl/CLCreateBuffer.h"
#include "cl/CLCreateCommandQueue.h"
#include "cl/CLCreateContext.h"
#include "cl/CLCreateImage.h"
#include "cl/CLCreateKernel.h"
#include "cl/CLCreateKernelsInProgram.h"
#include "cl/CLCreateProgramWithBinary.h"
#include "cl/CLCreateProgramWithSource.h"
#include "cl/CLEnqueueCopyBufferToImage.h"
#include "cl/CLEnqueueMapBuffer.h"
#include "cl/CLEnqueueMarker.h"
#include "cl/CLEnqueueMarkerWithWaitList.h"
#include "cl/CLEnqueueMemoryCopy.h"
#include "cl/CLEnqueueNDRangeKernel.h"
#include "cl/CLEnqueueReadBuffer.h"
#include "cl/CLEnqueueSVMMap.h"
#include "cl/CLEnqueueSVMUnmap.h"
#include "cl/CLEnqueueUnmapMemObject.h"
#include "cl/CLEnqueueWriteBuffer.h"
#include "cl/CLFinish.h"
#include "cl/CLFlush.h"
#include "cl/CLImportMemory.h"
#include "cl/CLPrepareMemoryCopy.h"
#include "cl/CLRetainRelease.h"
#include "cl/CLSVMAlloc.h"
#include "cl/CLSVMFree.h"
#include "cl/CLSetKernelArg.h"
#include "cl/CLWaitForEvents.h"
#include "zq_common.h"

// clang-format off
#define ZQ_CL_RECORD_CALLS(X) \
  X(NOT_RECORDED, CreateSubDevices, _, \
    (ZQProgram* node, cl_device_id in_device, const cl_device_partition_property* properties, cl_uint num_devices, \
     cl_device_id* out_devices), _, _) \
  X(NOT_RECORDED, RetainDevice, _, (ZQProgram* node, cl_device_id device), _, _) \
  X(NOT_RECORDED, ReleaseDevice, _, (ZQProgram* node, cl_device_id device), _, _) \
  \
  X(RECORDED, CreateContext, ZQ::CCLCreateContext, \
    (ZQProgram* node, const cl_context_properties* properties, cl_uint num_devices, const cl_device_id* devices, \
     cl_context context), \
    (properties, num_devices, devices, context), \
    (num_devices, devices, context)) \
  X(NOT_RECORDED, CreateContextFromType, _, \
    (ZQProgram* node, const cl_context_properties* properties, cl_device_type device_type, cl_context context), _, _) \
  X(RECORDED, RetainContext, ZQ::CCLRetainContext, (ZQProgram* node, cl_context context), (context), (context)) \
  X(RECORDED, ReleaseContext, ZQ::CCLReleaseContext, (ZQProgram* node, cl_context context), (context), (context)) \
  \
  X(RECORDED, CreateCommandQueue, ZQ::CCLCreateCommandQueue, \
    (ZQProgram* node, cl_context context, cl_device_id device, cl_command_queue_properties properties, \
     cl_command_queue queue), \
    (context, device, properties, queue), \
    (context, device, queue)) \
  X(NOT_RECORDED, CreateCommandQueueWithProperties, _, \
    (ZQProgram* node, cl_context context, cl_device_id device, const cl_queue_properties* properties, \
     cl_command_queue queue), _, _) \
  X(RECORDED, RetainCommandQueue, ZQ::CCLRetainCommandQueue, (ZQProgram* node, cl_command_queue queue), \
    (queue), (queue)) \
  X(RECORDED, ReleaseCommandQueue, ZQ::CCLReleaseCommandQueue, (ZQProgram* node, cl_command_queue queue), \
    (queue), (queue)) \
  X(NOT_RECORDED, SetCommandQueueProperty, _, \
    (ZQProgram* node, cl_command_queue command_queue, cl_command_queue_properties properties, cl_bool enable), \
    _, _) \
  \
  X(RECORDED, CreateBuffer, ZQ::CCLCreateBuffer, \
    (ZQProgram* node, cl_context context, cl_mem_flags flags, size_t size, void* host_ptr, cl_mem mem), \
    (context, flags, size, host_ptr, mem), \
    (context, size, mem)) \
  X(NOT_RECORDED_MEMORY, CreateSubBuffer, _, \
    (ZQProgram* node, cl_mem buffer, cl_mem_flags flags, cl_buffer_create_type buffer_create_type, \
     const void* buffer_create_info, cl_mem mem), (mem), _) \
  X(RECORDED, CreateImage, ZQ::CCLCreateImage, \
    (ZQProgram* node, cl_context context, cl_mem_flags flags, const cl_image_format* image_format, \
     const cl_image_desc* image_desc, void* host_ptr, cl_mem mem), \
    (context, flags, image_format, image_desc, host_ptr, mem), \
    (context, image_format, image_desc, mem)) \
  X(NOT_RECORDED_MEMORY, CreateImage2D, _, \
    (ZQProgram* node, cl_context context, cl_mem_flags flags, const cl_image_format* image_format, \
     size_t image_width, size_t image_height, size_t image_row_pitch, void* host_ptr, cl_mem mem), (mem), _) \
  X(NOT_RECORDED_MEMORY, CreateImage3D, _, \
    (ZQProgram* node, cl_context context, cl_mem_flags flags, const cl_image_format* image_format, \
     size_t image_width, size_t image_height, size_t image_depth, size_t image_row_pitch, \
     size_t image_slice_pitch, void* host_ptr, cl_mem mem), (mem), _) \
  X(NOT_RECORDED_MEMORY, CreatePipe, _, \
    (ZQProgram* node, cl_context context, cl_mem_flags flags, cl_uint pipe_packet_size, cl_uint pipe_max_packets, \
     const cl_pipe_properties* properties, cl_mem mem), (mem), _) \
  X(NOT_RECORDED_MEMORY, ImportMemoryARM, _, \
    (ZQProgram* node, cl_context context, cl_mem_flags flags, const cl_import_properties_arm* properties, \
     void* memory, size_t size, cl_mem mem), (mem), _) \
  X(RECORDED_BY_ZQ, ImportMemory, ZQ::CCLImportMemory, \
    (ZQProgram* node, cl_context context, cl_mem_flags flags, const cl_import_properties_arm* properties, \
     void* memory, size_t size, cl_mem mem), \
    (context, flags, properties, memory, size, mem), _) \
  X(RECORDED, RetainMemObject, ZQ::CCLRetainMemObject, (ZQProgram* node, cl_mem mem), (mem), (mem)) \
  X(RECORDED, ReleaseMemObject, ZQ::CCLReleaseMemObject, (ZQProgram* node, cl_mem mem), (mem), (mem)) \
  \
  X(RECORDED, SVMAlloc, ZQ::CCLSVMAlloc, \
    (ZQProgram* node, cl_context context, cl_svm_mem_flags flags, size_t size, cl_uint alignment, void* svm_ptr), \
    (context, flags, size, alignment, svm_ptr), \
    (context, flags, size, svm_ptr)) \
  X(RECORDED, SVMFree, ZQ::CCLSVMFree, (ZQProgram* node, cl_context context, void* svm_ptr), \
    (context, svm_ptr), (context, svm_ptr)) \
  \
  X(NOT_RECORDED, CreateSampler, _, \
    (ZQProgram* node, cl_context context, cl_bool normalized_coords, cl_addressing_mode addressing_mode, \
     cl_filter_mode filter_mode, cl_sampler sampler), _, _) \
  X(NOT_RECORDED, CreateSamplerWithProperties, _, \
    (ZQProgram* node, cl_context context, const cl_sampler_properties* sampler_properties, cl_sampler sampler), \
    _, _) \
  X(NOT_RECORDED, RetainSampler, _, (ZQProgram* node, cl_sampler sampler), _, _) \
  X(NOT_RECORDED, ReleaseSampler, _, (ZQProgram* node, cl_sampler sampler), _, _) \
  \
  X(RECORDED, CreateProgramWithSource, ZQ::CCLCreateProgramWithSource, \
    (ZQProgram* node, cl_context context, cl_uint count, const char** strings, const size_t* lengths, \
     cl_program program), \
    (context, count, strings, lengths, program), \
    (context, count, strings, program)) \
  X(RECORDED, CreateProgramWithBinary, ZQ::CCLCreateProgramWithBinary, \
    (ZQProgram* node, cl_context context, cl_uint num_devices, const cl_device_id* device_list, \
     const size_t* lengths, const unsigned char** binaries, cl_program program), \
    (context, num_devices, device_list, lengths, binaries, program), \
    (context, num_devices, device_list, lengths, binaries, program)) \
  X(NOT_RECORDED, CreateProgramWithBuiltInKernels, _, \
    (ZQProgram* node, cl_context context, cl_uint num_devices, const cl_device_id* device_list, \
     const char* kernel_names, cl_program program), _, _) \
  X(RECORDED, RetainProgram, ZQ::CCLRetainProgram, (ZQProgram* node, cl_program program), \
    (program), (program)) \
  X(RECORDED, ReleaseProgram, ZQ::CCLReleaseProgram, (ZQProgram* node, cl_program program), \
    (program), (program)) \
  X(RECORDED, BuildProgram, ZQ::CCLBuildProgram, \
    (ZQProgram* node, cl_program program, cl_uint num_devices, const cl_device_id* device_list, const char* options), \
    (program, num_devices, device_list, options), \
    (program)) \
  X(NOT_RECORDED, CompileProgram, _, \
    (ZQProgram* node, cl_program program, cl_uint num_devices, const cl_device_id* device_list, const char* options, \
     cl_uint num_input_headers, const cl_program* input_headers, const char** header_include_names), _, _) \
  X(NOT_RECORDED, LinkProgram, _, \
    (ZQProgram* node, cl_context context, cl_uint num_devices, const cl_device_id* device_list, const char* options, \
     cl_uint num_input_programs, const cl_program* input_programs, cl_program program), _, _) \
  X(NOT_RECORDED, UnloadCompiler, _, (ZQProgram* node), _, _) \
  X(NOT_RECORDED, UnloadPlatformCompiler, _, (ZQProgram* node, cl_platform_id platform), _, _) \
  \
  X(RECORDED, CreateKernel, ZQ::CCLCreateKernel, \
    (ZQProgram* node, cl_program program, const char* kernel_name, cl_kernel kernel), \
    (program, kernel_name, kernel), \
    (program, kernel_name, kernel)) \
  X(RECORDED, CreateKernelsInProgram, ZQ::CCLCreateKernelsInProgram, \
    (ZQProgram* node, cl_program program, cl_uint num_kernels, cl_kernel* kernels), \
    (program, num_kernels, kernels), \
    (program, kernels)) \
  X(RECORDED, RetainKernel, ZQ::CCLRetainKernel, (ZQProgram* node, cl_kernel kernel), (kernel), (kernel)) \
  X(RECORDED, ReleaseKernel, ZQ::CCLReleaseKernel, (ZQProgram* node, cl_kernel kernel), (kernel), (kernel)) \
  X(RECORDED, SetKernelArg, ZQ::CCLSetKernelArg, \
    (ZQProgram* node, cl_kernel kernel, cl_uint arg_index, size_t arg_size, const void* arg_value), \
    (kernel, arg_index, arg_size, arg_value), \
    (kernel, arg_size, arg_value)) \
  X(NOT_RECORDED, SetKernelArgSVMPointer, _, \
    (ZQProgram* node, cl_kernel kernel, cl_uint arg_index, const void* arg_value), _, _) \
  X(NOT_RECORDED, SetKernelExecInfo, _, \
    (ZQProgram* node, cl_kernel kernel, cl_kernel_exec_info param_name, size_t param_value_size, \
     const void* param_value), _, _) \
  \
  X(RECORDED, RetainEvent, ZQ::CCLRetainEvent, (ZQProgram* node, cl_event event), (event), (event)) \
  X(RECORDED, ReleaseEvent, ZQ::CCLReleaseEvent, (ZQProgram* node, cl_event event), (event), (event)) \
  X(RECORDED, WaitForEvents, ZQ::CCLWaitForEvents, \
    (ZQProgram* node, cl_uint num_events, const cl_event* event_list), \
    (num_events, event_list), \
    (num_events, event_list)) \
  X(NOT_RECORDED, CreateUserEvent, _, (ZQProgram* node, cl_context context, cl_event event), _, _) \
  X(NOT_RECORDED, SetUserEventStatus, _, (ZQProgram* node, cl_event event, cl_int execution_status), _, _) \
  \
  X(RECORDED, Flush, ZQ::CCLFlush, (ZQProgram* node, cl_command_queue command_queue), \
    (command_queue), (command_queue)) \
  X(RECORDED, Finish, ZQ::CCLFinish, (ZQProgram* node, cl_command_queue command_queue), \
    (command_queue), (command_queue)) \
  \
  X(RECORDED, EnqueueReadBuffer, ZQ::CCLEnqueueReadBuffer, \
    (ZQProgram* node, cl_command_queue command_queue, cl_mem buffer, cl_bool blocking_read, size_t offset, \
     size_t size, void* ptr, cl_uint num_events, const cl_event* event_wait_list, cl_event event), \
    (command_queue, buffer, blocking_read, offset, size, ptr, num_events, event_wait_list, event), \
    (command_queue, buffer, size, ptr)) \
  X(NOT_RECORDED, EnqueueReadBufferRect, _, \
    (ZQProgram* node, cl_command_queue command_queue, cl_mem buffer, cl_bool blocking_read, \
     const size_t* buffer_origin, const size_t* host_origin, const size_t* region, size_t buffer_row_pitch, \
     size_t buffer_slice_pitch, size_t host_row_pitch, size_t host_slice_pitch, void* ptr, cl_uint num_events, \
     const cl_event* event_wait_list, cl_event event), _, _) \
  X(RECORDED, EnqueueWriteBuffer, ZQ::CCLEnqueueWriteBuffer, \
    (ZQProgram* node, cl_command_queue command_queue, cl_mem buffer, cl_bool blocking_write, size_t offset, \
     size_t size, const void* ptr, cl_uint num_events, const cl_event* event_wait_list, cl_event event), \
    (command_queue, buffer, blocking_write, offset, size, ptr, num_events, event_wait_list, event), \
    (command_queue, buffer, size, ptr)) \
  X(NOT_RECORDED, EnqueueWriteBufferRect, _, \
    (ZQProgram* node, cl_command_queue command_queue, cl_mem buffer, cl_bool blocking_write, \
     const size_t* buffer_origin, const size_t* host_origin, const size_t* region, size_t buffer_row_pitch, \
     size_t buffer_slice_pitch, size_t host_row_pitch, size_t host_slice_pitch, const void* ptr, \
     cl_uint num_events, const cl_event* event_wait_list, cl_event event), _, _) \
  X(NOT_RECORDED, EnqueueFillBuffer, _, \
    (ZQProgram* node, cl_command_queue command_queue, cl_mem buffer, const void* pattern, size_t pattern_size, \
     size_t offset, size_t size, cl_uint num_events, const cl_event* event_wait_list, cl_event event), _, _) \
  X(NOT_RECORDED, EnqueueCopyBuffer, _, \
    (ZQProgram* node, cl_command_queue command_queue, cl_mem src_buffer, cl_mem dst_buffer, size_t src_offset, \
     size_t dst_offset, size_t size, cl_uint num_events, const cl_event* event_wait_list, cl_event event), _, _) \
  X(NOT_RECORDED, EnqueueCopyBufferRect, _, \
    (ZQProgram* node, cl_command_queue command_queue, cl_mem src_buffer, cl_mem dst_buffer, \
     const size_t* src_origin, const size_t* dst_origin, const size_t* region, size_t src_row_pitch, \
     size_t src_slice_pitch, size_t dst_row_pitch, size_t dst_slice_pitch, cl_uint num_events, \
     const cl_event* event_wait_list, cl_event event), _, _) \
  X(NOT_RECORDED, EnqueueReadImage, _, \
    (ZQProgram* node, cl_command_queue command_queue, cl_mem image, cl_bool blocking_read, const size_t* origin, \
     const size_t* region, size_t row_pitch, size_t slice_pitch, void* ptr, cl_uint num_events, \
     const cl_event* event_wait_list, cl_event event), _, _) \
  X(NOT_RECORDED, EnqueueWriteImage, _, \
    (ZQProgram* node, cl_command_queue command_queue, cl_mem image, cl_bool blocking_write, const size_t* origin, \
     const size_t* region, size_t input_row_pitch, size_t input_slice_pitch, const void* ptr, cl_uint num_events, \
     const cl_event* event_wait_list, cl_event event), _, _) \
  X(NOT_RECORDED, EnqueueFillImage, _, \
    (ZQProgram* node, cl_command_queue command_queue, cl_mem image, const void* fill_color, const size_t* origin, \
     const size_t* region, cl_uint num_events, const cl_event* event_wait_list, cl_event event), _, _) \
  X(NOT_RECORDED, EnqueueCopyImage, _, \
    (ZQProgram* node, cl_command_queue command_queue, cl_mem src_image, cl_mem dst_image, \
     const size_t* src_origin, const size_t* dst_origin, const size_t* region, cl_uint num_events, \
     const cl_event* event_wait_list, cl_event event), _, _) \
  X(RECORDED_BY_VOPA, EnqueueCopyBufferToImage, ZQ::CCLEnqueueCopyBufferToImage, \
    (ZQProgram* node, cl_command_queue command_queue, cl_mem src_buffer, cl_mem dst_image, size_t src_offset, \
     const size_t* dst_origin, const size_t* region, cl_uint num_events, const cl_event* event_wait_list, \
     cl_event event), \
    (command_queue, src_buffer, dst_image, src_offset, dst_origin, region, num_events, event_wait_list, event), \
    (command_queue, src_buffer, dst_image, dst_origin, region)) \
  X(NOT_RECORDED, EnqueueCopyImageToBuffer, _, \
    (ZQProgram* node, cl_command_queue command_queue, cl_mem src_image, cl_mem dst_buffer, \
     const size_t* src_origin, const size_t* region, size_t dst_offset, cl_uint num_events, \
     const cl_event* event_wait_list, cl_event event), _, _) \
  X(RECORDED, EnqueueMapBuffer, ZQ::CCLEnqueueMapBuffer, \
    (ZQProgram* node, cl_command_queue command_queue, cl_mem buffer, cl_bool blocking_map, cl_map_flags map_flags, \
     size_t offset, size_t size, cl_uint num_events, const cl_event* event_wait_list, cl_event event, \
     void* mapped_ptr), \
    (command_queue, buffer, blocking_map, map_flags, offset, size, num_events, event_wait_list, event, mapped_ptr), \
    (command_queue, buffer, map_flags, size, mapped_ptr)) \
  X(NOT_RECORDED, EnqueueMapImage, _, \
    (ZQProgram* node, cl_command_queue command_queue, cl_mem image, cl_bool blocking_map, cl_map_flags map_flags, \
     const size_t* origin, const size_t* region, size_t image_row_pitch, size_t image_slice_pitch, \
     cl_uint num_events, const cl_event* event_wait_list, cl_event event, void* mapped_ptr), _, _) \
  X(RECORDED, EnqueueUnmapMemObject, ZQ::CCLEnqueueUnmapMemObject, \
    (ZQProgram* node, cl_command_queue command_queue, cl_mem memobj, void* mapped_ptr, cl_uint num_events, \
     const cl_event* event_wait_list, cl_event event), \
    (command_queue, memobj, mapped_ptr, num_events, event_wait_list, event), \
    (command_queue, memobj, mapped_ptr)) \
  X(NOT_RECORDED, EnqueueMigrateMemObjects, _, \
    (ZQProgram* node, cl_command_queue command_queue, cl_uint num_mem_objects, const cl_mem* mem_objects, \
     cl_mem_migration_flags flags, cl_uint num_events, const cl_event* event_wait_list, cl_event event), _, _) \
  \
  X(RECORDED, EnqueueNDRangeKernel, ZQ::CCLEnqueueNDRangeKernel, \
    (ZQProgram* node, cl_command_queue command_queue, cl_kernel kernel, cl_uint work_dim, \
     const size_t* global_work_offset, const size_t* global_work_size, const size_t* local_work_size, \
     cl_uint num_events, const cl_event* event_wait_list, cl_event event), \
    (command_queue, kernel, work_dim, global_work_offset, global_work_size, local_work_size, num_events, \
     event_wait_list, event), \
    (command_queue, kernel, work_dim, global_work_size)) \
  X(NOT_RECORDED, EnqueueTask, _, \
    (ZQProgram* node, cl_command_queue command_queue, cl_kernel kernel, cl_uint num_events, \
     const cl_event* event_wait_list, cl_event event), _, _) \
  X(RECORDED, EnqueueMarker, ZQ::CCLEnqueueMarker, (ZQProgram* node, cl_command_queue command_queue, cl_event event), \
    (command_queue, event), (command_queue, event)) \
  X(RECORDED, EnqueueMarkerWithWaitList, ZQ::CCLEnqueueMarkerWithWaitList, \
    (ZQProgram* node, cl_command_queue command_queue, cl_uint num_events, const cl_event* event_wait_list, \
     cl_event event), \
    (command_queue, num_events, event_wait_list, event), \
    (command_queue)) \
  X(NOT_RECORDED, EnqueueBarrier, _, (ZQProgram* node, cl_command_queue command_queue), _, _) \
  X(NOT_RECORDED, EnqueueBarrierWithWaitList, _, \
    (ZQProgram* node, cl_command_queue command_queue, cl_uint num_events, const cl_event* event_wait_list, \
     cl_event event), _, _) \
  X(NOT_RECORDED, EnqueueWaitForEvents, _, \
    (ZQProgram* node, cl_command_queue command_queue, cl_uint num_events, const cl_event* event_list), _, _) \
  \
  X(NOT_RECORDED, EnqueueSVMFree, _, \
    (ZQProgram* node, cl_command_queue command_queue, cl_uint num_svm_pointers, void* svm_pointers[], \
     cl_uint num_events, const cl_event* event_wait_list, cl_event event), _, _) \
  X(NOT_RECORDED, EnqueueSVMMemFill, _, \
    (ZQProgram* node, cl_command_queue command_queue, void* svm_ptr, const void* pattern, size_t pattern_size, \
     size_t size, cl_uint num_events, const cl_event* event_wait_list, cl_event event), _, _) \
  X(NOT_RECORDED, EnqueueSVMMemcpy, _, \
    (ZQProgram* node, cl_command_queue command_queue, cl_bool blocking_copy, void* dst_ptr, const void* src_ptr, \
     size_t size, cl_uint num_events, const cl_event* event_wait_list, cl_event event), _, _) \
  X(RECORDED, EnqueueSVMMap, ZQ::CCLEnqueueSVMMap, \
    (ZQProgram* node, cl_command_queue command_queue, cl_bool blocking_map, cl_map_flags flags, void* svm_ptr, \
     size_t size, cl_uint num_events, const cl_event* event_wait_list, cl_event event), \
    (command_queue, blocking_map, flags, svm_ptr, size, num_events, event_wait_list, event), \
    (command_queue, flags, svm_ptr, size)) \
  X(RECORDED, EnqueueSVMUnmap, ZQ::CCLEnqueueSVMUnmap, \
    (ZQProgram* node, cl_command_queue command_queue, void* svm_ptr, cl_uint num_events, \
     const cl_event* event_wait_list, cl_event event), \
    (command_queue, svm_ptr, num_events, event_wait_list, event), \
    (command_queue, svm_ptr)) \
  \
  X(RECORDED_BY_ZQ, PrepareMemoryCopy, ZQ::CCLPrepareMemoryCopy, \
    (ZQProgram* node, cl_context context, cl_uint num_devices, const cl_device_id* devices, cl_kernel kernel_key), \
    (context, num_devices, devices, kernel_key), _) \
  X(RECORDED_BY_ZQ, EnqueueMemoryCopy, ZQ::CCLEnqueueMemoryCopy, \
    (ZQProgram* node, cl_command_queue queue, cl_kernel kernel_key, cl_bool blocking, cl_mem dst, cl_mem src, \
     uint32_t copyLength, const uint32_t* dstStride, const uint32_t* srcStride, const uint32_t* dimension), \
    (queue, kernel_key, blocking, dst, src, copyLength, dstStride, srcStride, dimension), _)
// clang-format on

namespace ZQ {
// The row kinds in table order, for the function counts of each interface.
enum class ERecordKind { RECORDED, RECORDED_BY_VOPA, RECORDED_BY_ZQ, NOT_RECORDED, NOT_RECORDED_MEMORY };
constexpr ERecordKind kRecordKinds[] = {
#define ZQ_RECORD_KIND(kind, ...) ERecordKind::kind,
    ZQ_CL_RECORD_CALLS(ZQ_RECORD_KIND)
#undef ZQ_RECORD_KIND
};
constexpr int CountRows(ERecordKind kind) {
  int n = 0;
  for (ERecordKind k : kRecordKinds) n += k == kind ? 1 : 0;
  return n;
}

// What a record function answers once its class's Record answered
// recorded: 17 (a value the stream cannot hold) attaches nothing; 3 (a
// command whose replay fails where the call was made) attaches and is
// answered; every other answer attaches and is not looked at.
inline u32 AttachRecorded(CProgram* node, CCommand* command, u32 recorded) {
  if (recorded == ZQ_ERR_INVALID_PARAMETER) return recorded;
  const u32 attached = node->AttachCommand(command);
  return attached == ZQ_OK && recorded == ZQ_ERR_NOT_SUPPORTED ? recorded : attached;
}
}  // namespace ZQ

// Reached only from the clUnloadPlatformCompiler interposition, so it is
// declared here rather than in the public header and is not exported.
extern "C" uint32_t Vopa_AttachclUnloadPlatformCompiler(ZQProgram* node, cl_platform_id platform);

/* The handle record interface: after each OpenCL call it made, the caller
   reports the call with the program node it records into, the call's
   arguments and its result, and gets it appended to the node as a command
   that replays the call.

   Arguments follow the OpenCL call, leaving out errcode_ret, callbacks with
   their user data, binary_status, the *_ret counts and old_properties; an
   event out-pointer is replaced by the event the call created (0 when it was
   asked for none), the pitch out-pointers of clEnqueueMapImage by their
   values; a call that creates an object or maps memory passes its result
   last. Results are the library's result codes. */
#ifndef VOPA_ATTACH_H
#define VOPA_ATTACH_H

/* The record functions take the OpenCL 2.0 types (SVM flags, pipe and
   sampler properties): the headers must offer them. */
#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 200
#endif
#include <CL/cl.h>
#include <CL/cl_ext.h>
#include <stdint.h>

#include "zq_common.h"

ZQ_EXTERN_C_BEGIN

/* Recorded calls: 17 for a null node or when an argument that the call
   needs is 0 (a bit field: all 64 bits 0), else the result of attaching. */
ZQ_API uint32_t Vopa_AttachclCreateContext(ZQProgram* node, const cl_context_properties* properties,
                                           cl_uint num_devices, const cl_device_id* devices, cl_context context);
ZQ_API uint32_t Vopa_AttachclRetainContext(ZQProgram* node, cl_context context);
ZQ_API uint32_t Vopa_AttachclReleaseContext(ZQProgram* node, cl_context context);
ZQ_API uint32_t Vopa_AttachclCreateCommandQueue(ZQProgram* node, cl_context context, cl_device_id device,
                                                cl_command_queue_properties properties, cl_command_queue queue);
ZQ_API uint32_t Vopa_AttachclRetainCommandQueue(ZQProgram* node, cl_command_queue queue);
ZQ_API uint32_t Vopa_AttachclReleaseCommandQueue(ZQProgram* node, cl_command_queue queue);
ZQ_API uint32_t Vopa_AttachclCreateBuffer(ZQProgram* node, cl_context context, cl_mem_flags flags, size_t size,
                                          void* host_ptr, cl_mem mem);
ZQ_API uint32_t Vopa_AttachclCreateImage(ZQProgram* node, cl_context context, cl_mem_flags flags,
                                         const cl_image_format* image_format, const cl_image_desc* image_desc,
                                         void* host_ptr, cl_mem mem);
ZQ_API uint32_t Vopa_AttachclRetainMemObject(ZQProgram* node, cl_mem mem);
ZQ_API uint32_t Vopa_AttachclReleaseMemObject(ZQProgram* node, cl_mem mem);
ZQ_API uint32_t Vopa_AttachclSVMAlloc(ZQProgram* node, cl_context context, cl_svm_mem_flags flags, size_t size,
                                      cl_uint alignment, void* svm_ptr);
ZQ_API uint32_t Vopa_AttachclSVMFree(ZQProgram* node, cl_context context, void* svm_ptr);
ZQ_API uint32_t Vopa_AttachclCreateProgramWithSource(ZQProgram* node, cl_context context, cl_uint count,
                                                     const char** strings, const size_t* lengths, cl_program program);
ZQ_API uint32_t Vopa_AttachclCreateProgramWithBinary(ZQProgram* node, cl_context context, cl_uint num_devices,
                                                     const cl_device_id* device_list, const size_t* lengths,
                                                     const unsigned char** binaries, cl_program program);
ZQ_API uint32_t Vopa_AttachclRetainProgram(ZQProgram* node, cl_program program);
ZQ_API uint32_t Vopa_AttachclReleaseProgram(ZQProgram* node, cl_program program);
ZQ_API uint32_t Vopa_AttachclBuildProgram(ZQProgram* node, cl_program program, cl_uint num_devices,
                                          const cl_device_id* device_list, const char* options);
ZQ_API uint32_t Vopa_AttachclCreateKernel(ZQProgram* node, cl_program program, const char* kernel_name,
                                          cl_kernel kernel);
ZQ_API uint32_t Vopa_AttachclCreateKernelsInProgram(ZQProgram* node, cl_program program, cl_uint num_kernels,
                                                    cl_kernel* kernels);
ZQ_API uint32_t Vopa_AttachclRetainKernel(ZQProgram* node, cl_kernel kernel);
ZQ_API uint32_t Vopa_AttachclReleaseKernel(ZQProgram* node, cl_kernel kernel);
ZQ_API uint32_t Vopa_AttachclSetKernelArg(ZQProgram* node, cl_kernel kernel, cl_uint arg_index, size_t arg_size,
                                          const void* arg_value);
ZQ_API uint32_t Vopa_AttachclRetainEvent(ZQProgram* node, cl_event event);
ZQ_API uint32_t Vopa_AttachclReleaseEvent(ZQProgram* node, cl_event event);
ZQ_API uint32_t Vopa_AttachclWaitForEvents(ZQProgram* node, cl_uint num_events, const cl_event* event_list);
ZQ_API uint32_t Vopa_AttachclFlush(ZQProgram* node, cl_command_queue command_queue);
ZQ_API uint32_t Vopa_AttachclFinish(ZQProgram* node, cl_command_queue command_queue);
ZQ_API uint32_t Vopa_AttachclEnqueueReadBuffer(ZQProgram* node, cl_command_queue command_queue, cl_mem buffer,
                                               cl_bool blocking_read, size_t offset, size_t size, void* ptr,
                                               cl_uint num_events, const cl_event* event_wait_list, cl_event event);
ZQ_API uint32_t Vopa_AttachclEnqueueWriteBuffer(ZQProgram* node, cl_command_queue command_queue, cl_mem buffer,
                                                cl_bool blocking_write, size_t offset, size_t size, const void* ptr,
                                                cl_uint num_events, const cl_event* event_wait_list, cl_event event);
ZQ_API uint32_t Vopa_AttachclEnqueueCopyBufferToImage(ZQProgram* node, cl_command_queue command_queue,
                                                      cl_mem src_buffer, cl_mem dst_image, size_t src_offset,
                                                      const size_t* dst_origin, const size_t* region,
                                                      cl_uint num_events, const cl_event* event_wait_list,
                                                      cl_event event);
ZQ_API uint32_t Vopa_AttachclEnqueueMapBuffer(ZQProgram* node, cl_command_queue command_queue, cl_mem buffer,
                                              cl_bool blocking_map, cl_map_flags map_flags, size_t offset, size_t size,
                                              cl_uint num_events, const cl_event* event_wait_list, cl_event event,
                                              void* mapped_ptr);
ZQ_API uint32_t Vopa_AttachclEnqueueUnmapMemObject(ZQProgram* node, cl_command_queue command_queue, cl_mem memobj,
                                                   void* mapped_ptr, cl_uint num_events,
                                                   const cl_event* event_wait_list, cl_event event);
ZQ_API uint32_t Vopa_AttachclEnqueueNDRangeKernel(ZQProgram* node, cl_command_queue command_queue, cl_kernel kernel,
                                                  cl_uint work_dim, const size_t* global_work_offset,
                                                  const size_t* global_work_size, const size_t* local_work_size,
                                                  cl_uint num_events, const cl_event* event_wait_list, cl_event event);
ZQ_API uint32_t Vopa_AttachclEnqueueMarker(ZQProgram* node, cl_command_queue command_queue, cl_event event);
ZQ_API uint32_t Vopa_AttachclEnqueueMarkerWithWaitList(ZQProgram* node, cl_command_queue command_queue,
                                                       cl_uint num_events, const cl_event* event_wait_list,
                                                       cl_event event);
ZQ_API uint32_t Vopa_AttachclEnqueueSVMMap(ZQProgram* node, cl_command_queue command_queue, cl_bool blocking_map,
                                           cl_map_flags flags, void* svm_ptr, size_t size, cl_uint num_events,
                                           const cl_event* event_wait_list, cl_event event);
ZQ_API uint32_t Vopa_AttachclEnqueueSVMUnmap(ZQProgram* node, cl_command_queue command_queue, void* svm_ptr,
                                             cl_uint num_events, const cl_event* event_wait_list, cl_event event);

/* Calls that are not recorded: each answers 3 and reads none of its
   arguments. */
ZQ_API uint32_t Vopa_AttachclCreateSubDevices(ZQProgram* node, cl_device_id in_device,
                                              const cl_device_partition_property* properties, cl_uint num_devices,
                                              cl_device_id* out_devices);
ZQ_API uint32_t Vopa_AttachclRetainDevice(ZQProgram* node, cl_device_id device);
ZQ_API uint32_t Vopa_AttachclReleaseDevice(ZQProgram* node, cl_device_id device);
ZQ_API uint32_t Vopa_AttachclCreateContextFromType(ZQProgram* node, const cl_context_properties* properties,
                                                   cl_device_type device_type, cl_context context);
ZQ_API uint32_t Vopa_AttachclCreateCommandQueueWithProperties(ZQProgram* node, cl_context context, cl_device_id device,
                                                              const cl_queue_properties* properties,
                                                              cl_command_queue queue);
ZQ_API uint32_t Vopa_AttachclSetCommandQueueProperty(ZQProgram* node, cl_command_queue command_queue,
                                                     cl_command_queue_properties properties, cl_bool enable);
ZQ_API uint32_t Vopa_AttachclCreateSubBuffer(ZQProgram* node, cl_mem buffer, cl_mem_flags flags,
                                             cl_buffer_create_type buffer_create_type, const void* buffer_create_info,
                                             cl_mem mem);
ZQ_API uint32_t Vopa_AttachclCreateImage2D(ZQProgram* node, cl_context context, cl_mem_flags flags,
                                           const cl_image_format* image_format, size_t image_width, size_t image_height,
                                           size_t image_row_pitch, void* host_ptr, cl_mem mem);
ZQ_API uint32_t Vopa_AttachclCreateImage3D(ZQProgram* node, cl_context context, cl_mem_flags flags,
                                           const cl_image_format* image_format, size_t image_width, size_t image_height,
                                           size_t image_depth, size_t image_row_pitch, size_t image_slice_pitch,
                                           void* host_ptr, cl_mem mem);
ZQ_API uint32_t Vopa_AttachclCreatePipe(ZQProgram* node, cl_context context, cl_mem_flags flags,
                                        cl_uint pipe_packet_size, cl_uint pipe_max_packets,
                                        const cl_pipe_properties* properties, cl_mem mem);
ZQ_API uint32_t Vopa_AttachclImportMemoryARM(ZQProgram* node, cl_context context, cl_mem_flags flags,
                                             const cl_import_properties_arm* properties, void* memory, size_t size,
                                             cl_mem mem);
ZQ_API uint32_t Vopa_AttachclCreateSampler(ZQProgram* node, cl_context context, cl_bool normalized_coords,
                                           cl_addressing_mode addressing_mode, cl_filter_mode filter_mode,
                                           cl_sampler sampler);
ZQ_API uint32_t Vopa_AttachclCreateSamplerWithProperties(ZQProgram* node, cl_context context,
                                                         const cl_sampler_properties* sampler_properties,
                                                         cl_sampler sampler);
ZQ_API uint32_t Vopa_AttachclRetainSampler(ZQProgram* node, cl_sampler sampler);
ZQ_API uint32_t Vopa_AttachclReleaseSampler(ZQProgram* node, cl_sampler sampler);
ZQ_API uint32_t Vopa_AttachclCreateProgramWithBuiltInKernels(ZQProgram* node, cl_context context, cl_uint num_devices,
                                                             const cl_device_id* device_list, const char* kernel_names,
                                                             cl_program program);
ZQ_API uint32_t Vopa_AttachclCompileProgram(ZQProgram* node, cl_program program, cl_uint num_devices,
                                            const cl_device_id* device_list, const char* options,
                                            cl_uint num_input_headers, const cl_program* input_headers,
                                            const char** header_include_names);
ZQ_API uint32_t Vopa_AttachclLinkProgram(ZQProgram* node, cl_context context, cl_uint num_devices,
                                         const cl_device_id* device_list, const char* options,
                                         cl_uint num_input_programs, const cl_program* input_programs,
                                         cl_program program);
ZQ_API uint32_t Vopa_AttachclUnloadCompiler(ZQProgram* node);
ZQ_API uint32_t Vopa_AttachclSetKernelArgSVMPointer(ZQProgram* node, cl_kernel kernel, cl_uint arg_index,
                                                    const void* arg_value);
ZQ_API uint32_t Vopa_AttachclSetKernelExecInfo(ZQProgram* node, cl_kernel kernel, cl_kernel_exec_info param_name,
                                               size_t param_value_size, const void* param_value);
ZQ_API uint32_t Vopa_AttachclCreateUserEvent(ZQProgram* node, cl_context context, cl_event event);
ZQ_API uint32_t Vopa_AttachclSetUserEventStatus(ZQProgram* node, cl_event event, cl_int execution_status);
ZQ_API uint32_t Vopa_AttachclEnqueueReadBufferRect(ZQProgram* node, cl_command_queue command_queue, cl_mem buffer,
                                                   cl_bool blocking_read, const size_t* buffer_origin,
                                                   const size_t* host_origin, const size_t* region,
                                                   size_t buffer_row_pitch, size_t buffer_slice_pitch,
                                                   size_t host_row_pitch, size_t host_slice_pitch, void* ptr,
                                                   cl_uint num_events, const cl_event* event_wait_list, cl_event event);
ZQ_API uint32_t Vopa_AttachclEnqueueWriteBufferRect(ZQProgram* node, cl_command_queue command_queue, cl_mem buffer,
                                                    cl_bool blocking_write, const size_t* buffer_origin,
                                                    const size_t* host_origin, const size_t* region,
                                                    size_t buffer_row_pitch, size_t buffer_slice_pitch,
                                                    size_t host_row_pitch, size_t host_slice_pitch, const void* ptr,
                                                    cl_uint num_events, const cl_event* event_wait_list,
                                                    cl_event event);
ZQ_API uint32_t Vopa_AttachclEnqueueFillBuffer(ZQProgram* node, cl_command_queue command_queue, cl_mem buffer,
                                               const void* pattern, size_t pattern_size, size_t offset, size_t size,
                                               cl_uint num_events, const cl_event* event_wait_list, cl_event event);
ZQ_API uint32_t Vopa_AttachclEnqueueCopyBuffer(ZQProgram* node, cl_command_queue command_queue, cl_mem src_buffer,
                                               cl_mem dst_buffer, size_t src_offset, size_t dst_offset, size_t size,
                                               cl_uint num_events, const cl_event* event_wait_list, cl_event event);
ZQ_API uint32_t Vopa_AttachclEnqueueCopyBufferRect(ZQProgram* node, cl_command_queue command_queue, cl_mem src_buffer,
                                                   cl_mem dst_buffer, const size_t* src_origin,
                                                   const size_t* dst_origin, const size_t* region, size_t src_row_pitch,
                                                   size_t src_slice_pitch, size_t dst_row_pitch, size_t dst_slice_pitch,
                                                   cl_uint num_events, const cl_event* event_wait_list, cl_event event);
ZQ_API uint32_t Vopa_AttachclEnqueueReadImage(ZQProgram* node, cl_command_queue command_queue, cl_mem image,
                                              cl_bool blocking_read, const size_t* origin, const size_t* region,
                                              size_t row_pitch, size_t slice_pitch, void* ptr, cl_uint num_events,
                                              const cl_event* event_wait_list, cl_event event);
ZQ_API uint32_t Vopa_AttachclEnqueueWriteImage(ZQProgram* node, cl_command_queue command_queue, cl_mem image,
                                               cl_bool blocking_write, const size_t* origin, const size_t* region,
                                               size_t input_row_pitch, size_t input_slice_pitch, const void* ptr,
                                               cl_uint num_events, const cl_event* event_wait_list, cl_event event);
ZQ_API uint32_t Vopa_AttachclEnqueueFillImage(ZQProgram* node, cl_command_queue command_queue, cl_mem image,
                                              const void* fill_color, const size_t* origin, const size_t* region,
                                              cl_uint num_events, const cl_event* event_wait_list, cl_event event);
ZQ_API uint32_t Vopa_AttachclEnqueueCopyImage(ZQProgram* node, cl_command_queue command_queue, cl_mem src_image,
                                              cl_mem dst_image, const size_t* src_origin, const size_t* dst_origin,
                                              const size_t* region, cl_uint num_events, const cl_event* event_wait_list,
                                              cl_event event);
ZQ_API uint32_t Vopa_AttachclEnqueueCopyImageToBuffer(ZQProgram* node, cl_command_queue command_queue, cl_mem src_image,
                                                      cl_mem dst_buffer, const size_t* src_origin, const size_t* region,
                                                      size_t dst_offset, cl_uint num_events,
                                                      const cl_event* event_wait_list, cl_event event);
ZQ_API uint32_t Vopa_AttachclEnqueueMapImage(ZQProgram* node, cl_command_queue command_queue, cl_mem image,
                                             cl_bool blocking_map, cl_map_flags map_flags, const size_t* origin,
                                             const size_t* region, size_t image_row_pitch, size_t image_slice_pitch,
                                             cl_uint num_events, const cl_event* event_wait_list, cl_event event,
                                             void* mapped_ptr);
ZQ_API uint32_t Vopa_AttachclEnqueueMigrateMemObjects(ZQProgram* node, cl_command_queue command_queue,
                                                      cl_uint num_mem_objects, const cl_mem* mem_objects,
                                                      cl_mem_migration_flags flags, cl_uint num_events,
                                                      const cl_event* event_wait_list, cl_event event);
ZQ_API uint32_t Vopa_AttachclEnqueueTask(ZQProgram* node, cl_command_queue command_queue, cl_kernel kernel,
                                         cl_uint num_events, const cl_event* event_wait_list, cl_event event);
ZQ_API uint32_t Vopa_AttachclEnqueueBarrier(ZQProgram* node, cl_command_queue command_queue);
ZQ_API uint32_t Vopa_AttachclEnqueueBarrierWithWaitList(ZQProgram* node, cl_command_queue command_queue,
                                                        cl_uint num_events, const cl_event* event_wait_list,
                                                        cl_event event);
ZQ_API uint32_t Vopa_AttachclEnqueueWaitForEvents(ZQProgram* node, cl_command_queue command_queue, cl_uint num_events,
                                                  const cl_event* event_list);
ZQ_API uint32_t Vopa_AttachclEnqueueSVMFree(ZQProgram* node, cl_command_queue command_queue, cl_uint num_svm_pointers,
                                            void* svm_pointers[], cl_uint num_events, const cl_event* event_wait_list,
                                            cl_event event);
ZQ_API uint32_t Vopa_AttachclEnqueueSVMMemFill(ZQProgram* node, cl_command_queue command_queue, void* svm_ptr,
                                               const void* pattern, size_t pattern_size, size_t size,
                                               cl_uint num_events, const cl_event* event_wait_list, cl_event event);
ZQ_API uint32_t Vopa_AttachclEnqueueSVMMemcpy(ZQProgram* node, cl_command_queue command_queue, cl_bool blocking_copy,
                                              void* dst_ptr, const void* src_ptr, size_t size, cl_uint num_events,
                                              const cl_event* event_wait_list, cl_event event);

ZQ_EXTERN_C_END

#endif

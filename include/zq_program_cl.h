/* The object-model record interface: after each OpenCL call it made, the
   caller reports the call with the program it records into, the call's
   arguments and its results, and gets it appended to the program as a
   command that replays the call. The arguments are those of the handle
   record interface (vopa_attach.h); no argument but the program is tested.
   Results are the library's result codes: 17 for a null program, else the
   result of attaching. */
#ifndef ZQ_PROGRAM_CL_H
#define ZQ_PROGRAM_CL_H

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

ZQ_API uint32_t ZQProgram_AttachCLCreateContext(ZQProgram* pkProgram, const cl_context_properties* properties,
                                                cl_uint num_devices, const cl_device_id* devices, cl_context context);
ZQ_API uint32_t ZQProgram_AttachCLRetainContext(ZQProgram* pkProgram, cl_context context);
ZQ_API uint32_t ZQProgram_AttachCLReleaseContext(ZQProgram* pkProgram, cl_context context);
ZQ_API uint32_t ZQProgram_AttachCLCreateCommandQueue(ZQProgram* pkProgram, cl_context context, cl_device_id device,
                                                     cl_command_queue_properties properties, cl_command_queue queue);
ZQ_API uint32_t ZQProgram_AttachCLRetainCommandQueue(ZQProgram* pkProgram, cl_command_queue queue);
ZQ_API uint32_t ZQProgram_AttachCLReleaseCommandQueue(ZQProgram* pkProgram, cl_command_queue queue);
ZQ_API uint32_t ZQProgram_AttachCLCreateBuffer(ZQProgram* pkProgram, cl_context context, cl_mem_flags flags,
                                               size_t size, void* host_ptr, cl_mem mem);
ZQ_API uint32_t ZQProgram_AttachCLCreateImage(ZQProgram* pkProgram, cl_context context, cl_mem_flags flags,
                                              const cl_image_format* image_format, const cl_image_desc* image_desc,
                                              void* host_ptr, cl_mem mem);
ZQ_API uint32_t ZQProgram_AttachCLRetainMemObject(ZQProgram* pkProgram, cl_mem mem);
ZQ_API uint32_t ZQProgram_AttachCLReleaseMemObject(ZQProgram* pkProgram, cl_mem mem);
ZQ_API uint32_t ZQProgram_AttachCLSVMAlloc(ZQProgram* pkProgram, cl_context context, cl_svm_mem_flags flags,
                                           size_t size, cl_uint alignment, void* svm_ptr);
ZQ_API uint32_t ZQProgram_AttachCLSVMFree(ZQProgram* pkProgram, cl_context context, void* svm_ptr);
ZQ_API uint32_t ZQProgram_AttachCLCreateProgramWithSource(ZQProgram* pkProgram, cl_context context, cl_uint count,
                                                          const char** strings, const size_t* lengths,
                                                          cl_program program);
ZQ_API uint32_t ZQProgram_AttachCLCreateProgramWithBinary(ZQProgram* pkProgram, cl_context context, cl_uint num_devices,
                                                          const cl_device_id* device_list, const size_t* lengths,
                                                          const unsigned char** binaries, cl_program program);
ZQ_API uint32_t ZQProgram_AttachCLRetainProgram(ZQProgram* pkProgram, cl_program program);
ZQ_API uint32_t ZQProgram_AttachCLReleaseProgram(ZQProgram* pkProgram, cl_program program);
ZQ_API uint32_t ZQProgram_AttachCLBuildProgram(ZQProgram* pkProgram, cl_program program, cl_uint num_devices,
                                               const cl_device_id* device_list, const char* options);
ZQ_API uint32_t ZQProgram_AttachCLCreateKernel(ZQProgram* pkProgram, cl_program program, const char* kernel_name,
                                               cl_kernel kernel);
ZQ_API uint32_t ZQProgram_AttachCLCreateKernelsInProgram(ZQProgram* pkProgram, cl_program program, cl_uint num_kernels,
                                                         cl_kernel* kernels);
ZQ_API uint32_t ZQProgram_AttachCLRetainKernel(ZQProgram* pkProgram, cl_kernel kernel);
ZQ_API uint32_t ZQProgram_AttachCLReleaseKernel(ZQProgram* pkProgram, cl_kernel kernel);
ZQ_API uint32_t ZQProgram_AttachCLSetKernelArg(ZQProgram* pkProgram, cl_kernel kernel, cl_uint arg_index,
                                               size_t arg_size, const void* arg_value);
ZQ_API uint32_t ZQProgram_AttachCLRetainEvent(ZQProgram* pkProgram, cl_event event);
ZQ_API uint32_t ZQProgram_AttachCLReleaseEvent(ZQProgram* pkProgram, cl_event event);
ZQ_API uint32_t ZQProgram_AttachCLWaitForEvents(ZQProgram* pkProgram, cl_uint num_events, const cl_event* event_list);
ZQ_API uint32_t ZQProgram_AttachCLFlush(ZQProgram* pkProgram, cl_command_queue command_queue);
ZQ_API uint32_t ZQProgram_AttachCLFinish(ZQProgram* pkProgram, cl_command_queue command_queue);
ZQ_API uint32_t ZQProgram_AttachCLEnqueueReadBuffer(ZQProgram* pkProgram, cl_command_queue command_queue, cl_mem buffer,
                                                    cl_bool blocking_read, size_t offset, size_t size, void* ptr,
                                                    cl_uint num_events, const cl_event* event_wait_list,
                                                    cl_event event);
ZQ_API uint32_t ZQProgram_AttachCLEnqueueWriteBuffer(ZQProgram* pkProgram, cl_command_queue command_queue,
                                                     cl_mem buffer, cl_bool blocking_write, size_t offset, size_t size,
                                                     const void* ptr, cl_uint num_events,
                                                     const cl_event* event_wait_list, cl_event event);
/* Attaches nothing: answers 0 (17 for a null program). */
ZQ_API uint32_t ZQProgram_AttachCLEnqueueCopyBufferToImage(ZQProgram* pkProgram, cl_command_queue command_queue,
                                                           cl_mem src_buffer, cl_mem dst_image, size_t src_offset,
                                                           const size_t* dst_origin, const size_t* region,
                                                           cl_uint num_events, const cl_event* event_wait_list,
                                                           cl_event event);
ZQ_API uint32_t ZQProgram_AttachCLEnqueueMapBuffer(ZQProgram* pkProgram, cl_command_queue command_queue, cl_mem buffer,
                                                   cl_bool blocking_map, cl_map_flags map_flags, size_t offset,
                                                   size_t size, cl_uint num_events, const cl_event* event_wait_list,
                                                   cl_event event, void* mapped_ptr);
ZQ_API uint32_t ZQProgram_AttachCLEnqueueUnmapMemObject(ZQProgram* pkProgram, cl_command_queue command_queue,
                                                        cl_mem memobj, void* mapped_ptr, cl_uint num_events,
                                                        const cl_event* event_wait_list, cl_event event);
ZQ_API uint32_t ZQProgram_AttachCLEnqueueNDRangeKernel(ZQProgram* pkProgram, cl_command_queue command_queue,
                                                       cl_kernel kernel, cl_uint work_dim,
                                                       const size_t* global_work_offset, const size_t* global_work_size,
                                                       const size_t* local_work_size, cl_uint num_events,
                                                       const cl_event* event_wait_list, cl_event event);
ZQ_API uint32_t ZQProgram_AttachCLEnqueueMarker(ZQProgram* pkProgram, cl_command_queue command_queue, cl_event event);
ZQ_API uint32_t ZQProgram_AttachCLEnqueueMarkerWithWaitList(ZQProgram* pkProgram, cl_command_queue command_queue,
                                                            cl_uint num_events, const cl_event* event_wait_list,
                                                            cl_event event);
ZQ_API uint32_t ZQProgram_AttachCLEnqueueSVMMap(ZQProgram* pkProgram, cl_command_queue command_queue,
                                                cl_bool blocking_map, cl_map_flags flags, void* svm_ptr, size_t size,
                                                cl_uint num_events, const cl_event* event_wait_list, cl_event event);
ZQ_API uint32_t ZQProgram_AttachCLEnqueueSVMUnmap(ZQProgram* pkProgram, cl_command_queue command_queue, void* svm_ptr,
                                                  cl_uint num_events, const cl_event* event_wait_list, cl_event event);

/* Calls that only this interface records: the Arm import of external
   memory, and the library's own strided copy kernel, built for a context
   under a kernel key of the caller's choice and launched under that key.
   The three arrays of the copy hold four values each. */
ZQ_API uint32_t ZQProgram_AttachCLImportMemory(ZQProgram* pkProgram, cl_context context, cl_mem_flags flags,
                                               const cl_import_properties_arm* properties, void* memory, size_t size,
                                               cl_mem mem);
ZQ_API uint32_t ZQProgram_AttachCLPrepareMemoryCopy(ZQProgram* pkProgram, cl_context context, cl_uint num_devices,
                                                    const cl_device_id* devices, cl_kernel kernel_key);
ZQ_API uint32_t ZQProgram_AttachCLEnqueueMemoryCopy(ZQProgram* pkProgram, cl_command_queue queue, cl_kernel kernel_key,
                                                    cl_bool blocking, cl_mem dst, cl_mem src, uint32_t copyLength,
                                                    const uint32_t* dstStride, const uint32_t* srcStride,
                                                    const uint32_t* dimension);

/* The handle recorded by the tree's first context creation (or queue
   creation) in pre-order; 0 when there is none or program is null. */
ZQ_API cl_context ZQProgram_GetCLContext(ZQProgram* program);
ZQ_API cl_command_queue ZQProgram_GetCLCommandQueue(ZQProgram* program);

/* Replaces every program-from-source command of the tree by a
   program-from-binary command holding the driver's binaries of the recorded
   program, in place. The recorded programs must still be alive. 0 also when
   some command could not be replaced, 27 when the tree has none. */
ZQ_API uint32_t ZQProgram_ReplaceWithCLCreateProgramWithBinary(ZQProgram* program);

ZQ_EXTERN_C_END

#endif

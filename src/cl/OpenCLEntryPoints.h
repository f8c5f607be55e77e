// The 101 OpenCL entry points the library reaches through the driver binding,
// one row each: row number (slot index and resolution order), name, answer
// class for a missing entry point, result type, parameters, the argument
// names that forward them, and whether the wrapper is generated (GEN) or
// written by hand in OpenCL.cpp (OWN: the hook points and the context
// rewrite). The signatures are the Khronos 2.0 ones, the deprecated calls
// included; OpenCL.cpp checks each against the headers at compile time.
//
// Answer classes: QUERY (status, record flag untouched), STATUS, OBJECT
// (null, CL_OUT_OF_RESOURCES through the trailing errcode_ret), SVM_ALLOC
// (null), SVM_FREE (nothing).
#pragma once

#include <CL/cl.h>
#include <CL/cl_ext.h>

// clang-format off
#define ZQ_CL_ENTRY_POINTS(X) \
  X(0, clGetPlatformIDs, QUERY, cl_int, \
    (cl_uint num_entries, cl_platform_id* platforms, cl_uint* num_platforms), \
    (num_entries, platforms, num_platforms), GEN) \
  X(1, clGetPlatformInfo, QUERY, cl_int, \
    (cl_platform_id platform, cl_platform_info param_name, size_t param_value_size, void* param_value, \
     size_t* param_value_size_ret), \
    (platform, param_name, param_value_size, param_value, param_value_size_ret), GEN) \
  X(2, clGetDeviceIDs, QUERY, cl_int, \
    (cl_platform_id platform, cl_device_type device_type, cl_uint num_entries, cl_device_id* devices, \
     cl_uint* num_devices), \
    (platform, device_type, num_entries, devices, num_devices), GEN) \
  X(3, clGetDeviceInfo, QUERY, cl_int, \
    (cl_device_id device, cl_device_info param_name, size_t param_value_size, void* param_value, \
     size_t* param_value_size_ret), \
    (device, param_name, param_value_size, param_value, param_value_size_ret), GEN) \
  X(4, clCreateSubDevices, STATUS, cl_int, \
    (cl_device_id in_device, const cl_device_partition_property* properties, cl_uint num_devices, \
     cl_device_id* out_devices, cl_uint* num_devices_ret), \
    (in_device, properties, num_devices, out_devices, num_devices_ret), GEN) \
  X(5, clRetainDevice, STATUS, cl_int, (cl_device_id device), (device), GEN) \
  X(6, clReleaseDevice, STATUS, cl_int, (cl_device_id device), (device), GEN) \
  \
  X(7, clCreateContext, OBJECT, cl_context, \
    (const cl_context_properties* properties, cl_uint num_devices, const cl_device_id* devices, \
     void(CL_CALLBACK* pfn_notify)(const char* errinfo, const void* private_info, size_t cb, void* user_data), \
     void* user_data, cl_int* errcode_ret), \
    (properties, num_devices, devices, pfn_notify, user_data, errcode_ret), OWN) \
  X(8, clCreateContextFromType, OBJECT, cl_context, \
    (const cl_context_properties* properties, cl_device_type device_type, \
     void(CL_CALLBACK* pfn_notify)(const char* errinfo, const void* private_info, size_t cb, void* user_data), \
     void* user_data, cl_int* errcode_ret), \
    (properties, device_type, pfn_notify, user_data, errcode_ret), GEN) \
  X(9, clRetainContext, STATUS, cl_int, (cl_context context), (context), GEN) \
  X(10, clReleaseContext, STATUS, cl_int, (cl_context context), (context), GEN) \
  X(11, clGetContextInfo, QUERY, cl_int, \
    (cl_context context, cl_context_info param_name, size_t param_value_size, void* param_value, \
     size_t* param_value_size_ret), \
    (context, param_name, param_value_size, param_value, param_value_size_ret), GEN) \
  \
  X(12, clCreateCommandQueue, OBJECT, cl_command_queue, \
    (cl_context context, cl_device_id device, cl_command_queue_properties properties, cl_int* errcode_ret), \
    (context, device, properties, errcode_ret), GEN) \
  X(13, clCreateCommandQueueWithProperties, OBJECT, cl_command_queue, \
    (cl_context context, cl_device_id device, const cl_queue_properties* properties, cl_int* errcode_ret), \
    (context, device, properties, errcode_ret), GEN) \
  X(14, clRetainCommandQueue, STATUS, cl_int, (cl_command_queue command_queue), (command_queue), GEN) \
  X(15, clReleaseCommandQueue, STATUS, cl_int, (cl_command_queue command_queue), (command_queue), GEN) \
  X(16, clSetCommandQueueProperty, STATUS, cl_int, \
    (cl_command_queue command_queue, cl_command_queue_properties properties, cl_bool enable, \
     cl_command_queue_properties* old_properties), \
    (command_queue, properties, enable, old_properties), GEN) \
  X(17, clGetCommandQueueInfo, QUERY, cl_int, \
    (cl_command_queue command_queue, cl_command_queue_info param_name, size_t param_value_size, \
     void* param_value, size_t* param_value_size_ret), \
    (command_queue, param_name, param_value_size, param_value, param_value_size_ret), GEN) \
  \
  X(18, clCreateBuffer, OBJECT, cl_mem, \
    (cl_context context, cl_mem_flags flags, size_t size, void* host_ptr, cl_int* errcode_ret), \
    (context, flags, size, host_ptr, errcode_ret), GEN) \
  X(19, clCreateSubBuffer, OBJECT, cl_mem, \
    (cl_mem buffer, cl_mem_flags flags, cl_buffer_create_type buffer_create_type, \
     const void* buffer_create_info, cl_int* errcode_ret), \
    (buffer, flags, buffer_create_type, buffer_create_info, errcode_ret), GEN) \
  X(20, clCreateImage, OBJECT, cl_mem, \
    (cl_context context, cl_mem_flags flags, const cl_image_format* image_format, \
     const cl_image_desc* image_desc, void* host_ptr, cl_int* errcode_ret), \
    (context, flags, image_format, image_desc, host_ptr, errcode_ret), GEN) \
  X(21, clCreateImage2D, OBJECT, cl_mem, \
    (cl_context context, cl_mem_flags flags, const cl_image_format* image_format, size_t image_width, \
     size_t image_height, size_t image_row_pitch, void* host_ptr, cl_int* errcode_ret), \
    (context, flags, image_format, image_width, image_height, image_row_pitch, host_ptr, errcode_ret), GEN) \
  X(22, clCreateImage3D, OBJECT, cl_mem, \
    (cl_context context, cl_mem_flags flags, const cl_image_format* image_format, size_t image_width, \
     size_t image_height, size_t image_depth, size_t image_row_pitch, size_t image_slice_pitch, \
     void* host_ptr, cl_int* errcode_ret), \
    (context, flags, image_format, image_width, image_height, image_depth, image_row_pitch, \
     image_slice_pitch, host_ptr, errcode_ret), GEN) \
  X(23, clCreatePipe, OBJECT, cl_mem, \
    (cl_context context, cl_mem_flags flags, cl_uint pipe_packet_size, cl_uint pipe_max_packets, \
     const cl_pipe_properties* properties, cl_int* errcode_ret), \
    (context, flags, pipe_packet_size, pipe_max_packets, properties, errcode_ret), GEN) \
  X(24, clImportMemoryARM, OBJECT, cl_mem, \
    (cl_context context, cl_mem_flags flags, const cl_import_properties_arm* properties, void* memory, \
     size_t size, cl_int* errcode_ret), \
    (context, flags, properties, memory, size, errcode_ret), GEN) \
  X(25, clRetainMemObject, STATUS, cl_int, (cl_mem memobj), (memobj), GEN) \
  X(26, clReleaseMemObject, STATUS, cl_int, (cl_mem memobj), (memobj), GEN) \
  X(27, clSetMemObjectDestructorCallback, STATUS, cl_int, \
    (cl_mem memobj, void(CL_CALLBACK* pfn_notify)(cl_mem memobj, void* user_data), void* user_data), \
    (memobj, pfn_notify, user_data), GEN) \
  X(28, clGetMemObjectInfo, QUERY, cl_int, \
    (cl_mem memobj, cl_mem_info param_name, size_t param_value_size, void* param_value, \
     size_t* param_value_size_ret), \
    (memobj, param_name, param_value_size, param_value, param_value_size_ret), GEN) \
  X(29, clGetImageInfo, QUERY, cl_int, \
    (cl_mem image, cl_image_info param_name, size_t param_value_size, void* param_value, \
     size_t* param_value_size_ret), \
    (image, param_name, param_value_size, param_value, param_value_size_ret), GEN) \
  X(30, clGetSupportedImageFormats, QUERY, cl_int, \
    (cl_context context, cl_mem_flags flags, cl_mem_object_type image_type, cl_uint num_entries, \
     cl_image_format* image_formats, cl_uint* num_image_formats), \
    (context, flags, image_type, num_entries, image_formats, num_image_formats), GEN) \
  X(31, clGetPipeInfo, QUERY, cl_int, \
    (cl_mem pipe, cl_pipe_info param_name, size_t param_value_size, void* param_value, \
     size_t* param_value_size_ret), \
    (pipe, param_name, param_value_size, param_value, param_value_size_ret), GEN) \
  \
  X(32, clSVMAlloc, SVM_ALLOC, void*, \
    (cl_context context, cl_svm_mem_flags flags, size_t size, cl_uint alignment), \
    (context, flags, size, alignment), GEN) \
  X(33, clSVMFree, SVM_FREE, void, (cl_context context, void* svm_pointer), (context, svm_pointer), GEN) \
  \
  X(34, clCreateSampler, OBJECT, cl_sampler, \
    (cl_context context, cl_bool normalized_coords, cl_addressing_mode addressing_mode, \
     cl_filter_mode filter_mode, cl_int* errcode_ret), \
    (context, normalized_coords, addressing_mode, filter_mode, errcode_ret), GEN) \
  X(35, clCreateSamplerWithProperties, OBJECT, cl_sampler, \
    (cl_context context, const cl_sampler_properties* sampler_properties, cl_int* errcode_ret), \
    (context, sampler_properties, errcode_ret), GEN) \
  X(36, clRetainSampler, STATUS, cl_int, (cl_sampler sampler), (sampler), GEN) \
  X(37, clReleaseSampler, STATUS, cl_int, (cl_sampler sampler), (sampler), GEN) \
  X(38, clGetSamplerInfo, QUERY, cl_int, \
    (cl_sampler sampler, cl_sampler_info param_name, size_t param_value_size, void* param_value, \
     size_t* param_value_size_ret), \
    (sampler, param_name, param_value_size, param_value, param_value_size_ret), GEN) \
  \
  X(39, clCreateProgramWithSource, OBJECT, cl_program, \
    (cl_context context, cl_uint count, const char** strings, const size_t* lengths, cl_int* errcode_ret), \
    (context, count, strings, lengths, errcode_ret), GEN) \
  X(40, clCreateProgramWithBinary, OBJECT, cl_program, \
    (cl_context context, cl_uint num_devices, const cl_device_id* device_list, const size_t* lengths, \
     const unsigned char** binaries, cl_int* binary_status, cl_int* errcode_ret), \
    (context, num_devices, device_list, lengths, binaries, binary_status, errcode_ret), GEN) \
  X(41, clCreateProgramWithBuiltInKernels, OBJECT, cl_program, \
    (cl_context context, cl_uint num_devices, const cl_device_id* device_list, const char* kernel_names, \
     cl_int* errcode_ret), \
    (context, num_devices, device_list, kernel_names, errcode_ret), GEN) \
  X(42, clRetainProgram, STATUS, cl_int, (cl_program program), (program), GEN) \
  X(43, clReleaseProgram, STATUS, cl_int, (cl_program program), (program), GEN) \
  X(44, clBuildProgram, STATUS, cl_int, \
    (cl_program program, cl_uint num_devices, const cl_device_id* device_list, const char* options, \
     void(CL_CALLBACK* pfn_notify)(cl_program program, void* user_data), void* user_data), \
    (program, num_devices, device_list, options, pfn_notify, user_data), GEN) \
  X(45, clCompileProgram, STATUS, cl_int, \
    (cl_program program, cl_uint num_devices, const cl_device_id* device_list, const char* options, \
     cl_uint num_input_headers, const cl_program* input_headers, const char** header_include_names, \
     void(CL_CALLBACK* pfn_notify)(cl_program program, void* user_data), void* user_data), \
    (program, num_devices, device_list, options, num_input_headers, input_headers, header_include_names, \
     pfn_notify, user_data), GEN) \
  X(46, clLinkProgram, OBJECT, cl_program, \
    (cl_context context, cl_uint num_devices, const cl_device_id* device_list, const char* options, \
     cl_uint num_input_programs, const cl_program* input_programs, \
     void(CL_CALLBACK* pfn_notify)(cl_program program, void* user_data), void* user_data, \
     cl_int* errcode_ret), \
    (context, num_devices, device_list, options, num_input_programs, input_programs, pfn_notify, \
     user_data, errcode_ret), GEN) \
  X(47, clUnloadCompiler, STATUS, cl_int, (void), (), GEN) \
  X(48, clUnloadPlatformCompiler, STATUS, cl_int, (cl_platform_id platform), (platform), GEN) \
  X(49, clGetProgramInfo, QUERY, cl_int, \
    (cl_program program, cl_program_info param_name, size_t param_value_size, void* param_value, \
     size_t* param_value_size_ret), \
    (program, param_name, param_value_size, param_value, param_value_size_ret), GEN) \
  X(50, clGetProgramBuildInfo, QUERY, cl_int, \
    (cl_program program, cl_device_id device, cl_program_build_info param_name, size_t param_value_size, \
     void* param_value, size_t* param_value_size_ret), \
    (program, device, param_name, param_value_size, param_value, param_value_size_ret), GEN) \
  \
  X(51, clCreateKernel, OBJECT, cl_kernel, \
    (cl_program program, const char* kernel_name, cl_int* errcode_ret), \
    (program, kernel_name, errcode_ret), OWN) \
  X(52, clCreateKernelsInProgram, STATUS, cl_int, \
    (cl_program program, cl_uint num_kernels, cl_kernel* kernels, cl_uint* num_kernels_ret), \
    (program, num_kernels, kernels, num_kernels_ret), GEN) \
  X(53, clRetainKernel, STATUS, cl_int, (cl_kernel kernel), (kernel), GEN) \
  X(54, clReleaseKernel, STATUS, cl_int, (cl_kernel kernel), (kernel), GEN) \
  X(55, clSetKernelArg, STATUS, cl_int, \
    (cl_kernel kernel, cl_uint arg_index, size_t arg_size, const void* arg_value), \
    (kernel, arg_index, arg_size, arg_value), GEN) \
  X(56, clSetKernelArgSVMPointer, STATUS, cl_int, \
    (cl_kernel kernel, cl_uint arg_index, const void* arg_value), (kernel, arg_index, arg_value), GEN) \
  X(57, clSetKernelExecInfo, STATUS, cl_int, \
    (cl_kernel kernel, cl_kernel_exec_info param_name, size_t param_value_size, const void* param_value), \
    (kernel, param_name, param_value_size, param_value), GEN) \
  X(58, clGetKernelInfo, QUERY, cl_int, \
    (cl_kernel kernel, cl_kernel_info param_name, size_t param_value_size, void* param_value, \
     size_t* param_value_size_ret), \
    (kernel, param_name, param_value_size, param_value, param_value_size_ret), GEN) \
  X(59, clGetKernelArgInfo, QUERY, cl_int, \
    (cl_kernel kernel, cl_uint arg_indx, cl_kernel_arg_info param_name, size_t param_value_size, \
     void* param_value, size_t* param_value_size_ret), \
    (kernel, arg_indx, param_name, param_value_size, param_value, param_value_size_ret), GEN) \
  X(60, clGetKernelWorkGroupInfo, QUERY, cl_int, \
    (cl_kernel kernel, cl_device_id device, cl_kernel_work_group_info param_name, size_t param_value_size, \
     void* param_value, size_t* param_value_size_ret), \
    (kernel, device, param_name, param_value_size, param_value, param_value_size_ret), GEN) \
  \
  X(61, clRetainEvent, STATUS, cl_int, (cl_event event), (event), GEN) \
  X(62, clReleaseEvent, STATUS, cl_int, (cl_event event), (event), GEN) \
  X(63, clWaitForEvents, STATUS, cl_int, \
    (cl_uint num_events, const cl_event* event_list), (num_events, event_list), GEN) \
  X(64, clCreateUserEvent, OBJECT, cl_event, (cl_context context, cl_int* errcode_ret), \
    (context, errcode_ret), GEN) \
  X(65, clSetUserEventStatus, STATUS, cl_int, (cl_event event, cl_int execution_status), \
    (event, execution_status), GEN) \
  X(66, clSetEventCallback, STATUS, cl_int, \
    (cl_event event, cl_int command_exec_callback_type, \
     void(CL_CALLBACK* pfn_notify)(cl_event event, cl_int event_command_status, void* user_data), \
     void* user_data), \
    (event, command_exec_callback_type, pfn_notify, user_data), GEN) \
  X(67, clGetEventInfo, QUERY, cl_int, \
    (cl_event event, cl_event_info param_name, size_t param_value_size, void* param_value, \
     size_t* param_value_size_ret), \
    (event, param_name, param_value_size, param_value, param_value_size_ret), GEN) \
  X(68, clGetEventProfilingInfo, QUERY, cl_int, \
    (cl_event event, cl_profiling_info param_name, size_t param_value_size, void* param_value, \
     size_t* param_value_size_ret), \
    (event, param_name, param_value_size, param_value, param_value_size_ret), GEN) \
  \
  X(69, clFlush, STATUS, cl_int, (cl_command_queue command_queue), (command_queue), OWN) \
  X(70, clFinish, STATUS, cl_int, (cl_command_queue command_queue), (command_queue), GEN) \
  \
  X(71, clEnqueueReadBuffer, STATUS, cl_int, \
    (cl_command_queue command_queue, cl_mem buffer, cl_bool blocking_read, size_t offset, size_t size, \
     void* ptr, cl_uint num_events_in_wait_list, const cl_event* event_wait_list, cl_event* event), \
    (command_queue, buffer, blocking_read, offset, size, ptr, num_events_in_wait_list, event_wait_list, \
     event), GEN) \
  X(72, clEnqueueReadBufferRect, STATUS, cl_int, \
    (cl_command_queue command_queue, cl_mem buffer, cl_bool blocking_read, const size_t* buffer_origin, \
     const size_t* host_origin, const size_t* region, size_t buffer_row_pitch, size_t buffer_slice_pitch, \
     size_t host_row_pitch, size_t host_slice_pitch, void* ptr, cl_uint num_events_in_wait_list, \
     const cl_event* event_wait_list, cl_event* event), \
    (command_queue, buffer, blocking_read, buffer_origin, host_origin, region, buffer_row_pitch, \
     buffer_slice_pitch, host_row_pitch, host_slice_pitch, ptr, num_events_in_wait_list, event_wait_list, \
     event), GEN) \
  X(73, clEnqueueWriteBuffer, STATUS, cl_int, \
    (cl_command_queue command_queue, cl_mem buffer, cl_bool blocking_write, size_t offset, size_t size, \
     const void* ptr, cl_uint num_events_in_wait_list, const cl_event* event_wait_list, cl_event* event), \
    (command_queue, buffer, blocking_write, offset, size, ptr, num_events_in_wait_list, event_wait_list, \
     event), GEN) \
  X(74, clEnqueueWriteBufferRect, STATUS, cl_int, \
    (cl_command_queue command_queue, cl_mem buffer, cl_bool blocking_write, const size_t* buffer_origin, \
     const size_t* host_origin, const size_t* region, size_t buffer_row_pitch, size_t buffer_slice_pitch, \
     size_t host_row_pitch, size_t host_slice_pitch, const void* ptr, cl_uint num_events_in_wait_list, \
     const cl_event* event_wait_list, cl_event* event), \
    (command_queue, buffer, blocking_write, buffer_origin, host_origin, region, buffer_row_pitch, \
     buffer_slice_pitch, host_row_pitch, host_slice_pitch, ptr, num_events_in_wait_list, event_wait_list, \
     event), GEN) \
  X(75, clEnqueueFillBuffer, STATUS, cl_int, \
    (cl_command_queue command_queue, cl_mem buffer, const void* pattern, size_t pattern_size, size_t offset, \
     size_t size, cl_uint num_events_in_wait_list, const cl_event* event_wait_list, cl_event* event), \
    (command_queue, buffer, pattern, pattern_size, offset, size, num_events_in_wait_list, event_wait_list, \
     event), GEN) \
  X(76, clEnqueueCopyBuffer, STATUS, cl_int, \
    (cl_command_queue command_queue, cl_mem src_buffer, cl_mem dst_buffer, size_t src_offset, \
     size_t dst_offset, size_t size, cl_uint num_events_in_wait_list, const cl_event* event_wait_list, \
     cl_event* event), \
    (command_queue, src_buffer, dst_buffer, src_offset, dst_offset, size, num_events_in_wait_list, \
     event_wait_list, event), GEN) \
  X(77, clEnqueueCopyBufferRect, STATUS, cl_int, \
    (cl_command_queue command_queue, cl_mem src_buffer, cl_mem dst_buffer, const size_t* src_origin, \
     const size_t* dst_origin, const size_t* region, size_t src_row_pitch, size_t src_slice_pitch, \
     size_t dst_row_pitch, size_t dst_slice_pitch, cl_uint num_events_in_wait_list, \
     const cl_event* event_wait_list, cl_event* event), \
    (command_queue, src_buffer, dst_buffer, src_origin, dst_origin, region, src_row_pitch, src_slice_pitch, \
     dst_row_pitch, dst_slice_pitch, num_events_in_wait_list, event_wait_list, event), GEN) \
  X(78, clEnqueueReadImage, STATUS, cl_int, \
    (cl_command_queue command_queue, cl_mem image, cl_bool blocking_read, const size_t* origin, \
     const size_t* region, size_t row_pitch, size_t slice_pitch, void* ptr, cl_uint num_events_in_wait_list, \
     const cl_event* event_wait_list, cl_event* event), \
    (command_queue, image, blocking_read, origin, region, row_pitch, slice_pitch, ptr, \
     num_events_in_wait_list, event_wait_list, event), GEN) \
  X(79, clEnqueueWriteImage, STATUS, cl_int, \
    (cl_command_queue command_queue, cl_mem image, cl_bool blocking_write, const size_t* origin, \
     const size_t* region, size_t input_row_pitch, size_t input_slice_pitch, const void* ptr, \
     cl_uint num_events_in_wait_list, const cl_event* event_wait_list, cl_event* event), \
    (command_queue, image, blocking_write, origin, region, input_row_pitch, input_slice_pitch, ptr, \
     num_events_in_wait_list, event_wait_list, event), GEN) \
  X(80, clEnqueueFillImage, STATUS, cl_int, \
    (cl_command_queue command_queue, cl_mem image, const void* fill_color, const size_t* origin, \
     const size_t* region, cl_uint num_events_in_wait_list, const cl_event* event_wait_list, \
     cl_event* event), \
    (command_queue, image, fill_color, origin, region, num_events_in_wait_list, event_wait_list, event), \
    GEN) \
  X(81, clEnqueueCopyImage, STATUS, cl_int, \
    (cl_command_queue command_queue, cl_mem src_image, cl_mem dst_image, const size_t* src_origin, \
     const size_t* dst_origin, const size_t* region, cl_uint num_events_in_wait_list, \
     const cl_event* event_wait_list, cl_event* event), \
    (command_queue, src_image, dst_image, src_origin, dst_origin, region, num_events_in_wait_list, \
     event_wait_list, event), GEN) \
  X(82, clEnqueueCopyBufferToImage, STATUS, cl_int, \
    (cl_command_queue command_queue, cl_mem src_buffer, cl_mem dst_image, size_t src_offset, \
     const size_t* dst_origin, const size_t* region, cl_uint num_events_in_wait_list, \
     const cl_event* event_wait_list, cl_event* event), \
    (command_queue, src_buffer, dst_image, src_offset, dst_origin, region, num_events_in_wait_list, \
     event_wait_list, event), GEN) \
  X(83, clEnqueueCopyImageToBuffer, STATUS, cl_int, \
    (cl_command_queue command_queue, cl_mem src_image, cl_mem dst_buffer, const size_t* src_origin, \
     const size_t* region, size_t dst_offset, cl_uint num_events_in_wait_list, \
     const cl_event* event_wait_list, cl_event* event), \
    (command_queue, src_image, dst_buffer, src_origin, region, dst_offset, num_events_in_wait_list, \
     event_wait_list, event), GEN) \
  X(84, clEnqueueMapBuffer, OBJECT, void*, \
    (cl_command_queue command_queue, cl_mem buffer, cl_bool blocking_map, cl_map_flags map_flags, \
     size_t offset, size_t size, cl_uint num_events_in_wait_list, const cl_event* event_wait_list, \
     cl_event* event, cl_int* errcode_ret), \
    (command_queue, buffer, blocking_map, map_flags, offset, size, num_events_in_wait_list, \
     event_wait_list, event, errcode_ret), GEN) \
  X(85, clEnqueueMapImage, OBJECT, void*, \
    (cl_command_queue command_queue, cl_mem image, cl_bool blocking_map, cl_map_flags map_flags, \
     const size_t* origin, const size_t* region, size_t* image_row_pitch, size_t* image_slice_pitch, \
     cl_uint num_events_in_wait_list, const cl_event* event_wait_list, cl_event* event, \
     cl_int* errcode_ret), \
    (command_queue, image, blocking_map, map_flags, origin, region, image_row_pitch, image_slice_pitch, \
     num_events_in_wait_list, event_wait_list, event, errcode_ret), GEN) \
  X(86, clEnqueueUnmapMemObject, STATUS, cl_int, \
    (cl_command_queue command_queue, cl_mem memobj, void* mapped_ptr, cl_uint num_events_in_wait_list, \
     const cl_event* event_wait_list, cl_event* event), \
    (command_queue, memobj, mapped_ptr, num_events_in_wait_list, event_wait_list, event), GEN) \
  X(87, clEnqueueMigrateMemObjects, STATUS, cl_int, \
    (cl_command_queue command_queue, cl_uint num_mem_objects, const cl_mem* mem_objects, \
     cl_mem_migration_flags flags, cl_uint num_events_in_wait_list, const cl_event* event_wait_list, \
     cl_event* event), \
    (command_queue, num_mem_objects, mem_objects, flags, num_events_in_wait_list, event_wait_list, event), \
    GEN) \
  \
  X(88, clEnqueueNDRangeKernel, STATUS, cl_int, \
    (cl_command_queue command_queue, cl_kernel kernel, cl_uint work_dim, const size_t* global_work_offset, \
     const size_t* global_work_size, const size_t* local_work_size, cl_uint num_events_in_wait_list, \
     const cl_event* event_wait_list, cl_event* event), \
    (command_queue, kernel, work_dim, global_work_offset, global_work_size, local_work_size, \
     num_events_in_wait_list, event_wait_list, event), OWN) \
  X(89, clEnqueueNativeKernel, STATUS, cl_int, \
    (cl_command_queue command_queue, void(CL_CALLBACK* user_func)(void*), void* args, size_t cb_args, \
     cl_uint num_mem_objects, const cl_mem* mem_list, const void** args_mem_loc, \
     cl_uint num_events_in_wait_list, const cl_event* event_wait_list, cl_event* event), \
    (command_queue, user_func, args, cb_args, num_mem_objects, mem_list, args_mem_loc, \
     num_events_in_wait_list, event_wait_list, event), GEN) \
  X(90, clEnqueueTask, STATUS, cl_int, \
    (cl_command_queue command_queue, cl_kernel kernel, cl_uint num_events_in_wait_list, \
     const cl_event* event_wait_list, cl_event* event), \
    (command_queue, kernel, num_events_in_wait_list, event_wait_list, event), GEN) \
  X(91, clEnqueueMarker, STATUS, cl_int, (cl_command_queue command_queue, cl_event* event), \
    (command_queue, event), GEN) \
  X(92, clEnqueueMarkerWithWaitList, STATUS, cl_int, \
    (cl_command_queue command_queue, cl_uint num_events_in_wait_list, const cl_event* event_wait_list, \
     cl_event* event), \
    (command_queue, num_events_in_wait_list, event_wait_list, event), GEN) \
  X(93, clEnqueueBarrier, STATUS, cl_int, (cl_command_queue command_queue), (command_queue), GEN) \
  X(94, clEnqueueBarrierWithWaitList, STATUS, cl_int, \
    (cl_command_queue command_queue, cl_uint num_events_in_wait_list, const cl_event* event_wait_list, \
     cl_event* event), \
    (command_queue, num_events_in_wait_list, event_wait_list, event), GEN) \
  X(95, clEnqueueWaitForEvents, STATUS, cl_int, \
    (cl_command_queue command_queue, cl_uint num_events, const cl_event* event_list), \
    (command_queue, num_events, event_list), GEN) \
  \
  X(96, clEnqueueSVMFree, STATUS, cl_int, \
    (cl_command_queue command_queue, cl_uint num_svm_pointers, void* svm_pointers[], \
     void(CL_CALLBACK* pfn_free_func)(cl_command_queue queue, cl_uint num_svm_pointers, \
                                      void* svm_pointers[], void* user_data), \
     void* user_data, cl_uint num_events_in_wait_list, const cl_event* event_wait_list, cl_event* event), \
    (command_queue, num_svm_pointers, svm_pointers, pfn_free_func, user_data, num_events_in_wait_list, \
     event_wait_list, event), GEN) \
  X(97, clEnqueueSVMMemFill, STATUS, cl_int, \
    (cl_command_queue command_queue, void* svm_ptr, const void* pattern, size_t pattern_size, size_t size, \
     cl_uint num_events_in_wait_list, const cl_event* event_wait_list, cl_event* event), \
    (command_queue, svm_ptr, pattern, pattern_size, size, num_events_in_wait_list, event_wait_list, event), \
    GEN) \
  X(98, clEnqueueSVMMemcpy, STATUS, cl_int, \
    (cl_command_queue command_queue, cl_bool blocking_copy, void* dst_ptr, const void* src_ptr, size_t size, \
     cl_uint num_events_in_wait_list, const cl_event* event_wait_list, cl_event* event), \
    (command_queue, blocking_copy, dst_ptr, src_ptr, size, num_events_in_wait_list, event_wait_list, event), \
    GEN) \
  X(99, clEnqueueSVMMap, STATUS, cl_int, \
    (cl_command_queue command_queue, cl_bool blocking_map, cl_map_flags flags, void* svm_ptr, size_t size, \
     cl_uint num_events_in_wait_list, const cl_event* event_wait_list, cl_event* event), \
    (command_queue, blocking_map, flags, svm_ptr, size, num_events_in_wait_list, event_wait_list, event), \
    GEN) \
  X(100, clEnqueueSVMUnmap, STATUS, cl_int, \
    (cl_command_queue command_queue, void* svm_ptr, cl_uint num_events_in_wait_list, \
     const cl_event* event_wait_list, cl_event* event), \
    (command_queue, svm_ptr, num_events_in_wait_list, event_wait_list, event), GEN)
// clang-format on

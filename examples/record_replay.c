/* The library's main job, end to end on the real OpenCL driver.

   Record (a process of its own): the example plays the compute runtime. It
   runs a small kernel through OpenCL, reports every call it makes to the
   library, and saves the recorded tree to a file.
   Replay (a second process): it loads the file into a handle, binds the
   tree's input and output to new host memory, plays the initialisation
   stage once and the execution stage for two inputs, and checks the output
   against what the kernel computes. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CL/cl.h>

#include "vopa.h"
#include "vopa_attach.h"

#define COUNT 64
#define SCALE 3.0f
#define OFFSET 0.5f

static const char* kSource =
    "__kernel void scale_add(__global const float* in, __global float* out, float scale) {\n"
    "  size_t i = get_global_id(0);\n"
    "  out[i] = in[i] * scale + 0.5f;\n"
    "}\n";

#define CL_CHECK(call)                                                      \
  do {                                                                      \
    cl_int status_ = (call);                                                \
    if (status_ != CL_SUCCESS) {                                            \
      fprintf(stderr, "example: %s failed with %d\n", #call, status_);      \
      exit(1);                                                              \
    }                                                                       \
  } while (0)

#define VOPA_CHECK(call)                                                    \
  do {                                                                      \
    uint32_t rc_ = (call);                                                  \
    if (rc_ != 0) {                                                         \
      fprintf(stderr, "example: %s failed with %u\n", #call, rc_);          \
      exit(1);                                                              \
    }                                                                       \
  } while (0)

/* The recording: the runtime's own OpenCL work, each call reported to the
   library right after it was made. Set-up goes into an initialisation
   program, the per-inference work into an execution program. */
static int Record(const char* path) {
  static float input[COUNT], output[COUNT];
  ZQProgram *tree, *init, *exec;
  cl_platform_id platform;
  cl_device_id device;
  cl_context context;
  cl_command_queue queue;
  cl_mem in, out;
  cl_program program;
  cl_kernel kernel;
  cl_int err;
  const float scale = SCALE;
  const size_t global = COUNT;
  void* handle;
  int i;

  for (i = 0; i < COUNT; ++i) input[i] = (float)i;
  VOPA_CHECK(Vopa_TreeNodeCreate(ZQ_PROGRAM_ANY, &tree));
  VOPA_CHECK(Vopa_TreeNodeCreate(ZQ_PROGRAM_INIT, &init));
  VOPA_CHECK(Vopa_TreeNodeCreate(ZQ_PROGRAM_EXECUTE, &exec));
  VOPA_CHECK(Vopa_TreeNodeAttachNode(tree, (ZQObject*)init));
  VOPA_CHECK(Vopa_TreeNodeAttachNode(tree, (ZQObject*)exec));

  CL_CHECK(clGetPlatformIDs(1, &platform, NULL));
  CL_CHECK(clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, NULL));
  context = clCreateContext(NULL, 1, &device, NULL, NULL, &err);
  CL_CHECK(err);
  VOPA_CHECK(Vopa_AttachclCreateContext(init, NULL, 1, &device, context));
  queue = clCreateCommandQueue(context, device, 0, &err);
  CL_CHECK(err);
  VOPA_CHECK(Vopa_AttachclCreateCommandQueue(init, context, device, 0, queue));
  in = clCreateBuffer(context, CL_MEM_READ_ONLY, sizeof input, NULL, &err);
  CL_CHECK(err);
  VOPA_CHECK(Vopa_AttachclCreateBuffer(init, context, CL_MEM_READ_ONLY, sizeof input, NULL, in));
  out = clCreateBuffer(context, CL_MEM_WRITE_ONLY, sizeof output, NULL, &err);
  CL_CHECK(err);
  VOPA_CHECK(Vopa_AttachclCreateBuffer(init, context, CL_MEM_WRITE_ONLY, sizeof output, NULL, out));
  program = clCreateProgramWithSource(context, 1, &kSource, NULL, &err);
  CL_CHECK(err);
  VOPA_CHECK(Vopa_AttachclCreateProgramWithSource(init, context, 1, &kSource, NULL, program));
  CL_CHECK(clBuildProgram(program, 1, &device, "", NULL, NULL));
  VOPA_CHECK(Vopa_AttachclBuildProgram(init, program, 1, &device, ""));
  kernel = clCreateKernel(program, "scale_add", &err);
  CL_CHECK(err);
  VOPA_CHECK(Vopa_AttachclCreateKernel(init, program, "scale_add", kernel));
  CL_CHECK(clSetKernelArg(kernel, 0, sizeof in, &in));
  VOPA_CHECK(Vopa_AttachclSetKernelArg(init, kernel, 0, sizeof in, &in));
  CL_CHECK(clSetKernelArg(kernel, 1, sizeof out, &out));
  VOPA_CHECK(Vopa_AttachclSetKernelArg(init, kernel, 1, sizeof out, &out));
  CL_CHECK(clSetKernelArg(kernel, 2, sizeof scale, &scale));
  VOPA_CHECK(Vopa_AttachclSetKernelArg(init, kernel, 2, sizeof scale, &scale));

  /* Where the input and output lay while recording: a replay binds them anew. */
  VOPA_CHECK(Vopa_TreeNodeAttachHostPtr(exec, E_VOPA_HOST_SOURCE_INPUT, 0, input, sizeof input));
  VOPA_CHECK(Vopa_TreeNodeAttachHostPtr(exec, E_VOPA_HOST_SOURCE_OUTPUT, 0, output, sizeof output));
  CL_CHECK(clEnqueueWriteBuffer(queue, in, CL_TRUE, 0, sizeof input, input, 0, NULL, NULL));
  VOPA_CHECK(Vopa_AttachclEnqueueWriteBuffer(exec, queue, in, CL_TRUE, 0, sizeof input, input, 0, NULL, NULL));
  CL_CHECK(clEnqueueNDRangeKernel(queue, kernel, 1, NULL, &global, NULL, 0, NULL, NULL));
  VOPA_CHECK(Vopa_AttachclEnqueueNDRangeKernel(exec, queue, kernel, 1, NULL, &global, NULL, 0, NULL, NULL));
  CL_CHECK(clEnqueueReadBuffer(queue, out, CL_TRUE, 0, sizeof output, output, 0, NULL, NULL));
  VOPA_CHECK(Vopa_AttachclEnqueueReadBuffer(exec, queue, out, CL_TRUE, 0, sizeof output, output, 0, NULL, NULL));
  CL_CHECK(clFinish(queue));
  VOPA_CHECK(Vopa_AttachclFinish(exec, queue));
  printf("record: ran the kernel on the driver and recorded 14 calls; out[5] = %.1f\n", output[5]);

  VOPA_CHECK(Vopa_CreateHandle(&handle));
  VOPA_CHECK(Vopa_InsertTreeNode(handle, tree)); /* the handle takes the reference */
  VOPA_CHECK(Vopa_SaveToFile(handle, path));
  VOPA_CHECK(Vopa_ReleaseHandle(handle));
  Vopa_TreeNodeRelease(exec);
  Vopa_TreeNodeRelease(init);
  printf("record: saved the tree to %s\n", path);

  clReleaseKernel(kernel);
  clReleaseProgram(program);
  clReleaseMemObject(out);
  clReleaseMemObject(in);
  clReleaseCommandQueue(queue);
  clReleaseContext(context);
  return 0;
}

static int Check(const float* input, const float* output, const char* what) {
  int i;
  for (i = 0; i < COUNT; ++i) {
    if (output[i] != input[i] * SCALE + OFFSET) {
      fprintf(stderr, "replay: %s: out[%d] = %f, expected %f\n", what, i, output[i], input[i] * SCALE + OFFSET);
      return 1;
    }
  }
  printf("replay: %s: all %d outputs match the kernel's\n", what, COUNT);
  return 0;
}

/* The replay: nothing of the recording process is left; the tree names its
   objects by recorded handles and addresses, which the play translates. */
static int Replay(const char* path) {
  float* input = malloc(COUNT * sizeof(float));
  float* output = malloc(COUNT * sizeof(float));
  ZQProgram* tree;
  uint32_t count = 0;
  void* handle;
  int i, failed = 0;

  VOPA_CHECK(Vopa_CreateHandle(&handle));
  VOPA_CHECK(Vopa_LoadByFile(handle, path));
  VOPA_CHECK(Vopa_GetTreeNodeCount(handle, &count));
  VOPA_CHECK(Vopa_GetTreeNode(handle, 0, &tree));
  printf("replay: loaded %u tree from %s\n", count, path);
  VOPA_CHECK(Vopa_CheckDriverCompatibility(handle, tree));
  printf("replay: the device and driver match the recording\n");

  /* With their sizes: a file that claims larger tensors than the memory
     given is refused here rather than read or written past its end. */
  VOPA_CHECK(Vopa_SetHostPtrWithSize(handle, tree, E_VOPA_HOST_SOURCE_INPUT, 0, input, COUNT * sizeof(float)));
  VOPA_CHECK(Vopa_SetHostPtrWithSize(handle, tree, E_VOPA_HOST_SOURCE_OUTPUT, 0, output, COUNT * sizeof(float)));
  VOPA_CHECK(Vopa_Run(handle, ZQ_PROGRAM_INIT, tree));
  printf("replay: initialisation stage created the context, buffers, program and kernel\n");

  for (i = 0; i < COUNT; ++i) input[i] = (float)(COUNT - i);
  memset(output, 0, COUNT * sizeof(float));
  VOPA_CHECK(Vopa_Run(handle, ZQ_PROGRAM_EXECUTE, tree));
  failed |= Check(input, output, "first input");

  for (i = 0; i < COUNT; ++i) input[i] = (float)i * 0.25f - 4.0f;
  memset(output, 0, COUNT * sizeof(float));
  VOPA_CHECK(Vopa_Run(handle, ZQ_PROGRAM_EXECUTE, tree));
  failed |= Check(input, output, "second input");

  VOPA_CHECK(Vopa_ReleaseHandle(handle));
  free(output);
  free(input);
  return failed;
}

int main(int argc, char** argv) {
  const char* path = argc > 2 ? argv[2] : "example.vopa";
  pid_t child;
  int status = 0;

  if (argc > 1 && strcmp(argv[1], "record") == 0) return Record(path);
  if (argc > 1 && strcmp(argv[1], "replay") == 0) return Replay(path);
  if (argc > 1) {
    fprintf(stderr, "usage: %s [record|replay [file]]\n", argv[0]);
    return 2;
  }
  /* Both stages, each in a process of its own. */
  if (Record(path) != 0) return 1;
  fflush(stdout);
  child = fork();
  if (child == 0) {
    execl(argv[0], argv[0], "replay", path, (char*)NULL);
    perror("example: exec");
    _exit(127);
  }
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "example: the replay failed\n");
    return 1;
  }
  printf("example: recorded in one process, replayed in another, output checked\n");
  return 0;
}

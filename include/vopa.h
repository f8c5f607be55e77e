/* The handle interface of the vopa library: build and record trees of
   programs, save and load them, bind their inputs and outputs, and play them
   through handles. Every function returns one of the library's result codes. */
#ifndef VOPA_H
#define VOPA_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "zq_common.h"

/* The kind argument of the tensor functions. */
enum {
  E_VOPA_HOST_SOURCE_INPUT = 1,
  E_VOPA_HOST_SOURCE_OUTPUT = 2
};

/* The dma-buf allocator of a replay, called with the user value given to
   Vopa_SetFunc4Fd: a new fd of at least size bytes (negative on failure),
   whether an fd is protected memory, and the return of an allocated fd. */
typedef int (*VopaAllocFdFunc)(uint32_t size, void* user);
typedef bool (*VopaIsProtectedFdFunc)(int fd, void* user);
typedef void (*VopaFreeFdFunc)(int fd, void* user);

ZQ_EXTERN_C_BEGIN

/* Tree nodes. A created node carries one reference for the caller. */
ZQ_API uint32_t Vopa_TreeNodeCreate(uint32_t type, ZQProgram** node);
ZQ_API uint32_t Vopa_TreeNodeRelease(ZQProgram* node);
ZQ_API uint32_t Vopa_TreeNodeAttachNode(ZQProgram* node, ZQObject* child);
ZQ_API uint32_t Vopa_TreeNodeAttachHostPtr(ZQProgram* node, int32_t kind, int32_t index, void* ptr, uint32_t size);
ZQ_API uint32_t Vopa_TreeNodeAttachStaticData(ZQProgram* node, const void* ptr, uint32_t size);
/* kind 0: a host memory copy. desc holds 13 words: the length of one
   contiguous copy, four destination strides, four source strides and four
   dimension counts, innermost first. */
ZQ_API uint32_t Vopa_TreeNodeAttachDataCopy(ZQProgram* node, int32_t kind, void* dst, const void* src,
                                            const uint32_t* desc);
/* kind 0: releases of the first command queue and context recorded in src;
   kind 1: the node runs once until Vopa_Reset. */
ZQ_API uint32_t Vopa_TreeNodeAttachCommands(ZQProgram* node, int32_t kind, ZQProgram* src);
ZQ_API uint32_t Vopa_TreeNodeDeAttachNode(ZQProgram* node, ZQObject* child);
ZQ_API uint32_t Vopa_TreeNodeDumpJsonFile(ZQProgram* node, const char* path);
/* The calling thread's program stack: the program being recorded on top. */
ZQ_API uint32_t Vopa_TreeNodePushStack(ZQProgram* node);
ZQ_API uint32_t Vopa_TreeNodePopStack(void);
ZQ_API uint32_t Vopa_TreeNodeGetTop(ZQProgram** node);

/* Handles and their lists of nodes. An inserted node's reference passes to
   the handle; Vopa_RemoveTreeNode gives it back. */
ZQ_API uint32_t Vopa_CreateHandle(void** hVopa);
ZQ_API uint32_t Vopa_ReleaseHandle(void* hVopa);
ZQ_API uint32_t Vopa_InsertTreeNode(void* hVopa, ZQProgram* node);
ZQ_API uint32_t Vopa_RemoveTreeNode(void* hVopa, ZQProgram* node);
ZQ_API uint32_t Vopa_GetTreeNodeCount(void* hVopa, uint32_t* count);
ZQ_API uint32_t Vopa_GetTreeNode(void* hVopa, uint32_t index, ZQProgram** node);

/* Saving the listed nodes and loading saved nodes into the list. */
ZQ_API uint32_t Vopa_SaveToFile(void* hVopa, const char* path);
ZQ_API uint32_t Vopa_GetBufferSize(void* hVopa, uint32_t* size);
ZQ_API uint32_t Vopa_SaveToBuffer(void* hVopa, void* buffer, uint32_t size);
ZQ_API uint32_t Vopa_LoadByFile(void* hVopa, const char* path);
ZQ_API uint32_t Vopa_LoadByBuffer(void* hVopa, const void* buffer, uint32_t size);

/* Binding a node's inputs and outputs, and the play options of its entries
   (a null node names every entry). props are cl_context_properties values.
   Vopa_SetHostPtr trusts the file: the memory must hold the size the
   tensor was recorded with. Vopa_SetHostPtrWithSize is given the memory's
   size and refuses (17) memory smaller than the recorded size. Vopa_SetFd
   refuses an fd that reports fewer bytes than the recorded size. */
ZQ_API uint32_t Vopa_SetHostPtr(void* hVopa, ZQProgram* node, int32_t kind, int32_t index, void* hostPtr);
ZQ_API uint32_t Vopa_SetHostPtrWithSize(void* hVopa, ZQProgram* node, int32_t kind, int32_t index, void* hostPtr,
                                        size_t size);
ZQ_API uint32_t Vopa_SetFd(void* hVopa, ZQProgram* node, int32_t kind, int32_t index, int32_t fd,
                           uint8_t bProtected);
ZQ_API uint32_t Vopa_SetFunc4Fd(void* hVopa, VopaAllocFdFunc alloc_func, VopaIsProtectedFdFunc is_protected_func,
                                VopaFreeFdFunc free_func, void* user, ZQProgram* node);
ZQ_API uint32_t Vopa_SetCLContextExtendedProp(void* hVopa, const intptr_t* props, uint32_t count,
                                              ZQProgram* node);

/* Playing a listed node for the stages of typeMask, and re-arming the
   run-once nodes of a tree. */
ZQ_API uint32_t Vopa_Run(void* hVopa, uint32_t typeMask, ZQProgram* node);
ZQ_API uint32_t Vopa_Reset(void* hVopa, ZQProgram* node);

/* Switches. Debug levels 0 to 5 show ever more lines. Control flags: 0 the
   bit-true mode, 1 OpenCL profiling and trace markers, 2 finish after every
   flush, 3 systrace sections; the first argument is not read. */
ZQ_API uint32_t Vopa_GetEnable(uint8_t* enable);
ZQ_API uint32_t Vopa_SetEnable(uint8_t enable);
ZQ_API uint32_t Vopa_SetDebugLevel(int32_t level);
ZQ_API uint32_t Vopa_SetControl(uint32_t reserved, uint32_t flag, uint32_t value);

/* The current devices and driver against those of the recording. */
ZQ_API uint32_t Vopa_CheckDriverCompatibility(void* hVopa, ZQProgram* node);

/* The operations of a tree and their kernel times in milliseconds: the
   count, each name's length without terminator, then the names (copied with
   their terminator) and the times. */
ZQ_API uint32_t Vopa_GetProfiledOpSize(void* hVopa, ZQProgram* node, uint32_t* count);
ZQ_API uint32_t Vopa_GetProfiledOpNameSize(void* hVopa, ZQProgram* node, uint32_t* sizes);
ZQ_API uint32_t Vopa_GetProfiledOpResult(void* hVopa, ZQProgram* node, char** names, double* results);

ZQ_EXTERN_C_END

#endif

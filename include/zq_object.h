/* The object-model interface: build, condition, bind, save, load and run
   trees of programs directly. Results are the library's result codes. */
#ifndef ZQ_OBJECT_H
#define ZQ_OBJECT_H

#include <stdbool.h>
#include <stdint.h>

#include "zq_common.h"

ZQ_EXTERN_C_BEGIN

/* Objects, booleans and commands. Creators hand out one reference. */
ZQ_API uint32_t ZQObject_Release(ZQObject* object);
ZQ_API uint32_t ZQBool_Release(ZQBool* object);
ZQ_API uint32_t ZQCommand_Release(ZQCommand* object);
ZQ_API uint32_t ZQProgram_Release(ZQProgram* program);
ZQ_API ZQProgram* ZQObject_CastToProgram(ZQObject* object);
ZQ_API ZQBool* ZQBool_Create(uint32_t value);
ZQ_API ZQProgram* ZQProgram_Create(uint32_t type);
ZQ_API ZQOp* ZQOp_Create(uint32_t typeMask, const char* name);

/* Programs. */
ZQ_API uint32_t ZQProgram_Run(ZQProgram* program, uint32_t typeMask);
ZQ_API uint32_t ZQProgram_GetCommandCount(ZQProgram* program, uint32_t* count);
ZQ_API uint32_t ZQProgram_DumpJsonFile(ZQProgram* program, const char* path);
ZQ_API uint32_t ZQProgram_SetBooleanCondition(ZQProgram* program, ZQBool* condition, uint32_t value);
ZQ_API uint32_t ZQProgram_AttachProgram(ZQProgram* program, ZQProgram* child);
ZQ_API uint32_t ZQProgram_DetachProgram(ZQProgram* program, ZQProgram* child);
ZQ_API uint32_t ZQProgram_DetachCommand(ZQProgram* program, ZQCommand* command);
ZQ_API uint32_t ZQProgram_AttachDummyCommand(ZQProgram* program);
ZQ_API uint32_t ZQProgram_AttachUpdateBool(ZQProgram* program, ZQBool* target, uint32_t value);
ZQ_API uint32_t ZQProgram_AttachStaticData(ZQProgram* program, const void* data, uint32_t size);
/* Each of the three arrays holds four values, innermost first. */
ZQ_API uint32_t ZQProgram_AttachMemoryCopy(ZQProgram* program, void* dst, const void* src, uint32_t copyLength,
                                           const uint32_t* dstStride, const uint32_t* srcStride,
                                           const uint32_t* dimension);
ZQ_API uint32_t ZQProgram_AttachInputTensor(ZQProgram* program, int32_t index, void* ptr, uint32_t size,
                                            void* fdPtr);
ZQ_API uint32_t ZQProgram_AttachOutputTensor(ZQProgram* program, int32_t index, void* ptr, uint32_t size,
                                             void* fdPtr);
ZQ_API uint32_t ZQProgram_CheckInputTensors(ZQProgram* program);
ZQ_API ZQDummyCommand* ZQProgram_GetDummyCommand(ZQProgram* program);
ZQ_API uint32_t ZQProgram_SetInputHostPtr(ZQProgram* program, int32_t index, void* ptr);
ZQ_API uint32_t ZQProgram_SetInputFd(ZQProgram* program, int32_t index, int32_t fd, bool bProtected);
ZQ_API uint32_t ZQProgram_SetOutputHostPtr(ZQProgram* program, int32_t index, void* ptr);
ZQ_API uint32_t ZQProgram_SetOutputFd(ZQProgram* program, int32_t index, int32_t fd, bool bProtected);

/* Streams. A stream belongs to its creator; the buffer of
   ZQStream_SaveToBuffer is released with free(). */
ZQ_API ZQStream* ZQStream_Create(void);
ZQ_API uint32_t ZQStream_Release(ZQStream* stream);
ZQ_API uint32_t ZQStream_Insert(ZQStream* stream, ZQObject* object);
ZQ_API uint32_t ZQStream_LoadByFile(ZQStream* stream, const char* path);
ZQ_API uint32_t ZQStream_SaveToFile(ZQStream* stream, const char* path);
ZQ_API uint32_t ZQStream_LoadByBuffer(ZQStream* stream, const void* buffer, uint32_t size);
ZQ_API uint32_t ZQStream_SaveToBuffer(ZQStream* stream, void** buffer, uint32_t* size);
ZQ_API uint32_t ZQStream_GetObjectCount(ZQStream* stream);
ZQ_API ZQObject* ZQStream_GetObjectOwnership(ZQStream* stream, int32_t index);

ZQ_EXTERN_C_END

#endif

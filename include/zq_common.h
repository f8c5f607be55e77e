/* Common definitions of the vopa library's public C headers. */
#ifndef ZQ_COMMON_H
#define ZQ_COMMON_H

#include <stdint.h>

#if defined(__GNUC__)
#define ZQ_API __attribute__((visibility("default")))
#define ZQ_PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))
#else
#define ZQ_API
#define ZQ_PRINTF_LIKE(f, a)
#endif

#ifdef __cplusplus
#define ZQ_EXTERN_C_BEGIN extern "C" {
#define ZQ_EXTERN_C_END }
#else
#define ZQ_EXTERN_C_BEGIN
#define ZQ_EXTERN_C_END
#endif

/* The objects of a tree, opaque to C callers. */
#ifdef __cplusplus
namespace ZQ {
class CObject;
class CBool;
class CCommand;
class CProgram;
class COp;
class CDummyCommand;
class CStream;
}  // namespace ZQ
typedef ZQ::CObject ZQObject;
typedef ZQ::CBool ZQBool;
typedef ZQ::CCommand ZQCommand;
typedef ZQ::CProgram ZQProgram;
typedef ZQ::COp ZQOp;
typedef ZQ::CDummyCommand ZQDummyCommand;
typedef ZQ::CStream ZQStream;
#else
typedef struct ZQObject ZQObject;
typedef struct ZQBool ZQBool;
typedef struct ZQCommand ZQCommand;
typedef struct ZQProgram ZQProgram;
typedef struct ZQOp ZQOp;
typedef struct ZQDummyCommand ZQDummyCommand;
typedef struct ZQStream ZQStream;
#endif

/* Program type mask: the stages a program runs in. */
#define ZQ_PROGRAM_INIT 1u
#define ZQ_PROGRAM_EXECUTE 2u
#define ZQ_PROGRAM_END 4u
#define ZQ_PROGRAM_ANY 0xFFFFu

#endif

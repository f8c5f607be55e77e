/* Logging of the vopa library: one filtered log function and its mask. */
#ifndef ZQ_DEBUG_H
#define ZQ_DEBUG_H

#include "zq_common.h"

/* Levels: single bits; a line is written when its level shares a bit with the mask. */
#define ZQ_LOG_FATAL 1u
#define ZQ_LOG_ERROR 2u
#define ZQ_LOG_WARN 4u
#define ZQ_LOG_DEBUG 8u
#define ZQ_LOG_INFO 16u
#define ZQ_LOG_TRACE 32u

ZQ_EXTERN_C_BEGIN

ZQ_API void ZQDebug_Printf(uint32_t level, const char* category, const char* file, uint32_t line,
                           const char* format, ...) ZQ_PRINTF_LIKE(5, 6);
ZQ_API void ZQDebug_SetLevel(uint32_t mask);

ZQ_EXTERN_C_END

#endif

/* Android systrace sections of the calling thread. */
#ifndef ZQ_SYSTRACE_H
#define ZQ_SYSTRACE_H

#include "zq_common.h"

ZQ_EXTERN_C_BEGIN

/* Begins a section named printf-style; names are cut to 127 characters. */
ZQ_API void ZQSysTrace_Begin(const char* format, ...) ZQ_PRINTF_LIKE(1, 2);
/* Ends the calling thread's innermost section. */
ZQ_API void ZQSysTrace_End(void);

ZQ_EXTERN_C_END

#endif

/* The calling thread's program stack: the program calls are recorded on. */
#ifndef ZQ_PROGRAM_STACK_H
#define ZQ_PROGRAM_STACK_H

#include "zq_common.h"

ZQ_EXTERN_C_BEGIN

/* Pushes with one more reference; 0 and nothing pushed while recording is
   disabled, 17 for a null program. */
ZQ_API uint32_t ZQProgramStack_Push(ZQProgram* program);
/* Releases the top; nothing while recording is disabled or the stack is empty. */
ZQ_API void ZQProgramStack_Pop(void);
/* The top, without a reference; null when the stack is empty or the thread
   is inside one of the library's own driver calls. */
ZQ_API ZQProgram* ZQProgramStack_GetTop(void);

ZQ_EXTERN_C_END

#endif

/* Utilities of the object-model interface: dumps of the recorded OpenCL
   program sources, moving commands between programs, and the float
   comparison of the bit-true mode. */
#ifndef ZQ_UTILS_H
#define ZQ_UTILS_H

#include <stdint.h>

#include "zq_common.h"

ZQ_EXTERN_C_BEGIN

/* Writes the sources of every recorded clCreateProgramWithSource of the tree
   to dir + prefix + "<recorded program>.cl"; a file that cannot be opened is
   skipped. 17 for a null argument, otherwise 0. */
ZQ_API uint32_t ZQUtils_DumpCLProgramSources(ZQProgram* program, const char* prefix, const char* dir);
/* Moves the commands of src, in order, to the end of dst up to stop (which
   stays in src with everything after it); a null stop moves all. */
ZQ_API uint32_t ZQUtils_MoveCommandsFrom(ZQProgram* dst, ZQProgram* src, ZQCommand* stop);
/* Compares bytes / 4 floats of result with golden within a relative (or,
   near zero, absolute) tolerance: 0 when all match, 31 on a mismatch or
   fewer than 4 bytes, 17 for a null pointer or 0 bytes. */
ZQ_API uint32_t ZQUtils_CompareAsFloat(const float* result, const float* golden, uint32_t bytes);

ZQ_EXTERN_C_END

#endif

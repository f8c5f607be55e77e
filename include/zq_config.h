/* Process-wide switches of the vopa library and the profiling log. */
#ifndef ZQ_CONFIG_H
#define ZQ_CONFIG_H

#include "zq_common.h"

ZQ_EXTERN_C_BEGIN

/* Recording gates the program stack push and the object-model pop. */
ZQ_API uint32_t ZQConfig_EnableRecord(uint8_t enable);
ZQ_API uint8_t ZQConfig_IsRecordEnable(void);
ZQ_API uint32_t ZQConfig_DebugBitTrue(uint8_t enable);
/* Turns OpenCL profiling on and empties the profiling log. */
ZQ_API uint32_t ZQConfig_StartProfileCL(void);
/* Turns profiling off, writes the log to path and empties it; 17 for a null
   path (profiling stays on), otherwise 0, also when the file is not written. */
ZQ_API uint32_t ZQConfig_EndProfileCL(const char* path);

ZQ_EXTERN_C_END

#endif

// Every entry point of the table, forwarded to the real driver. Weak, so
// that a test driver's own definition of a row replaces the forwarder.
#include "cl/OpenCLEntryPoints.h"
#include "drivers/RealDriver.h"

#define FORWARD(row, name, answer, result, params, args, form)                    \
  extern "C" __attribute__((weak, visibility("default"))) result name params {    \
    static const auto real = RealFunction<result(CL_API_CALL*) params>(#name);    \
    return real args;                                                             \
  }
ZQ_CL_ENTRY_POINTS(FORWARD)

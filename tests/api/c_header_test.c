/* The public headers compile as C, and a C program builds, saves and loads
   a tree through them. */
#include <stdio.h>
#include <stdlib.h>

#include "zq_common.h"
#include "zq_config.h"
#include "zq_debug.h"
#include "zq_object.h"
#include "zq_program_stack.h"
#include "zq_systrace.h"
#include "zq_utils.h"
#include "vopa.h"
#include "vopa_attach.h"
#include "zq_program_cl.h"

#define CHECK(cond)                                     \
  do {                                                  \
    if (!(cond)) {                                      \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
      return 1;                                         \
    }                                                   \
  } while (0)

int main(void) {
  ZQProgram* program = ZQProgram_Create(ZQ_PROGRAM_EXECUTE);
  ZQBool* once = ZQBool_Create(1);
  ZQStream* stream = ZQStream_Create();
  ZQStream* loaded = ZQStream_Create();
  void* buffer = NULL;
  uint32_t size = 0;
  uint32_t count = 0;
  ZQObject* root;
  const float values[2] = {1.0f, 2.0f};

  CHECK(program && once && stream && loaded);
  CHECK(ZQProgram_SetBooleanCondition(program, once, 1) == 0);
  CHECK(ZQProgram_AttachDummyCommand(program) == 0);
  CHECK(ZQProgram_AttachUpdateBool(program, once, 0) == 0);
  CHECK(ZQProgram_Run(program, ZQ_PROGRAM_ANY) == 0);
  CHECK(ZQStream_Insert(stream, (ZQObject*)program) == 0);
  CHECK(ZQStream_SaveToBuffer(stream, &buffer, &size) == 0);
  CHECK(ZQStream_LoadByBuffer(loaded, buffer, size) == 0);
  free(buffer);
  CHECK(ZQStream_GetObjectCount(loaded) == 1);
  root = ZQStream_GetObjectOwnership(loaded, 0);
  CHECK(ZQObject_CastToProgram(root) != NULL);
  CHECK(ZQProgram_GetCommandCount(ZQObject_CastToProgram(root), &count) == 0 && count == 2);
  CHECK(ZQConfig_IsRecordEnable() == 1);
  CHECK(ZQProgramStack_GetTop() == NULL);
  CHECK(ZQUtils_CompareAsFloat(values, values, sizeof values) == 0);

  ZQObject_Release(root);
  ZQStream_Release(loaded);
  ZQStream_Release(stream);
  ZQBool_Release(once);
  ZQProgram_Release(program);
  puts("c header test passed");
  return 0;
}

/* Builds a small tree (inputs, outputs, static data, a host memory copy, a
   nested operation and a run-once program), runs it twice, saves it to a
   file, loads it back and checks that the loaded tree dumps the same. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zq_object.h"

#define CHECK(call)                                                  \
  do {                                                               \
    uint32_t rc_ = (call);                                           \
    if (rc_ != 0) {                                                  \
      fprintf(stderr, "example: %s failed with %u\n", #call, rc_);   \
      exit(1);                                                       \
    }                                                                \
  } while (0)

/* A boolean has no getter: its value is the last byte of its saved record. */
static int BoolValue(ZQBool* flag) {
  ZQStream* stream = ZQStream_Create();
  void* buffer = NULL;
  uint32_t size = 0;
  int value;
  CHECK(ZQStream_Insert(stream, (ZQObject*)flag));
  CHECK(ZQStream_SaveToBuffer(stream, &buffer, &size));
  value = ((const unsigned char*)buffer)[size - 1];
  free(buffer);
  ZQStream_Release(stream);
  return value;
}

static char* ReadText(const char* path) {
  FILE* file = fopen(path, "rb");
  long size;
  char* text;
  if (!file) return NULL;
  fseek(file, 0, SEEK_END);
  size = ftell(file);
  fseek(file, 0, SEEK_SET);
  text = malloc((size_t)size + 1);
  if (fread(text, 1, (size_t)size, file) != (size_t)size) size = 0;
  text[size] = '\0';
  fclose(file);
  return text;
}

/* Blanks the values that are live addresses (object and buffer addresses). */
static void MaskAddresses(char* text) {
  static const char* const keys[] = {"\"Object  \" : \"", "\"m_kBuffer\" : \""};
  size_t k;
  for (k = 0; k < 2; ++k) {
    char* at = text;
    while ((at = strstr(at, keys[k])) != NULL) {
      at += strlen(keys[k]);
      while (*at && *at != '"') *at++ = '#';
    }
  }
}

int main(void) {
  static float input[16], output[16];
  static const float weights[4] = {0.5f, 1.0f, 1.5f, 2.0f};
  const uint32_t stride[4] = {sizeof input, 0, 0, 0}, dims[4] = {1, 1, 1, 1};
  ZQProgram* tree = ZQProgram_Create(ZQ_PROGRAM_ANY);
  ZQOp* op = ZQOp_Create(ZQ_PROGRAM_EXECUTE, "scale");
  ZQProgram* setup = ZQProgram_Create(ZQ_PROGRAM_ANY);
  ZQProgram* secondRun = ZQProgram_Create(ZQ_PROGRAM_ANY);
  ZQBool* once = ZQBool_Create(1);
  ZQBool* ranBefore = ZQBool_Create(0);
  ZQBool* ranTwice = ZQBool_Create(0);
  ZQStream* stream;
  ZQObject* loaded;
  char *before, *after;

  /* Inputs, outputs, static data and a host copy from input to output. */
  CHECK(ZQProgram_AttachInputTensor(tree, 0, input, sizeof input, NULL));
  CHECK(ZQProgram_AttachOutputTensor(tree, 0, output, sizeof output, NULL));
  CHECK(ZQProgram_AttachStaticData(tree, weights, sizeof weights));
  CHECK(ZQProgram_AttachMemoryCopy((ZQProgram*)op, output, input, sizeof input, stride, stride, dims));
  CHECK(ZQProgram_AttachProgram(tree, (ZQProgram*)op));

  /* A program that runs once: it switches its own condition off. Inside it,
     a witness program that would only run on a second pass. */
  CHECK(ZQProgram_SetBooleanCondition(setup, once, 1));
  CHECK(ZQProgram_AttachUpdateBool(setup, once, 0));
  CHECK(ZQProgram_SetBooleanCondition(secondRun, ranBefore, 1));
  CHECK(ZQProgram_AttachUpdateBool(secondRun, ranTwice, 1));
  CHECK(ZQProgram_AttachProgram(setup, secondRun));
  CHECK(ZQProgram_AttachUpdateBool(setup, ranBefore, 1));
  CHECK(ZQProgram_AttachProgram(tree, setup));
  CHECK(ZQProgram_AttachDummyCommand(tree));

  CHECK(ZQProgram_Run(tree, ZQ_PROGRAM_EXECUTE));
  CHECK(ZQProgram_Run(tree, ZQ_PROGRAM_EXECUTE));
  if (BoolValue(ranBefore) != 1 || BoolValue(ranTwice) != 0) {
    fprintf(stderr, "example: the run-once program did not run exactly once\n");
    return 1;
  }
  printf("ran the tree twice: the run-once program ran once\n");

  stream = ZQStream_Create();
  CHECK(ZQStream_Insert(stream, (ZQObject*)tree));
  CHECK(ZQStream_SaveToFile(stream, "example.vopa"));
  ZQStream_Release(stream);
  printf("saved the tree to example.vopa\n");

  stream = ZQStream_Create();
  CHECK(ZQStream_LoadByFile(stream, "example.vopa"));
  if (ZQStream_GetObjectCount(stream) != 1) {
    fprintf(stderr, "example: the file holds %u trees\n", ZQStream_GetObjectCount(stream));
    return 1;
  }
  loaded = ZQStream_GetObjectOwnership(stream, 0);
  ZQStream_Release(stream);
  printf("loaded example.vopa into a fresh stream\n");

  CHECK(ZQProgram_DumpJsonFile(tree, "original.json"));
  CHECK(ZQProgram_DumpJsonFile(ZQObject_CastToProgram(loaded), "loaded.json"));
  before = ReadText("original.json");
  after = ReadText("loaded.json");
  if (!before || !after) {
    fprintf(stderr, "example: the dumps could not be read\n");
    return 1;
  }
  MaskAddresses(before);
  MaskAddresses(after);
  if (strcmp(before, after) != 0) {
    fprintf(stderr, "example: the loaded tree dumps differently (see original.json, loaded.json)\n");
    return 1;
  }
  printf("the loaded tree dumps as the original does, addresses aside (original.json, loaded.json)\n");

  free(before);
  free(after);
  ZQObject_Release(loaded);
  ZQBool_Release(ranTwice);
  ZQBool_Release(ranBefore);
  ZQBool_Release(once);
  ZQProgram_Release(secondRun);
  ZQProgram_Release(setup);
  ZQObject_Release((ZQObject*)op);
  ZQProgram_Release(tree);
  return 0;
}

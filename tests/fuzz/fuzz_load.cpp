// libFuzzer target: loads untrusted bytes as a stream, either a bare record
// buffer or a whole file image with its header (VOPA_FUZZ_FILE_IMAGE).
// Whatever the list holds afterwards (a failed load keeps the top-level
// objects read before the failure) is dumped, saved and loaded again: the
// saved bytes must load and save back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Debug.h"
#include "Log.h"
#include "Stream.h"
#include "platform/android_log.h"

namespace {
void DropLine(int, const char*, const char*, void*) {}

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

struct CSaved {
  void* data = nullptr;
  ZQ::i32 size = 0;
  ~CSaved() { std::free(data); }
};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every line is still formatted, only not printed: the texts the loader
  // logs carry bytes of the input.
  vopa_platform::SetLogSink(&DropLine, nullptr);
  ZQ::g_uiDebugMask.store(0xFFFFFFFFu);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > INT32_MAX) return 0;
  const ZQ::i32 n = static_cast<ZQ::i32>(size);
  ZQ::CStream stream;
#if VOPA_FUZZ_FILE_IMAGE
  stream.LoadFileImage(data, n);
#else
  stream.LoadByBuffer(data, n, 0);
#endif
  if (stream.GetObjectCount() == 0) return 0;

  ZQ::CJsonLog json;
  for (ZQ::i32 i = 0; i < stream.GetObjectCount(); ++i) stream.GetObject(i)->Dump(json);

  CSaved first;
  Check(stream.SaveToBuffer(&first.data, &first.size));
  ZQ::CStream again;
  Check(again.LoadByBuffer(static_cast<const uint8_t*>(first.data), first.size, 0));
  Check(again.GetObjectCount() == stream.GetObjectCount());
  CSaved second;
  Check(again.SaveToBuffer(&second.data, &second.size));
  Check(first.size == second.size && std::memcmp(first.data, second.data, static_cast<size_t>(first.size)) == 0);
  return 0;
}

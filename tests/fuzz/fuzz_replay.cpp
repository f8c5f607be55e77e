// libFuzzer target: replays untrusted bytes through the handle interface on
// the checking driver. The first byte holds the switches (bit-true mode,
// profiling, finish after flush, fd bindings, the fd allocator, address
// reuse in the driver), the rest
// is a bare record buffer. Every node runs every stage; then the handle is
// released and the driver must hold exactly the references the stream's
// commands account for (fuzz/CheckedReplay.h). A fault the driver reports
// stops the run where it happens, with the library's stack.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Debug.h"
#include "fuzz/CheckedReplay.h"
#include "platform/android_log.h"

namespace {
void DropLine(int, const char*, const char*, void*) {}

void StopAtFault(const CheckingDriver_Fault* fault, void*) {
  std::fprintf(stderr, "checking driver fault: %s\n", vopa_fuzz::DescribeFault(*fault).c_str());
  __builtin_trap();
}

// A recorded handle or address appears once where its object is made and
// again wherever it is used: a word whose value occurs more than once is
// most likely one. Replacing one such word by another names another
// object in a single field, the change that reaches the replay's
// translation rather than the loader. A large input is searched in a
// window, so that a mutation stays cheap.
size_t SwapNames(uint8_t* data, size_t size, unsigned seed) {
  constexpr size_t kWindow = 8192;
  const size_t first = size > kWindow + 1 ? 1 + seed % (size - kWindow) : 1;
  const size_t last = std::min(size, first + kWindow);
  std::vector<std::pair<uint32_t, size_t>> words;
  for (size_t i = first; i + 4 <= last; ++i) {
    uint32_t word;
    std::memcpy(&word, data + i, 4);
    if (word > 0xFFFF) words.emplace_back(word, i);
  }
  std::sort(words.begin(), words.end());
  // The first occurrence of each value that occurs more than once.
  std::vector<size_t> names;
  for (size_t i = 0; i + 1 < words.size(); ++i)
    if (words[i].first == words[i + 1].first && (names.empty() || words[names.back()].first != words[i].first))
      names.push_back(i);
  if (names.size() < 2) return 0;
  const size_t from = names[seed % names.size()];
  const size_t to = names[(seed / 7 + 1 + seed % names.size()) % names.size()];
  size_t occurrences = 1;
  while (from + occurrences < words.size() && words[from + occurrences].first == words[from].first) ++occurrences;
  const size_t where = words[from + (seed / 131) % occurrences].second;
  std::memcpy(data + where, &words[to].first, 4);
  return size;
}
}  // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

// A third of the mutations swap names; the others are libFuzzer's, which
// grow an input by at most a kilobyte at a time (the length control of
// libFuzzer does not reach a custom mutator).
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  if (seed % 3 == 0)
    if (size_t swapped = SwapNames(data, size, seed / 3)) return swapped;
  return LLVMFuzzerMutate(data, size, std::min(maxSize, size + 1024));
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every line is still formatted, only not printed: the texts carry bytes
  // of the input and live values.
  vopa_platform::SetLogSink(&DropLine, nullptr);
  ZQ::g_uiDebugMask.store(0xFFFFFFFFu);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const vopa_fuzz::SReplayResult result = vopa_fuzz::CheckedReplayInput(data, size, &StopAtFault);
  if (!result.leaks.empty() || !result.faults.empty()) {
    for (const std::string& fault : result.faults) std::fprintf(stderr, "fault: %s\n", fault.c_str());
    for (const std::string& leak : result.leaks) std::fprintf(stderr, "reference left: %s\n", leak.c_str());
    __builtin_trap();
  }
  return 0;
}

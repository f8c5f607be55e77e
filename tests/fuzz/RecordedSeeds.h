// Seeds recorded on the checking driver: an application's OpenCL calls,
// one group of commands per seed, recorded through the record functions on
// a tree of three stages (initialisation, execution, end). Every recording
// releases what it creates, so a replay of all stages leaves nothing alive.
#pragma once

#include <cstdint>

#include "Stream.h"

namespace vopa_fuzz {

// The switch of a replay input's first byte that makes the checking driver
// hand out the addresses of freed objects again (SReplayOptions).
constexpr uint8_t kSwitchReuseAddresses = 64;

struct SRecordedSeed {
  const char* name;
  void (*record)(ZQ::CStream&);
  // Switches of the replay seed beside the default ones.
  uint8_t switches = 0;
};

// Each name begins with "cl_".
extern const SRecordedSeed kRecordedSeeds[];
extern const size_t kRecordedSeedCount;

// Recordings of the tests, not seeds: streams whose replay the library
// must stop or clean up after (see test_replay_seeds.cpp).
extern const SRecordedSeed kRefusedRecordings[];
extern const size_t kRefusedRecordingCount;

// The tensor bytes of recordings and replays: byte i is i * 7 + 1, so that
// a replay writes what the recording read.
void FillTensor(void* bytes, size_t size);

}  // namespace vopa_fuzz

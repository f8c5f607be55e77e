// A replay of stream bytes through the handle interface on the checking
// driver (drivers/CheckingDriver.h), with the check that the library leaves
// behind exactly the driver references that the stream's own commands
// account for. Shared by the replay fuzzer, the seed replay test and the
// replay benchmark; the process must have the checking driver first on its
// library path.
//
// The reference check. Destroying a play context releases no OpenCL object
// (the recording owns its objects), so a stream that creates and never
// releases leaves objects alive in any driver: that is the stream's doing.
// What the stream's commands account for is what the library enters in the
// play context's handle map: an entry's count is what its object got from
// the stream's create, retain and release commands. The replay runs an
// observer after every command (inserted into each program) and after each
// run, which follows the map: when an entry goes to another object or
// away, the count it had stays its old object's for good (the stream can no
// longer reach it). An object made during a command that no entry names is
// the stream's with one reference (a recorded handle of 0) unless it is an
// event or the device copy kernel's program or kernel, which only the
// library holds. After the handle is released and the profiling jobs have
// run, every object must hold exactly the references so accounted for:
// more is a reference the library leaked, fewer one it released for the
// stream. Double releases, uses after release and objects of the wrong kind
// are the driver's own fault reports; so is work left queued after the
// handle's release.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "drivers/CheckingDriver.h"

namespace vopa_fuzz {

// The replay's switches, as the first byte of a fuzz input gives them.
struct SReplayOptions {
  bool bitTrue = false;
  bool profiling = false;
  bool finishAfterFlush = false;
  // The tensors that name an fd get a memfd of their size as well.
  bool bindFds = false;
  bool protectedFds = false;
  // The fd allocator callbacks are set, so that buffers without bound
  // memory are imported from new memfds.
  bool fdAllocator = false;
  // The driver makes new objects at the addresses of freed ones.
  bool reuseAddresses = false;

  static SReplayOptions FromByte(uint8_t bits);
  uint8_t ToByte() const;
};

// The target's own bounds, so that no input runs long: beyond them the
// stream is loaded but not run. A run visits a shared object once per path
// to it, so the counts are of visits over all stages.
struct SReplayBounds {
  size_t maxStream = 256 * 1024;
  // Distinct objects, and command runs.
  size_t maxObjects = 4096;
  uint64_t maxRuns = 16384;
  // Stream bytes the runs go through: what a command loops over (lists,
  // strings, copies of data) came from the stream, so its record's size
  // measures its own work.
  uint64_t maxRecordWork = 4u << 20;
  uint32_t maxTensor = 1u << 16;
  uint64_t maxBoundBytes = 1u << 20;
  // Bytes the host memory copies may move.
  uint64_t maxCopyWork = 1u << 24;
  // Bytes the driver may allocate, move and parse (the driver's work limit).
  uint64_t maxDriverWork = 64u << 20;
};

struct SReplayResult {
  bool loaded = false;
  bool ran = false;  // within the bounds, and every node run
  // Of every Vopa_Run, in order: node by node, its stages in order.
  std::vector<uint32_t> runResults;
  // The driver's fault reports, and references that do not add up.
  std::vector<std::string> faults;
  std::vector<std::string> leaks;
  CheckingDriver_Counts afterRelease = {};

  bool AllRunsSucceeded() const;
};

// The stages of each node, in the order they run.
extern const uint32_t kReplayStages[4];

// Loads, binds, runs every node for every stage, releases the handle, waits
// for the profiling jobs and checks the references; the driver is reset
// afterwards. faultHandler, when given, sees each fault as it happens
// (for instance to stop the process there, with the library's stack).
SReplayResult CheckedReplay(const uint8_t* data, size_t size, const SReplayOptions& options,
                            const SReplayBounds& bounds = SReplayBounds(),
                            CheckingDriver_FaultHandler faultHandler = nullptr);

// A fuzz input: the switch byte, then a bare record buffer.
SReplayResult CheckedReplayInput(const uint8_t* data, size_t size, CheckingDriver_FaultHandler faultHandler = nullptr);

std::string DescribeFault(const CheckingDriver_Fault& fault);

}  // namespace vopa_fuzz

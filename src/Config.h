// The process-wide switches that change how trees are recorded and replayed,
// and the profiling log the profiling jobs write to.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "Log.h"
#include "Types.h"

namespace ZQ {

class CConfig {
 public:
  // Inline: a launch reads three switches.
  static CConfig& GetInstance() {
    static CConfig s_config;
    return s_config;
  }

  CConfig(const CConfig&) = delete;
  CConfig& operator=(const CConfig&) = delete;

  // Read and written with relaxed order: a switch changed while a tree runs
  // takes effect at the next point that reads it.
  std::atomic<u8> m_bRecordEnable{1};
  std::atomic<u8> m_bProfileCL{0};
  std::atomic<u8> m_bDebugBitTrue{0};
  std::atomic<u8> m_bSysTrace{0};
  std::atomic<u32> m_controlFlags{0};

  void AppendProfileLine(std::string line);
  // Profiling on, then the log emptied.
  void StartProfile();
  // Profiling off, then the log written to path and emptied; the lines are
  // lost when the file cannot be written. False in that case.
  bool EndProfile(const char* path);
  std::vector<std::string> ProfileLines();

 private:
  CConfig() = default;

  std::mutex m_kProfileMutex;
  CLog m_kProfileLog;
};

}  // namespace ZQ

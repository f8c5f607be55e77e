// Deferred work for the job-queue worker, and the profiling job of the host
// memory copy.
#pragma once

#include <string>

#include "Object.h"

namespace ZQ {

// A job is made with new (count 0) and handed to CThreadJobQ::Push, which
// takes the only reference; the producer keeps none, since the worker's
// release would race with its own.
class CJob : public CObject {
  ZQ_DECLARE_RTTI()

 public:
  virtual void Execute() = 0;
};

class CProfileDataJob : public CJob {
  ZQ_DECLARE_RTTI()

 public:
  CProfileDataJob(const char* name, float ms);
  ~CProfileDataJob() override;

  // Appends the host form of the profiling line to the configuration's log.
  void Execute() override;

  std::string m_name;
  float m_fTime;
};

}  // namespace ZQ

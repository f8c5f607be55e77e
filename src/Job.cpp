#include "Job.h"

#include <cstdio>

#include "Config.h"
#include "Log.h"

namespace ZQ {

ZQ_DEFINE_RTTI(CJob, CObject)
ZQ_DEFINE_RTTI(CProfileDataJob, CJob)

CProfileDataJob::CProfileDataJob(const char* name, float ms) : m_name(name ? name : "Unknown"), m_fTime(ms) {}

CProfileDataJob::~CProfileDataJob() = default;

void CProfileDataJob::Execute() {
  // A host copy has no queue, no program and no kernel. One formatting pass
  // into a stack buffer keeps the worker ahead of the producers; only a
  // long name takes the second pass.
  static const char kFormat[] = "queued(%llu), time(%5.2f), program(%p), kernel(%p), name(%s), option(None)\n";
  const double ms = static_cast<double>(m_fTime);
  void* const none = nullptr;
  char line[256];
  int n = std::snprintf(line, sizeof(line), kFormat, 0ULL, ms, none, none, m_name.c_str());
  std::string text = n >= 0 && static_cast<size_t>(n) < sizeof(line)
                         ? std::string(line, static_cast<size_t>(n))
                         : Format(kFormat, 0ULL, ms, none, none, m_name.c_str());
  CConfig::GetInstance().AppendProfileLine(std::move(text));
}

}  // namespace ZQ

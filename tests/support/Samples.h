// One populated sample object per loadable class, named after its class.
// Each group of classes registers its samples from a file of its own in
// this folder:
//   const bool kRegistered = RegisterSamples({{"CFoo", [] { ... return foo; }}});
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Object.h"
#include "support/Recorded.h"

using SampleBuilder = std::function<ZQ::CObject*()>;

std::map<std::string, SampleBuilder>& Samples();

inline bool RegisterSamples(const std::vector<std::pair<std::string, SampleBuilder>>& samples) {
  for (const auto& sample : samples) Samples()[sample.first] = sample.second;
  return true;
}

// Names and OpenCL versions of the current devices, and the driver's version
// number within a version text: what the driver check compares with the
// recording.
#pragma once

#include <map>
#include <string>

#include <CL/cl.h>

#include "Types.h"

namespace ZQ {

class CLUtils {
 public:
  virtual ~CLUtils() = default;

  // Adds device name -> device version for each device of the first
  // platform. 0, 25 when a driver call failed, 26 when the map does not hold
  // one entry per reported device (a skipped device, a repeated name, more
  // than 32 devices). The caller passes an empty map.
  u32 GetOpenCLDeviceInfo(std::map<std::string, std::string>& out);
  // The text between the second '.' and the first '-' after it, or empty.
  std::string GetOpenCLDriverVersionNumber(const std::string& version);

  // A device's name or version text, read into a 128-byte buffer and never
  // past it (a driver may fill it without a NUL); false when the query fails.
  static bool QueryDeviceText(cl_device_id device, cl_device_info param, std::string& text);
};

}  // namespace ZQ

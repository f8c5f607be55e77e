#pragma once

#include <string>
#include <vector>

#include "cl/CLCommand.h"

namespace ZQ {

// clBuildProgram with the recorded options. The CL_DEVICE_VERSION texts of
// the program's devices at record time are kept, so that a build refused
// for its binary at play can show how the devices differ.
class CCLBuildProgram : public TCLCommand<CCLBuildProgram> {
  ZQ_DECLARE_RTTI()

 public:
  using CCommand::Run;

  u32 Record(cl_program program, cl_uint num_devices, const cl_device_id* device_list, const char* options);
  u32 Run(u32 typeMask, CPlayContext* playContext) override;
  // Its keys are padded to 11 characters, the version list's key excepted.
  void DumpMembers(CJsonLog& json) override;

  // Appends the version texts of the live program's devices: 0; 24 when the
  // program cannot be queried; 26 when a device's version cannot be read.
  static u32 GetDeviceCLVersion(cl_program program, std::vector<std::string>& versions);
  // The level-2 text naming both version lists.
  static std::string DescribeVersionDifference(const std::vector<std::string>& recorded,
                                               const std::vector<std::string>& played);

  template <class V>
  void Fields(V& v) {
    v.U32("m_program  ", m_program, Dump::Pointer);
    v.Words("m_kDeviceList", m_kDeviceList, Dump::None);
    v.String("m_szOptions", m_szOptions);
    v.Strings("m_deviceCLVersion", m_deviceCLVersion);
  }

  u32 m_program = 0;
  // Empty: every device of the program.
  std::vector<u32> m_kDeviceList;
  std::string m_szOptions;
  std::vector<std::string> m_deviceCLVersion;
};

}  // namespace ZQ

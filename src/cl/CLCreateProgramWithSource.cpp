#include "cl/CLCreateProgramWithSource.h"

#include <cstring>

#include "Memory.h"
#include "cl/CLCreateProgramWithBinary.h"
#include "cl/ContextGlobal.h"
#include "cl/OpenCL.h"

namespace ZQ {

ZQ_DEFINE_RTTI(CCLCreateProgramWithSource, CCLCommand)

u32 CCLCreateProgramWithSource::Record(cl_context context, cl_uint count, const char** strings, const size_t* lengths,
                                       cl_program program) {
  ZQ_LOG(ZQ_LOG_TRACE, "Record", "Record");
  m_context = Recorded(context);
  m_program = RecordedCreated(program);
  m_liveProgram = program;
  CContextGlobal::GetInstance().EnterProgram(program);
  m_string = count >= 1 && strings ? m_kRecordedRanges.Address(strings[0]) : 0;
  m_kSources.clear();
  if (!strings) return ZQ_OK;
  m_kSources.reserve(count);
  for (cl_uint i = 0; i < count; ++i) {
    // A length of 0 means a NUL-terminated text, as in OpenCL. A null text
    // (a call the driver refused) is kept as an empty source.
    const char* text = strings[i] ? strings[i] : "";
    const size_t length = lengths && lengths[i] != 0 ? lengths[i] : std::strlen(text);
    m_kSources.emplace_back(text, length);
  }
  return ZQ_OK;
}

u32 CCLCreateProgramWithSource::Run(u32, CPlayContext* playContext) {
  ZQ_LOG(ZQ_LOG_TRACE, "Run", "Run");
  cl_context context;
  if (!Resolve(playContext, m_context, &context, "context")) return ZQ_ERR_HANDLE_UNRESOLVED;
  std::vector<const char*> texts;
  std::vector<size_t> lengths;
  texts.reserve(m_kSources.size());
  lengths.reserve(m_kSources.size());
  for (const std::string& source : m_kSources) {
    texts.push_back(source.data());
    lengths.push_back(source.size());
  }
  cl_int status = CL_SUCCESS;
  cl_program program = COpenCL::clCreateProgramWithSource(context, static_cast<cl_uint>(texts.size()),
                                                          texts.empty() ? nullptr : texts.data(),
                                                          lengths.empty() ? nullptr : lengths.data(), &status);
  if (status != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLCreateProgramWithSource: clCreateProgramWithSource is fail(%d)", status);
    return ZQ_ERR_CL_CALL;
  }
  EnterHandle(playContext, m_program, program);
  return ZQ_OK;
}

u32 CCLCreateProgramWithSource::ToBinaryCommand(CCLCreateProgramWithBinary& out) {
  if (m_program == 0 || !m_liveProgram) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLCreateProgramWithSource: m_program(%p) is null", RecordedAsPointer(m_program));
    return ZQ_ERR_PROGRAM_QUERY;
  }
  cl_uint count = 0;
  // A program released while recording is gone: the driver is not asked
  // about it, and the answer is the one it would give.
  cl_int status = CL_INVALID_PROGRAM;
  if (CContextGlobal::GetInstance().IsProgramAlive(m_liveProgram))
    status = COpenCL::clGetProgramInfo(m_liveProgram, CL_PROGRAM_NUM_DEVICES, sizeof(count), &count, nullptr);
  if (status != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLCreateProgramWithSource: clGetProgramInfo CL_PROGRAM_NUM_DEVICES is fail(%d)",
           status);
    return ZQ_ERR_PROGRAM_QUERY;
  }
  std::vector<cl_device_id> devices(count);
  status = COpenCL::clGetProgramInfo(m_liveProgram, CL_PROGRAM_DEVICES, count * sizeof(cl_device_id),
                                     devices.data(), nullptr);
  if (status != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLCreateProgramWithSource: clGetProgramInfo CL_PROGRAM_DEVICES is fail(%d)",
           status);
    return ZQ_ERR_PROGRAM_QUERY;
  }
  std::vector<size_t> sizes(count);
  status = COpenCL::clGetProgramInfo(m_liveProgram, CL_PROGRAM_BINARY_SIZES, count * sizeof(size_t), sizes.data(),
                                     nullptr);
  if (status != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr,
           "CCLCreateProgramWithSource: clGetProgramInfo CL_PROGRAM_BINARY_SIZES is fail(%d)", status);
    return ZQ_ERR_PROGRAM_QUERY;
  }
  std::vector<ByteVector> binaries(count);
  std::vector<unsigned char*> addresses(count);
  for (cl_uint i = 0; i < count; ++i) {
    binaries[i].resize(sizes[i]);
    addresses[i] = binaries[i].data();
  }
  status = COpenCL::clGetProgramInfo(m_liveProgram, CL_PROGRAM_BINARIES, count * sizeof(unsigned char*),
                                     addresses.data(), nullptr);
  if (status != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLCreateProgramWithSource: clGetProgramInfo CL_PROGRAM_BINARIES is fail(%d)",
           status);
    return ZQ_ERR_PROGRAM_QUERY;
  }
  // The binary command takes over the recorded context and program, so the
  // commands that name the program find the one it creates; the program
  // lives on, so it is no new object. The binaries are handed over rather
  // than copied once more.
  out.Record(nullptr, count, devices.data(), sizes.data(), nullptr, nullptr);
  out.m_context = m_context;
  out.m_program = m_program;
  out.m_binaries = std::move(binaries);
  return ZQ_OK;
}

}  // namespace ZQ

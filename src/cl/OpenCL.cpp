#include "cl/OpenCL.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "ContextTls.h"
#include "Debug.h"
#include "Guard.h"

namespace ZQ {
namespace {

enum class EAnswer { QUERY, STATUS, OBJECT, SVM_ALLOC, SVM_FREE };

using ERow = COpenCL::ERow;

// What the table says about one row, as types and constants.
template <ERow kRow>
struct TEntry;
#define ZQ_CL_ENTRY(row, name, answer, result, params, args, form) \
  template <>                                                      \
  struct TEntry<ERow::name> {                                      \
    using Result = result;                                         \
    using Fn = result(CL_API_CALL*) params;                        \
    static constexpr EAnswer kAnswer = EAnswer::answer;            \
  };
ZQ_CL_ENTRY_POINTS(ZQ_CL_ENTRY)
#undef ZQ_CL_ENTRY

constexpr const char* kEntryPointNames[] = {
#define ZQ_CL_NAME(row, name, answer, result, params, args, form) #name,
    ZQ_CL_ENTRY_POINTS(ZQ_CL_NAME)
#undef ZQ_CL_NAME
};
static_assert(std::size(kEntryPointNames) == COpenCL::kEntryPointCount, "the table has 101 rows");

constexpr bool StartsWith(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix)
    if (*text != *prefix) return false;
  return true;
}

template <class Fn>
struct TLastParam;
template <class R, class... A>
struct TLastParam<R (*)(A...)> {
  using Type = std::tuple_element_t<sizeof...(A) - 1, std::tuple<A...>>;
};

// Each row against the Khronos declaration of its name and against its
// answer class, so that a wrong row fails the build instead of a call.
template <ERow kRow, class Declared>
constexpr bool RowIsSound() {
  using E = TEntry<kRow>;
  static_assert(std::is_same<typename E::Fn, Declared>::value, "not the Khronos signature");
  if constexpr (E::kAnswer == EAnswer::OBJECT) {
    static_assert(std::is_pointer<typename E::Result>::value, "an object row returns a pointer");
    static_assert(std::is_same<typename TLastParam<typename E::Fn>::Type, cl_int*>::value,
                  "an object row ends in errcode_ret");
  } else if constexpr (E::kAnswer == EAnswer::SVM_ALLOC) {
    static_assert(std::is_same<typename E::Result, void*>::value, "clSVMAlloc returns void*");
  } else if constexpr (E::kAnswer == EAnswer::SVM_FREE) {
    static_assert(std::is_void<typename E::Result>::value, "clSVMFree returns nothing");
  } else {
    static_assert(std::is_same<typename E::Result, cl_int>::value, "a status row returns cl_int");
  }
  return true;
}
#define ZQ_CL_CHECK(row, name, answer, result, params, args, form)                               \
  static_assert(static_cast<size_t>(ERow::name) == (row), #name ": row out of order");         \
  static_assert(RowIsSound<ERow::name, decltype(&::name)>(), #name);                           \
  static_assert((EAnswer::answer == EAnswer::QUERY) == StartsWith(#name, "clGet"),             \
                #name ": the queries are exactly the clGet* rows");
ZQ_CL_ENTRY_POINTS(ZQ_CL_CHECK)
#undef ZQ_CL_CHECK

// The answer of a row whose entry point the driver lacks.
template <ERow kRow, class... A>
typename TEntry<kRow>::Result Missing(A... args) {
  constexpr EAnswer kAnswer = TEntry<kRow>::kAnswer;
  if constexpr (kAnswer == EAnswer::OBJECT) {
    cl_int* errcode_ret = std::get<sizeof...(A) - 1>(std::forward_as_tuple(args...));
    if (errcode_ret) *errcode_ret = CL_OUT_OF_RESOURCES;
    return nullptr;
  } else if constexpr (kAnswer == EAnswer::SVM_ALLOC) {
    return nullptr;
  } else if constexpr (kAnswer == EAnswer::SVM_FREE) {
    return;
  } else {
    return CL_OUT_OF_RESOURCES;
  }
}

// Clears the thread's record flag for the life of a driver call and sets it
// again on the way out, exceptions included. Set, not restored: nested
// wrappers (the finish after a flush) leave it set as well.
class CRecordPause {
 public:
  CRecordPause() : m_pTls(CContextTls::GetInstance()) { m_pTls->m_bRecordEnable = 0; }
  ~CRecordPause() { m_pTls->m_bRecordEnable = 1; }
  CRecordPause(const CRecordPause&) = delete;
  CRecordPause& operator=(const CRecordPause&) = delete;

 private:
  CContextTls* m_pTls;
};
// The queries leave the flag alone.
struct CNoPause {};
template <ERow kRow>
using TPauseFor = std::conditional_t<TEntry<kRow>::kAnswer == EAnswer::QUERY, CNoPause, CRecordPause>;

COpenCL& Bound() {
  COpenCL& cl = COpenCL::GetInstance();
  cl.Load();
  return cl;
}

const std::vector<std::string>& Candidates() {
  static const std::vector<std::string> kCandidates = {
      "libPVROCL.so", "libGLES_mali.so", "libmali.so", "libOpenCL.so",
#if defined(__linux__) && !defined(__ANDROID__)
      // A runtime-only ICD loader ships just the versioned name; the bare
      // one comes with its development package.
      "libOpenCL.so.1",
#endif
  };
  return kCandidates;
}

// The load address of the object that holds an address; null for none.
const void* ObjectHolding(const void* address) {
  Dl_info info{};
  return dladdr(address, &info) ? info.dli_fbase : nullptr;
}

constexpr size_t kExtensionBufferSize = 1024;
constexpr cl_context_properties kPrintfBufferSize = 4096;

}  // namespace

template <ERow kRow>
auto COpenCL::Slot() const {
  return reinterpret_cast<typename TEntry<kRow>::Fn>(m_kEntryPoints[static_cast<size_t>(kRow)]);
}

template <ERow kRow, class... A>
auto COpenCL::Call(A... args) {
  [[maybe_unused]] TPauseFor<kRow> pause;
  if (auto driver = Bound().Slot<kRow>()) return driver(args...);
  return Missing<kRow>(args...);
}

COpenCL::~COpenCL() {
  for (size_t row = kEntryPointCount; row-- > 0;) m_kEntryPoints[row] = nullptr;
}

const char* COpenCL::GetEntryPointName(ERow row) { return kEntryPointNames[static_cast<size_t>(row)]; }

bool COpenCL::LoadOnce() {
  std::call_once(m_kLoadOnce, [this] {
    m_bLoadAttempted = true;
    bool loaded = false;
    for (const std::string& name : Candidates()) {
      if (LoadLibrary(name)) {
        loaded = true;
        break;
      }
    }
    if (!loaded) ZQ_LOG(ZQ_LOG_ERROR, nullptr, "Couldn't find any OpenCL library");
    m_bLoadDone.store(true, std::memory_order_release);
  });
  return m_bLoaded;
}

bool COpenCL::LoadLibrary(const std::string& name) {
  void* library = dlopen(name.c_str(), RTLD_LAZY);
  if (!library) {
    const char* reason = dlerror();
    ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "Can't load %s: %s", name.c_str(), reason ? reason : "");
    m_bLoaded = false;
    return false;
  }
  std::array<void*, kEntryPointCount> symbols{};
  for (size_t row = 0; row < kEntryPointCount; ++row) symbols[row] = dlsym(library, kEntryPointNames[row]);
  // The interposing build of this library, found under a driver's name (or
  // by a driver that links it), would bind every slot to its own OpenCL
  // functions, which call the slots again without end.
  const void* self = ObjectHolding(kEntryPointNames);
  for (void* symbol : symbols) {
    if (symbol && self && ObjectHolding(symbol) == self) {
      ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "Can't load %s: %s", name.c_str(), "its OpenCL functions are this library's own");
      m_bLoaded = false;
      return false;
    }
  }
  for (size_t row = 0; row < kEntryPointCount; ++row) {
    // ISO C++ has no cast from an object pointer to a function pointer.
    static_assert(sizeof(EntryPoint) == sizeof(symbols[row]), "function and object pointers differ in size");
    std::memcpy(&m_kEntryPoints[row], &symbols[row], sizeof(symbols[row]));
  }
  m_bLoadAttempted = true;
  m_bLoaded = true;
  return true;
}

bool COpenCL::PrepareForRun() {
  COpenCL& cl = Bound();
  if (!cl.GetEntryPoint(ERow::clBuildProgram)) return false;
  cl.InstallHooks();
  return true;
}

#define ZQ_CL_WRAPPER_GEN(name, result, params, args) \
  result COpenCL::name params { return Call<ERow::name> args; }
#define ZQ_CL_WRAPPER_OWN(name, result, params, args)
#define ZQ_CL_WRAPPER(row, name, answer, result, params, args, form) \
  ZQ_CL_WRAPPER_##form(name, result, params, args)
ZQ_CL_ENTRY_POINTS(ZQ_CL_WRAPPER)
#undef ZQ_CL_WRAPPER
#undef ZQ_CL_WRAPPER_OWN
#undef ZQ_CL_WRAPPER_GEN

#define ZQ_CL_DIRECT(row, name, answer, result, params, args, form) \
  result COpenCL::Direct::name params {                             \
    if (auto driver = Bound().Slot<ERow::name>()) return driver args; \
    return Missing<ERow::name> args;                                \
  }
ZQ_CL_ENTRY_POINTS(ZQ_CL_DIRECT)
#undef ZQ_CL_DIRECT

// The hand-written rows (OWN in the table): the hook points of the run
// hooks and the printf rewrite of the context properties.

cl_kernel COpenCL::clCreateKernel(cl_program program, const char* kernel_name, cl_int* errcode_ret) {
  CRecordPause pause;
  COpenCL& cl = Bound();
  auto driver = cl.Slot<ERow::clCreateKernel>();
  if (!driver) return Missing<ERow::clCreateKernel>(program, kernel_name, errcode_ret);
  cl_kernel kernel = driver(program, kernel_name, errcode_ret);
  // The kernel exists now: a hook that fails must not lose it.
  const CreateKernelHook hook = cl.m_pfnCreateKernelHook.load(std::memory_order_acquire);
  GuardedVoid("clCreateKernel", [&] { hook(kernel, kernel_name); });
  return kernel;
}

cl_int COpenCL::clEnqueueNDRangeKernel(cl_command_queue command_queue, cl_kernel kernel, cl_uint work_dim,
                                       const size_t* global_work_offset, const size_t* global_work_size,
                                       const size_t* local_work_size, cl_uint num_events_in_wait_list,
                                       const cl_event* event_wait_list, cl_event* event) {
  CRecordPause pause;
  COpenCL& cl = Bound();
  // Before the slot is read: the markers show the launch even when the
  // driver cannot make it. The default hook does nothing: not called.
  const EnqueueNDRangeKernelHook hook = cl.m_pfnEnqueueNDRangeKernelHook.load(std::memory_order_acquire);
  if (hook != &DefaultEnqueueNDRangeKernelHook) hook(kernel, work_dim);
  auto driver = cl.Slot<ERow::clEnqueueNDRangeKernel>();
  if (!driver) return CL_OUT_OF_RESOURCES;
  return driver(command_queue, kernel, work_dim, global_work_offset, global_work_size, local_work_size,
                num_events_in_wait_list, event_wait_list, event);
}

cl_int COpenCL::clFlush(cl_command_queue command_queue) {
  CRecordPause pause;
  COpenCL& cl = Bound();
  auto driver = cl.Slot<ERow::clFlush>();
  if (!driver) return CL_OUT_OF_RESOURCES;
  return cl.m_pfnFlushHook.load(std::memory_order_acquire)(command_queue, driver(command_queue));
}

namespace {
// The printf properties go in only when the first device names the
// extension. The text is read no further than the buffer: a driver may fill
// it without a NUL.
bool FirstDeviceOffersArmPrintf(COpenCL::EntryPoint slot, cl_uint num_devices, const cl_device_id* devices) {
  auto query = reinterpret_cast<TEntry<ERow::clGetDeviceInfo>::Fn>(slot);
  if (!query || !devices || num_devices == 0) return false;
  char extensions[kExtensionBufferSize] = {};
  if (query(devices[0], CL_DEVICE_EXTENSIONS, sizeof(extensions), extensions, nullptr) != CL_SUCCESS) return false;
  std::string_view text(extensions, strnlen(extensions, sizeof(extensions)));
  if (text.find("cl_arm_printf") == std::string_view::npos) {
    ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "Can not support cl_arm_printf\n\n");
    return false;
  }
  ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "Can support cl_arm_printf\n\n");
  return true;
}

// The caller's pairs, then the two printf pairs and the terminating 0; the
// list grows with the caller's, however long.
std::vector<cl_context_properties> WithPrintfProperties(const cl_context_properties* properties) {
  std::vector<cl_context_properties> extended;
  size_t pairs = 0;
  if (properties)
    while (properties[2 * pairs] != 0) ++pairs;
  extended.reserve(2 * pairs + 5);
  extended.assign(properties, properties + 2 * pairs);
  extended.push_back(CL_PRINTF_CALLBACK_ARM);
  extended.push_back(reinterpret_cast<cl_context_properties>(&COpenCL::KernelPrintfCallback));
  extended.push_back(CL_PRINTF_BUFFERSIZE_ARM);
  extended.push_back(kPrintfBufferSize);
  extended.push_back(0);
  return extended;
}
}  // namespace

cl_context COpenCL::clCreateContext(const cl_context_properties* properties, cl_uint num_devices,
                                    const cl_device_id* devices,
                                    void(CL_CALLBACK* pfn_notify)(const char* errinfo, const void* private_info,
                                                                  size_t cb, void* user_data),
                                    void* user_data, cl_int* errcode_ret) {
  CRecordPause pause;
  COpenCL& cl = Bound();
  auto driver = cl.Slot<ERow::clCreateContext>();
  if (!driver)
    return Missing<ERow::clCreateContext>(properties, num_devices, devices, pfn_notify, user_data, errcode_ret);
  std::vector<cl_context_properties> extended;
  const cl_context_properties* chosen = properties;
  if (FirstDeviceOffersArmPrintf(cl.GetEntryPoint(ERow::clGetDeviceInfo), num_devices, devices)) {
    extended = WithPrintfProperties(properties);
    chosen = extended.data();
  }
  return driver(chosen, num_devices, devices, pfn_notify, user_data, errcode_ret);
}

void COpenCL::KernelPrintfCallback(const char* buffer, size_t length, size_t, void*) {
  ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "kernel printf callback\n");
  if (buffer && length) std::fwrite(buffer, 1, length, stdout);
}

}  // namespace ZQ

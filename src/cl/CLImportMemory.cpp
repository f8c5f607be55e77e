#include "cl/CLImportMemory.h"

#include "cl/CLCreateContext.h"
#include "cl/ContextGlobal.h"
#include "cl/OpenCL.h"

namespace ZQ {

ZQ_DEFINE_RTTI(CCLImportMemory, CCLCommand)

namespace {
using Properties = std::vector<cl_import_properties_arm>;

// The recorded pairs at native width, then the protected pair when asked
// for, then the terminator; null for an empty recording.
Properties LiveProperties(const std::vector<u32>& words, bool addProtected) {
  Properties list;
  if (words.empty() && !addProtected) return list;
  const size_t pairWords = PairWords(words);
  for (size_t i = 0; i < pairWords; ++i) list.push_back(Widened<cl_import_properties_arm>(words[i]));
  if (addProtected) {
    list.push_back(CL_IMPORT_TYPE_PROTECTED_ARM);
    list.push_back(1);
    list.push_back(0);
  } else {
    list.push_back(ListEnd<cl_import_properties_arm>(words));
    EndWithZeroKey(list);
  }
  return list;
}

const cl_import_properties_arm* DataOrNull(const Properties& list) { return list.empty() ? nullptr : list.data(); }
}  // namespace

u32 CCLImportMemory::Record(cl_context context, u64 flags, const cl_import_properties_arm* properties, void* memory,
                            size_t size, cl_mem mem) {
  ZQ_LOG(ZQ_LOG_TRACE, "Record", "Record");
  if (!FitsRecorded(GetClassName(), "size", size)) return CContextGlobal::GetInstance().RefuseMemObject(mem);
  m_context = Recorded(context);
  m_flags = flags;
  m_kProperties = RecordPropertyList(properties);
  m_memory = Recorded(memory);
  m_size = static_cast<u32>(size);
  m_clMem = RecordedCreated(mem);
  CContextGlobal::GetInstance().EnterMemObject(mem);
  return ZQ_OK;
}

bool CCLImportMemory::IsDmaBuf() const {
  const size_t pairWords = PairWords(m_kProperties);
  for (size_t i = 0; i < pairWords; i += 2)
    if (m_kProperties[i] == CL_IMPORT_TYPE_ARM && m_kProperties[i + 1] == CL_IMPORT_TYPE_DMA_BUF_ARM) return true;
  return false;
}

u32 CCLImportMemory::Run(u32, CPlayContext* playContext) {
  ZQ_LOG(ZQ_LOG_TRACE, "Run", "Run");
  cl_context context;
  if (!Resolve(playContext, m_context, &context, "context")) return ZQ_ERR_HANDLE_UNRESOLVED;
  ZQ_LOG(ZQ_LOG_INFO, nullptr,
         "CCLImportMemory:     \n"
         "             \t context         (%p, %p)     \n"
         "             \t flags           (0x%jx)      \n"
         "             \t properties type (%x, %x)     \n"
         "             \t properties size (%d)         \n"
         "             \t memory          (%p)         \n"
         "             \t size            (%zu)        \n"
         "             \t clMem           (%p)         \n",
         RecordedAsPointer(m_context), static_cast<void*>(context), static_cast<uintmax_t>(m_flags),
         m_kProperties.size() > 0 ? m_kProperties[0] : 0u, m_kProperties.size() > 1 ? m_kProperties[1] : 0u,
         static_cast<int>(m_kProperties.size()), RecordedAsPointer(m_memory), static_cast<size_t>(m_size),
         RecordedAsPointer(m_clMem));

  cl_int err = CL_SUCCESS;
  cl_mem mem = nullptr;
  if (IsDmaBuf()) {
    // The data command that bound the fd entered the address of its fd.
    const SHandleEntry* entry = FindHandleEntry(playContext->m_mapHandle, m_memory, EHandleKind::Fd);
    int* fdAddress = entry ? static_cast<int*>(entry->value) : nullptr;
    const int fd = fdAddress ? *fdAddress : -1;
    if (fd < 0) {
      ZQ_LOG(ZQ_LOG_WARN, nullptr, "CCLImportMemory: fd(%p, %d) is null", static_cast<void*>(fdAddress), fd);
    } else {
      const u32 tag = entry->tag;
      ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "CCLImportMemory: fd(%p, %d), tag(%d)", static_cast<void*>(fdAddress), fd,
             static_cast<int>(tag));
      const bool isProtected = (tag & 1) != 0;
      const Properties list = LiveProperties(m_kProperties, isProtected);
      if (isProtected)
        ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "CCLImportMemory: Fd - [SecureMode] add PROTECTED properties, total size %d",
               static_cast<int>(list.size()));
      mem = COpenCL::clImportMemoryARM(context, m_flags, DataOrNull(list), fdAddress, m_size, &err);
    }
  } else {
    // Host memory is bound memory, found as the buffers over it are, and it
    // must hold what the driver is told to wrap.
    const SHostPointer host = FindHostPointer(playContext, m_memory);
    if (!host.ptr) {
      ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLImportMemory: ptr is null");
      return ZQ_ERR_POINTER_UNRESOLVED;
    }
    if (m_size > host.room) {
      ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLImportMemory: ptr(%p), size(%u) leaves the bound memory",
             RecordedAsPointer(m_memory), m_size);
      return ZQ_ERR_POINTER_UNRESOLVED;
    }
    const Properties list = LiveProperties(m_kProperties, false);
    mem = COpenCL::clImportMemoryARM(context, m_flags, DataOrNull(list), host.ptr, m_size, &err);
  }
  if (err != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLImportMemory: clImportMemoryARM is fail(%d)", err);
    return ZQ_ERR_CL_CALL;
  }
  // Without a bound fd the entry holds no object, so the commands that use
  // it fail to resolve it.
  EnterHandle(playContext, m_clMem, mem, 1);
  ZQ_LOG(ZQ_LOG_INFO, nullptr, "CCLImportMemory: clmem(%p, %p)", RecordedAsPointer(m_clMem), static_cast<void*>(mem));
  return ZQ_OK;
}

}  // namespace ZQ

// The checking driver: a strict OpenCL driver of the tests' own, in
// process and without a real device (see CheckingDriver.h). Built as
// "libPVROCL.so", the first candidate name, so that the binding binds it
// and nothing else.
#include "drivers/CheckingDriver.h"

#include <CL/cl_ext.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// C linkage keeps the plain OpenCL names, so a lookup by name finds them, and default visibility
// exports them even from a library built with hidden symbols. What is not marked with this stays
// internal.
#define CHECKING_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// A small device: large enough for recordings of tests, small enough that
// a stream cannot make the process allocate much.
constexpr size_t kMaxAllocation = size_t{1} << 20;
// The budget for storage the driver allocates itself, buffers and SVM together: sixteen
// allocations of the largest size. Host memory used in place and mapped dma-bufs do not count
// against it.
constexpr size_t kGlobalMemory = size_t{16} << 20;
// Limits each local size and also the product of the local sizes of a range.
constexpr size_t kMaxWorkGroup = 256;
// Limits width, height, depth and array size alike. With at most 16 bytes per pixel, a packed row
// is at most 4096 * 16 = 65536 bytes.
constexpr size_t kMaxImageSide = 4096;
// Limits the joined text of a program, also when it arrives as a binary.
constexpr size_t kMaxSource = size_t{1} << 20;
// The work an object's creation counts, in bytes, and a byte of source
// that is parsed (far slower than one that is copied).
constexpr uint64_t kObjectWork = 1024;
// A source of 1000 bytes counts as 32000 bytes of work.
constexpr uint64_t kParseWork = 32;
// Arguments a kernel without a declaration in its source may take.
constexpr cl_uint kMaxUndeclaredArgs = 64;
// Used by clSVMAlloc when the caller passes an alignment of 0.
constexpr cl_uint kDefaultSvmAlignment = 128;

const char kPlatformName[] = "Checking platform";
const char kPlatformVersion[] = "OpenCL 2.0 checking";
const char kDeviceName[] = "Checking GPU";
const char kDeviceVersion[] = "OpenCL 2.0 checking.1.0-0";
const char kDriverVersion[] = "1.0.0";
const char kVendor[] = "vopa tests";
const char kDeviceExtensions[] =
    "cl_khr_fp16 cl_arm_printf cl_arm_import_memory cl_arm_import_memory_host cl_arm_import_memory_dma_buf "
    "cl_arm_import_memory_protected";

// The first six values are those of the public CheckingDriver_Kind, so CheckingDriver_Objects can
// cast a kind directly. Platform and device lie outside that range; they are not in the list of
// made objects and so are not handed out there.
enum EKind : unsigned {
  kContext = CHECKING_KIND_CONTEXT,
  kQueue = CHECKING_KIND_QUEUE,
  kMem = CHECKING_KIND_MEM,
  kProgram = CHECKING_KIND_PROGRAM,
  kKernel = CHECKING_KIND_KERNEL,
  kEvent = CHECKING_KIND_EVENT,
  kPlatform = 100,
  kDevice = 101,
};

// Every object: its kind, the references its caller holds, and those that
// other objects and queued work hold (a queue on its context, a queued read
// on its buffer). Its storage goes when both are 0; the object itself stays
// until a reset, so a later use is known to be one after release, unless
// address reuse hands the address to a new object of its kind.
struct SObject {
  explicit SObject(unsigned k) : kind(k) {}
  virtual ~SObject() = default;
  // The caller's last reference is gone.
  virtual void Released() {}
  // Lets go of storage and of the objects this one holds.
  virtual void Free() {}

  // Find compares this with T::kKind before it casts, so it must match the type the object was
  // constructed as.
  unsigned kind;
  // Starts at 1 for the caller who made the object. This is the number the reference count queries
  // answer; holds are left out of it.
  cl_uint refs = 1;
  // Kept apart from refs, because an object whose caller count is 0 must be refused to the caller
  // even while a queue or a queued transfer still needs its storage.
  cl_uint holds = 0;
  // Given by Make, counting from 1 since the last reset; a reused address gets a new one. It stays
  // 0 for the platform and the device.
  uint64_t serial = 0;
  // Set before Free runs, so storage is let go of once however often the counts are looked at.
  bool freed = false;
};

// The one platform, like the one device, is a member of SDriver and in the registry from the
// start. No call lowers its reference, so Find does not see it as released.
struct SPlatform : SObject {
  static constexpr unsigned kKind = kPlatform;
  SPlatform() : SObject(kPlatform) {}
};
struct SDevice : SObject {
  static constexpr unsigned kKind = kDevice;
  SDevice() : SObject(kDevice) {}
};

// Declared ahead of SDriver because constructors and Free functions below use them. A Hold needs
// one matching LetGo; the LetGo that brings both counts to 0 frees the object.
void Hold(SObject* object);
void LetGo(SObject* object);

struct SContext : SObject {
  static constexpr unsigned kKind = kContext;
  SContext() : SObject(kContext) {}
  std::vector<cl_context_properties> properties;
};

// An object of a context, holding it.
struct SContextObject : SObject {
  // The hold lets a caller release the context first: it is then refused as a handle, but its
  // storage stays until the last object made in it has been freed.
  SContextObject(unsigned k, SContext* c) : SObject(k), context(c) { Hold(context); }
  // Overrides free what is their own first and call this at the end, since it may free the context
  // in turn.
  void Free() override { LetGo(context); }
  SContext* context;
};

struct SEvent;

// Memory work enqueued and not yet done, with the objects it holds until
// then and the event that completes with it.
struct SWork {
  // Empty for markers and barriers, which do nothing but complete in their turn.
  std::function<void()> run;
  // One entry per hold taken in Enqueue. An object used twice by the same work stands here twice
  // and is let go of twice.
  std::vector<SObject*> held;
  // Null when the caller asked for no event.
  SEvent* event = nullptr;
};

struct SQueue;
void RunQueued(SQueue* queue);

struct SQueue : SContextObject {
  static constexpr unsigned kKind = kQueue;
  SQueue(SContext* c, cl_command_queue_properties p) : SContextObject(kQueue, c), properties(p) {}
  // The last release waits for the queue's work, as clReleaseCommandQueue does.
  void Released() override { RunQueued(this); }
  cl_command_queue_properties properties;
  // In the order of the calls, which is also the order in which they run, whatever the queue's
  // properties say.
  std::vector<SWork> queued;
};

// Where the pixels of an image lie: the storage spans from the first to
// the last of them at these pitches.
struct SImageShape {
  cl_mem_object_type type = 0;
  size_t element = 0;
  size_t width = 0, height = 0, depth = 0, arraySize = 0;
  // Both in bytes. For a 1D array the slice pitch is the step from one row of the array to the
  // next.
  size_t rowPitch = 0, slicePitch = 0;

  // Dimensions an image type does not have are stored as 1, so the larger of the two is the number
  // of slices or array elements: a 3D image of depth 4 has arraySize 1 and gives 4.
  size_t Layers() const { return std::max(depth, arraySize); }
  // Counts up to the last pixel, without the padding behind it. A 2D image of 4 x 3 pixels of 4
  // bytes at a row pitch of 20 gives 0 + 2 * 20 + 16 = 56, not 60. The sizes must be at least 1,
  // or the subtractions wrap; clCreateImage checks that before it calls this.
  size_t Extent() const {
    const bool rowsOnly = type == CL_MEM_OBJECT_IMAGE1D || type == CL_MEM_OBJECT_IMAGE1D_BUFFER ||
                          type == CL_MEM_OBJECT_IMAGE1D_ARRAY;
    return (Layers() - 1) * slicePitch + (rowsOnly ? 0 : (height - 1) * rowPitch) + width * element;
  }
};

// The counter lives in SDriver, which is defined further down, so SMem reaches it through this
// function.
size_t& MemoryInUse();

struct SMem : SContextObject {
  static constexpr unsigned kKind = kMem;
  explicit SMem(SContext* c) : SContextObject(kMem, c) {}
  // A reset destroys objects that were not freed before, so the destructor gives back storage too.
  // It does not let go of the context or the buffer, which the same reset may already have
  // destroyed.
  ~SMem() override { FreeStorage(); }
  // May run twice, once through Free and again in the destructor. The lists are emptied and the
  // pointers set to null, so the second run finds nothing to do.
  void FreeStorage() {
    // Other mapped addresses point into the storage itself and must not be passed to free.
    for (auto& map : maps)
      if (map.second.shadow) std::free(map.first);
    // Shadows whose unmap is still queued when the object goes, as on a reset, are freed here;
    // otherwise the unmap has done it.
    for (uint8_t* shadow : unmappedShadows) std::free(shadow);
    maps.clear();
    unmappedShadows.clear();
    if (owned) {
      std::free(owned);
      // Takes back what AllocateStorage added, so size must be set before the allocation and stay
      // unchanged afterwards.
      MemoryInUse() -= size;
    }
    if (mapping) munmap(mapping, mappingSize);
    owned = nullptr;
    mapping = nullptr;
    storage = nullptr;
  }
  void Free() override {
    FreeStorage();
    // Set for a 1D buffer image, whose storage is borrowed from this buffer. The image freed
    // nothing of it above, because its owned is null.
    if (buffer) LetGo(buffer);
    SContextObject::Free();
  }

  cl_mem_object_type type = CL_MEM_OBJECT_BUFFER;
  cl_mem_flags flags = 0;
  // For an image the extent from SImageShape, so the last byte Touch reads still belongs to a
  // pixel.
  size_t size = 0;
  // The bytes: owned, the caller's host memory, or a mapped dma-buf.
  uint8_t* storage = nullptr;
  // Set when the driver allocated the bytes itself, and then equal to storage. It decides three
  // things: what is freed, what counts as memory in use, and whether a map goes through a shadow.
  uint8_t* owned = nullptr;
  void* mapping = nullptr;
  size_t mappingSize = 0;
  // What CL_MEM_HOST_PTR answers: the caller's address for memory used in place or imported, null
  // otherwise.
  void* hostPtr = nullptr;
  // Images: format and shape; the buffer of a 1D buffer image, held.
  cl_image_format format = {};
  SImageShape image;
  SMem* buffer = nullptr;
  // Live mappings: address and how often it is mapped. Owned storage is
  // mapped through a copy of the region of its own (shadow), written back
  // and freed when the unmap is done: an access after that is one to freed
  // memory. Other storage (the caller's, a dma-buf) is mapped in place.
  struct SMapping {
    // Can exceed 1 for memory mapped in place, where two maps at the same offset give the same
    // address. A shadow is a fresh block for each map, so its count stays at 1.
    cl_uint count = 0;
    bool shadow = false;
    // From the map flags. A shadow mapped for reading alone is dropped at the unmap without being
    // written back.
    bool writes = false;
    size_t offset = 0, size = 0;
  };
  // Keyed by the address given to the caller, and an unmap must name exactly that one; an address
  // further inside the region is not found.
  std::map<uint8_t*, SMapping> maps;
  std::vector<uint8_t*> unmappedShadows;  // unmapped, freed when the unmap is done
};

enum class EParam { Scalar, Buffer, Local, Image, Sampler };

struct SParam {
  EParam kind = EParam::Scalar;
  size_t size = 0;  // of a scalar; 0 when any size fits
};

struct SProgram : SContextObject {
  static constexpr unsigned kKind = kProgram;
  explicit SProgram(SContext* c) : SContextObject(kProgram, c) {}
  // Gives the text and the tables back while the object itself stays. Swapping with an empty
  // string also returns the capacity, which clear need not do.
  void Free() override {
    std::string().swap(source);
    declared.clear();
    names.clear();
    SContextObject::Free();
  }
  std::string source;
  // Kernels, kernel names and binaries are refused or empty until a build has set this.
  bool built = false;
  std::string options;
  // Kernel declarations of the source, and every name in it.
  std::map<std::string, std::vector<SParam>> declared;
  // clCreateKernel accepts any name in this set, declared or not, since a kernel's name may come
  // out of a macro. The transparent comparison lets Tokens look up a view without making a string
  // first.
  std::set<std::string, std::less<>> names;
  // Kernels the caller still has a reference to. While there are some, clBuildProgram refuses to
  // build the program again.
  cl_uint attachedKernels = 0;
};

struct SArg {
  // False for gaps that appear when arguments are set out of order; a kernel with such a gap is
  // refused at enqueue.
  bool set = false;
  EParam kind = EParam::Scalar;
  std::vector<uint8_t> bytes;
  // Setting an argument takes no hold, so the object may be released between clSetKernelArg and
  // the enqueue. The object stays in memory until a reset, which is why its count can still be
  // read then.
  SMem* mem = nullptr;
  // A buffer argument whose arg_value was NULL.
  bool nullArgValue = false;
};

struct SKernel : SObject {
  static constexpr unsigned kKind = kKernel;
  // The hold keeps the program's storage while the kernel lives, so the caller may release the
  // program straight after making kernels.
  explicit SKernel(SProgram* p) : SObject(kKernel), program(p) {
    Hold(program);
    ++program->attachedKernels;
  }
  // Runs at the caller's last release and before Free, while the program is still held and the
  // pointer good. After it the program may be built again.
  void Released() override { --program->attachedKernels; }
  void Free() override {
    std::vector<SArg>().swap(args);
    LetGo(program);
  }
  SProgram* program;
  std::string name;
  bool declared = false;
  std::vector<SParam> params;
  std::vector<SArg> args;
};

struct SEvent : SContextObject {
  static constexpr unsigned kKind = kEvent;
  SEvent(SContext* c, cl_command_queue q, SQueue* o, cl_command_type t)
      : SContextObject(kEvent, c), queue(q), owner(o), type(t) {}
  // The handle as the caller passed it, kept for CL_EVENT_COMMAND_QUEUE. It is not held and not
  // followed; work on the queue goes through owner.
  cl_command_queue queue;
  // The queue whose work completes it; null once complete (the queue may go).
  SQueue* owner;
  cl_command_type type;
  // True for work done within the call. Enqueue sets it to false for work that waits, and
  // RunQueued turns it back.
  bool complete = true;
  bool profiled = false;
  // Times from the driver's own made-up clock, set when the event is made and not when its work
  // runs.
  cl_ulong queued = 0, submit = 0, start = 0, end = 0;
};

struct SSvmBlock {
  // The size asked for, not the rounded one that was allocated, so range checks refuse the bytes
  // added by rounding.
  size_t size;
  // The context that allocated the block, held until clSVMFree.
  SContext* context;
};

struct SDriver {
  // Taken by the exported calls that read or change this state; the helpers expect it to be held.
  // It is not recursive, and the fault handler runs under it, so a handler must not call back into
  // the driver.
  std::mutex mutex;
  SPlatform platform;
  SDevice device;
  // Keeps released objects as well, which is how Find tells a handle used after its release from
  // one that was never handed out.
  std::unordered_map<const void*, SObject*> registry;
  // Serials rise from front to back, because a new object goes to the end even when it reuses an
  // old address. CheckingDriver_Objects searches the list on that basis.
  std::vector<std::unique_ptr<SObject>> objects;  // in creation order (of serials)
  uint64_t serial = 0;
  // Address reuse: every reuseEvery-th creation (0: none) takes the address
  // of the object of its kind freed last, when there is one.
  uint64_t reuseEvery = 0;
  uint64_t creations = 0;
  // Filled while address reuse is on and used from the back, so the object freed last gives up its
  // address first.
  std::map<unsigned, std::vector<SObject*>> freedOfKind;
  // Work waiting in all queues together, raised in Enqueue and lowered in RunQueued.
  size_t queuedWork = 0;
  // Ordered by start address, so the one block that can contain a pointer is found by a search for
  // its predecessor.
  std::map<uintptr_t, SSvmBlock> svm;
  size_t memoryInUse = 0;
  // Counted up from the last reset. A limit of 0 means none.
  uint64_t work = 0, workLimit = 0;
  // Not a real time. NewEvent moves it on, which makes profiling results the same in each run with
  // the same calls.
  cl_ulong clock = 1000000;
  size_t faults = 0;
  CheckingDriver_FaultHandler handler = nullptr;
  void* handlerUser = nullptr;

  // Entered here and left alone by a reset, so these two handles stay good for the life of the
  // process.
  SDriver() {
    registry[&platform] = &platform;
    registry[&device] = &device;
  }
};

SDriver& Driver() {
  static SDriver* driver = new SDriver;  // never destroyed: in use until exit
  return *driver;
}

size_t& MemoryInUse() { return Driver().memoryInUse; }

// Counts bytes of work against the limit; false, counting nothing, when
// they would pass it.
bool Work(uint64_t bytes) {
  SDriver& d = Driver();
  // Compares with what is left instead of adding, so a huge request cannot wrap. Limit 100 with 90
  // done leaves 10, and 20 is refused. The min covers a limit set below the work already done:
  // limit 50 with 90 done leaves 50 - 50 = 0.
  if (d.workLimit && bytes > d.workLimit - std::min(d.work, d.workLimit)) return false;
  d.work += bytes;
  return true;
}

void Hold(SObject* object) { ++object->holds; }

void FreeIfUnused(SObject* object) {
  // Called after either count drops. Both must be 0; the freed flag stops a second Free.
  if (object->refs || object->holds || object->freed) return;
  // Must come before Free, which lets go of other objects and can set off a chain of further
  // frees, such as event, then context.
  object->freed = true;
  object->Free();
  SDriver& d = Driver();
  // Remembered as a possible address for a later Make of the same kind. Without reuse the list
  // would grow for nothing.
  if (d.reuseEvery && object->kind != kPlatform && object->kind != kDevice) d.freedOfKind[object->kind].push_back(object);
}

void LetGo(SObject* object) {
  // Expects an earlier Hold, since the count is unsigned and would wrap below 0.
  --object->holds;
  FreeIfUnused(object);
}

void Fault(CheckingDriver_FaultKind kind, const char* call, const char* argument, const void* value) {
  SDriver& d = Driver();
  // Counted whether or not a handler is set, so the counts can be checked without one.
  ++d.faults;
  // Lives on the stack: a handler that wants to keep the report must copy it before it returns.
  const CheckingDriver_Fault fault = {kind, call, argument, value};
  if (d.handler) return d.handler(&fault, d.handlerUser);
  // Indexed by the fault kind, so the order must follow the enumeration and a new kind needs its
  // text at the matching place.
  static const char* const kTexts[] = {"",
                                       "NULL where an object is needed",
                                       "not an object of this driver",
                                       "used after its last release",
                                       "an object of another kind",
                                       "a buffer argument set with a null arg_value is read",
                                       "no SVM allocation",
                                       "a memory argument released since it was set is read"};
  std::fprintf(stderr, "checking driver: %s: %s %p: %s\n", call, argument, value, kTexts[kind]);
}

// A new object; with address reuse, now and then at the address of the
// object of its kind that was freed last (made in place of it: the old one
// leaves the list of objects).
template <class T, class... A>
T* Make(A... args) {
  SDriver& d = Driver();
  T* raw = nullptr;
  ++d.creations;
  // Looked up by the kind of T, so an address is handed to an object of the same type, for which
  // the old block has the right size and alignment.
  std::vector<SObject*>& freed = d.freedOfKind[T::kKind];
  // With reuseEvery 3 the third, sixth and ninth creations qualify, counted over all kinds. If no
  // object of this kind has been freed, that turn passes and a normal object is made.
  if (d.reuseEvery && d.creations % d.reuseEvery == 0 && !freed.empty()) {
    SObject* old = freed.back();
    freed.pop_back();
    auto slot = std::find_if(d.objects.begin(), d.objects.end(), [old](const auto& o) { return o.get() == old; });
    // Gives up ownership before the entry is erased; otherwise the erase would delete the memory
    // that is about to be used again.
    slot->release();
    d.objects.erase(slot);
    // Ends the old object's life without returning its memory, as placement new needs a block with
    // no live object in it.
    old->~SObject();
    raw = new (static_cast<void*>(old)) T(args...);
    // Added at the end and not at the old place, because the new serial is the highest so far.
    d.objects.emplace_back(raw);
  } else {
    auto object = std::make_unique<T>(args...);
    raw = object.get();
    d.objects.push_back(std::move(object));
  }
  // A reused address differs from its former object by this number alone, so serials and not
  // addresses tell objects apart over time.
  raw->serial = ++d.serial;
  // For a reused address this replaces the entry of the old object, and a stale handle with the
  // same value then finds the new one.
  d.registry[raw] = raw;
  return raw;
}

// Whether the work limit leaves room for n more objects.
bool CanMake(uint64_t n = 1) { return Work(n * kObjectWork); }

// Undoes the Make of a creation that failed after it.
void Discard(SObject* object) {
  SDriver& d = Driver();
  // Set by hand because refs is still 1 here. It also keeps the object out of the list for address
  // reuse.
  object->freed = true;
  object->Free();
  // The caller never got this handle, so it is forgotten and not kept as a released one.
  d.registry.erase(object);
  // Relies on the object being the last one made: nothing may call Make between the failed
  // creation and this. The serial is taken back so the numbering has no gap; the work counted for
  // the creation stays counted.
  d.objects.pop_back();
  --d.serial;
}

// What a handle names: the object, when it is one of this driver's of the
// wanted kind with a reference left; otherwise the fault is reported.
template <class T>
T* Find(const void* handle, const char* call, const char* argument) {
  // The checks go from general to particular: null, unknown address, wrong kind, released. The
  // first that applies is the fault reported, and the caller returns the OpenCL error for its own
  // argument.
  if (!handle) {
    Fault(CHECKING_FAULT_NULL_OBJECT, call, argument, handle);
    return nullptr;
  }
  SDriver& d = Driver();
  auto found = d.registry.find(handle);
  if (found == d.registry.end()) {
    Fault(CHECKING_FAULT_UNKNOWN_OBJECT, call, argument, handle);
    return nullptr;
  }
  SObject* object = found->second;
  // Must come before the cast at the end, which is right only because kind and type agree.
  if (object->kind != T::kKind) {
    Fault(CHECKING_FAULT_WRONG_KIND, call, argument, handle);
    return nullptr;
  }
  // Looks at the caller's references alone. An object that is still held by queued work is alive,
  // yet its handle is refused.
  if (object->refs == 0) {
    Fault(CHECKING_FAULT_RELEASED_OBJECT, call, argument, handle);
    return nullptr;
  }
  return static_cast<T*>(object);
}

// The same without a report for a value that is no object at all: kernel
// argument values are the caller's bytes.
SObject* FindIfObject(const void* handle) {
  // Also finds released objects, the platform and the device, so whoever uses the result has to
  // look at kind and refs.
  SDriver& d = Driver();
  auto found = d.registry.find(handle);
  return found == d.registry.end() ? nullptr : found->second;
}

// The common end of the info queries. The needed size is reported first, even when value is null
// or too small, so a caller can ask for the size, make room and ask again. A buffer that is too
// small gets nothing written.
cl_int Answer(const void* data, size_t size, size_t valueSize, void* value, size_t* sizeRet) {
  if (sizeRet) *sizeRet = size;
  if (!value) return CL_SUCCESS;
  if (valueSize < size) return CL_INVALID_VALUE;
  std::memcpy(value, data, size);
  return CL_SUCCESS;
}
template <class T>
cl_int AnswerValue(const T& v, size_t valueSize, void* value, size_t* sizeRet) {
  return Answer(&v, sizeof(v), valueSize, value, sizeRet);
}
// The size includes the terminating zero: "1.0.0" is 5 characters and answers 6.
cl_int AnswerText(const std::string& text, size_t valueSize, void* value, size_t* sizeRet) {
  return Answer(text.c_str(), text.size() + 1, valueSize, value, sizeRet);
}

// OpenCL handles are pointers to structs such as _cl_mem, so with that struct as T the null
// returned here has the handle's type. errcode_ret may be null.
template <class T>
T* Fail(cl_int* errcode_ret, cl_int status) {
  if (errcode_ret) *errcode_ret = status;
  return nullptr;
}
template <class T>
T Succeed(cl_int* errcode_ret, T result) {
  if (errcode_ret) *errcode_ret = CL_SUCCESS;
  return result;
}

// [offset, offset + size) inside an object of total bytes, without wrapping.
bool Inside(size_t offset, size_t size, size_t total) { return offset <= total && size <= total - offset; }

// False when the product does not fit; product must not be used then.
bool MulFits(size_t a, size_t b, size_t* product) { return !__builtin_mul_overflow(a, b, product); }

// A kernel reads its arguments: the first and the last byte.
void Touch(const uint8_t* storage, size_t size) {
  // Storage is null once an object has been freed, and there is nothing to read then.
  if (!storage || size == 0) return;
  // Volatile keeps the compiler from dropping reads whose values nobody uses. The reads are the
  // point: they reach memory the caller promised to keep.
  volatile uint8_t sink = storage[0];
  sink = storage[size - 1];
  (void)sink;
}

// ---- kernel sources ----

bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// One pass over a source: comments skipped; every name into names (once);
// names and punctuation, as views of the text, into tokens, except on
// preprocessor lines, which declare no kernel.
std::vector<std::string_view> Tokens(const std::string& text, std::set<std::string, std::less<>>& names) {
  // The tokens are views into text, so text must stay unchanged for as long as they are used.
  std::vector<std::string_view> tokens;
  bool directive = false;
  const size_t n = text.size();
  // The loop itself does not advance; each branch moves i by at least one character.
  for (size_t i = 0; i < n;) {
    const char c = text[i];
    // Stops at the line break without taking it, so the branch for line breaks can still end a
    // directive that has a comment behind it.
    if (c == '/' && i + 1 < n && text[i + 1] == '/') {
      while (i < n && text[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      // A block comment that is not closed swallows the rest of the text.
      const size_t end = text.find("*/", i + 2);
      i = end == std::string::npos ? n : end + 2;
    } else if (c == '\n') {
      directive = false;
      ++i;
    } else if (c == '#') {
      directive = true;
      ++i;
    } else if (IsNameChar(c)) {
      size_t j = i;
      while (j < n && IsNameChar(text[j])) ++j;
      const std::string_view name(text.data() + i, j - i);
      // A token that starts with a digit is a number and no name, but it still goes into the
      // tokens.
      if (!std::isdigit(static_cast<unsigned char>(c)) && names.find(name) == names.end()) names.emplace(name);
      // On a preprocessor line a name is known but yields no token: "#define NAME blur" makes blur
      // acceptable to clCreateKernel without declaring a kernel of that name.
      if (!directive) tokens.push_back(name);
      i = j;
    } else {
      // Punctuation goes in one character at a time, so "((" is two tokens, which the counting of
      // parentheses relies on.
      if (!directive && !std::isspace(static_cast<unsigned char>(c))) tokens.emplace_back(text.data() + i, 1);
      ++i;
    }
  }
  return tokens;
}

// The size in bytes of a built-in scalar or vector type, or 0 for any other name. The lane count
// is split off the end: float4 is 4 * 4 = 16, and uchar3 is 1 * 4 = 4, because a vector of three
// takes the room of four. A count the language lacks, such as int5, gives 0.
size_t ScalarSize(std::string_view type) {
  static const std::map<std::string_view, size_t> kBase = {
      {"char", 1},  {"uchar", 1},  {"short", 2},  {"ushort", 2}, {"half", 2},   {"int", 4},
      {"uint", 4},  {"float", 4},  {"long", 8},   {"ulong", 8},  {"double", 8},
      // The device's address width is the host's.
      {"size_t", sizeof(void*)}, {"ptrdiff_t", sizeof(void*)}, {"intptr_t", sizeof(void*)},
      {"uintptr_t", sizeof(void*)}};
  size_t digits = type.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(type[digits - 1]))) --digits;
  auto base = kBase.find(type.substr(0, digits));
  if (base == kBase.end()) return 0;
  // No digits at the end means a plain scalar.
  if (digits == type.size()) return base->second;
  const int lanes = std::atoi(std::string(type.substr(digits)).c_str());
  if (lanes == 2 || lanes == 4 || lanes == 8 || lanes == 16) return base->second * static_cast<size_t>(lanes);
  if (lanes == 3) return base->second * 4;
  return 0;
}

// Sorts one parameter by looking at its tokens in any order. The name of the parameter is among
// them and normally matches nothing.
SParam ParseParam(const std::vector<std::string_view>& tokens) {
  SParam param;
  bool pointer = false, local = false, isUnsigned = false;
  std::string_view type;
  for (std::string_view t : tokens) {
    if (t == "*") pointer = true;
    if (t == "local" || t == "__local") local = true;
    if (t == "sampler_t") param.kind = EParam::Sampler;
    // Matches the image types by their two ends, such as image2d_t or image3d_t, so no list of
    // them is needed.
    if (t.compare(0, 5, "image") == 0 && t.size() > 2 && t.compare(t.size() - 2, 2, "_t") == 0)
      param.kind = EParam::Image;
    if (t == "unsigned") isUnsigned = true;
    // The first token with a known size is the type, so qualifiers before it are passed over:
    // "const float4 scale" gives float4.
    if (type.empty() && ScalarSize(t) != 0) type = t;
  }
  // A star outweighs what else was found: "__local float* tmp" is local memory and "__global int*
  // data" a buffer. Without one, "unsigned char c" takes the size of char, 1, and a user's struct
  // has size 0, which later lets any size pass.
  if (pointer) {
    param.kind = local ? EParam::Local : EParam::Buffer;
  } else if (param.kind == EParam::Scalar) {
    // "unsigned" alone is an int.
    param.size = type.empty() ? (isUnsigned ? 4 : 0) : ScalarSize(type);
  }
  return param;
}

// The kernel declarations of a source: "kernel" or "__kernel", attributes,
// a return type, the name and the parameter list.
void ParseSource(SProgram& program) {
  program.declared.clear();
  program.names.clear();
  // The tokens point into program.source, which must not change before this function is done.
  const std::vector<std::string_view> tokens = Tokens(program.source, program.names);
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i] != "kernel" && tokens[i] != "__kernel") continue;
    size_t j = i + 1;
    std::string_view name;
    // Looks for a name directly followed by "(", within a short stretch behind the keyword, so a
    // stray "kernel" does not run through the whole source. The bound j + 1 keeps the look at the
    // next token inside the list.
    for (; j + 1 < tokens.size() && j < i + 32; ++j) {
      if (tokens[j] == "__attribute__" && tokens[j + 1] == "(") {
        int depth = 0;
        // Skips to the parenthesis that closes the attribute. For
        // __attribute__((reqd_work_group_size(8, 8, 1))) the depth rises to 3 and falls to 0; the
        // outer loop then steps past the last one. Without this, the attribute's inner name would
        // be taken for the kernel's.
        for (++j; j < tokens.size(); ++j) {
          if (tokens[j] == "(") ++depth;
          if (tokens[j] == ")" && --depth == 0) break;
        }
        continue;
      }
      if (IsNameChar(tokens[j][0]) && tokens[j + 1] == "(") {
        name = tokens[j];
        break;
      }
      // A statement or a body begins before any name with a parameter list, so this is no
      // declaration.
      if (tokens[j] == ";" || tokens[j] == "{") break;
    }
    if (name.empty()) continue;
    std::vector<SParam> params;
    std::vector<std::string_view> current;
    int depth = 0;
    bool closed = false;
    // Steps over the name and its opening parenthesis; depth then counts the parentheses opened
    // inside the list.
    for (j += 2; j < tokens.size(); ++j) {
      const std::string_view t = tokens[j];
      if (t == "(") ++depth;
      // The depth is lowered for each closing parenthesis but tested before: at 0 it is the one
      // that ends the list, otherwise it closes one opened inside.
      if (t == ")" && depth-- == 0) {
        closed = true;
        break;
      }
      // Commas within inner parentheses, as in an attribute of a parameter, do not separate
      // parameters.
      if (t == "," && depth == 0) {
        params.push_back(ParseParam(current));
        current.clear();
      } else {
        current.push_back(t);
      }
    }
    // The text ended inside the list, so nothing is declared.
    if (!closed) continue;
    // The last parameter has no comma behind it and is added here. Both "()" and "(void)" leave
    // the list empty.
    if (!current.empty() && !(current.size() == 1 && current[0] == "void")) params.push_back(ParseParam(current));
    // If a name is declared twice, as by a prototype and its definition, the later one stays.
    program.declared[std::string(name)] = std::move(params);
    // Goes on behind the parameter list, so its tokens are not searched for the keyword again.
    i = j;
  }
}

// ---- queues, wait lists, events ----

// Runs the queue's work in order, completing its events and letting go of
// what the work held.
void RunQueued(SQueue* queue) {
  SDriver& d = Driver();
  std::vector<SWork> work;
  // The list is taken out of the queue first, so the queue is already empty while its work runs.
  work.swap(queue->queued);
  for (SWork& w : work) {
    if (w.run) w.run();
    --d.queuedWork;
    // The event completes after its own work has run. owner goes to null because the queue may be
    // freed before the event is.
    if (w.event) {
      w.event->complete = true;
      w.event->owner = nullptr;
      // Matches the hold from Enqueue. If the caller has released the event in the meantime, it is
      // freed here.
      LetGo(w.event);
    }
    // Comes after run, which reads the storage of these objects. A buffer released by its caller
    // while the work was queued is freed at this point.
    for (SObject* object : w.held) LetGo(object);
  }
}

// Waiting for an event runs the work of its queue up to it, and before it.
void WaitFor(SEvent* event) {
  // An event that is not complete has a non-null owner, which Enqueue set up. The whole queue
  // runs, so work behind the event is done as well.
  if (!event->complete) RunQueued(event->owner);
}

cl_int CheckWaitList(cl_uint count, const cl_event* list, const SContext* context, const char* call) {
  // Both must be absent or both present.
  if ((count == 0) != (list == nullptr)) return CL_INVALID_EVENT_WAIT_LIST;
  for (cl_uint i = 0; i < count; ++i) {
    // A NULL entry is no object the caller could have had; the list is refused.
    if (!list[i]) return CL_INVALID_EVENT_WAIT_LIST;
    SEvent* event = Find<SEvent>(list[i], call, "event_wait_list");
    if (!event) return CL_INVALID_EVENT_WAIT_LIST;
    if (event->context != context) return CL_INVALID_CONTEXT;
  }
  // Waits in a second loop, once the whole list has been accepted, so a refused list runs nothing.
  // The lookup cannot fail here, as the entries were found above.
  for (cl_uint i = 0; i < count; ++i) WaitFor(static_cast<SEvent*>(FindIfObject(list[i])));
  return CL_SUCCESS;
}

SEvent* NewEvent(SContext* context, cl_command_queue handle, SQueue* queue, cl_command_type type) {
  SDriver& d = Driver();
  SEvent* event = Make<SEvent>(context, handle, queue, type);
  // Profiling is a property of the queue at the time the event is made.
  event->profiled = queue && (queue->properties & CL_QUEUE_PROFILING_ENABLE) != 0;
  // The event appears to wait 20 units and run for 100. The first one gets 1000000, 1000010,
  // 1000020 and 1000120; the clock then moves by 200, so the next is queued at 1000200, after this
  // one has ended.
  event->queued = d.clock;
  event->submit = d.clock + 10;
  event->start = d.clock + 20;
  event->end = d.clock + 120;
  d.clock += 200;
  return event;
}

// An enqueued call that asks for an event needs room for it before it does
// anything.
bool RoomForEvent(const cl_event* event) { return !event || CanMake(); }

// Work done at once: its event is complete.
void Complete(cl_command_queue handle, SQueue* queue, cl_command_type type, cl_event* event) {
  // The event keeps its default of being complete, so a wait for it returns without looking at the
  // queue.
  if (event) *event = reinterpret_cast<cl_event>(NewEvent(queue->context, handle, queue, type));
}

// Work that waits: it is done when its queue is flushed or finished, when
// its event or a later one is waited for, at a blocking call on the queue
// or at the queue's last release; until then it holds the objects it uses.
// The caller's memory it reads or writes is not held.
void Enqueue(cl_command_queue handle, SQueue* queue, cl_command_type type, cl_event* event,
             std::vector<SObject*> held, std::function<void()> run) {
  SWork work;
  work.run = std::move(run);
  work.held = std::move(held);
  // Taken before the call returns, so the caller may release a buffer right after enqueuing work
  // on it.
  for (SObject* object : work.held) Hold(object);
  if (event) {
    // Expects RoomForEvent to have been asked before, since the work limit is not checked here.
    work.event = NewEvent(queue->context, handle, queue, type);
    work.event->complete = false;
    // The queue's own hold: the caller may release the event before the work has run, and
    // RunQueued still writes to it.
    Hold(work.event);
    *event = reinterpret_cast<cl_event>(work.event);
  }
  queue->queued.push_back(std::move(work));
  ++Driver().queuedWork;
}

// Bytes per pixel, as channels times bytes per channel: CL_RGBA with CL_HALF_FLOAT is 4 * 2 = 8.
// An order or type outside the lists gives 0, which clCreateImage answers with an unsupported
// format. clGetSupportedImageFormats has the same lists and must be changed together with this.
size_t ElementSize(const cl_image_format& format) {
  size_t channels = 0;
  switch (format.image_channel_order) {
    case CL_R:
    case CL_A: channels = 1; break;
    case CL_RG: channels = 2; break;
    case CL_RGBA:
    case CL_BGRA: channels = 4; break;
    default: return 0;
  }
  switch (format.image_channel_data_type) {
    case CL_SNORM_INT8:
    case CL_UNORM_INT8:
    case CL_SIGNED_INT8:
    case CL_UNSIGNED_INT8: return channels;
    case CL_SNORM_INT16:
    case CL_UNORM_INT16:
    case CL_SIGNED_INT16:
    case CL_UNSIGNED_INT16:
    case CL_HALF_FLOAT: return 2 * channels;
    case CL_SIGNED_INT32:
    case CL_UNSIGNED_INT32:
    case CL_FLOAT: return 4 * channels;
    default: return 0;
  }
}

// Returns true so that the retain calls can chain it behind the null check in one expression.
bool Retains(SObject* object) {
  ++object->refs;
  return true;
}

// Needs at least one reference, which Find has checked. Released runs before the object can be
// freed: a queue still has to do its work and a kernel to sign off from its program.
cl_int Release(SObject* object) {
  if (--object->refs == 0) {
    object->Released();
    FreeIfUnused(object);
  }
  return CL_SUCCESS;
}

// Memory flags: one access kind, host pointer use consistent with host_ptr.
cl_int CheckMemFlags(cl_mem_flags flags, const void* hostPtr) {
  const cl_mem_flags access = flags & (CL_MEM_READ_WRITE | CL_MEM_READ_ONLY | CL_MEM_WRITE_ONLY);
  // x & (x - 1) removes the lowest set bit, so the result is non-zero when more than one is set.
  // READ_WRITE | READ_ONLY is 1 | 4 = 5, and 5 & 4 = 4 is refused. No bit at all passes.
  if (access & (access - 1)) return CL_INVALID_VALUE;
  const cl_mem_flags hostAccess = flags & (CL_MEM_HOST_WRITE_ONLY | CL_MEM_HOST_READ_ONLY | CL_MEM_HOST_NO_ACCESS);
  if (hostAccess & (hostAccess - 1)) return CL_INVALID_VALUE;
  const cl_mem_flags known = CL_MEM_READ_WRITE | CL_MEM_READ_ONLY | CL_MEM_WRITE_ONLY | CL_MEM_USE_HOST_PTR |
                             CL_MEM_ALLOC_HOST_PTR | CL_MEM_COPY_HOST_PTR | CL_MEM_HOST_WRITE_ONLY |
                             CL_MEM_HOST_READ_ONLY | CL_MEM_HOST_NO_ACCESS;
  if (flags & ~known) return CL_INVALID_VALUE;
  const bool use = flags & CL_MEM_USE_HOST_PTR, copy = flags & CL_MEM_COPY_HOST_PTR;
  if (use && (flags & (CL_MEM_ALLOC_HOST_PTR | CL_MEM_COPY_HOST_PTR))) return CL_INVALID_VALUE;
  // A pointer must be given exactly when a flag makes use of it. A pointer without such a flag is
  // refused as well as a flag without a pointer.
  if ((use || copy) != (hostPtr != nullptr)) return CL_INVALID_HOST_PTR;
  return CL_SUCCESS;
}

// Storage of size bytes: the caller's memory under CL_MEM_USE_HOST_PTR
// (touched now, as a driver that pins it would), else a zeroed block of
// its own, filled from host_ptr under CL_MEM_COPY_HOST_PTR.
cl_int AllocateStorage(SMem& m, void* hostPtr) {
  SDriver& d = Driver();
  if (m.flags & CL_MEM_USE_HOST_PTR) {
    // Memory used in place is neither owned nor counted, and the caller has to keep it for as long
    // as the object or queued work uses it.
    m.storage = static_cast<uint8_t*>(hostPtr);
    m.hostPtr = hostPtr;
    Touch(m.storage, m.size);
    return CL_SUCCESS;
  }
  // Needs flags and size filled in. The budget is asked first, so a request that does not fit into
  // memory counts no work.
  if (d.memoryInUse + m.size > kGlobalMemory || !Work(m.size)) return CL_MEM_OBJECT_ALLOCATION_FAILURE;
  // Zeroed, so a read of bytes nobody wrote gives the same result in each run.
  m.owned = static_cast<uint8_t*>(std::calloc(m.size, 1));
  if (!m.owned) return CL_OUT_OF_HOST_MEMORY;
  d.memoryInUse += m.size;
  m.storage = m.owned;
  return CL_SUCCESS;
}

}  // namespace

// ---- control interface ----

CHECKING_EXPORT void CheckingDriver_SetFaultHandler(CheckingDriver_FaultHandler handler, void* user) {
  SDriver& d = Driver();
  std::lock_guard<std::mutex> lock(d.mutex);
  // A null handler returns to printing on stderr. The user pointer is passed through to the
  // handler untouched.
  d.handler = handler;
  d.handlerUser = user;
}

CHECKING_EXPORT size_t CheckingDriver_Objects(uint64_t since, CheckingDriver_Object* out, size_t capacity) {
  SDriver& d = Driver();
  std::lock_guard<std::mutex> lock(d.mutex);
  // The first object with a serial above since: with serials 1 to 5 and since 3 this is object 4,
  // and the count is 2. It works because the list is sorted by serial.
  const auto first = std::upper_bound(d.objects.begin(), d.objects.end(), since,
                                      [](uint64_t serial, const auto& o) { return serial < o->serial; });
  const size_t count = static_cast<size_t>(d.objects.end() - first);
  // The return value is the full count even when capacity is smaller, so a caller can tell that
  // entries are left over. Released objects are listed too, with a count of 0.
  for (size_t i = 0; i < count && i < capacity; ++i) {
    const SObject& o = *first[static_cast<std::ptrdiff_t>(i)];
    out[i] = {&o, static_cast<CheckingDriver_Kind>(o.kind), o.refs, o.serial};
  }
  return count;
}

CHECKING_EXPORT void CheckingDriver_GetCounts(CheckingDriver_Counts* out) {
  SDriver& d = Driver();
  std::lock_guard<std::mutex> lock(d.mutex);
  out->liveObjects = 0;
  // Counts what the caller still has to release. An object that lives on through holds alone is
  // not counted.
  for (const auto& o : d.objects) out->liveObjects += o->refs > 0 ? 1 : 0;
  out->liveSvmBlocks = d.svm.size();
  out->faults = d.faults;
  out->queuedWork = d.queuedWork;
}

CHECKING_EXPORT void CheckingDriver_SetAddressReuse(uint64_t every) {
  SDriver& d = Driver();
  std::lock_guard<std::mutex> lock(d.mutex);
  d.reuseEvery = every;
  // Drops the candidates gathered so far, so a new setting starts with objects freed from now on.
  // A value of 0 turns reuse off.
  d.freedOfKind.clear();
}

CHECKING_EXPORT void CheckingDriver_SetWorkLimit(uint64_t bytes) {
  SDriver& d = Driver();
  std::lock_guard<std::mutex> lock(d.mutex);
  // Holds against the work already counted since the last reset, not from this call on.
  d.workLimit = bytes;
}

CHECKING_EXPORT void CheckingDriver_Reset(void) {
  SDriver& d = Driver();
  std::lock_guard<std::mutex> lock(d.mutex);
  // The blocks are plain allocations outside the list of objects, so they are freed by hand.
  for (auto& block : d.svm) std::free(reinterpret_cast<void*>(block.first));
  d.svm.clear();
  // The entries go one by one and not by clearing the map, which also holds the platform and the
  // device.
  for (auto& o : d.objects) d.registry.erase(o.get());
  // Destroys the objects without running what their queues still hold. Handles from before the
  // reset are unknown afterwards.
  d.objects.clear();
  d.serial = 0;
  d.creations = 0;
  d.freedOfKind.clear();
  d.queuedWork = 0;
  // Set after the objects are gone, because their destructors still subtract from it. Handler,
  // work limit, reuse setting and clock are kept over a reset.
  d.memoryInUse = 0;
  d.work = 0;
  d.faults = 0;
}

// ---- platform and device ----

CHECKING_EXPORT cl_int clGetPlatformIDs(cl_uint num_entries, cl_platform_id* platforms, cl_uint* num_platforms) {
  SDriver& d = Driver();
  if ((num_entries == 0 && platforms) || (!platforms && !num_platforms)) return CL_INVALID_VALUE;
  // The handle is the address of the driver's own object, the same in each call and known to the
  // registry. No lock is taken, because nothing that changes is read.
  if (platforms) platforms[0] = reinterpret_cast<cl_platform_id>(&d.platform);
  if (num_platforms) *num_platforms = 1;
  return CL_SUCCESS;
}

CHECKING_EXPORT cl_int clGetPlatformInfo(cl_platform_id platform, cl_platform_info param_name,
                                         size_t param_value_size, void* param_value, size_t* param_value_size_ret) {
  SDriver& d = Driver();
  std::lock_guard<std::mutex> lock(d.mutex);
  if (!Find<SPlatform>(platform, __func__, "platform")) return CL_INVALID_PLATFORM;
  switch (param_name) {
    case CL_PLATFORM_PROFILE: return AnswerText("FULL_PROFILE", param_value_size, param_value, param_value_size_ret);
    case CL_PLATFORM_VERSION: return AnswerText(kPlatformVersion, param_value_size, param_value, param_value_size_ret);
    case CL_PLATFORM_NAME: return AnswerText(kPlatformName, param_value_size, param_value, param_value_size_ret);
    case CL_PLATFORM_VENDOR: return AnswerText(kVendor, param_value_size, param_value, param_value_size_ret);
    case CL_PLATFORM_EXTENSIONS: return AnswerText("", param_value_size, param_value, param_value_size_ret);
    default: return CL_INVALID_VALUE;
  }
}

CHECKING_EXPORT cl_int clGetDeviceIDs(cl_platform_id platform, cl_device_type device_type, cl_uint num_entries,
                                      cl_device_id* devices, cl_uint* num_devices) {
  SDriver& d = Driver();
  std::lock_guard<std::mutex> lock(d.mutex);
  if (!Find<SPlatform>(platform, __func__, "platform")) return CL_INVALID_PLATFORM;
  if ((num_entries == 0 && devices) || (!devices && !num_devices)) return CL_INVALID_VALUE;
  // A request is met when it contains one of these bits; one for a CPU alone finds no device.
  const cl_device_type matching = CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_DEFAULT;
  if (device_type != CL_DEVICE_TYPE_ALL && !(device_type & matching)) return CL_DEVICE_NOT_FOUND;
  if (devices) devices[0] = reinterpret_cast<cl_device_id>(&d.device);
  if (num_devices) *num_devices = 1;
  return CL_SUCCESS;
}

CHECKING_EXPORT cl_int clGetDeviceInfo(cl_device_id device, cl_device_info param_name, size_t param_value_size,
                                       void* param_value, size_t* param_value_size_ret) {
  SDriver& d = Driver();
  std::lock_guard<std::mutex> lock(d.mutex);
  if (!Find<SDevice>(device, __func__, "device")) return CL_INVALID_DEVICE;
  const size_t size = param_value_size;
  void* value = param_value;
  size_t* ret = param_value_size_ret;
  switch (param_name) {
    case CL_DEVICE_NAME: return AnswerText(kDeviceName, size, value, ret);
    case CL_DEVICE_VERSION: return AnswerText(kDeviceVersion, size, value, ret);
    case CL_DRIVER_VERSION: return AnswerText(kDriverVersion, size, value, ret);
    case CL_DEVICE_VENDOR: return AnswerText(kVendor, size, value, ret);
    case CL_DEVICE_PROFILE: return AnswerText("FULL_PROFILE", size, value, ret);
    case CL_DEVICE_OPENCL_C_VERSION: return AnswerText("OpenCL C 2.0", size, value, ret);
    case CL_DEVICE_EXTENSIONS: return AnswerText(kDeviceExtensions, size, value, ret);
    case CL_DEVICE_BUILT_IN_KERNELS: return AnswerText("", size, value, ret);
    case CL_DEVICE_TYPE: return AnswerValue(cl_device_type{CL_DEVICE_TYPE_GPU}, size, value, ret);
    // Matches the handle from clGetPlatformIDs, so it can be passed back to the calls that take a
    // platform.
    case CL_DEVICE_PLATFORM: return AnswerValue(reinterpret_cast<cl_platform_id>(&d.platform), size, value, ret);
    case CL_DEVICE_VENDOR_ID: return AnswerValue(cl_uint{0x7E57}, size, value, ret);
    case CL_DEVICE_MAX_COMPUTE_UNITS: return AnswerValue(cl_uint{4}, size, value, ret);
    case CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS: return AnswerValue(cl_uint{3}, size, value, ret);
    // Each dimension may reach the limit alone, but the product of all three has the same limit,
    // checked in clEnqueueNDRangeKernel.
    case CL_DEVICE_MAX_WORK_ITEM_SIZES: {
      const size_t sizes[3] = {kMaxWorkGroup, kMaxWorkGroup, kMaxWorkGroup};
      return Answer(sizes, sizeof(sizes), size, value, ret);
    }
    case CL_DEVICE_MAX_WORK_GROUP_SIZE: return AnswerValue(kMaxWorkGroup, size, value, ret);
    // 8 * 8 = 64 in a 64-bit process, in line with the sizes ScalarSize gives size_t and its
    // relatives.
    case CL_DEVICE_ADDRESS_BITS: return AnswerValue(cl_uint{8 * sizeof(void*)}, size, value, ret);
    case CL_DEVICE_MAX_MEM_ALLOC_SIZE: return AnswerValue(cl_ulong{kMaxAllocation}, size, value, ret);
    case CL_DEVICE_GLOBAL_MEM_SIZE: return AnswerValue(cl_ulong{kGlobalMemory}, size, value, ret);
    case CL_DEVICE_LOCAL_MEM_SIZE: return AnswerValue(cl_ulong{32768}, size, value, ret);
    case CL_DEVICE_MAX_CONSTANT_BUFFER_SIZE: return AnswerValue(cl_ulong{65536}, size, value, ret);
    case CL_DEVICE_MAX_PARAMETER_SIZE: return AnswerValue(size_t{1024}, size, value, ret);
    case CL_DEVICE_MEM_BASE_ADDR_ALIGN: return AnswerValue(cl_uint{1024}, size, value, ret);
    case CL_DEVICE_IMAGE_SUPPORT: return AnswerValue(cl_bool{CL_TRUE}, size, value, ret);
    case CL_DEVICE_IMAGE2D_MAX_WIDTH:
    case CL_DEVICE_IMAGE2D_MAX_HEIGHT:
    case CL_DEVICE_IMAGE3D_MAX_WIDTH:
    case CL_DEVICE_IMAGE3D_MAX_HEIGHT:
    case CL_DEVICE_IMAGE3D_MAX_DEPTH:
    case CL_DEVICE_IMAGE_MAX_ARRAY_SIZE: return AnswerValue(kMaxImageSide, size, value, ret);
    case CL_DEVICE_IMAGE_MAX_BUFFER_SIZE: return AnswerValue(kMaxAllocation, size, value, ret);
    case CL_DEVICE_AVAILABLE:
    case CL_DEVICE_COMPILER_AVAILABLE:
    case CL_DEVICE_LINKER_AVAILABLE:
    case CL_DEVICE_ENDIAN_LITTLE: return AnswerValue(cl_bool{CL_TRUE}, size, value, ret);
    case CL_DEVICE_ERROR_CORRECTION_SUPPORT:
    case CL_DEVICE_HOST_UNIFIED_MEMORY: return AnswerValue(cl_bool{CL_FALSE}, size, value, ret);
    case CL_DEVICE_PROFILING_TIMER_RESOLUTION: return AnswerValue(size_t{1}, size, value, ret);
    case CL_DEVICE_QUEUE_PROPERTIES:
      // The same two bits NewQueue accepts.
      return AnswerValue(cl_command_queue_properties{CL_QUEUE_PROFILING_ENABLE |
                                                      CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE},
                         size, value, ret);
    case CL_DEVICE_SVM_CAPABILITIES:
      // Coarse-grained buffers alone, which is why clSVMAlloc takes no flags for finer sharing or
      // atomics.
      return AnswerValue(cl_device_svm_capabilities{CL_DEVICE_SVM_COARSE_GRAIN_BUFFER}, size, value, ret);
    // Also the largest value clCreateContext accepts for CL_PRINTF_BUFFERSIZE_ARM.
    case CL_DEVICE_PRINTF_BUFFER_SIZE: return AnswerValue(size_t{1 << 20}, size, value, ret);
    case CL_DEVICE_REFERENCE_COUNT: return AnswerValue(cl_uint{1}, size, value, ret);
    case CL_DEVICE_PARENT_DEVICE: return AnswerValue(static_cast<cl_device_id>(nullptr), size, value, ret);
    default: return CL_INVALID_VALUE;
  }
}

// Root devices are not counted.
CHECKING_EXPORT cl_int clRetainDevice(cl_device_id device) {
  std::lock_guard<std::mutex> lock(Driver().mutex);
  // The count stays as it is, but the handle is still checked, so a wrong one is reported here as
  // elsewhere.
  return Find<SDevice>(device, __func__, "device") ? CL_SUCCESS : CL_INVALID_DEVICE;
}
CHECKING_EXPORT cl_int clReleaseDevice(cl_device_id device) {
  std::lock_guard<std::mutex> lock(Driver().mutex);
  return Find<SDevice>(device, __func__, "device") ? CL_SUCCESS : CL_INVALID_DEVICE;
}

// ---- contexts ----

CHECKING_EXPORT cl_context clCreateContext(const cl_context_properties* properties, cl_uint num_devices,
                                           const cl_device_id* devices,
                                           void(CL_CALLBACK* pfn_notify)(const char*, const void*, size_t, void*),
                                           void* user_data, cl_int* errcode_ret) {
  SDriver& d = Driver();
  std::lock_guard<std::mutex> lock(d.mutex);
  // User data without a callback to give it to is refused.
  if (num_devices == 0 || !devices || (!pfn_notify && user_data)) return Fail<_cl_context>(errcode_ret, CL_INVALID_VALUE);
  for (cl_uint i = 0; i < num_devices; ++i)
    if (!Find<SDevice>(devices[i], __func__, "devices")) return Fail<_cl_context>(errcode_ret, CL_INVALID_DEVICE);
  std::vector<cl_context_properties> list;
  std::set<cl_context_properties> keys;
  // Pairs of key and value, ended by a key of 0; a null list has no pairs. The step of 2 keeps a
  // value of 0, such as CL_FALSE, from being taken for the end.
  for (size_t i = 0; properties && properties[i] != 0; i += 2) {
    const cl_context_properties key = properties[i], value = properties[i + 1];
    // The insert fails for a key seen before, so a property given twice is refused.
    if (!keys.insert(key).second) return Fail<_cl_context>(errcode_ret, CL_INVALID_PROPERTY);
    switch (key) {
      case CL_CONTEXT_PLATFORM:
        if (reinterpret_cast<void*>(value) != &d.platform) return Fail<_cl_context>(errcode_ret, CL_INVALID_PLATFORM);
        break;
      case CL_CONTEXT_INTEROP_USER_SYNC:
        if (value != CL_TRUE && value != CL_FALSE) return Fail<_cl_context>(errcode_ret, CL_INVALID_PROPERTY);
        break;
      // Kernels print nothing here: the printf properties are only checked.
      case CL_PRINTF_CALLBACK_ARM:
        if (!value) return Fail<_cl_context>(errcode_ret, CL_INVALID_PROPERTY);
        break;
      case CL_PRINTF_BUFFERSIZE_ARM:
        // The value is signed, so it is tested for being positive before it is compared as a size.
        if (value <= 0 || static_cast<size_t>(value) > (size_t{1} << 20))
          return Fail<_cl_context>(errcode_ret, CL_INVALID_PROPERTY);
        break;
      default: return Fail<_cl_context>(errcode_ret, CL_INVALID_PROPERTY);
    }
    list.push_back(key);
    list.push_back(value);
  }
  // The closing 0 is stored too, so a query returns the list in the form it was given. With a null
  // list nothing is stored and the query answers a size of 0.
  if (properties) list.push_back(0);
  // Asked once the arguments have passed, so a refused call does not use up work.
  if (!CanMake()) return Fail<_cl_context>(errcode_ret, CL_OUT_OF_RESOURCES);
  SContext* context = Make<SContext>();
  context->properties = std::move(list);
  return Succeed(errcode_ret, reinterpret_cast<cl_context>(context));
}

CHECKING_EXPORT cl_int clRetainContext(cl_context context) {
  std::lock_guard<std::mutex> lock(Driver().mutex);
  SContext* c = Find<SContext>(context, __func__, "context");
  return c && Retains(c) ? CL_SUCCESS : CL_INVALID_CONTEXT;
}

CHECKING_EXPORT cl_int clReleaseContext(cl_context context) {
  std::lock_guard<std::mutex> lock(Driver().mutex);
  SContext* c = Find<SContext>(context, __func__, "context");
  // Gives back the caller's reference; queues, buffers and other objects made in the context go on
  // holding it.
  return c ? Release(c) : CL_INVALID_CONTEXT;
}

CHECKING_EXPORT cl_int clGetContextInfo(cl_context context, cl_context_info param_name, size_t param_value_size,
                                        void* param_value, size_t* param_value_size_ret) {
  SDriver& d = Driver();
  std::lock_guard<std::mutex> lock(d.mutex);
  SContext* c = Find<SContext>(context, __func__, "context");
  if (!c) return CL_INVALID_CONTEXT;
  switch (param_name) {
    // The caller's references alone, without the holds of other objects.
    case CL_CONTEXT_REFERENCE_COUNT: return AnswerValue(c->refs, param_value_size, param_value, param_value_size_ret);
    case CL_CONTEXT_NUM_DEVICES: return AnswerValue(cl_uint{1}, param_value_size, param_value, param_value_size_ret);
    case CL_CONTEXT_DEVICES:
      return AnswerValue(reinterpret_cast<cl_device_id>(&d.device), param_value_size, param_value,
                         param_value_size_ret);
    case CL_CONTEXT_PROPERTIES:
      return Answer(c->properties.data(), c->properties.size() * sizeof(cl_context_properties), param_value_size,
                    param_value, param_value_size_ret);
    default: return CL_INVALID_VALUE;
  }
}

// ---- command queues ----

namespace {
// Shared by the two creation calls, which hold the mutex already. call is the name of the function
// the caller used, so fault reports show that one.
cl_command_queue NewQueue(cl_context context, cl_device_id device, cl_command_queue_properties properties,
                          cl_int* errcode_ret, const char* call) {
  SContext* c = Find<SContext>(context, call, "context");
  if (!c) return Fail<_cl_command_queue>(errcode_ret, CL_INVALID_CONTEXT);
  if (!Find<SDevice>(device, call, "device")) return Fail<_cl_command_queue>(errcode_ret, CL_INVALID_DEVICE);
  if (properties & ~cl_command_queue_properties{CL_QUEUE_PROFILING_ENABLE | CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE})
    return Fail<_cl_command_queue>(errcode_ret, CL_INVALID_VALUE);
  if (!CanMake()) return Fail<_cl_command_queue>(errcode_ret, CL_OUT_OF_RESOURCES);
  return Succeed(errcode_ret, reinterpret_cast<cl_command_queue>(Make<SQueue>(c, properties)));
}
}  // namespace

CHECKING_EXPORT cl_command_queue clCreateCommandQueue(cl_context context, cl_device_id device,
                                                      cl_command_queue_properties properties, cl_int* errcode_ret) {
  std::lock_guard<std::mutex> lock(Driver().mutex);
  return NewQueue(context, device, properties, errcode_ret, __func__);
}

CHECKING_EXPORT cl_command_queue clCreateCommandQueueWithProperties(cl_context context, cl_device_id device,
                                                                    const cl_queue_properties* properties,
                                                                    cl_int* errcode_ret) {
  std::lock_guard<std::mutex> lock(Driver().mutex);
  cl_command_queue_properties bits = 0;
  for (size_t i = 0; properties && properties[i] != 0; i += 2) {
    // The only key known; without it, the queue has no property bits.
    if (properties[i] != CL_QUEUE_PROPERTIES) return Fail<_cl_command_queue>(errcode_ret, CL_INVALID_VALUE);
    bits = properties[i + 1];
  }
  return NewQueue(context, device, bits, errcode_ret, __func__);
}

CHECKING_EXPORT cl_int clRetainCommandQueue(cl_command_queue command_queue) {
  std::lock_guard<std::mutex> lock(Driver().mutex);
  SQueue* q = Find<SQueue>(command_queue, __func__, "command_queue");
  return q && Retains(q) ? CL_SUCCESS : CL_INVALID_COMMAND_QUEUE;
}

CHECKING_EXPORT cl_int clReleaseCommandQueue(cl_command_queue command_queue) {
  std::lock_guard<std::mutex> lock(Driver().mutex);
  SQueue* q = Find<SQueue>(command_queue, __func__, "command_queue");
  // At the last release the queued work runs first, through Released, so no enqueued write is
  // lost.
  return q ? Release(q) : CL_INVALID_COMMAND_QUEUE;
}

CHECKING_EXPORT cl_int clGetCommandQueueInfo(cl_command_queue command_queue, cl_command_queue_info param_name,
                                             size_t param_value_size, void* param_value,
                                             size_t* param_value_size_ret) {
  SDriver& d = Driver();
  std::lock_guard<std::mutex> lock(d.mutex);
  SQueue* q = Find<SQueue>(command_queue, __func__, "command_queue");
  if (!q) return CL_INVALID_COMMAND_QUEUE;
  switch (param_name) {
    case CL_QUEUE_CONTEXT:
      return AnswerValue(reinterpret_cast<cl_context>(q->context), param_value_size, param_value,
                         param_value_size_ret);
    case CL_QUEUE_DEVICE:
      return AnswerValue(reinterpret_cast<cl_device_id>(&d.device), param_value_size, param_value,
                         param_value_size_ret);
    case CL_QUEUE_REFERENCE_COUNT: return AnswerValue(q->refs, param_value_size, param_value, param_value_size_ret);
    case CL_QUEUE_PROPERTIES: return AnswerValue(q->properties, param_value_size, param_value, param_value_size_ret);
    default: return CL_INVALID_VALUE;
  }
}

// The device runs what is flushed at once: a flush does the queue's work,
// as a finish does.
CHECKING_EXPORT cl_int clFlush(cl_command_queue command_queue) {
  std::lock_guard<std::mutex> lock(Driver().mutex);
  SQueue* q = Find<SQueue>(command_queue, __func__, "command_queue");
  if (!q) return CL_INVALID_COMMAND_QUEUE;
  RunQueued(q);
  return CL_SUCCESS;
}

CHECKING_EXPORT cl_int clFinish(cl_command_queue command_queue) {
  std::lock_guard<std::mutex> lock(Driver().mutex);
  SQueue* q = Find<SQueue>(command_queue, __func__, "command_queue");
  if (!q) return CL_INVALID_COMMAND_QUEUE;
  RunQueued(q);
  return CL_SUCCESS;
}

// ---- memory objects ----

CHECKING_EXPORT cl_mem clCreateBuffer(cl_context context, cl_mem_flags flags, size_t size, void* host_ptr,
                                      cl_int* errcode_ret) {
  SDriver& d = Driver();
  std::lock_guard<std::mutex> lock(d.mutex);
  SContext* c = Find<SContext>(context, __func__, "context");
  if (!c) return Fail<_cl_mem>(errcode_ret, CL_INVALID_CONTEXT);
  // CL_SUCCESS is 0, so the branch is taken for an error alone. The same form is used for the
  // other status checks.
  if (cl_int status = CheckMemFlags(flags, host_ptr)) return Fail<_cl_mem>(errcode_ret, status);
  // The limit also keeps the later sums with the memory in use far from wrapping.
  if (size == 0 || size > kMaxAllocation) return Fail<_cl_mem>(errcode_ret, CL_INVALID_BUFFER_SIZE);
  if (!CanMake()) return Fail<_cl_mem>(errcode_ret, CL_MEM_OBJECT_ALLOCATION_FAILURE);
  SMem* m = Make<SMem>(c);
  // Both are read by AllocateStorage and must be filled in before it.
  m->flags = flags;
  m->size = size;
  // The object exists before its storage does, so a failure has to undo the Make; the caller sees
  // neither a handle nor a new serial.
  if (cl_int status = AllocateStorage(*m, host_ptr)) {
    Discard(m);
    return Fail<_cl_mem>(errcode_ret, status);
  }
  // The copy is made within the call, so the caller's memory is not needed afterwards, unlike
  // under CL_MEM_USE_HOST_PTR.
  if (flags & CL_MEM_COPY_HOST_PTR) std::memcpy(m->storage, host_ptr, size);
  return Succeed(errcode_ret, reinterpret_cast<cl_mem>(m));
}

CHECKING_EXPORT cl_mem clCreateImage(cl_context context, cl_mem_flags flags, const cl_image_format* image_format,
                                     const cl_image_desc* image_desc, void* host_ptr, cl_int* errcode_ret) {
  SDriver& d = Driver();
  std::lock_guard<std::mutex> lock(d.mutex);
  SContext* c = Find<SContext>(context, __func__, "context");
  if (!c) return Fail<_cl_mem>(errcode_ret, CL_INVALID_CONTEXT);
  if (!image_format) return Fail<_cl_mem>(errcode_ret, CL_INVALID_IMAGE_FORMAT_DESCRIPTOR);
  if (!image_desc) return Fail<_cl_mem>(errcode_ret, CL_INVALID_IMAGE_DESCRIPTOR);
  if (cl_int status = CheckMemFlags(flags, host_ptr)) return Fail<_cl_mem>(errcode_ret, status);
  const size_t element = ElementSize(*image_format);
  if (element == 0) return Fail<_cl_mem>(errcode_ret, CL_IMAGE_FORMAT_NOT_SUPPORTED);
  const cl_image_desc& desc = *image_desc;
  SMem* buffer = nullptr;
  if (desc.buffer) {
    // Find reports a bad handle under the name of the field, although the status returned speaks
    // of the descriptor as a whole.
    buffer = Find<SMem>(desc.buffer, __func__, "image_desc->buffer");
    if (!buffer) return Fail<_cl_mem>(errcode_ret, CL_INVALID_IMAGE_DESCRIPTOR);
  }
  const bool oneD = desc.image_type == CL_MEM_OBJECT_IMAGE1D || desc.image_type == CL_MEM_OBJECT_IMAGE1D_BUFFER ||
                    desc.image_type == CL_MEM_OBJECT_IMAGE1D_ARRAY;
  const bool arrayed = desc.image_type == CL_MEM_OBJECT_IMAGE1D_ARRAY || desc.image_type == CL_MEM_OBJECT_IMAGE2D_ARRAY;
  switch (desc.image_type) {
    case CL_MEM_OBJECT_IMAGE1D:
    case CL_MEM_OBJECT_IMAGE1D_ARRAY:
    case CL_MEM_OBJECT_IMAGE1D_BUFFER:
    case CL_MEM_OBJECT_IMAGE2D:
    case CL_MEM_OBJECT_IMAGE2D_ARRAY:
    case CL_MEM_OBJECT_IMAGE3D: break;
    default: return Fail<_cl_mem>(errcode_ret, CL_INVALID_IMAGE_DESCRIPTOR);
  }
  if (desc.num_mip_levels != 0 || desc.num_samples != 0) return Fail<_cl_mem>(errcode_ret, CL_INVALID_IMAGE_DESCRIPTOR);
  // A buffer must be given exactly for a 1D buffer image; it must be a plain buffer and not
  // another image, and host memory may not come with it.
  if ((desc.image_type == CL_MEM_OBJECT_IMAGE1D_BUFFER) != (buffer != nullptr) ||
      (buffer && (buffer->type != CL_MEM_OBJECT_BUFFER || host_ptr)))
    return Fail<_cl_mem>(errcode_ret, CL_INVALID_IMAGE_DESCRIPTOR);
  SImageShape shape;
  shape.type = desc.image_type;
  shape.element = element;
  shape.width = desc.image_width;
  // Dimensions the type does not have become 1 whatever the descriptor says, so the size checks,
  // Layers and Extent work for all image types alike.
  shape.height = oneD ? 1 : desc.image_height;
  shape.depth = desc.image_type == CL_MEM_OBJECT_IMAGE3D ? desc.image_depth : 1;
  shape.arraySize = arrayed ? desc.image_array_size : 1;
  if (shape.width == 0 || shape.height == 0 || shape.depth == 0 || shape.arraySize == 0 ||
      shape.width > kMaxImageSide || shape.height > kMaxImageSide || shape.depth > kMaxImageSide ||
      shape.arraySize > kMaxImageSide)
    return Fail<_cl_mem>(errcode_ret, CL_INVALID_IMAGE_SIZE);
  const size_t row = shape.width * element;
  // Pitches describe host memory and are refused without it. A row pitch must cover the row and be
  // a whole number of pixels: for 100 pixels of 4 bytes, 512 passes, while 396 is too short and
  // 402 is uneven.
  if ((!host_ptr && (desc.image_row_pitch || desc.image_slice_pitch)) ||
      (desc.image_row_pitch && (desc.image_row_pitch < row || desc.image_row_pitch % element)))
    return Fail<_cl_mem>(errcode_ret, CL_INVALID_IMAGE_DESCRIPTOR);
  shape.rowPitch = desc.image_row_pitch ? desc.image_row_pitch : row;
  // Rows of a 1D array follow one another directly, so a slice there is a single row.
  const size_t packedSlice =
      desc.image_type == CL_MEM_OBJECT_IMAGE1D_ARRAY ? shape.rowPitch : shape.rowPitch * shape.height;
  if (desc.image_slice_pitch && desc.image_slice_pitch < packedSlice)
    return Fail<_cl_mem>(errcode_ret, CL_INVALID_IMAGE_DESCRIPTOR);
  shape.slicePitch = desc.image_slice_pitch ? desc.image_slice_pitch : packedSlice;
  size_t whole = 0;
  // The slice pitch may come from the caller and be any size, so the product is checked for
  // overflow before it is compared.
  if (!MulFits(shape.slicePitch, shape.Layers(), &whole) || whole > kMaxAllocation)
    return Fail<_cl_mem>(errcode_ret, CL_INVALID_IMAGE_SIZE);
  const size_t extent = shape.Extent();
  // The image lies in the buffer's bytes, so its last pixel must still be inside.
  if (buffer && extent > buffer->size) return Fail<_cl_mem>(errcode_ret, CL_INVALID_IMAGE_SIZE);
  if (!CanMake()) return Fail<_cl_mem>(errcode_ret, CL_MEM_OBJECT_ALLOCATION_FAILURE);

  SMem* m = Make<SMem>(c);
  m->type = shape.type;
  m->flags = flags;
  m->format = *image_format;
  m->image = shape;
  m->size = extent;
  if (buffer) {
    // Shares the buffer's storage and holds it: the buffer may be released by its caller while the
    // image goes on using the bytes. owned stays null, so they are freed once, by the buffer.
    m->buffer = buffer;
    Hold(buffer);
    m->storage = buffer->storage;
  } else if (cl_int status = AllocateStorage(*m, host_ptr)) {
    Discard(m);
    return Fail<_cl_mem>(errcode_ret, status);
  }
  // Copies up to the last pixel and not the padding behind it, which the caller's memory need not
  // have. Storage uses the same pitches as the host memory, so one copy is enough.
  if (flags & CL_MEM_COPY_HOST_PTR) std::memcpy(m->storage, host_ptr, extent);
  return Succeed(errcode_ret, reinterpret_cast<cl_mem>(m));
}

// Host memory as it is, or a dma-buf fd (memory points to the int) mapped
// for the life of the object. The whole range is there at import: its
// first and last byte are touched.
CHECKING_EXPORT cl_mem clImportMemoryARM(cl_context context, cl_mem_flags flags,
                                         const cl_import_properties_arm* properties, void* memory, size_t size,
                                         cl_int* errcode_ret) {
  SDriver& d = Driver();
  std::lock_guard<std::mutex> lock(d.mutex);
  SContext* c = Find<SContext>(context, __func__, "context");
  if (!c) return Fail<_cl_mem>(errcode_ret, CL_INVALID_CONTEXT);
  bool dmaBuf = false;
  // Without a type property the memory is host memory. If the type is given more than once, the
  // last one counts.
  for (size_t i = 0; properties && properties[i] != 0; i += 2) {
    const cl_import_properties_arm key = properties[i], value = properties[i + 1];
    if (key == CL_IMPORT_TYPE_ARM && (value == CL_IMPORT_TYPE_HOST_ARM || value == CL_IMPORT_TYPE_DMA_BUF_ARM)) {
      dmaBuf = value == CL_IMPORT_TYPE_DMA_BUF_ARM;
    } else if (key != CL_IMPORT_TYPE_PROTECTED_ARM || (value != CL_TRUE && value != CL_FALSE)) {
      return Fail<_cl_mem>(errcode_ret, CL_INVALID_PROPERTY);
    }
  }
  // The flags are checked as for a buffer without host memory, so CL_MEM_COPY_HOST_PTR fails here
  // for want of a pointer. CL_MEM_USE_HOST_PTR is taken out first so that the next line can refuse
  // it with a code of its own.
  if (cl_int status = CheckMemFlags(flags & ~cl_mem_flags{CL_MEM_USE_HOST_PTR}, nullptr))
    return Fail<_cl_mem>(errcode_ret, status);
  if (flags & CL_MEM_USE_HOST_PTR) return Fail<_cl_mem>(errcode_ret, CL_INVALID_VALUE);
  if (!memory || size == 0) return Fail<_cl_mem>(errcode_ret, CL_INVALID_VALUE);
  if (size > kMaxAllocation) return Fail<_cl_mem>(errcode_ret, CL_INVALID_BUFFER_SIZE);
  // Host memory is the caller's own, never one of the driver's objects.
  if (!dmaBuf && FindIfObject(memory)) {
    Fault(CHECKING_FAULT_WRONG_KIND, __func__, "memory", memory);
    return Fail<_cl_mem>(errcode_ret, CL_INVALID_VALUE);
  }
  // Importing host memory costs the object alone; mapping a dma-buf also counts its size.
  if (!Work(kObjectWork + (dmaBuf ? size : 0))) return Fail<_cl_mem>(errcode_ret, CL_MEM_OBJECT_ALLOCATION_FAILURE);
  void* mapping = nullptr;
  if (dmaBuf) {
    int fd = -1;
    // memory has no promised alignment, so the descriptor is copied out and not read through an
    // int pointer.
    std::memcpy(&fd, memory, sizeof(fd));
    struct stat info = {};
    if (fd < 0 || fstat(fd, &info) != 0) return Fail<_cl_mem>(errcode_ret, CL_INVALID_VALUE);
    off_t length = info.st_size;
    // fstat can give 0 for a descriptor whose size is found by seeking to the end, as with a
    // dma-buf. The position is put back afterwards, because it is shared with the caller.
    if (length == 0) {
      const off_t at = lseek(fd, 0, SEEK_CUR);
      length = lseek(fd, 0, SEEK_END);
      if (at >= 0) lseek(fd, at, SEEK_SET);
    }
    // A failed seek leaves -1 here. The sign is tested first, since as an unsigned number it would
    // look huge and pass.
    if (length < 0 || static_cast<uint64_t>(length) < size) return Fail<_cl_mem>(errcode_ret, CL_INVALID_VALUE);
    // Shared, so writes through the object reach the dma-buf and the other way round. The mapping
    // does not depend on the descriptor staying open. It is made before the object, so a failure
    // leaves nothing to undo.
    mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapping == MAP_FAILED) return Fail<_cl_mem>(errcode_ret, CL_INVALID_VALUE);
  }
  SMem* m = Make<SMem>(c);
  m->flags = flags;
  m->size = size;
  if (dmaBuf) {
    // Remembered with its length for the munmap in FreeStorage. hostPtr stays null, as the address
    // is the driver's own.
    m->mapping = mapping;
    m->mappingSize = size;
    m->storage = static_cast<uint8_t*>(mapping);
  } else {
    m->storage = static_cast<uint8_t*>(memory);
    m->hostPtr = memory;
  }
  Touch(m->storage, size);
  return Succeed(errcode_ret, reinterpret_cast<cl_mem>(m));
}

CHECKING_EXPORT cl_int clRetainMemObject(cl_mem memobj) {
  std::lock_guard<std::mutex> lock(Driver().mutex);
  SMem* m = Find<SMem>(memobj, __func__, "memobj");
  return m && Retains(m) ? CL_SUCCESS : CL_INVALID_MEM_OBJECT;
}

CHECKING_EXPORT cl_int clReleaseMemObject(cl_mem memobj) {
  std::lock_guard<std::mutex> lock(Driver().mutex);
  SMem* m = Find<SMem>(memobj, __func__, "memobj");
  return m ? Release(m) : CL_INVALID_MEM_OBJECT;
}

CHECKING_EXPORT cl_int clGetMemObjectInfo(cl_mem memobj, cl_mem_info param_name, size_t param_value_size,
                                          void* param_value, size_t* param_value_size_ret) {
  std::lock_guard<std::mutex> lock(Driver().mutex);
  SMem* m = Find<SMem>(memobj, __func__, "memobj");
  if (!m) return CL_INVALID_MEM_OBJECT;
  const size_t size = param_value_size;
  void* value = param_value;
  size_t* ret = param_value_size_ret;
  switch (param_name) {
    case CL_MEM_TYPE: return AnswerValue(m->type, size, value, ret);
    case CL_MEM_FLAGS: return AnswerValue(m->flags, size, value, ret);
    case CL_MEM_SIZE: return AnswerValue(m->size, size, value, ret);
    case CL_MEM_HOST_PTR: return AnswerValue(m->hostPtr, size, value, ret);
    case CL_MEM_MAP_COUNT: {
      cl_uint count = 0;
      // Adds up the maps of all addresses. A map counts from its enqueue call, and an unmap takes
      // it off in the same way, before its queued work has run.
      for (const auto& map : m->maps) count += map.second.count;
      return AnswerValue(count, size, value, ret);
    }
    case CL_MEM_REFERENCE_COUNT: return AnswerValue(m->refs, size, value, ret);
    case CL_MEM_CONTEXT: return AnswerValue(reinterpret_cast<cl_context>(m->context), size, value, ret);
    // Null for anything but a 1D buffer image.
    case CL_MEM_ASSOCIATED_MEMOBJECT: return AnswerValue(reinterpret_cast<cl_mem>(m->buffer), size, value, ret);
    case CL_MEM_OFFSET: return AnswerValue(size_t{0}, size, value, ret);
    default: return CL_INVALID_VALUE;
  }
}

CHECKING_EXPORT cl_int clGetImageInfo(cl_mem image, cl_image_info param_name, size_t param_value_size,
                                      void* param_value, size_t* param_value_size_ret) {
  std::lock_guard<std::mutex> lock(Driver().mutex);
  SMem* m = Find<SMem>(image, __func__, "image");
  if (!m) return CL_INVALID_MEM_OBJECT;
  // A buffer is a memory object of the right kind for Find, but it has no image data to answer
  // with.
  if (m->type == CL_MEM_OBJECT_BUFFER) return CL_INVALID_MEM_OBJECT;
  const size_t size = param_value_size;
  void* value = param_value;
  size_t* ret = param_value_size_ret;
  switch (param_name) {
    case CL_IMAGE_FORMAT: return AnswerValue(m->format, size, value, ret);
    case CL_IMAGE_ELEMENT_SIZE: return AnswerValue(m->image.element, size, value, ret);
    case CL_IMAGE_ROW_PITCH: return AnswerValue(m->image.rowPitch, size, value, ret);
    case CL_IMAGE_SLICE_PITCH: return AnswerValue(m->image.slicePitch, size, value, ret);
    case CL_IMAGE_WIDTH: return AnswerValue(m->image.width, size, value, ret);
    case CL_IMAGE_HEIGHT: return AnswerValue(m->image.height, size, value, ret);
    case CL_IMAGE_DEPTH: return AnswerValue(m->image.depth, size, value, ret);
    case CL_IMAGE_ARRAY_SIZE: return AnswerValue(m->image.arraySize, size, value, ret);
    case CL_IMAGE_BUFFER: return AnswerValue(reinterpret_cast<cl_mem>(m->buffer), size, value, ret);
    case CL_IMAGE_NUM_MIP_LEVELS:
    case CL_IMAGE_NUM_SAMPLES: return AnswerValue(cl_uint{0}, size, value, ret);
    default: return CL_INVALID_VALUE;
  }
}

CHECKING_EXPORT cl_int clGetSupportedImageFormats(cl_context context, cl_mem_flags, cl_mem_object_type,
                                                  cl_uint num_entries, cl_image_format* image_formats,
                                                  cl_uint* num_image_formats) {
  std::lock_guard<std::mutex> lock(Driver().mutex);
  if (!Find<SContext>(context, __func__, "context")) return CL_INVALID_CONTEXT;
  static const cl_channel_order kOrders[] = {CL_R, CL_A, CL_RG, CL_RGBA, CL_BGRA};
  static const cl_channel_type kTypes[] = {CL_SNORM_INT8,     CL_UNORM_INT8,     CL_SIGNED_INT8,   CL_UNSIGNED_INT8,
                                           CL_SNORM_INT16,    CL_UNORM_INT16,    CL_SIGNED_INT16,  CL_UNSIGNED_INT16,
                                           CL_HALF_FLOAT,     CL_SIGNED_INT32,   CL_UNSIGNED_INT32, CL_FLOAT};
  if (num_entries == 0 && image_formats) return CL_INVALID_VALUE;
  cl_uint n = 0;
  for (cl_channel_order order : kOrders) {
    for (cl_channel_type type : kTypes) {
      // Writes as many as fit but counts on, so the full number, 5 orders * 12 types = 60, is
      // reported even for a short array or none.
      if (image_formats && n < num_entries) image_formats[n] = {order, type};
      ++n;
    }
  }
  if (num_image_formats) *num_image_formats = n;
  return CL_SUCCESS;
}

// ---- shared virtual memory ----

CHECKING_EXPORT void* clSVMAlloc(cl_context context, cl_svm_mem_flags flags, size_t size, cl_uint alignment) {
  SDriver& d = Driver();
  std::lock_guard<std::mutex> lock(d.mutex);
  SContext* c = Find<SContext>(context, __func__, "context");
  if (!c) return nullptr;
  const cl_svm_mem_flags access = flags & (CL_MEM_READ_WRITE | CL_MEM_READ_ONLY | CL_MEM_WRITE_ONLY);
  // The access flags are the only ones taken, and at most one of them.
  if ((access & (access - 1)) || (flags & ~cl_svm_mem_flags{CL_MEM_READ_WRITE | CL_MEM_READ_ONLY | CL_MEM_WRITE_ONLY}))
    return nullptr;
  // SVM draws on the same budget as the buffers. A failure gives null alone, as this call has no
  // error code.
  if (size == 0 || size > kMaxAllocation || d.memoryInUse + size > kGlobalMemory) return nullptr;
  if (alignment == 0) alignment = kDefaultSvmAlignment;
  // Must be a power of two, which the same bit test as for the flags shows, and at most 4096.
  if ((alignment & (alignment - 1)) || alignment > 4096) return nullptr;
  // aligned_alloc wants a multiple of the alignment: 130 bytes at 128 become 256.
  const size_t rounded = (size + alignment - 1) / alignment * alignment;
  if (!Work(rounded)) return nullptr;
  void* block = std::aligned_alloc(alignment, rounded);
  if (!block) return nullptr;
  std::memset(block, 0, rounded);
  d.svm[reinterpret_cast<uintptr_t>(block)] = {size, c};
  d.memoryInUse += size;
  // The block is no SObject, so the context is held by hand; clSVMFree lets go of it.
  Hold(c);
  return block;
}

CHECKING_EXPORT void clSVMFree(cl_context context, void* svm_pointer) {
  SDriver& d = Driver();
  std::lock_guard<std::mutex> lock(d.mutex);
  // Freeing null does nothing and is no fault.
  if (!Find<SContext>(context, __func__, "context") || !svm_pointer) return;
  // Found by its exact start; an address inside a block is reported like one from elsewhere.
  auto block = d.svm.find(reinterpret_cast<uintptr_t>(svm_pointer));
  if (block == d.svm.end()) return Fault(CHECKING_FAULT_SVM_POINTER, __func__, "svm_pointer", svm_pointer);
  d.memoryInUse -= block->second.size;
  // Read out before the entry is erased. The hold to undo is that of the context that allocated
  // the block, which is not necessarily the one passed in.
  SContext* owner = block->second.context;
  d.svm.erase(block);
  std::free(svm_pointer);
  LetGo(owner);
}

namespace {
// The SVM allocation that holds [pointer, pointer + size), or null.
const SSvmBlock* FindSvm(const void* pointer, size_t size) {
  SDriver& d = Driver();
  const uintptr_t at = reinterpret_cast<uintptr_t>(pointer);
  // The first block that starts after the pointer; the one before it is the only one that can
  // contain it. If there is none before, the pointer lies below all blocks.
  auto block = d.svm.upper_bound(at);
  if (block == d.svm.begin()) return nullptr;
  --block;
  // A block at 1000 of 100 bytes contains 10 bytes from 1090 but not 11. The range must lie in one
  // block, even if another follows directly.
  return Inside(at - block->first, size, block->second.size) ? &block->second : nullptr;
}
}  // namespace

// ---- programs ----

CHECKING_EXPORT cl_program clCreateProgramWithSource(cl_context context, cl_uint count, const char** strings,
                                                     const size_t* lengths, cl_int* errcode_ret) {
  std::lock_guard<std::mutex> lock(Driver().mutex);
  SContext* c = Find<SContext>(context, __func__, "context");
  if (!c) return Fail<_cl_program>(errcode_ret, CL_INVALID_CONTEXT);
  if (count == 0 || !strings) return Fail<_cl_program>(errcode_ret, CL_INVALID_VALUE);
  std::string source;
  for (cl_uint i = 0; i < count; ++i) {
    if (!strings[i]) return Fail<_cl_program>(errcode_ret, CL_INVALID_VALUE);
    // A missing list of lengths or a length of 0 means that the string ends with a zero byte.
    const size_t length = lengths && lengths[i] ? lengths[i] : std::strlen(strings[i]);
    // The joined text never exceeds the limit, so the subtraction cannot wrap. It is tested for
    // each string before anything is copied.
    if (length > kMaxSource - source.size()) return Fail<_cl_program>(errcode_ret, CL_OUT_OF_HOST_MEMORY);
    // Counted for each string before it is added. What was counted stays so if a later string is
    // refused.
    if (!Work(kParseWork * length)) return Fail<_cl_program>(errcode_ret, CL_OUT_OF_RESOURCES);
    source.append(strings[i], length);
  }
  if (!CanMake()) return Fail<_cl_program>(errcode_ret, CL_OUT_OF_RESOURCES);
  SProgram* p = Make<SProgram>(c);
  p->source = std::move(source);
  // Parsed at creation and not at the build, so clBuildProgram only has to set a flag.
  ParseSource(*p);
  return Succeed(errcode_ret, reinterpret_cast<cl_program>(p));
}

CHECKING_EXPORT cl_program clCreateProgramWithBinary(cl_context context, cl_uint num_devices,
                                                     const cl_device_id* device_list, const size_t* lengths,
                                                     const unsigned char** binaries, cl_int* binary_status,
                                                     cl_int* errcode_ret) {
  std::lock_guard<std::mutex> lock(Driver().mutex);
  SContext* c = Find<SContext>(context, __func__, "context");
  if (!c) return Fail<_cl_program>(errcode_ret, CL_INVALID_CONTEXT);
  if (num_devices == 0 || !device_list || !lengths || !binaries) return Fail<_cl_program>(errcode_ret, CL_INVALID_VALUE);
  for (cl_uint i = 0; i < num_devices; ++i)
    if (!Find<SDevice>(device_list[i], __func__, "device_list")) return Fail<_cl_program>(errcode_ret, CL_INVALID_DEVICE);
  // A binary of this driver is the tag followed by the source text, as clGetProgramInfo writes it,
  // so a binary read from one program can make another.
  const size_t tag = std::strlen(CHECKING_DRIVER_BINARY_TAG);
  bool valid = true;
  for (cl_uint i = 0; i < num_devices; ++i) {
    if (lengths[i] == 0 || !binaries[i]) return Fail<_cl_program>(errcode_ret, CL_INVALID_VALUE);
    // The length is compared with the tag's first; the subtraction behind it would wrap for a
    // shorter one, and memcmp would read past its end.
    const bool ok = lengths[i] >= tag && lengths[i] - tag <= kMaxSource &&
                    std::memcmp(binaries[i], CHECKING_DRIVER_BINARY_TAG, tag) == 0;
    // A status is written for each device before the call fails as a whole, so the caller can see
    // which binary was bad.
    if (binary_status) binary_status[i] = ok ? CL_SUCCESS : CL_INVALID_BINARY;
    valid = valid && ok;
  }
  if (!valid) return Fail<_cl_program>(errcode_ret, CL_INVALID_BINARY);
  if (!Work(kParseWork * lengths[0]) || !CanMake()) return Fail<_cl_program>(errcode_ret, CL_OUT_OF_RESOURCES);
  SProgram* p = Make<SProgram>(c);
  // There is one device, so further entries are checked but the first binary is the one used. The
  // program still has to be built.
  p->source.assign(reinterpret_cast<const char*>(binaries[0]) + tag, lengths[0] - tag);
  ParseSource(*p);
  return Succeed(errcode_ret, reinterpret_cast<cl_program>(p));
}

CHECKING_EXPORT cl_int clRetainProgram(cl_program program) {
  std::lock_guard<std::mutex> lock(Driver().mutex);
  SProgram* p = Find<SProgram>(program, __func__, "program");
  return p && Retains(p) ? CL_SUCCESS : CL_INVALID_PROGRAM;
}

CHECKING_EXPORT cl_int clReleaseProgram(cl_program program) {
  std::lock_guard<std::mutex> lock(Driver().mutex);
  SProgram* p = Find<SProgram>(program, __func__, "program");
  return p ? Release(p) : CL_INVALID_PROGRAM;
}

// Any source builds.
CHECKING_EXPORT cl_int clBuildProgram(cl_program program, cl_uint num_devices, const cl_device_id* device_list,
                                      const char* options, void(CL_CALLBACK* pfn_notify)(cl_program, void*),
                                      void* user_data) {
  {
    // The lock ends with this block. The callback below runs outside it and may therefore call the
    // driver, which would otherwise wait for itself.
    std::lock_guard<std::mutex> lock(Driver().mutex);
    SProgram* p = Find<SProgram>(program, __func__, "program");
    if (!p) return CL_INVALID_PROGRAM;
    if ((num_devices == 0) != (device_list == nullptr) || (!pfn_notify && user_data)) return CL_INVALID_VALUE;
    for (cl_uint i = 0; i < num_devices; ++i)
      if (!Find<SDevice>(device_list[i], __func__, "device_list")) return CL_INVALID_DEVICE;
    // Kernels are made from the declarations of the program, so it may not be built again while
    // the caller has one.
    if (p->attachedKernels) return CL_INVALID_OPERATION;
    p->options = options ? options : "";
    p->built = true;
  }
  if (pfn_notify) pfn_notify(program, user_data);
  return CL_SUCCESS;
}

CHECKING_EXPORT cl_int clGetProgramInfo(cl_program program, cl_program_info param_name, size_t param_value_size,
                                        void* param_value, size_t* param_value_size_ret) {
  SDriver& d = Driver();
  std::lock_guard<std::mutex> lock(d.mutex);
  SProgram* p = Find<SProgram>(program, __func__, "program");
  if (!p) return CL_INVALID_PROGRAM;
  const size_t size = param_value_size;
  void* value = param_value;
  size_t* ret = param_value_size_ret;
  // 0 until the program is built, and then the tag and the source together.
  const size_t binarySize = p->built ? std::strlen(CHECKING_DRIVER_BINARY_TAG) + p->source.size() : 0;
  switch (param_name) {
    case CL_PROGRAM_REFERENCE_COUNT: return AnswerValue(p->refs, size, value, ret);
    case CL_PROGRAM_CONTEXT: return AnswerValue(reinterpret_cast<cl_context>(p->context), size, value, ret);
    case CL_PROGRAM_NUM_DEVICES: return AnswerValue(cl_uint{1}, size, value, ret);
    case CL_PROGRAM_DEVICES: return AnswerValue(reinterpret_cast<cl_device_id>(&d.device), size, value, ret);
    case CL_PROGRAM_SOURCE:
      // The work is counted when the text is copied, not when its size is asked for.
      if (value && !Work(p->source.size())) return CL_OUT_OF_RESOURCES;
      return AnswerText(p->source, size, value, ret);
    case CL_PROGRAM_BINARY_SIZES: return AnswerValue(binarySize, size, value, ret);
    case CL_PROGRAM_BINARIES: {
      // One address per device, each with room for its binary.
      if (ret) *ret = sizeof(unsigned char*);
      if (!value) return CL_SUCCESS;
      if (size < sizeof(unsigned char*)) return CL_INVALID_VALUE;
      unsigned char* target = nullptr;
      // The value is an array of addresses and not the binary itself: the first one is read from
      // it, and the bytes go to where it points. That place must have the size
      // CL_PROGRAM_BINARY_SIZES gave.
      std::memcpy(&target, value, sizeof(target));
      // A null address means that the caller does not want this device's binary.
      if (!target || binarySize == 0) return CL_SUCCESS;
      if (!Work(binarySize)) return CL_OUT_OF_RESOURCES;
      const size_t tag = std::strlen(CHECKING_DRIVER_BINARY_TAG);
      std::memcpy(target, CHECKING_DRIVER_BINARY_TAG, tag);
      std::memcpy(target + tag, p->source.data(), p->source.size());
      return CL_SUCCESS;
    }
    case CL_PROGRAM_NUM_KERNELS:
      if (!p->built) return CL_INVALID_PROGRAM_EXECUTABLE;
      return AnswerValue(p->declared.size(), size, value, ret);
    case CL_PROGRAM_KERNEL_NAMES: {
      if (!p->built) return CL_INVALID_PROGRAM_EXECUTABLE;
      std::string names;
      // The map is sorted, so the names come in alphabetical order with ";" between them, whatever
      // their order in the source.
      for (const auto& kernel : p->declared) names += (names.empty() ? "" : ";") + kernel.first;
      return AnswerText(names, size, value, ret);
    }
    default: return CL_INVALID_VALUE;
  }
}

CHECKING_EXPORT cl_int clGetProgramBuildInfo(cl_program program, cl_device_id device,
                                             cl_program_build_info param_name, size_t param_value_size,
                                             void* param_value, size_t* param_value_size_ret) {
  std::lock_guard<std::mutex> lock(Driver().mutex);
  SProgram* p = Find<SProgram>(program, __func__, "program");
  if (!p) return CL_INVALID_PROGRAM;
  if (!Find<SDevice>(device, __func__, "device")) return CL_INVALID_DEVICE;
  const size_t size = param_value_size;
  void* value = param_value;
  size_t* ret = param_value_size_ret;
  switch (param_name) {
    case CL_PROGRAM_BUILD_STATUS:
      // There is no failed state, as any source builds.
      return AnswerValue(static_cast<cl_build_status>(p->built ? CL_BUILD_SUCCESS : CL_BUILD_NONE), size, value, ret);
    case CL_PROGRAM_BUILD_OPTIONS: return AnswerText(p->options, size, value, ret);
    case CL_PROGRAM_BUILD_LOG: return AnswerText("", size, value, ret);
    case CL_PROGRAM_BINARY_TYPE:
      return AnswerValue(static_cast<cl_program_binary_type>(p->built ? CL_PROGRAM_BINARY_TYPE_EXECUTABLE
                                                                       : CL_PROGRAM_BINARY_TYPE_NONE),
                         size, value, ret);
    default: return CL_INVALID_VALUE;
  }
}

// ---- kernels ----

namespace {
// The caller has asked CanMake already. A name without a declaration in the source gets no
// parameters; its arguments are then sorted by the values they are set to.
SKernel* NewKernel(SProgram* p, const std::string& name) {
  SKernel* k = Make<SKernel>(p);
  k->name = name;
  auto declared = p->declared.find(name);
  if (declared != p->declared.end()) {
    k->declared = true;
    k->params = declared->second;
    // One entry for each parameter, none of them set, so an enqueue before all are given is
    // refused.
    k->args.resize(k->params.size());
  }
  return k;
}

// A memory object given as a kernel argument's value.
cl_int ArgMem(const void* handle, bool image, SMem** out) {
  *out = nullptr;
  // A null handle is a permitted value for a buffer. The caller refuses it for images.
  if (!handle) return CL_SUCCESS;
  SObject* object = FindIfObject(handle);
  if (!object) return CL_INVALID_MEM_OBJECT;  // the caller's bytes, not a handle
  // A real object of the driver in the wrong place is a mistake worth a report, unlike bytes that
  // are no handle at all.
  if (object->kind != kMem) {
    Fault(CHECKING_FAULT_WRONG_KIND, "clSetKernelArg", "arg_value", handle);
    return CL_INVALID_MEM_OBJECT;
  }
  if (object->refs == 0) {
    Fault(CHECKING_FAULT_RELEASED_OBJECT, "clSetKernelArg", "arg_value", handle);
    return CL_INVALID_MEM_OBJECT;
  }
  SMem* mem = static_cast<SMem*>(object);
  // A buffer given for an image or the reverse; refused with the status alone.
  if ((mem->type != CL_MEM_OBJECT_BUFFER) != image) return CL_INVALID_MEM_OBJECT;
  *out = mem;
  return CL_SUCCESS;
}
}  // namespace

CHECKING_EXPORT cl_kernel clCreateKernel(cl_program program, const char* kernel_name, cl_int* errcode_ret) {
  std::lock_guard<std::mutex> lock(Driver().mutex);
  SProgram* p = Find<SProgram>(program, __func__, "program");
  if (!p) return Fail<_cl_kernel>(errcode_ret, CL_INVALID_PROGRAM);
  if (!p->built) return Fail<_cl_kernel>(errcode_ret, CL_INVALID_PROGRAM_EXECUTABLE);
  if (!kernel_name) return Fail<_cl_kernel>(errcode_ret, CL_INVALID_VALUE);
  // Looks among all names in the source and not just the declared kernels.
  if (!p->names.count(kernel_name)) return Fail<_cl_kernel>(errcode_ret, CL_INVALID_KERNEL_NAME);
  if (!CanMake()) return Fail<_cl_kernel>(errcode_ret, CL_OUT_OF_RESOURCES);
  return Succeed(errcode_ret, reinterpret_cast<cl_kernel>(NewKernel(p, kernel_name)));
}

CHECKING_EXPORT cl_int clCreateKernelsInProgram(cl_program program, cl_uint num_kernels, cl_kernel* kernels,
                                                cl_uint* num_kernels_ret) {
  std::lock_guard<std::mutex> lock(Driver().mutex);
  SProgram* p = Find<SProgram>(program, __func__, "program");
  if (!p) return CL_INVALID_PROGRAM;
  if (!p->built) return CL_INVALID_PROGRAM_EXECUTABLE;
  const cl_uint count = static_cast<cl_uint>(p->declared.size());
  // An array that is too short gets nothing, not the first few.
  if (kernels && num_kernels < count) return CL_INVALID_VALUE;
  // Room for all kernels is reserved in one step, so the array is either filled completely or not
  // touched.
  if (kernels && !CanMake(count)) return CL_OUT_OF_RESOURCES;
  if (kernels) {
    cl_uint i = 0;
    for (const auto& declared : p->declared) kernels[i++] = reinterpret_cast<cl_kernel>(NewKernel(p, declared.first));
  }
  if (num_kernels_ret) *num_kernels_ret = count;
  return CL_SUCCESS;
}

CHECKING_EXPORT cl_int clRetainKernel(cl_kernel kernel) {
  std::lock_guard<std::mutex> lock(Driver().mutex);
  SKernel* k = Find<SKernel>(kernel, __func__, "kernel");
  return k && Retains(k) ? CL_SUCCESS : CL_INVALID_KERNEL;
}

CHECKING_EXPORT cl_int clReleaseKernel(cl_kernel kernel) {
  std::lock_guard<std::mutex> lock(Driver().mutex);
  SKernel* k = Find<SKernel>(kernel, __func__, "kernel");
  return k ? Release(k) : CL_INVALID_KERNEL;
}

CHECKING_EXPORT cl_int clSetKernelArg(cl_kernel kernel, cl_uint arg_index, size_t arg_size, const void* arg_value) {
  std::lock_guard<std::mutex> lock(Driver().mutex);
  SKernel* k = Find<SKernel>(kernel, __func__, "kernel");
  if (!k) return CL_INVALID_KERNEL;
  if (arg_index >= (k->declared ? k->params.size() : kMaxUndeclaredArgs)) return CL_INVALID_ARG_INDEX;
  const void* handle = nullptr;
  // arg_value points to the handle. It is read when the size is that of a pointer; with any other
  // size handle stays null and the bytes are treated as what they are.
  if (arg_value && arg_size == sizeof(handle)) std::memcpy(&handle, arg_value, sizeof(handle));
  SParam param;
  if (k->declared) {
    param = k->params[arg_index];
  } else if (!arg_value) {
    // An undeclared kernel has no types to go by, so the value decides. A size without a value can
    // only be local memory.
    param.kind = EParam::Local;
  } else if (arg_size == sizeof(handle) && handle && FindIfObject(handle)) {
    // A value that matches an object is taken for a handle. One that is no memory object is called
    // a buffer here, so that ArgMem refuses it; the rest stays a scalar.
    const SObject* object = FindIfObject(handle);
    param.kind = object->kind == kMem && static_cast<const SMem*>(object)->type != CL_MEM_OBJECT_BUFFER
                     ? EParam::Image
                     : EParam::Buffer;
  }
  // Built on the side and stored at the end, so a refused value leaves the argument as it was
  // before.
  SArg arg;
  arg.set = true;
  arg.kind = param.kind;
  switch (param.kind) {
    case EParam::Buffer:
    case EParam::Image:
      if (arg_size != sizeof(cl_mem)) return CL_INVALID_ARG_SIZE;
      if (param.kind == EParam::Image && !handle) return CL_INVALID_ARG_VALUE;
      if (cl_int status = ArgMem(handle, param.kind == EParam::Image, &arg.mem)) return status;
      // Tells a NULL arg_value from a pointer to a null handle. Both leave mem null, but at
      // enqueue the first is a fault and the second is passed over.
      arg.nullArgValue = !arg_value;
      break;
    case EParam::Local:
      // Local memory has a size alone; the bytes are the device's.
      if (arg_value) return CL_INVALID_ARG_VALUE;
      if (arg_size == 0) return CL_INVALID_ARG_SIZE;
      break;
    case EParam::Sampler:
      // No samplers are made here.
      if (arg_size != sizeof(cl_sampler)) return CL_INVALID_ARG_SIZE;
      return CL_INVALID_SAMPLER;
    case EParam::Scalar:
      if (!arg_value) return CL_INVALID_ARG_VALUE;
      // The size must match the declared type, such as 16 for float4. A type of unknown size takes
      // any size but 0.
      if (arg_size == 0 || (param.size && arg_size != param.size)) return CL_INVALID_ARG_SIZE;
      if (!Work(arg_size)) return CL_OUT_OF_RESOURCES;
      arg.bytes.assign(static_cast<const uint8_t*>(arg_value), static_cast<const uint8_t*>(arg_value) + arg_size);
      break;
  }
  // Needed for undeclared kernels, whose list grows as arguments come in: setting index 2 first
  // makes three entries, of which 0 and 1 are still missing.
  if (k->args.size() <= arg_index) k->args.resize(arg_index + 1);
  k->args[arg_index] = std::move(arg);
  return CL_SUCCESS;
}

CHECKING_EXPORT cl_int clGetKernelInfo(cl_kernel kernel, cl_kernel_info param_name, size_t param_value_size,
                                       void* param_value, size_t* param_value_size_ret) {
  std::lock_guard<std::mutex> lock(Driver().mutex);
  SKernel* k = Find<SKernel>(kernel, __func__, "kernel");
  if (!k) return CL_INVALID_KERNEL;
  const size_t size = param_value_size;
  void* value = param_value;
  size_t* ret = param_value_size_ret;
  switch (param_name) {
    case CL_KERNEL_FUNCTION_NAME: return AnswerText(k->name, size, value, ret);
    // For a kernel without a declaration this is the highest index set so far plus 1.
    case CL_KERNEL_NUM_ARGS: return AnswerValue(static_cast<cl_uint>(k->args.size()), size, value, ret);
    case CL_KERNEL_REFERENCE_COUNT: return AnswerValue(k->refs, size, value, ret);
    case CL_KERNEL_CONTEXT:
      // A kernel has no context of its own and answers with its program's.
      return AnswerValue(reinterpret_cast<cl_context>(k->program->context), size, value, ret);
    case CL_KERNEL_PROGRAM: return AnswerValue(reinterpret_cast<cl_program>(k->program), size, value, ret);
    case CL_KERNEL_ATTRIBUTES: return AnswerText("", size, value, ret);
    default: return CL_INVALID_VALUE;
  }
}

CHECKING_EXPORT cl_int clGetKernelWorkGroupInfo(cl_kernel kernel, cl_device_id device,
                                                cl_kernel_work_group_info param_name, size_t param_value_size,
                                                void* param_value, size_t* param_value_size_ret) {
  std::lock_guard<std::mutex> lock(Driver().mutex);
  if (!Find<SKernel>(kernel, __func__, "kernel")) return CL_INVALID_KERNEL;
  // There is one device, so leaving it out is unambiguous.
  if (device && !Find<SDevice>(device, __func__, "device")) return CL_INVALID_DEVICE;
  const size_t size = param_value_size;
  void* value = param_value;
  size_t* ret = param_value_size_ret;
  switch (param_name) {
    case CL_KERNEL_WORK_GROUP_SIZE: return AnswerValue(kMaxWorkGroup, size, value, ret);
    case CL_KERNEL_COMPILE_WORK_GROUP_SIZE: {
      // Zeros say that the source demands no fixed group size.
      const size_t none[3] = {0, 0, 0};
      return Answer(none, sizeof(none), size, value, ret);
    }
    case CL_KERNEL_PREFERRED_WORK_GROUP_SIZE_MULTIPLE: return AnswerValue(size_t{32}, size, value, ret);
    case CL_KERNEL_LOCAL_MEM_SIZE:
    case CL_KERNEL_PRIVATE_MEM_SIZE: return AnswerValue(cl_ulong{0}, size, value, ret);
    default: return CL_INVALID_VALUE;
  }
}

// ---- events ----

CHECKING_EXPORT cl_int clRetainEvent(cl_event event) {
  std::lock_guard<std::mutex> lock(Driver().mutex);
  SEvent* e = Find<SEvent>(event, __func__, "event");
  return e && Retains(e) ? CL_SUCCESS : CL_INVALID_EVENT;
}

CHECKING_EXPORT cl_int clReleaseEvent(cl_event event) {
  std::lock_guard<std::mutex> lock(Driver().mutex);
  SEvent* e = Find<SEvent>(event, __func__, "event");
  return e ? Release(e) : CL_INVALID_EVENT;
}

CHECKING_EXPORT cl_int clWaitForEvents(cl_uint num_events, const cl_event* event_list) {
  std::lock_guard<std::mutex> lock(Driver().mutex);
  if (num_events == 0 || !event_list) return CL_INVALID_VALUE;
  const SContext* context = nullptr;
  for (cl_uint i = 0; i < num_events; ++i) {
    if (!event_list[i]) return CL_INVALID_EVENT;
    SEvent* e = Find<SEvent>(event_list[i], __func__, "event_list");
    if (!e) return CL_INVALID_EVENT;
    // All events must share the context of the first one.
    if (context && e->context != context) return CL_INVALID_CONTEXT;
    context = e->context;
  }
  // Runs after the whole list has been checked, so a bad entry at the end does not leave earlier
  // queues already run.
  for (cl_uint i = 0; i < num_events; ++i) WaitFor(static_cast<SEvent*>(FindIfObject(event_list[i])));
  return CL_SUCCESS;
}

CHECKING_EXPORT cl_int clGetEventInfo(cl_event event, cl_event_info param_name, size_t param_value_size,
                                      void* param_value, size_t* param_value_size_ret) {
  std::lock_guard<std::mutex> lock(Driver().mutex);
  SEvent* e = Find<SEvent>(event, __func__, "event");
  if (!e) return CL_INVALID_EVENT;
  const size_t size = param_value_size;
  void* value = param_value;
  size_t* ret = param_value_size_ret;
  switch (param_name) {
    case CL_EVENT_COMMAND_QUEUE: return AnswerValue(e->queue, size, value, ret);
    case CL_EVENT_CONTEXT: return AnswerValue(reinterpret_cast<cl_context>(e->context), size, value, ret);
    case CL_EVENT_COMMAND_TYPE: return AnswerValue(e->type, size, value, ret);
    case CL_EVENT_COMMAND_EXECUTION_STATUS:
      // There is no state between the two: work waits in its queue or is done.
      return AnswerValue(cl_int{e->complete ? CL_COMPLETE : CL_QUEUED}, size, value, ret);
    case CL_EVENT_REFERENCE_COUNT: return AnswerValue(e->refs, size, value, ret);
    default: return CL_INVALID_VALUE;
  }
}

CHECKING_EXPORT cl_int clGetEventProfilingInfo(cl_event event, cl_profiling_info param_name, size_t param_value_size,
                                               void* param_value, size_t* param_value_size_ret) {
  std::lock_guard<std::mutex> lock(Driver().mutex);
  SEvent* e = Find<SEvent>(event, __func__, "event");
  if (!e) return CL_INVALID_EVENT;
  // An event has times when its queue was made with profiling and its work has run. This is asked
  // before param_name is looked at.
  if (!e->profiled || !e->complete) return CL_PROFILING_INFO_NOT_AVAILABLE;
  cl_ulong time = 0;
  switch (param_name) {
    case CL_PROFILING_COMMAND_QUEUED: time = e->queued; break;
    case CL_PROFILING_COMMAND_SUBMIT: time = e->submit; break;
    case CL_PROFILING_COMMAND_START: time = e->start; break;
    case CL_PROFILING_COMMAND_END:
    case CL_PROFILING_COMMAND_COMPLETE: time = e->end; break;
    default: return CL_INVALID_VALUE;
  }
  return AnswerValue(time, param_value_size, param_value, param_value_size_ret);
}

// ---- enqueued work ----

namespace {
// The queue and the memory object of a transfer, in one context; status
// is the code to answer when either is missing.
cl_int FindQueueAndMem(cl_command_queue queue, cl_mem mem, const char* call, const char* memArgument, SQueue** q,
                       SMem** m) {
  *q = Find<SQueue>(queue, call, "command_queue");
  // q and m may be null when an error is returned, so a caller must look at the status first.
  if (!*q) return CL_INVALID_COMMAND_QUEUE;
  *m = Find<SMem>(mem, call, memArgument);
  if (!*m) return CL_INVALID_MEM_OBJECT;
  // Both handles are good in themselves here; mixing contexts is a plain error and no fault
  // report.
  return (*q)->context == (*m)->context ? CL_SUCCESS : CL_INVALID_CONTEXT;
}
}  // namespace

CHECKING_EXPORT cl_int clEnqueueReadBuffer(cl_command_queue command_queue, cl_mem buffer, cl_bool blocking_read,
                                           size_t offset,
                                           size_t size, void* ptr, cl_uint num_events_in_wait_list,
                                           const cl_event* event_wait_list, cl_event* event) {
  std::lock_guard<std::mutex> lock(Driver().mutex);
  SQueue* q;
  SMem* m;
  if (cl_int status = FindQueueAndMem(command_queue, buffer, __func__, "buffer", &q, &m)) return status;
  if (m->type != CL_MEM_OBJECT_BUFFER) return CL_INVALID_MEM_OBJECT;
  if (!ptr || size == 0 || !Inside(offset, size, m->size)) return CL_INVALID_VALUE;
  // A buffer may be made with flags that forbid the host to read it.
  if (m->flags & (CL_MEM_HOST_WRITE_ONLY | CL_MEM_HOST_NO_ACCESS)) return CL_INVALID_OPERATION;
  // The wait list comes after the argument checks because it has an effect: it runs the queues of
  // the events. A call with bad arguments thus leaves queued work where it is.
  if (cl_int status = CheckWaitList(num_events_in_wait_list, event_wait_list, q->context, __func__)) return status;
  if (!RoomForEvent(event) || !Work(size)) return CL_OUT_OF_RESOURCES;
  // The caller's ptr is used when the work runs, so for a read that does not block it must stay
  // valid until then. memmove allows for a buffer that lies in host memory and overlaps ptr.
  auto read = [ptr, m, offset, size] { std::memmove(ptr, m->storage + offset, size); };
  if (!blocking_read) {
    Enqueue(command_queue, q, CL_COMMAND_READ_BUFFER, event, {m}, read);
    return CL_SUCCESS;
  }
  // Earlier work on the queue runs first, so a write enqueued before a blocking read is seen by
  // it.
  RunQueued(q);
  read();
  Complete(command_queue, q, CL_COMMAND_READ_BUFFER, event);
  return CL_SUCCESS;
}

CHECKING_EXPORT cl_int clEnqueueWriteBuffer(cl_command_queue command_queue, cl_mem buffer, cl_bool blocking_write,
                                            size_t offset,
                                            size_t size, const void* ptr, cl_uint num_events_in_wait_list,
                                            const cl_event* event_wait_list, cl_event* event) {
  std::lock_guard<std::mutex> lock(Driver().mutex);
  SQueue* q;
  SMem* m;
  if (cl_int status = FindQueueAndMem(command_queue, buffer, __func__, "buffer", &q, &m)) return status;
  if (m->type != CL_MEM_OBJECT_BUFFER) return CL_INVALID_MEM_OBJECT;
  if (!ptr || size == 0 || !Inside(offset, size, m->size)) return CL_INVALID_VALUE;
  if (m->flags & (CL_MEM_HOST_READ_ONLY | CL_MEM_HOST_NO_ACCESS)) return CL_INVALID_OPERATION;
  if (cl_int status = CheckWaitList(num_events_in_wait_list, event_wait_list, q->context, __func__)) return status;
  if (!RoomForEvent(event) || !Work(size)) return CL_OUT_OF_RESOURCES;
  // A write that does not block takes its bytes when it runs and not now: what the caller changes
  // in between is what arrives.
  auto write = [ptr, m, offset, size] { std::memmove(m->storage + offset, ptr, size); };
  if (!blocking_write) {
    Enqueue(command_queue, q, CL_COMMAND_WRITE_BUFFER, event, {m}, write);
    return CL_SUCCESS;
  }
  // Keeps the order: older queued writes must not overwrite this one later.
  RunQueued(q);
  write();
  Complete(command_queue, q, CL_COMMAND_WRITE_BUFFER, event);
  return CL_SUCCESS;
}

CHECKING_EXPORT cl_int clEnqueueCopyBufferToImage(cl_command_queue command_queue, cl_mem src_buffer,
                                                  cl_mem dst_image, size_t src_offset, const size_t* dst_origin,
                                                  const size_t* region, cl_uint num_events_in_wait_list,
                                                  const cl_event* event_wait_list, cl_event* event) {
  std::lock_guard<std::mutex> lock(Driver().mutex);
  SQueue* q;
  SMem* src;
  if (cl_int status = FindQueueAndMem(command_queue, src_buffer, __func__, "src_buffer", &q, &src)) return status;
  SMem* dst = Find<SMem>(dst_image, __func__, "dst_image");
  if (!dst) return CL_INVALID_MEM_OBJECT;
  if (dst->context != q->context) return CL_INVALID_CONTEXT;
  if (src->type != CL_MEM_OBJECT_BUFFER || dst->type == CL_MEM_OBJECT_BUFFER) return CL_INVALID_MEM_OBJECT;
  if (!dst_origin || !region) return CL_INVALID_VALUE;
  const SImageShape& shape = dst->image;
  // In pixels, rows and layers, the units of dst_origin and region.
  const size_t extent[3] = {shape.width, shape.height, shape.Layers()};
  for (int i = 0; i < 3; ++i)
    if (region[i] == 0 || !Inside(dst_origin[i], region[i], extent[i])) return CL_INVALID_VALUE;
  const size_t run = region[0] * shape.element;
  const size_t bytes = run * region[1] * region[2];  // no wrap: each factor is at most kMaxImageSide
  if (!Inside(src_offset, bytes, src->size)) return CL_INVALID_VALUE;
  if (cl_int status = CheckWaitList(num_events_in_wait_list, event_wait_list, q->context, __func__)) return status;
  if (!RoomForEvent(event) || !Work(bytes)) return CL_OUT_OF_RESOURCES;
  const size_t x = dst_origin[0], y0 = dst_origin[1], z0 = dst_origin[2], rows = region[1], slices = region[2];
  // Source and destination are both held until the copy is done. The sizes are captured by value,
  // as the caller's arrays may be gone by then.
  Enqueue(command_queue, q, CL_COMMAND_COPY_BUFFER_TO_IMAGE, event, {src, dst},
          [src, dst, src_offset, x, y0, z0, rows, slices, run] {
            const SImageShape& to = dst->image;
            // The source is packed and advances by one run per row, while the destination steps by
            // its pitches. For origin (2, 1, 0), 4 bytes per pixel and a row pitch of 64, the
            // first row lands at 64 + 2 * 4 = 72.
            const uint8_t* from = src->storage + src_offset;
            for (size_t z = 0; z < slices; ++z) {
              for (size_t y = 0; y < rows; ++y, from += run)
                std::memmove(dst->storage + (z0 + z) * to.slicePitch + (y0 + y) * to.rowPitch + x * to.element, from,
                             run);
            }
          });
  return CL_SUCCESS;
}

CHECKING_EXPORT void* clEnqueueMapBuffer(cl_command_queue command_queue, cl_mem buffer, cl_bool blocking_map,
                                         cl_map_flags map_flags,
                                         size_t offset, size_t size, cl_uint num_events_in_wait_list,
                                         const cl_event* event_wait_list, cl_event* event, cl_int* errcode_ret) {
  std::lock_guard<std::mutex> lock(Driver().mutex);
  SQueue* q;
  SMem* m;
  if (cl_int status = FindQueueAndMem(command_queue, buffer, __func__, "buffer", &q, &m))
    return Fail<void>(errcode_ret, status);
  if (m->type != CL_MEM_OBJECT_BUFFER) return Fail<void>(errcode_ret, CL_INVALID_MEM_OBJECT);
  const cl_map_flags known = CL_MAP_READ | CL_MAP_WRITE | CL_MAP_WRITE_INVALIDATE_REGION;
  // Invalidating says that the old contents do not matter, which contradicts a wish to read or to
  // write parts of them.
  if ((map_flags & ~known) || ((map_flags & CL_MAP_WRITE_INVALIDATE_REGION) && (map_flags & (CL_MAP_READ | CL_MAP_WRITE))))
    return Fail<void>(errcode_ret, CL_INVALID_VALUE);
  if (size == 0 || !Inside(offset, size, m->size)) return Fail<void>(errcode_ret, CL_INVALID_VALUE);
  if (cl_int status = CheckWaitList(num_events_in_wait_list, event_wait_list, q->context, __func__))
    return Fail<void>(errcode_ret, status);
  // Storage the driver allocated itself is mapped through a copy; host memory and dma-bufs are
  // handed out directly.
  const bool shadow = m->owned != nullptr;
  if (!RoomForEvent(event) || (shadow && !Work(size))) return Fail<void>(errcode_ret, CL_OUT_OF_RESOURCES);
  uint8_t* mapped = shadow ? static_cast<uint8_t*>(std::malloc(size)) : m->storage + offset;
  if (!mapped) return Fail<void>(errcode_ret, CL_OUT_OF_HOST_MEMORY);
  // Entered at the call and not when the work runs, so an unmap enqueued right behind a map finds
  // the address.
  SMem::SMapping& mapping = m->maps[mapped];
  ++mapping.count;
  mapping.shadow = shadow;
  mapping.offset = offset;
  mapping.size = size;
  mapping.writes = (map_flags & (CL_MAP_WRITE | CL_MAP_WRITE_INVALIDATE_REGION)) != 0;
  // With invalidation the shadow is not filled and holds whatever malloc left, so a caller that
  // relies on the old bytes does not get them.
  const bool fill = shadow && !(map_flags & CL_MAP_WRITE_INVALIDATE_REGION);
  auto map = [m, mapped, offset, size, fill] {
    if (fill) std::memcpy(mapped, m->storage + offset, size);
  };
  if (!blocking_map) {
    Enqueue(command_queue, q, CL_COMMAND_MAP_BUFFER, event, {m}, map);
    // The address is valid at once, but its contents are there only when the queued map has run.
    return Succeed<void*>(errcode_ret, mapped);
  }
  // Earlier writes go first, so the mapped bytes include them.
  RunQueued(q);
  map();
  Complete(command_queue, q, CL_COMMAND_MAP_BUFFER, event);
  return Succeed<void*>(errcode_ret, mapped);
}

CHECKING_EXPORT cl_int clEnqueueUnmapMemObject(cl_command_queue command_queue, cl_mem memobj, void* mapped_ptr,
                                               cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                                               cl_event* event) {
  std::lock_guard<std::mutex> lock(Driver().mutex);
  SQueue* q;
  SMem* m;
  if (cl_int status = FindQueueAndMem(command_queue, memobj, __func__, "memobj", &q, &m)) return status;
  auto map = m->maps.find(static_cast<uint8_t*>(mapped_ptr));
  if (map == m->maps.end()) return CL_INVALID_VALUE;
  if (cl_int status = CheckWaitList(num_events_in_wait_list, event_wait_list, q->context, __func__)) return status;
  if (!RoomForEvent(event)) return CL_OUT_OF_RESOURCES;
  // A copy, because the entry may be erased two lines further on while the queued work still needs
  // its offset and size.
  const SMem::SMapping mapping = map->second;
  uint8_t* mapped = map->first;
  // The mapping ends for the caller at this call: a second unmap of the same address is refused
  // even before the first has run.
  if (--map->second.count == 0) m->maps.erase(map);
  // From here until the work runs this list is the only place that knows the block, so FreeStorage
  // can still free it on a reset.
  if (mapping.shadow) m->unmappedShadows.push_back(mapped);
  Enqueue(command_queue, q, CL_COMMAND_UNMAP_MEM_OBJECT, event, {m}, [m, mapped, mapping] {
    if (!mapping.shadow) return;
    // Writes back the region of this map alone, and just when it was mapped for writing.
    if (mapping.writes) std::memcpy(m->storage + mapping.offset, mapped, mapping.size);
    std::free(mapped);
    // The block is freed, so it must leave the list, or FreeStorage would free it again.
    m->unmappedShadows.erase(std::find(m->unmappedShadows.begin(), m->unmappedShadows.end(), mapped));
  });
  return CL_SUCCESS;
}

CHECKING_EXPORT cl_int clEnqueueNDRangeKernel(cl_command_queue command_queue, cl_kernel kernel, cl_uint work_dim,
                                              const size_t* global_work_offset, const size_t* global_work_size,
                                              const size_t* local_work_size, cl_uint num_events_in_wait_list,
                                              const cl_event* event_wait_list, cl_event* event) {
  std::lock_guard<std::mutex> lock(Driver().mutex);
  SQueue* q = Find<SQueue>(command_queue, __func__, "command_queue");
  if (!q) return CL_INVALID_COMMAND_QUEUE;
  SKernel* k = Find<SKernel>(kernel, __func__, "kernel");
  if (!k) return CL_INVALID_KERNEL;
  if (k->program->context != q->context) return CL_INVALID_CONTEXT;
  if (work_dim < 1 || work_dim > 3) return CL_INVALID_WORK_DIMENSION;
  if (!global_work_size) return CL_INVALID_VALUE;
  size_t items = 1;
  for (cl_uint i = 0; i < work_dim; ++i) {
    const size_t offset = global_work_offset ? global_work_offset[i] : 0;
    // The last index, offset plus size, must not pass the range of size_t.
    if (global_work_size[i] == 0 || offset > SIZE_MAX - global_work_size[i]) return CL_INVALID_GLOBAL_WORK_SIZE;
    if (!local_work_size) continue;
    // The test for 0 stands first, as the remainder of a division by 0 is undefined. A global size
    // of 100 with a local size of 32 is refused: 100 % 32 = 4.
    if (local_work_size[i] == 0 || global_work_size[i] % local_work_size[i] != 0 || local_work_size[i] > kMaxWorkGroup)
      return CL_INVALID_WORK_GROUP_SIZE;
    // Each factor is at most 256, so three of them cannot overflow. Without local sizes the
    // product stays 1 and passes.
    items *= local_work_size[i];
  }
  if (items > kMaxWorkGroup) return CL_INVALID_WORK_GROUP_SIZE;
  if (cl_int status = CheckWaitList(num_events_in_wait_list, event_wait_list, q->context, __func__)) return status;
  // Every parameter set (a kernel without a declaration takes those set,
  // with no gap); then each memory argument is read.
  for (const SArg& arg : k->args)
    if (!arg.set) return CL_INVALID_KERNEL_ARGS;
  if (!RoomForEvent(event)) return CL_OUT_OF_RESOURCES;
  // Gathered at the call, so setting an argument again afterwards does not change a run that is
  // already queued.
  std::vector<SObject*> memory;
  for (const SArg& arg : k->args) {
    if (arg.kind != EParam::Buffer && arg.kind != EParam::Image) continue;
    if (!arg.mem) {
      // Reported now, when the kernel would read the buffer, and not when the argument was set.
      if (arg.nullArgValue) {
        Fault(CHECKING_FAULT_NULL_BUFFER_ARGUMENT, __func__, "kernel", kernel);
        return CL_INVALID_KERNEL_ARGS;
      }
      // A null handle that was given on purpose: there is nothing to read or to hold.
      continue;
    }
    // Released after it was set: the kernel would run on a freed object.
    if (arg.mem->refs == 0) {
      Fault(CHECKING_FAULT_RELEASED_ARGUMENT, __func__, "kernel arguments", arg.mem);
      return CL_INVALID_MEM_OBJECT;
    }
    // Arguments were not compared with a context when they were set, so it is done here.
    if (arg.mem->context != q->context) return CL_INVALID_CONTEXT;
    memory.push_back(arg.mem);
  }
  // No kernel code is carried out. The run touches the first and last byte of each memory
  // argument, and that happens with the queue's other work. The kernel itself is not held, as the
  // list has all that is needed.
  Enqueue(command_queue, q, CL_COMMAND_NDRANGE_KERNEL, event, memory, [memory] {
    for (SObject* object : memory) Touch(static_cast<SMem*>(object)->storage, static_cast<SMem*>(object)->size);
  });
  return CL_SUCCESS;
}

CHECKING_EXPORT cl_int clEnqueueMarker(cl_command_queue command_queue, cl_event* event) {
  std::lock_guard<std::mutex> lock(Driver().mutex);
  SQueue* q = Find<SQueue>(command_queue, __func__, "command_queue");
  if (!q) return CL_INVALID_COMMAND_QUEUE;
  // A marker without an event would be of no use through this call, which has no wait list either.
  if (!event) return CL_INVALID_VALUE;
  if (!RoomForEvent(event)) return CL_OUT_OF_RESOURCES;
  // Complete once the work before it is: queued work of its own.
  Enqueue(command_queue, q, CL_COMMAND_MARKER, event, {}, nullptr);
  return CL_SUCCESS;
}

CHECKING_EXPORT cl_int clEnqueueMarkerWithWaitList(cl_command_queue command_queue, cl_uint num_events_in_wait_list,
                                                   const cl_event* event_wait_list, cl_event* event) {
  std::lock_guard<std::mutex> lock(Driver().mutex);
  SQueue* q = Find<SQueue>(command_queue, __func__, "command_queue");
  if (!q) return CL_INVALID_COMMAND_QUEUE;
  // The events are waited for within the call, so the marker itself has nothing left to wait for
  // but the work before it in its queue.
  if (cl_int status = CheckWaitList(num_events_in_wait_list, event_wait_list, q->context, __func__)) return status;
  if (!RoomForEvent(event)) return CL_OUT_OF_RESOURCES;
  Enqueue(command_queue, q, CL_COMMAND_MARKER, event, {}, nullptr);
  return CL_SUCCESS;
}

CHECKING_EXPORT cl_int clEnqueueBarrierWithWaitList(cl_command_queue command_queue, cl_uint num_events_in_wait_list,
                                                    const cl_event* event_wait_list, cl_event* event) {
  std::lock_guard<std::mutex> lock(Driver().mutex);
  SQueue* q = Find<SQueue>(command_queue, __func__, "command_queue");
  if (!q) return CL_INVALID_COMMAND_QUEUE;
  if (cl_int status = CheckWaitList(num_events_in_wait_list, event_wait_list, q->context, __func__)) return status;
  if (!RoomForEvent(event)) return CL_OUT_OF_RESOURCES;
  // The queue runs in order anyway, so a barrier needs no action of its own; what it adds is an
  // event that completes in its turn.
  Enqueue(command_queue, q, CL_COMMAND_BARRIER, event, {}, nullptr);
  return CL_SUCCESS;
}

CHECKING_EXPORT cl_int clEnqueueSVMMap(cl_command_queue command_queue, cl_bool, cl_map_flags flags, void* svm_ptr,
                                       size_t size, cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
                                       cl_event* event) {
  std::lock_guard<std::mutex> lock(Driver().mutex);
  SQueue* q = Find<SQueue>(command_queue, __func__, "command_queue");
  if (!q) return CL_INVALID_COMMAND_QUEUE;
  const cl_map_flags known = CL_MAP_READ | CL_MAP_WRITE | CL_MAP_WRITE_INVALIDATE_REGION;
  if (!svm_ptr || size == 0 || (flags & ~known)) return CL_INVALID_VALUE;
  // The whole range must lie in one allocation, measured by the size the caller had asked for.
  const SSvmBlock* block = FindSvm(svm_ptr, size);
  if (!block) return CL_INVALID_VALUE;
  if (block->context != q->context) return CL_INVALID_CONTEXT;
  if (cl_int status = CheckWaitList(num_events_in_wait_list, event_wait_list, q->context, __func__)) return status;
  if (!RoomForEvent(event)) return CL_OUT_OF_RESOURCES;
  // SVM is ordinary host memory here, so nothing is copied, and the event is complete from the
  // start.
  Complete(command_queue, q, CL_COMMAND_SVM_MAP, event);
  return CL_SUCCESS;
}

CHECKING_EXPORT cl_int clEnqueueSVMUnmap(cl_command_queue command_queue, void* svm_ptr, cl_uint num_events_in_wait_list,
                                         const cl_event* event_wait_list, cl_event* event) {
  std::lock_guard<std::mutex> lock(Driver().mutex);
  SQueue* q = Find<SQueue>(command_queue, __func__, "command_queue");
  if (!q) return CL_INVALID_COMMAND_QUEUE;
  // An unmap names no size, so any address within the block is accepted. Null is sorted out before
  // the search.
  const SSvmBlock* block = svm_ptr ? FindSvm(svm_ptr, 1) : nullptr;
  if (!block) return CL_INVALID_VALUE;
  if (block->context != q->context) return CL_INVALID_CONTEXT;
  if (cl_int status = CheckWaitList(num_events_in_wait_list, event_wait_list, q->context, __func__)) return status;
  if (!RoomForEvent(event)) return CL_OUT_OF_RESOURCES;
  Complete(command_queue, q, CL_COMMAND_SVM_UNMAP, event);
  return CL_SUCCESS;
}

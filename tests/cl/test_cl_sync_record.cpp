// Record, stream layout and dumps of the synchronisation, retain and
// release, and memory-copy kernel commands; no driver needed.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cl/CLEnqueueMarker.h"
#include "cl/CLEnqueueMarkerWithWaitList.h"
#include "cl/CLEnqueueMemoryCopy.h"
#include "cl/CLFinish.h"
#include "cl/CLFlush.h"
#include "cl/CLPrepareMemoryCopy.h"
#include "cl/CLRetainRelease.h"
#include "cl/CLWaitForEvents.h"
#include "cl/ContextGlobal.h"
#include "support/Recorded.h"
#include "support/DumpText.h"
#include "support/SaveLoad.h"
#include "support/StreamBytes.h"

using namespace ZQ;

namespace {

// The null handle in the middle shows that a list keeps its empty slot: it is saved as 0 and
// dumped as "(nil)", so the handle after it stays in third place.
const cl_event kEvents[] = {Fake<cl_event>(0x21), Fake<cl_event>(0), Fake<cl_event>(0x23)};
// Within each of the three arrays the four values differ, so a lost, repeated or swapped element
// shows in the stream and in the dump.
const u32 kDstStride[4] = {4, 64, 256, 1024};
const u32 kSrcStride[4] = {8, 128, 512, 2048};
const u32 kDimension[4] = {16, 4, 2, 3};

// Hands a raw pointer to the caller, who takes it over; the layout test puts it into a TRef.
CCLEnqueueMemoryCopy* NewEnqueueMemoryCopy() {
  auto* c = new CCLEnqueueMemoryCopy;
  // Gives 18 words in the stream: two handles, the blocking flag as 1, two memory handles, the
  // length, then three times four words. The arrays have a fixed size, so no count stands before
  // them.
  c->Record(Fake<cl_command_queue>(0x11), Fake<cl_kernel>(0x33), CL_TRUE, Fake<cl_mem>(0x41), Fake<cl_mem>(0x42), 10,
            kDstStride, kSrcStride, kDimension);
  return c;
}

CCLPrepareMemoryCopy* NewPrepareMemoryCopy() {
  auto* c = new CCLPrepareMemoryCopy;
  const cl_device_id devices[] = {Fake<cl_device_id>(0x31), Fake<cl_device_id>(0x32)};
  // The device array ends with this function while the command is saved later, so Record has to
  // keep the handles themselves. The count appears twice in the stream, 0x30, 2, 2, 0x31, 0x32,
  // 0x33: once as m_num_devices and once as the length of the list.
  c->Record(Fake<cl_context>(0x30), 2, devices, Fake<cl_kernel>(0x33));
  return c;
}

// The members of a dump after "DiskUsed": key and value, an array as
// "[a,b,c]".
std::vector<std::pair<std::string, std::string>> Members(const std::string& dump) {
  std::vector<std::pair<std::string, std::string>> members;
  std::vector<std::string> lines;
  // A last line without a newline ends at the end of the text; pos then becomes size + 1, which
  // stops the loop.
  for (size_t pos = 0, eol; pos < dump.size(); pos = eol + 1) {
    eol = dump.find('\n', pos);
    if (eol == std::string::npos) eol = dump.size();
    lines.push_back(dump.substr(pos, eol - pos));
  }
  // Takes off one trailing comma first, since the closing quote is the last character only after
  // that: "0x11", gives 0x11. A value without quotes, such as true, keeps its text.
  auto unquote = [](std::string text) {
    if (!text.empty() && text.back() == ',') text.pop_back();
    return text.size() >= 2 && text.front() == '"' ? text.substr(1, text.size() - 2) : text;
  };
  bool past = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    // The pattern starts at the quote that closes the key. In "m_event" : "0x24" it is found at 8,
    // so the key is the 7 characters from 1 and the value starts at 12. Blanks that pad a key
    // inside its quotes stay, and the expected keys carry them too.
    const size_t colon = lines[i].find("\" : ");
    if (colon == std::string::npos) continue;
    const std::string key = lines[i].substr(1, colon - 1);
    std::string value = lines[i].substr(colon + 4);
    // Nothing after the colon means an array: the next line opens it and the elements follow, one
    // to a line.
    if (value.empty()) {
      value = "[";
      // Steps over the opening line to the first element and counts on a line that starts with ']'
      // to end the array. An empty array meets that line at once and gives "[]". The index is left
      // on the closing line, which the outer loop then passes.
      for (i += 2; lines[i][0] != ']'; ++i) value += unquote(lines[i]) + (lines[i + 1][0] == ']' ? "" : ",");
      value += "]";
    } else {
      value = unquote(value);
    }
    // Tested before the flag is set, so "DiskUsed" itself is left out along with what stands
    // before it.
    if (past) members.emplace_back(key, value);
    if (key == "DiskUsed") past = true;
  }
  return members;
}

// One command with what it must give: make returns a new object that the test takes over, own is
// compared byte by byte, and dump in order, including the padding of the keys.
struct LayoutCase {
  std::function<CObject*()> make;
  std::vector<uint8_t> own;  // the bytes after the common part
  std::vector<std::pair<std::string, std::string>> dump;
};

std::vector<uint8_t> Words(std::initializer_list<u32> words) {
  StreamBytes bytes;
  for (u32 w : words) bytes.U32(w);
  return bytes.Get();
}

// The one field of a retain or release: its handle as "%p".
template <class T, class Handle>
LayoutCase RefCase(u32 handle, const char* key, const char* dumped) {
  // The handle is captured by value because the function object is called after RefCase has
  // returned.
  return {[handle] {
            auto* c = new T;
            c->Record(Fake<Handle>(handle));
            return c;
          },
          Words({handle}),
          {{key, dumped}}};
}

// Takes each command through record, save, dump, load and a second dump. The loaded object must
// dump the same members as the recorded one, so a field that is written but not read back is
// noticed.
TEST(SyncCommandRecords, StreamLayoutAndDump) {
  const std::vector<LayoutCase> cases = {
      {[] {
         auto* c = new CCLEnqueueMarker;
         c->Record(Fake<cl_command_queue>(0x11), Fake<cl_event>(0x24));
         return c;
       },
       Words({0x11, 0x24}),
       {{"m_cmdQueue", "0x11"}, {"m_event   ", "0x24"}}},
      {[] {
         auto* c = new CCLEnqueueMarkerWithWaitList;
         // The count comes before the handles and the event after them: 0x11, 3, 0x21, 0, 0x23,
         // 0x25.
         c->Record(Fake<cl_command_queue>(0x11), 3, kEvents, Fake<cl_event>(0x25));
         return c;
       },
       Words({0x11, 3, 0x21, 0, 0x23, 0x25}),
       {{"m_cmdQueue      ", "0x11"}, {"m_kEventWaitList", "[0x21,(nil),0x23]"}, {"m_event         ", "0x25"}}},
      {[] {
         auto* c = new CCLEnqueueMarkerWithWaitList;
         // A count of 2 without a list is recorded as an empty list, so the stream has 0 for the
         // count, not 2.
         c->Record(Fake<cl_command_queue>(0x11), 2, nullptr, nullptr);
         return c;
       },
       Words({0x11, 0, 0}),
       {{"m_cmdQueue      ", "0x11"}, {"m_kEventWaitList", "[]"}, {"m_event         ", "(nil)"}}},
      {[] {
         auto* c = new CCLFinish;
         c->Record(Fake<cl_command_queue>(0x11));
         return c;
       },
       Words({0x11}),
       {{"m_cmdQueue", "0x11"}}},
      {[] {
         auto* c = new CCLFlush;
         c->Record(Fake<cl_command_queue>(0x12));
         return c;
       },
       Words({0x12}),
       {{"m_cmdQueue", "0x12"}}},
      {[] {
         auto* c = new CCLWaitForEvents;
         // This command has no queue, so its own bytes begin with the count.
         c->Record(3, kEvents);
         return c;
       },
       Words({3, 0x21, 0, 0x23}),
       {{"m_kEventWaitList", "[0x21,(nil),0x23]"}}},
      {[] { return NewPrepareMemoryCopy(); },
       Words({0x30, 2, 2, 0x31, 0x32, 0x33}),
       {{"m_context    ", "0x30"},
        {"m_num_devices", "2"},
        {"m_devices    ", "[0x31,0x32]"},
        {"m_kernel     ", "0x33"}}},
      {[] { return NewEnqueueMemoryCopy(); },
       Words({0x11, 0x33, 1, 0x41, 0x42, 10, 4, 64, 256, 1024, 8, 128, 512, 2048, 16, 4, 2, 3}),
       {{"m_cmdQueue  ", "0x11"},
        {"m_kernel    ", "0x33"},
        {"m_bBlocking ", "true"},
        {"m_dstMem    ", "0x41"},
        {"m_srcMem    ", "0x42"},
        {"m_copyLength", "10"},
        {"m_dstStride ", "[4,64,256,1024]"},
        {"m_srcStride ", "[8,128,512,2048]"},
        {"m_dimension ", "[16,4,2,3]"}}},
      RefCase<CCLRetainContext, cl_context>(0x51, "m_context", "0x51"),
      RefCase<CCLReleaseContext, cl_context>(0x52, "m_context", "0x52"),
      RefCase<CCLReleaseCommandQueue, cl_command_queue>(0x53, "m_cmdQueue", "0x53"),
      RefCase<CCLRetainCommandQueue, cl_command_queue>(0x54, "m_cmdQueue", "0x54"),
      RefCase<CCLRetainMemObject, cl_mem>(0x55, "m_mem", "0x55"),
      RefCase<CCLReleaseMemObject, cl_mem>(0x56, "m_mem", "0x56"),
      RefCase<CCLRetainProgram, cl_program>(0x57, "m_program", "0x57"),
      RefCase<CCLReleaseProgram, cl_program>(0x58, "m_program", "0x58"),
      RefCase<CCLRetainKernel, cl_kernel>(0x59, "m_kernel", "0x59"),
      RefCase<CCLReleaseKernel, cl_kernel>(0x5a, "m_kernel", "0x5a"),
      RefCase<CCLRetainEvent, cl_event>(0x5b, "m_event", "0x5b"),
      RefCase<CCLReleaseEvent, cl_event>(0x5c, "m_event", "0x5c"),
  };
  for (const LayoutCase& c : cases) {
    TRef<CObject> object(c.make());
    const std::string name = object->GetClassName();
    // The name belongs to the common part, so it has to be set before the object is saved and
    // before that part is measured.
    object->SetName("n");
    const std::vector<uint8_t> bytes = SaveOne(object.get());
    // The qualified call takes the base class's DiskUsed and not the override, so the sum ends
    // where the command's own fields begin.
    const size_t common = 10 + object->CObject::DiskUsed();
    // Has to stop the test on a mismatch: the next check builds an iterator at common, which a
    // shorter stream would not reach.
    ASSERT_EQ(bytes.size(), common + c.own.size()) << name;
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + common, bytes.end()), c.own) << name;
    EXPECT_EQ(object->DiskUsed() - object->CObject::DiskUsed(), c.own.size()) << name;
    EXPECT_EQ(Members(DumpOf(object.get())), c.dump) << name;

    TRef<CObject> loaded = LoadFirst<CObject>(bytes);
    // Stops here on a failed load, since the dump below needs an object.
    ASSERT_TRUE(loaded) << name;
    EXPECT_EQ(Members(DumpOf(loaded.get())), c.dump) << name;
  }
}

// The class records and the registration of every class of the group.
TEST(SyncCommandRecords, ClassRecordsAndFactories) {
  const std::vector<std::pair<const CRtti*, const char*>> classes = {
      {&CCLEnqueueMarker::s_rtti, "CCLEnqueueMarker"},
      {&CCLEnqueueMarkerWithWaitList::s_rtti, "CCLEnqueueMarkerWithWaitList"},
      {&CCLFinish::s_rtti, "CCLFinish"},
      {&CCLFlush::s_rtti, "CCLFlush"},
      {&CCLWaitForEvents::s_rtti, "CCLWaitForEvents"},
      {&CCLPrepareMemoryCopy::s_rtti, "CCLPrepareMemoryCopy"},
      {&CCLEnqueueMemoryCopy::s_rtti, "CCLEnqueueMemoryCopy"},
      {&CCLRetainContext::s_rtti, "CCLRetainContext"},
      {&CCLReleaseContext::s_rtti, "CCLReleaseContext"},
      {&CCLReleaseCommandQueue::s_rtti, "CCLReleaseCommandQueue"},
      {&CCLRetainCommandQueue::s_rtti, "CCLRetainCommandQueue"},
      {&CCLRetainMemObject::s_rtti, "CCLRetainMemObject"},
      {&CCLReleaseMemObject::s_rtti, "CCLReleaseMemObject"},
      {&CCLRetainProgram::s_rtti, "CCLRetainProgram"},
      {&CCLReleaseProgram::s_rtti, "CCLReleaseProgram"},
      {&CCLRetainKernel::s_rtti, "CCLRetainKernel"},
      {&CCLReleaseKernel::s_rtti, "CCLReleaseKernel"},
      {&CCLRetainEvent::s_rtti, "CCLRetainEvent"},
      {&CCLReleaseEvent::s_rtti, "CCLReleaseEvent"},
  };
  for (const auto& entry : classes) {
    EXPECT_STREQ(entry.first->m_szClassName, entry.second);
    // Compares addresses, so the base must be the very record of CCLCommand and not one with an
    // equal name.
    EXPECT_EQ(entry.first->m_pBase, &CCLCommand::s_rtti) << entry.second;
    EXPECT_NE(FindFactory(entry.second), nullptr) << entry.second;
  }
}

TEST(SyncCommandRecords, RecordedListsAndArrays) {
  // The device list is kept only when both the count and the list are given.
  const cl_device_id devices[] = {Fake<cl_device_id>(0x31)};
  CCLPrepareMemoryCopy noList;
  noList.Record(Fake<cl_context>(0x30), 2, nullptr, nullptr);
  // The count stays as given although the list is empty, so code that plays the command cannot
  // take m_num_devices as the length of m_devices.
  EXPECT_EQ(noList.m_num_devices, 2u);
  EXPECT_TRUE(noList.m_devices.empty());
  CCLPrepareMemoryCopy noCount;
  noCount.Record(Fake<cl_context>(0x30), 0, devices, nullptr);
  EXPECT_TRUE(noCount.m_devices.empty());

  // Missing stride and dimension arrays record zeros.
  CCLEnqueueMemoryCopy copy;
  // The destination strides are given and the other two arrays are not, which shows that a null
  // array affects its own four words alone.
  copy.Record(nullptr, nullptr, CL_FALSE, nullptr, nullptr, 4, kDstStride, nullptr, nullptr);
  EXPECT_EQ(std::vector<u32>(copy.m_dstStride, copy.m_dstStride + 4), std::vector<u32>(kDstStride, kDstStride + 4));
  EXPECT_EQ(std::vector<u32>(copy.m_srcStride, copy.m_srcStride + 4), std::vector<u32>(4, 0));
  EXPECT_EQ(std::vector<u32>(copy.m_dimension, copy.m_dimension + 4), std::vector<u32>(4, 0));

  // A wait list is replaced, not appended to.
  CCLWaitForEvents wait;
  wait.Record(3, kEvents);
  // The first call left three handles; the null list must clear them even though its count is 2.
  wait.Record(2, nullptr);
  EXPECT_TRUE(wait.m_kEventWaitList.empty());
}

// While recording, retains and releases of memory objects keep the registry
// in step: the entry goes 1, 2, 1 and is gone with the last release.
TEST(SyncCommandRecords, MemObjectCountsWhileRecording) {
  // The registry is one object shared by the whole process, so the test has to take out again what
  // it enters.
  CContextGlobal& registry = CContextGlobal::GetInstance();
  const cl_mem mem = Fake<cl_mem>(0x7710);
  // Gives 0 when there is no entry, so a count and a missing entry can be checked in the same way.
  auto refs = [&] {
    const SHandleEntry* entry = FindHandleEntry(registry.m_mapMemObject, 0x7710, EHandleKind::MemObject);
    return entry ? entry->refs : 0;
  };
  registry.EnterMemObject(mem);
  CCLRetainMemObject retain;
  CCLReleaseMemObject release;
  EXPECT_EQ(retain.Record(mem), 0u);
  EXPECT_EQ(refs(), 2);
  EXPECT_EQ(release.Record(mem), 0u);
  EXPECT_EQ(refs(), 1);
  EXPECT_EQ(registry.FindMemObject(mem), mem);
  EXPECT_EQ(release.Record(mem), 0u);
  EXPECT_EQ(refs(), 0);
  EXPECT_EQ(registry.FindMemObject(mem), nullptr);

  // Unknown handles change nothing and make no entry.
  const size_t before = registry.m_mapMemObject.size();
  // The handle was known until its last release above; a further retain must not bring the entry
  // back.
  EXPECT_EQ(retain.Record(mem), 0u);
  EXPECT_EQ(release.Record(Fake<cl_mem>(0x7720)), 0u);
  EXPECT_EQ(retain.Record(nullptr), 0u);
  EXPECT_EQ(registry.m_mapMemObject.size(), before);

  // The other retains and releases leave the registry alone.
  registry.EnterMemObject(mem);
  CCLReleaseKernel releaseKernel;
  // Has the same number as the live memory object, so a kernel release that looked at the number
  // alone would lower that object's count.
  releaseKernel.Record(Fake<cl_kernel>(0x7710));
  EXPECT_EQ(refs(), 1);
  // Drops the last reference, so that no entry of this test stays behind in the shared registry.
  release.Record(mem);
}

}  // namespace

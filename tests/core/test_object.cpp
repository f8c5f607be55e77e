/*
 * Checks what commands and programs take from CObject: search by name and class, casts along the
 * class chain, reference counting and the JSON dump. The second half checks the factory map, which
 * finds a creating function by class name. That map is global to the process, so a test that
 * replaces an entry has to put it back.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Condition.h"
#include "Log.h"
#include "Program.h"
#include "Stream.h"
#include "support/LogCapture.h"

using namespace ZQ;

namespace {

TEST(Object, FindTestsClassAndName) {
  CProgram program;
  program.SetName("p");
  // A null name or class sets no condition. The flag decides whether a derived class also matches:
  // CProgram is found as a CCommand only with true. The qualified call runs CObject's own Find
  // even where CProgram has one of its own.
  EXPECT_EQ(program.CObject::Find(nullptr, nullptr, false), &program);
  EXPECT_EQ(program.CObject::Find("p", nullptr, false), &program);
  EXPECT_EQ(program.CObject::Find("", nullptr, false), nullptr);
  EXPECT_EQ(program.CObject::Find("pp", nullptr, false), nullptr);
  EXPECT_EQ(program.CObject::Find(nullptr, &CCommand::s_rtti, false), nullptr);
  EXPECT_EQ(program.CObject::Find(nullptr, &CCommand::s_rtti, true), &program);
  EXPECT_EQ(program.CObject::Find(nullptr, &CProgram::s_rtti, false), &program);

  CDummyCommand unnamed;
  // An unnamed object has the empty name, so "" matches it, while the named program above was not
  // found by "".
  EXPECT_EQ(unnamed.Find("", nullptr, false), &unnamed);
  std::vector<CObject*> found;
  unnamed.FindAll(found, nullptr, &CCommand::s_rtti, true);
  // FindAll appends, so this search without a match must leave the earlier result in place.
  unnamed.FindAll(found, "x", nullptr, false);
  EXPECT_EQ(found, std::vector<CObject*>{&unnamed});
}

TEST(Object, KindOfAndDynamicCast) {
  COp op;
  CProgram program;
  CBool flag;
  // A cast succeeds towards a base and fails towards a derived class: COp's base is CProgram, so a
  // COp passes as a CProgram but not the other way round. Null gives null.
  EXPECT_EQ(CObject::DynamicCast(&op, &CProgram::s_rtti), &op);
  EXPECT_EQ(CObject::DynamicCast(&program, &COp::s_rtti), nullptr);
  EXPECT_EQ(CObject::DynamicCast(nullptr, &CObject::s_rtti), nullptr);
  EXPECT_TRUE(flag.IsKindOf(&CObject::s_rtti));
  EXPECT_FALSE(flag.IsKindOf(&CCommand::s_rtti));
  EXPECT_STREQ(op.GetClassName(), "COp");
  EXPECT_EQ(COp::s_rtti.m_pBase, &CProgram::s_rtti);
  EXPECT_EQ(CObject::s_rtti.m_pBase, nullptr);
}

// Counts its deletions so that the lifetime rules can be observed.
struct Counted : CDummyCommand {
  explicit Counted(int* deleted) : m_deleted(deleted) {}
  ~Counted() override { ++*m_deleted; }
  // Borrowed from the test; the int has to outlive the object because the destructor writes to it.
  int* m_deleted;
};

TEST(Object, ReferenceCounting) {
  int deleted = 0;
  auto* command = new Counted(&deleted);
  // A new object starts at 0, not 1, so whoever creates it with new must take a reference or
  // attach it.
  EXPECT_EQ(command->RefCount(), 0u);
  command->Release();  // at 0: nothing happens
  EXPECT_EQ(deleted, 0);

  {
    // The count goes 1 with AddRef, 2 with the program's slot, back to 1 with Release, and reaches
    // 0 when the program leaves this scope.
    CProgram program;
    command->AddRef();  // the caller
    program.AttachCommand(command);
    EXPECT_EQ(command->RefCount(), 2u);
    command->Release();
    EXPECT_EQ(deleted, 0);
  }
  EXPECT_EQ(deleted, 1);  // the program's slot held the last reference
}

TEST(Object, DumpOfUnnamedObjectWritesNone) {
  CBool flag;
  CJsonLog json;
  flag.Dump(json);
  const std::string text = json.Log().Text();
  EXPECT_NE(text.find("\"RTTI    \" : \"CBool\""), std::string::npos);
  EXPECT_NE(text.find("\"Name    \" : \"none\""), std::string::npos);
  EXPECT_NE(text.find("\"DiskUsed\" : \"18\""), std::string::npos);  // 12 + "CBool" + "" + 1
}

TEST(FactoryMap, HoldsTheRegisteredClasses) {
  ASSERT_NE(g_pFactoryMap, nullptr);
  EXPECT_NE(FindFactory("CObject"), nullptr);
  // CObject is registered, but its factory makes no object.
  EXPECT_EQ(FindFactory("CObject")(nullptr), nullptr);
  for (const char* name : {"CProgram", "COp", "CBool", "CUpdateBool", "CDummyCommand"})
    EXPECT_NE(FindFactory(name), nullptr) << name;
  // Unregistered names, the empty one included, answer null, so a caller must check before calling
  // the result.
  for (const char* name : {"CCommand", "CCLCommand", "CJob", "CProfileDataJob", ""})
    EXPECT_EQ(FindFactory(name), nullptr) << name;
}

TEST(FactoryMap, HoldsExactlyTheLoadableClasses) {
  const std::set<std::string> expected = {
      "CObject", "CCLCreateContext", "CCLCreateCommandQueue", "CCLCreateBuffer", "CCLCreateImage",
      "CCLCreateProgramWithSource", "CCLCreateProgramWithBinary", "CCLCreateKernel", "CCLCreateKernelsInProgram",
      "CCLSVMAlloc", "CCLSVMFree", "CCLImportMemory", "CCLPrepareMemoryCopy", "CCLEnqueueMemoryCopy",
      "CCLEnqueueReadBuffer", "CCLEnqueueWriteBuffer", "CCLEnqueueMapBuffer", "CCLEnqueueCopyBufferToImage",
      "CCLEnqueueUnmapMemObject", "CCLEnqueueSVMMap", "CCLEnqueueSVMUnmap", "CCLEnqueueNDRangeKernel",
      "CCLEnqueueMarker", "CCLEnqueueMarkerWithWaitList", "CCLFinish", "CCLFlush", "CCLSetKernelArg",
      "CCLWaitForEvents", "CCLRetainContext", "CCLReleaseContext", "CCLReleaseCommandQueue", "CCLRetainCommandQueue",
      "CCLRetainMemObject", "CCLReleaseMemObject", "CCLBuildProgram", "CCLRetainProgram", "CCLReleaseProgram",
      "CCLRetainKernel", "CCLReleaseKernel", "CCLRetainEvent", "CCLReleaseEvent", "COp", "CProgram", "CMemoryCopy",
      "CStaticData", "CDynamicData", "CInputTensors", "COutputTensors", "CUpdateBool", "CDummyCommand", "CBool"};
  // A set drops duplicates silently, so the count catches a name listed twice. A newly registered
  // class needs both the list and this number changed.
  ASSERT_EQ(expected.size(), 51u);
  std::set<std::string> registered;
  for (const auto& entry : *g_pFactoryMap) registered.insert(entry.first);
  EXPECT_EQ(registered, expected);
}

// Only its address is used, to tell it from the real factory.
CObject* OtherFactory(CStream*) { return nullptr; }

TEST(FactoryMap, RegisteringTwiceKeepsTheLaterFactory) {
  size_t before = g_pFactoryMap->size();
  FactoryFunc original = FindFactory("CBool");
  RegisterFactory("CBool", &OtherFactory);
  EXPECT_EQ(g_pFactoryMap->size(), before);
  EXPECT_EQ(FindFactory("CBool"), &OtherFactory);
  // Puts the real factory back, since later tests read the same map.
  CBool::RegisterFactory();
  EXPECT_EQ(FindFactory("CBool"), original);
}

}  // namespace

/*
 * Keeps the map from class names to factories and gives tree objects their default naming, search,
 * streaming, size and dump. Save and Load share one field order, except that the class name Save
 * writes first is not read here. Search tests this one object, and Dump puts braces around what
 * the virtual DumpMembers adds.
 */
#include "Object.h"

#include <cstring>

#include "Log.h"
#include "ObjectBlocks.h"
#include "Stream.h"

namespace ZQ {

const CRtti CObject::s_rtti = {"CObject", nullptr};

FactoryMap* g_pFactoryMap = nullptr;

// The map is made on first use; its pointer is null before any static initialiser runs, so those
// can register. A repeated class name replaces the earlier factory.
void RegisterFactory(const char* className, FactoryFunc factory) {
  if (!g_pFactoryMap) g_pFactoryMap = new FactoryMap();
  (*g_pFactoryMap)[className] = factory;
}

FactoryFunc FindFactory(const std::string& className) {
  if (!g_pFactoryMap) return nullptr;
  auto it = g_pFactoryMap->find(className);
  return it == g_pFactoryMap->end() ? nullptr : it->second;
}

void DestroyFactoryMap() {
  delete g_pFactoryMap;
  g_pFactoryMap = nullptr;
}

void CObject::RegisterFactory() { ZQ::RegisterFactory(s_rtti.m_szClassName, &CObject::Factory); }

const std::string& CObject::EmptyName() {
  static const std::string empty;
  return empty;
}

void CObject::DestroyInBlock() {
  // Kept because the virtual destructor ends the object. Free finds the block from this address
  // and may release its memory, so nothing may touch the object afterwards.
  void* room = this;
  this->~CObject();
  CObjectBlocks::Free(room);
}

void CObject::SetName(std::string name) {
  if (name.empty()) {
    // Dropping the string keeps m_pName null for empty names, which Save relies on for its bare
    // zero count.
    m_pName.reset();
  } else if (m_pName) {
    *m_pName = std::move(name);
  } else {
    m_pName.reset(new std::string(std::move(name)));
  }
}

// A null name or class skips that test; an empty name matches only unnamed objects.
bool CObject::Matches(const char* name, const CRtti* rtti, bool bKindOf) const {
  if (rtti && !(bKindOf ? IsKindOf(rtti) : GetRtti() == rtti)) return false;
  if (name && GetName().compare(name) != 0) return false;
  return true;
}

CObject* CObject::Find(const char* name, const CRtti* rtti, bool bKindOf) {
  return Matches(name, rtti, bKindOf) ? this : nullptr;
}

void CObject::FindAll(std::vector<CObject*>& found, const char* name, const CRtti* rtti, bool bKindOf) {
  if (Matches(name, rtti, bKindOf)) found.push_back(this);
}

void CObject::Load(CStream* stream, CPendingRecord* record) {
  stream->RegisterPending(stream->ReadU32(), record);
  u32 length = 0;
  const char* name = stream->ReadStringBytes(&length);
  if (name) {
    SetName(std::string(name, length));
  } else {
    m_pName.reset();
  }
}

bool CObject::Collect(CStream* stream) { return stream->Visit(this); }

void CObject::Save(CStream* stream) {
  stream->WriteString(GetClassName());
  stream->WriteU32(stream->SavedIdOf(this));
  // Most names are empty: the count alone, without the shared empty text.
  if (m_pName) {
    stream->WriteString(*m_pName);
  } else {
    stream->WriteU32(0);
  }
}

u32 CObject::MemoryUsed() const { return static_cast<u32>(sizeof(CObject) + NameSize()); }

// For class CObject and the name abc this gives 12 + 7 + 3 = 22.
u32 CObject::DiskUsed() const {
  return static_cast<u32>(12 + std::strlen(GetClassName()) + NameSize());
}

void CObject::Dump(CJsonLog& json) {
  json.BeginObject();
  DumpMembers(json);
  json.EndObject();
}

void CObject::DumpMembers(CJsonLog& json) {
  json.AddValue("Object  ", "%p", static_cast<void*>(this));
  json.AddValue("RTTI    ", "%s", GetClassName());
  json.AddValue("Name    ", "%s", GetName().empty() ? "none" : GetName().c_str());
}

}  // namespace ZQ

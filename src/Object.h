// Root of every tree object: name, intrusive count, class record and the
// fixed set of virtual operations (identity, copy, stream, size, dump, search).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Types.h"

namespace ZQ {
class CStream;
class CPendingRecord;
class CJsonLog;
class CObject;

// Class record: compared by identity only; names the class in streams and dumps.
struct CRtti {
  const char* m_szClassName;
  const CRtti* m_pBase;
};

using FactoryFunc = CObject* (*)(CStream*);
using FactoryMap = std::map<std::string, FactoryFunc>;

// Filled once by the class registry's static initialiser, read-only afterwards.
extern FactoryMap* g_pFactoryMap;
void RegisterFactory(const char* className, FactoryFunc factory);
FactoryFunc FindFactory(const std::string& className);
void DestroyFactoryMap();
void RegisterAllFactories();

#define ZQ_DECLARE_RTTI()                                    \
 public:                                                     \
  static const ::ZQ::CRtti s_rtti;                           \
  const ::ZQ::CRtti* GetRtti() const override { return &s_rtti; }

#define ZQ_DEFINE_RTTI(Class, Base) const ::ZQ::CRtti Class::s_rtti = {#Class, &Base::s_rtti};

class CObject {
 public:
  static const CRtti s_rtti;

  CObject() = default;
  CObject(const CObject& other) { SetName(other.GetName()); }
  CObject& operator=(const CObject&) = delete;
  virtual ~CObject() = default;

  virtual const CRtti* GetRtti() const { return &s_rtti; }
  virtual CObject* Clone() const { return nullptr; }
  virtual void Load(CStream* stream, CPendingRecord* record);
  // Resolves the saved ids that Load queued on the record; the stream links
  // only objects that queued some.
  virtual void Link(CStream* stream, CPendingRecord* record) {}
  virtual bool Collect(CStream* stream);
  virtual void Save(CStream* stream);
  virtual u32 MemoryUsed() const;
  virtual u32 DiskUsed() const;
  void Dump(CJsonLog& json);
  virtual CObject* Find(const char* name, const CRtti* rtti, bool bKindOf);
  virtual void FindAll(std::vector<CObject*>& found, const char* name, const CRtti* rtti, bool bKindOf);
  virtual void DumpMembers(CJsonLog& json);

  static void RegisterFactory();
  static CObject* Factory(CStream*) { return nullptr; }

  const char* GetClassName() const { return GetRtti()->m_szClassName; }
  bool IsKindOf(const CRtti* rtti) const {
    for (const CRtti* r = GetRtti(); r; r = r->m_pBase)
      if (r == rtti) return true;
    return false;
  }
  static CObject* DynamicCast(CObject* object, const CRtti* rtti) {
    return object && object->IsKindOf(rtti) ? object : nullptr;
  }
  template <class T>
  static T* Cast(CObject* object) {
    return static_cast<T*>(DynamicCast(object, &T::s_rtti));
  }

  // Test of one object, shared by Find and FindAll.
  bool Matches(const char* name, const CRtti* rtti, bool bKindOf) const;

  void AddRef() { ++m_iRefCount; }
  // The release that takes the count from 1 to 0 deletes; at 0 nothing happens.
  void Release() {
    if (m_iRefCount == 0) return;
    if (--m_iRefCount != 0) return;
    if (m_bInBlock) {
      DestroyInBlock();
    } else {
      delete this;
    }
  }
  u32 RefCount() const { return m_iRefCount; }

  const std::string& GetName() const { return m_pName ? *m_pName : EmptyName(); }
  void SetName(std::string name);

 private:
  friend class CObjectBlocks;

  static const std::string& EmptyName();
  size_t NameSize() const { return m_pName ? m_pName->size() : 0; }
  void DestroyInBlock();

  // Most objects have no name: then it costs a pointer and no allocation.
  std::unique_ptr<std::string> m_pName;

  u32 m_iRefCount = 0;
  // Set for an object made in a load's block (CObjectBlocks): its room goes
  // back there, not to the heap. A copy is made apart, on the heap.
  u8 m_bInBlock = 0;
};

// A counted reference: holds one reference on the object while it points at it.
template <class T>
class TRef {
 public:
  TRef() = default;
  TRef(T* p) : m_p(p) {  // NOLINT: implicit like a raw holder
    if (m_p) m_p->AddRef();
  }
  TRef(const TRef& other) : TRef(other.m_p) {}
  TRef(TRef&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
  ~TRef() {
    if (m_p) m_p->Release();
  }
  TRef& operator=(const TRef& other) {
    TRef(other).swap(*this);
    return *this;
  }
  TRef& operator=(TRef&& other) noexcept {
    TRef(std::move(other)).swap(*this);
    return *this;
  }
  void reset(T* p = nullptr) {
    if (p) p->AddRef();
    T* old = m_p;
    m_p = p;
    if (old) old->Release();
  }
  void swap(TRef& other) noexcept { std::swap(m_p, other.m_p); }
  // Gives the held reference to the caller without releasing it.
  T* detach() {
    T* p = m_p;
    m_p = nullptr;
    return p;
  }
  // Takes over a reference the caller already holds.
  static TRef Adopt(T* p) {
    TRef r;
    r.m_p = p;
    return r;
  }
  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  T& operator*() const { return *m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  T* m_p = nullptr;
};

}  // namespace ZQ

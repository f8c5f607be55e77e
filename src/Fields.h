// A class describes its own stream fields once, in a member template
//   template <class V> void Fields(V& v) { v.U32("m_size", m_size, Dump::Dec); ... }
// and the visitors below walk that list for Save, Load, Link, Collect,
// DiskUsed and DumpMembers, so that those can never disagree.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Log.h"
#include "Memory.h"
#include "Stream.h"

namespace ZQ {

// How a field reads in a JSON dump (every value is a JSON string).
enum class Dump {
  None,     // not dumped
  Dec,      // "%d"
  Unsigned, // "%u"
  Hex,      // "0x%x"
  Hex64,    // "0x%jx"
  Pointer,  // "%p" of a recorded handle or address
  Bool,     // "true" / "false"
  Text,     // "%s"
  Address,  // "%p" of the first byte held in memory
  Sizes,    // string array, each "%zu"
  Pointers, // string array, each "%p"
  Triple,   // one value "%d,%d,%d" of a three-word list
  Texts,    // string array of the texts as stored
  Blobs,    // string array, each "%p - %d" of a blob's bytes and length
};

struct CSaveFields {
  CStream& s;
  void Flag(const char*, u8& v, Dump = Dump::Dec) { s.WriteU8(v); }
  void U32(const char*, u32& v, Dump = Dump::Dec) { s.WriteU32(v); }
  void I32(const char*, i32& v, Dump = Dump::Dec) { s.WriteI32(v); }
  void U64(const char*, u64& v, Dump = Dump::Hex64) { s.WriteU64(v); }
  void String(const char*, std::string& v, Dump = Dump::Text) { s.WriteString(v); }
  void Array(const char*, u32* v, u32 n, Dump = Dump::Sizes) {
    for (u32 i = 0; i < n; ++i) s.WriteU32(v[i]);
  }
  template <class W>
  void Words(const char*, W& v, Dump = Dump::Pointers) {
    s.WriteU32(static_cast<u32>(v.size()));
    for (u32 w : v) s.WriteU32(w);
  }
  template <class B>
  void Bytes(const char*, B& v, Dump = Dump::Address) {
    s.WriteU32(static_cast<u32>(v.size()));
    s.WriteBytes(v.data(), static_cast<u32>(v.size()));
  }
  void Strings(const char*, std::vector<std::string>& v, Dump = Dump::Texts) {
    s.WriteU32(static_cast<u32>(v.size()));
    for (const std::string& text : v) s.WriteString(text);
  }
  void Blobs(const char*, std::vector<ByteVector>& v, Dump = Dump::Blobs) {
    s.WriteU32(static_cast<u32>(v.size()));
    for (ByteVector& blob : v) Bytes(nullptr, blob);
  }
  template <class T>
  void Ref(const char*, TRef<T>& r, Dump = Dump::None) {
    s.WriteRef(r.get());
  }
};

struct CLoadFields {
  CStream& s;
  CPendingRecord& record;
  void Flag(const char*, u8& v, Dump = Dump::Dec) { v = s.ReadFlag(); }
  void U32(const char*, u32& v, Dump = Dump::Dec) { v = s.ReadU32(); }
  void I32(const char*, i32& v, Dump = Dump::Dec) { v = s.ReadI32(); }
  void U64(const char*, u64& v, Dump = Dump::Hex64) { v = s.ReadU64(); }
  void String(const char*, std::string& v, Dump = Dump::Text) { s.ReadString(v); }
  void Array(const char*, u32* v, u32 n, Dump = Dump::Sizes) {
    for (u32 i = 0; i < n; ++i) v[i] = s.ReadU32();
  }
  template <class W>
  void Words(const char*, W& v, Dump = Dump::Pointers) {
    v.resize(s.ReadCount(4));
    for (u32& w : v) w = s.ReadU32();
  }
  template <class B>
  void Bytes(const char*, B& v, Dump = Dump::Address) {
    s.ReadByteVector(v);
  }
  void Strings(const char*, std::vector<std::string>& v, Dump = Dump::Texts) {
    v.resize(s.ReadCount(4));
    for (std::string& text : v) s.ReadString(text);
  }
  void Blobs(const char*, std::vector<ByteVector>& v, Dump = Dump::Blobs) {
    v.resize(s.ReadCount(4));
    for (ByteVector& blob : v) s.ReadByteVector(blob);
  }
  template <class T>
  void Ref(const char*, TRef<T>&, Dump = Dump::None) {
    record.AddId(s.ReadU32());
  }
};

// Walks the references of a class only; every other field is passed over.
struct CRefOnlyFields {
  template <class... A>
  void Flag(A&&...) {}
  template <class... A>
  void U32(A&&...) {}
  template <class... A>
  void I32(A&&...) {}
  template <class... A>
  void U64(A&&...) {}
  template <class... A>
  void String(A&&...) {}
  template <class... A>
  void Array(A&&...) {}
  template <class... A>
  void Words(A&&...) {}
  template <class... A>
  void Bytes(A&&...) {}
  template <class... A>
  void Strings(A&&...) {}
  template <class... A>
  void Blobs(A&&...) {}
};

// Resolves the ids that Load queued; a reference to nothing or to an object
// of another class stays empty.
struct CLinkFields : CRefOnlyFields {
  CLinkFields(CStream& stream, CPendingRecord& pending) : s(stream), record(pending) {}
  CStream& s;
  CPendingRecord& record;
  template <class T>
  void Ref(const char*, TRef<T>& r, Dump = Dump::None) {
    r.reset(CObject::Cast<T>(s.FindObject(record.NextId())));
  }
};

struct CCollectFields : CRefOnlyFields {
  explicit CCollectFields(CStream& stream) : s(stream) {}
  CStream& s;
  template <class T>
  void Ref(const char*, TRef<T>& r, Dump = Dump::None) {
    if (r) r->Collect(&s);
  }
};

struct CSizeFields {
  u32 n = 0;
  void Flag(const char*, u8&, Dump = Dump::Dec) { n += 1; }
  void U32(const char*, u32&, Dump = Dump::Dec) { n += 4; }
  void I32(const char*, i32&, Dump = Dump::Dec) { n += 4; }
  void U64(const char*, u64&, Dump = Dump::Hex64) { n += 8; }
  void String(const char*, std::string& v, Dump = Dump::Text) { n += 4 + static_cast<u32>(v.size()); }
  void Array(const char*, u32*, u32 count, Dump = Dump::Sizes) { n += 4 * count; }
  template <class W>
  void Words(const char*, W& v, Dump = Dump::Pointers) { n += 4 + 4 * static_cast<u32>(v.size()); }
  template <class B>
  void Bytes(const char*, B& v, Dump = Dump::Address) {
    n += 4 + static_cast<u32>(v.size());
  }
  void Strings(const char*, std::vector<std::string>& v, Dump = Dump::Texts) {
    n += 4;
    for (const std::string& text : v) n += 4 + static_cast<u32>(text.size());
  }
  void Blobs(const char*, std::vector<ByteVector>& v, Dump = Dump::Blobs) {
    n += 4;
    for (const ByteVector& blob : v) n += 4 + static_cast<u32>(blob.size());
  }
  template <class T>
  void Ref(const char*, TRef<T>&, Dump = Dump::None) {
    n += 4;
  }
};

// Keys are padded with blanks to the class's longest dumped key.
struct CKeyWidthFields {
  size_t width = 0;
  void Key(const char* key, Dump how) {
    if (how != Dump::None) width = std::max(width, std::strlen(key));
  }
  void Flag(const char* k, u8&, Dump how = Dump::Dec) { Key(k, how); }
  void U32(const char* k, u32&, Dump how = Dump::Dec) { Key(k, how); }
  void I32(const char* k, i32&, Dump how = Dump::Dec) { Key(k, how); }
  void U64(const char* k, u64&, Dump how = Dump::Hex64) { Key(k, how); }
  void String(const char* k, std::string&, Dump how = Dump::Text) { Key(k, how); }
  void Array(const char* k, u32*, u32, Dump how = Dump::Sizes) { Key(k, how); }
  template <class W>
  void Words(const char* k, W&, Dump how = Dump::Pointers) {
    Key(k, how);
  }
  template <class B>
  void Bytes(const char* k, B&, Dump how = Dump::Address) {
    Key(k, how);
  }
  void Strings(const char* k, std::vector<std::string>&, Dump how = Dump::Texts) { Key(k, how); }
  void Blobs(const char* k, std::vector<ByteVector>&, Dump how = Dump::Blobs) { Key(k, how); }
  template <class T>
  void Ref(const char* k, TRef<T>&, Dump how = Dump::None) {
    Key(k, how);
  }
};

class CDumpFields {
 public:
  CDumpFields(CJsonLog& json, size_t width) : m_json(json), m_width(width) {}

  void Flag(const char* k, u8& v, Dump how = Dump::Dec) { Scalar(k, v, how); }
  void U32(const char* k, u32& v, Dump how = Dump::Dec) { Scalar(k, v, how); }
  void I32(const char* k, i32& v, Dump how = Dump::Dec) { Scalar(k, static_cast<u32>(v), how); }
  void U64(const char* k, u64& v, Dump how = Dump::Hex64);
  void String(const char* k, std::string& v, Dump how = Dump::Text) {
    if (how != Dump::None) m_json.AddValue(Key(k).c_str(), "%s", v.c_str());
  }
  void Array(const char* k, u32* v, u32 n, Dump how = Dump::Sizes) { List(k, v, n, how); }
  template <class W>
  void Words(const char* k, W& v, Dump how = Dump::Pointers) {
    List(k, v.data(), static_cast<u32>(v.size()), how);
  }
  template <class B>
  void Bytes(const char* k, B& v, Dump how = Dump::Address) {
    // No bytes dump as a null address, also where an empty list has room
    // in place.
    if (how != Dump::None)
      m_json.AddValue(Key(k).c_str(), "%p", v.empty() ? nullptr : static_cast<const void*>(v.data()));
  }
  void Strings(const char* k, std::vector<std::string>& v, Dump how = Dump::Texts) {
    if (how != Dump::None) m_json.AddStringArray(Key(k).c_str(), v);
  }
  void Blobs(const char* k, std::vector<ByteVector>& v, Dump how = Dump::Blobs);
  template <class T>
  void Ref(const char* k, TRef<T>& r, Dump how = Dump::None) {
    if (how != Dump::None) m_json.AddValue(Key(k).c_str(), "%p", static_cast<const void*>(r.get()));
  }

 private:
  std::string Key(const char* key) const;
  void Scalar(const char* key, u32 v, Dump how);
  void List(const char* key, const u32* v, u32 n, Dump how);

  CJsonLog& m_json;
  size_t m_width;
};

// Save, Load, Link, Collect, DiskUsed and DumpMembers of a class from its
// Fields(). Category(method) names the log category of each trace line.
template <class Derived, class Base>
class TFielded : public Base {
 public:
  using Base::Base;

  void Load(CStream* stream, CPendingRecord* record) override {
    ZQ_LOG(ZQ_LOG_TRACE, Derived::Category("Load"), "Load");
    CObject::Load(stream, record);
    CLoadFields v{*stream, *record};
    Self().Fields(v);
  }
  void Link(CStream* stream, CPendingRecord* record) override {
    CLinkFields v{*stream, *record};
    Self().Fields(v);
  }
  bool Collect(CStream* stream) override {
    if (!CObject::Collect(stream)) return false;
    CCollectFields v{*stream};
    Self().Fields(v);
    return true;
  }
  void Save(CStream* stream) override {
    ZQ_LOG(ZQ_LOG_TRACE, Derived::Category("Save"), "Save");
    CObject::Save(stream);
    CSaveFields v{*stream};
    Self().Fields(v);
  }
  u32 DiskUsed() const override {
    CSizeFields v;
    const_cast<Derived&>(Self()).Fields(v);
    return CObject::DiskUsed() + v.n;
  }
  u32 MemoryUsed() const override {
    return Base::MemoryUsed() + static_cast<u32>(sizeof(Derived) - sizeof(Base));
  }
  void DumpMembers(CJsonLog& json) override {
    CObject::DumpMembers(json);
    json.AddValue("DiskUsed", "%d", static_cast<int>(DiskUsed()));
    CKeyWidthFields width;
    Self().Fields(width);
    CDumpFields v(json, width.width);
    Self().Fields(v);
  }

  // Every loadable class's factory: log, default object, load.
  static CObject* Factory(CStream* stream) { return LoadNew<Derived>(stream, Derived::Category("Factory")); }
  static void RegisterFactory() { ZQ::RegisterFactory(Derived::s_rtti.m_szClassName, &Factory); }

 private:
  Derived& Self() { return static_cast<Derived&>(*this); }
  const Derived& Self() const { return static_cast<const Derived&>(*this); }
};

// Log categories: the data classes name the method itself; others are fixed.
inline const char* MethodCategory(const char* method) { return method; }

}  // namespace ZQ

/*
 * Keeps a tree's input and output data commands by tensor index, and records, runs, clones, saves
 * and loads them. Recording builds the new command first and swaps it into the map only once
 * nothing can fail any more, taking the replaced one out of the play contexts. In the bit-true
 * mode inputs also keep a copy of their bytes, which runs after the inputs themselves. Loading
 * takes two passes: Load reads the indices and queues the saved ids, then Link takes the ids back
 * in the same order and makes the entries.
 */
#include "Tensors.h"

#include "Config.h"
#include "Debug.h"
#include "Log.h"
#include "Program.h"
#include "Stream.h"

namespace ZQ {

ZQ_DEFINE_RTTI(CInputTensors, CCommand)
ZQ_DEFINE_RTTI(COutputTensors, CCommand)

namespace {
const char kCategory[] = "Tree";

bool BitTrueMode() { return CConfig::GetInstance().m_bDebugBitTrue.load(std::memory_order_relaxed) != 0; }

// The class name without its C, as the tensors' log lines name them.
const char* TensorsName(const CObject& tensors) { return tensors.GetClassName() + 1; }

// Two tensors of one tree on one memory (an in-place job) enter the same
// recorded range at play, and the binding entered last serves both. The
// recording cannot tell them apart afterwards; only here can it say so.
void WarnOfSharedMemory(const CTensors& tensors, i32 index, const void* ptr, u32 size) {
  CCommand* top = const_cast<CTensors*>(&tensors);
  // Climbs to the top of the tree so that the search covers the tensors of every branch; the step
  // limit ends the climb even if the parent links form a ring.
  for (int depth = 0; top->m_pParent && depth < 4096; ++depth) top = top->m_pParent;
  std::vector<CObject*> found;
  top->FindAll(found, nullptr, &CInputTensors::s_rtti, false);
  top->FindAll(found, nullptr, &COutputTensors::s_rtti, false);
  const u64 start = reinterpret_cast<uintptr_t>(ptr);
  for (CObject* object : found) {
    const auto* other = static_cast<const CTensors*>(object);
    for (const auto& entry : other->m_kDynamicData) {
      // This runs before the commit, so the slot may still hold the data about to be replaced.
      // Sharing memory with that one is no conflict.
      if (!entry.second || (other == &tensors && entry.first == index)) continue;
      const CDynamicData& data = *entry.second;
      const u64 otherStart = reinterpret_cast<uintptr_t>(data.m_kRecordedRanges.FirstStart());
      // The ranges are half-open: with start 0x1000 and size 0x100, data starting at 0x1100 only
      // touches the range and is passed over, while data starting at 0x10ff overlaps it. A zero
      // start means there is no recorded range to compare.
      if (otherStart == 0 || otherStart >= start + size || start >= otherStart + data.m_size) continue;
      ZQ_LOG(ZQ_LOG_WARN, nullptr,
             "%s: DynamicData[%d] (%p, %u bytes) lies on the memory of %s DynamicData[%d] (%p, %u bytes); at play "
             "the binding entered last serves both",
             TensorsName(tensors), index, ptr, size, TensorsName(*other), entry.first,
             data.m_kRecordedRanges.FirstStart(), data.m_size);
    }
  }
}
}  // namespace

u32 CTensors::Record(i32 index, void* ptr, u32 size, void* fdPtr) {
  TRef<CDynamicData> data;
  if (u32 result = MakeRecord(index, ptr, size, fdPtr, data)) return result;
  Commit(index, std::move(data));
  return ZQ_OK;
}

u32 CTensors::MakeRecord(i32 index, void* ptr, u32 size, void* fdPtr, TRef<CDynamicData>& data) {
  data = new CDynamicData;
  // On a failure the map is untouched and the code goes back to the caller, whose reference still
  // holds the unused command.
  if (u32 result = data->Record(index, ptr, size, fdPtr)) return result;
  WarnOfSharedMemory(*this, index, ptr, size);
  return ZQ_OK;
}

void CTensors::Commit(i32 index, TRef<CDynamicData> data) {
  TRef<CDynamicData>& slot = m_kDynamicData[index];
  // The old data must leave the play contexts while the slot still refers to it, as the next line
  // drops that reference. An index seen for the first time gets a null slot from the lookup above
  // and skips this.
  if (slot) slot->m_kPlayEntries.Leave();
  slot = std::move(data);
}

CDynamicData* CTensors::GetDynamicData(i32 index) const {
  auto it = m_kDynamicData.find(index);
  return it == m_kDynamicData.end() ? nullptr : it->second.get();
}

// Runs the data in ascending index order and stops at the first failure; the entries before it
// have already run and are not undone.
u32 CTensors::RunDynamicData(u32 typeMask, CPlayContext* playContext, const char* owner) {
  for (const auto& entry : m_kDynamicData) {
    if (!entry.second) continue;
    if (u32 result = entry.second->Run(typeMask, playContext)) {
      ZQ_LOG(ZQ_LOG_ERROR, nullptr, "%s: DynamicData[%d] is fail", owner, entry.first);
      return result;
    }
  }
  return ZQ_OK;
}

void CTensors::CloneDynamicDataInto(CTensors& copy) const {
  copy.SetName(GetName());
  // Each data command is cloned, not shared, so the copy can be recorded anew without changing
  // this one. Entries without data are left out.
  for (const auto& entry : m_kDynamicData)
    if (entry.second) copy.m_kDynamicData[entry.first] = static_cast<CDynamicData*>(entry.second->Clone());
}

void CTensors::Load(CStream* stream, CPendingRecord* record) {
  ZQ_LOG(ZQ_LOG_TRACE, kCategory, "Load");
  CObject::Load(stream, record);
  // Each entry takes 8 bytes, a 4-byte index and a 4-byte id. ReadCount refuses a count the
  // remaining bytes cannot hold, which bounds the resize below: with 20 bytes left, 2 passes and 3
  // fails the load with a count of 0.
  u32 n = stream->ReadCount(8);
  m_kLoadedIndices.resize(n);
  for (i32& index : m_kLoadedIndices) {
    index = stream->ReadI32();
    record->AddId(stream->ReadU32());
  }
}

void CTensors::Link(CStream* stream, CPendingRecord* record) {
  // A reference to nothing, to another class, or to data of another index
  // is dropped: the binding functions find data by this index. Of an index
  // saved twice the first stays, as the first object of a saved id does.
  for (i32 index : m_kLoadedIndices) {
    // An id is taken for every index, even when the entry is then dropped; otherwise the later
    // indices would be paired with the wrong ids.
    CDynamicData* data = Cast<CDynamicData>(stream->FindObject(record->NextId()));
    if (data && data->m_id == index) m_kDynamicData.try_emplace(index, data);
  }
  m_kLoadedIndices.clear();
  m_kLoadedIndices.shrink_to_fit();
}

bool CTensors::Collect(CStream* stream) {
  if (!CObject::Collect(stream)) return false;
  for (const auto& entry : m_kDynamicData)
    if (entry.second) entry.second->Collect(stream);
  return true;
}

void CTensors::Save(CStream* stream) {
  ZQ_LOG(ZQ_LOG_TRACE, kCategory, "Save");
  CObject::Save(stream);
  // The count includes entries without data, so the loop below must write a pair for those too.
  stream->WriteU32(static_cast<u32>(m_kDynamicData.size()));
  for (const auto& entry : m_kDynamicData) {
    stream->WriteI32(entry.first);
    stream->WriteRef(entry.second.get());
  }
}

// Must follow the layout Save writes: a 4-byte count and 8 bytes per entry, so 3 entries add 28
// bytes to the base's size.
u32 CTensors::DiskUsed() const { return CObject::DiskUsed() + 4 + 8 * static_cast<u32>(m_kDynamicData.size()); }

void CTensors::DumpMembers(CJsonLog& json) {
  CObject::DumpMembers(json);
  json.AddValue("DiskUsed", "%d", static_cast<int>(DiskUsed()));
  std::vector<CObject*> objects;
  objects.reserve(m_kDynamicData.size());
  for (const auto& entry : m_kDynamicData) objects.push_back(entry.second.get());
  json.AddObjectArray("DynamicData", objects);
}

void CInputTensors::RegisterFactory() { ZQ::RegisterFactory(s_rtti.m_szClassName, &CInputTensors::Factory); }
CObject* CInputTensors::Factory(CStream* stream) { return LoadNew<CInputTensors>(stream, kCategory); }

CObject* CInputTensors::Clone() const {
  auto* copy = new CInputTensors;
  CloneDynamicDataInto(*copy);
  for (const SBitTrueInput& input : m_kInputsForBitTrue)
    if (input.data)
      copy->m_kInputsForBitTrue.push_back(SBitTrueInput{input.index, static_cast<CStaticData*>(input.data->Clone())});
  return copy;
}

u32 CInputTensors::Record(i32 index, void* ptr, u32 size, void* fdPtr) {
  if (!BitTrueMode()) return CTensors::Record(index, ptr, size, fdPtr);
  TRef<CDynamicData> data;
  if (u32 result = MakeRecord(index, ptr, size, fdPtr, data)) return result;
  // Everything that allocates comes before the input is committed, so that
  // a failure leaves the input and its copy as they were.
  TRef<CStaticData> copy(new CStaticData);
  // The copy takes the input's own keys: it cannot fail once the input did not.
  if (u32 result = copy->Record(ptr, size)) return result;
  SBitTrueInput* held = nullptr;
  for (SBitTrueInput& input : m_kInputsForBitTrue) {
    if (input.index == index) {
      held = &input;
      break;
    }
  }
  // Room is made here so that the push_back after the commit cannot need memory. A full list of 4
  // asks for 2 * 4 + 1 = 9; the 1 lets an empty list grow.
  if (!held && m_kInputsForBitTrue.size() == m_kInputsForBitTrue.capacity())
    m_kInputsForBitTrue.reserve(2 * m_kInputsForBitTrue.size() + 1);
  Commit(index, std::move(data));
  if (!held) {
    m_kInputsForBitTrue.push_back(SBitTrueInput{index, std::move(copy)});
    return ZQ_OK;
  }
  // A repeated index replaces its copy in place, which keeps the list in the order of first
  // recording.
  if (held->data) held->data->m_kPlayEntries.Leave();
  held->data = std::move(copy);
  return ZQ_OK;
}

u32 CInputTensors::Run(u32 typeMask, CPlayContext* playContext) {
  ZQ_LOG(ZQ_LOG_TRACE, kCategory, "Run");
  if (u32 result = RunDynamicData(typeMask, playContext, "InputTensors")) return result;
  // The mode is read again at play: copies kept from an earlier recording stay unused while it is
  // off.
  if (!BitTrueMode()) return ZQ_OK;
  // Each copy enters its input's recorded start with its own buffer, so it
  // replaces the range the input has just entered.
  for (const SBitTrueInput& input : m_kInputsForBitTrue) {
    if (!input.data) continue;
    if (u32 result = input.data->Run(typeMask, playContext)) {
      ZQ_LOG(ZQ_LOG_ERROR, nullptr, "InputTensors: InputsForBitTrue[%d] is fail", input.index);
      return result;
    }
  }
  return ZQ_OK;
}

void CInputTensors::Load(CStream* stream, CPendingRecord* record) {
  CTensors::Load(stream, record);
  // These ids are queued behind those of the base class, so Link must let the base take its own
  // first.
  u32 m = stream->ReadCount(8);
  m_kLoadedCopyIndices.resize(m);
  for (i32& index : m_kLoadedCopyIndices) {
    index = stream->ReadI32();
    record->AddId(stream->ReadU32());
  }
}

void CInputTensors::Link(CStream* stream, CPendingRecord* record) {
  CTensors::Link(stream, record);
  for (i32 index : m_kLoadedCopyIndices) {
    // Unlike the entries of the base class, a copy is accepted without comparing indices, and a
    // repeated index adds another item.
    if (CStaticData* data = Cast<CStaticData>(stream->FindObject(record->NextId())))
      m_kInputsForBitTrue.push_back(SBitTrueInput{index, data});
  }
  m_kLoadedCopyIndices.clear();
  m_kLoadedCopyIndices.shrink_to_fit();
}

bool CInputTensors::Collect(CStream* stream) {
  if (!CTensors::Collect(stream)) return false;
  for (const SBitTrueInput& input : m_kInputsForBitTrue)
    if (input.data) input.data->Collect(stream);
  return true;
}

void CInputTensors::Save(CStream* stream) {
  CTensors::Save(stream);
  stream->WriteU32(static_cast<u32>(m_kInputsForBitTrue.size()));
  for (const SBitTrueInput& input : m_kInputsForBitTrue) {
    stream->WriteI32(input.index);
    stream->WriteRef(input.data.get());
  }
}

u32 CInputTensors::MemoryUsed() const {
  return CCommand::MemoryUsed() + static_cast<u32>(sizeof(CInputTensors) - sizeof(CCommand));
}

u32 CInputTensors::DiskUsed() const {
  // Adds a second count and 8 bytes per copy: 2 inputs with 2 copies come to 20 + 20 = 40 bytes
  // beyond CObject's part.
  return CTensors::DiskUsed() + 4 + 8 * static_cast<u32>(m_kInputsForBitTrue.size());
}

void COutputTensors::RegisterFactory() { ZQ::RegisterFactory(s_rtti.m_szClassName, &COutputTensors::Factory); }
CObject* COutputTensors::Factory(CStream* stream) { return LoadNew<COutputTensors>(stream, kCategory); }

CObject* COutputTensors::Clone() const {
  auto* copy = new COutputTensors;
  CloneDynamicDataInto(*copy);
  return copy;
}

u32 COutputTensors::Run(u32 typeMask, CPlayContext* playContext) {
  ZQ_LOG(ZQ_LOG_TRACE, kCategory, "Run");
  return RunDynamicData(typeMask, playContext, "OutputTensors");
}

void LeavePlayContexts(CCommand* command) {
  if (!command) return;
  // The class records are compared by address, so only these exact classes match; any other
  // command is left as it is.
  const CRtti* rtti = command->GetRtti();
  if (rtti == &CStaticData::s_rtti) {
    static_cast<CStaticData*>(command)->m_kPlayEntries.Leave();
  } else if (rtti == &CDynamicData::s_rtti) {
    static_cast<CDynamicData*>(command)->m_kPlayEntries.Leave();
  } else if (rtti == &CInputTensors::s_rtti || rtti == &COutputTensors::s_rtti) {
    auto* tensors = static_cast<CTensors*>(command);
    for (const auto& entry : tensors->m_kDynamicData)
      if (entry.second) entry.second->m_kPlayEntries.Leave();
    // Done whatever the bit-true mode is now, since the copies may have entered while it was on.
    if (rtti == &CInputTensors::s_rtti)
      for (const CInputTensors::SBitTrueInput& input : static_cast<CInputTensors*>(command)->m_kInputsForBitTrue)
        if (input.data) input.data->m_kPlayEntries.Leave();
  }
}

u32 COutputTensors::MemoryUsed() const {
  // Adds only what this class's object is larger than a CCommand; the map's nodes and the data
  // commands are not in that difference.
  return CCommand::MemoryUsed() + static_cast<u32>(sizeof(COutputTensors) - sizeof(CCommand));
}

}  // namespace ZQ

/*
 * Turns an FST into a byte stream in which a state's id is where its bytes begin, and decodes
 * single states back from it. The writer sorts states into chains and full records (RunLengths,
 * then Owners), then rewrites the whole data area until positions settle, since a position depends
 * on the width of the targets written before it. The reader splits ids at m_chainSize: below it
 * lie chain labels, from it on full records. It checks only that an id lies in the data, so ids
 * must come from the initial state, an arc or the source map.
 */
#include "fst/formats/fst_packed.h"

#include <cstring>

#include "fst/formats/fst_bytes.h"
#include "fst/formats/fst_compact.h"
#include "fst/formats/fst_record_writer.h"

namespace orvex {

namespace {

constexpr uint8_t kChainEnd = 0x80;
// Passes shrink positions monotonically, so they settle; this bounds them anyway.
constexpr uint32_t kMaxPasses = 64;

// Encodes an FST in the packed format. Working arrays have one entry per
// state id up to the largest reached id M.
class PackedWriter : public FSTRecordWriter {
 public:
  PackedWriter(OOCAllocator& heap, FST* source) : FSTRecordWriter(heap, source, kFSTPackedIdTooLarge) {
    m_reserved = FSTPackedHeaderSize;
  }
  ~PackedWriter() {
    m_heap.Free(m_len);
    m_heap.Free(m_owner);
  }

  Error Run(uint8_t** buffer, uint32_t* size);

 private:
  Error RunLengths();
  void Owners();
  Error Pass(bool* changed);
  Error WriteChain(uint32_t head);
  Error WriteFull(uint32_t id, bool* changed);

  uint32_t* m_len = nullptr;
  uint32_t* m_owner = nullptr;
  uint32_t m_chainSize = 0;
};

// Counts how many qualifying states follow one another from each state, itself included; zero
// means it does not qualify. If 5 leads to 6, 6 to 7, and 7 does not qualify, the lengths are 2, 1
// and 0.
Error PackedWriter::RunLengths() {
  for (uint32_t u = 0; u < m_n; ++u) {
    uint32_t count = 0;
    for (uint32_t cur = u;;) {
      // A length found earlier finishes the count without walking the tail again.
      if (m_len[cur] != 0) {
        count += m_len[cur];
        break;
      }
      if (!m_qualifies[cur]) break;
      // The limit also ends the walk round a ring of qualifying states, which would otherwise go
      // on for ever.
      if (++count >= FSTPackedMaxRun) return err_GenerateErrorLimit(kFSTPackedRunTooLong);
      cur = m_target[cur];
    }
    m_len[u] = count;
  }
  return kOk;
}

// The longest run through a state owns it; a chain is what its head owns.
void PackedWriter::Owners() {
  // Suppose 4 and 5 both lead to 6, where both runs of length 2 end. State 4 claims 4 and 6; state
  // 5 claims itself and stops at 6, since on equal length the present owner stays. The result is a
  // chain of 4 and 6, and a chain of 5 alone whose end target points into the first.
  for (uint32_t u = 0; u < m_n; ++u) {
    uint32_t cur = u;
    for (uint32_t k = 0; k < m_len[u]; ++k, cur = m_target[cur]) {
      // The present owner's run covers the rest as well, so stopping here keeps a chain a gapless
      // start of its head's run.
      if (m_owner[cur] != kNone && m_len[m_owner[cur]] >= m_len[u]) break;
      m_owner[cur] = u;
    }
  }
}

// Labels 5 and 9 with end target 0x40 become 00 05 00 09 80 00 00 40. The two states sit at
// offsets 0 and 2 of the chain, so either can be entered directly.
Error PackedWriter::WriteChain(uint32_t head) {
  uint32_t last = head;
  for (uint32_t cur = head; m_owner[cur] == head; cur = m_target[cur]) {
    // A chain label is 2 bytes; after the first, its top bit would read as the end.
    const uint32_t limit = cur == head ? 0xFFFFu : 0x7FFFu;
    if (m_label[cur] < 0 || static_cast<uint32_t>(m_label[cur]) > limit) return err_GenerateErrorLimit(kFSTPackedLabelOutOfRange);
    // Chain records have fixed widths and come first in the data, so these positions are the same
    // in each pass.
    m_pos[cur] = Offset();
    uint8_t b[2];
    vx_PutUBE(b, static_cast<uint32_t>(m_label[cur]), 2);
    VX_TRY(Put(b, 2));
    last = cur;
  }
  const uint32_t target = m_pos[m_target[last]];
  uint8_t b[4];
  // A target without a position yet keeps its place for a later pass; one
  // that never gets a record (a dangling arc) keeps all bits set.
  vx_PutUBE(b, target, 4);
  b[0] |= kChainEnd;
  return Put(b, 4);
}

Error PackedWriter::WriteFull(uint32_t id, bool* changed) {
  FSTState* s = nullptr;
  VX_TRY(m_source->FetchState(id, FSTQueryAny, &s));
  if (s == nullptr) return kOk;
  Place(id, changed);
  uint8_t rec[FSTCompactMaxArcSize];
  // Moves flag bits 31-28 into bits 7-4 of the lead byte; Flags undoes the shift when reading.
  rec[0] = static_cast<uint8_t>(s->Flags() >> 24);
  uint32_t n = 1;
  if ((s->Flags() & FSTFlagStateIsFinal) != 0) {
    vx_PutUBE(rec + 1, static_cast<uint32_t>(s->finalWeight), 4);
    n += 4;
  }
  Error err = Put(rec, n);
  for (uint32_t k = 0; !err && k < s->nbrEpsilonArcs + s->nbrArcs; ++k) {
    // A copy, because the target is replaced by a packed position and the source's own arc must
    // not change.
    FSTArc arc = k < s->nbrEpsilonArcs ? s->epsilonArcs[k] : s->arcs[k - s->nbrEpsilonArcs];
    arc.target = PositionOf(arc.target);
    // Code 0 ends the list: such an arc takes a 2-byte target instead.
    uint8_t code = FSTCompact_ArcCode(arc);
    if (code == 0) code = FSTCompact_ArcCode(arc, 1);
    err = Put(rec, FSTCompact_WriteArc(arc, code, rec));
  }
  rec[0] = 0;
  if (!err) err = Put(rec, 1);
  err_KeepFirst(err, FST::ReturnStateFn(s));
  return err;
}

Error PackedWriter::Pass(bool* changed) {
  m_data->Truncate(0);
  for (uint32_t h = 0; h < m_n; ++h)
    if (m_owner[h] == h) VX_TRY(WriteChain(h));
  // The chains are complete here, so the current offset is the border by which the reader tells
  // chain ids from full records.
  m_chainSize = Offset();
  for (uint32_t id = 0; id < m_n; ++id)
    if (m_owner[id] == kNone) VX_TRY(WriteFull(id, changed));
  return kOk;
}

Error PackedWriter::Run(uint8_t** buffer, uint32_t* size) {
  VX_TRY(Begin());
  VX_TRY(m_heap.CallocArray(m_n, &m_len));
  VX_TRY(m_heap.MallocArray(m_n, &m_owner));
  for (uint32_t i = 0; i < m_n; ++i) m_owner[i] = kNone;
  VX_TRY(RunLengths());
  Owners();
  // The first pass gives chain ends aimed at later chains no position yet.
  bool changed = true;
  // Only full records report a change, so the second pass is forced: without it, a chain that ends
  // at a later record could keep the missing target. The loop stops after a pass without changes,
  // when the bytes written agree with the positions they mention.
  for (uint32_t pass = 0; changed || pass < 2; ++pass) {
    if (pass == kMaxPasses) return err_GenerateErrorInternal();
    changed = false;
    VX_TRY(Pass(&changed));
  }
  uint32_t initial = kNone;
  VX_TRY(m_source->GetInitialStateId(&initial));
  const uint32_t total = FSTPackedHeaderSize + Offset();
  uint8_t* buf = nullptr;
  VX_TRY(m_heap.MallocArray(total, &buf));
  // The initial state is stored as its packed position. The count field is 0, as ids here are
  // offsets and not a dense range.
  vx_PutStoredHeader(buf, FSTPackedVersion, FSTClassPacked, m_source->GetType(), m_source->GetProperties(),
                     initial < m_n ? m_pos[initial] : kNone, 0);
  vx_PutUBE(buf + 36, m_chainSize, 4);
  const uint8_t* data = nullptr;
  VX_TRY(m_data->BorrowBuffer(&data));
  if (total > FSTPackedHeaderSize) std::memcpy(buf + FSTPackedHeaderSize, data, total - FSTPackedHeaderSize);
  *buffer = buf;
  *size = total;
  return kOk;
}

}  // namespace

uint32_t FSTPacked_GetArcSize(uint8_t code) { return FSTCompact_FieldsSize(code); }

Error FSTPacked_ChainState(FST* fst, uint32_t id, const uint8_t* p, uint32_t left, FSTState** state) {
  // Two label bytes, then either the next state's label or the end target.
  if (left < 3 || ((p[2] & kChainEnd) != 0 && left < 6)) return err_GenerateErrorData(kFSTWrongBuffer);
  // At id 0, bytes 00 05 00 give input 5 and target 0 + 2 = 2. At id 2, bytes 00 09 80 00 00 40
  // give input 9 and target 0x80000040 without its top bit, 0x40.
  const FSTArc arc{(p[2] & kChainEnd) != 0 ? vx_GetUBE(p + 2, 4) & 0x7FFFFFFFu : id + 2,
                   static_cast<int32_t>(vx_GetUBE(p, 2)), FSTEpsilonId, 0};
  FSTState* s = nullptr;
  VX_TRY(fst->StatePool()->PopFSTState(&s));
  s->stateId = id;
  s->finalWeight = FSTWeightInfinite;
  Error err = s->ReserveArcsInternal(1);
  if (err) {
    err_KeepFirst(err, FST::ReturnStateFn(s));
    return err;
  }
  s->arcs[0] = arc;
  s->nbrArcs = 1;
  *state = s;
  return kOk;
}

Error FSTPacked::Init(FSTStatePool* pool, uint32_t size, const uint8_t* buffer, OOCAllocator* bufferAlloc) {
  VX_TRY(InitBase(pool, size, buffer));
  if (m_classId != FSTClassPacked || size < FSTPackedHeaderSize) return err_GenerateErrorData(kFSTWrongBuffer);
  m_pData = buffer + FSTPackedHeaderSize;
  m_dataSize = size - FSTPackedHeaderSize;
  m_chainSize = vx_GetUBE(buffer + 36, 4);
  if (m_chainSize > m_dataSize) return err_GenerateErrorData(kFSTWrongBuffer);
  Adopt(bufferAlloc);
  return kOk;
}

Error FSTPacked::Create(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool, uint32_t size,
                        const uint8_t* buffer, OOCAllocator* bufferAlloc, FSTPacked** out) {
  return OOC_CreateObject(
      mem, out, [&](FSTPacked* f) { return f->Init(pool, size, buffer, bufferAlloc); }, &mem, &heap);
}

Error FSTPacked::CreateFromFST(OOCAllocator& mem, OOCAllocator& heap, FST* source, FSTPacked** out) {
  *out = nullptr;
  PackedWriter writer(heap, source);
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  VX_TRY(writer.Run(&buffer, &size));
  Error err = Create(mem, heap, source->StatePool(), size, buffer, &heap, out);
  // A failed Create leaves the buffer with the caller. The map is taken from the writer only after
  // success, so this path has no map to free.
  if (err) {
    heap.Free(buffer);
    return err;
  }
  uint32_t mapSize = 0;
  uint32_t* map = writer.TakeMap(&mapSize);
  (*out)->AdoptMap(map, mapSize);
  return kOk;
}

Error FSTPacked::Flags(uint32_t id, uint32_t* flags) const {
  // FetchState subtracts id from m_dataSize and depends on this test to stay above zero. A chain
  // id has no lead byte and so no flags; elsewhere a lead byte of 0x50 gives 0x50000000.
  if (id >= m_dataSize) return err_GenerateErrorData(kFSTStateOutOfRange);
  *flags = id < m_chainSize ? 0 : static_cast<uint32_t>(m_pData[id] & 0xF0) << 24;
  return kOk;
}

Error FSTPacked::GetStateFlags(uint32_t id, uint32_t* flags) { return Flags(id, flags); }

Error FSTPacked::GetFinalStateWeight(uint32_t id, FSTWeight* weight) {
  uint32_t flags = 0;
  VX_TRY(Flags(id, &flags));
  *weight = (flags & FSTFlagStateIsFinal) != 0 ? 0 : FSTWeightInfinite;
  return kOk;
}

Error FSTPacked::GetMaxStateId(uint32_t* id) {
  *id = FSTNoStateId;
  return kOk;
}

Error FSTPacked::FetchState(uint32_t id, uint32_t query, FSTState** state) {
  *state = nullptr;
  uint32_t flags = 0;
  VX_TRY(Flags(id, &flags));
  if (!FST_CheckQuery(flags, query)) return kOk;
  const uint8_t* p = m_pData + id;
  const uint32_t left = m_dataSize - id;
  if (id < m_chainSize) return FSTPacked_ChainState(this, id, p, left, state);
  const bool final = (flags & FSTFlagStateIsFinal) != 0;
  // A final state has its 4-byte weight between the lead byte and the arcs.
  const uint32_t start = final ? 5 : 1;
  if (left < start) return err_GenerateErrorData(kFSTWrongBuffer);
  FSTState* s = nullptr;
  VX_TRY(PopState(id, flags, final ? 0 : FSTWeightInfinite, &s));
  Error err = FSTCompact_DecodeArcs(p + start, left - start, true, s);
  // The state is handed out only after its arcs have decoded; on failure it goes back to the pool
  // and *state stays null.
  if (err) {
    err_KeepFirst(err, FST::ReturnStateFn(s));
    return err;
  }
  *state = s;
  return kOk;
}

}  // namespace orvex

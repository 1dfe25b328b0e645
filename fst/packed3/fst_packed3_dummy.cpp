/*
 * Turns a direct state id into flags, a final weight or a whole FSTState by reading little-endian
 * 32-bit words from byte 4 * id of the records area. The decoding is written once, as templates
 * over a source of words, and the public calls differ in the source they build. Start has to
 * succeed before Word or Remaining is used, since it sets the position they count from. The
 * streamed sources share one window held in the decoder, and Start empties it, so two fetches on
 * one streamed decoder must not interleave.
 */
#include "fst/packed3/fst_packed3_dummy.h"

#include <cstring>

#include "fst/formats/fst_bytes.h"

namespace orvex {

namespace {

Error Wrong() { return err_GenerateErrorData(kFSTWrongBuffer); }

// Words of the records area in memory, from a record's start on; reading
// past the area is a data error.
struct MemorySource {
  const uint8_t* records;
  uint64_t size;
  uint64_t pos = 0;
  Error Start(uint32_t id) {
    // The product is taken in 64 bits: id 0x40000000 gives 4 GiB here and fails the range test,
    // where a 32-bit product would wrap to 0.
    pos = 4ull * id;
    return pos < size ? kOk : err_GenerateErrorData(kFSTStateOutOfRange);
  }
  uint64_t Remaining() const { return size - pos; }
  Error Word(uint32_t* w) {
    if (size - pos < 4) return Wrong();
    *w = vx_GetU32LE(records + pos);
    pos += 4;
    return kOk;
  }
};

// The same words read through a random reader into a 16-byte window.
struct StreamSource {
  RandomReader* reader;
  FSTStreamedPacked3DummyData::Window& w;
  uint64_t base;  // stream offset of the records area
  uint64_t size;
  uint64_t pos = 0;  // position in the area of the next word handed out
  Error Start(uint32_t id) {
    pos = 4ull * id;
    if (pos >= size) return err_GenerateErrorData(kFSTStateOutOfRange);
    w.pos = w.have = 0;
    w.next = base + pos;
    return reader->Seek(static_cast<uint32_t>(w.next));
  }
  uint64_t Remaining() const { return size - pos; }
  Error Word(uint32_t* v) {
    // Relies on pos <= size, which holds once Start has succeeded; otherwise the subtraction would
    // wrap.
    if (size - pos < 4) return Wrong();
    // Refills when less than a word is unread, keeping the rest at the front. With 24 bytes left
    // in the area the first refill reads 16 and the next 8. Unread bytes plus left equal size -
    // pos, so after the check above a refill yields at least one word.
    if (w.have - w.pos < 4) {
      const uint32_t rest = w.have - w.pos;
      std::memmove(w.buf, w.buf + w.pos, rest);
      uint64_t want = sizeof(w.buf) - rest;
      const uint64_t left = base + size - w.next;
      if (want > left) want = left;
      VX_TRY(reader->Read(w.buf + rest, static_cast<uint32_t>(want)));
      w.next += want;
      w.pos = 0;
      w.have = rest + static_cast<uint32_t>(want);
    }
    *v = vx_GetU32LE(w.buf + w.pos);
    w.pos += 4;
    pos += 4;
    return kOk;
  }
};

}  // namespace

// Keeps a pointer into the owner's table 0, so that table must be set before the decoder is built
// and stay in place while it is used.
FSTPacked3DummyBase::FSTPacked3DummyBase(FSTBasePacked3* owner)
    : FSTPacked3Decoder(owner),
      m_pTable(owner->Tables()[0].data),
      m_nbrRows(owner->Tables()[0].size / FSTPacked3WideArcLabelRowSize),
      m_firstManaged(owner->FirstManagedStateId()) {}

template <class Source>
Error FSTPacked3DummyBase::Flags(Source& src, uint32_t id, uint32_t* flags) {
  VX_TRY(src.Start(id));
  uint32_t w0 = 0;
  VX_TRY(src.Word(&w0));
  *flags = w0 & FSTStateFlagsMask;
  return kOk;
}

template <class Source>
Error FSTPacked3DummyBase::Weight(Source& src, uint32_t id, FSTWeight* weight) {
  uint32_t flags = 0, w = 0;
  *weight = 0;
  VX_TRY(Flags(src, id, &flags));
  if ((flags & FSTFlagStateIsFinal) == 0) return kOk;
  // Flags has consumed the first word, so the next word of the same source is the weight.
  VX_TRY(src.Word(&w));
  *weight = static_cast<FSTWeight>(w);
  return kOk;
}

template <class Source>
Error FSTPacked3DummyBase::Fetch(Source& src, uint32_t id, uint32_t query, FSTState** out) {
  *out = nullptr;
  uint32_t w0 = 0, w = 0;
  VX_TRY(src.Start(id));
  VX_TRY(src.Word(&w0));
  const uint32_t flags = w0 & FSTStateFlagsMask;
  // A state that does not match the query is no error: the caller gets kOk and a null state.
  if (!FST_CheckQuery(flags, query)) return kOk;
  const uint32_t n = w0 & FSTPacked3DummyArcCountMask;
  const bool final = (flags & FSTFlagStateIsFinal) != 0;
  // The whole record must lie in the area before room is made for its arcs.
  if (src.Remaining() / 4 < (final ? 1u : 0u) + 2ull * n) return Wrong();
  FSTWeight weight = 0;
  if (final) {
    VX_TRY(src.Word(&w));
    weight = static_cast<FSTWeight>(w);
  }
  FSTState* s = nullptr;
  VX_TRY(m_pOwner->PopState(id, flags, weight, &s));
  // Room for n plain arcs covers the case where none is an epsilon arc. From here errors leave
  // through the loop, not VX_TRY, because s must be handed back first.
  Error err = s->ReserveArcsInternal(n);
  for (uint32_t k = 0; !err && k < n; ++k) {
    uint32_t row = 0, target = 0;
    err = src.Word(&row);
    if (!err) err = src.Word(&target);
    if (!err && row >= m_nbrRows) err = Wrong();
    if (err) break;
    const uint8_t* r = m_pTable + FSTPacked3WideArcLabelRowSize * row;
    // Managed targets are stored relative to the first managed id: index 5 with the managed bit
    // and m_firstManaged 1000 becomes 1005, without the bit it stays 5.
    FSTArc a{(target & FSTPacked3DummyTargetMask) + ((target & FSTPacked3DummyManagedTarget) != 0 ? m_firstManaged : 0),
             static_cast<int32_t>(vx_GetU32LE(r)), static_cast<int32_t>(vx_GetU32LE(r + 4)),
             static_cast<FSTWeight>(vx_GetU32LE(r + 8))};
    if (a.input == FSTEpsilonId) {
      err = s->ReserveEpsilonArcsInternal(s->nbrEpsilonArcs + 1);
      if (!err) s->epsilonArcs[s->nbrEpsilonArcs++] = a;
    } else {
      s->arcs[s->nbrArcs++] = a;
    }
  }
  if (err) {
    (void)FST::ReturnStateFn(s);
    return err;
  }
  *out = s;
  return kOk;
}

Error FSTPacked3DummyData::FetchDirectState(uint32_t id, uint32_t query, FSTState** out) {
  MemorySource src{m_pRecords, m_pOwner->RecordsSize()};
  return Fetch(src, id, query, out);
}

Error FSTPacked3DummyData::FetchDirectStateFlags(uint32_t id, uint32_t* flags) {
  MemorySource src{m_pRecords, m_pOwner->RecordsSize()};
  return Flags(src, id, flags);
}

Error FSTPacked3DummyData::FetchDirectStateWeight(uint32_t id, FSTWeight* weight) {
  MemorySource src{m_pRecords, m_pOwner->RecordsSize()};
  return Weight(src, id, weight);
}

Error FSTStreamedPacked3DummyData::FetchDirectState(uint32_t id, uint32_t query, FSTState** out) {
  StreamSource src{m_pReader, m_window, m_pOwner->RecordsOffset(), m_pOwner->RecordsSize()};
  return Fetch(src, id, query, out);
}

Error FSTStreamedPacked3DummyData::FetchDirectStateFlags(uint32_t id, uint32_t* flags) {
  StreamSource src{m_pReader, m_window, m_pOwner->RecordsOffset(), m_pOwner->RecordsSize()};
  return Flags(src, id, flags);
}

Error FSTStreamedPacked3DummyData::FetchDirectStateWeight(uint32_t id, FSTWeight* weight) {
  StreamSource src{m_pReader, m_window, m_pOwner->RecordsOffset(), m_pOwner->RecordsSize()};
  return Weight(src, id, weight);
}

}  // namespace orvex

/*
 * Decodes states from a byte stream that saves space through two lookup tables and through
 * differences from earlier arcs. Init walks the sections in order (header, optional branch factor,
 * triples, chain labels, data) and keeps a pointer to each table. A lookup opens a cursor at the
 * id, an offset into the data; Lead reads the first byte and the fields tied to it, and the same
 * cursor carries on into DecodeChain or DecodeArcs. The cursor's position is thus part of the
 * decoding state, and reads have to happen in stored order.
 */
#include "fst/formats/fst_packed2.h"

#include "fst/formats/fst_bytes.h"
#include "fst/formats/fst_read_window.h"
#include "fst/fst_state.h"

namespace orvex {

namespace {

// Width must be 1 to 4 bytes. For v = 0xFF and width 1, 0xFF ^ 0x80 = 0x7F, and 0x7F - 0x80 = -1.
int32_t SignExtend(uint32_t v, uint32_t width) {
  const uint32_t sign = 1u << (8 * width - 1);
  return width == 4 ? static_cast<int32_t>(v) : static_cast<int32_t>((v ^ sign) - sign);
}

// Field widths by 2-bit code. Codes 0 and 1 take no bytes, since they mean epsilon and a repeat of
// an earlier value. DecodeArcs must read exactly these widths, or the size it reserves is wrong.
constexpr uint32_t kInputBytes[4] = {0, 0, 1, 2};
constexpr uint32_t kOutputBytes[4] = {0, 0, 3, 4};

// A target field that holds either an id or, top bit set, a distance back
// from the field's own offset p.
bool RelativeOrAbsolute(uint32_t field, uint32_t width, uint32_t p, uint32_t* target) {
  // With width 1 and p = 100, 0x45 is the id 69, while 0x85 is a distance of 5 and gives 95. A
  // distance beyond p returns false with a wrapped target that must not be used.
  const uint32_t top = 1u << (8 * width - 1);
  if ((field & top) == 0) {
    *target = field;
    return true;
  }
  const uint32_t d = field & (top - 1);
  *target = p - d;
  return d <= p;
}

bool Backwards(uint32_t d, uint32_t p, uint32_t* target) {
  *target = p - d;
  return d <= p;
}

}  // namespace

Error FSTPacked2::Init(FSTStatePool* pool, uint32_t size, const uint8_t* buffer, OOCAllocator* bufferAlloc) {
  VX_TRY(InitBase(pool, size, buffer));
  if (m_classId != FSTClassPacked2) return err_GenerateErrorData(kFSTWrongBuffer);
  m_cyclic = (m_version & FSTPacked2VersionCyclic) != 0;
  m_hasBranchFactor = (m_version & FSTPacked2VersionBranchFactor) != 0;
  // A 64-bit running offset, so that table sizes taken from the buffer cannot wrap before they are
  // compared with size.
  uint64_t at = FSTPacked2HeaderSize;
  if (m_hasBranchFactor) {
    if (size < at + 4) return err_GenerateErrorData(kFSTWrongBuffer);
    m_maxBranchFactor = vx_GetU32LE(buffer + at);
    at += 4;
  }
  if (size < at + 4) return err_GenerateErrorData(kFSTWrongBuffer);
  m_tripleCount = vx_GetU32LE(buffer + at);
  // The last 4 bytes are the chain label count read next; the check for one section thus covers
  // the count of the following one.
  if (m_tripleCount > FSTPacked2MaxTriples || size < at + 4 + 12ull * m_tripleCount + 4)
    return err_GenerateErrorData(kFSTWrongBuffer);
  m_pTriples = buffer + at + 4;
  at += 4 + 12ull * m_tripleCount;
  m_chainCount = vx_GetU32LE(buffer + at);
  if (m_chainCount > FSTPacked2MaxChainLabels || size < at + 4 + 4ull * m_chainCount)
    return err_GenerateErrorData(kFSTWrongBuffer);
  m_pChainLabels = buffer + at + 4;
  at += 4 + 4ull * m_chainCount;
  m_pData = buffer + at;
  m_dataSize = size - static_cast<uint32_t>(at);
  Adopt(bufferAlloc);
  return kOk;
}

Error FSTPacked2::Create(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool, uint32_t size,
                         const uint8_t* buffer, OOCAllocator* bufferAlloc, FSTPacked2** out) {
  return OOC_CreateObject(
      mem, out, [&](FSTPacked2* f) { return f->Init(pool, size, buffer, bufferAlloc); }, &mem, &heap);
}

Error FSTPacked2::CreateFromFST(OOCAllocator& mem, OOCAllocator& heap, FST* source, FSTPacked2** out) {
  *out = nullptr;
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  uint32_t* map = nullptr;
  uint32_t mapSize = 0;
  VX_TRY(FSTPacked2_WriteBuffer(heap, source, &buffer, &size, &map, &mapSize));
  Error err = Create(mem, heap, source->StatePool(), size, buffer, &heap, out);
  // Neither the buffer nor the map has been adopted at this point, so both are freed here.
  if (err) {
    heap.Free(buffer);
    heap.Free(map);
    return err;
  }
  (*out)->AdoptMap(map, mapSize);
  return kOk;
}

uint32_t FSTPacked2_ArcFieldsSize(uint8_t code, bool cyclic) {
  // Code 0x2D has target code 1 for 2 bytes, input code 1 for none, output code 2 for 3 and the
  // weight bit for 1, or 2 when cyclic: 6 or 7 bytes in all. With the top bit set only a triple
  // index and a target follow, so 0x91 gives 1 + 1 = 2.
  const uint32_t tc = (code >> 5) & 3u;
  const uint32_t target = tc == 3 ? 4 : tc + 1;
  if ((code & 0x80) != 0) return target + ((code & 0x10) != 0 ? 1 : 0);
  return target + kInputBytes[(code >> 3) & 3] + kOutputBytes[(code >> 1) & 3] + ((code & 1) != 0 ? (cyclic ? 2 : 1) : 0);
}

Error FSTPacked2::OpenCursor(uint32_t pos, FSTFieldCursor* c) {
  *c = FSTFieldCursor::InMemory(m_pData, m_dataSize, pos);
  return kOk;
}

Error FSTPacked2::ReadLead(uint32_t id, FSTFieldCursor& c, uint8_t* lead, uint32_t* flags, uint32_t* arcs,
                           FSTWeight* weight) const {
  if (id >= m_dataSize) return err_GenerateErrorData(kFSTStateOutOfRange);
  *lead = static_cast<uint8_t>(c.U(1));
  *flags = 0;
  *weight = FSTWeightInfinite;
  if (!c.ok) return err_GenerateErrorData(kFSTWrongBuffer);
  // A chain lead carries no flags, weight or arc count, so *arcs is left untouched and FetchState
  // takes one arc by itself.
  if ((*lead & 0x80) != 0) return kOk;
  *flags = static_cast<uint32_t>(*lead & 0x78) << 25;
  *arcs = (*lead & 0x04) != 0 ? (*lead & 3u) * 256 + c.U(1) : *lead & 3u;
  // The optional count byte comes before the weight and has been read by now: lead 0x05 followed
  // by 0x2C means 1 * 256 + 44 = 300 arcs.
  if ((*flags & FSTFlagStateIsFinal) != 0) {
    // Codes 1 to 4 give the number of signed weight bytes that follow, 5 means infinite without
    // further bytes, and the rest mean 0.
    const uint32_t code = c.U(1) & 7;
    *weight = code == 5 ? FSTWeightInfinite : (code >= 1 && code <= 4) ? SignExtend(c.U(code), code) : 0;
  }
  if (!c.ok) return err_GenerateErrorData(kFSTWrongBuffer);
  return kOk;
}

Error FSTPacked2::Lead(uint32_t id, FSTFieldCursor& c, uint8_t* lead, uint32_t* flags, uint32_t* arcs,
                       FSTWeight* weight) {
  if (id >= m_dataSize) return err_GenerateErrorData(kFSTStateOutOfRange);
  VX_TRY(OpenCursor(id, &c));
  // On success the cursor is left just after the lead fields, which is where the arc decoders
  // start.
  const Error err = ReadLead(id, c, lead, flags, arcs, weight);
  return c.window != nullptr ? c.window->Failure(err) : err;
}

Error FSTPacked2::DecodeChain(uint32_t id, uint8_t lead, FSTFieldCursor& c, FSTArc* arc) const {
  arc->output = FSTEpsilonId;
  arc->weight = 0;
  bool ok = true;
  if (lead < 0xA0) {
    // Leads 0x80 to 0x9F hold a 5-bit index into the chain labels. The record is that single byte,
    // so the next state is at id + 1.
    const uint32_t j = lead & 0x1Fu;
    ok = j < m_chainCount;
    arc->input = ok ? static_cast<int32_t>(vx_GetU32LE(m_pChainLabels + 4 * j)) : 0;
    arc->target = id + 1;
  } else if (lead < 0xB0) {
    // Leads 0xA0 to 0xAF start a 12-bit triple index, of which only the input is used. The record
    // is two bytes long, so the next state is at id + 2.
    const uint32_t i = (lead & 0x0Fu) * 256 + c.U(1);
    ok = i < m_tripleCount;
    arc->input = ok ? static_cast<int32_t>(vx_GetU32LE(m_pTriples + 12 * i)) : 0;
    arc->target = id + 2;
  } else if (lead >= 0xE0 && (lead & 3) != 3 && (lead < 0xE4 || lead >= 0xF0)) {
    // Leads 0xE0 to 0xE2 carry a label of 0 to 2 bytes and go on to the state right after it;
    // those from 0xF0 add a target field. At id 50, lead 0xF1 has its label at 51 and its target
    // field at 52, where the byte 0x10 gives 52 - 16 = 36.
    const uint32_t w = lead & 3u;
    arc->input = static_cast<int32_t>(c.U(w));
    if (lead < 0xF0) {
      arc->target = c.pos;
    } else {
      const uint32_t t = (lead >> 2) & 3u;
      // Saved before the read moves the cursor, because the distance counts from the start of its
      // own field.
      const uint32_t p = c.pos;
      ok = t == 3 ? (arc->target = c.U(4), true) : Backwards(c.U(t + 1), p, &arc->target);
    }
  } else {
    ok = false;
  }
  return ok && c.ok ? kOk : err_GenerateErrorData(kFSTWrongBuffer);
}

Error FSTPacked2::DecodeArcs(FSTFieldCursor& c, uint32_t n, FSTArc* arcs) const {
  // Arcs are coded against the ones before them, so a state can only be decoded from its first arc
  // on.
  uint32_t prevInput = 0, lastOutput = 0, prevWeight = 0;  // wrap-around arithmetic
  for (uint32_t k = 0; k < n; ++k) {
    FSTArc& a = arcs[k];
    const uint8_t code = static_cast<uint8_t>(c.U(1));
    c.Reserve(FSTPacked2_ArcFieldsSize(code, m_cyclic) + 1);
    const uint32_t tc = (code >> 5) & 3u;
    bool ok = c.ok;
    if ((code & 0x80) != 0) {
      // Bit 4 widens the index from 4 to 12 bits: code 0x91 followed by 0x05 means triple 256 + 5
      // = 261.
      const uint32_t i = (code & 0x10) != 0 ? (code & 0x0Fu) * 256 + c.U(1) : code & 0x0Fu;
      const uint32_t p = c.pos;
      ok = ok && (tc == 3 ? (a.target = c.U(4), true) : Backwards(c.U(tc + 1), p, &a.target));
      if (!ok || i >= m_tripleCount) return err_GenerateErrorData(kFSTWrongBuffer);
      a.input = static_cast<int32_t>(vx_GetU32LE(m_pTriples + 12 * i));
      a.output = static_cast<int32_t>(vx_GetU32LE(m_pTriples + 12 * i + 4));
      a.weight = static_cast<FSTWeight>(vx_GetU32LE(m_pTriples + 12 * i + 8));
    } else {
      const uint32_t p = c.pos;
      if (tc == 3) {
        a.target = c.U(4);
      } else {
        ok = ok && RelativeOrAbsolute(c.U(tc + 1), tc + 1, p, &a.target);
      }
      switch ((code >> 3) & 3) {
        case 0: a.input = FSTEpsilonId; break;
        case 1: a.input = static_cast<int32_t>(prevInput); break;
        // An unsigned step up from the previous arc's input: 10 and the byte 3 give 13.
        case 2: a.input = static_cast<int32_t>(prevInput + c.U(1)); break;
        default: {
          const uint32_t v = c.U(2);
          a.input = v == 0xFFFF ? FSTInvalidLabelId : static_cast<int32_t>(v);
        }
      }
      switch ((code >> 1) & 3) {
        case 0: a.output = FSTEpsilonId; break;
        case 1: a.output = static_cast<int32_t>(lastOutput); break;
        case 2: {
          // Sign and magnitude, not two's complement: with a last output of 20, 0x800005 gives 15
          // and 0x000005 gives 25.
          const uint32_t v = c.U(3);
          const uint32_t amount = v & 0x7FFFFFu;
          a.output = static_cast<int32_t>((v & 0x800000u) != 0 ? lastOutput - amount : lastOutput + amount);
          break;
        }
        default: a.output = static_cast<int32_t>(c.U(4));
      }
      // Without the weight bit the previous weight is repeated. With it, cyclic data stores a
      // 2-byte weight on its own, other data a signed byte added to the previous one: 10 and 0xFE
      // give 8.
      if ((code & 1) == 0)
        a.weight = static_cast<FSTWeight>(prevWeight);
      else if (m_cyclic)
        a.weight = SignExtend(c.U(2), 2);
      else
        a.weight = static_cast<FSTWeight>(prevWeight + static_cast<uint32_t>(SignExtend(c.U(1), 1)));
      if (!ok || !c.ok) return err_GenerateErrorData(kFSTWrongBuffer);
    }
    // Triple-coded arcs update these values too. An epsilon input becomes the base for the next
    // arc, but an epsilon output leaves lastOutput alone.
    prevInput = static_cast<uint32_t>(a.input);
    prevWeight = static_cast<uint32_t>(a.weight);
    if (a.output != FSTEpsilonId) lastOutput = static_cast<uint32_t>(a.output);
  }
  return kOk;
}

Error FSTPacked2::GetStateFlags(uint32_t id, uint32_t* flags) {
  FSTFieldCursor c;
  uint8_t lead = 0;
  uint32_t arcs = 0;
  FSTWeight weight = 0;
  return Lead(id, c, &lead, flags, &arcs, &weight);
}

Error FSTPacked2::GetFinalStateWeight(uint32_t id, FSTWeight* weight) {
  FSTFieldCursor c;
  uint8_t lead = 0;
  uint32_t flags = 0, arcs = 0;
  return Lead(id, c, &lead, &flags, &arcs, weight);
}

// An upper bound and not an existing id: valid ids are below m_dataSize, which is smaller than
// this because the tables are counted here too.
Error FSTPacked2::GetMaxStateId(uint32_t* id) {
  *id = m_size - FSTPacked2HeaderSize;
  return kOk;
}

Error FSTPacked2::GetMaxBranchFactor(uint32_t* count) {
  if (!m_hasBranchFactor) return FST::GetMaxBranchFactor(count);
  *count = m_maxBranchFactor;
  return kOk;
}

Error FSTPacked2::FetchState(uint32_t id, uint32_t query, FSTState** state) {
  *state = nullptr;
  FSTFieldCursor c;
  uint8_t lead = 0;
  uint32_t flags = 0, n = 0;
  FSTWeight weight = 0;
  VX_TRY(Lead(id, c, &lead, &flags, &n, &weight));
  // Tested before a state is popped, so a mismatch returns kOk and null without touching the pool.
  if (!FST_CheckQuery(flags, query)) return kOk;
  const bool chain = (lead & 0x80) != 0;
  FSTState* s = nullptr;
  VX_TRY(PopState(id, flags, weight, &s));
  // All arcs are decoded into the ordinary list first, because the number of epsilon arcs is known
  // only afterwards.
  Error err = s->ReserveArcsInternal(chain ? 1 : n);
  if (!err) err = chain ? DecodeChain(id, lead, c, s->arcs) : DecodeArcs(c, n, s->arcs);
  if (c.window != nullptr) err = c.window->Failure(err);
  // Epsilon arcs sort first; they move to their own list in stored order.
  uint32_t eps = 0;
  for (uint32_t k = 0; !err && k < (chain ? 1 : n); ++k) eps += s->arcs[k].input == FSTEpsilonId ? 1 : 0;
  if (!err && eps != 0) err = s->ReserveEpsilonArcsInternal(eps);
  if (err) {
    err_KeepFirst(err, FST::ReturnStateFn(s));
    return err;
  }
  const uint32_t total = chain ? 1 : n;
  uint32_t kept = 0;
  // kept never exceeds k, so moving arcs down in place cannot overwrite one still to be read.
  // Inputs epsilon, 4, 7 end as one epsilon arc and two ordinary arcs at 0 and 1.
  for (uint32_t k = 0; k < total; ++k) {
    const FSTArc arc = s->arcs[k];
    if (arc.input == FSTEpsilonId)
      s->epsilonArcs[s->nbrEpsilonArcs++] = arc;
    else
      s->arcs[kept++] = arc;
  }
  s->nbrArcs = kept;
  *state = s;
  return kOk;
}

}  // namespace orvex

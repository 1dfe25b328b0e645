#include "fst/packed3/fst_packed3_cnc.h"

#include <cstring>

#include "fst/formats/fst_bytes.h"

namespace orvex {

namespace {

Error Wrong() { return err_GenerateErrorData(kFSTWrongBuffer); }

constexpr uint32_t kMaxArcCount = 0x3FFFE;

// Bytes of the records area in memory; reading past the area is a data error.
struct MemorySource {
  const uint8_t* records;
  uint64_t size;
  uint64_t pos = 0;
  Error Start(uint32_t id) {
    pos = id;
    return pos < size ? kOk : err_GenerateErrorData(kFSTStateOutOfRange);
  }
  Error Need(uint32_t) { return kOk; }
  Error Byte(uint8_t* b) {
    if (pos >= size) return Wrong();
    *b = records[pos++];
    return kOk;
  }
  uint64_t Pos() const { return pos; }
};

// The same bytes through a random reader: Need reads only the bytes missing
// from the window.
struct StreamSource {
  RandomReader* reader;
  FSTStreamedPacked3CncData::Window& w;
  uint64_t base;
  uint64_t size;
  uint64_t pos = 0;
  Error Start(uint32_t id) {
    pos = id;
    if (pos >= size) return err_GenerateErrorData(kFSTStateOutOfRange);
    w.pos = w.have = 0;
    w.next = base + pos;
    return reader->Seek(static_cast<uint32_t>(w.next));
  }
  Error Need(uint32_t n) {
    const uint32_t rest = w.have - w.pos;
    if (rest >= n) return kOk;
    std::memmove(w.buf, w.buf + w.pos, rest);
    w.pos = 0;
    w.have = rest;
    uint64_t want = n - rest;
    const uint64_t left = base + size - w.next;
    if (want > left) want = left;
    if (want > sizeof(w.buf) - rest) want = sizeof(w.buf) - rest;
    if (want == 0) return kOk;
    VX_TRY(reader->Read(w.buf + rest, static_cast<uint32_t>(want)));
    w.next += want;
    w.have += static_cast<uint32_t>(want);
    return kOk;
  }
  Error Byte(uint8_t* b) {
    if (w.pos == w.have) VX_TRY(Need(1));
    if (w.pos == w.have) return Wrong();
    *b = w.buf[w.pos++];
    ++pos;
    return kOk;
  }
  uint64_t Pos() const { return pos; }
};

// n bytes big-endian.
template <class Source>
Error BigEndian(Source& src, uint32_t n, uint32_t* value) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t b = 0;
    VX_TRY(src.Byte(&b));
    v = (v << 8) | b;
  }
  *value = v;
  return kOk;
}

// 16-bit little-endian input with the two top values standing for -2 and -1.
template <class Source>
Error Input16(Source& src, int32_t* input) {
  uint8_t lo = 0, hi = 0;
  VX_TRY(src.Byte(&lo));
  VX_TRY(src.Byte(&hi));
  const uint32_t v = lo | (static_cast<uint32_t>(hi) << 8);
  *input = v == 0xFFFE ? FSTEpsilonId : v == 0xFFFF ? FSTInvalidLabelId : static_cast<int32_t>(v);
  return kOk;
}

// Target field: kind and high bits in the first byte, `extra` bytes after.
template <class Source>
Error TargetField(Source& src, uint32_t extra, uint32_t* kind, uint32_t* value) {
  uint8_t b = 0;
  VX_TRY(src.Byte(&b));
  uint32_t rest = 0;
  VX_TRY(BigEndian(src, extra, &rest));
  *kind = b >> 6;
  *value = ((b & 0x3Fu) << (8 * extra)) | rest;
  return kOk;
}

// Inner target field of an arc run: 0x38 escapes to a 32-bit value.
template <class Source>
Error InnerTargetField(Source& src, uint32_t* kind, uint32_t* value) {
  uint8_t b = 0;
  VX_TRY(src.Byte(&b));
  *kind = b >> 6;
  if ((b & 0x38) == 0x38) return BigEndian(src, 4, value);
  const uint32_t n = (b >> 4) & 3;
  uint32_t rest = 0;
  VX_TRY(BigEndian(src, n, &rest));
  *value = ((b & 0x0Fu) << (8 * n)) | rest;
  return kOk;
}

// Hands out a decoded state when it answers the query (else gives it back);
// on an error the state goes back to the pool.
Error HandOut(Error err, FSTState* s, bool keep, FSTState** out) {
  if (!err && !keep) {
    err = FST::ReturnStateFn(s);
    s = nullptr;
  }
  if (err) {
    if (s != nullptr) (void)FST::ReturnStateFn(s);
    return err;
  }
  *out = s;
  return kOk;
}

// Arc count after a full record's lead byte: 0 to 3 bytes.
template <class Source>
Error ArcCount(Source& src, uint8_t lead, uint32_t* count) {
  uint32_t n = lead & 7u;
  if ((lead & 8) != 0) {
    uint8_t b = 0;
    VX_TRY(src.Byte(&b));
    n = (n << 7) | (b & 0x7Fu);
    if ((b & 0x80) != 0) {
      VX_TRY(src.Byte(&b));
      n = (n << 8) | b;
    }
  }
  *count = n;
  return kOk;
}

int32_t I16(const uint8_t* p) { return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8))); }

}  // namespace

Error FSTPacked3CncBase::Check(FSTBasePacked3* owner) {
  bool inputs = false, arcs = false;
  for (uint32_t i = 0; i < owner->NbrTables(); ++i) {
    inputs = inputs || owner->Tables()[i].type == FSTPacked3TableInputLabel;
    arcs = arcs || owner->Tables()[i].type == FSTPacked3TableArcLabel;
  }
  return inputs && arcs ? kOk : Wrong();
}

FSTPacked3CncBase::FSTPacked3CncBase(FSTBasePacked3* owner, bool vde)
    : FSTPacked3Decoder(owner), m_vde(vde), m_firstManaged(owner->FirstManagedStateId()) {
  // A later table of a type replaces an earlier one.
  for (uint32_t i = 0; i < owner->NbrTables(); ++i) {
    const FSTPacked3Table& t = owner->Tables()[i];
    Table* slot = t.type == FSTPacked3TableInputLabel ? &m_inputs
                  : t.type == FSTPacked3TableArcLabel ? &m_arcs
                  : t.type == FSTPacked3TableMultiArc ? &m_multi
                  : t.type == FSTPacked3TableTargets  ? &m_targets
                                                      : nullptr;
    if (slot != nullptr) *slot = Table{t.data, t.size};
  }
  (void)owner->GetParameter(FSTPacked3ParamOutputBase, &m_outputBase);
  uint32_t common = 0;
  if (vde && owner->GetParameter(FSTPacked3ParamCommonWeight, &common)) m_common = static_cast<FSTWeight>(common);
}

Error FSTPacked3CncBase::InputRow(uint32_t row, int32_t* input) const {
  if (row >= m_inputs.size / 2) return Wrong();
  *input = I16(m_inputs.data + 2 * row);
  return kOk;
}

Error FSTPacked3CncBase::ArcRow(uint32_t row, int32_t* input, int32_t* output) const {
  if (row >= m_arcs.size / 6) return Wrong();
  const uint8_t* p = m_arcs.data + 6 * static_cast<size_t>(row);
  *input = I16(p);
  *output = static_cast<int32_t>(vx_GetU32LE(p + 2));
  return kOk;
}

Error FSTPacked3CncBase::Run(uint32_t row, const uint8_t** arcs, uint32_t* count) const {
  // The index has R + 1 entries; its first entry (in 2-byte units) is its own size.
  if (m_multi.size < 4) return Wrong();
  const uint64_t entries = vx_GetU32LE(m_multi.data) * 2ull / 4;
  if (entries < 1 || entries * 4 > m_multi.size || row + 1ull >= entries) return Wrong();
  const uint64_t from = vx_GetU32LE(m_multi.data + 4 * row) * 2ull;
  const uint64_t to = vx_GetU32LE(m_multi.data + 4 * (row + 1)) * 2ull;
  if (from < entries * 4 || to < from || to > m_multi.size || (to - from) % 6 != 0 || to == from) return Wrong();
  *arcs = m_multi.data + from;
  *count = static_cast<uint32_t>((to - from) / 6);
  return kOk;
}

Error FSTPacked3CncBase::Target(uint32_t id, uint32_t kind, uint32_t value, uint32_t* target) const {
  switch (kind) {
    case FSTPacked3TargetAbsolute:
      *target = value;
      return kOk;
    case FSTPacked3TargetBackward:
      if (value > id) return Wrong();
      *target = id - value;
      return kOk;
    case FSTPacked3TargetTable:
      if (value >= m_targets.size / 4) return Wrong();
      *target = vx_GetU32LE(m_targets.data + 4 * static_cast<size_t>(value));
      return kOk;
    default:
      if (value > FSTNoStateId - m_firstManaged) return Wrong();
      *target = value + m_firstManaged;
      return kOk;
  }
}

template <class Source>
Error FSTPacked3CncBase::TableIndex(Source& src, uint8_t code, uint32_t* index) const {
  if (m_vde) return BigEndian(src, (code & 3u) + 1, index);
  uint32_t i = code & 3u;
  if ((code & 4) != 0) {
    uint8_t b1 = 0;
    VX_TRY(src.Byte(&b1));
    i = (i << 7) | (b1 & 0x7Fu);
    if ((b1 & 0x80) != 0) {
      uint8_t b2 = 0;
      VX_TRY(src.Byte(&b2));
      i = (i << 7) | (b2 & 0x7Fu);
      if ((b2 & 0x80) != 0) {
        uint8_t b3 = 0;
        VX_TRY(src.Byte(&b3));
        i = (i << 8) | b3;
      }
    }
  }
  *index = i;
  return kOk;
}

template <class Source>
Error FSTPacked3CncBase::ExplicitInput(Source& src, uint8_t code, int32_t previous, int32_t* input) const {
  if (m_vde) {
    if ((code & 0x10) != 0) return Input16(src, input);
    uint8_t b = 0;
    VX_TRY(src.Byte(&b));
    *input = static_cast<int32_t>(static_cast<uint32_t>(previous) + b);
    return kOk;
  }
  switch ((code >> 3) & 3) {
    case 0:
      *input = FSTEpsilonId;
      return kOk;
    case 1:
      *input = previous;
      return kOk;
    case 2: {
      uint8_t b = 0;
      VX_TRY(src.Byte(&b));
      *input = static_cast<int32_t>(static_cast<uint32_t>(previous) + b);
      return kOk;
    }
    default:
      return Input16(src, input);
  }
}

template <class Source>
Error FSTPacked3CncBase::Flags(Source& src, uint32_t id, uint32_t* flags) {
  *flags = 0;
  VX_TRY(src.Start(id));
  VX_TRY(src.Need(8));
  uint8_t lead = 0;
  VX_TRY(src.Byte(&lead));
  if ((lead & 0x80) != 0) return kOk;
  uint32_t f = ((lead & 0x40) != 0 ? FSTFlagStateIsFinal : 0) | ((lead & 0x20) != 0 ? FSTFlagStateIsTagged : 0) |
               ((lead & 0x10) != 0 ? FSTFlagStateIsStartNullWord : 0);
  uint32_t n = 0;
  VX_TRY(ArcCount(src, lead, &n));
  if (n != 0) {
    uint8_t code = 0;
    VX_TRY(src.Byte(&code));
    int32_t input = 0, output = 0;
    if ((code & 0x80) == 0) {
      if (m_vde ? (code & 0x10) != 0 : ((code >> 3) & 3) == 3)
        VX_TRY(Input16(src, &input));
      else if (!m_vde && ((code >> 3) & 3) == 0)
        input = FSTEpsilonId;
    } else {
      uint32_t index = 0;
      VX_TRY(TableIndex(src, code, &index));
      if ((code & 0x10) != 0) {
        VX_TRY(InputRow(index, &input));
      } else if ((code & 0x08) != 0) {
        const uint8_t* arcs = nullptr;
        uint32_t count = 0;
        VX_TRY(Run(index, &arcs, &count));
        input = I16(arcs);
      } else {
        VX_TRY(ArcRow(index, &input, &output));
      }
    }
    if (input == FSTEpsilonId) f |= FSTFlagStateHasEpsilon;
  }
  *flags = f;
  return kOk;
}

template <class Source>
Error FSTPacked3CncBase::Fetch(Source& src, uint32_t id, uint32_t query, FSTState** out) {
  *out = nullptr;
  VX_TRY(src.Start(id));
  VX_TRY(src.Need(7));
  uint8_t lead = 0;
  VX_TRY(src.Byte(&lead));
  FSTState* s = nullptr;
  if ((lead & 0x80) != 0) {
    // A chain record: no flags, one plain arc.
    if ((query & (FSTQueryNoEpsilon | FSTQueryAny)) == 0) return kOk;
    const uint32_t form = (lead >> 4) & 7;
    int32_t input = 0, output = 0;
    uint32_t target = 0;
    uint8_t b = 0;
    switch (form) {
      case 0:
        VX_TRY(InputRow(lead & 15u, &input));
        break;
      case 1:
        VX_TRY(src.Byte(&b));
        VX_TRY(InputRow(((lead & 15u) << 8) | b, &input));
        break;
      case 2:
        VX_TRY(ArcRow(lead & 15u, &input, &output));
        break;
      case 3:
        VX_TRY(src.Byte(&b));
        VX_TRY(ArcRow(((lead & 15u) << 8) | b, &input, &output));
        break;
      case 6:
      case 7: {
        const uint32_t size = (lead >> 2) & 3;
        if (size == 3) return Wrong();
        if (size == 1) {
          VX_TRY(src.Byte(&b));
          input = b;
        } else if (size == 2) {
          VX_TRY(Input16(src, &input));
        }
        if (form == 7) {
          uint32_t kind = 0, value = 0;
          VX_TRY(TargetField(src, lead & 3u, &kind, &value));
          VX_TRY(Target(id, kind, value, &target));
        }
        break;
      }
      default:
        return Wrong();
    }
    if (form != 7) {
      if (src.Pos() > FSTNoStateId) return Wrong();
      target = static_cast<uint32_t>(src.Pos());
    }
    VX_TRY(m_pOwner->PopState(id, 0, 0, &s));
    const FSTArc a{target, input, FSTEpsilonId, 0};
    Error err;
    if (input == FSTEpsilonId) {
      err = s->ReserveEpsilonArcsInternal(1);
      if (!err) s->epsilonArcs[s->nbrEpsilonArcs++] = a;
      s->flagsWord |= FSTFlagStateHasEpsilon;
    } else {
      err = s->ReserveArcsInternal(1);
      if (!err) s->arcs[s->nbrArcs++] = a;
    }
    return HandOut(err, s, err || FST_CheckQuery(s->Flags(), query), out);
  }

  const uint32_t flags = ((lead & 0x40) != 0 ? FSTFlagStateIsFinal : 0) |
                         ((lead & 0x20) != 0 ? FSTFlagStateIsTagged : 0) |
                         ((lead & 0x10) != 0 ? FSTFlagStateIsStartNullWord : 0);
  const bool final = (flags & FSTFlagStateIsFinal) != 0;
  const bool whole = (query & (FSTQueryNoEpsilon | FSTQueryAny)) != 0 || ((query & FSTQueryFinal) != 0 && final);
  if (!whole && (query & FSTQueryEpsilon) == 0) return kOk;
  uint32_t n = 0;
  VX_TRY(ArcCount(src, lead, &n));
  if (n > kMaxArcCount) return Wrong();
  VX_TRY(m_pOwner->PopState(id, flags, 0, &s));
  Error err = s->ReserveArcsInternal(n);
  int32_t prevInput = 0;
  int32_t saved = 0;  // the last output that was not epsilon
  bool none = false;
  auto add = [&](const FSTArc& a) -> Error {
    if (a.input == FSTEpsilonId) {
      VX_TRY(s->ReserveEpsilonArcsInternal(s->nbrEpsilonArcs + 1));
      s->epsilonArcs[s->nbrEpsilonArcs++] = a;
    } else {
      if (s->nbrArcs >= n) return Wrong();
      s->arcs[s->nbrArcs++] = a;
    }
    prevInput = a.input;
    if (a.output != FSTEpsilonId) saved = a.output;
    return kOk;
  };
  for (uint32_t k = 0; !err && k < n;) {
    uint8_t code = 0;
    err = src.Need(1);
    if (!err) err = src.Byte(&code);
    if (err) break;
    const uint32_t extra = (code >> 5) & 3u;
    if ((code & 0x80) == 0) {
      err = src.Need(7 + extra);
      int32_t input = 0, output = 0;
      if (!err) err = ExplicitInput(src, code, prevInput, &input);
      uint32_t v = 0;
      switch (code & 7u) {
        case 0: output = FSTEpsilonId; break;
        case 1: output = saved; break;
        case 2:
        case 3:
        case 4: {
          const uint32_t bytes = (code & 7u) - 1;
          if (!err) err = BigEndian(src, bytes, &v);
          const uint32_t sign = 1u << (8 * bytes - 1);
          const uint32_t magnitude = v & (sign - 1);
          output = static_cast<int32_t>((v & sign) != 0 ? static_cast<uint32_t>(saved) - magnitude
                                                        : static_cast<uint32_t>(saved) + magnitude);
          break;
        }
        case 5:
        case 6:
          if (!err) err = BigEndian(src, (code & 7u) - 3, &v);
          output = v > 0 ? static_cast<int32_t>(v + m_outputBase) : 0;
          break;
        default:
          if (!err) err = BigEndian(src, 4, &v);
          output = static_cast<int32_t>(v) > 0 ? static_cast<int32_t>(v + m_outputBase) : static_cast<int32_t>(v);
      }
      uint32_t kind = 0, value = 0, target = 0;
      if (!err) err = TargetField(src, extra, &kind, &value);
      if (!err) err = Target(id, kind, value, &target);
      const FSTWeight weight = m_vde && (code & 0x08) != 0 ? m_common : 0;
      if (!err) err = add(FSTArc{target, input, output, weight});
      ++k;
    } else {
      err = src.Need(5 + extra);
      uint32_t index = 0;
      if (!err) err = TableIndex(src, code, &index);
      if (err) break;
      const FSTWeight weight = m_vde && (code & 0x04) != 0 ? m_common : 0;
      if ((code & 0x18) == 0x08) {
        const uint8_t* arcs = nullptr;
        uint32_t count = 0;
        err = Run(index, &arcs, &count);
        if (!err && count > n - k) err = Wrong();
        for (uint32_t j = 0; !err && j < count; ++j) {
          uint32_t kind = 0, value = 0, target = 0;
          err = src.Need(j + 1 < count ? 5 : 1 + extra);
          if (!err) err = j + 1 < count ? InnerTargetField(src, &kind, &value) : TargetField(src, extra, &kind, &value);
          if (!err) err = Target(id, kind, value, &target);
          const uint8_t* r = arcs + 6 * j;
          if (!err) err = add(FSTArc{target, I16(r), static_cast<int32_t>(vx_GetU32LE(r + 2)), weight});
        }
        k += count;
      } else {
        int32_t input = 0, output = FSTEpsilonId;
        err = (code & 0x10) != 0 ? InputRow(index, &input) : ArcRow(index, &input, &output);
        uint32_t kind = 0, value = 0, target = 0;
        if (!err) err = TargetField(src, extra, &kind, &value);
        if (!err) err = Target(id, kind, value, &target);
        if (!err) err = add(FSTArc{target, input, output, weight});
        ++k;
      }
    }
    // Only epsilon arcs are asked for: a state whose first arc is not one has none.
    if (!err && !whole && k > 0 && s->nbrEpsilonArcs == 0) {
      none = true;
      break;
    }
  }
  if (!err && s->nbrEpsilonArcs != 0) s->flagsWord |= FSTFlagStateHasEpsilon;
  return HandOut(err, s, err || (!none && FST_CheckQuery(s->Flags(), query)), out);
}

Error FSTPacked3CncData::FetchDirectState(uint32_t id, uint32_t query, FSTState** out) {
  MemorySource src{m_pRecords, m_pOwner->RecordsSize()};
  return Fetch(src, id, query, out);
}

Error FSTPacked3CncData::FetchDirectStateFlags(uint32_t id, uint32_t* flags) {
  MemorySource src{m_pRecords, m_pOwner->RecordsSize()};
  return Flags(src, id, flags);
}

Error FSTPacked3CncData::FetchDirectStateWeight(uint32_t id, FSTWeight* weight) {
  *weight = 0;
  return id < m_pOwner->RecordsSize() ? kOk : err_GenerateErrorData(kFSTStateOutOfRange);
}

Error FSTStreamedPacked3CncData::FetchDirectState(uint32_t id, uint32_t query, FSTState** out) {
  StreamSource src{m_pReader, m_window, m_pOwner->RecordsOffset(), m_pOwner->RecordsSize()};
  return Fetch(src, id, query, out);
}

Error FSTStreamedPacked3CncData::FetchDirectStateFlags(uint32_t id, uint32_t* flags) {
  StreamSource src{m_pReader, m_window, m_pOwner->RecordsOffset(), m_pOwner->RecordsSize()};
  return Flags(src, id, flags);
}

Error FSTStreamedPacked3CncData::FetchDirectStateWeight(uint32_t id, FSTWeight* weight) {
  *weight = 0;
  return id < m_pOwner->RecordsSize() ? kOk : err_GenerateErrorData(kFSTStateOutOfRange);
}

}  // namespace orvex

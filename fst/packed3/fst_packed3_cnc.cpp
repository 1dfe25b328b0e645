/*
 * Decodes single states from the records area of a packed automaton, where a state id is the byte
 * offset of its record. A record is either a one-arc chain record (top bit of the lead byte set)
 * or a header followed by units, each giving one arc or a run of arcs. The decoding templates are
 * written once over a byte source, one for memory and one for a windowed reader, and the public
 * methods at the end only build that source. Each decode begins with Start, then reads bytes
 * strictly in record order; arcs are deltas against a Context, so units cannot be skipped or
 * reordered. Labels, runs and some targets come from side tables whose rows are bounds-checked
 * when used.
 */
#include "fst/packed3/fst_packed3_cnc.h"

#include <cstring>

#include "fst/formats/fst_bytes.h"

namespace orvex {

namespace {

Error Wrong() { return err_GenerateErrorData(kFSTWrongBuffer); }

// ArcCount can form 18 bits at most, that is 0x3FFFF, so this limit refuses only the topmost
// value.
constexpr uint32_t kMaxArcCount = 0x3FFFE;

// Bytes of the records area in memory; reading past the area is a data error.
struct MemorySource {
  const uint8_t* records;
  uint64_t size;
  uint64_t pos = 0;
  // An id past the area gets its own error code here; running out of bytes later, inside a record,
  // is reported by Byte as a wrong buffer.
  Error Start(uint32_t id) {
    pos = id;
    return pos < size ? kOk : err_GenerateErrorData(kFSTStateOutOfRange);
  }
  // Nothing to prefetch in memory. Byte does the bounds check itself, so the decoders can call
  // Need the same way on both sources.
  Error Need(uint32_t) { return kOk; }
  Error Byte(uint8_t* b) {
    if (pos >= size) return Wrong();
    *b = records[pos++];
    return kOk;
  }
  uint64_t Pos() const { return pos; }
  uint64_t Remaining() const { return size - pos; }
};

// The same bytes through a random reader: Need reads only the bytes missing
// from the window.
struct StreamSource {
  RandomReader* reader;
  // Window borrowed by reference: bytes `pos` to `have` of its buffer are unread, and `next` is
  // the reader offset of the first byte not yet fetched. The source's own `pos` counts from the
  // start of the records area instead.
  FSTStreamedPacked3CncData::Window& w;
  uint64_t base;
  uint64_t size;
  uint64_t pos = 0;
  Error Start(uint32_t id) {
    pos = id;
    if (pos >= size) return err_GenerateErrorData(kFSTStateOutOfRange);
    // Whatever an earlier state left in the window is dropped, since it belongs to another offset.
    w.pos = w.have = 0;
    w.next = base + pos;
    return reader->Seek(static_cast<uint32_t>(w.next));
  }
  // Makes n bytes available if it can. The unread tail moves to the front, then only the shortfall
  // is read: with 3 bytes unread and n = 12, it asks for 9. The amount is cut at the end of the
  // records area and at the buffer size, and falling short is no error, so callers may pass a
  // generous upper bound. Byte reports the lack only when a byte is really needed.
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
    // Refills by itself, so a Need that was too small costs an extra read but never a wrong
    // result.
    if (w.pos == w.have) VX_TRY(Need(1));
    if (w.pos == w.have) return Wrong();
    *b = w.buf[w.pos++];
    ++pos;
    return kOk;
  }
  uint64_t Pos() const { return pos; }
  uint64_t Remaining() const { return size - pos; }
};

// n bytes big-endian.
template <class Source>
Error BigEndian(Source& src, uint32_t n, uint32_t* value) {
  // With n = 0 nothing is read and the value is 0, which the target fields rely on when they have
  // no extra bytes.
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
  // Other values stay unsigned, so 0x8000 gives 32768 here, while I16 would turn the same bytes
  // from a table into a negative label.
  const uint32_t v = lo | (static_cast<uint32_t>(hi) << 8);
  *input = v == 0xFFFE ? FSTEpsilonId : v == 0xFFFF ? FSTInvalidLabelId : static_cast<int32_t>(v);
  return kOk;
}

// Target field: kind and high bits in the first byte, `extra` bytes after.
template <class Source>
Error TargetField(Source& src, uint32_t extra, uint32_t* kind, uint32_t* value) {
  // Example with extra = 1: bytes 0x41 0x20 give kind 1 and value (1 << 8) | 0x20 = 288. With
  // extra = 3 the value has 30 bits.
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
  // Bits 4 and 5 hold the byte count and bits 0 to 3 the high part of the value. The escape is
  // count 3 with bit 3 set, so a plain three-byte value has a high part of at most 7. Example:
  // 0x52 0x10 gives kind 1, one more byte, value (2 << 8) | 0x10 = 528.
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
  // A state that does not match is returned to the pool and `out` is left alone, so the caller
  // must have set it to null beforehand. Clearing `s` keeps it from being returned a second time
  // if that return fails.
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
  // Three bits in the lead byte, then 7 and 8 more as the continuation bits ask, so at most two
  // bytes are read. Example: lead 0x0A, then 0x85 0x10, gives 2, then (2 << 7) | 5 = 261, then
  // (261 << 8) | 0x10 = 66832.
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

// Little-endian and sign-extended: bytes 0xFE 0xFF give -2, so the special labels need no mapping
// here as they do in Input16.
int32_t I16(const uint8_t* p) { return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8))); }

}  // namespace

// Table types each format uses for input labels, single arcs and runs. Constructor and Check both
// go through this mapping, so a new format has to be added here for the two to agree.
FSTPacked3FamilyTables FSTPacked3_FamilyTables(uint32_t format) {
  switch (format) {
    case FSTPacked3FormatSlm:
      return {FSTPacked3TableInputLabel, FSTPacked3TableWeightedArcLabel, FSTPacked3TableWeightedMultiArc};
    case FSTPacked3FormatGeneric:
      return {FSTPacked3TableWideInputLabel, FSTPacked3TableWideArcLabel, FSTPacked3TableWideMultiArc};
    default:
      return {FSTPacked3TableInputLabel, FSTPacked3TableArcLabel, FSTPacked3TableMultiArc};
  }
}

// Requires only the input and arc tables. Runs and targets may be absent, because Run and Target
// test the table size before each access.
Error FSTPacked3CncBase::Check(FSTBasePacked3* owner, uint32_t format) {
  const FSTPacked3FamilyTables t = FSTPacked3_FamilyTables(format);
  bool inputs = false, arcs = false;
  for (uint32_t i = 0; i < owner->NbrTables(); ++i) {
    inputs = inputs || owner->Tables()[i].type == t.input;
    arcs = arcs || owner->Tables()[i].type == t.arc;
  }
  return inputs && arcs ? kOk : Wrong();
}

// Picks out the tables and parameters this format understands. Only pointers and sizes are kept,
// so the table bytes must outlive the decoder. The common weight is read for VDE alone and the
// weight width for GENERIC alone; other formats keep the members' initial values.
FSTPacked3CncBase::FSTPacked3CncBase(FSTBasePacked3* owner, uint32_t format)
    : FSTPacked3Decoder(owner),
      m_format(format),
      m_vde(format == FSTPacked3FormatVde),
      m_firstManaged(owner->FirstManagedStateId()) {
  const FSTPacked3FamilyTables types = FSTPacked3_FamilyTables(format);
  // A later table of a type replaces an earlier one.
  for (uint32_t i = 0; i < owner->NbrTables(); ++i) {
    const FSTPacked3Table& t = owner->Tables()[i];
    Table* slot = t.type == types.input           ? &m_inputs
                  : t.type == types.arc           ? &m_arcs
                  : t.type == types.run           ? &m_multi
                  : t.type == FSTPacked3TableTargets ? &m_targets
                                                     : nullptr;
    if (slot != nullptr) *slot = Table{t.data, t.size};
  }
  (void)owner->GetParameter(FSTPacked3ParamOutputBase, &m_outputBase);
  uint32_t value = 0;
  if (m_vde && owner->GetParameter(FSTPacked3ParamCommonWeight, &value)) m_common = static_cast<FSTWeight>(value);
  if (format == FSTPacked3FormatGeneric && owner->GetParameter(FSTPacked3ParamWeightWidth, &value))
    m_weightWidth = value;
}

// Rows are 4 bytes in GENERIC and 2 sign-extended bytes elsewhere. Dividing the size, rather than
// multiplying the row, avoids overflow and leaves out a partial last row.
Error FSTPacked3CncBase::InputRow(uint32_t row, int32_t* input) const {
  if (m_format == FSTPacked3FormatGeneric) {
    if (row >= m_inputs.size / 4) return Wrong();
    *input = static_cast<int32_t>(vx_GetU32LE(m_inputs.data + 4 * static_cast<size_t>(row)));
    return kOk;
  }
  if (row >= m_inputs.size / 2) return Wrong();
  *input = I16(m_inputs.data + 2 * static_cast<size_t>(row));
  return kOk;
}

namespace {

// Bytes of one row of an arc label table and of one arc of a run, by format.
uint32_t ArcRowSize(uint32_t format) {
  return format == FSTPacked3FormatGeneric ? 12 : format == FSTPacked3FormatSlm ? 8 : 6;
}

}  // namespace

// Reads arc i of an array of rows without any bounds check: ArcRow checks the row first, and Run
// has checked the extent of the whole run. Input, output and weight are all overwritten, the
// target is not touched.
void FSTPacked3CncBase::RunArc(const uint8_t* p, uint32_t i, FSTArc* a) const {
  p += static_cast<size_t>(ArcRowSize(m_format)) * i;
  a->weight = 0;
  switch (m_format) {
    case FSTPacked3FormatGeneric:
      a->input = static_cast<int32_t>(vx_GetU32LE(p));
      a->output = static_cast<int32_t>(vx_GetU32LE(p + 4));
      a->weight = static_cast<FSTWeight>(vx_GetU32LE(p + 8));
      break;
    case FSTPacked3FormatSlm:
      a->input = I16(p);
      a->weight = I16(p + 2);
      a->output = static_cast<int32_t>(vx_GetU32LE(p + 4));
      break;
    default:
      a->input = I16(p);
      a->output = static_cast<int32_t>(vx_GetU32LE(p + 2));
  }
}

Error FSTPacked3CncBase::ArcRow(uint32_t row, FSTArc* arc) const {
  if (row >= m_arcs.size / ArcRowSize(m_format)) return Wrong();
  RunArc(m_arcs.data, row, arc);
  return kOk;
}

// Finds the arcs of one run through the index at the head of the table. Example with 2-byte units
// and 6-byte arcs: a first entry of 6 means a 12-byte index, so 3 entries and runs 0 and 1. If
// entry 1 is 12, run 0 covers bytes 12 to 24 and has 2 arcs.
Error FSTPacked3CncBase::Run(uint32_t row, const uint8_t** arcs, uint32_t* count) const {
  // The index has R + 1 entries; its first entry (in table units) is its own size.
  const uint32_t unit = m_format == FSTPacked3FormatGeneric || m_format == FSTPacked3FormatSlm ? 4 : 2;
  const uint32_t size = ArcRowSize(m_format);
  if (m_multi.size < 4) return Wrong();
  const uint64_t entries = static_cast<uint64_t>(vx_GetU32LE(m_multi.data)) * unit / 4;
  // Entry row + 1 is read as the end of the run, so it must exist too. The 64-bit 1 keeps the sum
  // from wrapping for the largest row.
  if (entries < 1 || entries * 4 > m_multi.size || row + 1ull >= entries) return Wrong();
  const uint64_t from = static_cast<uint64_t>(vx_GetU32LE(m_multi.data + 4 * static_cast<size_t>(row))) * unit;
  const uint64_t to = static_cast<uint64_t>(vx_GetU32LE(m_multi.data + 4 * (static_cast<size_t>(row) + 1))) * unit;
  // Runs may not overlap the index, leave the table or hold a partial arc. An empty run is refused
  // as well, so a run unit always delivers at least one arc and the loop in Fetch moves on.
  if (from < entries * 4 || to < from || to > m_multi.size || (to - from) % size != 0 || to == from) return Wrong();
  *arcs = m_multi.data + from;
  *count = static_cast<uint32_t>((to - from) / size);
  return kOk;
}

// Turns a kind and value into a state id. Backward targets count from the id of the record being
// decoded, not from the current byte: value 10 in state 100 gives 90. The remaining kind numbers
// states from the first managed id, and its test keeps the sum from passing FSTNoStateId.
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
  // VDE uses bit 2 of the code for the common weight, so it cannot serve as a continuation bit;
  // the two low bits give the length, 1 to 4 bytes.
  if (m_vde) return BigEndian(src, (code & 3u) + 1, index);
  // Elsewhere the index grows from 2 bits by 7, 7 and 8, to 24 at most. Example: low bits 1 with
  // bit 2 set, then 0x85 0x03, gives (1 << 7) | 5 = 133, then (133 << 7) | 3 = 17027.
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

// A weight field: SLM 1 or 2 bytes (bit 7 a second byte, bit 6 the sign);
// GENERIC W bytes of sign and magnitude.
template <class Source>
Error FSTPacked3CncBase::Weight(Source& src, FSTWeight* weight) const {
  uint32_t v = 0;
  if (m_format == FSTPacked3FormatSlm) {
    uint8_t b = 0;
    VX_TRY(src.Byte(&b));
    // Sign and magnitude, up to 14 bits: 0xC1 0x05 gives (1 << 8) | 5 = 261, negated to -261.
    v = b & 0x3Fu;
    if ((b & 0x80) != 0) {
      uint8_t lo = 0;
      VX_TRY(src.Byte(&lo));
      v = (v << 8) | lo;
    }
    *weight = (b & 0x40) != 0 ? -static_cast<FSTWeight>(v) : static_cast<FSTWeight>(v);
    return kOk;
  }
  // Width 0 means no weight bytes are stored. It has to leave here, since the sign shift below
  // needs a width of at least 1.
  if (m_weightWidth == 0) {
    *weight = 0;
    return kOk;
  }
  VX_TRY(BigEndian(src, m_weightWidth, &v));
  // With a width of 2 the sign bit is 0x8000, so 0x8005 reads as -5, not as a two's complement
  // number.
  const uint32_t sign = 1u << (8 * m_weightWidth - 1);
  const FSTWeight magnitude = static_cast<FSTWeight>(v & (sign - 1));
  *weight = (v & sign) != 0 ? -magnitude : magnitude;
  return kOk;
}

// Reads the rest of a full record's header, in stored order: flag bits from the lead byte, arc
// count, then a final weight. The weight bytes exist only for final states in SLM and GENERIC;
// reading them in other cases would shift every arc that follows.
template <class Source>
Error FSTPacked3CncBase::Header(Source& src, uint8_t lead, uint32_t* flags, uint32_t* count,
                                FSTWeight* finalWeight) const {
  *flags = ((lead & 0x40) != 0 ? FSTFlagStateIsFinal : 0) | ((lead & 0x20) != 0 ? FSTFlagStateIsTagged : 0) |
           ((lead & 0x10) != 0 ? FSTFlagStateIsStartNullWord : 0);
  VX_TRY(ArcCount(src, lead, count));
  *finalWeight = 0;
  const bool weighted = m_format == FSTPacked3FormatSlm || m_format == FSTPacked3FormatGeneric;
  if (weighted && (*flags & FSTFlagStateIsFinal) != 0) VX_TRY(Weight(src, finalWeight));
  return kOk;
}

// Decodes the single arc of a chain record. Bits 4 to 6 of the lead choose the form: a label or
// arc table row with a 4 or 12 bit index, or a label stored inline. Example: 0x92 0x34 is form 1,
// row (2 << 8) | 0x34 = 564. From an arc table row only the input is taken, and its output and
// weight are dropped.
template <class Source>
Error FSTPacked3CncBase::ChainRecord(Source& src, uint32_t id, uint8_t lead, FSTArc* arc) const {
  const uint32_t form = (lead >> 4) & 7;
  *arc = FSTArc{0, 0, FSTEpsilonId, 0};
  uint8_t b = 0;
  FSTArc row{};
  switch (form) {
    case 0:
      VX_TRY(InputRow(lead & 15u, &arc->input));
      break;
    case 1:
      VX_TRY(src.Byte(&b));
      VX_TRY(InputRow(((lead & 15u) << 8) | b, &arc->input));
      break;
    case 2:
      VX_TRY(ArcRow(lead & 15u, &row));
      arc->input = row.input;
      break;
    case 3:
      VX_TRY(src.Byte(&b));
      VX_TRY(ArcRow(((lead & 15u) << 8) | b, &row));
      arc->input = row.input;
      break;
    case 6:
    case 7: {
      // In GENERIC this is the byte count less one; in the other formats it is the byte count
      // itself, and 0 leaves the input as initialised above.
      const uint32_t size = (lead >> 2) & 3;
      if (m_format == FSTPacked3FormatGeneric) {
        // 1 to 4 bytes, little-endian, as they stand.
        uint32_t v = 0;
        for (uint32_t i = 0; i <= size; ++i) {
          VX_TRY(src.Byte(&b));
          v |= static_cast<uint32_t>(b) << (8 * i);
        }
        arc->input = static_cast<int32_t>(v);
      } else if (size == 3) {
        return Wrong();
      } else if (size == 1) {
        VX_TRY(src.Byte(&b));
        arc->input = b;
      } else if (size == 2) {
        VX_TRY(Input16(src, &arc->input));
      }
      // Form 7 alone stores a target, with the two low lead bits giving its extra bytes.
      if (form == 7) {
        uint32_t kind = 0, value = 0;
        VX_TRY(TargetField(src, lead & 3u, &kind, &value));
        return Target(id, kind, value, &arc->target);
      }
      break;
    }
    default:
      return Wrong();
  }
  // The other forms lead to the state stored right behind this one, and its id is the current
  // position in the records area. All bytes of the record must therefore have been read by now,
  // and no more than those.
  if (src.Pos() > FSTNoStateId) return Wrong();
  arc->target = static_cast<uint32_t>(src.Pos());
  return kOk;
}

// Decodes one unit and passes its arcs to `emit` in stored order. `room` is the number of arcs the
// header still allows, and `count` receives the number delivered. With the top code bit clear, the
// arc is spelled out, mostly as deltas against the Context; with it set, the labels come from a
// table. In both cases bits 5 and 6 give the extra bytes of the closing target field.
template <class Source, class Emit>
Error FSTPacked3CncBase::DecodeUnit(Source& src, uint32_t id, Context& c, uint32_t room, uint32_t* count,
                                    Emit&& emit) const {
  const bool generic = m_format == FSTPacked3FormatGeneric;
  const bool slm = m_format == FSTPacked3FormatSlm;
  // Every arc goes through here, table arcs included, because the next unit may be a delta against
  // it. `saved` skips epsilon outputs and so keeps the last real one, while prevOutput follows
  // each arc.
  auto give = [&](FSTArc a) -> Error {
    c.prevInput = a.input;
    c.prevOutput = a.output;
    if (a.output != FSTEpsilonId) c.saved = a.output;
    c.prevWeight = a.weight;
    return emit(a);
  };
  uint8_t code = 0;
  VX_TRY(src.Need(1));
  VX_TRY(src.Byte(&code));
  const uint32_t extra = (code >> 5) & 3u;
  *count = 1;
  if ((code & 0x80) == 0) {
    // Only a prefetch size, not a limit on the arc; Byte fetches more when needed.
    VX_TRY(src.Need(12 + extra));
    FSTArc a{0, 0, 0, 0};
    uint32_t v = 0;
    bool weighted = false;
    uint32_t outCode = code & 7u;
    if (generic) {
      const uint32_t form = (code >> 3) & 3;
      if (form == 3) {
        uint8_t b[4] = {};
        for (uint8_t& x : b) VX_TRY(src.Byte(&x));
        a.input = static_cast<int32_t>(vx_GetU32LE(b));
      } else {
        uint32_t d = 0;
        for (uint32_t i = 0; i <= form; ++i) {
          uint8_t b = 0;
          VX_TRY(src.Byte(&b));
          d |= static_cast<uint32_t>(b) << (8 * i);
        }
        // Input deltas are unsigned, and the sum is made in uint32_t so that it wraps instead of
        // overflowing a signed type. The Context starts at FSTEpsilonId in this format, so a delta
        // of 0 in the first arc gives an epsilon arc.
        a.input = static_cast<int32_t>(static_cast<uint32_t>(c.prevInput) + d);
      }
      weighted = (code & 4) != 0;
      // Forms 0 to 2 are sign and magnitude deltas of 1 to 3 bytes against prevOutput: 0x83 in
      // form 0 means 3 less. Form 3 is a full value, and only positive ones are moved by the
      // output base, so zero and negative labels stay as stored.
      const uint32_t oform = code & 3u;
      if (oform == 3) {
        VX_TRY(BigEndian(src, 4, &v));
        a.output = static_cast<int32_t>(v) > 0 ? static_cast<int32_t>(v + m_outputBase) : static_cast<int32_t>(v);
      } else {
        VX_TRY(BigEndian(src, oform + 1, &v));
        const uint32_t sign = 1u << (8 * (oform + 1) - 1);
        const uint32_t m = v & (sign - 1);
        a.output = static_cast<int32_t>((v & sign) != 0 ? static_cast<uint32_t>(c.prevOutput) - m
                                                        : static_cast<uint32_t>(c.prevOutput) + m);
      }
      outCode = 8;  // done
    } else if (m_vde || slm) {
      if ((code & 0x10) != 0) {
        VX_TRY(Input16(src, &a.input));
      } else {
        uint8_t b = 0;
        VX_TRY(src.Byte(&b));
        a.input = static_cast<int32_t>(static_cast<uint32_t>(c.prevInput) + b);
      }
      weighted = (code & 0x08) != 0;
    } else {
      switch ((code >> 3) & 3) {
        case 0: a.input = FSTEpsilonId; break;
        case 1: a.input = c.prevInput; break;
        case 2: {
          uint8_t b = 0;
          VX_TRY(src.Byte(&b));
          a.input = static_cast<int32_t>(static_cast<uint32_t>(c.prevInput) + b);
          break;
        }
        default: VX_TRY(Input16(src, &a.input));
      }
    }
    // Codes 2 to 4 are signed deltas of 1 to 3 bytes against `saved`: code 3 with 0x80 0x05 gives
    // saved - 5. Codes 5 and 6 are unsigned values of 2 and 3 bytes, where 0 stays 0 and anything
    // else has the output base added.
    switch (outCode) {
      case 8: break;
      case 0: a.output = FSTEpsilonId; break;
      case 1: a.output = c.saved; break;
      case 2:
      case 3:
      case 4: {
        const uint32_t bytes = outCode - 1;
        VX_TRY(BigEndian(src, bytes, &v));
        const uint32_t sign = 1u << (8 * bytes - 1);
        const uint32_t m = v & (sign - 1);
        a.output = static_cast<int32_t>((v & sign) != 0 ? static_cast<uint32_t>(c.saved) - m
                                                        : static_cast<uint32_t>(c.saved) + m);
        break;
      }
      case 5:
      case 6:
        VX_TRY(BigEndian(src, outCode - 3, &v));
        a.output = v > 0 ? static_cast<int32_t>(v + m_outputBase) : 0;
        break;
      default:
        VX_TRY(BigEndian(src, 4, &v));
        a.output = static_cast<int32_t>(v) > 0 ? static_cast<int32_t>(v + m_outputBase) : static_cast<int32_t>(v);
    }
    // Without the weight bit the arc keeps weight 0, and `give` stores that 0 as the base for the
    // next delta. With it, a previous weight of 40 and a stored -3 give 37.
    if (weighted) {
      if (m_vde) {
        a.weight = m_common;
      } else {
        FSTWeight d = 0;
        VX_TRY(Weight(src, &d));
        a.weight = static_cast<FSTWeight>(static_cast<uint32_t>(c.prevWeight) + static_cast<uint32_t>(d));
      }
    }
    uint32_t kind = 0, value = 0;
    VX_TRY(TargetField(src, extra, &kind, &value));
    VX_TRY(Target(id, kind, value, &a.target));
    return give(a);
  }
  // Longest case: 4 index bytes, the first target byte and its extra bytes.
  VX_TRY(src.Need(5 + extra));
  uint32_t index = 0;
  VX_TRY(TableIndex(src, code, &index));
  const bool common = m_vde && (code & 0x04) != 0;
  // Bits 3 and 4 choose the table: 01 a run, 00 a single arc, and bit 4 set an input label with
  // epsilon output.
  if ((code & 0x18) == 0x08) {
    const uint8_t* arcs = nullptr;
    uint32_t n = 0;
    VX_TRY(Run(index, &arcs, &n));
    // A run longer than the header's remaining count would deliver more arcs than the caller made
    // room for.
    if (n > room) return Wrong();
    for (uint32_t j = 0; j < n; ++j) {
      uint32_t kind = 0, value = 0;
      FSTArc a{};
      VX_TRY(src.Need(j + 1 < n ? 5 : 1 + extra));
      // The run table holds no targets, so the record lists one for each arc. All but the last use
      // the self-sizing inner field; the last uses the ordinary field, sized by the unit's code.
      VX_TRY(j + 1 < n ? InnerTargetField(src, &kind, &value) : TargetField(src, extra, &kind, &value));
      VX_TRY(Target(id, kind, value, &a.target));
      RunArc(arcs, j, &a);
      // Has to follow RunArc, which overwrites the weight.
      if (common) a.weight = m_common;
      VX_TRY(give(a));
    }
    *count = n;
    return kOk;
  }
  FSTArc a{0, 0, FSTEpsilonId, 0};
  if ((code & 0x10) != 0) {
    VX_TRY(InputRow(index, &a.input));
  } else {
    VX_TRY(ArcRow(index, &a));
    if (!generic && !slm) a.weight = 0;
  }
  if (common) a.weight = m_common;
  uint32_t kind = 0, value = 0;
  VX_TRY(TargetField(src, extra, &kind, &value));
  VX_TRY(Target(id, kind, value, &a.target));
  return give(a);
}

namespace {

// Where decoding of a record's arcs starts.
constexpr int32_t kStartInputCnc = 0;

}  // namespace

// Computes the flags without building a state. Only the first unit is decoded, and the input of
// its first arc alone decides the epsilon flag, which relies on epsilon arcs being stored first. A
// chain record reports no flags.
template <class Source>
Error FSTPacked3CncBase::Flags(Source& src, uint32_t id, uint32_t* flags) {
  *flags = 0;
  VX_TRY(src.Start(id));
  VX_TRY(src.Need(12));
  uint8_t lead = 0;
  VX_TRY(src.Byte(&lead));
  if ((lead & 0x80) != 0) return kOk;
  uint32_t f = 0, n = 0;
  FSTWeight w = 0;
  VX_TRY(Header(src, lead, &f, &n, &w));
  if (n != 0) {
    const bool fromEpsilon = m_format == FSTPacked3FormatSlm || m_format == FSTPacked3FormatGeneric;
    Context c{fromEpsilon ? FSTEpsilonId : kStartInputCnc, FSTEpsilonId, 0, 0};
    int32_t first = 0;
    bool seen = false;
    uint32_t count = 0;
    VX_TRY(DecodeUnit(src, id, c, n, &count, [&](const FSTArc& a) -> Error {
      if (!seen) first = a.input;
      seen = true;
      return kOk;
    }));
    if (first == FSTEpsilonId) f |= FSTFlagStateHasEpsilon;
  }
  *flags = f;
  return kOk;
}

// Stops after the header. Chain records, non-final states and formats without stored weights all
// give 0.
template <class Source>
Error FSTPacked3CncBase::FinalWeight(Source& src, uint32_t id, FSTWeight* weight) {
  *weight = 0;
  VX_TRY(src.Start(id));
  VX_TRY(src.Need(10));
  uint8_t lead = 0;
  VX_TRY(src.Byte(&lead));
  if ((lead & 0x80) != 0) return kOk;
  uint32_t f = 0, n = 0;
  return Header(src, lead, &f, &n, weight);
}

// Decodes a state and hands it out if it answers the query. Success with a null `out` means the
// state does not match, so callers must test both. As much as possible is decided from the lead
// byte, before a state is taken from the pool; from then on every path ends in HandOut.
template <class Source>
Error FSTPacked3CncBase::Fetch(Source& src, uint32_t id, uint32_t query, FSTState** out) {
  *out = nullptr;
  VX_TRY(src.Start(id));
  VX_TRY(src.Need(9));
  uint8_t lead = 0;
  VX_TRY(src.Byte(&lead));
  FSTState* s = nullptr;
  if ((lead & 0x80) != 0) {
    // A chain record: no flags, one plain arc.
    if ((query & (FSTQueryNoEpsilon | FSTQueryAny)) == 0) return kOk;
    FSTArc a{};
    // Decoded before PopState, so a failure here has no state to give back.
    VX_TRY(ChainRecord(src, id, lead, &a));
    VX_TRY(m_pOwner->PopState(id, 0, 0, &s));
    Error err;
    if (a.input == FSTEpsilonId) {
      err = s->ReserveEpsilonArcsInternal(1);
      if (!err) s->epsilonArcs[s->nbrEpsilonArcs++] = a;
      s->flagsWord |= FSTFlagStateHasEpsilon;
    } else {
      err = s->ReserveArcsInternal(1);
      if (!err) s->arcs[s->nbrArcs++] = a;
    }
    return HandOut(err, s, err || FST_CheckQuery(s->Flags(), query), out);
  }

  uint32_t flags = 0, n = 0;
  FSTWeight finalWeight = 0;
  const bool finalBit = (lead & 0x40) != 0;
  // True when the query can need all arcs. Otherwise at most epsilon arcs matter, and if those are
  // not asked for either, the lead byte alone settles the answer.
  const bool whole = (query & (FSTQueryNoEpsilon | FSTQueryAny)) != 0 || ((query & FSTQueryFinal) != 0 && finalBit);
  if (!whole && (query & FSTQueryEpsilon) == 0) return kOk;
  VX_TRY(Header(src, lead, &flags, &n, &finalWeight));
  // Every arc takes at least one byte of the record (its target field), so a
  // count the rest of the area cannot hold is refused before room is made.
  if (n > kMaxArcCount || n > src.Remaining()) return Wrong();
  VX_TRY(m_pOwner->PopState(id, flags, finalWeight, &s));
  Error err = s->ReserveArcsInternal(n);
  const bool fromEpsilon = m_format == FSTPacked3FormatSlm || m_format == FSTPacked3FormatGeneric;
  Context c{fromEpsilon ? FSTEpsilonId : kStartInputCnc, FSTEpsilonId, 0, 0};
  bool none = false;
  auto add = [&](const FSTArc& a) -> Error {
    if (a.input == FSTEpsilonId) {
      // The header does not say how many arcs are epsilon arcs, so their space grows one by one,
      // while the others use the n slots reserved up front.
      VX_TRY(s->ReserveEpsilonArcsInternal(s->nbrEpsilonArcs + 1));
      s->epsilonArcs[s->nbrEpsilonArcs++] = a;
    } else {
      if (s->nbrArcs >= n) return Wrong();
      s->arcs[s->nbrArcs++] = a;
    }
    return kOk;
  };
  // A run advances k by its whole length, and n - k tells DecodeUnit how many arcs may still come.
  for (uint32_t k = 0; !err && k < n;) {
    uint32_t count = 0;
    err = DecodeUnit(src, id, c, n - k, &count, add);
    k += count;
    // Only epsilon arcs are asked for: a state whose first arc is not one has none.
    if (!err && !whole && s->nbrEpsilonArcs == 0) {
      none = true;
      break;
    }
  }
  if (!err && s->nbrEpsilonArcs != 0) s->flagsWord |= FSTFlagStateHasEpsilon;
  // On an error `keep` is passed as true, so HandOut goes straight to its error path and returns
  // the state once.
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
  MemorySource src{m_pRecords, m_pOwner->RecordsSize()};
  return FinalWeight(src, id, weight);
}

// The streamed calls share one reader position and one window per object, so they must not
// overlap: a second call would seek and refill the window under the first. Nothing needs to
// persist between calls, as Start resets both.
Error FSTStreamedPacked3CncData::FetchDirectState(uint32_t id, uint32_t query, FSTState** out) {
  StreamSource src{m_pReader, m_window, m_pOwner->RecordsOffset(), m_pOwner->RecordsSize()};
  return Fetch(src, id, query, out);
}

Error FSTStreamedPacked3CncData::FetchDirectStateFlags(uint32_t id, uint32_t* flags) {
  StreamSource src{m_pReader, m_window, m_pOwner->RecordsOffset(), m_pOwner->RecordsSize()};
  return Flags(src, id, flags);
}

Error FSTStreamedPacked3CncData::FetchDirectStateWeight(uint32_t id, FSTWeight* weight) {
  StreamSource src{m_pReader, m_window, m_pOwner->RecordsOffset(), m_pOwner->RecordsSize()};
  return FinalWeight(src, id, weight);
}

}  // namespace orvex

/*
 * Builds packed3 buffers in memory and reads them back for comparison. BuildPacked3 appends the
 * sections one after another, notes their offsets and sizes in a word array, and writes that array
 * over the zeroed header last. DummyRecord supplies the words of direct states, while ChainBlock
 * gathers the bytes of ChainRecord and BackReference into a managed block with its index. OpenBoth
 * opens one buffer with two readers, WalkDump turns a reader's answers into text, and CloseBoth
 * drops the references.
 */
#include "packed3_kit.h"

#include <cstring>
#include <set>
#include <sstream>

#include "fst/fst_state.h"
#include "platform/error.h"

#include "platform/stream/random_reader.h"

namespace orvex {

namespace {

void Put32(Bytes* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(Bytes* b, uint16_t v) {
  b->push_back(static_cast<uint8_t>(v));
  b->push_back(static_cast<uint8_t>(v >> 8));
}
void Tag(Bytes* b, const char* tag) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(tag[i]));
}
void Fill(Bytes* b) {
  while (b->size() % 4 != 0) b->push_back(0xAB);
}
uint32_t Width(uint32_t v) { return v < 0x100 ? 1 : v < 0x10000 ? 2 : v < 0x1000000 ? 3 : 4; }
void PutLE(Bytes* b, uint32_t v, uint32_t width) {
  for (uint32_t i = 0; i < width; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

uint32_t HeaderWord(const Bytes& b, uint32_t offset) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | b[offset + i];
  return v;
}

// Works on any word of the buffer, so tests also use it to change counts and directory entries
// inside sections. The four bytes must already exist.
void SetHeaderWord(Bytes* b, uint32_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*b)[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

Bytes BuildPacked3(const P3Layout& l) {
  Bytes b(FSTPacked3HeaderSize, 0);
  uint32_t words[18] = {0x54534651u, l.version, FSTClassPacked3, l.type, 0, l.format, l.encoding};
  // DSTA
  Tag(&b, "DSTA");
  // Section offsets point past the four tag bytes: behind the 72-byte header, DSTA is at 76.
  words[12] = static_cast<uint32_t>(b.size());
  auto index = l.dstaIndex;
  // 12 skips the count (4 bytes) and this one entry (8 bytes) to reach the first record. A
  // caller's own index must allow for its length: 20 with two entries.
  if (index.empty()) index = {{12, 0}};
  Put32(&b, static_cast<uint32_t>(index.size()));
  for (auto& e : index) {
    Put32(&b, e.first);
    Put32(&b, e.second);
  }
  for (uint32_t w : l.records) Put32(&b, w);
  b.insert(b.end(), l.recordBytes.begin(), l.recordBytes.end());
  Fill(&b);
  // Taken after the padding, so the DSTA size includes it; the MSTA size below is taken before.
  words[13] = static_cast<uint32_t>(b.size()) - words[12];
  words[14] = 4 + 8 * static_cast<uint32_t>(index.size());
  // MSTA
  Tag(&b, "MSTA");
  const uint32_t msta = static_cast<uint32_t>(b.size());
  words[15] = msta;
  Put32(&b, static_cast<uint32_t>(l.blocks.size()));
  // Kept as an offset because the inserts below may move the vector's storage.
  const size_t dir = b.size();
  b.resize(b.size() + 24 * l.blocks.size());
  words[17] = 4 + 24 * static_cast<uint32_t>(l.blocks.size());
  for (size_t i = 0; i < l.blocks.size(); ++i) {
    const P3Block& k = l.blocks[i];
    Bytes d;
    Put32(&d, static_cast<uint32_t>(b.size()) - msta);
    Put32(&d, k.firstStateId);
    Put32(&d, k.nbrChains);
    Put16(&d, FSTPacked3BlockChains);
    // Size of the type data that ends the 24-byte entry: index size in bytes (4), shift, width and
    // two zero bytes.
    Put16(&d, 8);
    Put32(&d, k.width * static_cast<uint32_t>(k.index.size()));
    d.push_back(k.shift);
    d.push_back(k.width);
    d.push_back(0);
    d.push_back(0);
    std::memcpy(b.data() + dir + 24 * i, d.data(), 24);
    for (uint32_t e : k.index) PutLE(&b, e, k.width);
    b.insert(b.end(), k.records.begin(), k.records.end());
  }
  words[16] = static_cast<uint32_t>(b.size()) - msta;
  Fill(&b);
  // TBLS
  Tag(&b, "TBLS");
  const uint32_t tbls = static_cast<uint32_t>(b.size());
  words[9] = tbls;
  const uint32_t n = static_cast<uint32_t>(l.tables.size());
  Put32(&b, n);
  const size_t tdir = b.size();
  b.resize(b.size() + 12 * n);
  for (uint32_t i = 0; i < n; ++i) {
    Bytes e;
    Put32(&e, static_cast<uint32_t>(b.size()) - tbls);
    Put32(&e, l.tables[i].type);
    Put32(&e, static_cast<uint32_t>(l.tables[i].data.size()));
    std::memcpy(b.data() + tdir + 12 * i, e.data(), 12);
    b.insert(b.end(), l.tables[i].data.begin(), l.tables[i].data.end());
    Fill(&b);
  }
  words[10] = static_cast<uint32_t>(b.size()) - tbls;
  words[11] = 4 + 12 * n;
  // PARM
  Tag(&b, "PARM");
  words[7] = static_cast<uint32_t>(b.size());
  Put32(&b, static_cast<uint32_t>(l.params.size()));
  for (auto& p : l.params) {
    Put32(&b, p.first);
    Put32(&b, p.second);
  }
  words[8] = static_cast<uint32_t>(b.size()) - words[7];
  for (uint32_t i = 0; i < 18; ++i) SetHeaderWord(&b, 4 * i, words[i]);
  return b;
}

Bytes WideArcRows(const std::vector<std::array<int32_t, 3>>& rows) {
  Bytes b;
  for (auto& r : rows)
    for (int32_t v : r) Put32(&b, static_cast<uint32_t>(v));
  return b;
}

std::vector<uint32_t> DummyRecord(uint32_t flags, FSTWeight weight,
                                  const std::vector<std::pair<uint32_t, uint32_t>>& arcs) {
  std::vector<uint32_t> w{flags | static_cast<uint32_t>(arcs.size())};
  if ((flags & FSTFlagStateIsFinal) != 0) w.push_back(static_cast<uint32_t>(weight));
  for (auto& a : arcs) {
    w.push_back(a.first);
    w.push_back(a.second);
  }
  return w;
}

Bytes ChainRecord(uint32_t span, uint32_t base, uint32_t exit, bool managedExit) {
  const uint32_t ws = Width(span), wb = Width(base), we = Width(exit);
  // Bit 7 stays clear, which tells a chain record from a back reference (0x80 and up). Span 6,
  // base 300 and a managed exit 56 take 1, 2 and 1 bytes, giving 0x04 | 0x40 = 0x44.
  Bytes b{static_cast<uint8_t>((ws - 1) | (wb - 1) << 2 | (we - 1) << 4 | (managedExit ? 0x40 : 0))};
  PutLE(&b, span, ws);
  PutLE(&b, base, wb);
  PutLE(&b, exit, we);
  return b;
}

// The leading bits select one, two or three bytes, high part first, unlike the little-endian
// fields elsewhere. The longest form holds 22 bits, so d must stay below 4194304.
Bytes BackReference(uint32_t d) {
  if (d < 32) return {static_cast<uint8_t>(0x80 + d)};
  if (d < 8192) return {static_cast<uint8_t>(0xA0 + (d >> 8)), static_cast<uint8_t>(d)};
  return {static_cast<uint8_t>(0xC0 + (d >> 16)), static_cast<uint8_t>(d >> 8), static_cast<uint8_t>(d)};
}

P3Block ChainBlock(uint32_t firstStateId, uint8_t shift, uint8_t width, const std::vector<P3Chain>& chains) {
  P3Block k{firstStateId, static_cast<uint32_t>(chains.size()), shift, width, {}, {}};
  for (const P3Chain& c : chains) {
    // Slots skipped before a chain get offset 0. Chains must come in rising slot order: a start
    // slot among those already filled would cut them off.
    k.index.resize(c.startSlot, 0);
    k.index.push_back(static_cast<uint32_t>(k.records.size()));
    Bytes r = ChainRecord(c.span, c.base, c.exit, c.managedExit);
    k.records.insert(k.records.end(), r.begin(), r.end());
    // One slot covers 1 << shift ids. A lone chain of span 6 with shift 1 and a 4-byte record gets
    // references 1 to 3 and the index 0, 4, 5, 6; with shift 5 it needs no reference.
    for (uint32_t d = 1; d <= c.span >> shift; ++d) {
      k.index.push_back(static_cast<uint32_t>(k.records.size()));
      Bytes br = BackReference(d);
      k.records.insert(k.records.end(), br.begin(), br.end());
    }
  }
  return k;
}

P3Readers OpenBoth(OOCAllocator& alloc, const Bytes& buffer) {
  P3Readers r;
  FSTPacked3* memory = nullptr;
  r.memoryError = FSTPacked3::Create(alloc, alloc, nullptr, static_cast<uint32_t>(buffer.size()), buffer.data(),
                                     nullptr, &memory);
  r.memory = memory;
  DataSectionRandomReader* reader = nullptr;
  r.streamedError = DataSectionRandomReader::CreateOverMemory(alloc, buffer.data(),
                                                              static_cast<uint32_t>(buffer.size()), nullptr, &reader);
  if (!r.streamedError) {
    FSTStreamedPacked3* streamed = nullptr;
    r.streamedError = FSTStreamedPacked3::Create(alloc, alloc, nullptr, reader, &streamed);
    r.streamed = streamed;
    // Drops the creator's reference whether or not Create succeeded; a made FST keeps its own
    // hold.
    reader->Release();
  }
  return r;
}

void CloseBoth(P3Readers* r) {
  if (r->memory != nullptr) r->memory->DecRefCount();
  if (r->streamed != nullptr) r->streamed->DecRefCount();
  r->memory = r->streamed = nullptr;
}

std::string WalkDump(FST* fst) {
  std::ostringstream out;
  uint32_t initial = 0;
  if (fst->GetInitialStateId(&initial)) return "no initial state: " + std::string(err_LastInfo().text);
  std::set<uint32_t> seen{initial}, todo{initial};
  while (!todo.empty()) {
    // The smallest pending id goes next, so lines ascend as long as new targets lie above the
    // state that names them.
    const uint32_t id = *todo.begin();
    todo.erase(todo.begin());
    FSTState* s = nullptr;
    uint32_t flags = 0;
    FSTWeight weight = 0;
    // An Error is true on failure. Flags and weight are also asked for by id and printed beside
    // the fetched ones, so a disagreement shows in the text.
    if (fst->FetchState(id, FSTQueryAny, &s) || s == nullptr || fst->GetStateFlags(id, &flags) ||
        fst->GetFinalStateWeight(id, &weight)) {
      out << id << ": error " << err_LastInfo().text << "\n";
      if (s != nullptr) (void)FST::ReturnStateFn(s);
      break;
    }
    out << s->stateId << " flags " << std::hex << s->Flags() << "/" << flags << std::dec << " w " << s->finalWeight
        << "/" << weight << ":";
    for (uint32_t k = 0; k < s->nbrEpsilonArcs + s->nbrArcs; ++k) {
      const bool eps = k < s->nbrEpsilonArcs;
      const FSTArc& a = eps ? s->epsilonArcs[k] : s->arcs[k - s->nbrEpsilonArcs];
      out << (eps ? " e(" : " (") << a.input << "," << a.output << "," << a.weight << ")->" << a.target;
      // Marking a target when it is queued, not when it is visited, keeps cycles and shared
      // targets to one line per state.
      if (seen.insert(a.target).second) todo.insert(a.target);
    }
    out << "\n";
    if (FST::ReturnStateFn(s)) return out.str() + "return failed";
  }
  return out.str();
}

}  // namespace orvex

// The packed2 writer: picks the chain states, the shared triple and chain
// label tables and the order of the records (which fixes every state id),
// then writes every field in its shortest form.
#include <algorithm>
#include <cstring>

#include "fst/formats/fst_bytes.h"
#include "fst/formats/fst_packed2.h"
#include "fst/fst_state.h"
#include "fst/formats/fst_record_writer.h"
#include "fst/fst_traverse.h"

namespace orvex {

namespace {

constexpr uint32_t kTripleMinCount = 12;
constexpr uint32_t kHashMultiplier = 2309;
constexpr uint32_t kFirstBuckets = 1023;
// Cyclic passes whose positions have not settled by then switch every
// target to 4 bytes, which makes record lengths independent of positions.
constexpr uint32_t kPassesBeforeWideTargets = 16;

// One distinct (input, output, weight) with its use counts. Entries are linked by index rather
// than by pointer because the array holding them is reallocated as it grows.
struct Triple {
  int32_t input, output;
  FSTWeight weight;
  uint32_t next;          // next entry of the bucket
  uint32_t count;         // over all arcs
  uint32_t chainCount;    // over the arcs of chain states
  uint32_t tableIndex;    // in the triple table, or kNone
  uint32_t chainIndex;    // in the chain label table, or kNone
};

// Acyclic files hold arc weights in 0..127, so the difference of two neighbouring weights lies in
// -127..127 and fits a signed byte.
int32_t Clamp(int64_t v, int64_t lo, int64_t hi) { return static_cast<int32_t>(v < lo ? lo : v > hi ? hi : v); }

// Run drives the steps in a fixed order: chains are chosen from run lengths, the record order
// follows from the chains, triples are counted only over states in that order, and the tables come
// from the counts. Only then can Pass write records, since a record's length depends on the
// tables. Positions are the ids that arcs refer to, so a cyclic source is written repeatedly until
// they stop moving.
class Packed2Writer : public FSTRecordWriter {
 public:
  Packed2Writer(OOCAllocator& heap, FST* source) : FSTRecordWriter(heap, source, kFSTPacked2TooLarge) {
    // The largest prefix that can stand before the records: header 36, three 4-byte fields (branch
    // factor and the two table counts), then both tables full, 36 + 12 + 49152 + 128 = 49328
    // bytes.
    m_reserved = FSTPacked2HeaderSize + 12 + 12 * FSTPacked2MaxTriples + 4 * FSTPacked2MaxChainLabels;
  }
  ~Packed2Writer() {
    // Run can return early from any step, so the working arrays are released here and not in the
    // steps that fill them.
    for (uint32_t* a : {m_len, m_claimed, m_chainLength, m_order, m_buckets, m_tripleTable, m_chainTable})
      m_heap.Free(a);
    m_heap.Free(m_triples);
    m_heap.Free(m_arcs);
    m_heap.Free(m_placed);
  }

  Error Run(uint8_t** buffer, uint32_t* size);

 private:
  Error Allocate();
  void RunLengths();
  Error Chains();
  Error RecordOrder();
  Error CountTriples();
  Error Tables();
  Error Pass(bool* changed);
  Error WriteFull(uint32_t id, bool* changed);
  Error WriteChain(uint32_t head, bool* changed);
  Error Assemble(uint8_t** buffer, uint32_t* size);

  // The pointer goes into m_triples and is good only until the next Count, which may move the
  // array.
  Triple* Find(int32_t input, int32_t output, FSTWeight weight) const;
  Error Count(const FSTArc& arc, bool chain);
  Error Rehash(uint32_t buckets);
  // Unsigned arithmetic, so large or negative labels and weights wrap instead of overflowing. With
  // 1023 buckets, (1, 2, 3) gives 5336102 % 1023 = 134. The result depends on m_bucketCount, so a
  // key must not be kept across a Rehash.
  uint32_t Key(int32_t input, int32_t output, FSTWeight weight) const {
    return ((static_cast<uint32_t>(input) * kHashMultiplier + static_cast<uint32_t>(output)) * kHashMultiplier +
            static_cast<uint32_t>(weight)) % m_bucketCount;
  }
  // The L of RunLengths; Chains uses it both as sort key and as upper limit for a chain's length.
  uint32_t* m_len = nullptr;
  uint32_t* m_claimed = nullptr;      // head of the chain a state belongs to, or kNone
  uint32_t* m_chainLength = nullptr;  // members of the chain a head leads
  uint32_t* m_order = nullptr;        // record order: states and chain heads
  uint8_t* m_placed = nullptr;        // states that get a record
  uint32_t m_orderCount = 0;
  // Set by RecordOrder and read by every later step: it selects the weight form, the target form,
  // the number of passes and the version.
  bool m_cyclic = false;
  // Raised by Run only for cyclic sources; from then on every target takes 4 bytes.
  bool m_wide = false;
  uint32_t m_maxBranch = 0;
  Triple* m_triples = nullptr;
  uint32_t m_tripleCount = 0, m_tripleCapacity = 0;
  uint32_t* m_buckets = nullptr;
  uint32_t m_bucketCount = 0;
  uint32_t* m_tripleTable = nullptr;
  uint32_t m_tableSize = 0;
  uint32_t* m_chainTable = nullptr;
  uint32_t m_chainTableSize = 0;
  // An arc with its place in the source state, which breaks ties when sorting by input.
  struct SortedArc {
    FSTArc arc;
    uint32_t index;
  };
  SortedArc* m_arcs = nullptr;
  uint32_t m_arcCapacity = 0;
};

// The first Rehash has no entries to move, but it has to happen before any Find or Count, because
// Key divides by m_bucketCount.
Error Packed2Writer::Allocate() {
  VX_TRY(Begin());
  for (uint32_t** a : {&m_len, &m_claimed, &m_chainLength, &m_order}) VX_TRY(m_heap.MallocArray(m_n, a));
  for (uint32_t i = 0; i < m_n; ++i) m_len[i] = 0, m_claimed[i] = kNone, m_chainLength[i] = 0;
  return Rehash(kFirstBuckets);
}


// L of a state is the number of qualifying states that follow it along its
// run. Every id starts a walk of its own, which stops before a state whose L
// is non-zero already; a walk that comes back to one of its states (a cycle
// of chain states) ends with base 0. Inside a cycle the later walks thus
// raise the lengths, so that the cycle's longest run heads a chain of all
// its states. Bit 2 of m_qualifies marks the states of the current walk;
// m_chainLength serves as the walk's list.
void Packed2Writer::RunLengths() {
  // For a run A, B, C that leads to a non-qualifying state, C gets 0, B 1 and A 2. For a cycle 0,
  // 1, 2 of chain states the walk from 0 gives 2, 1, 0; the walk from 1 stops before state 0 with
  // base 3 and sets state 2 to 3 and state 1 to 4; the walk from 2 leaves it at 3. State 1 then
  // leads a chain of all three.
  for (uint32_t id = 0; id < m_n; ++id) {
    uint32_t count = 0, base = 0;
    for (uint32_t cur = id; (m_qualifies[cur] & 1) != 0;) {
      if ((m_qualifies[cur] & 4) != 0) break;
      m_qualifies[cur] |= 4;
      m_chainLength[count++] = cur;
      const uint32_t next = m_target[cur];
      if (m_len[next] != 0) {
        base = m_len[next] + 1;
        break;
      }
      cur = next;
    }
    // Lengths are handed out from the end of the walk backwards. The mask also drops the walk
    // mark, without which a later walk would take these states for a cycle of its own.
    for (uint32_t k = count; k-- > 0; ++base) {
      m_len[m_chainLength[k]] = base;
      m_qualifies[m_chainLength[k]] &= 1;
    }
  }
  // The array held walk lists until now; from here on a non-zero entry means the head of a chain.
  for (uint32_t id = 0; id < m_n; ++id) m_chainLength[id] = 0;
}

// Claims states for chains greedily, longest run first. A head takes at most L members, so in a
// run without a cycle the last qualifying state is left over and gets a full record: with A, B, C
// of lengths 2, 1, 0 the chain is A, B and its end points to C.
Error Packed2Writer::Chains() {
  // (L, id) pairs, largest L first, then largest id first.
  uint32_t* ids = m_order;
  for (uint32_t i = 0; i < m_n; ++i) ids[i] = i;
  // The id decides between equal lengths, so the order is total and the output does not depend on
  // how std::sort treats ties.
  std::sort(ids, ids + m_n, [&](uint32_t x, uint32_t y) { return m_len[x] != m_len[y] ? m_len[x] > m_len[y] : x > y; });
  for (uint32_t i = 0; i < m_n && m_len[ids[i]] >= 2; ++i) {
    const uint32_t head = ids[i];
    if (m_claimed[head] != kNone) continue;
    uint32_t k = 0;
    // Stops early at a state that another chain already holds, as where two runs merge. The later
    // chain then ends with a target inside the earlier one, and may have a single member.
    for (uint32_t cur = head; k < m_len[head] && m_claimed[cur] == kNone; cur = m_target[cur], ++k) m_claimed[cur] = head;
    m_chainLength[head] = k;
  }
  return kOk;
}

// Takes the states in the sort's order, targets first when there is no cycle. A chain is placed
// whole when the first of its members turns up; without cycles that is its last member, whose
// target is already placed, so both the chain's end and later arcs into its middle point
// backwards.
Error Packed2Writer::RecordOrder() {
  FSTTopoSort sort(m_heap, m_source);
  VX_TRY(sort.Init());
  VX_TRY(sort.Dfs());
  m_cyclic = sort.HasCycle();
  VX_TRY(m_heap.CallocArray(m_n, &m_placed));
  uint8_t* placed = m_placed;
  for (uint32_t i = 0; i < sort.Count(); ++i) {
    const uint32_t id = sort.At(i);
    // A member of a chain that was placed earlier comes up again here and must not be stored
    // twice.
    if (id >= m_n || placed[id]) continue;
    const uint32_t head = m_claimed[id];
    if (head == kNone) {
      placed[id] = 1;
      m_order[m_orderCount++] = id;
      continue;
    }
    uint32_t cur = head;
    // Members are marked from the head on, whichever member was met, so m_order gets the chain
    // once, under its head.
    for (uint32_t k = 0; k < m_chainLength[head]; ++k, cur = m_target[cur]) placed[cur] = 1;
    m_order[m_orderCount++] = head;
  }
  return kOk;
}

Triple* Packed2Writer::Find(int32_t input, int32_t output, FSTWeight weight) const {
  for (uint32_t e = m_buckets[Key(input, output, weight)]; e != kNone; e = m_triples[e].next) {
    const Triple& t = m_triples[e];
    if (t.input == input && t.output == output && t.weight == weight) return &m_triples[e];
  }
  return nullptr;
}

// Allocates before freeing, so a failed allocation leaves the old table in use. Entries stay where
// they are in m_triples; only their bucket links are rebuilt.
Error Packed2Writer::Rehash(uint32_t buckets) {
  uint32_t* grown = nullptr;
  VX_TRY(m_heap.MallocArray(buckets, &grown));
  m_heap.Free(m_buckets);
  m_buckets = grown;
  m_bucketCount = buckets;
  for (uint32_t b = 0; b < buckets; ++b) m_buckets[b] = kNone;
  for (uint32_t e = 0; e < m_tripleCount; ++e) {
    Triple& t = m_triples[e];
    const uint32_t key = Key(t.input, t.output, t.weight);
    t.next = m_buckets[key];
    m_buckets[key] = e;
  }
  return kOk;
}

Error Packed2Writer::Count(const FSTArc& arc, bool chain) {
  Triple* t = Find(arc.input, arc.output, arc.weight);
  if (t == nullptr) {
    // Grows at more than two entries per bucket, for example from 1023 to 2047 buckets when 2047
    // triples are present. It comes before the key of the new entry is computed, which would
    // otherwise belong to the old bucket count.
    if (m_tripleCount > 2 * m_bucketCount) VX_TRY(Rehash(2 * m_bucketCount + 1));
    if (m_tripleCount == m_tripleCapacity) {
      const uint32_t capacity = vx_GrowCapacity(m_tripleCapacity, m_tripleCount + 1);
      VX_TRY(m_heap.ReallocArray(&m_triples, capacity));
      m_tripleCapacity = capacity;
    }
    // Taken only after the array may have moved. The entry becomes part of the table when
    // m_tripleCount is raised below.
    t = &m_triples[m_tripleCount];
    *t = Triple{arc.input, arc.output, arc.weight, kNone, 0, 0, kNone, kNone};
    const uint32_t key = Key(arc.input, arc.output, arc.weight);
    t->next = m_buckets[key];
    m_buckets[key] = m_tripleCount++;
  }
  ++t->count;
  if (chain) ++t->chainCount;
  return kOk;
}

// Counts over stored states only, so triples of states without a record do not take up table
// space. The maximum branch factor is gathered on the same walk.
Error Packed2Writer::CountTriples() {
  for (uint32_t r = 0; r < m_orderCount; ++r) {
    const uint32_t head = m_order[r];
    const uint32_t members = m_claimed[head] == kNone ? 1 : m_chainLength[head];
    uint32_t cur = head;
    for (uint32_t k = 0; k < members; ++k, cur = m_target[cur]) {
      FSTState* s = nullptr;
      VX_TRY(m_source->FetchState(cur, FSTQueryAny, &s));
      if (s == nullptr) continue;
      const uint32_t n = s->nbrEpsilonArcs + s->nbrArcs;
      if (n > m_maxBranch) m_maxBranch = n;
      Error err;
      for (uint32_t a = 0; !err && a < n; ++a)
        err = Count(a < s->nbrEpsilonArcs ? s->epsilonArcs[a] : s->arcs[a - s->nbrEpsilonArcs], m_claimed[head] != kNone);
      // The fetched state goes back to the source even if Count failed; the error is acted on only
      // after that.
      err_KeepFirst(err, FST::ReturnStateFn(s));
      VX_TRY(err);
    }
  }
  return kOk;
}

// The triple table: triples seen at least 12 times, most frequent first.
// The chain label table: every chain triple when there are fewer than 32,
// else those seen twice or more, most frequent first.
Error Packed2Writer::Tables() {
  VX_TRY(m_heap.MallocArray(m_tripleCount + 1, &m_tripleTable));
  VX_TRY(m_heap.MallocArray(m_tripleCount + 1, &m_chainTable));
  uint32_t chainTriples = 0;
  for (uint32_t e = 0; e < m_tripleCount; ++e) {
    if (m_triples[e].count >= kTripleMinCount) m_tripleTable[m_tableSize++] = e;
    if (m_triples[e].chainCount != 0) m_chainTable[chainTriples++] = e;
  }
  // Equal counts are ordered by entry index, that is by first appearance, which keeps table
  // indexes reproducible.
  auto byCount = [&](bool chain) {
    return [this, chain](uint32_t x, uint32_t y) {
      const Triple& a = m_triples[x];
      const Triple& b = m_triples[y];
      const uint32_t ca = chain ? a.chainCount : a.count, cb = chain ? b.chainCount : b.count;
      if (ca != cb) return ca > cb;
      return x < y;
    };
  };
  std::sort(m_tripleTable, m_tripleTable + m_tableSize, byCount(false));
  // An index has 12 bits in a record, 4 in the code byte and 8 in the byte after it, so 4095 is
  // the last one that can be written.
  if (m_tableSize > FSTPacked2MaxTriples) m_tableSize = FSTPacked2MaxTriples;
  for (uint32_t i = 0; i < m_tableSize; ++i) m_triples[m_tripleTable[i]].tableIndex = i;
  std::sort(m_chainTable, m_chainTable + chainTriples, byCount(true));
  m_chainTableSize = 0;
  for (uint32_t i = 0; i < chainTriples && m_chainTableSize < FSTPacked2MaxChainLabels; ++i) {
    // The list is sorted by count, so the first label seen once ends the table.
    if (chainTriples >= FSTPacked2MaxChainLabels && m_triples[m_chainTable[i]].chainCount < 2) break;
    m_triples[m_chainTable[i]].chainIndex = m_chainTableSize;
    m_chainTable[m_chainTableSize++] = m_chainTable[i];
  }
  return kOk;
}

// Target field of an ordinary arc at offset p: width code, value, width.
void OrdinaryTarget(uint32_t target, uint32_t p, bool absolute, uint32_t* tc, uint32_t* value) {
  // The top bit of a 1 to 3 byte field tells a distance (set) from an absolute id (clear), so each
  // width holds values below half its range. With p = 1050, target 1000 is too big for one byte as
  // an id, but its distance 50 fits and is stored as 0x32 | 0x80 = 0xB2. Four bytes have no such
  // mark and hold the plain id.
  static const uint32_t kLimits[3] = {0x80u, 0x8000u, 0x800000u};
  for (uint32_t w = 0; w < 3; ++w) {
    if (target < kLimits[w]) {
      *tc = w;
      *value = target;
      return;
    }
    if (!absolute && target != FSTNoStateId && target <= p && p - target < kLimits[w]) {
      *tc = w;
      *value = (p - target) | kLimits[w];
      return;
    }
  }
  *tc = 3;
  *value = target;
}

// A distance back from p in 1 to 3 bytes, or else the 4-byte target id.
uint32_t DistanceWidth(uint32_t target, uint32_t p, bool absolute) {
  if (absolute || target == FSTNoStateId || target > p) return 3;
  // The result is one less than the number of bytes: a distance of 255 gives 0 and one of 300
  // gives 1. No bit is reserved here, since the code 3 alone tells an id from a distance.
  const uint32_t d = p - target;
  return d <= 0xFFu ? 0 : d <= 0xFFFFu ? 1 : d <= 0xFFFFFFu ? 2 : 3;
}

// Writes one full record. Arcs are coded against running values that the reader rebuilds in step,
// so the order of the arcs and every update of those values are part of the format.
Error Packed2Writer::WriteFull(uint32_t id, bool* changed) {
  FSTState* s = nullptr;
  VX_TRY(m_source->FetchState(id, FSTQueryAny, &s));
  if (s == nullptr) return kOk;
  // Comes before the first Put, because the state's id is the offset at which its record starts.
  Place(id, changed);
  const uint32_t n = s->nbrEpsilonArcs + s->nbrArcs;
  Error err;
  if (n > FSTPacked2MaxArcs) err = err_GenerateErrorLimit(kFSTPacked2TooManyArcs);
  if (!err && n > m_arcCapacity) {
    err = m_heap.ReallocArray(&m_arcs, n);
    if (!err) m_arcCapacity = n;
  }
  const uint32_t flags = s->Flags();
  const FSTWeight finalWeight = s->finalWeight;
  // Copies the arcs out, so that the state can be returned before anything is written.
  for (uint32_t k = 0; !err && k < n; ++k)
    m_arcs[k] = SortedArc{k < s->nbrEpsilonArcs ? s->epsilonArcs[k] : s->arcs[k - s->nbrEpsilonArcs], k};
  err_KeepFirst(err, FST::ReturnStateFn(s));
  VX_TRY(err);
  // Increasing input keeps label differences small and positive; the index keeps arcs with equal
  // input in their source order.
  std::sort(m_arcs, m_arcs + n, [](const SortedArc& x, const SortedArc& y) {
    return x.arc.input != y.arc.input ? x.arc.input < y.arc.input : x.index < y.index;
  });
  uint8_t b[16];
  uint32_t len = 0;
  // State flag bits 28 to 31 land in bits 3 to 6, and bit 7 stays clear, which sets a full record
  // apart from a chain record. Counts below 4 sit in the low bits; otherwise bit 2 is set and the
  // count takes 10 bits: 600 arcs give low bits 4 | 2 = 6 and a second byte 0x58.
  b[len++] = static_cast<uint8_t>(((flags >> 25) & 0x78) | (n < 4 ? n : 4 | (n >> 8)));
  if (n >= 4) b[len++] = static_cast<uint8_t>(n);
  if ((flags & FSTFlagStateIsFinal) != 0) {
    const FSTWeight w = finalWeight;
    // The shortest signed width that holds the weight: -200 takes two bytes, FF 38. Zero and
    // infinite both need no bytes and differ in the code, 0 against 5.
    const uint32_t width = w == FSTWeightInfinite || w == 0 ? 0
                           : (w >= -128 && w <= 127)       ? 1
                           : (w >= -32768 && w <= 32767)   ? 2
                           : (w >= -0x800000 && w <= 0x7FFFFF) ? 3
                                                             : 4;
    b[len++] = static_cast<uint8_t>(w == FSTWeightInfinite ? 5 : width);
    vx_PutUBE(b + len, static_cast<uint32_t>(w), width);
    len += width;
  }
  VX_TRY(Put(b, len));
  const bool absolute = m_cyclic;
  int64_t prevInput = 0, lastOutput = 0, prevWeight = 0;
  for (uint32_t k = 0; k < n; ++k) {
    const FSTArc& arc = m_arcs[k].arc;
    const uint32_t target = PositionOf(arc.target);
    // Without cycles every stored target precedes its arc; one without a
    // position has no record (a dangling arc) and keeps all bits set.
    len = 0;
    // Looked up with the source's weight, before any clamping, since that is how Count entered it.
    const Triple* t = Find(arc.input, arc.output, arc.weight);
    int32_t input = arc.input, output = arc.output;
    FSTWeight weight = arc.weight;
    if (t != nullptr && t->tableIndex != kNone) {
      const uint32_t i = t->tableIndex;
      // Distances are measured from the start of the target field, after one or two index bytes.
      // An arc at offset 100 with index 20 and target 40 has p = 102 and distance 62, so it
      // becomes 90 14 3E.
      const uint32_t p = Offset() + (i < 16 ? 1 : 2);
      const uint32_t tc = m_wide ? 3 : DistanceWidth(target, p, absolute);
      b[len++] = static_cast<uint8_t>(i < 16 ? 0x80 + 32 * tc + i : 0x90 + 32 * tc + (i >> 8));
      if (i >= 16) b[len++] = static_cast<uint8_t>(i);
      vx_PutUBE(b + len, tc == 3 ? target : p - target, tc + 1);
      len += tc + 1;
      // The table of an acyclic file holds the clamped weight, so the running weight has to be
      // clamped too or the next arc's difference would be wrong for the reader.
      if (!m_cyclic) weight = Clamp(weight, 0, 127);
    } else {
      uint32_t tc = 3, value = target;
      if (!m_wide) OrdinaryTarget(target, Offset() + 1, absolute, &tc, &value);
      // The longest case is target 4, input 2, output 4 and weight 2 bytes, 12 in all; the code
      // byte makes 13, within b.
      uint8_t fields[12];
      uint32_t f = 0;
      vx_PutUBE(fields, value, tc + 1);
      f += tc + 1;
      uint32_t ic;
      if (input == FSTEpsilonId) {
        ic = 0;
      } else if (input == prevInput) {
        ic = 1;
      } else if (input > prevInput && input - prevInput <= 255) {
        ic = 2;
        fields[f++] = static_cast<uint8_t>(input - prevInput);
      } else if (input >= FSTInvalidLabelId && input <= 0xFFFE) {
        ic = 3;
        vx_PutUBE(fields + f, static_cast<uint32_t>(input), 2);
        f += 2;
      } else {
        return err_GenerateErrorLimit(kFSTPacked2LabelOutOfRange);
      }
      uint32_t oc;
      // Computed in 64 bits, as the difference of two 32-bit labels may not fit in 32.
      const int64_t diff = static_cast<int64_t>(output) - lastOutput;
      if (output == FSTEpsilonId) {
        oc = 0;
      } else if (diff == 0) {
        oc = 1;
      } else if (diff >= -0x7FFFFF && diff <= 0x7FFFFF) {
        oc = 2;
        // Sign and magnitude in 24 bits, bit 23 being the sign: -5 is stored as 0x800005.
        vx_PutUBE(fields + f, static_cast<uint32_t>(diff < 0 ? 0x800000 - diff : diff), 3);
        f += 3;
      } else {
        oc = 3;
        vx_PutUBE(fields + f, static_cast<uint32_t>(output), 4);
        f += 4;
      }
      uint32_t wb = 0;
      if (m_cyclic) {
        if (weight != prevWeight && weight >= -32768 && weight <= 32766) {
          wb = 1;
          vx_PutUBE(fields + f, static_cast<uint32_t>(weight), 2);
          f += 2;
        } else {
          weight = static_cast<FSTWeight>(prevWeight);
        }
      } else {
        weight = Clamp(weight, 0, 127);
        if (weight != prevWeight) {
          wb = 1;
          // The difference is kept modulo 256: going from 100 to 3 is -97, stored as 0x9F.
          fields[f++] = static_cast<uint8_t>(weight - prevWeight);
        }
      }
      // Bit 7 stays clear, which tells this form from a table arc. At offset 200, target 150,
      // input 15 after 10, epsilon output and unchanged weight give 10 B3 05: code with input form
      // 2, distance 51, label step 5.
      b[len++] = static_cast<uint8_t>(tc << 5 | ic << 3 | oc << 1 | wb);
      std::memcpy(b + len, fields, f);
      len += f;
    }
    VX_TRY(Put(b, len));
    // The running values advance as the reader's do.
    prevInput = t != nullptr && t->tableIndex != kNone ? t->input : input;
    prevWeight = weight;
    // An epsilon output leaves the value alone, so the next real label is still coded against the
    // last real one.
    if (output != FSTEpsilonId) lastOutput = output;
  }
  return kOk;
}

// Writes the members back to back, which lets all but the last leave out their target. Lead bytes
// tell the forms apart: 0x80 to 0x9F chain label index, 0xA0 to 0xAF triple index, 0xE0 up label
// in the record, 0xF0 up end of chain.
Error Packed2Writer::WriteChain(uint32_t head, bool* changed) {
  const uint32_t k = m_chainLength[head];
  uint32_t cur = head;
  for (uint32_t m = 0; m < k; ++m, cur = m_target[cur]) {
    // Each member gets its own position, so arcs from outside can enter a chain in the middle.
    Place(cur, changed);
    const int32_t label = m_label[cur];
    const Triple* t = Find(label, FSTEpsilonId, 0);
    uint8_t b[8];
    uint32_t len = 0;
    const bool last = m + 1 == k;
    if (!last && t != nullptr && t->chainIndex != kNone) {
      b[len++] = static_cast<uint8_t>(0x80 + t->chainIndex);
    } else if (!last && t != nullptr && t->tableIndex != kNone) {
      b[len++] = static_cast<uint8_t>(0xA0 + (t->tableIndex >> 8));
      b[len++] = static_cast<uint8_t>(t->tableIndex);
    } else {
      // The label itself, in 0 to 2 bytes.
      if (label < 0 || label > 0xFFFF) return err_GenerateErrorLimit(kFSTPacked2LabelOutOfRange);
      const uint32_t w = label == 0 ? 0 : label < 256 ? 1 : 2;
      vx_PutUBE(b + 1, static_cast<uint32_t>(label), w);
      len = 1 + w;
      if (!last) {
        b[0] = static_cast<uint8_t>(0xE0 + w);
      } else {
        const uint32_t target = PositionOf(m_target[cur]);
        // The distance counts from the target field, behind the label. With label 300 at offset
        // 500 and target 400, p is 503 and the distance 103, which gives F2 01 2C 67.
        const uint32_t p = Offset() + len;
        const uint32_t tc = m_wide ? 3 : DistanceWidth(target, p, m_cyclic);
        b[0] = static_cast<uint8_t>(0xF0 + 4 * tc + w);
        // Only a target still waiting for its position (first cyclic pass)
        // is left out; a dangling one keeps all bits set.
        const bool pending = target == kNone && m_target[cur] < m_n && m_placed[m_target[cur]];
        if (!pending || m_wide) {
          vx_PutUBE(b + len, tc == 3 ? target : p - target, tc + 1);
          len += tc + 1;
        }
      }
    }
    VX_TRY(Put(b, len));
  }
  return kOk;
}

Error Packed2Writer::Pass(bool* changed) {
  // Every pass rewrites the records from offset 0; targets that lie ahead use the positions of the
  // pass before.
  m_data->Truncate(0);
  for (uint32_t r = 0; r < m_orderCount; ++r) {
    const uint32_t id = m_order[r];
    VX_TRY(m_claimed[id] == kNone ? WriteFull(id, changed) : WriteChain(id, changed));
  }
  return kOk;
}

Error Packed2Writer::Assemble(uint8_t** buffer, uint32_t* size) {
  uint32_t initial = kNone;
  VX_TRY(m_source->GetInitialStateId(&initial));
  // Summed in 64 bits, so that the size check sees the true total and not a wrapped one.
  const uint64_t total = FSTPacked2HeaderSize + 4 + 4 + 12ull * m_tableSize + 4 + 4ull * m_chainTableSize + Offset();
  if (total > kMaxSize) return err_GenerateErrorLimit(kFSTPacked2TooLarge);
  uint8_t* buf = nullptr;
  VX_TRY(m_heap.MallocArray(static_cast<size_t>(total), &buf));
  vx_PutStoredHeader(buf, m_cyclic ? FSTPacked2VersionWithCycles : FSTPacked2VersionAcyclic, FSTClassPacked2,
                     m_source->GetType(), m_source->GetProperties(), PositionOf(initial), 0);
  uint8_t* p = buf + FSTPacked2HeaderSize;
  vx_PutU32LE(p, m_maxBranch);
  vx_PutU32LE(p + 4, m_tableSize);
  p += 8;
  for (uint32_t i = 0; i < m_tableSize; ++i, p += 12) {
    const Triple& t = m_triples[m_tripleTable[i]];
    vx_PutU32LE(p, static_cast<uint32_t>(t.input));
    vx_PutU32LE(p + 4, static_cast<uint32_t>(t.output));
    // Must agree with the clamping in WriteFull, whose running weight assumes the table value.
    vx_PutU32LE(p + 8, static_cast<uint32_t>(m_cyclic ? t.weight : Clamp(t.weight, 0, 127)));
  }
  vx_PutU32LE(p, m_chainTableSize);
  p += 4;
  for (uint32_t i = 0; i < m_chainTableSize; ++i, p += 4)
    vx_PutU32LE(p, static_cast<uint32_t>(m_triples[m_chainTable[i]].input));
  const uint8_t* data = nullptr;
  VX_TRY(m_data->BorrowBuffer(&data));
  if (Offset() != 0) std::memcpy(p, data, Offset());
  *buffer = buf;
  *size = static_cast<uint32_t>(total);
  return kOk;
}

Error Packed2Writer::Run(uint8_t** buffer, uint32_t* size) {
  VX_TRY(Allocate());
  RunLengths();
  VX_TRY(Chains());
  VX_TRY(RecordOrder());
  VX_TRY(CountTriples());
  VX_TRY(Tables());
  for (uint32_t pass = 0;; ++pass) {
    bool changed = false;
    // In the first cyclic pass, targets ahead have no position yet, so at least one more pass is
    // needed, and the loop ends only when a pass moves nothing.
    VX_TRY(Pass(&changed));
    // Without cycles every target precedes its arc: one pass is enough.
    if (!m_cyclic || (pass >= 1 && !changed)) break;
    // Set after pass 15, so pass 16 is the first with wide targets. Lengths are fixed from there
    // and pass 17 should find nothing moved; still changing in pass 19 is an internal error.
    if (pass + 1 == kPassesBeforeWideTargets) m_wide = true;
    if (pass > kPassesBeforeWideTargets + 2) return err_GenerateErrorInternal();
  }
  return Assemble(buffer, size);
}

}  // namespace

Error FSTPacked2_WriteBuffer(OOCAllocator& heap, FST* source, uint8_t** buffer, uint32_t* size, uint32_t** map,
                             uint32_t* mapSize) {
  *buffer = nullptr;
  *size = 0;
  Packed2Writer writer(heap, source);
  VX_TRY(writer.Run(buffer, size));
  // The map is handed over only after a successful run; on an error *map and *mapSize are not
  // written here.
  if (map != nullptr) *map = writer.TakeMap(mapSize);
  return kOk;
}

}  // namespace orvex

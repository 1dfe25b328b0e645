// Writers of CNC and VDE records and the byte-cost choice of their table rows.
#include <algorithm>
#include <cstring>

#include "fst/packed3/fst_packed3_builder.h"
#include "fst/packed3/fst_packed3_cnc.h"
#include "platform/containers/growth.h"

namespace orvex {

namespace {

// The longest head that WriteKeptState puts out has 18 bits for the arc count (3 in the lead byte,
// then 7, then 8), so this limit stays one below the largest count that fits.
constexpr uint32_t kMaxArcs = 0x3FFFE;
// These 22 bits are what a target field of three bytes holds: 6 bits in the first byte and 16
// after it. A table entry or backward distance within this limit therefore needs at most two extra
// bytes in an outer field.
constexpr uint32_t kMaxTargetEntry = 0x3FFFFF;
constexpr uint32_t kMaxRow = 0xFFFFFE;
constexpr uint32_t kFirstBuckets = 1023;

// Writes the low n bytes of v, highest first, and drops what lies above them. WriteTarget relies
// on that: it puts the top bits in the first byte itself and passes the whole value here for the
// rest. With n = 0 nothing is written.
void PutBE(uint8_t* p, uint32_t v, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
}

// The 16-bit form of an input label: -2 and -1 as 0xFFFE and 0xFFFF.
uint32_t Input16(int32_t input) { return static_cast<uint32_t>(input) & 0xFFFFu; }

// Extra index bytes of a reference to a table row.
uint32_t IndexExtra(uint32_t rows) {
  // The argument is the number of rows present, which is also the index the next row would get.
  // The steps follow the forms of PutTableArc: an index below 4 sits in the code byte, one below
  // 512 takes one more byte, and so on. FSTNoStateId says that the table can take no further row.
  return rows < 4 ? 0 : rows < 512 ? 1 : rows < 65536 ? 2 : rows <= kMaxRow ? 3 : FSTNoStateId;
}

// Saturates a 64-bit sum, so that a very large cost reads as FSTNoStateId instead of wrapping to a
// small one that would look cheap.
uint32_t CostOrNone(uint64_t c) { return c >= FSTNoStateId ? FSTNoStateId : static_cast<uint32_t>(c); }

// Turns a broken internal condition into an error that VX_TRY can pass on.
Error InternalIf(bool bad) { return bad ? err_GenerateErrorInternal() : kOk; }

}  // namespace

// ---- cost model

uint32_t FSTPacked3CncWriter::GetCostNonChainArcTable(uint32_t rows, uint32_t uses) const {
  // The row is paid once and the extra index bytes at each use. The code byte is left out, as it
  // is in the explicit costs this is compared with. With 12-byte rows, 100 rows in the table and
  // 10 uses, the cost is 12 + 10 * 1 = 22 bytes.
  const uint32_t x = IndexExtra(rows);
  return x == FSTNoStateId ? FSTNoStateId : CostOrNone(m_arcRowBytes + static_cast<uint64_t>(uses) * x);
}

// The same reckoning for a row of the input label table, which serves arcs of chain states.
uint32_t FSTPacked3CncWriter::GetCostChainArcTable(uint32_t rows, uint32_t uses) const {
  const uint32_t x = IndexExtra(rows);
  return x == FSTNoStateId ? FSTNoStateId : CostOrNone(m_inputRowBytes + static_cast<uint64_t>(uses) * x);
}

// A run's row costs its arcs plus 4 bytes. With 12 bytes per arc, a run of 3 arcs used twice
// against a table of 100 rows costs 36 + 4 + 2 = 42 bytes, to be set against the summed explicit
// bytes of the two uses.
uint32_t FSTPacked3CncWriter::GetCostMultiArcTable(uint32_t rows, uint32_t length, uint32_t uses) const {
  const uint32_t x = IndexExtra(rows);
  return x == FSTNoStateId ? FSTNoStateId
                           : CostOrNone(static_cast<uint64_t>(m_runArcBytes) * length + 4 +
                                        static_cast<uint64_t>(uses) * x);
}

// Labels keep their full 32 bits here, so a negative one becomes a large unsigned value and takes
// four bytes. The code is the byte count less one, placed in bits 2-3 where the chain lead byte
// expects it: label 300 gives 2 bytes and code 4.
uint32_t FSTPacked3GenericWriter::GetCostChainArc(const FSTArc& arc, uint32_t* code) const {
  const uint32_t v = static_cast<uint32_t>(arc.input);
  // Comparing the unsigned value makes negative labels fall through to the four-byte case without
  // a test of their own.
  const uint32_t bytes = v < 0x100 ? 1 : v < 0x10000 ? 2 : v < 0x1000000 ? 3 : 4;
  *code = (bytes - 1) << 2;
  return bytes;
}

// The label is cut to 16 bits first, so -1 is 0xFFFF and takes two bytes with code 8. A label
// whose low 16 bits are zero is told by code 0 alone and takes no byte.
uint32_t FSTPacked3CncWriter::GetCostChainArc(const FSTArc& arc, uint32_t* code) const {
  const uint32_t low = static_cast<uint32_t>(arc.input) & 0xFFFFu;
  *code = low == 0 ? 0 : low < 256 ? 4 : 8;
  return low == 0 ? 0 : low < 256 ? 1 : 2;
}

namespace {

// Output field of an explicit arc: code (1-7) and bytes.
uint32_t OutputCost(const FSTArc& arc, const FSTArc* previous, uint32_t base, uint32_t* code) {
  // Epsilon and a repeat of the previous output are settled by the code alone. They are tested
  // before the sized forms because those take at least one byte.
  if (arc.output == FSTEpsilonId) {
    *code = 0;
    return 0;
  }
  // The first arc, and an arc costed without a predecessor, is compared with output 0.
  if (arc.output == (previous != nullptr ? previous->output : 0)) {
    *code = 1;
    return 0;
  }
  // Positive outputs are stored less the base, which shortens them when the labels start high;
  // zero and negative ones are stored as they are, so negatives need four bytes. With base 1000,
  // output 1500 becomes 500 and takes 2 bytes with code 5.
  const uint32_t v = arc.output > 0 ? static_cast<uint32_t>(arc.output) - base : static_cast<uint32_t>(arc.output);
  uint32_t bytes = v < 65536 ? 2 : v <= 0xFFFFFF ? 3 : 4;
  *code = bytes + 3;
  // The difference is sign and magnitude in one to three bytes (codes 2-4), and it replaces the
  // absolute form just when it is strictly shorter. Output 1500 after 1400 differs by 100, so one
  // byte with code 2 beats the two bytes of the absolute form.
  if (previous != nullptr && previous->output != FSTEpsilonId) {
    // Taken in 64 bits because the difference of two 32-bit labels can exceed 32 bits, and so can
    // its negation.
    int64_t d = static_cast<int64_t>(arc.output) - previous->output;
    if (d < 0) d = -d;
    if (d <= 0x7FFFFE) {
      const uint32_t delta = d <= 127 ? 1 : d <= 32767 ? 2 : 3;
      if (delta < bytes) {
        bytes = delta;
        *code = delta + 1;
      }
    }
  }
  return bytes;
}

}  // namespace

// Counts the label bytes of an explicit arc without its code byte and target field, since a table
// arc has those too. The input code lands in bits 3-4 and the output code in bits 0-2, ready to be
// joined by EncodeNonChainArc. The passes that need just the cost give null for both codes.
uint32_t FSTPacked3CncWriter::GetCostNonChainArc(const FSTArc& arc, const FSTArc* previous, uint32_t* inputCode,
                                                 uint32_t* outputCode) const {
  uint32_t in = 0, inBytes = 0;
  const int32_t prev = previous != nullptr ? previous->input : 0;
  const int64_t d = static_cast<int64_t>(arc.input) - prev;
  // A first arc with an epsilon input may meet the next test as well. Neither form takes a byte,
  // so the order decides the code and not the cost.
  if (arc.input == FSTEpsilonId) {
    in = 0x00;
  } else if (d == 0) {
    in = 0x08;
  } else if (d >= 1 && d <= 255) {
    in = 0x10;
    inBytes = 1;
  } else {
    in = 0x18;
    inBytes = 2;
  }
  uint32_t out = 0;
  const uint32_t outBytes = OutputCost(arc, previous, m_outputBase, &out);
  if (inputCode != nullptr) *inputCode = in;
  if (outputCode != nullptr) *outputCode = out;
  return inBytes + outBytes;
}

// The input has a single code bit here, because bit 3 of the code byte carries the weight. There
// is thus no form without bytes: a step of 0 to 255 takes one byte and anything else takes two.
uint32_t FSTPacked3VdeWriter::GetCostNonChainArc(const FSTArc& arc, const FSTArc* previous, uint32_t* inputCode,
                                                 uint32_t* outputCode) const {
  const int32_t prev = previous != nullptr ? previous->input : 0;
  // The subtraction is unsigned, so an input below the previous one wraps to a large number and is
  // sent to the two-byte form.
  const bool small = static_cast<uint32_t>(arc.input) - static_cast<uint32_t>(prev) < 256;
  uint32_t out = 0;
  const uint32_t outBytes = OutputCost(arc, previous, m_outputBase, &out);
  if (inputCode != nullptr) *inputCode = small ? 0 : 0x10;
  if (outputCode != nullptr) *outputCode = out;
  return (small ? 1 : 2) + outBytes;
}

// ---- construction

FSTPacked3CncWriter::~FSTPacked3CncWriter() {
  // Cleanup frees the same four arrays and clears the pointers, so that an array released there is
  // not released a second time here.
  m_pHeap->Free(m_pArcCandidates);
  m_pHeap->Free(m_pCandidateRows);
  m_pHeap->Free(m_pInputBuckets);
  m_pHeap->Free(m_pInputEntries);
}

// Looks a label up in the chained hash map that MapInput fills, and gives FSTNoStateId when the
// label has no row. The label is taken as unsigned so that a negative one still yields a valid
// bucket.
uint32_t FSTPacked3CncWriter::InputRowOf(int32_t input) const {
  // Before the first MapInput there are no buckets, and the modulo below would divide by zero.
  if (m_nbrInputBuckets == 0) return FSTNoStateId;
  for (uint32_t e = m_pInputBuckets[static_cast<uint32_t>(input) % m_nbrInputBuckets]; e != FSTNoStateId;
       e = m_pInputEntries[e].next)
    if (m_pInputEntries[e].input == input) return m_pInputEntries[e].row;
  return FSTNoStateId;
}

// Records the row of an input label (the first one recorded stays).
Error FSTPacked3CncWriter::MapInput(int32_t input, uint32_t row) {
  // FillArcTables offers labels by falling total cost, so keeping the first row means that a chain
  // input is led to the row of the costliest candidate kept for that label.
  if (InputRowOf(input) != FSTNoStateId) return kOk;
  // The map grows once it holds more than two entries per bucket, and the bucket counts run 2, 5,
  // 11, 23.
  if (m_nbrInputBuckets == 0 || m_nbrInputEntries > 2 * m_nbrInputBuckets) {
    const uint32_t buckets = m_nbrInputBuckets == 0 ? 2 : 2 * m_nbrInputBuckets + 1;
    uint32_t* table = nullptr;
    // The new table is obtained before the old one is released, so a failed allocation leaves the
    // map as it was.
    VX_TRY(m_pHeap->MallocArray(buckets, &table));
    // Bytes of 0xFF make each bucket read as FSTNoStateId, the end mark of the chains.
    std::memset(table, 0xFF, sizeof(uint32_t) * buckets);
    m_pHeap->Free(m_pInputBuckets);
    m_pInputBuckets = table;
    m_nbrInputBuckets = buckets;
    // Entries stay at their places in the array, and just their links are rebuilt, because the
    // bucket of a label depends on the bucket count.
    for (uint32_t e = 0; e < m_nbrInputEntries; ++e) {
      const uint32_t b = static_cast<uint32_t>(m_pInputEntries[e].input) % buckets;
      m_pInputEntries[e].next = m_pInputBuckets[b];
      m_pInputBuckets[b] = e;
    }
  }
  VX_TRY(vx_EnsureCapacityOf(*m_pHeap, &m_pInputEntries, &m_inputCapacity, m_nbrInputEntries + 1));
  // The bucket must be worked out after the growth above, which may have changed the number of
  // buckets.
  const uint32_t b = static_cast<uint32_t>(input) % m_nbrInputBuckets;
  // The new entry becomes the head of its chain and points to the former head.
  m_pInputEntries[m_nbrInputEntries] = InputEntry{m_pInputBuckets[b], input, row};
  m_pInputBuckets[b] = m_nbrInputEntries++;
  return kOk;
}

// ---- table choice

namespace {

// Label candidates: (input, output, weight) rows with their uses and
// explicit cost.
using ArcCandidates = FSTPacked3TableRecord;

// Counts one use of (input, output, weight) at `cost` explicit bytes.
Error UseCandidate(ArcCandidates& t, int32_t input, int32_t output, FSTWeight weight, uint32_t cost,
                   uint32_t* id) {
  // A candidate gathers the bytes its arcs would take if written out. The table choice later
  // weighs this sum against the price of a row plus its references. GatherArcs also uses this call
  // to store a candidate number in the cost field of a new scratch row.
  VX_TRY(t.FindOrAdd(input, output, weight, id));
  FSTPacked3LabelRow* c = t.Row(*id);
  ++c->useCount;
  c->cost = CostOrNone(static_cast<uint64_t>(c->cost) + cost);
  return kOk;
}

// Puts the largest total cost first. The further keys leave a tie just between rows equal in all
// five fields, so the table rows, and with them the written bytes, do not depend on how the sort
// treats equals. The fields are compared and not subtracted, which could overflow.
int CostArcCompare(const void* a, const void* b) {
  const FSTPacked3LabelRow* x = static_cast<const FSTPacked3LabelRow*>(a);
  const FSTPacked3LabelRow* y = static_cast<const FSTPacked3LabelRow*>(b);
  if (x->cost != y->cost) return x->cost > y->cost ? -1 : 1;
  if (x->useCount != y->useCount) return x->useCount > y->useCount ? -1 : 1;
  if (x->input != y->input) return x->input > y->input ? -1 : 1;
  if (x->output != y->output) return x->output > y->output ? -1 : 1;
  if (x->weight != y->weight) return x->weight > y->weight ? -1 : 1;
  return 0;
}

// Runs are ranked by use count and then by length, not by cost as labels are. State and first arc
// settle the remaining ties, so the order is repeatable.
int CostMultiArcCompare(const void* a, const void* b) {
  const FSTPacked3RunRow* x = static_cast<const FSTPacked3RunRow*>(a);
  const FSTPacked3RunRow* y = static_cast<const FSTPacked3RunRow*>(b);
  if (x->useCount != y->useCount) return x->useCount > y->useCount ? -1 : 1;
  if (x->length != y->length) return x->length > y->length ? -1 : 1;
  if (x->state != y->state) return x->state > y->state ? -1 : 1;
  if (x->first != y->first) return x->first > y->first ? -1 : 1;
  return 0;
}

// Which run hashes occur more than once: two bits per cell count 0, 1, or
// 2 and more runs. Hashes that collide share a cell, so a cell below 2
// proves that its runs occur once, and a run that occurs once never pays
// for a table row (its explicit arcs take at most the bytes of its row
// arcs): such runs are left out of the candidates, which holds the same
// rows after the drop that follows.
class RunRepeats {
 public:
  RunRepeats() = default;
  RunRepeats(const RunRepeats&) = delete;
  RunRepeats& operator=(const RunRepeats&) = delete;
  ~RunRepeats() {
    if (m_pHeap != nullptr) m_pHeap->Free(m_pWords);
  }
  // Four to eight cells per arc of `arcs` (there are at most 1.3 runs per
  // arc): few runs met once share a cell with another.
  Error Init(OOCAllocator& heap, uint64_t arcs) {
    // The cell count stays a power of two so that Cell can mask instead of divide. For 100 arcs it
    // doubles from 64 to 512, the first value not below 400, which takes 16 words of 32 two-bit
    // cells. The cap of 2^30 cells bounds the memory.
    uint64_t cells = 64;
    while (cells < 4 * arcs && cells < (uint64_t{1} << 30)) cells *= 2;
    if (cells / 32 > SIZE_MAX / sizeof(uint64_t)) return err_GenerateErrorResource();
    m_pHeap = &heap;
    VX_TRY(heap.CallocArray(static_cast<size_t>(cells / 32), &m_pWords));
    m_mask = static_cast<uint32_t>(cells - 1);
    return kOk;
  }
  // The count stops at 2. It therefore never carries out of its two bits into the neighbouring
  // cell. Cell 33, for instance, is word 1 at shift 2.
  void Mark(uint32_t h) {
    const uint32_t c = Cell(h);
    uint64_t& w = m_pWords[c >> 5];
    const uint32_t shift = (c & 31) * 2;
    if (((w >> shift) & 3) < 2) w += uint64_t{1} << shift;
  }
  void Prefetch(uint32_t h) const { FSTPacked3_Prefetch(&m_pWords[Cell(h) >> 5]); }
  // True also for a run met once whose cell is shared with another. Such a run merely becomes a
  // candidate and is dropped later by its cost.
  bool Repeated(uint32_t h) const {
    const uint32_t c = Cell(h);
    return ((m_pWords[c >> 5] >> ((c & 31) * 2)) & 3) >= 2;
  }

 private:
  // Folds the high bits of the hash into the low ones, since the mask keeps just the low ones.
  // Marking, prefetching and reading must go through the same function to meet the same cell.
  uint32_t Cell(uint32_t h) const {
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h & m_mask;
  }
  OOCAllocator* m_pHeap = nullptr;
  uint64_t* m_pWords = nullptr;
  uint32_t m_mask = 0;
};

// A run met by the passes over the states, waiting for its filter cell.
struct PendingRun {
  // Borrowed, not owned. When `start` is not 0, the arc just before this one is read too, to cost
  // the run's first arc.
  const FSTArc* arcs;  // the run's first arc, at `start` in its state's arcs
  uint32_t hash;
  uint32_t state;
  uint32_t start;
  uint32_t length;
};
// Runs held back at a time: the filter is far larger than the caches and is
// read at random, so each run's cell is asked for this many runs before it
// is read. They are taken in the order they were met.
constexpr uint32_t kPendingRuns = 16;

// What the two passes over the states need.
struct Gather {
  // Passed as the untyped user pointer to GatherRuns and GatherArcs. The run pass fills `runs` and
  // `repeats`, while the label pass fills `arcs` and `scratch` and leaves the other two null.
  FSTPacked3CncWriter* writer;
  FSTPacked3RunTable* runs;      // run candidates
  ArcCandidates* arcs;
  uint32_t state;
  uint32_t runType;
  uint32_t arcType;
  // Set when the run table keeps no weights: a run must then have one weight for its arcs, because
  // the reference to the row has room for just one.
  bool singleWeight;
  // input label -> candidate with the largest total cost (scratch)
  ArcCandidates* scratch;
  // Run hashes met more than once; marked first (marking), then read.
  RunRepeats* repeats;
  bool marking;
  // The candidate numbers of the state's arcs, none when not recorded.
  uint32_t* arcCandidates;
  // Runs met and not taken yet, oldest at `oldest`.
  PendingRun pending[kPendingRuns];
  // `pending` is a ring: the places in use start here and go on for `nbrPending`, wrapping at
  // kPendingRuns.
  uint32_t oldest;
  uint32_t nbrPending;
};

// Marks a run's hash (first pass) or, when its hash was met twice, counts
// the run's use and its explicit bytes in the candidates (second pass).
// Few runs pass the filter, so their bytes are added up only here.
Error TakeRun(Gather& g, const PendingRun& r) {
  if (g.marking) {
    g.repeats->Mark(r.hash);
    return kOk;
  }
  if (!g.repeats->Repeated(r.hash)) return kOk;
  // The explicit cost depends on the arc in front of the run, so the same run may cost a different
  // number of bytes at each place. The sum in the row adds up the real figures and is not one cost
  // times the uses.
  uint32_t cost = 0;
  for (uint32_t k = 0; k < r.length; ++k)
    cost += g.writer->GetCostNonChainArc(r.arcs[k], r.start + k != 0 ? &r.arcs[k] - 1 : nullptr, nullptr, nullptr);
  uint32_t row = 0;
  // The hash is passed along to save computing it again, so it must be the one that the table
  // itself would compute for these arcs.
  VX_TRY(g.runs->FindOrAddHashed(r.hash, r.state, r.arcs, r.start, r.length, &row));
  FSTPacked3RunRow* c = g.runs->Row(row);
  ++c->useCount;
  c->cost = CostOrNone(static_cast<uint64_t>(c->cost) + cost);
  return kOk;
}

// Holds a run back, taking the oldest when all places are used.
Error PutRun(Gather& g, const PendingRun& r) {
  g.repeats->Prefetch(r.hash);
  // When the ring is full, the place of the oldest run is reused for the new one. Moving `oldest`
  // on by one then makes that place the newest, and the order of arrival is kept.
  if (g.nbrPending == kPendingRuns) {
    VX_TRY(TakeRun(g, g.pending[g.oldest]));
    g.pending[g.oldest] = r;
    g.oldest = (g.oldest + 1) % kPendingRuns;
    return kOk;
  }
  g.pending[(g.oldest + g.nbrPending) % kPendingRuns] = r;
  ++g.nbrPending;
  return kOk;
}

// Takes every run held back (their arcs may not outlive the state's visit).
Error TakeRuns(Gather& g) {
  // The counter goes down after a run was taken, so when an error ends the loop, the run that
  // failed and those behind it still count as held.
  for (; g.nbrPending != 0; --g.nbrPending) {
    VX_TRY(TakeRun(g, g.pending[g.oldest]));
    g.oldest = (g.oldest + 1) % kPendingRuns;
  }
  return kOk;
}

// Runs of every length cut a state's arcs the same way: whether arc i may
// enter a run and the hash of the arcs before it do not depend on the
// length. For states of at most kGatherCached arcs they are taken once
// (the count of arcs that may not, and the prefix hashes), so each run
// costs the same whatever its length.
constexpr uint32_t kGatherCached = 256;

Error GatherRuns(void* user, const FSTArc* arcs, uint32_t count) {
  Gather& g = *static_cast<Gather*>(user);
  // A run has at least two arcs, so shorter states have nothing to offer.
  if (count < 2) return kOk;
  auto Fits = [&](uint32_t i) {
    // The weight is compared with the state's first arc and not with the run's first. Whether an
    // arc fits is then a property of the arc alone, which lets the counts below be shared by runs
    // of different starts and lengths.
    return FSTPacked3CncWriter::IsValidTableArc(arcs[i], g.runType) &&
           (!g.singleWeight || arcs[i].weight == arcs[0].weight);
  };
  if (count > kGatherCached) {
    // Runs are cut on a grid from arc 0 without overlap. Seven arcs give pairs at 0, 2 and 4,
    // triples at 0 and 3, and one run each of length 4 and 5.
    for (uint32_t length = 2; length <= 5; ++length) {
      for (uint32_t start = 0; start + length <= count; start += length) {
        bool valid = start < (1u << 24);
        for (uint32_t i = start; valid && i < start + length; ++i) valid = Fits(i);
        if (!valid) continue;
        VX_TRY(PutRun(g, PendingRun{arcs + start, g.runs->HashArcs(arcs + start, length), g.state, start, length}));
      }
    }
    return kOk;
  }
  uint32_t unfit[kGatherCached + 1];  // arcs before i that may not enter a run
  uint32_t prefix[kGatherCached + 1];  // hash of the arcs before i
  // The factor must be the one HashArcs uses: both ways of hashing feed the same filter and
  // candidate table, so a run in a small state has to match the same run in a large one.
  const uint32_t factor = g.runs->HashFactor();
  unfit[0] = prefix[0] = 0;
  for (uint32_t i = 0; i < count; ++i) {
    unfit[i + 1] = unfit[i] + (Fits(i) ? 0 : 1);
    // One step of Horner's rule, modulo 2^32: the prefix so far is scaled by the factor and the
    // new arc's term is added.
    prefix[i + 1] = factor * prefix[i] + g.runs->HashTerm(arcs[i]);
  }
  uint32_t power = factor;  // factor^length
  for (uint32_t length = 2; length <= 5 && length <= count; ++length) {
    // Starting from factor^1, the first round reaches factor^2 for length 2, so the power keeps
    // step with the length.
    power *= factor;
    for (uint32_t start = 0; start + length <= count; start += length) {
      // Equal counts at both ends mean that no unfit arc lies between them, so one comparison
      // replaces a test of each arc.
      if (unfit[start + length] != unfit[start]) continue;
      // Removes the arcs before the run from the prefix. For terms t0 to t3 and the pair at 2, (t0
      // f^3 + t1 f^2 + t2 f + t3) - f^2 (t0 f + t1) leaves t2 f + t3, the hash of the pair by
      // itself. Unsigned wraparound does not disturb this.
      const uint32_t hash = prefix[start + length] - power * prefix[start];
      VX_TRY(PutRun(g, PendingRun{arcs + start, hash, g.state, start, length}));
    }
  }
  return kOk;
}

// Counts the labels of one non-chain state's arcs as candidates, notes the candidate number of
// each arc for the writer, and keeps track of the costliest candidate per input label. It must see
// the arcs in the order they are written, because the cost of an arc depends on the one before it.
Error GatherArcs(void* user, const FSTArc* arcs, uint32_t count) {
  Gather& g = *static_cast<Gather*>(user);
  const FSTArc* previous = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    const FSTArc& a = arcs[i];
    if (!FSTPacked3CncWriter::IsValidTableArc(a, g.arcType)) {
      previous = nullptr;
      continue;
    }
    uint32_t id = 0;
    VX_TRY(UseCandidate(*g.arcs, a.input, a.output, a.weight, g.writer->GetCostNonChainArc(a, previous, nullptr, nullptr),
                        &id));
    // Stored by the arc's place in its state, the same index WriteKeptState later uses to pick the
    // number up.
    if (g.arcCandidates != nullptr) g.arcCandidates[i] = id;
    previous = &a;
    // Scratch: the candidate of the largest total cost for each input label,
    // kept as (input, -1, -1) -> the candidate's id in its cost field.
    const uint32_t s = g.scratch->Find(a.input, -1, -1);
    // Costs just grow, and only the candidate just counted has grown. Comparing that one with the
    // candidate remembered is therefore enough to keep the maximum.
    if (s == FSTNoStateId) {
      uint32_t sid = 0;
      VX_TRY(UseCandidate(*g.scratch, a.input, -1, -1, id, &sid));
    } else if (g.arcs->Row(id)->cost > g.arcs->Row(g.scratch->Row(s)->cost)->cost) {
      // Written directly, because another UseCandidate would add the number to the one already
      // stored.
      g.scratch->Row(s)->cost = id;
    }
  }
  return kOk;
}

// The label candidates of a kept state's arcs and its candidate numbers are
// asked for this many states before they are counted.
constexpr uint32_t kLabelsAhead = 2;

}  // namespace

void FSTPacked3CncWriter::PrefetchLabels(const FSTPacked3TableRecord& candidates,
                                         const FSTPacked3SortedArcs::State* state) const {
  // The caller passes null for a state whose sorted arcs are not kept, and there is then nothing
  // to ask for.
  if (state == nullptr) return;
  for (uint32_t i = 0; i < state->count; ++i) {
    const FSTArc& a = state->arcs[i];
    candidates.Prefetch(a.input, a.output, a.weight);
  }
  if (m_pArcCandidates != nullptr && state->first != FSTNoStateId) FSTPacked3_Prefetch(m_pArcCandidates + state->first);
}

// Chooses the rows of the three tables in a fixed order: runs first, then arc labels, then input
// labels, and last the map from candidates to rows. A state whose entry in `chainHeads` is
// FSTNoStateId is written as a full record, and the others as chain records that need just an
// input. Later tables are priced against the sizes the tables have by then.
Error FSTPacked3CncWriter::FillArcTables(dpmemblock* order, const uint32_t* chainHeads) {
  const FSTPacked3OrderWalk walk(order, chainHeads, m_pBuilder->SortedArcs());
  const uint32_t n = walk.Count();
  ArcCandidates arcs(0), scratch(0);
  VX_TRY(arcs.Init(*m_pHeap, kFirstBuckets));
  VX_TRY(scratch.Init(*m_pHeap, kFirstBuckets));
  {
    // Candidates live in a table of their own with the type and weight rule of the real one. The
    // enclosing block releases it, together with the filter, before the label pass takes its
    // memory.
    FSTPacked3RunTable candidates(m_pRuns->Type(), m_pRuns->KeepWeights(), !m_pRuns->KeepWeights());
    VX_TRY(candidates.Init(*m_pHeap, m_pFst, kFirstBuckets));
    candidates.SetSortedArcs(m_pBuilder->SortedArcs());
    RunRepeats repeats;
    const FSTPacked3SortedArcs* sorted = m_pBuilder->SortedArcs();
    // Without sorted arcs the filter gets its smallest size. More runs then share cells and pass,
    // which costs time and candidates but loses no run that repeats.
    VX_TRY(repeats.Init(*m_pHeap, sorted != nullptr ? sorted->NbrArcs() : 0));
    Gather g{this,      &candidates, &arcs, 0, m_pRuns->Type(), m_pArcs->Type(), !m_pRuns->KeepWeights(),
             &scratch, &repeats,     true,   nullptr, {}, 0, 0};
    // The first pass marks the hashes and the second counts the runs that were met twice. A single
    // pass could not do it, since the first meeting of a run is not yet known to be one of
    // several.
    for (int pass = 0; pass < 2; ++pass, g.marking = false) {
      for (uint32_t i = 0; i < n; ++i) {
        g.state = walk.At(i);
        // States in chains hold a single arc and are written by WriteChainState, so they have no
        // runs.
        if (chainHeads[g.state] != FSTNoStateId) continue;
        VX_TRY(FSTPacked3_WithSortedArcs(m_pFst, g.state, GatherRuns, &g, sorted));
        // Arcs fetched for the visit are freed after it.
        if (sorted == nullptr || sorted->GetState(g.state) == nullptr) VX_TRY(TakeRuns(g));
      }
      // The ring must be empty before `marking` changes. A run left over from the first pass would
      // otherwise be counted instead of marked.
      VX_TRY(TakeRuns(g));
    }
    // A table row costs no less as the table grows, so a run that does not
    // pay for a row of an empty table never pays: it is dropped before the
    // sort (the order of the others is total, so it stays as it was).
    uint32_t kept = 0;
    for (uint32_t i = 0; i < candidates.NbrRows(); ++i) {
      // Copied because the rows are compacted in place: kept rows move down over dropped ones
      // while the loop goes on.
      const FSTPacked3RunRow c = *candidates.Row(i);
      if (GetCostMultiArcTable(0, c.length, c.useCount) >= c.cost) continue;
      *candidates.Row(kept++) = c;
    }
    // Cuts the table to the rows moved to the front; what lies behind them is stale.
    candidates.Rows()->elementCount = kept;
    FSTPacked3_SortPool<FSTPacked3RunRow, CostMultiArcCompare>(candidates.Rows(), candidates.NbrRows());
    VX_TRY(candidates.Rehash(kFirstBuckets));
    for (uint32_t i = 0; i < candidates.NbrRows(); ++i) {
      const FSTPacked3RunRow c = *candidates.Row(i);
      // Priced again with the rows added so far, since a longer table may need more index bytes. A
      // run that just breaks even is left out.
      if (GetCostMultiArcTable(m_pRuns->NbrRows(), c.length, c.useCount) >= c.cost) continue;
      // The callback is a plain function without captures, so what it needs travels through the
      // user pointer.
      struct Add {
        FSTPacked3RunTable* runs;
        const FSTPacked3RunRow* c;
      } add{m_pRuns, &c};
      // A candidate records just its state, first arc and length, so the arcs are fetched again to
      // make the row.
      VX_TRY(FSTPacked3_WithSortedArcs(
          m_pFst, c.state,
          [](void* user, const FSTArc* a, uint32_t count) -> Error {
            Add& x = *static_cast<Add*>(user);
            if (a == nullptr || x.c->first + x.c->length > count) return kOk;
            uint32_t row = 0;
            VX_TRY(x.runs->FindOrAdd(x.c->state, a + x.c->first, x.c->first, x.c->length, &row));
            return kOk;
          },
          &add, m_pBuilder->SortedArcs()));
    }
    // Rows start unused: the record writers count the real references.
    for (uint32_t i = 0; i < m_pRuns->NbrRows(); ++i) m_pRuns->Row(i)->useCount = 0;
  }

  Gather g{this, nullptr, &arcs, 0, m_pRuns->Type(), m_pArcs->Type(), !m_pRuns->KeepWeights(), &scratch, nullptr,
           false, nullptr, {}, 0, 0};
  const FSTPacked3SortedArcs* sorted = m_pBuilder->SortedArcs();
  m_pHeap->Free(m_pArcCandidates);
  // Cleared at once, so that a failed allocation below does not leave a pointer to freed memory
  // for the destructor.
  m_pArcCandidates = nullptr;
  // One number is kept per sorted arc, indexed by the state's `first` plus the arc's place. Filled
  // with 0xFF, an entry reads as FSTNoStateId until GatherArcs sets it, and the writer then
  // searches the tables by label instead.
  if (sorted != nullptr && sorted->NbrArcs() < FSTNoStateId) {
    const size_t kept = static_cast<size_t>(sorted->NbrArcs());
    VX_TRY(m_pHeap->MallocArray(kept, &m_pArcCandidates));
    std::memset(m_pArcCandidates, 0xFF, kept * sizeof(uint32_t));
  }
  for (uint32_t i = 0; i < n; ++i) {
    g.state = walk.At(i);
    if (sorted != nullptr && i + kLabelsAhead < n) PrefetchLabels(arcs, sorted->GetState(walk.Id(i + kLabelsAhead)));
    if (chainHeads[g.state] == FSTNoStateId) {
      const FSTPacked3SortedArcs::State* k = sorted != nullptr ? sorted->GetState(g.state) : nullptr;
      g.arcCandidates =
          k != nullptr && m_pArcCandidates != nullptr && k->first != FSTNoStateId ? m_pArcCandidates + k->first : nullptr;
      VX_TRY(FSTPacked3_WithSortedArcs(m_pFst, g.state, GatherArcs, &g, sorted));
      continue;
    }
    FSTState* s = nullptr;
    Error err = m_pFst->FetchState(g.state, FSTQueryAny, &s);
    // A chain arc competes for the input label table, so it is tested against that table's type
    // and counted with the bytes of its input alone.
    if (!err && s != nullptr && s->nbrArcs == 1 && IsValidTableArc(s->arcs[0], m_pInputs->Type())) {
      uint32_t code = 0, id = 0;
      const FSTArc& a = s->arcs[0];
      err = UseCandidate(arcs, a.input, a.output, a.weight, GetCostChainArc(a, &code), &id);
    }
    // The state is handed back before the error is looked at, so it is released on both paths.
    FSTPacked3_GiveBack(err, s);
    VX_TRY(err);
  }
  // Chain inputs could use the arc label row of the same input.
  for (uint32_t i = 0; i < scratch.NbrRows(); ++i) {
    // In a scratch row the cost field is a candidate number, so `s->cost` below is used as an
    // index.
    const FSTPacked3LabelRow* s = scratch.Row(i);
    const uint32_t chain = arcs.Find(s->input, FSTEpsilonId, 0);
    // A chain record can point to an arc label row with the same input, so the bytes of the chain
    // uses are credited to that input's costliest candidate. When the chain candidate is itself
    // the costliest, the test keeps it from being added to itself.
    if (chain != FSTNoStateId && chain != s->cost)
      arcs.Row(s->cost)->cost = CostOrNone(static_cast<uint64_t>(arcs.Row(s->cost)->cost) + arcs.Row(chain)->cost);
  }
  // A table row costs no less as its table grows, so a candidate that does
  // not pay for a row of the table as it is now never pays: only the others
  // are sorted and offered below (the order is total, so they come as
  // they would among all candidates).
  const uint32_t arcRows = m_pArcs->NbrRows(), inputRows = m_pInputs->NbrRows();
  uint32_t paying = 0;
  VX_TRY((FSTPacked3_SortPoolFront<FSTPacked3LabelRow, CostArcCompare>(
      *m_pHeap, arcs.Rows(), arcs.NbrRows(),
      [&](const FSTPacked3LabelRow& c) {
        // Candidates with an epsilon output are offered to the input label table, the others to
        // the arc label table, and each is priced against its own table.
        return c.output != FSTEpsilonId ? GetCostNonChainArcTable(arcRows, c.useCount) < c.cost
                                        : GetCostChainArcTable(inputRows, c.useCount) < c.cost;
      },
      &paying)));
  // The price is checked once more for each candidate because the table has grown since the sort.
  // With 3 rows present a reference takes no extra byte, with 4 it takes one, so a candidate that
  // paid at first may not pay now.
  for (uint32_t i = 0; i < paying; ++i) {
    const FSTPacked3LabelRow* c = arcs.Row(i);
    if (c->output == FSTEpsilonId || GetCostNonChainArcTable(m_pArcs->NbrRows(), c->useCount) >= c->cost) continue;
    uint32_t row = 0;
    // Formats whose rows hold no weight store 0, so candidates that differ just in weight share
    // one row.
    VX_TRY(m_pArcs->FindOrAdd(c->input, c->output, m_pRuns->KeepWeights() ? c->weight : 0, &row));
    VX_TRY(MapInput(c->input, row));
  }
  // A loop of its own for the input label rows: the candidates are shared with the loop above, but
  // each loop skips those meant for the other table.
  for (uint32_t i = 0; i < paying; ++i) {
    const FSTPacked3LabelRow* c = arcs.Row(i);
    if (c->output != FSTEpsilonId || GetCostChainArcTable(m_pInputs->NbrRows(), c->useCount) >= c->cost) continue;
    uint32_t row = 0;
    VX_TRY(m_pInputs->FindOrAdd(c->input, FSTEpsilonId, 0, &row));
  }
  return m_pArcCandidates != nullptr ? MapCandidateRows(arcs) : kOk;
}

// The rows PutTableArcIfAny would find for an arc with a candidate's labels.
Error FSTPacked3CncWriter::MapCandidateRows(const FSTPacked3TableRecord& candidates) {
  const uint32_t n = candidates.NbrRows();
  m_pHeap->Free(m_pCandidateRows);
  m_pCandidateRows = nullptr;
  // Two entries per candidate: the arc label row, then the input label row.
  VX_TRY(m_pHeap->MallocArray(2 * static_cast<size_t>(n), &m_pCandidateRows));
  m_nbrCandidates = n;
  for (uint32_t i = 0; i < n; ++i) {
    const FSTPacked3LabelRow* c = candidates.Row(i);
    const FSTArc arc{0, c->input, c->output, c->weight};
    const FSTWeight rowWeight = m_pRuns->KeepWeights() ? c->weight : 0;
    // Indexed by the number given when the candidate was first met, not by its present place,
    // because the sort has moved the rows and the numbers noted per arc are the old ones.
    uint32_t* rows = m_pCandidateRows + 2 * static_cast<size_t>(c->id);
    // Test and key must stay the same as in the search of PutTableArcIfAny. Otherwise an arc with
    // a known candidate would be written differently from the same arc without one.
    rows[0] = IsValidTableArc(arc, m_pArcs->Type()) ? m_pArcs->Find(c->input, c->output, rowWeight) : FSTNoStateId;
    rows[1] = IsValidTableArc(arc, m_pInputs->Type()) ? m_pInputs->Find(c->input, c->output, rowWeight) : FSTNoStateId;
  }
  return kOk;
}

// ---- records

Error FSTPacked3CncWriter::InitWrite() {
  // State ids are positions counted from here, so this must run after whatever precedes the
  // records and before the first record is written.
  m_recordsStart = m_pBuilder->Position();
  return kOk;
}

Error FSTPacked3CncWriter::Cleanup() {
  m_pHeap->Free(m_pArcCandidates);
  m_pHeap->Free(m_pCandidateRows);
  // Clearing the pointers and the candidate count makes PutTableArcIfAny fall back to searching
  // and leaves the destructor nothing to free twice. The zero input counts let the map be built
  // afresh.
  m_pArcCandidates = m_pCandidateRows = nullptr;
  m_nbrCandidates = 0;
  m_pHeap->Free(m_pInputBuckets);
  m_pHeap->Free(m_pInputEntries);
  m_pInputBuckets = nullptr;
  m_pInputEntries = nullptr;
  m_nbrInputBuckets = m_nbrInputEntries = m_inputCapacity = 0;
  return kOk;
}

namespace {

uint32_t ExtraOf(uint32_t value, bool inner) {
  // An inner field has 4 value bits in its first byte, next to the size. Three extra bytes could
  // hold 28 bits but are used for 27: a set top bit would make the first byte look like 0x38, the
  // mark of the five-byte form.
  if (inner) return value < 0x10 ? 0 : value < 0x1000 ? 1 : value < 0x100000 ? 2 : value < 0x8000000 ? 3 : 4;
  // An outer field has 6 value bits in its first byte, as its size is kept in the code or lead
  // byte. Values over 30 bits also come out as 3 here and are refused by WriteTarget.
  return value < 0x40 ? 0 : value < 0x4000 ? 1 : value < 0x400000 ? 2 : 3;
}

}  // namespace

// Picks the shortest way to name target t from the record that starts at p. The smallest value
// wins because a smaller value never takes more bytes. Near the start, an absolute position is
// small; further on, a distance or a table entry tends to be.
FSTPacked3CncWriter::TargetChoice FSTPacked3CncWriter::ChooseTarget(uint32_t p, uint32_t t, bool inner) const {
  const uint32_t m = m_pBuilder->MappedId(t);
  const uint32_t e = m_pBuilder->TargetRowOf(t);
  const uint32_t backLimit = inner ? 0xFFFFFF : kMaxTargetEntry;
  // A target without a table row comes as FSTNoStateId, which fails this limit, so no separate
  // test is needed in the first branch.
  const bool tableOk = inner ? e < 0x1000000 : e <= kMaxTargetEntry;
  TargetChoice c{FSTPacked3TargetAbsolute, 0, 0, false};
  if ((m & FSTPacked3MapManaged) == 0) {
    c.value = m;
    // Distances count from the start of the record, not from the field. With p = 10000 and m =
    // 9990 the distance 10 fits the first byte, where the absolute 9990 would need one more.
    if (p >= m && p - m < m && p - m <= backLimit) {
      c.kind = FSTPacked3TargetBackward;
      c.value = p - m;
    }
    if (tableOk && e < c.value) {
      c.kind = FSTPacked3TargetTable;
      c.value = e;
    }
  } else if (m != FSTNoStateId) {
    // FSTNoStateId has the managed bit set as well, so it was ruled out just before; what is left
    // is a true managed index.
    c.kind = FSTPacked3TargetManaged;
    c.value = m & FSTPacked3MapIndexMask;
  } else if (e != FSTNoStateId && tableOk) {
    // The target has no position yet but has a table row, so the entry is named and this field
    // needs no later patch.
    c.kind = FSTPacked3TargetTable;
    c.value = e;
  } else {
    // The position is unknown, so the field gets its full width and can be filled in later without
    // moving the bytes behind it. The extra count of 3 goes into the code byte and must agree with
    // the four bytes of an outer field.
    c.forward = true;
    c.value = inner ? 0xFFFFFFFFu : 0x3FFFFFFF;
    c.extra = 3;
    return c;
  }
  c.extra = ExtraOf(c.value, inner);
  return c;
}

Error FSTPacked3CncWriter::WriteTarget(const TargetChoice& c, uint32_t target, bool inner, uint32_t kind,
                                       dpmemblock* forward) {
  if (c.forward) {
    // Recorded before the bytes are put, while the position is still that of the field. Inner
    // fields are marked as kind 2 because UpdateTarget must write five bytes for them and four for
    // the others.
    VX_TRY(AddForwardRef(forward, m_pBuilder->Position(), target, inner ? 2 : kind));
    static const uint8_t kOuter[4] = {0x3F, 0xFF, 0xFF, 0xFF};
    static const uint8_t kInner[5] = {0x38, 0x3F, 0xFF, 0xFF, 0xFF};
    return inner ? m_pBuilder->Put(kInner, 5) : m_pBuilder->Put(kOuter, 4);
  }
  if (c.kind == FSTPacked3TargetTable) {
    FSTPacked3TargetCandidate* e =
        static_cast<FSTPacked3TargetCandidate*>(dpmemblock_ElementAt(m_pCandidates, c.value));
    // Counts a real reference to the entry.
    ++e->count;
  }
  if (!inner && c.value >= 0x40000000u) return err_GenerateErrorData("State ID too large");
  uint8_t b[5];
  const uint8_t kindBits = static_cast<uint8_t>(c.kind << 6);
  if (!inner) {
    // Value 0x1234 takes one extra byte: the first byte is 0x12 with the kind in bits 7-6, the
    // second is 0x34. As a backward distance it reads 0x52 0x34.
    b[0] = static_cast<uint8_t>(kindBits | ((c.value >> (8 * c.extra)) & 0x3F));
    PutBE(b + 1, c.value, c.extra);
    return m_pBuilder->Put(b, 1 + c.extra);
  }
  if (c.extra == 4) {
    // 0x38 stands for four whole value bytes to follow, so no value bits share this byte.
    b[0] = static_cast<uint8_t>(kindBits | 0x38);
    PutBE(b + 1, c.value, 4);
    return m_pBuilder->Put(b, 5);
  }
  // The size sits in bits 5-4 here, as the code byte has room for one target size and that belongs
  // to the last arc of the run. Value 0x1234 takes two extra bytes and reads 0x20 0x12 0x34 as an
  // absolute target.
  b[0] = static_cast<uint8_t>(kindBits | (c.extra << 4) | ((c.value >> (8 * c.extra)) & 0x0F));
  PutBE(b + 1, c.value, c.extra);
  return m_pBuilder->Put(b, 1 + c.extra);
}

// Writes the code with an index of 2 to 24 bits. Bit 2 of the first byte says that more bytes
// follow, and bit 7 of a middle byte says the same again. The weight is not used, as this layout
// has no place for it.
Error FSTPacked3CncWriter::PutTableArc(uint8_t code, uint32_t index, FSTWeight) {
  uint8_t b[4];
  uint32_t n = 1;
  if (index < 4) {
    b[0] = static_cast<uint8_t>(code | index);
  } else if (index < 512) {
    // Index 300 gives 2 in the low bits and 44 in the second byte, whose clear top bit ends the
    // index.
    b[0] = static_cast<uint8_t>(code | 4 | (index >> 7));
    b[1] = static_cast<uint8_t>(index & 0x7F);
    n = 2;
  } else if (index < 65536) {
    b[0] = static_cast<uint8_t>(code | 4 | (index >> 14));
    b[1] = static_cast<uint8_t>(0x80 | ((index >> 7) & 0x7F));
    b[2] = static_cast<uint8_t>(index & 0x7F);
    n = 3;
  } else if (index < (1u << 24)) {
    b[0] = static_cast<uint8_t>(code | 4 | (index >> 22));
    b[1] = static_cast<uint8_t>(0x80 | ((index >> 15) & 0x7F));
    b[2] = static_cast<uint8_t>(0x80 | ((index >> 8) & 0x7F));
    // The fourth byte is the last one possible, so it needs no continuation bit and holds a full 8
    // bits, making 2 + 7 + 7 + 8 = 24.
    b[3] = static_cast<uint8_t>(index & 0xFF);
    n = 4;
  } else {
    return err_GenerateErrorInternal();
  }
  return m_pBuilder->Put(b, n);
}

Error FSTPacked3VdeWriter::PutTableArc(uint8_t code, uint32_t index, FSTWeight weight) {
  // This layout states the byte count in bits 0-1 and uses bit 2 for the common weight, so the
  // index follows in whole bytes, and even a small one takes a byte of its own.
  const uint32_t n = FSTPacked3Builder_GetBytes(index);
  uint8_t b[5];
  b[0] = static_cast<uint8_t>(code | (weight == m_common && weight != 0 ? 0x04 : 0) | (n - 1));
  PutBE(b + 1, index, n);
  return m_pBuilder->Put(b, 1 + n);
}

// A table arc when a row of the arc label table or the input label table
// carries the arc's labels (rowWeight: the weight the row must hold).
Error FSTPacked3CncWriter::PutTableArcIfAny(const FSTArc& arc, FSTWeight rowWeight, FSTWeight codeWeight,
                                            uint8_t size, bool* done) {
  *done = true;
  // The rows of the arc's candidate when it has one (found before writing).
  const uint32_t* known = m_currentCandidate < m_nbrCandidates ? m_pCandidateRows + 2 * static_cast<size_t>(m_currentCandidate) : nullptr;
  uint32_t row = known != nullptr                           ? known[0]
                 : IsValidTableArc(arc, m_pArcs->Type()) ? m_pArcs->Find(arc.input, arc.output, rowWeight)
                                                          : FSTNoStateId;
  // The arc label table is tried before the input label table. Use counts go up just where a
  // reference is really written.
  if (row != FSTNoStateId) {
    ++m_pArcs->Row(row)->useCount;
    return PutTableArc(static_cast<uint8_t>(0x80 | size), row, codeWeight);
  }
  row = known != nullptr                             ? known[1]
        : IsValidTableArc(arc, m_pInputs->Type()) ? m_pInputs->Find(arc.input, arc.output, rowWeight)
                                                   : FSTNoStateId;
  // Bit 4 tells the input label table from the arc label table; bits 5-6 already hold the target
  // size.
  if (row != FSTNoStateId) {
    ++m_pInputs->Row(row)->useCount;
    return PutTableArc(static_cast<uint8_t>(0x90 | size), row, codeWeight);
  }
  *done = false;
  return kOk;
}

Error FSTPacked3CncWriter::PutExplicitOutput(const FSTArc& arc, const FSTArc* previous, uint32_t code) {
  uint8_t b[4];
  uint32_t n = 0;
  // These codes come from OutputCost just when there is a previous arc with an output, so
  // `previous` is not null here. The sign is the top bit of the field: a difference of -5 in one
  // byte is 0x85.
  if (code >= 2 && code <= 4) {
    n = code - 1;
    const int64_t d = static_cast<int64_t>(arc.output) - previous->output;
    const uint32_t magnitude = static_cast<uint32_t>(d < 0 ? -d : d);
    PutBE(b, magnitude | (d < 0 ? 1u << (8 * n - 1) : 0), n);
  } else if (code >= 5) {
    // Codes 5 to 7 stand for 2 to 4 bytes. Codes 0 and 1 reach the end with n = 0 and add no byte.
    n = code - 3;
    const uint32_t v =
        arc.output > 0 ? static_cast<uint32_t>(arc.output) - m_outputBase : static_cast<uint32_t>(arc.output);
    PutBE(b, v, n);
  }
  return m_pBuilder->Put(b, n);
}

Error FSTPacked3CncWriter::EncodeNonChainArc(uint32_t p, const FSTArc& arc, const FSTArc* previous,
                                             dpmemblock* forward) {
  // The target is written last but chosen first, because the code byte in front must already state
  // its size.
  const TargetChoice c = ChooseTarget(p, arc.target, false);
  if (arc.input < -2 || arc.input > 65533)
    return err_GenerateErrorData("Cannot encode FST in format CNC (arc input out of range)");
  if (arc.weight != 0) return err_GenerateErrorData("Cannot encode FST in format CNC");
  const uint8_t size = static_cast<uint8_t>(c.extra << 5);
  bool done = false;
  VX_TRY(PutTableArcIfAny(arc, 0, 0, size, &done));
  if (!done) {
    uint32_t in = 0, out = 0;
    (void)GetCostNonChainArc(arc, previous, &in, &out);
    // Guards the code byte: a value outside these bits would spill into the target size or the
    // table mark.
    VX_TRY(InternalIf(out > 7 || (in & ~0x18u) != 0));
    // Input 105 after 100 with an epsilon output and one extra target byte gives 0x20 | 0x10 =
    // 0x30, then 0x05, then the two target bytes.
    const uint8_t code = static_cast<uint8_t>(size | in | out);
    VX_TRY(m_pBuilder->Put(&code, 1));
    uint8_t b[2];
    if (in == 0x10) {
      b[0] = static_cast<uint8_t>(arc.input - (previous != nullptr ? previous->input : 0));
      VX_TRY(m_pBuilder->Put(b, 1));
    } else if (in == 0x18) {
      // The input goes low byte first, while outputs and targets go high byte first.
      b[0] = static_cast<uint8_t>(Input16(arc.input));
      b[1] = static_cast<uint8_t>(Input16(arc.input) >> 8);
      VX_TRY(m_pBuilder->Put(b, 2));
    }
    VX_TRY(PutExplicitOutput(arc, previous, out));
  }
  return WriteTarget(c, arc.target, false, 1, forward);
}

Error FSTPacked3VdeWriter::EncodeNonChainArc(uint32_t p, const FSTArc& arc, const FSTArc* previous,
                                             dpmemblock* forward) {
  const TargetChoice c = ChooseTarget(p, arc.target, false);
  if (arc.input < -2 || arc.input > 65533)
    return err_GenerateErrorData("Cannot encode FST in format VDE (arc input out of range)");
  // The code has one bit for the weight, so an arc weighs nothing or has the common weight.
  if (arc.weight != 0 && arc.weight != m_common)
    return err_GenerateErrorData("Cannot encode FST in format VDE (arc weight neither 0 nor WTP)");
  const uint8_t size = static_cast<uint8_t>(c.extra << 5);
  bool done = false;
  // The row is searched with weight 0, since rows of this format hold none; the arc's own weight
  // travels in the code byte.
  VX_TRY(PutTableArcIfAny(arc, 0, arc.weight, size, &done));
  if (!done) {
    uint32_t in = 0, out = 0;
    (void)GetCostNonChainArc(arc, previous, &in, &out);
    const uint8_t code = static_cast<uint8_t>(size | in | out | (arc.weight != 0 ? 0x08 : 0));
    VX_TRY(m_pBuilder->Put(&code, 1));
    uint8_t b[2];
    if (in == 0) {
      b[0] = static_cast<uint8_t>(static_cast<uint32_t>(arc.input) -
                                  static_cast<uint32_t>(previous != nullptr ? previous->input : 0));
      VX_TRY(m_pBuilder->Put(b, 1));
    } else {
      b[0] = static_cast<uint8_t>(Input16(arc.input));
      b[1] = static_cast<uint8_t>(Input16(arc.input) >> 8);
      VX_TRY(m_pBuilder->Put(b, 2));
    }
    VX_TRY(PutExplicitOutput(arc, previous, out));
  }
  return WriteTarget(c, arc.target, false, 1, forward);
}

// The record has no place for a final weight in this format, so a weight of 0 writes nothing and
// another one is refused.
Error FSTPacked3CncWriter::EncodeFinalStateWeight(FSTWeight weight) {
  return weight == 0 ? kOk
                     : err_GenerateErrorData("Cannot encode FST in selected format: No final state weights supported");
}

Error FSTPacked3CncWriter::EncodeMultiArc(uint32_t p, const FSTArc* arcs, uint32_t length, uint32_t row,
                                          dpmemblock* forward) {
  const FSTArc& last = arcs[length - 1];
  // Runs of a table without weights carry one weight for all their arcs;
  // rows that keep weights (SLM, GENERIC) hold each arc's own.
  if (!m_pRuns->KeepWeights())
    for (uint32_t i = 1; i < length; ++i) VX_TRY(InternalIf(arcs[i].weight != arcs[0].weight));
  // The last arc's target is chosen first because its size goes into the code byte. The targets of
  // the arcs before it follow as inner fields that state their own size, and the last arc's field
  // closes the unit.
  const TargetChoice c = ChooseTarget(p, last.target, false);
  ++m_pRuns->Row(row)->useCount;
  VX_TRY(PutTableArc(static_cast<uint8_t>(0x88 | (c.extra << 5)), row, last.weight));
  // The distances of all arcs count from the same p, the start of the state's record.
  for (uint32_t i = 0; i + 1 < length; ++i)
    VX_TRY(WriteTarget(ChooseTarget(p, arcs[i].target, true), arcs[i].target, true, 2, forward));
  return WriteTarget(c, last.target, false, 1, forward);
}

Error FSTPacked3CncWriter::WriteNonChainState(FSTState* state, dpmemblock* forward, uint32_t* id) {
  const FSTArc* arcs = nullptr;
  FSTArc* copy = nullptr;
  uint32_t n = 0;
  const FSTPacked3SortedArcs* sorted = m_pBuilder->SortedArcs();
  // Uses the sorted arcs the builder keeps, when it has them for this state. Otherwise a sorted
  // copy is fetched, which this method must free.
  if (sorted == nullptr || !sorted->Get(state->stateId, &arcs, &n)) {
    VX_TRY(state->FetchSortedArcs(FSTPacked3Builder_ArcCompare, &copy, &n));
    arcs = copy;
  }
  // Frees the copy on every way out, errors included; kept arcs leave `a` null and are not
  // touched.
  struct Free {
    FSTState* s;
    FSTArc* a;
    ~Free() {
      if (a != nullptr) s->Heap().Free(a);
    }
  } own{state, copy};
  // With FSTNoStateId as `first`, no candidate numbers are looked up and the tables are searched
  // by label.
  return WriteKeptState(state->stateId,
                        FSTPacked3SortedArcs::State{arcs, n, state->Flags(), state->finalWeight, FSTNoStateId},
                        forward, id);
}

Error FSTPacked3CncWriter::WriteKeptState(uint32_t stateId, const FSTPacked3SortedArcs::State& state,
                                          dpmemblock* forward, uint32_t* id) {
  const FSTArc* arcs = state.arcs;
  const uint32_t n = state.count;
  if (n > kMaxArcs) return err_GenerateErrorData("Cannot encode FST in selected format: Too many arcs");
  const uint32_t p = m_pBuilder->Position() - m_recordsStart;
  // The id is set before the arcs are written, so that an arc back to the same state already finds
  // its position.
  m_pBuilder->SetMappedId(stateId, p);
  *id = p;
  const uint32_t flags = state.flags;
  uint8_t head[3];
  // Bit 7 stays clear in a full record, while chain records have it set. That is how the two are
  // told apart by the first byte.
  uint8_t lead = static_cast<uint8_t>(((flags & FSTFlagStateIsFinal) != 0 ? 0x40 : 0) |
                                      ((flags & FSTFlagStateIsTagged) != 0 ? 0x20 : 0) |
                                      ((flags & FSTFlagStateIsStartNullWord) != 0 ? 0x10 : 0));
  uint32_t hn = 1;
  // Bit 3 says that the count goes on in further bytes. 300 arcs give 2 in the low bits, then
  // 0x2C; 2000 arcs give 0 in the low bits, then 0x87 and 0xD0.
  if (n < 8) {
    head[0] = static_cast<uint8_t>(lead | n);
  } else if (n < 1024) {
    head[0] = static_cast<uint8_t>(lead | 8 | (n >> 7));
    head[1] = static_cast<uint8_t>(n & 0x7F);
    hn = 2;
  } else {
    head[0] = static_cast<uint8_t>(lead | 8 | (n >> 15));
    head[1] = static_cast<uint8_t>(0x80 | ((n >> 8) & 0x7F));
    head[2] = static_cast<uint8_t>(n & 0xFF);
    hn = 3;
  }
  VX_TRY(m_pBuilder->Put(head, hn));
  // Follows the head directly; the final flag in the lead byte is what announces it.
  if ((flags & FSTFlagStateIsFinal) != 0) VX_TRY(EncodeFinalStateWeight(state.finalWeight));
  const uint32_t* candidates =
      m_pArcCandidates != nullptr && state.first != FSTNoStateId ? m_pArcCandidates + state.first : nullptr;
  const FSTArc* previous = nullptr;
  for (uint32_t i = 0; i < n;) {
    uint32_t row = FSTNoStateId, length = 0;
    if (m_pRuns->NbrRows() != 0) {
      // Tries the longest run first and takes the first that has a row. A run may start at any arc
      // here, not just on the grid on which the candidates were gathered.
      for (length = n - i < 5 ? n - i : 5; length >= 2; --length) {
        VX_TRY(m_pRuns->Find(stateId, arcs + i, i, length, &row));
        if (row != FSTNoStateId) break;
      }
    }
    if (row != FSTNoStateId) {
      VX_TRY(EncodeMultiArc(p, arcs + i, length, row, forward));
      // The next arc's differences count from the last arc of the run, just as after an explicit
      // arc.
      previous = &arcs[i + length - 1];
      i += length;
    } else {
      m_currentCandidate = candidates != nullptr ? candidates[i] : FSTNoStateId;
      const Error err = EncodeNonChainArc(p, arcs[i], previous, forward);
      // Reset before the error is passed on, so that no later arc is looked up under this one's
      // number.
      m_currentCandidate = FSTNoStateId;
      VX_TRY(err);
      previous = &arcs[i];
      ++i;
    }
  }
  return kOk;
}

Error FSTPacked3CncWriter::WriteChainState(FSTState* state, bool last, dpmemblock* forward, uint32_t* id) {
  const uint32_t p = m_pBuilder->Position() - m_recordsStart;
  m_pBuilder->SetMappedId(state->stateId, p);
  *id = p;
  // A chain record has room for one arc with an input, so another shape here means that the chain
  // was put together wrongly.
  if (state->nbrArcs != 1 || state->nbrEpsilonArcs != 0) return err_GenerateErrorInternal();
  const FSTArc& a = state->arcs[0];
  uint32_t code = 0;
  const uint32_t bytes = GetCostChainArc(a, &code);
  uint8_t in[4];
  // The label lies low byte first, so taking the first `bytes` bytes drops just leading zeros.
  vx_PutU32LE(in, static_cast<uint32_t>(a.input));
  if (last) {
    const TargetChoice c = ChooseTarget(p, a.target, false);
    // The lead holds the label size in bits 2-3 and the target size in bits 0-1. Label 65 with a
    // target that fits one byte gives 0xF4 0x41 and the target byte.
    const uint8_t lead = static_cast<uint8_t>(0xF0 | code | c.extra);
    VX_TRY(m_pBuilder->Put(&lead, 1));
    VX_TRY(m_pBuilder->Put(in, bytes));
    return WriteTarget(c, a.target, false, 0, forward);
  }
  uint8_t b[5];
  uint32_t nb = 0;
  const uint32_t r = IsValidTableArc(a, m_pInputs->Type()) ? m_pInputs->Find(a.input, a.output, a.weight) : FSTNoStateId;
  const uint32_t ar = InputRowOf(a.input);
  // An index has 4 bits in the lead and 8 in a second byte, so rows from 0x1000 on cannot be named
  // here. Row 5 is 0x85, row 300 is 0x91 0x2C.
  if (r != FSTNoStateId && r < 0x1000) {
    ++m_pInputs->Row(r)->useCount;
    b[0] = static_cast<uint8_t>(r < 16 ? 0x80 | r : 0x90 | (r >> 8));
    b[1] = static_cast<uint8_t>(r);
    nb = r < 16 ? 1 : 2;
  } else if (ar != FSTNoStateId && ar < 0x1000) {
    // Only rows below 16 fit the one-byte form.
    ++m_pArcs->Row(ar)->useCount;
    b[0] = static_cast<uint8_t>(ar < 16 ? 0xA0 | ar : 0xB0 | (ar >> 8));
    b[1] = static_cast<uint8_t>(ar);
    nb = ar < 16 ? 1 : 2;
  } else {
    b[0] = static_cast<uint8_t>(0xE0 | code);
    std::memcpy(b + 1, in, bytes);
    nb = 1 + bytes;
  }
  VX_TRY(m_pBuilder->Put(b, nb));
  // This record names no target: it is the state whose record starts at the next byte. The caller
  // must therefore write the arc's target next, and its id is fixed here already.
  const uint32_t q = m_pBuilder->Position() - m_recordsStart;
  if (q >= 0x3FFFFFFF) return err_GenerateErrorData("State ID too large");
  m_pBuilder->SetMappedId(a.target, q);
  return kOk;
}

Error FSTPacked3CncWriter::GetChainCost(uint32_t head, uint32_t nbrStates, uint32_t exit, uint32_t* bytes) {
  uint64_t cost = 0;
  uint32_t cur = head;
  // Adds up the label bytes along the chain as if none came from a table. The walk ends early at a
  // state that is absent or does not have exactly one arc.
  for (uint32_t i = 0; i < nbrStates && cur != FSTNoStateId; ++i) {
    FSTState* s = nullptr;
    Error err = m_pFst->FetchState(cur, FSTQueryAny, &s);
    // Cleared first, so that the walk goes on just when the state proves usable.
    cur = FSTNoStateId;
    if (!err && s != nullptr && s->nbrArcs == 1) {
      uint32_t code = 0;
      cost += GetCostChainArc(s->arcs[0], &code);
      cur = s->arcs[0].target;
    }
    FSTPacked3_GiveBack(err, s);
    VX_TRY(err);
  }
  const uint32_t m = m_pBuilder->MappedId(exit);
  if (m == FSTNoStateId) {
    // An exit without a position is priced as the four-byte field reserved for a forward
    // reference.
    cost += 4;
  } else if ((m & FSTPacked3MapManaged) != 0) {
    cost += 1 + ExtraOf(m & FSTPacked3MapIndexMask, false);
  } else {
    // The last record will lie about this far on, which matters because the backward distance to
    // the exit is taken from there.
    const uint64_t p = static_cast<uint64_t>(m_pBuilder->Position() - m_recordsStart) + cost;
    cost += 1 + ChooseTarget(p > FSTNoStateId ? FSTNoStateId : static_cast<uint32_t>(p), exit, false).extra;
  }
  *bytes = CostOrNone(cost);
  return kOk;
}

Error FSTPacked3CncWriter::UpdateTarget(uint32_t, uint32_t id, uint32_t position, uint32_t kind) {
  uint8_t b[5];
  // Fills in a field reserved by WriteTarget once the target's position is known. The length must
  // equal the reserved one, as the bytes behind are already written. Clear bits 7-6 mark the
  // target as absolute.
  if (kind == 0 || kind == 1) {
    if (id >= 0x40000000u) return err_GenerateErrorData("State ID too large");
    PutBE(b, id, 4);
    b[0] &= 0x3F;
    return m_pBuilder->PatchBytes(position, b, 4);
  }
  if (kind == 2) {
    if (static_cast<int32_t>(id) < 0) return err_GenerateErrorData("State ID too large");
    // Keeps the five-byte inner form that was reserved, even for a small position.
    b[0] = 0x38;
    PutBE(b + 1, id, 4);
    b[1] &= 0x3F;
    return m_pBuilder->PatchBytes(position, b, 5);
  }
  return err_GenerateErrorInternal();
}

}  // namespace orvex

// ---- SLM and GENERIC

namespace orvex {

namespace {

constexpr int32_t kSlmMaxWeight = 16383;

// SLM weight field: bit 7 a second byte, bit 6 the sign, 6 or 14 bits of magnitude.
uint32_t SlmWeightBytes(int64_t w) {
  // The 64-bit argument lets a difference of two weights be negated without overflow.
  const int64_t m = w < 0 ? -w : w;
  return m <= 63 ? 1 : 2;
}

Error PutSlmWeight(FSTPacked3Builder* b, int64_t w) {
  // The magnitude must be at most 16383, which the callers check; a larger one would run into the
  // sign bit. -5 is 0x45, and -100 is 0xC0 0x64.
  const uint32_t m = static_cast<uint32_t>(w < 0 ? -w : w);
  const uint8_t sign = w < 0 ? 0x40 : 0;
  uint8_t f[2];
  if (m <= 63) {
    f[0] = static_cast<uint8_t>(sign | m);
    return b->Put(f, 1);
  }
  f[0] = static_cast<uint8_t>(0x80 | sign | (m >> 8));
  f[1] = static_cast<uint8_t>(m);
  return b->Put(f, 2);
}

// Largest magnitude a W-byte sign-and-magnitude field holds.
int64_t GenericLimit(uint32_t w) { return w == 0 ? 0 : (int64_t{1} << (8 * w - 1)) - 1; }

// The magnitude must leave the top bit of the n bytes free for the sign. -300 in two bytes is 0x81
// 0x2C.
Error PutSignMagnitude(FSTPacked3Builder* b, int64_t v, uint32_t n) {
  const uint64_t m = static_cast<uint64_t>(v < 0 ? -v : v);
  uint64_t field = m | (v < 0 ? uint64_t{1} << (8 * n - 1) : 0);
  uint8_t f[4];
  for (uint32_t i = 0; i < n; ++i) f[i] = static_cast<uint8_t>(field >> (8 * (n - 1 - i)));
  return b->Put(f, n);
}

void PutLEBytes(uint8_t* p, uint32_t v, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

uint32_t FSTPacked3SlmWriter::GetCostNonChainArc(const FSTArc& arc, const FSTArc* previous, uint32_t* inputCode,
                                                 uint32_t* outputCode) const {
  const int32_t prev = previous != nullptr ? previous->input : FSTEpsilonId;
  const bool small = static_cast<uint32_t>(arc.input) - static_cast<uint32_t>(prev) < 256;
  uint32_t out = 0;
  const uint32_t outBytes = OutputCost(arc, previous, m_outputBase, &out);
  if (inputCode != nullptr) *inputCode = small ? 0 : 0x10;
  if (outputCode != nullptr) *outputCode = out;
  // Weights are coded as steps, so an arc's cost depends on the weight before it as well as on its
  // own.
  const int64_t step = static_cast<int64_t>(arc.weight) - (previous != nullptr ? previous->weight : 0);
  // An arc of weight 0 is told by the code bit and takes no weight byte, whatever came before. A
  // nonzero weight equal to the previous one still takes one byte for the step 0.
  return (small ? 1 : 2) + outBytes + (arc.weight != 0 ? SlmWeightBytes(step) : 0);
}

Error FSTPacked3SlmWriter::EncodeFinalStateWeight(FSTWeight weight) {
  if (weight < -kSlmMaxWeight || weight > kSlmMaxWeight)
    return err_GenerateErrorData("Cannot encode FST in selected format: Final state weight out of range");
  // Written as the weight itself and not as a step. It takes a byte even when it is 0, so the
  // field is present in each final state's record.
  return PutSlmWeight(m_pBuilder, weight);
}

Error FSTPacked3SlmWriter::EncodeNonChainArc(uint32_t p, const FSTArc& arc, const FSTArc* previous,
                                             dpmemblock* forward) {
  const TargetChoice c = ChooseTarget(p, arc.target, false);
  if (arc.input < -2 || arc.input > 65533)
    return err_GenerateErrorData("Cannot encode FST in format SLM (arc input out of range)");
  // Weight 480 after 500 gives the step -20, written as 0x54.
  const int64_t step = static_cast<int64_t>(arc.weight) - (previous != nullptr ? previous->weight : 0);
  // The field holds the difference to the previous weight: it must fit too.
  if (arc.weight < -kSlmMaxWeight || arc.weight > kSlmMaxWeight ||
      (arc.weight != 0 && (step < -kSlmMaxWeight || step > kSlmMaxWeight)))
    return err_GenerateErrorData("Cannot encode FST in format SLM (arc weight out of range)");
  const uint8_t size = static_cast<uint8_t>(c.extra << 5);
  bool done = false;
  // Rows of this format hold the weight, so it is part of the key and the code byte need not
  // repeat it.
  VX_TRY(PutTableArcIfAny(arc, arc.weight, arc.weight, size, &done));
  if (!done) {
    uint32_t in = 0, out = 0;
    (void)GetCostNonChainArc(arc, previous, &in, &out);
    const uint8_t code = static_cast<uint8_t>(size | in | out | (arc.weight != 0 ? 0x08 : 0));
    VX_TRY(m_pBuilder->Put(&code, 1));
    uint8_t b[2];
    if (in == 0) {
      b[0] = static_cast<uint8_t>(static_cast<uint32_t>(arc.input) -
                                  static_cast<uint32_t>(previous != nullptr ? previous->input : FSTEpsilonId));
      VX_TRY(m_pBuilder->Put(b, 1));
    } else {
      b[0] = static_cast<uint8_t>(arc.input);
      b[1] = static_cast<uint8_t>(static_cast<uint32_t>(arc.input) >> 8);
      VX_TRY(m_pBuilder->Put(b, 2));
    }
    VX_TRY(PutExplicitOutput(arc, previous, out));
    if (arc.weight != 0) VX_TRY(PutSlmWeight(m_pBuilder, step));
  }
  return WriteTarget(c, arc.target, false, 1, forward);
}

FSTPacked3GenericWriter::FSTPacked3GenericWriter(OOCAllocator& heap, FST* fst, FSTPacked3Builder* builder,
                                                 FSTPacked3TableRecord* inputs, FSTPacked3TableRecord* arcs,
                                                 FSTPacked3RunTable* runs,
                                                 dpmemblock* candidates, const FSTPacked3Statistics& stats,
                                                 uint32_t outputBase)
    : FSTPacked3CncWriter(heap, fst, builder, inputs, arcs, runs, candidates, outputBase, "GENERIC"),
      m_weightWidth(ChooseWeightWidth(stats)) {
  // The cost model reads these sizes, and the labels here are wider than in the 16-bit formats.
  // They must be set before FillArcTables prices its rows.
  m_arcRowBytes = 12;
  m_inputRowBytes = 4;
  m_runArcBytes = 12;
}

uint32_t FSTPacked3GenericWriter::ChooseWeightWidth(const FSTPacked3Statistics& s) {
  // Widening before the negation keeps it from overflowing.
  auto magnitude = [](int32_t v) -> uint64_t {
    return v == INT32_MIN ? 0 : static_cast<uint64_t>(v < 0 ? -static_cast<int64_t>(v) : v);
  };
  uint64_t m = magnitude(s.maxArcWeight);
  m = std::max(m, magnitude(s.minArcWeight));
  m = std::max(m, magnitude(s.maxFinalWeight));
  m = std::max(m, magnitude(s.minFinalWeight));
  // Steps between neighbouring arcs can be larger than any single weight, for example from -100 to
  // 100, and they share the same field.
  m = std::max(m, s.maxWeightStep);
  // One bit of the field is the sign, so each width holds half of its unsigned range: 127 fits one
  // byte, 128 needs two. Width 0 leaves the weight field out altogether.
  return m == 0 ? 0 : m < 0x80 ? 1 : m < 0x8000 ? 2 : m < 0x800000 ? 3 : 4;
}

uint32_t FSTPacked3GenericWriter::GetCostNonChainArc(const FSTArc& arc, const FSTArc* previous, uint32_t* inputCode,
                                                     uint32_t* outputCode) const {
  const int64_t d = static_cast<int64_t>(arc.input) - (previous != nullptr ? previous->input : FSTEpsilonId);
  // Forms 0 to 2 hold a forward step in 1 to 3 bytes. A step back or a very long one uses form 3,
  // the whole label in four bytes.
  const uint32_t inForm = d < 0 || d >= (1 << 24) ? 3 : d < 256 ? 0 : d < 65536 ? 1 : 2;
  const int64_t e = static_cast<int64_t>(arc.output) - (previous != nullptr ? previous->output : FSTEpsilonId);
  const int64_t ae = e < 0 ? -e : e;
  // Forms 0 to 2 are signed differences in 1 to 3 bytes and form 3 is the output itself. An
  // epsilon or repeated output has no short cut here and takes at least one byte.
  const uint32_t outForm = ae < 128 ? 0 : ae < 32768 ? 1 : ae <= 8388606 ? 2 : 3;
  if (inputCode != nullptr) *inputCode = inForm << 3;
  if (outputCode != nullptr) *outputCode = outForm;
  return (inForm == 3 ? 4 : inForm + 1) + (outForm + 1) + (arc.weight != 0 ? m_weightWidth : 0);
}

Error FSTPacked3GenericWriter::EncodeFinalStateWeight(FSTWeight weight) {
  // With width 0 the limit is 0, so just weight 0 passes, and then nothing is written.
  const int64_t limit = GenericLimit(m_weightWidth);
  if (weight < -limit || weight > limit)
    return err_GenerateErrorData("Cannot encode FST in selected format: Final state weight out of range");
  return m_weightWidth == 0 ? kOk : PutSignMagnitude(m_pBuilder, weight, m_weightWidth);
}

Error FSTPacked3GenericWriter::EncodeNonChainArc(uint32_t p, const FSTArc& arc, const FSTArc* previous,
                                                 dpmemblock* forward) {
  const TargetChoice c = ChooseTarget(p, arc.target, false);
  const int64_t limit = GenericLimit(m_weightWidth);
  const int64_t step = static_cast<int64_t>(arc.weight) - (previous != nullptr ? previous->weight : 0);
  // The field holds the difference to the previous weight: it must fit too.
  if (arc.weight < -limit || arc.weight > limit || (arc.weight != 0 && (step < -limit || step > limit)))
    return err_GenerateErrorData("Cannot encode FST in format GENERIC (arc weight out of range)");
  const uint8_t size = static_cast<uint8_t>(c.extra << 5);
  bool done = false;
  VX_TRY(PutTableArcIfAny(arc, arc.weight, arc.weight, size, &done));
  if (!done) {
    uint32_t in = 0, out = 0;
    (void)GetCostNonChainArc(arc, previous, &in, &out);
    // The weight mark is bit 2 in this format, since outputs need two code bits and inputs keep
    // bits 3-4. Input 1300 and output 20 after 1000 and 50 give forms 1 and 0, then 0x2C 0x01 for
    // the step 300 and 0x9E for -30.
    const uint8_t code = static_cast<uint8_t>(size | in | (arc.weight != 0 ? 0x04 : 0) | out);
    VX_TRY(m_pBuilder->Put(&code, 1));
    uint8_t b[4];
    const uint32_t inForm = in >> 3;
    if (inForm == 3) {
      PutLEBytes(b, static_cast<uint32_t>(arc.input), 4);
      VX_TRY(m_pBuilder->Put(b, 4));
    } else {
      // The form guarantees a step from 0 up to 2^24 - 1 here, so the unsigned difference is the
      // true one.
      const uint32_t d =
          static_cast<uint32_t>(arc.input) - static_cast<uint32_t>(previous != nullptr ? previous->input : FSTEpsilonId);
      PutLEBytes(b, d, inForm + 1);
      VX_TRY(m_pBuilder->Put(b, inForm + 1));
    }
    if (out == 3) {
      const uint32_t v =
          arc.output > 0 ? static_cast<uint32_t>(arc.output) - m_outputBase : static_cast<uint32_t>(arc.output);
      // The output goes high byte first, unlike the input above.
      for (uint32_t i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
      VX_TRY(m_pBuilder->Put(b, 4));
    } else {
      const int64_t e = static_cast<int64_t>(arc.output) - (previous != nullptr ? previous->output : FSTEpsilonId);
      VX_TRY(PutSignMagnitude(m_pBuilder, e, out + 1));
    }
    // The limit check at the top has made sure that the step fits this width.
    if (arc.weight != 0) VX_TRY(PutSignMagnitude(m_pBuilder, step, m_weightWidth));
  }
  return WriteTarget(c, arc.target, false, 1, forward);
}

}  // namespace orvex

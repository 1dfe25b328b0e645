// Packed3 DUMMY fetches: ns per state in memory and on demand, with the
// allocations per warm fetch as a counter (it must stay 0). The FST is a
// synthetic grammar of 100000 states with 1 to 4 arcs each, half of the
// states final, fetched in a fixed pseudo-random order.
//
// Converted FSTs (the builder's automatic choice) of three fixtures, a
// weighted grammar and two word lists: fetch cost per state in memory and on
// demand, and as counters the stored bytes per arc of packed3, of OpenFst's
// const and compact files of the same FST, and of our flat file after gzip.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include <cstdio>
#include <string>

#include "bench/counting_heap.h"
#include "fst/formats/fst_stream_builders.h"
#include "fst/fst_build.h"
#include "fst/fst_state.h"
#include "fst/packed3/fst_packed3.h"
#include "fst/packed3/fst_packed3_builder.h"
#include "openfst/packed3_sizes.h"
#include "platform/error.h"
#include "platform/stream/random_reader.h"

namespace orvex {
namespace {

// Two kinds of benchmark input are generated here from fixed formulas and seeds, so each run
// measures the same data. The first is a hand-written packed3 byte image, opened in memory or
// through a reader and fetched state by state. The second is a list of states and arcs, which goes
// through an FSTBuild and is then converted, fetched and measured, with OpenFst given the same
// arcs. Input is built before the timed loop, and allocation or peak figures are taken relative to
// a value read just before it, which keeps setup out of the results.
constexpr uint32_t kStates = 100000;
constexpr uint32_t kRows = 64;

// Appends v with its low byte first, whatever the host's byte order: 0x01020304 becomes 04 03 02
// 01.
void Put(std::vector<uint8_t>* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Overwrites four bytes that must already exist; the vector is not grown. Grammar uses it to fill
// in the header.
void At(std::vector<uint8_t>* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// DUMMY records of the synthetic grammar, ids (word positions) in `ids`.
std::vector<uint8_t> Grammar(std::vector<uint32_t>* ids) {
  // Arcs name their target by word position and may point forward or wrap to state 0, so all
  // positions must be known before the first record is written.
  std::vector<uint32_t> pos(kStates);
  uint32_t word = 0;
  for (uint32_t s = 0; s < kStates; ++s) {
    pos[s] = word;
    // One word for flags and arc count, one more for the weight of a final (odd) state, two per
    // arc. States 0 to 3 take 3, 6, 7 and 10 words, so pos starts 0, 3, 9, 16, 26. This sum must
    // match what the record loop below writes, or arcs and ids point into the middle of records.
    word += 1 + (s % 2) + 2 * (1 + s % 4);
  }
  // Room for the 18 header words, filled in at the end when the section offsets and sizes are
  // known.
  std::vector<uint8_t> b(72, 0);
  b.insert(b.end(), {'D', 'S', 'T', 'A'});
  // Offsets are taken after the four-byte tag, so neither they nor the section sizes include it.
  const uint32_t dsta = static_cast<uint32_t>(b.size());
  // Three words come before the first state record; the positions in pos count from that record,
  // not from dsta.
  Put(&b, 1);
  Put(&b, 12);
  Put(&b, 0);
  for (uint32_t s = 0; s < kStates; ++s) {
    const uint32_t n = 1 + s % 4;
    // State 3 gets the final flag combined with 4, its arc count; state 2 gets a plain 3.
    Put(&b, (s % 2 ? FSTFlagStateIsFinal : 0) | n);
    if (s % 2) Put(&b, s % 100);
    for (uint32_t k = 0; k < n; ++k) {
      // The first word of an arc is a row of the table below, which holds the labels and weight,
      // so arcs share 64 rows. The second is the target's position: the only arc of state 0 uses
      // row 0 and leads to state 1 at position 3.
      Put(&b, (s * 7 + k) % kRows);
      Put(&b, pos[(s + 1 + k * 37) % kStates]);
    }
  }
  const uint32_t dstaSize = static_cast<uint32_t>(b.size()) - dsta;
  b.insert(b.end(), {'M', 'S', 'T', 'A'});
  const uint32_t msta = static_cast<uint32_t>(b.size());
  Put(&b, 0);
  b.insert(b.end(), {'T', 'B', 'L', 'S'});
  const uint32_t tbls = static_cast<uint32_t>(b.size());
  Put(&b, 1);
  Put(&b, 16);
  Put(&b, FSTPacked3TableWideArcLabel);
  // Size of the rows in bytes: three words each, 12 * 64 = 768.
  Put(&b, 12 * kRows);
  for (uint32_t r = 0; r < kRows; ++r) {
    // Row 0 is the epsilon row, so arcs with (s * 7 + k) % 64 == 0 are epsilon arcs and the
    // fetches meet both kinds.
    Put(&b, r == 0 ? static_cast<uint32_t>(FSTEpsilonId) : r);
    Put(&b, r * 3);
    Put(&b, r % 5);
  }
  const uint32_t tblsSize = static_cast<uint32_t>(b.size()) - tbls;
  b.insert(b.end(), {'P', 'A', 'R', 'M'});
  const uint32_t parm = static_cast<uint32_t>(b.size());
  Put(&b, 2);
  Put(&b, FSTPacked3ParamInitialState);
  Put(&b, 0);
  Put(&b, FSTPacked3ParamMaxStateId);
  // The highest id is the position of the last state, not the state count less one.
  Put(&b, pos[kStates - 1]);
  const uint32_t header[18] = {0x54534651u, 1, FSTClassPacked3, FSTTypeTransducer, 0, FSTPacked3FormatDummy, 1,
                               parm, static_cast<uint32_t>(b.size()) - parm, tbls, tblsSize, 16, dsta, dstaSize,
                               12, msta, 4, 4};
  // 18 words of 4 bytes fill exactly the 72 bytes reserved at the start.
  for (uint32_t i = 0; i < 18; ++i) At(&b, 4 * i, header[i]);
  ids->clear();
  // 7919 shares no factor with 100000, so k * 7919 % 100000 takes each state once: 0, 7919, 15838
  // and so on. Neighbouring fetches thus land far apart. The product stays below 2^32.
  for (uint32_t k = 0; k < kStates; ++k) ids->push_back(pos[(k * 7919u) % kStates]);
  return b;
}

// Opens the synthetic image in one of two ways and times single fetches through the common FST
// interface. The counting heap and the bytes are declared before the FST is made and must outlive
// it.
void Fetch(benchmark::State& state, bool streamed) {
  CountingHeap counts;
  static const VX_HEAP_INTERFACE iface = {CountingHeap::Malloc, CountingHeap::Calloc, CountingHeap::Realloc,
                                          CountingHeap::Free};
  OOCAllocator alloc(&iface, &counts);
  std::vector<uint32_t> ids;
  const std::vector<uint8_t> bytes = Grammar(&ids);
  FST* fst = nullptr;
  DataSectionRandomReader* reader = nullptr;
  if (streamed) {
    FSTStreamedPacked3* s = nullptr;
    if (DataSectionRandomReader::CreateOverMemory(alloc, bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr,
                                                  &reader) ||
        FSTStreamedPacked3::Create(alloc, alloc, nullptr, reader, &s)) {
      state.SkipWithError("construction failed");
      return;
    }
    // From here on only the FST needs the reader, so this function gives up its own reference.
    reader->Release();
    fst = s;
  } else {
    FSTPacked3* m = nullptr;
    if (FSTPacked3::Create(alloc, alloc, nullptr, static_cast<uint32_t>(bytes.size()), bytes.data(), nullptr, &m)) {
      state.SkipWithError("construction failed");
      return;
    }
    fst = m;
  }
  size_t k = 0;
  uint64_t arcs = 0;
  // One fetch and return. Handing the state back each time lets the next fetch reuse it; keeping
  // it would force new allocations and spoil the counter.
  auto one = [&]() {
    FSTState* s = nullptr;
    if (fst->FetchState(ids[k], FSTQueryAny, &s) || s == nullptr) state.SkipWithError("fetch failed");
    arcs += s->nbrArcs + s->nbrEpsilonArcs;
    (void)FST::ReturnStateFn(s);
    k = (k + 1) % ids.size();
  };
  for (int i = 0; i < 100; ++i) one();  // warm the pool
  // Read after the warm-up, so that construction and the first fetches do not count as allocations
  // of the timed loop.
  const uint64_t before = counts.allocations;
  for (auto _ : state) one();
  state.counters["allocs/fetch"] =
      benchmark::Counter(static_cast<double>(counts.allocations - before) / static_cast<double>(state.iterations()));
  // arcs also includes the 100 warm-up fetches, hence the 100 added to the divisor.
  state.counters["arcs/fetch"] = benchmark::Counter(static_cast<double>(arcs) / (state.iterations() + 100.0));
  fst->DecRefCount();
}

// ---- converted fixtures

struct Fixture {
  // States are numbered 0 to states - 1, and state 0 is the initial one.
  uint32_t states = 0;
  std::vector<openfst_bench::SizeArc> arcs;
  // One entry per state. The marker is INT32_MAX and not 0 because 0 is a valid final weight, used
  // by the word lists.
  std::vector<int32_t> finals;  // INT32_MAX: not final
};

// Linear congruential generator; unsigned wrap-around is the modulus 2^32. Results lie in 0 to
// 2^24 - 1.
uint32_t Next(uint32_t* seed) {
  *seed = *seed * 1664525u + 1013904223u;
  // The low bits of such a generator repeat after a few steps (the lowest merely alternates), and
  // callers take small remainders, so the low eight are dropped.
  return *seed >> 8;
}

// A word list as a trie from the initial state: one state per prefix, the
// last letter of a word carries its id as output (and a cost when weighted)
// into the one final state.
Fixture WordList(uint32_t words, bool weighted) {
  Fixture f;
  uint32_t seed = 12345;
  // Per state, the letters and target states of its prefix arcs. Index 0 is the root and index 1,
  // added next, the shared final state.
  std::vector<std::vector<std::pair<int32_t, uint32_t>>> children(1);
  const uint32_t final = 1;
  children.emplace_back();
  for (uint32_t w = 0; w < words; ++w) {
    // 3 to 12 letters; the loop below walks all but the last.
    const uint32_t length = 3 + Next(&seed) % 10;
    uint32_t node = 0;
    for (uint32_t i = 0; i + 1 < length; ++i) {
      // 26 choices for the first two letters and 8 afterwards, so that words branch widely at the
      // start and less further in.
      const int32_t letter = static_cast<int32_t>(1 + Next(&seed) % (i < 2 ? 26 : 8));
      uint32_t child = 0;
      for (auto& c : children[node])
        if (c.first == letter) child = c.second;
      // 0 can mean "not found" because no arc leads back to the root.
      if (child == 0) {
        child = static_cast<uint32_t>(children.size());
        // This may move the outer vector, so children[node] is looked up again afterwards instead
        // of being held by reference.
        children.emplace_back();
        children[node].push_back({letter, child});
        f.arcs.push_back({node, child, letter, -2, 0});
      }
      node = child;
    }
    const int32_t last = static_cast<int32_t>(1 + Next(&seed) % 26);
    // No search for an existing arc here: a word drawn twice gives two parallel arcs with
    // different ids. The weighted list draws one number more per word, so from the second word on
    // its letters differ from those of the unweighted list.
    f.arcs.push_back({node, final, last, static_cast<int32_t>(w + 1),
                      weighted ? static_cast<int32_t>(100 + Next(&seed) % 9000) : 0});
  }
  f.states = static_cast<uint32_t>(children.size());
  f.finals.assign(f.states, INT32_MAX);
  f.finals[final] = 0;
  return f;
}

// A cyclic weighted grammar: `states` states with 1 to 4 arcs of 300 labels.
Fixture Grammar(uint32_t states = 100000) {
  Fixture f;
  uint32_t seed = 777;
  f.states = states;
  f.finals.assign(f.states, INT32_MAX);
  for (uint32_t s = 0; s < f.states; ++s) {
    if (s % 10 == 9) f.finals[s] = static_cast<int32_t>(Next(&seed) % 50);
    const uint32_t n = 1 + Next(&seed) % 4;
    for (uint32_t k = 0; k < n; ++k) {
      const int32_t label = static_cast<int32_t>(Next(&seed) % 300);
      // The first arc of each state leads to the next one and the last state wraps to 0. This ring
      // makes every state reachable from state 0, whatever the random arcs do.
      const uint32_t to = k == 0 ? (s + 1) % f.states : Next(&seed) % f.states;
      f.arcs.push_back({s, to, label, k == 0 ? label : -2, static_cast<int32_t>(Next(&seed) % 60)});
    }
  }
  return f;
}

// Turns a fixture into the mutable FST that the converters take, keeping the state numbers.
// Returns null on an error, which callers must check; otherwise the caller releases the reference.
FSTBuild* Build(OOCAllocator& alloc, const Fixture& f) {
  FSTBuild* b = nullptr;
  if (FSTBuild::Create(alloc, alloc, nullptr, &b)) return nullptr;
  b->SetType(FSTTypeTransducer);
  // All states come first, since an arc may lead to a state with a higher number.
  for (uint32_t s = 0; s < f.states; ++s)
    if (b->InitializeState(s, f.finals[s] != INT32_MAX ? FSTFlagStateIsFinal : 0,
                           f.finals[s] != INT32_MAX ? f.finals[s] : 0, s == 0 ? 1 : 0))
      return nullptr;
  for (const auto& a : f.arcs)
    if (b->AddArc(a.from, a.input, a.output, a.weight, a.to)) return nullptr;
  return b;
}

// Bytes of our flat file after gzip -9.
uint64_t GzipFlatBytes(OOCAllocator& alloc, FST* fst) {
  FSTFlatBuilder* b = nullptr;
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  // The buffer is only borrowed from the builder, which therefore lives until the bytes are in the
  // file. A result of 0 means that no size could be measured.
  if (FSTFlatBuilder::Create(alloc, alloc, &b) || b->ConvertFST(fst) || b->BorrowBuffer(&data, &size)) return 0;
  // A writable array, because mkstemp replaces the X's in place with the name it picked.
  char path[] = "/tmp/packed3_benchXXXXXX";
  const int fd = mkstemp(path);
  uint64_t bytes = 0;
  if (fd >= 0) {
    FILE* out = fdopen(fd, "wb");
    fwrite(data, 1, size, out);
    // Closing flushes the buffered bytes; gzip, a separate process, would otherwise read a short
    // file.
    fclose(out);
    const std::string cmd = std::string("gzip -9 -c ") + path + " | wc -c";
    if (FILE* p = popen(cmd.c_str(), "r")) {
      unsigned long long n = 0;
      if (fscanf(p, "%llu", &n) == 1) bytes = n;
      pclose(p);
    }
    remove(path);
  }
  (void)OOC_PlacementDeleteObject(alloc, b);
  return bytes;
}

// Converts the fixture once, then times fetches on the converted FST itself or on a stream FST
// over its stored bytes. Sizes are reported per arc of the source fixture, so the formats share
// one divisor.
void Converted(benchmark::State& state, const Fixture& f, bool streamed) {
  CountingHeap counts;
  static const VX_HEAP_INTERFACE iface = {CountingHeap::Malloc, CountingHeap::Calloc, CountingHeap::Realloc,
                                          CountingHeap::Free};
  OOCAllocator alloc(&iface, &counts);
  FSTBuild* source = Build(alloc, f);
  FSTPacked3* packed = nullptr;
  if (source == nullptr ||
      FSTPacked3::CreateFromFST(alloc, alloc, source, FSTPacked3FormatAutomatic, &packed)) {
    state.SkipWithError("conversion failed");
    return;
  }
  const double arcs = static_cast<double>(f.arcs.size());
  // The first call, without a buffer, only asks for the size; the second writes the bytes.
  uint32_t size = 0;
  (void)packed->FillBuffer(nullptr, &size);
  std::vector<uint8_t> bytes(size);
  (void)packed->FillBuffer(bytes.data(), &size);
  std::vector<uint32_t> ids;
  // Packed ids differ from fixture numbers, so each state is mapped, and those without a packed id
  // are left out.
  for (uint32_t s = 0; s < f.states; ++s)
    if (packed->GetMappedStateId(s) != FSTNoStateId) ids.push_back(packed->GetMappedStateId(s));
  // Swapping keeps each id exactly once for any list length, unlike the plain multiplication in
  // Grammar, which needs a length without the factor 7919.
  for (size_t i = 0; i < ids.size(); ++i) std::swap(ids[i], ids[(i * 7919u) % ids.size()]);
  FST* fst = packed;
  DataSectionRandomReader* reader = nullptr;
  if (streamed) {
    FSTStreamedPacked3* s = nullptr;
    if (DataSectionRandomReader::CreateOverMemory(alloc, bytes.data(), size, nullptr, &reader) ||
        FSTStreamedPacked3::Create(alloc, alloc, nullptr, reader, &s)) {
      state.SkipWithError("construction failed");
      return;
    }
    reader->Release();
    fst = s;
  }
  size_t k = 0;
  auto one = [&]() {
    FSTState* s = nullptr;
    if (fst->FetchState(ids[k], FSTQueryAny, &s) || s == nullptr) state.SkipWithError("fetch failed");
    (void)FST::ReturnStateFn(s);
    k = (k + 1) % ids.size();
  };
  for (int i = 0; i < 100; ++i) one();
  const uint64_t before = counts.allocations;
  for (auto _ : state) one();
  state.counters["allocs/fetch"] =
      benchmark::Counter(static_cast<double>(counts.allocations - before) / static_cast<double>(state.iterations()));
  state.counters["format"] = packed->Format();
  state.counters["arcs"] = arcs;
  // The whole stored image, states and header included, divided by the arcs.
  state.counters["packed3 B/arc"] = size / arcs;
  // Stored sizes do not depend on how states are fetched, so the in-memory run alone pays for
  // measuring them.
  if (!streamed) {
    const openfst_bench::StoredSizes o =
        openfst_bench::MeasureStoredSizes(f.states, 0, f.arcs.data(), f.arcs.size(), f.finals.data());
    state.counters["const B/arc"] = o.constBytes / arcs;
    state.counters["compact B/arc"] = o.compactBytes / arcs;
    state.counters["flat.gz B/arc"] = GzipFlatBytes(alloc, source) / arcs;
  }
  // In memory fst and packed are the same object with one reference, which must be dropped only
  // once.
  if (fst != packed) fst->DecRefCount();
  packed->DecRefCount();
  source->DecRefCount();
}

// Built on first use and then kept: the library may call a benchmark several times while it
// settles the iteration count. Both fetch modes also see the same data.
const Fixture& WordListFixture() {
  static const Fixture f = WordList(20000, false);
  return f;
}
const Fixture& WeightedWordListFixture() {
  static const Fixture f = WordList(20000, true);
  return f;
}
const Fixture& GrammarFixture() {
  // Without an argument this picks the fixture overload with its default of 100000 states, not the
  // one that writes bytes.
  static const Fixture f = Grammar();
  return f;
}

// Argument 0 fetches in memory, 1 on demand.
void BM_Packed3WordList(benchmark::State& s) { Converted(s, WordListFixture(), s.range(0) != 0); }
void BM_Packed3WeightedWordList(benchmark::State& s) { Converted(s, WeightedWordListFixture(), s.range(0) != 0); }
void BM_Packed3Grammar(benchmark::State& s) { Converted(s, GrammarFixture(), s.range(0) != 0); }
BENCHMARK(BM_Packed3WordList)->Arg(0)->Arg(1);
BENCHMARK(BM_Packed3WeightedWordList)->Arg(0)->Arg(1);
BENCHMARK(BM_Packed3Grammar)->Arg(0)->Arg(1);

// Conversion of the grammar at a number of states (about 2.5 arcs each):
// time per arc and peak bytes per arc of FSTPacked3Builder against OpenFst's
// fstconvert --fst_type=const on the same FST (a VectorFst turned into a
// ConstFst and written to memory).
void BM_Packed3Convert(benchmark::State& state) {
  CountingHeap counts;
  OOCAllocator& alloc = counts.alloc;
  const Fixture f = Grammar(static_cast<uint32_t>(state.range(0)));
  FSTBuild* source = Build(alloc, f);
  if (source == nullptr) {
    state.SkipWithError("build failed");
    return;
  }
  const size_t before = counts.live;
  // Lowers the peak to the present level, so that building the source is not counted. The builder
  // is deleted in each pass, so the peak is that of one conversion and not a sum.
  counts.peak = counts.live;
  uint32_t bytes = 0, format = 0;
  for (auto _ : state) {
    FSTPacked3Builder* b = nullptr;
    if (FSTPacked3Builder::Create(alloc, alloc, &b) || b->ConvertFST(source)) {
      state.SkipWithError(err_LastInfo().text);
      break;
    }
    const uint8_t* data = nullptr;
    (void)b->BorrowBuffer(&data, &bytes);
    // Size and format are copied out before the builder, which owns the buffer, is deleted.
    format = b->GetFormat();
    (void)OOC_PlacementDeleteObject(alloc, b);
  }
  const double arcs = static_cast<double>(f.arcs.size());
  state.counters["arcs"] = arcs;
  state.counters["format"] = format;
  // The rate of arcs over all iterations, inverted to seconds per arc: 100000 arcs in 2 ms give 20
  // ns.
  state.counters["s/arc"] =
      benchmark::Counter(arcs, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["peak B/arc"] = static_cast<double>(counts.peak - before) / arcs;
  state.counters["packed3 B/arc"] = bytes / arcs;
  source->DecRefCount();
}

// withRead: the VectorFst is read from its file image first, as fstconvert does.
void OpenFstConvert(benchmark::State& state, bool withRead) {
  // Same generator, seed and state count as in BM_Packed3Convert, so both sides convert identical
  // arcs.
  const Fixture f = Grammar(static_cast<uint32_t>(state.range(0)));
  openfst_bench::VectorHandle* v = openfst_bench::MakeVector(f.states, 0, f.arcs.data(), f.arcs.size(), f.finals.data());
  uint64_t bytes = 0;
  for (auto _ : state) bytes = withRead ? openfst_bench::ReadAndConvertToConst(v) : openfst_bench::ConvertToConst(v);
  openfst_bench::FreeVector(v);
  const double arcs = static_cast<double>(f.arcs.size());
  state.counters["arcs"] = arcs;
  state.counters["s/arc"] =
      benchmark::Counter(arcs, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["const B/arc"] = bytes / arcs;
}
void BM_OpenFstConstConvert(benchmark::State& state) { OpenFstConvert(state, false); }
void BM_OpenFstFstconvert(benchmark::State& state) { OpenFstConvert(state, true); }

// Side by side at each size, so that their ratio comes from one run.
BENCHMARK(BM_Packed3Convert)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenFstFstconvert)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenFstConstConvert)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Packed3Convert)->Arg(400000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenFstFstconvert)->Arg(400000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenFstConstConvert)->Arg(400000)->Unit(benchmark::kMillisecond);
// About 10 million arcs; the fixed count of two passes keeps the largest size from running longer.
BENCHMARK(BM_Packed3Convert)->Arg(4000000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_OpenFstFstconvert)->Arg(4000000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_OpenFstConstConvert)->Arg(4000000)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Packed3DummyFetchInMemory(benchmark::State& state) { Fetch(state, false); }
void BM_Packed3DummyFetchOnDemand(benchmark::State& state) { Fetch(state, true); }
BENCHMARK(BM_Packed3DummyFetchInMemory);
BENCHMARK(BM_Packed3DummyFetchOnDemand);

}  // namespace
}  // namespace orvex

// Defines main, so it must stand outside the namespaces.
BENCHMARK_MAIN();

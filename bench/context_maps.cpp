// Cost of word-id lookups through the context id mappers against a
// std::vector<std::string>, over 10^5 ids: FetchString + ReturnString of
// random ids through CTXIDMAP and CTXSTRINGMAP, each read in memory and on
// demand. Each run reports ns per lookup and the bytes the structure keeps
// resident after loading (for the vector, its strings' capacity).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "context/id_mapper.h"
#include "counting_heap.h"
#include "platform/stream/binblock.h"
#include "platform/stream/mem_stream.h"
#include "support/ctx_string_map_writer.h"

using namespace orvex;

namespace {

constexpr uint32_t kIds = 100000;
constexpr uint32_t kLookups = 4096;

std::string Word(uint32_t i) { return "word" + std::to_string(i * 7919u % 1000003u); }

// A context stream holding one id-map section of the given kind.
std::vector<uint8_t> Stream(OOCAllocator& a, bool stringMap) {
  MemOutStream* out = nullptr;
  if (MemOutStream::Create(a, a, &out)) return {};
  BinBlockStreamWriter* w = nullptr;
  std::vector<uint8_t> bytes;
  Error e = BinBlockStreamWriter::CreateTypeLess(a, a, StreamOut{out->Funcs(), out->StreamContext(), nullptr}, 0, &w);
  if (!e && stringMap) {
    CtxStringMapSpec plan;
    for (uint32_t i = 0; i < kIds; ++i) plan.strings.push_back(Word(i));
    plan.perBlock = 256;
    plan.keep = 8;
    std::vector<uint8_t> section = CtxStringMapSection(a, plan);
    e = w->WriteWholeSection(kCtxStringMapSection, kCtxIdMapVersion, section.data(),
                             static_cast<uint32_t>(section.size()));
  } else if (!e) {
    ModifiableID2StringMap* words = nullptr;
    ModifiableID2IDMap* ids = nullptr;
    e = ModifiableID2StringMap::Create(a, a, &words);
    if (!e) e = ModifiableID2IDMap::Create(a, a, &ids);
    for (uint32_t i = 0; i < kIds && !e; ++i) {
      e = words->AddWord(Word(i).c_str());
      if (!e) e = ids->AddID(i);
    }
    if (!e) e = w->OpenSection(kCtxIdMapSection, kCtxIdMapVersion);
    if (!e) e = ContextId2StringAndUserId::CreateAndArchive(a, ids, words, *w);
    if (!e) e = w->CloseSection();
    if (words != nullptr) ModifiableID2StringMap::Delete(a, words);
    if (ids != nullptr) ModifiableID2IDMap::Delete(a, ids);
  }
  if (!e) e = w->Finish();
  if (w != nullptr) w->DecRefCount();
  const uint8_t* data = nullptr;
  if (!e && !out->BorrowBuffer(&data)) bytes.assign(data, data + out->GetSize());
  (void)OOC_PlacementDeleteObject(a, out);
  return bytes;
}

std::vector<uint32_t> RandomIds() {
  std::vector<uint32_t> ids(kLookups);
  uint32_t s = 12345;
  for (uint32_t& id : ids) {
    s = s * 1664525u + 1013904223u;
    id = s % kIds;
  }
  return ids;
}

void Report(benchmark::State& state, double resident) {
  state.SetItemsProcessed(state.iterations() * kLookups);
  state.counters["ns_per_lookup"] = benchmark::Counter(static_cast<double>(kLookups),
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
  state.counters["resident_bytes"] = resident;
}

// range(0): 0 CTXIDMAP, 1 CTXSTRINGMAP; range(1): on demand.
void BM_Mapper(benchmark::State& state) {
  CountingHeap setupHeap;
  const std::vector<uint8_t> bytes = Stream(setupHeap.alloc, state.range(0) != 0);
  if (bytes.empty()) {
    state.SkipWithError("stream");
    return;
  }
  CountingHeap heap;
  OOCAllocator& a = heap.alloc;
  BinBlockStreamReader* r = nullptr;
  ContextIdMapper* m = nullptr;
  uint32_t cut = 0;
  if (BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), static_cast<uint32_t>(bytes.size()), 0, &r) ||
      ContextIdMapper::CreateFromStreamInterruptible(a, static_cast<uint32_t>(state.range(1)), *r, &cut, &m)) {
    state.SkipWithError("load");
    return;
  }
  // The reader's section index is the stream's; the stream bytes themselves
  // are the application's (or a file's, on demand).
  const double resident = static_cast<double>(heap.live);
  const std::vector<uint32_t> ids = RandomIds();
  for (auto _ : state) {
    for (uint32_t id : ids) {
      char* s = nullptr;
      if (m->FetchString(id, &s)) state.SkipWithError("fetch");
      benchmark::DoNotOptimize(s);
      m->ReturnString(s);
    }
  }
  Report(state, resident);
  ContextIdMapper::Delete(a, m);
  r->DecRefCount();
}

void BM_VectorOfStrings(benchmark::State& state) {
  std::vector<std::string> words;
  double resident = 0;
  for (uint32_t i = 0; i < kIds; ++i) {
    words.push_back(Word(i));
    resident += static_cast<double>(sizeof(std::string));
    if (words.back().capacity() > 15) resident += static_cast<double>(words.back().capacity() + 1);
  }
  const std::vector<uint32_t> ids = RandomIds();
  for (auto _ : state) {
    for (uint32_t id : ids) {
      // A copy, as the mappers hand out one.
      std::string s = words[id];
      benchmark::DoNotOptimize(s.data());
    }
  }
  Report(state, resident);
}

}  // namespace

BENCHMARK(BM_VectorOfStrings);
BENCHMARK(BM_Mapper)->ArgNames({"stringmap", "ondemand"})->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1});

BENCHMARK_MAIN();

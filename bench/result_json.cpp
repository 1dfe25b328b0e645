// JSON text of an N-best result and phonetic confusability.
//
// FetchString: a result of H hypotheses of 30 words (every word with 5
// state and 5 unit ids, hidden keys on) is written as JSON text through its
// cursor, one hypothesis converted at a time. The peer holds the same
// document whole as a platform JSON tree (built before the timing) and
// writes its text. Both report ns per byte of text and the peak bytes taken
// during the write above what was held before; the result's side is run at
// H = 10, 20 and 40 to show it stays linear.
//
// ConfCalc: 100 x 100 phonetic texts of 6 symbols compared pairwise with
// the weighted distance; the peer is a plain unit-cost Levenshtein loop over
// the same symbol index sequences. Both report ns per pair.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "counting_heap.h"
#include "platform/json/json.h"
#include "result/conf_calc.h"
#include "result/nbest_result.h"

using namespace orvex;

namespace {

constexpr uint32_t kWords = 30;
constexpr uint32_t kIds = 5;
const uint16_t kIdValues[kIds] = {11, 222, 3333, 44, 5};

NBestResult* MakeResult(CountingHeap& heap, uint32_t hyps) {
  NBestResult* r = nullptr;
  if (NBestResult::Create(heap.alloc, heap.alloc, hyps, nullptr, &r)) return nullptr;
  for (uint32_t h = 0; h < hyps; ++h) {
    NBestHypothesis* hyp = nullptr;
    if (r->AddHypothesis(kWords, &hyp)) return r;
    hyp->confidence = 5000 + h;
    for (uint32_t w = 0; w < kWords; ++w) {
      NBestWord& word = hyp->words[w];
      char* text = nullptr;
      std::string s = "word" + std::to_string(w);
      if (heap.alloc.MallocArray(s.size() + 1, &text)) return r;
      std::memcpy(text, s.c_str(), s.size() + 1);
      word.orthography = text;
      word.userIdHigh = word.userIdLow = kNoIdWord;
      word.beginFrame = w * 10;
      word.endFrame = w * 10 + 10;
      uint16_t* states = nullptr;
      uint16_t* units = nullptr;
      if (heap.alloc.MallocArray(kIds, &states) || heap.alloc.MallocArray(kIds, &units)) return r;
      std::memcpy(states, kIdValues, sizeof kIdValues);
      std::memcpy(units, kIdValues, sizeof kIdValues);
      word.stateIds = states;
      word.nbrStates = kIds;
      word.speechUnitIds = units;
      word.nbrUnits = kIds;
    }
  }
  r->SetHiddenKeys(1);
  // Timed out: the status codes need no source context.
  (void)r->ApplyTimeout(1);
  return r;
}

void Report(benchmark::State& state, size_t bytes, size_t peak) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["ns_per_byte"] = benchmark::Counter(static_cast<double>(bytes) * 1e-9,
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
  state.counters["text_bytes"] = static_cast<double>(bytes);
  state.counters["peak_extra_bytes"] = static_cast<double>(peak);
}

void BM_NBestResultFetchString(benchmark::State& state) {
  CountingHeap heap;
  NBestResult* r = MakeResult(heap, static_cast<uint32_t>(state.range(0)));
  size_t bytes = 0;
  size_t extra = 0;
  for (auto _ : state) {
    const size_t before = heap.live;
    heap.peak = heap.live;
    const char* text = nullptr;
    if (r->FetchString(&text)) {
      state.SkipWithError("FetchString");
      break;
    }
    bytes = std::strlen(text);
    benchmark::DoNotOptimize(text);
    extra = heap.peak - before;
    (void)r->ReturnString(text);
  }
  Report(state, bytes, extra);
  r->DecRefCount();
}

// The same document as one platform JSON tree.
Error BuildTree(CountingHeap& heap, uint32_t hyps, JSON* json) {
  JSONObject* root = json->BorrowRoot();
  VX_TRY(root->AddStringValue("_resultType", "NBest"));
  VX_TRY(root->AddStringValue("_isSpeech", "timeout"));
  VX_TRY(root->AddStringValue("_isInGrammar", "yes"));
  JSONItemArray* hypArray = nullptr;
  VX_TRY(JSONItemArray::Create(heap.alloc, heap.alloc, &hypArray));
  static std::vector<std::string> names;
  for (uint32_t w = 0; w < kWords; ++w) names.push_back("word" + std::to_string(w));
  for (uint32_t h = 0; h < hyps; ++h) {
    JSONObject* hyp = nullptr;
    VX_TRY(JSONObject::CreateNoCopyOfStrings(heap.alloc, heap.alloc, &hyp));
    for (const char* k : {"_conf", "_score", "_beginTimeMs", "_endTimeMs", "_lmScore", "__beginTimeFrames",
                          "__endTimeFrames"}) {
      VX_TRY(hyp->AddNumberValue(k, 5000));
    }
    JSONItemArray* items = nullptr;
    VX_TRY(JSONItemArray::Create(heap.alloc, heap.alloc, &items));
    for (uint32_t w = 0; w < kWords; ++w) {
      JSONObject* t = nullptr;
      VX_TRY(JSONObject::CreateNoCopyOfStrings(heap.alloc, heap.alloc, &t));
      VX_TRY(t->AddStringValue("_type", "terminal"));
      VX_TRY(t->AddStringValue("_orthography", names[w].c_str()));
      for (const char* k : {"_conf", "_score", "_beginTimeMs", "_endTimeMs", "__beginTimeFrames",
                            "__endTimeFrames", "__lmScore"}) {
        VX_TRY(t->AddNumberValue(k, w * 10));
      }
      VX_TRY(t->AddNumbersArray("__states", kIdValues, kIds));
      VX_TRY(t->AddNumbersArray("__units", kIdValues, kIds));
      items->AppendItem(t);
      t->DecRefCount();
    }
    VX_TRY(hyp->AddArray("_items", items));
    items->DecRefCount();
    hypArray->AppendItem(hyp);
    hyp->DecRefCount();
  }
  VX_TRY(root->AddArray("_hypotheses", hypArray));
  hypArray->DecRefCount();
  return kOk;
}

void BM_PlatformJSONFetchString(benchmark::State& state) {
  CountingHeap heap;
  JSON* json = nullptr;
  if (JSON::Create(heap.alloc, heap.alloc, &json) || BuildTree(heap, static_cast<uint32_t>(state.range(0)), json)) {
    state.SkipWithError("tree");
    return;
  }
  size_t bytes = 0;
  size_t extra = 0;
  for (auto _ : state) {
    const size_t before = heap.live;
    heap.peak = heap.live;
    const char* text = nullptr;
    uint32_t length = 0;
    if (json->FetchString(&text, &length)) state.SkipWithError("FetchString");
    bytes = length;
    benchmark::DoNotOptimize(text);
    extra = heap.peak - before;
    (void)json->ReturnString(text);
  }
  Report(state, bytes, extra);
  (void)OOC_PlacementDeleteObject(heap.alloc, json);
}

// 100 texts a side of 6 symbols drawn from the alphabet's first 120 (no
// marks or tones), never two equal ones across the sides.
struct Texts {
  std::vector<std::string> a, b;
  std::vector<std::vector<uint32_t>> ia, ib;
  Texts() {
    std::mt19937 rng(5);
    for (int side = 0; side < 2; ++side) {
      for (int i = 0; i < 100; ++i) {
        std::string s;
        std::vector<uint32_t> idx;
        for (int k = 0; k < 6; ++k) {
          uint32_t v = side == 0 ? rng() % 60 : 60 + rng() % 60;
          idx.push_back(v);
          s += (k ? " " : "") + std::string(gaszVXPlusSymbols[v]);
        }
        (side == 0 ? a : b).push_back(s);
        (side == 0 ? ia : ib).push_back(idx);
      }
    }
  }
};

void PerPair(benchmark::State& state) {
  state.counters["ns_per_pair"] = benchmark::Counter(1e4 * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                                     benchmark::Counter::kInvert);
}

void BM_ConfCalc100x100(benchmark::State& state) {
  static Texts texts;
  CountingHeap heap;
  std::vector<const char*> a, b;
  for (auto& s : texts.a) a.push_back(s.c_str());
  for (auto& s : texts.b) b.push_back(s.c_str());
  ConfCalc calc(&heap.alloc);
  if (calc.Init()) state.SkipWithError("init");
  for (auto _ : state) {
    uint32_t confusion = 0;
    if (calc.CalcPhoneticConfusability(a.data(), 100, b.data(), 100, &confusion)) state.SkipWithError("calc");
    benchmark::DoNotOptimize(confusion);
  }
  PerPair(state);
}

void BM_PlainLevenshtein100x100(benchmark::State& state) {
  static Texts texts;
  std::vector<uint32_t> row(8);
  for (auto _ : state) {
    uint32_t best = UINT32_MAX;
    for (const auto& x : texts.ia) {
      for (const auto& y : texts.ib) {
        for (size_t v = 0; v <= y.size(); ++v) row[v] = static_cast<uint32_t>(v);
        for (size_t u = 1; u <= x.size(); ++u) {
          uint32_t diag = row[0];
          row[0] = static_cast<uint32_t>(u);
          for (size_t v = 1; v <= y.size(); ++v) {
            uint32_t c = diag + (x[u - 1] == y[v - 1] ? 0 : 1);
            c = std::min(c, std::min(row[v], row[v - 1]) + 1);
            diag = row[v];
            row[v] = c;
          }
        }
        best = std::min(best, row[y.size()]);
      }
    }
    benchmark::DoNotOptimize(best);
  }
  PerPair(state);
}

}  // namespace

BENCHMARK(BM_NBestResultFetchString)->Arg(10)->Arg(20)->Arg(40);
BENCHMARK(BM_PlatformJSONFetchString)->Arg(20);
BENCHMARK(BM_ConfCalc100x100);
BENCHMARK(BM_PlainLevenshtein100x100);

BENCHMARK_MAIN();

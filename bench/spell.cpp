// Spell engine and spell tree costs. The engine's query (letters in, the 10
// best names out) runs beside a brute-force reference that computes the
// same weighted edit distance for every name, on the same tree and input;
// report the engine as a ratio to that reference. AddNames of names in
// random order is quadratic (every insertion moves the data behind it):
// the sorted-order run beside it shows the share of the moves. The two
// recognition passes over spelled letters run on the tests' tiny model: the
// second pass's time per segment is reported as a ratio to the first pass's
// time per frame of the same utterance.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "acmod/acmod_test_util.h"
#include "bench/counting_heap.h"
#include "component/pools/fastallo.h"
#include "context_tree/tree_context_util.h"
#include "platform/containers/element_array.h"
#include "platform/stream/binblock.h"
#include "platform/stream/mem_stream.h"
#include "recognizer/dynprog_factory.h"
#include "secondpass/lextree_dp_spell_ctx_builder.h"
#include "spell/engine/spell_engine.h"
#include "spell/pass1_spell_context.h"
#include "spell/pass2_spell_context.h"

namespace orvex {
namespace {

const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

std::vector<std::string> Names(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> v;
  for (size_t i = 0; i < n; ++i) {
    std::string s;
    for (int k = 4 + static_cast<int>(rng() % 9); k > 0; --k) s += kLetters[rng() % 26];
    v.push_back(s);
  }
  return v;
}

SpellTree* MakeTree(OOCAllocator& a, const std::vector<std::string>& names) {
  SpellTree* t = nullptr;
  if (SpellTree::CreateEmpty(a, a, static_cast<uint32_t>(names.size()), 0, &t)) return nullptr;
  std::vector<const char*> p;
  for (const std::string& s : names) p.push_back(s.c_str());
  if (t->AddNames(nullptr, p.data(), static_cast<uint32_t>(p.size()))) return nullptr;
  return t;
}

// A noisy spelling of a name: the right letter cheap, a wrong one dear.
struct Input {
  std::vector<VX_SPELL_ALTERNATIVE> alts;
  std::vector<VX_SPELL_LETTER> letters;
  std::vector<std::string> texts;
};
void MakeInput(const std::string& name, size_t letters, Input* in) {
  std::mt19937 rng(7);
  in->texts.clear();
  for (size_t i = 0; i < letters; ++i) {
    in->texts.push_back(std::string(1, i < name.size() ? name[i] : kLetters[rng() % 26]));
    in->texts.push_back(std::string(1, kLetters[rng() % 26]));
  }
  in->alts.clear();
  for (size_t i = 0; i < letters; ++i) {
    in->alts.push_back({static_cast<uint32_t>(rng() % 300), in->texts[2 * i].c_str()});
    in->alts.push_back({static_cast<uint32_t>(800 + rng() % 1500), in->texts[2 * i + 1].c_str()});
  }
  in->letters.clear();
  for (size_t i = 0; i < letters; ++i) in->letters.push_back({2, &in->alts[2 * i]});
}

// The same distance per name, no tree, no pruning (offset 4 band).
uint64_t BruteForce(const std::vector<std::string>& names, const Input& in, uint64_t* best) {
  const size_t N = in.letters.size();
  std::vector<uint64_t> prev(N + 1), cur(N + 1);
  *best = UINT64_MAX;
  uint64_t checksum = 0;
  for (const std::string& n : names) {
    for (size_t j = 0; j <= N; ++j) prev[j] = j * 2750;
    for (size_t i = 1; i <= n.size(); ++i) {
      cur[0] = prev[0] + 750;
      for (size_t j = 1; j <= N; ++j) {
        uint32_t c = 3000;
        for (int a = 0; a < 2; ++a)
          if (in.alts[2 * (j - 1) + a].pLetter[0] == n[i - 1]) c = in.alts[2 * (j - 1) + a].cost;
        cur[j] = std::min({cur[j - 1] + 2750, prev[j - 1] + c, prev[j] + 750});
      }
      std::swap(prev, cur);
    }
    checksum += prev[N];
    *best = std::min(*best, prev[N]);
  }
  return checksum;
}

void BM_SpellEngineQuery(benchmark::State& state) {
  const size_t nNames = static_cast<size_t>(state.range(0));
  const size_t nLetters = static_cast<size_t>(state.range(1));
  CountingHeap heap;
  const std::vector<std::string> names = Names(nNames, 54);
  SpellTree* t = MakeTree(heap.alloc, names);
  SpellEngine* e = nullptr;
  if (t == nullptr || SpellEngine::Create(heap.alloc, heap.alloc, &e) ||
      e->SetParam(VX_SPELLENG_PARAM_SEARCH_SIZE, static_cast<uint32_t>(state.range(2))) || e->ActivateTree(t)) {
    state.SkipWithError("set-up failed");
    return;
  }
  Input in;
  MakeInput(names[nNames / 2], nLetters, &in);
  const VX_SPELL_INPUT input{static_cast<int32_t>(nLetters), in.letters.data()};
  for (auto _ : state) {
    (void)e->Reset();
    (void)e->AddLetters(&input);
    VX_SPELL_RESULT* r = nullptr;
    uint32_t n = 10;
    (void)e->FetchResult(false, true, &r, &n);
    benchmark::DoNotOptimize(r);
    (void)e->ReturnResult(r);
  }
  state.counters["peak_bytes"] = static_cast<double>(heap.peak);
  (void)OOC_PlacementDeleteObject(heap.alloc, e);
  (void)OOC_PlacementDeleteObject(heap.alloc, t);
}
BENCHMARK(BM_SpellEngineQuery)
    ->ArgNames({"names", "letters", "search"})
    ->ArgsProduct({{10000, 100000}, {5, 15}, {0, 5000}})
    ->Unit(benchmark::kMicrosecond);

void BM_SpellBruteForceReference(benchmark::State& state) {
  const size_t nNames = static_cast<size_t>(state.range(0));
  const size_t nLetters = static_cast<size_t>(state.range(1));
  const std::vector<std::string> names = Names(nNames, 54);
  Input in;
  MakeInput(names[nNames / 2], nLetters, &in);
  for (auto _ : state) {
    uint64_t best = 0;
    benchmark::DoNotOptimize(BruteForce(names, in, &best));
  }
}
BENCHMARK(BM_SpellBruteForceReference)
    ->ArgNames({"names", "letters"})
    ->ArgsProduct({{10000, 100000}, {5, 15}})
    ->Unit(benchmark::kMicrosecond);

// AddNames of n names one by one: random order (data moved behind each
// insertion) against sorted order (each one appended).
void BM_SpellTreeAddNames(benchmark::State& state) {
  std::vector<std::string> names = Names(static_cast<size_t>(state.range(0)), 3);
  if (state.range(1) != 0) std::sort(names.begin(), names.end());
  for (auto _ : state) {
    CountingHeap heap;
    SpellTree* t = MakeTree(heap.alloc, names);
    benchmark::DoNotOptimize(t);
    if (t) (void)OOC_PlacementDeleteObject(heap.alloc, t);
  }
}
BENCHMARK(BM_SpellTreeAddNames)
    ->ArgNames({"names", "sorted"})
    ->ArgsProduct({{10000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// Merge of a stored tree of n names into another of n names.
void BM_SpellTreeMerge(benchmark::State& state) {
  CountingHeap heap;
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<std::string> a = Names(n, 11), b = Names(n, 12);
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  SpellTree* tb = MakeTree(heap.alloc, b);
  MemOutStream* out = nullptr;
  BinBlockStreamWriter* w = nullptr;
  const uint8_t* bytes = nullptr;
  if (tb == nullptr || MemOutStream::Create(heap.alloc, heap.alloc, &out) ||
      BinBlockStreamWriter::CreateTypeLess(heap.alloc, heap.alloc, {out->Funcs(), out->StreamContext(), nullptr}, 0,
                                           &w) ||
      tb->Archive(*w) || w->Finish() || out->BorrowBuffer(&bytes)) {
    state.SkipWithError("set-up failed");
    return;
  }
  w->DecRefCount();
  for (auto _ : state) {
    state.PauseTiming();
    SpellTree* ta = MakeTree(heap.alloc, a);
    BinBlockStreamReader* r = nullptr;
    (void)BinBlockStreamReader::CreateFromBuffer(heap.alloc, heap.alloc, bytes, out->GetSize(), 0, &r);
    state.ResumeTiming();
    (void)ta->Merge(*r);
    state.PauseTiming();
    r->DecRefCount();
    (void)OOC_PlacementDeleteObject(heap.alloc, ta);
    state.ResumeTiming();
  }
  (void)OOC_PlacementDeleteObject(heap.alloc, out);
  (void)OOC_PlacementDeleteObject(heap.alloc, tb);
}
BENCHMARK(BM_SpellTreeMerge)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Both recognition passes of spelled letters over the tiny model: a letter
// loop of `alphabet` letters (each two of the model's tied states), an
// utterance of `spoken` letters between pauses made from the model's means
// plus seeded noise, the real distance calculator and decoder factory. The
// first pass decodes the utterance frame by frame; the spelling builder
// turns its N best into letter segments (not timed); the second pass
// replays the frames, one word-pair search per segment. Counters: the first
// pass per frame, the second pass per segment, their ratio, and heap
// requests.
void BM_SpellPasses(benchmark::State& state) {
  constexpr uint32_t kDims = 24;
  constexpr uint32_t kItem = kDims + 1;
  const uint32_t alphabet = static_cast<uint32_t>(state.range(0));
  const uint32_t spoken = static_cast<uint32_t>(state.range(1));
  LoadedAcMod m;
  CountingHeap heap;
  OOCAllocator& a = heap.alloc;
  // The silence states and the states free for letters.
  const uint16_t base = static_cast<uint16_t>(TinyAcModBuilder().phonemes);
  const uint16_t sil = m.model->BorrowPhoneticTreeInfo()->silenceUnit;
  uint16_t states[16];
  uint16_t n = 0;
  std::vector<uint32_t> silK, freeK;
  if (m.model->FillOutStateTransContext(&sil, &sil + 1, sil, sil, 3, 16, states, &n, nullptr)) {
    state.SkipWithError("silence");
    return;
  }
  for (uint16_t i = 0; i < n; ++i) silK.push_back((states[i] & 0x3FFFu) - base);
  for (uint32_t k = 0; k < 10; ++k)
    if (std::find(silK.begin(), silK.end(), k) == silK.end()) freeK.push_back(k);
  // Letter l: the ordered pair of distinct free states numbered l.
  std::vector<std::vector<uint32_t>> letterK;
  for (uint32_t i = 0; i < freeK.size() && letterK.size() < alphabet; ++i)
    for (uint32_t j = 0; j < freeK.size() && letterK.size() < alphabet; ++j)
      if (i != j) letterK.push_back({freeK[i], freeK[j]});
  if (letterK.size() < alphabet) {
    state.SkipWithError("alphabet larger than the model allows");
    return;
  }
  Seq seq;
  std::vector<std::string> texts;
  std::vector<uint32_t> ids;
  for (uint32_t l = 0; l < alphabet; ++l) {
    seq.push_back({{2, {uint16_t(base + letterK[l][0]), uint16_t(base + letterK[l][1])}}});
    texts.push_back(std::string(1, kLetters[l % 26]) + (l >= 26 ? std::to_string(l / 26) : ""));
    ids.push_back(l + 1);
  }
  std::vector<const char*> orth;
  for (const std::string& t : texts) orth.push_back(t.c_str());
  Terms terms(seq, orth, ids);
  Pass1SpellContext* ctx = nullptr;
  uint32_t status[3] = {};
  if (Pass1SpellContext::CreateFromLetters(a, a, m.model, terms.terms.data(), terms.Count(), status, &ctx) ||
      status[0] != 1) {
    state.SkipWithError("context");
    if (ctx != nullptr) ctx->DecRefCount();
    return;
  }
  // The utterance: pause, then each letter (16 frames) and a pause.
  std::mt19937 rng(5);
  std::vector<uint8_t> utterance;
  auto say = [&](uint32_t k, int frames) {
    for (int f = 0; f < frames; ++f) {
      for (uint32_t d = 0; d < kDims; ++d)
        utterance.push_back(
            static_cast<uint8_t>(TinyAcModBuilder::Mean(k, 0, d) + static_cast<int>(rng() % 7) - 3));
      utterance.push_back(0x80);
    }
  };
  auto pause = [&]() {
    for (uint32_t k : silK) say(k, 3);
  };
  pause();
  for (uint32_t i = 0; i < spoken; ++i) {
    for (uint32_t k : letterK[(i * 7 + 3) % alphabet]) say(k, 8);
    pause();
  }
  const uint32_t nFrames = static_cast<uint32_t>(utterance.size() / kItem);

  DistCalc* calc = nullptr;
  DynProgFactory* factory = nullptr;
  ElementArray* frames = nullptr;
  AudioType* type = nullptr;
  DistCalcFunc dcf{};
  fastallo blocks{};
  fastallo_Init(&blocks, &a, 1024);
  IDynProg* first = nullptr;
  bool ok = !CreateRealDistCalc(a, m.model, &calc, &dcf) && !DynProgFactory::Create(a, a, &factory) && !ElementArray::Create(a, a, 64, kItem, &frames) &&
            !CreateTinyFeatureType(a, kDims, &type) &&
            !factory->CreateDynProg(&blocks, ctx, type, &dcf, frames, &first);
  for (uint32_t t = 0; ok && t < nFrames; ++t) ok = !frames->AppendCopy(&utterance[t * kItem]);
  int16_t* cache = ok ? dcf.GetpCachedDistances(dcf.distObject) : nullptr;
  // One pass over every stored frame.
  auto run = [&](IDynProg* dp, bool firstPass) {
    auto init = firstPass ? dcf.InitCalculateDistances : dcf.InitCalculateDistancesSecondPass;
    bool fine = !dp->InitNewUtterance(0);
    for (uint32_t t = 0; fine && t < nFrames; ++t) {
      const uint8_t* item = static_cast<const uint8_t*>(frames->ItemN(t));
      uint32_t ready = 1;
      fine = !init(dcf.distObject, cache, item, 1, 0, t, 0, &ready) && (ready == 0 || !dp->Process()) &&
             (ready == 0 || !dcf.UnInitCalculateDistances(dcf.distObject));
    }
    return fine && !dp->EndUtterance();
  };
  double firstSeconds = 0, secondSeconds = 0;
  uint64_t utterances = 0, segments = 0, positions = 0, firstAllocs = 0, secondAllocs = 0;
  for (auto _ : state) {
    if (!ok) break;
    const uint64_t before = heap.allocations;
    auto t0 = std::chrono::steady_clock::now();
    ok = run(first, true);
    auto t1 = std::chrono::steady_clock::now();
    if (utterances > 0) firstAllocs += heap.allocations - before;
    LexTreeDpSpellCtxBuilder* builder = nullptr;
    IDynProg* second = nullptr;
    ok = ok && !LexTreeDpSpellCtxBuilder::Create(a, a, &builder) && !builder->Build(first, 100) &&
         builder->BorrowSpellContext() != nullptr &&
         !factory->CreateDynProg(&blocks, builder->BorrowContext(), type, &dcf, frames, &second);
    if (ok) {
      SpellLetterPosition* pos = nullptr;
      int32_t count = 0;
      builder->BorrowSpellContext()->BorrowLetters(&pos, &count);
      positions += static_cast<uint64_t>(count);
      for (int32_t p = 0; p < count; ++p) segments += static_cast<uint64_t>(pos[p].count);
      const uint64_t ready = heap.allocations;
      auto t2 = std::chrono::steady_clock::now();
      ok = run(second, false);
      auto t3 = std::chrono::steady_clock::now();
      secondAllocs += heap.allocations - ready;
      firstSeconds += std::chrono::duration<double>(t1 - t0).count();
      secondSeconds += std::chrono::duration<double>(t3 - t2).count();
      ++utterances;
    }
    if (second != nullptr) (void)OOC_PlacementDeleteObject(a, second->CastToObject());
    if (builder != nullptr) (void)OOC_PlacementDeleteObject(a, builder);
  }
  if (!ok) state.SkipWithError("pass failed");
  if (utterances != 0 && segments != 0) {
    const double perFrame = firstSeconds / static_cast<double>(utterances * nFrames);
    const double perSegment = secondSeconds / static_cast<double>(segments);
    state.counters["pass1 us/frame"] = perFrame * 1e6;
    state.counters["pass2 us/segment"] = perSegment * 1e6;
    state.counters["pass2 segment / pass1 frame"] = perSegment / perFrame;
    state.counters["pass2 / pass1"] = secondSeconds / firstSeconds;
    state.counters["segments"] = static_cast<double>(segments) / static_cast<double>(utterances);
    state.counters["positions"] = static_cast<double>(positions) / static_cast<double>(utterances);
    // Heap requests: per frame of the first pass once warm, per segment of
    // the second (its decoder made anew each utterance, word-pair searches
    // made as segments overlap).
    if (utterances > 1)
      state.counters["pass1 allocs/frame"] =
          static_cast<double>(firstAllocs) / static_cast<double>((utterances - 1) * nFrames);
    state.counters["pass2 allocs/segment"] = static_cast<double>(secondAllocs) / static_cast<double>(segments);
  }
  if (first != nullptr) (void)OOC_PlacementDeleteObject(a, first->CastToObject());
  fastallo_Terminate(&blocks);
  if (type != nullptr) type->DecRefCount();
  if (frames != nullptr) ElementArray::Delete(frames);
  if (factory != nullptr) (void)OOC_PlacementDeleteObject(a, factory);
  if (calc != nullptr) (void)OOC_PlacementDeleteObject(a, calc);
  ctx->DecRefCount();
}
BENCHMARK(BM_SpellPasses)
    ->ArgNames({"alphabet", "spoken"})
    ->ArgsProduct({{3, 26}, {5, 15}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvex

BENCHMARK_MAIN();

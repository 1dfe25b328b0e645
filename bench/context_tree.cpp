// Prefix trees of tree and lexical-tree contexts: the accuracy estimate on a
// 10,000-word tree, and adding and removing 10,000 pronunciations in the
// lexical tree against inserting the same ones into the tree context's
// prefix tree, against the tree context's AddTermSeq of the same words
// (lexicon, id map and tree; over the tests' tiny model) and against adding
// them as alternatives of a lexical-tree context's slot and clearing it
// (graph nodes, transcription infos and tree), and against the incremental
// minimisation of the same pronunciations as one sequence per word (and
// removing each again), peers side by side in one run.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "acmod/acmod_test_util.h"
#include "acmod/tdtree.h"
#include "context/tree/lextree.h"
#include "context/tree/lextree_context.h"
#include "context/tree/tree_context.h"
#include "context/tree/tree_accuracy.h"
#include "counting_heap.h"
#include "fst/minimize/fst_incremental_minimization.h"

using namespace orvex;

namespace {

constexpr uint32_t kWords = 10000;

// Pronunciations of 3 to 8 states over 40 states, fixed seed.
const std::vector<std::vector<uint16_t>>& Words() {
  static const std::vector<std::vector<uint16_t>> words = [] {
    std::mt19937 rng(44);
    std::vector<std::vector<uint16_t>> w(kWords);
    for (auto& u : w) {
      u.resize(3 + rng() % 6);
      for (auto& s : u) s = static_cast<uint16_t>(rng() % 40);
    }
    return w;
  }();
  return words;
}

void BM_CalcAccuracy10kWords(benchmark::State& state) {
  CountingHeap heap;
  hmmdict* d = nullptr;
  tdtree* t = nullptr;
  if (hmmdict::Create(heap.alloc, nullptr, 0, 4, 64, &d) || tdtree::Create(heap.alloc, 0, &t)) {
    state.SkipWithError("setup");
    return;
  }
  t->dict = d;
  for (const auto& u : Words()) {
    tdnode* n = t->Root();
    if (t->InsertTrans_(2, u.data(), u.data() + u.size(), &n)) {
      state.SkipWithError("insert");
      return;
    }
  }
  for (auto _ : state) benchmark::DoNotOptimize(TreeContext_CalcAccuracy(*t, *d));
  tdtree::Free(t);
  hmmdict::Free(d);
}
BENCHMARK(BM_CalcAccuracy10kWords);

void BM_LexTreeAddRemove10kWords(benchmark::State& state) {
  CountingHeap heap;
  hmmdict* d = nullptr;
  const uint16_t rootState = 0;
  uint16_t rootId = 0;
  if (hmmdict::Create(heap.alloc, nullptr, 0, 4, 64, &d) || d->InsertStateSequence(&rootState, 1, &rootId)) {
    state.SkipWithError("setup");
    return;
  }
  // An empty tree from its section: a dictionary without a model has no
  // triphone for the root.
  const uint8_t empty[16] = {0, 0, 2, 0, 1, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
  for (auto _ : state) {
    lextree* t = nullptr;
    if (lextree::CreateFromBuffer(heap.alloc, empty, sizeof empty, d, &t)) {
      state.SkipWithError("create");
      break;
    }
    for (const auto& u : Words()) {
      lextreenode* n = nullptr;
      if (t->AddPronounciation(u.data(), static_cast<uint32_t>(u.size()), kLexTreeModeStates, &n) ||
          t->SetTranscriptionInfo(n, 1)) {
        state.SkipWithError("add");
        break;
      }
    }
    for (const auto& u : Words()) {
      lextreenode* n = nullptr;
      if (t->AddPronounciation(u.data(), static_cast<uint32_t>(u.size()), kLexTreeModeStates, &n) ||
          t->RemoveTranscription(n, nullptr, nullptr)) {
        state.SkipWithError("remove");
        break;
      }
    }
    lextree::Free(t);
  }
  state.counters["peak_bytes"] = static_cast<double>(heap.peak);
  hmmdict::Free(d);
}
BENCHMARK(BM_LexTreeAddRemove10kWords)->Unit(benchmark::kMillisecond);

void BM_TdTreeInsert10kWords(benchmark::State& state) {
  CountingHeap heap;
  hmmdict* d = nullptr;
  if (hmmdict::Create(heap.alloc, nullptr, 0, 4, 64, &d)) {
    state.SkipWithError("setup");
    return;
  }
  for (auto _ : state) {
    tdtree* t = nullptr;
    if (tdtree::Create(heap.alloc, 0, &t)) {
      state.SkipWithError("create");
      break;
    }
    t->dict = d;
    for (const auto& u : Words()) {
      tdnode* n = t->Root();
      if (t->InsertTrans_(2, u.data(), u.data() + u.size(), &n)) {
        state.SkipWithError("insert");
        break;
      }
    }
    tdtree::Free(t);
  }
  state.counters["peak_bytes"] = static_cast<double>(heap.peak);
  hmmdict::Free(d);
}
BENCHMARK(BM_TdTreeInsert10kWords)->Unit(benchmark::kMillisecond);

void BM_TreeContextAddTermSeq10kWords(benchmark::State& state) {
  LoadedAcMod model;
  std::vector<orvex::VX_TRANSCRIPTION> trans;
  for (const auto& u : Words())
    trans.push_back({kTreeTransTypeStates, u.data(), static_cast<uint32_t>(2 * u.size())});
  size_t peak = 0;
  for (auto _ : state) {
    CountingHeap heap;
    TreeContext* ctx = nullptr;
    if (TreeContext::CreateForBuilder(heap.alloc, heap.alloc, model.model, 0, true, &ctx)) {
      state.SkipWithError("create");
      break;
    }
    for (size_t w = 0; w < trans.size(); ++w) {
      orvex::VX_TERMINAL t{nullptr, w, &trans[w], 1};
      uint32_t status[3];
      if (ctx->AddTermSeq(&t, 1, status) || status[0] != 1) {
        state.SkipWithError("add");
        break;
      }
    }
    ctx->DecRefCount();
    peak = heap.peak;
  }
  state.counters["peak_bytes"] = static_cast<double>(peak);
}
BENCHMARK(BM_TreeContextAddTermSeq10kWords)->Unit(benchmark::kMillisecond);

void BM_LexTreeSlotAddClear10kWords(benchmark::State& state) {
  LoadedAcMod model;
  std::vector<orvex::VX_TRANSCRIPTION> trans;
  for (const auto& u : Words())
    trans.push_back({kTreeTransTypeStates, u.data(), static_cast<uint32_t>(2 * u.size())});
  size_t peak = 0;
  for (auto _ : state) {
    CountingHeap heap;
    LexTreeContext* ctx = nullptr;
    if (LexTreeContext::CreateEmptyContextWithSlot(heap.alloc, heap.alloc, model.model, "g", "<s>", 0, true, false,
                                                   true, &ctx)) {
      state.SkipWithError("create");
      break;
    }
    for (size_t w = 0; w < trans.size(); ++w) {
      orvex::VX_TERMINAL t{nullptr, w, &trans[w], 1};
      uint32_t status[3];
      if (ctx->SlotAddTermSeq("g", "<s>", &t, 1, status) || status[0] != 1) {
        state.SkipWithError("add");
        break;
      }
    }
    if (ctx->SlotClear("g", "<s>")) state.SkipWithError("clear");
    ctx->DecRefCount();
    peak = heap.peak;
  }
  state.counters["peak_bytes"] = static_cast<double>(peak);
}
BENCHMARK(BM_LexTreeSlotAddClear10kWords)->Unit(benchmark::kMillisecond);

// The same pronunciations as sequences of the incremental minimisation:
// one element per state (input state + 1, since 0 is epsilon), the word id
// + 1 as output of the first. Arg 1 also removes every word again, one exact
// removal each, and collects what the removals left.
void BM_IncrementalMinimizationAdd10kWords(benchmark::State& state) {
  const bool remove = state.range(0) != 0;
  std::vector<FSTSequenceElement> e;
  std::vector<uint32_t> starts;
  for (size_t w = 0; w < Words().size(); ++w) {
    starts.push_back(static_cast<uint32_t>(e.size()));
    for (size_t i = 0; i < Words()[w].size(); ++i)
      e.push_back(FSTSequenceElement{Words()[w][i] + 1, i == 0 ? static_cast<int32_t>(w + 1) : 0, 0});
  }
  starts.push_back(static_cast<uint32_t>(e.size()));
  size_t peak = 0;
  for (auto _ : state) {
    CountingHeap heap;
    FSTIncrementalMinimization* im = nullptr;
    if (FSTIncrementalMinimization::Create(heap.alloc, heap.alloc, nullptr, &im)) {
      state.SkipWithError("create");
      break;
    }
    for (size_t w = 0; w + 1 < starts.size(); ++w)
      if (im->AddSequence(&e[starts[w]], starts[w + 1] - starts[w])) {
        state.SkipWithError("add");
        break;
      }
    for (size_t w = 0; remove && w + 1 < starts.size(); ++w) {
      // One position per element: ends are 1, 2, ..., n.
      uint32_t ends[8];
      const uint32_t n = starts[w + 1] - starts[w];
      for (uint32_t k = 0; k < n; ++k) ends[k] = k + 1;
      uint32_t count = 0;
      uint32_t* labels = nullptr;
      const Error err = im->RemoveSequences(&e[starts[w]], ends, n, 1, &count, &labels);
      if (labels != nullptr) heap.alloc.Free(labels);
      if (err || count != 1) {
        state.SkipWithError("remove");
        break;
      }
    }
    uint32_t* labels = nullptr;
    if (remove && im->GarbageCollection(&labels)) state.SkipWithError("collect");
    if (labels != nullptr) heap.alloc.Free(labels);
    im->DecRefCount();
    peak = heap.peak;
  }
  state.counters["peak_bytes"] = static_cast<double>(peak);
}
BENCHMARK(BM_IncrementalMinimizationAdd10kWords)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

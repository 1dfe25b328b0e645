// Seeded runs of adds, removals in both modes, garbage collections and
// store-and-reload against a std::set model of the accepted sequences.
#include <gtest/gtest.h>

#include <random>

#include "fst/minimize/fst_minimize_batch.h"
#include "im_support.h"
#include "support/fst_openfst.h"
#include "support/test_heap.h"

namespace orvex {
namespace {

using IM = FSTIncrementalMinimization;

// Elements with shared inputs but other outputs or weights, so that arcs
// differing only there are told apart.
const std::vector<Triple> kAlphabet = {{1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {1, 5, 0}, {2, 2, 7}};

Seq RandomSeq(std::mt19937& rng, uint32_t maxLength, uint32_t symbols) {
  Seq s(1 + rng() % maxLength);
  for (Triple& t : s) t = kAlphabet[rng() % symbols];
  return s;
}

using Pattern = std::vector<std::vector<Triple>>;

bool MatchesAt(const Seq& w, size_t from, const Pattern& p) {
  if (from + p.size() > w.size()) return false;
  for (size_t k = 0; k < p.size(); ++k)
    if (std::find(p[k].begin(), p[k].end(), w[from + k]) == p[k].end()) return false;
  return true;
}

// The removal of the model: whole words in exact mode, any word holding a
// matching infix otherwise.
uint32_t ModelRemove(SeqSet* model, const Pattern& p, bool exact) {
  uint32_t removed = 0;
  for (auto it = model->begin(); it != model->end();) {
    bool hit = exact ? it->size() == p.size() && MatchesAt(*it, 0, p) : false;
    for (size_t from = 0; !exact && !hit && from < it->size(); ++from) hit = MatchesAt(*it, from, p);
    if (hit) {
      it = model->erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  return removed;
}

Pattern RandomPattern(std::mt19937& rng, const SeqSet& model, bool exact, uint32_t symbols) {
  Seq base;
  if (!model.empty() && rng() % 4 != 0) {
    auto it = model.begin();
    std::advance(it, rng() % model.size());
    base = *it;
  } else {
    base = RandomSeq(rng, 5, symbols);
  }
  size_t from = 0, length = base.size();
  if (!exact) {
    from = rng() % base.size();
    length = 1 + rng() % std::min<size_t>(2, base.size() - from);
  }
  Pattern p;
  for (size_t k = 0; k < length; ++k) {
    p.push_back({base[from + k]});
    if (rng() % 5 == 0) p.back().push_back(kAlphabet[rng() % symbols]);
  }
  return p;
}

// The automaton and a trie of the model as OpenFst acceptors whose labels
// are the positions of the triples in the alphabet.
FstDesc AsAcceptor(const IM* im) {
  FstDesc d;
  d.initial = 0;
  d.type = FSTTypeAcceptor;
  for (uint32_t s = 0; s < im->StateCount(); ++s) {
    d.states[s].flags = (im->State(s).flags & IM::kFinalBit) != 0 ? FSTFlagStateIsFinal : 0;
    for (uint32_t a = im->State(s).firstArc; a != IM::kNone; a = im->Arc(a).next) {
      const auto& r = im->Arc(a);
      const Triple t{r.input, r.output, r.weight};
      const int32_t label = static_cast<int32_t>(
          std::find(kAlphabet.begin(), kAlphabet.end(), t) - kAlphabet.begin());
      d.arcs.push_back(FstArcDesc{s, r.target, label, label, 0});
    }
  }
  return d;
}

FstDesc Trie(const SeqSet& words) {
  FstDesc d;
  d.initial = 0;
  d.type = FSTTypeAcceptor;
  d.states[0];
  std::map<std::pair<uint32_t, int32_t>, uint32_t> next;
  for (const Seq& w : words) {
    uint32_t s = 0;
    for (const Triple& t : w) {
      const int32_t label = static_cast<int32_t>(
          std::find(kAlphabet.begin(), kAlphabet.end(), t) - kAlphabet.begin());
      auto [it, fresh] = next.emplace(std::make_pair(s, label), static_cast<uint32_t>(d.states.size()));
      if (fresh) {
        d.states[it->second];
        d.arcs.push_back(FstArcDesc{s, it->second, label, label, 0});
      }
      s = it->second;
    }
    d.states[s].flags = FSTFlagStateIsFinal;
  }
  return d;
}

std::string MinimalStates(const FstDesc& d) {
  if (openfst::ToText(d).empty()) return "0";
  return openfst::Info(d, "| fstconnect | fstminimize")["# of states"];
}

// The states FSTCount reaches from the initial state.
uint32_t ReachableStates(OOCAllocator& heap, FST* fst) {
  uint32_t counters[FSTCounterCount] = {};
  EXPECT_EQ(FSTCount(heap, fst, counters), kOk);
  return counters[FSTCountStates];
}

// The batch minimisation of the automaton against fstminimize of the word
// list. The batch minimisation keeps states that reach no final state (it
// merges by finality and arcs, not by language), which fstconnect removes
// before fstminimize; the counts are equal when the automaton is trim.
// Otherwise the minimised automaton lies between the minimal one and the
// input.
void ExpectBatchMinimal(OOCAllocator& heap, FST* im, const FstDesc& acceptor, const std::string& minimal) {
  FSTMapStates* min = nullptr;
  ASSERT_EQ(FSTMinimize(heap, im, &min), kOk);
  const uint32_t count = ReachableStates(heap, min);
  min->DecRefCount();
  const uint32_t reachable = ReachableStates(heap, im);
  const std::string trim = openfst::Info(acceptor, "| fstconnect")["# of states"];
  if (trim == std::to_string(reachable)) {
    EXPECT_EQ(std::to_string(count), minimal);
  } else {
    EXPECT_GE(count, static_cast<uint32_t>(std::stoul(minimal)));
    EXPECT_LE(count, reachable);
  }
}

struct RunOptions {
  bool infixes;    // removals in non-exact mode too
  uint32_t symbols;
};

void RunSeed(uint32_t seed, const RunOptions& options, bool oracle) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  TestHeap heap;
  std::mt19937 rng(seed);
  SeqSet model;
  Ref<IM> im = MakeIm(heap.Allocator());
  for (int op = 0; op < 160; ++op) {
    const uint32_t r = rng() % 100;
    if (r < 55) {
      const Seq w = RandomSeq(rng, 6, options.symbols);
      Add(im.Get(), w);
      model.insert(w);
    } else if (r < 85) {
      const bool exact = !options.infixes || rng() % 2 == 0;
      const Pattern p = RandomPattern(rng, model, exact, options.symbols);
      const uint32_t expected = ModelRemove(&model, p, exact);
      const uint32_t count = Remove(im.Get(), p, exact);
      // Exact matches count one each; infix counts are not modelled.
      if (exact) {
        ASSERT_EQ(count, expected) << "op " << op;
      }
    } else if (r < 93) {
      uint32_t* labels = nullptr;
      ASSERT_EQ(im->GarbageCollection(&labels), kOk);
      heap.Allocator().Free(labels);
      ASSERT_FALSE(im->GarbageFlag());
    } else {
      const std::vector<uint8_t> bytes = Store(im.Get());
      im = LoadIm(heap.Allocator(), bytes);
      ASSERT_EQ(Store(im.Get()), bytes);
    }
    ASSERT_EQ(Accepted(im.Get()), model) << "op " << op;
    SCOPED_TRACE("op " + std::to_string(op) + " kind " + std::to_string(r));
    ExpectInvariants(im.Get(), !options.infixes);
    if (::testing::Test::HasFailure()) return;
  }
  for (const Seq& w : model) EXPECT_TRUE(Accepts(im.Get(), w));
  uint32_t* labels = nullptr;
  ASSERT_EQ(im->GarbageCollection(&labels), kOk);
  heap.Allocator().Free(labels);
  ASSERT_EQ(Accepted(im.Get()), model);
  ExpectInvariants(im.Get(), !options.infixes);
  if (oracle) {
    const FstDesc acceptor = AsAcceptor(im.Get());
    const std::string minimal = MinimalStates(Trie(model));
    EXPECT_EQ(MinimalStates(acceptor), minimal);
    ExpectBatchMinimal(heap.Allocator(), im.Get(), acceptor, minimal);
  }
  im.Reset();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(IncrementalMinimizationProperty, ExactRunsMatchTheModelAndKeepStrictInvariants) {
  for (uint32_t seed = 1; seed <= 40; ++seed) RunSeed(seed, RunOptions{false, seed % 2 ? 3u : 5u}, seed <= 4);
}

TEST(IncrementalMinimizationProperty, RunsWithInfixRemovalsMatchTheModel) {
  for (uint32_t seed = 101; seed <= 140; ++seed)
    RunSeed(seed, RunOptions{true, seed % 2 ? 3u : 5u}, seed <= 103);
}

}  // namespace
}  // namespace orvex

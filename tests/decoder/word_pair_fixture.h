// A word-pair grammar for decoder tests: words with pronunciations (HMM
// state chains), followers, properties and penalties laid out as a word-pair
// context lends them, a fake context over those arrays, scripted costs, and
// an exhaustive Viterbi oracle over every word sequence of the grammar.
#ifndef ORVEX_TESTS_DECODER_WORD_PAIR_FIXTURE_H
#define ORVEX_TESTS_DECODER_WORD_PAIR_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "component/audio_type.h"
#include "context/tree/ictx_tree.h"
#include "decoder/scripted_costs.h"
#include "decoder/wordpair/word_pair_dp.h"
#include "decoder/wordpair/word_pair_nbest.h"
#include "platform/containers/element_array.h"
#include "platform/stream/byte_order.h"
#include "support/recognizer_doubles.h"
#include "support/stub_acmod.h"
#include "support/test_heap.h"

namespace orvex {

struct WpWord {
  std::vector<std::vector<uint16_t>> prons;  // state ids of each pronunciation
  std::vector<uint32_t> followers;
  uint16_t prop = 0;
  int16_t penalty = 0;
};

struct WpGrammar {
  std::vector<WpWord> words;
  uint32_t start = 0;
  // The arrays the context lends.
  std::vector<uint32_t> syntax, bow;
  std::vector<uint16_t> dict, props, penalties;
  std::vector<uint8_t> masks;
  WordPairInfo info{};

  void Layout() {
    const uint32_t n = static_cast<uint32_t>(words.size());
    syntax.assign(n + 1, 0);
    for (uint32_t w = 0; w < n; ++w) {
      syntax[w] = static_cast<uint32_t>(syntax.size());
      for (uint32_t f : words[w].followers) syntax.push_back(f);
    }
    syntax[n] = static_cast<uint32_t>(syntax.size());
    bow.assign(n + 2, 0);
    dict.clear();
    for (uint32_t w = 0; w < n; ++w) {
      bow[w] = static_cast<uint32_t>(bow.size());
      for (const auto& p : words[w].prons) {
        bow.push_back(static_cast<uint32_t>(dict.size()));
        for (size_t i = 0; i < p.size(); ++i)
          dict.push_back(static_cast<uint16_t>(i + 1 == p.size() ? (p[i] | kWpLastState) : p[i]));
        dict.push_back(static_cast<uint16_t>(w & 0xFFFF));
        dict.push_back(static_cast<uint16_t>(w >> 16));
      }
    }
    bow[n] = static_cast<uint32_t>(bow.size());
    props.clear();
    penalties.clear();
    for (const auto& w : words) {
      props.push_back(w.prop);
      penalties.push_back(static_cast<uint16_t>(w.penalty));
    }
    masks.assign((n + 7) / 8 + 1, 0xFF);
    info = WordPairInfo{0, n, 0, syntax[n] - syntax[0], start, 0};
  }
  void SwitchOff(uint32_t w) { masks[w >> 3] = static_cast<uint8_t>(masks[w >> 3] & ~(0x80u >> (w & 7))); }
};

class WpContext final : public FakeContext, public ICtxWordPair {
 public:
  explicit WpContext(WpGrammar* g) : FakeContext(VX_DPID_WORDPAIR, "wordpair"), g(g) {
    config.params[kWpParamStateBacktrace] = 0;
    config.params[kWpParamAccuracy] = 10000;
    config.params[0x154D5443u] = 5;
  }
  WpGrammar* g;
  const void* map = nullptr;
  void* GetDpInterface() override { return static_cast<ICtxWordPair*>(this); }
  const void* BorrowTranslationMap() override { return map; }
  uint32_t* BorrowBeginOfWords() override { return g->bow.data(); }
  uint8_t* BorrowMenuMasks() override { return g->masks.data(); }
  uint16_t* BorrowWordProp() override { return g->props.data(); }
  uint32_t* BorrowSyntax() override { return g->syntax.data(); }
  WordPairInfo* BorrowInfo() override { return &g->info; }
  void* BorrowStateDict() override { return g->dict.data(); }
  uint16_t* BorrowWordPenalties() override { return g->penalties.data(); }
  uint32_t CalcAccuracy() override { return 10000; }
};

class WpAcMod : public StubAcMod {
 public:
  WpAcMod() {
    SetShift(0);
    // Garbage models on states the grammars do not use.
    vx_PutU32LE(lang.raw + 32, 60);
    vx_PutU32LE(lang.raw + 40, 61);
    vx_PutU32LE(lang.raw + 44, 62);
    vx_PutU32LE(lang.raw + 48, 0xFFFF);
    vx_PutU16LE(lang.raw + 56, 40);
  }
  void SetShift(uint16_t s) { vx_PutU16LE(lang.raw + kLangInfoCostShift, s); }
  void SetSkip(uint16_t s) { vx_PutU16LE(lang.raw + kLangInfoSkipFlag, s); }
};

// One oracle path: the word sequence, its cost (state costs plus entry
// penalties) and each word's end in frames processed.
struct WpPath {
  std::vector<uint32_t> words;
  int64_t cost;
  std::vector<uint32_t> ends;
};

// Best alignment of every word sequence of the grammar (first pronunciation
// of each word, no skips) over T frames, ending in a final word. The first
// state is taken as occupied before frame 0 at no cost.
// With skips, a state may also be reached from two states back in the same
// word.
inline std::vector<WpPath> WpOracle(const WpGrammar& g, uint32_t T,
                                    const std::function<int16_t(uint32_t, uint32_t)>& cost, size_t maxWords = 6,
                                    bool skips = false) {
  std::vector<WpPath> out;
  std::function<void(std::vector<uint32_t>&)> walk = [&](std::vector<uint32_t>& seq) {
    const WpWord& last = g.words[seq.back()];
    if (last.prop & kWpWordFinal) {
      std::vector<uint16_t> states;
      std::vector<int32_t> enterPenalty;
      std::vector<size_t> wordOf;
      for (size_t i = 0; i < seq.size(); ++i) {
        const auto& p = g.words[seq[i]].prons[0];
        for (size_t s = 0; s < p.size(); ++s) {
          states.push_back(p[s]);
          enterPenalty.push_back(s == 0 && i > 0 ? g.words[seq[i]].penalty : 0);
          wordOf.push_back(i);
        }
      }
      const size_t S = states.size();
      const int64_t inf = INT64_MAX / 4;
      std::vector<std::vector<int64_t>> c(T + 1, std::vector<int64_t>(S, inf));
      std::vector<std::vector<int>> from(T + 1, std::vector<int>(S, -1));
      c[0][0] = 0;
      for (uint32_t f = 0; f < T; ++f) {
        for (size_t s = 0; s < S; ++s) {
          int64_t best = c[f][s];
          int arg = static_cast<int>(s);
          if (s > 0 && c[f][s - 1] + enterPenalty[s] < best) {
            best = c[f][s - 1] + enterPenalty[s];
            arg = static_cast<int>(s - 1);
          }
          if (skips && s > 1 && wordOf[s - 2] == wordOf[s] && c[f][s - 2] < best) {
            best = c[f][s - 2];
            arg = static_cast<int>(s - 2);
          }
          if (best >= inf) continue;
          c[f + 1][s] = best + cost(f, states[s]);
          from[f + 1][s] = arg;
        }
      }
      if (c[T][S - 1] < inf) {
        WpPath p{seq, c[T][S - 1], std::vector<uint32_t>(seq.size(), 0)};
        // The state of each frame, then the frames each word ends after.
        std::vector<int> at(T);
        int s = static_cast<int>(S - 1);
        for (uint32_t f = T; f > 0; --f) {
          at[f - 1] = s;
          s = from[f][s];
        }
        for (uint32_t f = 0; f < T; ++f) p.ends[wordOf[at[f]]] = f + 1;
        out.push_back(p);
      }
    }
    if (seq.size() >= maxWords) return;
    for (uint32_t f : last.followers) {
      seq.push_back(f);
      walk(seq);
      seq.pop_back();
    }
  };
  std::vector<uint32_t> seq{g.start};
  walk(seq);
  std::stable_sort(out.begin(), out.end(), [](const WpPath& a, const WpPath& b) { return a.cost < b.cost; });
  return out;
}

class WordPairDpTest : public ::testing::Test {
 public:
  void TearDown() override {
    Drop();
    if (type != nullptr) type->DecRefCount();
    type = nullptr;
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  OOCAllocator& A() { return heap.Allocator(); }
  void Drop() {
    if (dp != nullptr) {
      EXPECT_FALSE(OOC_PlacementDeleteObject(A(), dp));
    }
    dp = nullptr;
    ElementArray::Delete(frames);
    frames = nullptr;
    if (ctx != nullptr) {
      EXPECT_EQ(ctx->refs, 0);
    }
    delete ctx;
    ctx = nullptr;
  }
  // Lays the grammar out, lets adjust change the arrays, and makes the
  // decoder.
  void Load(WpGrammar& grammar, const std::function<void(WpGrammar&)>& adjust = {}) {
    Drop();
    grammar.Layout();
    if (adjust) adjust(grammar);
    ctx = new WpContext(&grammar);
    ctx->acmod = &model;
    ASSERT_FALSE(ElementArray::Create(A(), A(), 8, 1, &frames));
    dcf = costs.Funcs();
    costs.calls.clear();
    if (type == nullptr) {
      ASSERT_FALSE(AudioType::Create(A(), A(), &type));
      ASSERT_FALSE(type->SetTypeSamples(16000, 10));
    }
    ASSERT_FALSE(WordPairDp::Create(A(), A(), nullptr, type, ctx, &dcf, frames, &dp)) << err_LastInfo().text;
  }
  Error Start() {
    frames->Empty();
    return dp->InitNewUtterance(0);
  }
  Error Step() {
    const uint32_t f = dp->FramesProcessed();
    VX_TRY(frames->AppendCopy(nullptr));
    costs.StartFrame(f);
    return dp->Process();
  }
  Error Decode(uint32_t T) {
    VX_TRY(Start());
    for (uint32_t t = 0; t < T; ++t) VX_TRY(Step());
    return dp->EndUtterance();
  }
  struct Node {
    int32_t total;
    std::vector<uint32_t> words;  // word index of each word-end item
    std::vector<uint32_t> ends;
  };
  std::vector<Node> Nodes(uint32_t n) {
    std::vector<Node> out;
    WordPairDpResultBase* base = nullptr;
    EXPECT_FALSE(dp->BorrowResultBase(&base));
    if (base == nullptr) return out;
    WpHypNode* first = nullptr;
    uint32_t count = 0;
    EXPECT_FALSE(base->MakeNodes(n, &first, &count)) << err_LastInfo().text;
    for (WpHypNode* h = first; h != nullptr; h = h->next) {
      Node node{h->total, {}, {}};
      for (WpWordItem* it = h->first; it != nullptr; it = it->next) {
        const uint16_t* s = dp->StateDict() + it->position;
        if ((*s & kWpLastState) == 0) continue;
        node.words.push_back(WpWordAfter(s));
        node.ends.push_back(it->endFrame);
      }
      out.push_back(node);
    }
    EXPECT_EQ(out.size(), count);
    return out;
  }

  TestHeap heap;
  WpAcMod model;
  WpContext* ctx = nullptr;
  ElementArray* frames = nullptr;
  ScriptedCosts costs;
  DistCalcFunc dcf{};
  WordPairDp* dp = nullptr;
  AudioType* type = nullptr;
};

// sil (a | b | c) sil2: three-state words; sil2 is final. Costs force the
// timing: frame f has one planned position (3 frames per state of the
// planned word) where every word's state costs its word's bias, all other
// states cost 200.
inline WpGrammar SilWordsSil() {
  WpGrammar g;
  g.words.resize(5);
  g.words[0].prons = {{1, 2, 3}};
  g.words[0].followers = {1, 2, 3};
  g.words[1].prons = {{4, 5, 6}};
  g.words[2].prons = {{7, 8, 9}};
  g.words[3].prons = {{10, 11, 12}};
  for (uint32_t w = 1; w <= 3; ++w) {
    g.words[w].followers = {4};
    g.words[w].prop = kWpWordOutput;
    g.words[w].penalty = 10;
  }
  g.words[4].prons = {{13, 14, 15}};
  g.words[4].prop = kWpWordFinal;
  g.words[4].penalty = 10;
  return g;
}

// The planned costs of SilWordsSil: 2 frames per state, so the words end
// after frames 6, 12 and 18.
inline int16_t PlannedCost(uint32_t f, uint32_t id) {
  const uint32_t pos = f / 2;  // 0..8: sil 0-2, word 3-5, sil2 6-8
  uint32_t statePos, bias = 0;
  if (id >= 1 && id <= 3) {
    statePos = id - 1;
  } else if (id >= 13 && id <= 15) {
    statePos = id - 13 + 6;
  } else if (id >= 4 && id <= 12) {
    statePos = 3 + (id - 4) % 3;
    bias = (id - 4) / 3 == 0 ? 5 : ((id - 4) / 3 == 1 ? 2 : 9);  // b best, then a, then c
  } else {
    return 50;  // garbage models
  }
  return static_cast<int16_t>(statePos == pos ? bias : 200 + bias);
}

}  // namespace orvex

#endif

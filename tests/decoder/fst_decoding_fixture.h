// A test fixture for the FST decoder: grammars of HMM arcs over a test FST
// context on FSTBuild, scripted costs, and a decoder run frame by frame.
#ifndef ORVEX_TESTS_DECODER_FST_DECODING_FIXTURE_H
#define ORVEX_TESTS_DECODER_FST_DECODING_FIXTURE_H

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "acmod/hmmdict.h"
#include "component/audio_type.h"
#include "decoder/fst/fst_dp.h"
#include "decoder/scripted_costs.h"
#include "platform/containers/element_array.h"
#include "support/fst_grammar_context.h"
#include "support/fst_testkit.h"
#include "support/test_heap.h"

namespace orvex {

// A grammar: arcs of HMMs (ids into `hmms`), every state tagged.
struct Grammar {
  Grammar() { desc.initial = 0; }
  std::vector<std::vector<uint16_t>> hmms;  // state ids of each HMM
  FstDesc desc;
  void Arc(uint32_t from, uint32_t to, int32_t hmm, int32_t word, int32_t weight) {
    for (uint32_t s : {from, to}) desc.states[s].flags |= FSTFlagStateIsTagged;
    desc.arcs.push_back({from, to, hmm, word, weight});
  }
  void Final(uint32_t s) { desc.states[s].flags |= FSTFlagStateIsFinal | FSTFlagStateIsTagged; }
};

struct Hyp {
  std::vector<uint32_t> words;
  int64_t cost;
  int64_t grammar;
  std::vector<std::pair<uint32_t, uint32_t>> frames;  // first and last frame of each word
};

using CostFn = std::function<int16_t(uint32_t, uint32_t)>;
class FstDecodingTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Drop();
    TearDownType();
    EXPECT_EQ(ctx.refs, 0);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  OOCAllocator& A() { return heap.Allocator(); }
  void Drop() {
    if (dp != nullptr) {
      EXPECT_FALSE(OOC_PlacementDeleteObject(A(), dp));
    }
    dp = nullptr;
    fst.Reset();
    if (ctx.dict != nullptr) hmmdict::Free(ctx.dict);
    ctx.dict = nullptr;
    ElementArray::Delete(frames);
    frames = nullptr;
  }
  void TearDownType() {
    if (type != nullptr) type->DecRefCount();
    type = nullptr;
  }
  void Load(const Grammar& g) {
    Drop();
    ASSERT_FALSE(hmmdict::Create(A(), &ctx.model, 0, 4, 16, &ctx.dict));
    for (const auto& h : g.hmms) {
      uint16_t id = 0;
      ASSERT_FALSE(ctx.dict->InsertStateSequence(h.data(), static_cast<uint32_t>(h.size()), &id));
    }
    fst = BuildFst(A(), g.desc);
    ctx.fst = fst.Get();
    ASSERT_FALSE(ElementArray::Create(A(), A(), 8, 1, &frames));
    dcf = costs.Funcs();
    if (type == nullptr) {
      ASSERT_FALSE(AudioType::Create(A(), A(), &type));
      ASSERT_FALSE(type->SetTypeSamples(16000, 10));
    }
    ASSERT_FALSE(FstDp::Create(A(), A(), nullptr, type, &ctx, &dcf, frames, &dp)) << err_LastInfo().text;
  }
  // Runs T frames and ends the utterance.
  Error Decode(uint32_t T) {
    VX_TRY(dp->InitNewUtterance(0));
    for (uint32_t t = 0; t < T; ++t) {
      VX_TRY(frames->AppendCopy(nullptr));
      costs.StartFrame(t);
      VX_TRY(dp->Process());
      tsTrace.push_back(dp->BorrowSearch()->TrailingSilenceFrames());
    }
    return dp->EndUtterance();
  }
  // Runs T frames and extracts up to n results.
  Error Run(uint32_t T, uint32_t n = 10) {
    VX_TRY(Decode(T));
    bool found = false;
    VX_TRY(dp->BorrowSearch()->Finalize(&found));
    if (!found) return kOk;
    return dp->BorrowSearch()->BorrowNBest()->Build(n);
  }
  std::vector<Hyp> Results() {
    std::vector<Hyp> out;
    FSTNBest* nb = dp->BorrowSearch()->BorrowNBest();
    for (uint32_t r = 0; r < nb->ResultCount(); ++r) {
      const FSTNBestResult* res = nb->BorrowResult(r);
      Hyp h;
      h.cost = static_cast<int32_t>(res->totalCost);  // a bonus can make it negative
      h.grammar = res->grammarCost;
      for (uint32_t w = 0; w < res->nbrWords; ++w) {
        h.words.push_back(res->words[w].label);
        // Time stamps count frames from 1.
        h.frames.push_back({res->words[w].begin - 1, res->words[w].end - 1});
      }
      out.push_back(h);
    }
    return out;
  }
  TestHeap heap;
  GrammarContext ctx;
  Ref<FSTBuild> fst;
  ElementArray* frames = nullptr;
  ScriptedCosts costs;
  DistCalcFunc dcf{};
  FstDp* dp = nullptr;
  AudioType* type = nullptr;
  std::vector<uint32_t> tsTrace;
};

// sil (w1 | w2) sil: HMM 0 silence (states 1-3), 1 and 2 the words.
inline Grammar SilWordSil(int32_t w1 = 5, int32_t w2 = 9) {
  Grammar g;
  g.hmms = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  g.Arc(0, 1, 0, 0, 0);
  g.Arc(1, 2, 1, 1, w1);
  g.Arc(1, 2, 2, 2, w2);
  g.Arc(2, 3, 0, 0, 0);
  g.Final(3);
  return g;
}

}  // namespace orvex

#endif

/*
 * Checks how sequences of input, output and weight triples enter an incrementally minimised
 * transducer, looking at its state and arc tables as well as at the set it accepts. States are
 * found by walking arc lists from state 0, and in-degrees and arc counts are compared with values
 * worked out by hand. Order matters within a test: whether a state is shared, cloned or left alone
 * depends on the sequences added before. No automaton is shared between tests, and the heap must
 * outlive the automaton that allocates from it.
 */
#include <gtest/gtest.h>

#include "fst/fst_state.h"
#include "im_support.h"
#include "support/test_heap.h"

namespace orvex {
namespace {

using IM = FSTIncrementalMinimization;
constexpr int32_t a = 1, b = 2, c = 3, d = 4;

// The state reached from `from` by the arc with this input label, or none.
uint32_t Next(const IM* im, uint32_t from, int32_t input) {
  // Only the input is compared, so when several arcs carry the same input with other outputs or
  // weights, the first one listed wins.
  for (uint32_t x = im->State(from).firstArc; x != IM::kNone; x = im->Arc(x).next)
    if (im->Arc(x).input == input) return im->Arc(x).target;
  return IM::kNone;
}
// The flags word holds both the final bit and the in-degree, so the count has to be masked out.
uint32_t InDegree(const IM* im, uint32_t s) { return im->State(s).flags & IM::kInDegreeMask; }
uint32_t ArcsOf(const IM* im, uint32_t s) {
  uint32_t n = 0;
  for (uint32_t x = im->State(s).firstArc; x != IM::kNone; x = im->Arc(x).next) ++n;
  return n;
}

TEST(IncrementalMinimizationAdd, ConstructionHoldsTheInitialStateTheSinkAndTheScratchArc) {
  TestHeap heap;
  {
    auto im = MakeIm(heap.Allocator());
    EXPECT_EQ(im->StateCount(), 2u);
    EXPECT_EQ(im->ArcCount(), 1u);
    EXPECT_EQ(im->PrefixBucketCount(), 13u);
    EXPECT_EQ(im->SuffixBucketCount(), 13u);
    // Comparing the whole word also shows that the sink starts with an in-degree of 0.
    EXPECT_EQ(im->State(1).flags, IM::kFinalBit);
    EXPECT_EQ(im->GetClassId(), FSTClassIncrementalMinimization);
    EXPECT_EQ(im->GetType(), FSTTypeTransducer);
    EXPECT_TRUE(Accepted(im.Get()).empty());
    Add(im.Get(), {});  // n = 0 adds nothing
    EXPECT_EQ(im->StateCount(), 2u);
  }
  // The inner scope has released the automaton by now, so a block still counted here is a leak.
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(IncrementalMinimizationAdd, PrefixesAreSharedAndABranchUnregistersTheChain) {
  TestHeap heap;
  auto im = MakeIm(heap.Allocator());
  Add(im.Get(), Labels({a, b}));
  const uint32_t s = Next(im.Get(), 0, a);
  Add(im.Get(), Labels({a, c}));
  EXPECT_EQ(Next(im.Get(), 0, a), s);
  EXPECT_EQ(ArcsOf(im.Get(), 0), 1u);
  EXPECT_EQ(Next(im.Get(), s, b), IM::kFinalSink);
  EXPECT_EQ(Next(im.Get(), s, c), IM::kFinalSink);
  for (uint32_t id = 0; id < im->SuffixEntryCount(); ++id)
    if (!IM::EntryIsFree(im->Suffix(id).chain)) {
      // After (a, b) alone, s is a tail that other sequences may share. With the second arc c it
      // must leave the suffix table: otherwise adding (d, b) could point d at s and accept (d, c)
      // as well.
      EXPECT_NE(im->Suffix(id).state, s);
    }
  EXPECT_EQ(Accepted(im.Get()), (SeqSet{Labels({a, b}), Labels({a, c})}));
  ExpectInvariants(im.Get(), true);
}

TEST(IncrementalMinimizationAdd, EqualTailsAreSharedAndASharedStateIsClonedWhenWalkedThrough) {
  TestHeap heap;
  auto im = MakeIm(heap.Allocator());
  Add(im.Get(), Labels({a, b}));
  const uint32_t s = Next(im.Get(), 0, a);
  const uint32_t states = im->StateCount();
  Add(im.Get(), Labels({c, b}));
  EXPECT_EQ(Next(im.Get(), 0, c), s);
  // Only an arc was needed: c points at the state already built for a, whose in-degree goes from 1
  // to 2.
  EXPECT_EQ(im->StateCount(), states);
  EXPECT_EQ(InDegree(im.Get(), s), 2u);
  EXPECT_EQ(ArcsOf(im.Get(), s), 1u);
  ExpectInvariants(im.Get(), true);

  // The walk passes through s, which a also enters. Extending s in place would accept (a, b, d)
  // too, so c is redirected to a copy and the in-degree of s falls back from 2 to 1.
  Add(im.Get(), Labels({c, b, d}));
  const uint32_t clone = Next(im.Get(), 0, c);
  EXPECT_NE(clone, s);
  EXPECT_EQ(InDegree(im.Get(), s), 1u);
  // The copied b arc led to the sink, which has no arcs of its own. Going on with d takes a new
  // state, and it must be final to keep (c, b) accepted.
  const uint32_t n = Next(im.Get(), clone, b);
  ASSERT_NE(n, IM::kFinalSink);
  EXPECT_NE(im->State(n).flags & IM::kFinalBit, 0u);
  EXPECT_EQ(Next(im.Get(), n, d), IM::kFinalSink);
  EXPECT_EQ(Accepted(im.Get()), (SeqSet{Labels({a, b}), Labels({c, b}), Labels({c, b, d})}));
  ExpectInvariants(im.Get(), true);
}

TEST(IncrementalMinimizationAdd, RepeatsPrefixEndsAndOtherOutputsOrWeights) {
  TestHeap heap;
  auto im = MakeIm(heap.Allocator());
  Add(im.Get(), Labels({a, b, c}));
  Add(im.Get(), Labels({d, b, c}));  // shares the (b, c) tail
  // Stored bytes reveal changes in arcs, in-degrees and table entries that the accepted set would
  // not show, such as a needless clone of the shared state.
  const std::vector<uint8_t> before = StoreWithoutScratch(im.Get());
  Add(im.Get(), Labels({a, b, c}));
  Add(im.Get(), Labels({d, b, c}));  // present through the shared state
  EXPECT_EQ(StoreWithoutScratch(im.Get()), before);

  // The state after a is shared with d. Marking its b target final in place would also accept (d,
  // b), which is absent from the expected set below.
  Add(im.Get(), Labels({a, b}));  // ends where (a, b, c) passes
  // Looked up before the next two adds, which put more arcs with input a on state 0 and would make
  // Next ambiguous.
  const uint32_t ab = Next(im.Get(), Next(im.Get(), 0, a), b);
  EXPECT_NE(im->State(ab).flags & IM::kFinalBit, 0u);
  Add(im.Get(), Seq{{a, 9, 0}});
  Add(im.Get(), Seq{{a, a, 5}});
  EXPECT_EQ(ArcsOf(im.Get(), 0), 4u);  // a:a/0, a:9/0, a:a/5, d
  EXPECT_EQ(Accepted(im.Get()),
            (SeqSet{Labels({a, b, c}), Labels({d, b, c}), Labels({a, b}), Seq{{a, 9, 0}},
                    Seq{{a, a, 5}}}));
  EXPECT_TRUE(Accepts(im.Get(), Labels({a, b})));
  // The sequences of length one are a:9/0 and a:a/5; a:a/0 leads to a state that is not final.
  EXPECT_FALSE(Accepts(im.Get(), Labels({a})));
  EXPECT_FALSE(Accepts(im.Get(), Labels({a, b, c, d})));
  ExpectInvariants(im.Get(), true);
}

TEST(IncrementalMinimizationAdd, FillOutStateSequenceReportsTheStatesItReaches) {
  TestHeap heap;
  auto im = MakeIm(heap.Allocator());
  Add(im.Get(), Labels({a, b, c}));
  auto e = Elements(Labels({a, b, d}));
  // 77 is no state id here and 9 is neither result of accepted, so an output left unwritten can be
  // told from one that was set.
  std::vector<uint32_t> states(3, 77);
  uint32_t accepted = 9;
  // A sequence that is not accepted is no error: the call returns kOk and reports the outcome
  // through accepted.
  ASSERT_EQ(im->FillOutStateSequence(e.data(), 3, states.data(), &accepted), kOk);
  EXPECT_EQ(accepted, 0u);
  EXPECT_EQ(states[0], Next(im.Get(), 0, a));
  EXPECT_EQ(states[1], Next(im.Get(), states[0], b));
  EXPECT_EQ(states[2], 77u);  // beyond the stopping point: the caller's value
  e = Elements(Labels({a, b, c}));
  ASSERT_EQ(im->FillOutStateSequence(e.data(), 3, states.data(), &accepted), kOk);
  EXPECT_EQ(accepted, 1u);
  EXPECT_EQ(states[2], IM::kFinalSink);
}

TEST(IncrementalMinimizationAdd, InitialFlagsAndTheFstInterface) {
  TestHeap heap;
  auto im = MakeIm(heap.Allocator());
  Add(im.Get(), Seq{{a, b, 7}});
  ASSERT_EQ(im->SetInitialStateFlags(0), kOk);
  EXPECT_FALSE(Accepted(im.Get()).count(Seq{}));
  // This is the final bit, and setting it on state 0 makes the empty sequence accepted.
  ASSERT_EQ(im->SetInitialStateFlags(0x80000000u), kOk);
  EXPECT_TRUE(Accepted(im.Get()).count(Seq{}));
  ASSERT_EQ(im->SetInitialStateFlags(0), kOk);  // never made non-final here
  EXPECT_TRUE(Accepted(im.Get()).count(Seq{}));

  // Both states are final at this point, state 0 through the flag set above and state 1 as the
  // sink, so one set of expectations serves both.
  for (uint32_t id : {0u, 1u}) {
    FSTState* s = nullptr;
    ASSERT_EQ(im->FetchState(id, FSTQueryEpsilon, &s), kOk);  // the query is ignored
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Flags(), FSTFlagStateIsFinal | FSTFlagStateIsTagged);
    EXPECT_EQ(s->finalWeight, 0);
    EXPECT_EQ(s->nbrEpsilonArcs, 0u);
    if (id == 0) {
      ASSERT_EQ(s->nbrArcs, 1u);
      EXPECT_EQ(s->arcs[0].target, IM::kFinalSink);
      EXPECT_EQ(s->arcs[0].input, a);
      EXPECT_EQ(s->arcs[0].output, b);
      EXPECT_EQ(s->arcs[0].weight, 7);
    } else {
      EXPECT_EQ(s->nbrArcs, 0u);
    }
    ASSERT_EQ(FST::ReturnStateFn(s), kOk);
  }
  FSTState* none = nullptr;
  // The single arc goes straight to the sink, so the ids are 0 and 1 and 2 is the first one out of
  // range. FetchState answers with kOk and a null state, while GetStateFlags below returns an
  // error.
  ASSERT_EQ(im->FetchState(2, FSTQueryAny, &none), kOk);
  EXPECT_EQ(none, nullptr);
  uint32_t max = 0, flags = 0;
  ASSERT_EQ(im->GetMaxStateId(&max), kOk);
  EXPECT_EQ(max, 1u);
  EXPECT_NE(im->GetStateFlags(2, &flags), kOk);
  FSTWeight w = 0;
  Add(im.Get(), Labels({c, d}));
  // The state after c only passes on to d; not being final, it reports an infinite weight.
  ASSERT_EQ(im->GetFinalStateWeight(Next(im.Get(), 0, c), &w), kOk);
  EXPECT_EQ(w, FSTWeightInfinite);
  // Six pools of one 65536-element block each once every table is in use.
  FSTMemoryInfo info = im->GetMemoryInfo();
  // The sizes add up to 60 bytes per element, so the bound is 65536 * 60 = 3932160 bytes.
  EXPECT_GE(info.memory, 65536u * (20 + 8 + 4 + 16 + 4 + 8));
  EXPECT_EQ(info.external, 0u);
}

TEST(IncrementalMinimizationAdd, FailedAllocationsLeakNothing) {
  AllocFailureSweep([](OOCAllocator& heap) -> Error {
    IM* im = nullptr;
    VX_TRY(IM::Create(heap, heap, nullptr, &im));
    // Adopted as soon as creation succeeds, so that an early return from VX_TRY in the loop still
    // releases the automaton.
    Ref<IM> hold = Ref<IM>::Adopt(im);
    // In turn these build a new chain, share its (b, c) tail, clone the shared state to extend it,
    // and branch off after a, so a failed allocation can hit each of these paths.
    for (const Seq& s : {Labels({a, b, c}), Labels({d, b, c}), Labels({d, b, c, a}), Labels({a, d})}) {
      auto e = Elements(s);
      VX_TRY(im->AddSequence(e.data(), static_cast<uint32_t>(e.size())));
    }
    return kOk;
  });
}

}  // namespace
}  // namespace orvex

// The packed3 writer side: statistics, chains and equivalent chains, the
// writing order, managed chains, the sections, and round trips of converted
// FSTs read back in memory and on demand.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "fst/fst_build.h"
#include "fst/fst_state.h"
#include "fst/packed3/fst_packed3.h"
#include "fst/packed3/fst_packed3_builder.h"
#include "fst/packed3/fst_packed3_cnc.h"
#include "packed3_kit.h"
#include "platform/error.h"
#include "support/fst_testkit.h"
#include "support/fuzz_seed.h"
#include "support/test_heap.h"

namespace orvex {
namespace {

// The texts expected from Decode further down spell this value out as -2.
constexpr int32_t kEps = FSTEpsilonId;

// Converts with the given format into bytes and the state map.
struct Converted {
  // When err is set, bytes and map stay empty. Otherwise map is indexed by source state id and
  // gives the id in the packed form, or FSTNoStateId for a state that was not reached.
  Error err;
  Bytes bytes;
  std::vector<uint32_t> map;
};

// The format has to be set before ConvertFST runs. If Create fails there is no builder to destroy
// and the function returns at once; after that point the builder is destroyed on both the good and
// the failed path, and the conversion error is carried out in the result.
Converted Convert(OOCAllocator& heap, FST* fst, uint32_t format) {
  Converted c;
  FSTPacked3Builder* b = nullptr;
  c.err = FSTPacked3Builder::Create(heap, heap, &b);
  if (c.err) return c;
  b->SetFormat(format);
  c.err = b->ConvertFST(fst);
  if (!c.err) {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    // The buffer is borrowed from the builder, so bytes and map are copied out before the builder
    // is destroyed below.
    EXPECT_FALSE(b->BorrowBuffer(&data, &size));
    c.bytes.assign(data, data + size);
    c.map.assign(b->StateMap(), b->StateMap() + b->StateMapCount());
  }
  EXPECT_FALSE(OOC_PlacementDeleteObject(heap, b));
  return c;
}

// The target is passed apart from the arc, because source arcs are printed with their mapped
// target and packed arcs with the target they hold. Equal texts then mean equal arcs.
std::string ArcText(const FSTArc& a, uint32_t target) {
  return "(" + std::to_string(a.input) + "," + std::to_string(a.output) + "," + std::to_string(a.weight) + ")->" +
         std::to_string(target);
}

// Every reachable source state read from `packed` through the map: flags,
// final weight (0 unless final) and arcs in the source's order with mapped
// targets. The compressed formats keep arcs in label order: with `anyOrder`
// the two arc lists are compared as sets. Returns the differences, empty
// when equal.
std::string CompareThroughMap(FST* source, FST* packed, const std::vector<uint32_t>& map, bool anyOrder = false) {
  std::string diff;
  uint32_t initial = 0, packedInitial = 0;
  if (source->GetInitialStateId(&initial) || packed->GetInitialStateId(&packedInitial)) return "initial";
  // The lookups use at(), so a state id beyond the map throws instead of reading past its end.
  if (map.at(initial) != packedInitial) return "initial state maps wrong";
  std::vector<uint32_t> todo{initial};
  // A state is marked when it is queued and not when it is visited, so each state is compared once
  // even if many arcs enter it or the FST has cycles.
  std::map<uint32_t, bool> seen{{initial, true}};
  while (!todo.empty()) {
    const uint32_t id = todo.back();
    todo.pop_back();
    FSTState* a = nullptr;
    FSTState* b = nullptr;
    if (source->FetchState(id, FSTQueryAny, &a) || a == nullptr) return "source fetch " + std::to_string(id);
    const uint32_t pid = map.at(id);
    if (packed->FetchState(pid, FSTQueryAny, &b) || b == nullptr) {
      (void)FST::ReturnStateFn(a);
      return "packed fetch " + std::to_string(pid) + " for " + std::to_string(id);
    }
    std::string sa, sb;
    // The final weight of a source state counts if the state is final, while the packed side is
    // printed as read. A packed state that is not final therefore has to read back weight 0.
    sa += std::to_string(a->Flags()) + " " + std::to_string(a->Flags() & FSTFlagStateIsFinal ? a->finalWeight : 0);
    sb += std::to_string(b->Flags()) + " " + std::to_string(b->finalWeight);
    // Added to the packed text alone, so a state that carries the wrong id shows up as a
    // difference.
    if (b->stateId != pid) sb += " id " + std::to_string(b->stateId);
    std::vector<std::string> la, lb;
    // Epsilon arcs and other arcs are numbered through as one list. The prefix "e" records the
    // group an arc came from, so an arc that moved from one group to the other is a difference
    // even when the lists are sorted.
    for (uint32_t k = 0; k < a->nbrEpsilonArcs + a->nbrArcs; ++k) {
      const FSTArc& x = k < a->nbrEpsilonArcs ? a->epsilonArcs[k] : a->arcs[k - a->nbrEpsilonArcs];
      la.push_back((k < a->nbrEpsilonArcs ? "e" : "") + ArcText(x, map.at(x.target)));
      if (!seen[x.target]) {
        seen[x.target] = true;
        todo.push_back(x.target);
      }
    }
    for (uint32_t k = 0; k < b->nbrEpsilonArcs + b->nbrArcs; ++k) {
      const FSTArc& y = k < b->nbrEpsilonArcs ? b->epsilonArcs[k] : b->arcs[k - b->nbrEpsilonArcs];
      lb.push_back((k < b->nbrEpsilonArcs ? "e" : "") + ArcText(y, y.target));
    }
    // Sorting the texts ignores order but keeps duplicates: two equal arcs on one side need two on
    // the other. The order itself has no meaning, as long as both sides use the same one.
    if (anyOrder) {
      std::sort(la.begin(), la.end());
      std::sort(lb.begin(), lb.end());
    }
    for (auto& t : la) sa += " " + t;
    for (auto& t : lb) sb += " " + t;
    if (sa != sb) diff += "state " + std::to_string(id) + ": " + sa + " | " + sb + "\n";
    (void)FST::ReturnStateFn(a);
    (void)FST::ReturnStateFn(b);
    // Keeps the failure message readable when a large FST differs nearly everywhere.
    if (diff.size() > 2000) break;
  }
  return diff;
}

// Converts, then checks the result read in memory and on demand; gives the
// stored format.
uint32_t RoundTrip(OOCAllocator& heap, FST* source, uint32_t format, const std::string& what) {
  // The expectations do not stop the function, so each step that needs an earlier result tests for
  // it: a failed conversion returns 0, and a reader that did not open is not compared.
  Converted c = Convert(heap, source, format);
  EXPECT_FALSE(c.err) << what << ": " << err_LastInfo().text;
  if (c.err) return 0;
  P3Readers r = OpenBoth(heap, c.bytes);
  EXPECT_FALSE(r.memoryError) << what << ": " << err_LastInfo().text;
  EXPECT_FALSE(r.streamedError) << what << ": " << err_LastInfo().text;
  // Read from the header and not taken from the argument, because an automatic request is stored
  // under the format that was chosen.
  const uint32_t stored = HeaderWord(c.bytes, FSTPacked3HdrFormat);
  if (r.memory != nullptr && r.streamed != nullptr) {
    // DUMMY keeps the arcs in source order, so it gets the stricter comparison.
    const bool anyOrder = stored != FSTPacked3FormatDummy;
    EXPECT_EQ(CompareThroughMap(source, r.memory, c.map, anyOrder), "") << what;
    EXPECT_EQ(CompareThroughMap(source, r.streamed, c.map, anyOrder), "") << what;
  }
  CloseBoth(&r);
  return stored;
}

// A chain-able arc from `from` with input `label`.
FstArcDesc Plain(uint32_t from, uint32_t to, int32_t label) { return FstArcDesc{from, to, label, kEps, 0}; }

// States 0 to n - 1 start out plain and state 0 is initial; entries in special then replace single
// states, usually to make one final. An arc list may follow later, as several tests add arcs to
// the returned description.
FstDesc WithStates(uint32_t n, std::vector<FstArcDesc> arcs, std::map<uint32_t, FstStateDesc> special = {}) {
  FstDesc d;
  d.initial = 0;
  for (uint32_t i = 0; i < n; ++i) d.states[i] = FstStateDesc{};
  for (auto& s : special) d.states[s.first] = s.second;
  d.arcs = std::move(arcs);
  return d;
}

// The heap reference is bound to th, so th has to stay declared before it.
struct Fixture {
  TestHeap th;
  OOCAllocator& heap = th.Allocator();
};

// ---- statistics

TEST(Packed3Statistics, RangesCommonWeightAndStartValues) {
  Fixture f;
  {
    // State 0 has two arcs, and both paths meet in state 3. The arc weights are 5, 0, 5, 0 and the
    // only final weight is 0, which is what leads to the VDE choice checked at the end of the
    // block.
    FstDesc d = WithStates(4, {{0, 1, 3, 7, 5, }, {0, 2, -2, -2, 0}, {1, 3, 9, 1, 5}, {2, 3, 4, 12, 0}},
                           {{3, FstStateDesc{FSTFlagStateIsFinal, 0}}});
    Ref<FSTBuild> fst = BuildFst(f.heap, d);
    FSTPacked3DfsContext* c = nullptr;
    ASSERT_FALSE(FSTPacked3DfsContext::Create(f.heap, f.heap, fst.Get(), &c));
    ASSERT_FALSE(c->RunDfs());
    const FSTPacked3Statistics& s = c->Statistics();
    EXPECT_EQ(s.maxStateId, 3u);
    EXPECT_EQ(s.maxInput, 9);
    EXPECT_EQ(s.minInput, -2);
    // The outputs are 7, -2, 1 and 12; the negative one is left out of this minimum.
    EXPECT_EQ(s.minPositiveOutput, 1);
    EXPECT_EQ(s.maxArcWeight, 5);
    EXPECT_EQ(s.minArcWeight, 0);
    EXPECT_EQ(s.commonWeight, 5);
    // Set because the weights hold zero and a single other value, here 5. A second non-zero value
    // would clear it.
    EXPECT_EQ(s.zeroOrCommonWeights, 1u);
    EXPECT_EQ(s.maxFinalWeight, 0);
    EXPECT_EQ(s.maxArcs, 2u);
    // State 3 is entered from states 1 and 2.
    EXPECT_EQ(*static_cast<uint32_t*>(dpmemblock_ElementAt(c->InDegrees(), 3)), 2u);
    // The initial state finishes last.
    const uint32_t n = dpmemblock_GetElementCount(c->FinishOrder());
    ASSERT_EQ(n, 4u);
    // In a depth-first search a state finishes after everything reached from it, so the start of
    // the search comes last.
    EXPECT_EQ(*static_cast<uint32_t*>(dpmemblock_ElementAt(c->FinishOrder(), n - 1)), 0u);
    EXPECT_EQ(FSTPacked3_ChooseFormat(s), static_cast<uint32_t>(FSTPacked3FormatVde));
    EXPECT_FALSE(OOC_PlacementDeleteObject(f.heap, c));
  }
  {
    // No arcs, no final state: every bound keeps its start value.
    FstDesc d = WithStates(1, {});
    Ref<FSTBuild> fst = BuildFst(f.heap, d);
    FSTPacked3DfsContext* c = nullptr;
    ASSERT_FALSE(FSTPacked3DfsContext::Create(f.heap, f.heap, fst.Get(), &c));
    ASSERT_FALSE(c->RunDfs());
    const FSTPacked3Statistics& s = c->Statistics();
    // Minimum bounds start at the largest integer and maximum bounds at the smallest, so a pair
    // with the minimum above the maximum means that no value was seen. Code that uses the bounds
    // has to allow for this.
    EXPECT_EQ(s.maxInput, INT32_MIN);
    EXPECT_EQ(s.minInput, INT32_MAX);
    EXPECT_EQ(s.maxArcWeight, INT32_MIN);
    EXPECT_EQ(s.minFinalWeight, INT32_MAX);
    EXPECT_EQ(s.minPositiveOutput, INT32_MAX);
    // Subtracting 1 from the untouched start value 0x7FFFFFFF stays in range in unsigned
    // arithmetic.
    EXPECT_EQ(static_cast<uint32_t>(s.minPositiveOutput) - 1, 0x7FFFFFFEu);  // the output label base
    EXPECT_FALSE(OOC_PlacementDeleteObject(f.heap, c));
  }
}

TEST(Packed3Statistics, AutomaticChoiceTable) {
  // Fills in the fields that the rows below vary, over an input range of -2 to 65533. That upper
  // end is the last one accepted by the compact formats: the row with 65534 falls through to
  // GENERIC.
  auto stats = [](int32_t minArcW, int32_t maxArcW, int32_t minFinal, int32_t maxFinal, uint32_t zoc) {
    FSTPacked3Statistics s;
    s.type = FSTTypeTransducer;
    s.minInput = -2;
    s.maxInput = 65533;
    s.minArcWeight = minArcW;
    s.maxArcWeight = maxArcW;
    s.minFinalWeight = minFinal;
    s.maxFinalWeight = maxFinal;
    s.zeroOrCommonWeights = zoc;
    return s;
  };
  struct Case {
    const char* what;
    FSTPacked3Statistics s;
    uint32_t format;
  };
  // No automatic format takes an acceptor, and the choice reports this by returning Automatic
  // itself. DUMMY still accepts it when asked for by name, as the last line of the test checks.
  FSTPacked3Statistics acceptor = stats(0, 0, 0, 0, 1);
  acceptor.type = FSTTypeAcceptor;
  FSTPacked3Statistics wideInput = stats(0, 0, 0, 0, 1);
  wideInput.maxInput = 65534;
  // The rows step through the choice: all weights 0 gives CNC, one common arc weight gives VDE,
  // weights up to 16383 give SLM and anything wider GENERIC. Start values count as non-zero:
  // without arcs the weight bounds are not 0, so CNC is passed over, and without a final state VDE
  // is passed over too.
  const Case cases[] = {
      {"weight-free", stats(0, 0, 0, 0, 1), FSTPacked3FormatCnc},
      {"common weight", stats(0, 7, 0, 0, 1), FSTPacked3FormatVde},
      {"no arcs", stats(INT32_MAX, INT32_MIN, 0, 0, 1), FSTPacked3FormatVde},
      {"no final state", stats(0, 0, INT32_MAX, INT32_MIN, 1), FSTPacked3FormatSlm},
      {"weights in 14 bits", stats(-16383, 16383, -3, 9, 0), FSTPacked3FormatSlm},
      {"weight 16384", stats(0, 16384, 0, 0, 0), FSTPacked3FormatGeneric},
      {"input 65534", wideInput, FSTPacked3FormatGeneric},
      {"acceptor", acceptor, FSTPacked3FormatAutomatic},
  };
  for (const Case& c : cases) EXPECT_EQ(FSTPacked3_ChooseFormat(c.s), c.format) << c.what;
  EXPECT_TRUE(FSTPacked3_Accepts(FSTPacked3FormatDummy, acceptor));
}

// ---- chains

struct ChainView {
  // Both vectors are indexed by state id. A state on a chain names its chain's head, and the
  // length stands at the head while other states hold 0.
  std::vector<uint32_t> head, length;
  std::vector<std::vector<uint32_t>> sets;
};

ChainView Chains(OOCAllocator& heap, const FstDesc& d) {
  Ref<FSTBuild> fst = BuildFst(heap, d);
  FSTPacked3ChainInfo* info = nullptr;
  ChainView v;
  EXPECT_FALSE(FSTPacked3ChainInfo::Create(heap, heap, fst.Get(), FSTNoStateId, &info));
  // The expectation above does not end the function, so a failed creation has to leave here before
  // info is used.
  if (info == nullptr) return v;
  // The bound is inclusive, since MaxStateId is an id and not a count. Everything is copied into
  // the view because info is destroyed before the function returns.
  for (uint32_t i = 0; i <= info->MaxStateId(); ++i) {
    v.head.push_back(info->ChainHead(i));
    v.length.push_back(info->ChainLength(i));
  }
  for (uint32_t k = 0; k < info->NbrSets(); ++k) {
    v.sets.emplace_back();
    for (uint32_t i = 0; i < info->SetSize(k); ++i) v.sets.back().push_back(info->SetMember(k, i));
  }
  EXPECT_FALSE(OOC_PlacementDeleteObject(heap, info));
  return v;
}

// A chain-able state has exactly one arc, and that arc carries a real input label, an epsilon
// output and weight 0 and leads to another state. The state itself is neither final nor tagged.
// Each row breaks one of these conditions. Label 0 counts as real: the long path in a later test
// uses it.
TEST(Packed3Chains, WhatIsChainable) {
  Fixture f;
  // State 0 is the probe, state 1 a final end that is not chain-able.
  struct Case {
    const char* what;
    FstArcDesc arc;
    uint32_t flags;
    bool chainable;
  };
  const Case cases[] = {
      {"plain", Plain(0, 1, 4), 0, true},
      {"output label", {0, 1, 4, 5, 0}, 0, false},
      {"weight", {0, 1, 4, kEps, 3}, 0, false},
      {"self-loop", Plain(0, 0, 4), 0, false},
      {"input -1", Plain(0, 1, -1), 0, false},
      {"epsilon input", Plain(0, 1, kEps), 0, false},
      {"final", Plain(0, 1, 4), FSTFlagStateIsFinal, false},
      {"tagged", Plain(0, 1, 4), FSTFlagStateIsTagged, false},
  };
  for (const Case& c : cases) {
    // The flags go on state 0, the one being probed.
    FstDesc d = WithStates(2, {c.arc}, {{0, FstStateDesc{c.flags, 0}}, {1, FstStateDesc{FSTFlagStateIsFinal, 0}}});
    Ref<FSTBuild> fst = BuildFst(f.heap, d);
    FSTState* s = nullptr;
    ASSERT_FALSE(fst->FetchState(0, FSTQueryAny, &s));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(FSTPacked3ChainInfo::IsChainable(s), c.chainable) << c.what;
    ASSERT_FALSE(FST::ReturnStateFn(s));
  }
}

TEST(Packed3Chains, LongerChainsClaimFirst) {
  Fixture f;
  // 0 -> 1 -> 2 -> 3 and 4 -> 2; 3 is final.
  ChainView v = Chains(f.heap, WithStates(5, {Plain(0, 1, 1), Plain(1, 2, 2), Plain(2, 3, 3), Plain(4, 2, 4)},
                                          {{3, FstStateDesc{FSTFlagStateIsFinal, 0}}}));
  // The chain from 0 covers three arcs through states 0, 1 and 2. State 4 also leads into 2, but 2
  // already belongs to the longer chain, so the chain from 4 stops after its own arc with length
  // 1. State 3 is final and has no head.
  EXPECT_EQ(v.head, (std::vector<uint32_t>{0, 0, 0, FSTNoStateId, 4}));
  EXPECT_EQ(v.length, (std::vector<uint32_t>{3, 0, 0, 0, 1}));
}

TEST(Packed3Chains, LoopIsOneChainAndLongPathSplits) {
  Fixture f;
  ChainView loop = Chains(f.heap, WithStates(3, {Plain(0, 1, 1), Plain(1, 2, 2), Plain(2, 0, 3)}));
  // With no state outside the loop to start from, one of its states has to serve as head; here it
  // is 0, and the three arcs form one chain of length 3.
  EXPECT_EQ(loop.head, (std::vector<uint32_t>{0, 0, 0}));
  EXPECT_EQ(loop.length, (std::vector<uint32_t>{3, 0, 0}));

  const uint32_t n = 70000;
  std::vector<FstArcDesc> arcs;
  for (uint32_t i = 0; i < n; ++i) arcs.push_back(Plain(i, i + 1, static_cast<int32_t>(i % 50)));
  ChainView path = Chains(f.heap, WithStates(n + 1, arcs, {{n, FstStateDesc{FSTFlagStateIsFinal, 0}}}));
  ASSERT_EQ(path.head.size(), n + 1);
  // A chain holds at most 65534 arcs. States 0 to 65533 fill the first one, and state 65534 starts
  // a second with the remaining 70000 - 65534 = 4466 arcs. The last state is final and belongs to
  // neither.
  EXPECT_EQ(path.length[0], 65534u);
  EXPECT_EQ(path.head[65533], 0u);
  EXPECT_EQ(path.head[65534], 65534u);
  EXPECT_EQ(path.length[65534], 4466u);
  EXPECT_EQ(path.head[n - 1], 65534u);
  EXPECT_EQ(path.head[n], FSTNoStateId);
}

TEST(Packed3Chains, EqualLabelSequencesFormOneSet) {
  Fixture f;
  // Heads 1, 5 and 9 from state 0: labels (5, 7, 9), (5, 7, 9), (5, 7, 8)
  // towards the final states 4, 8 and 12.
  std::vector<FstArcDesc> arcs{{0, 1, 1, 1, 0}, {0, 5, 2, 2, 0}, {0, 9, 3, 3, 0}};
  std::map<uint32_t, FstStateDesc> finals;
  // Chains 1 and 5 agree in all three labels, while the chain from 9 differs in the last one. That
  // is enough to keep it out of the set, so sets compare whole label sequences and not prefixes.
  const int32_t labels[3][3] = {{5, 7, 9}, {5, 7, 9}, {5, 7, 8}};
  for (uint32_t c = 0; c < 3; ++c) {
    // Each chain takes four ids, three chain states and a final one, so the heads are 1, 5 and 9
    // and the final states 4, 8 and 12.
    const uint32_t h = 1 + 4 * c;
    for (uint32_t i = 0; i < 3; ++i) arcs.push_back(Plain(h + i, h + i + 1, labels[c][i]));
    finals[h + 3] = FstStateDesc{FSTFlagStateIsFinal, 0};
  }
  ChainView v = Chains(f.heap, WithStates(13, arcs, finals));
  EXPECT_EQ(v.length[1], 3u);
  EXPECT_EQ(v.length[5], 3u);
  EXPECT_EQ(v.length[9], 3u);
  // The chain from 9 has no partner and is not listed as a set of its own.
  ASSERT_EQ(v.sets.size(), 1u);
  std::vector<uint32_t> set = v.sets[0];
  // The order of members within a set is not part of the check.
  std::sort(set.begin(), set.end());
  EXPECT_EQ(set, (std::vector<uint32_t>{1, 5}));
}

// ---- builder

// A small FST laid out by hand: the builder must produce exactly these bytes.
TEST(Packed3Builder, DummyBytesMatchTheLayout) {
  Fixture f;
  FstDesc d = WithStates(2, {{0, 1, 1, 10, 0}}, {{1, FstStateDesc{FSTFlagStateIsFinal, 7}}});
  Ref<FSTBuild> fst = BuildFst(f.heap, d);
  Converted c = Convert(f.heap, fst.Get(), FSTPacked3FormatDummy);
  ASSERT_FALSE(c.err) << err_LastInfo().text;
  P3Layout l;
  // The single arc of the FST gives the single label row: input 1, output 10, weight 0.
  l.tables = {{FSTPacked3TableWideArcLabel, WideArcRows({{1, 10, 0}})}};
  // State 1 finishes first and is written first (id 0); state 0 gets id 2.
  l.records = DummyRecord(FSTFlagStateIsFinal, 7, {});
  // State 0 has neither flags nor a final weight. Its one arc uses row 0 of the label table and
  // leads to id 0, the place where state 1 was written.
  const std::vector<uint32_t> r0 = DummyRecord(0, 0, {{0, 0}});
  l.records.insert(l.records.end(), r0.begin(), r0.end());
  l.params = {{1, 2}, {3, 2}, {2, 2}, {7, 1}};
  EXPECT_EQ(c.bytes, BuildPacked3(l));
  // The map lists source states in order: state 0 is at id 2 and state 1 at id 0.
  EXPECT_EQ(c.map, (std::vector<uint32_t>{2, 0}));
}

TEST(Packed3Builder, RefusalsAndHeaderFields) {
  Fixture f;
  FstDesc d = WithStates(2, {{0, 1, 1, 1, 0}}, {{1, FstStateDesc{FSTFlagStateIsFinal, 0}}});
  d.type = FSTTypeAcceptor;
  Ref<FSTBuild> acceptor = BuildFst(f.heap, d);
  // The type is set on the built FST as well as in its description, so the conversion below sees
  // an acceptor.
  acceptor->SetType(FSTTypeAcceptor);
  Converted a = Convert(f.heap, acceptor.Get(), FSTPacked3FormatAutomatic);
  EXPECT_EQ(a.err.Kind(), static_cast<uint32_t>(VX_ERRKIND_DATA));
  EXPECT_STREQ(err_LastInfo().text, "Cannot encode FST - no matching format found");
  // The same FST that the automatic choice refuses converts under DUMMY, so the refusal comes from
  // the choice of format and not from the FST being unreadable.
  Converted dummy = Convert(f.heap, acceptor.Get(), FSTPacked3FormatDummy);
  ASSERT_FALSE(dummy.err);
  EXPECT_EQ(HeaderWord(dummy.bytes, 12), FSTTypeAcceptor);
  EXPECT_EQ(HeaderWord(dummy.bytes, 16), 0u);
  EXPECT_EQ(HeaderWord(dummy.bytes, 4), 1u);
  EXPECT_EQ(HeaderWord(dummy.bytes, 24), 1u);

  // Requested formats whose statistics do not fit are refused by name.
  FstDesc w = WithStates(2, {{0, 1, 1, 1, 20000}, {0, 1, 2, 2, 3}}, {{1, FstStateDesc{FSTFlagStateIsFinal, 0}}});
  // The weights 20000 and 3 rule out all three formats at once: they are not zero (CNC), they are
  // two different values (VDE), and 20000 is above 16383 (SLM).
  Ref<FSTBuild> weighted = BuildFst(f.heap, w);
  const std::pair<uint32_t, const char*> refused[] = {{FSTPacked3FormatCnc, "Cannot encode FST in format CNC"},
                                                      {FSTPacked3FormatVde, "Cannot encode FST in format VDE"},
                                                      {FSTPacked3FormatSlm, "Cannot encode FST in format SLM"}};
  for (auto& r : refused) {
    Converted c = Convert(f.heap, weighted.Get(), r.first);
    EXPECT_TRUE(c.err);
    // The error text has to name the requested format, so a caller can tell this refusal from the
    // one of the automatic choice.
    EXPECT_STREQ(err_LastInfo().text, r.second);
  }

  // No initial state: refused, nothing read at 0xFFFFFFFF.
  FstDesc none = WithStates(2, {{0, 1, 1, 1, 0}});
  none.initial = FSTNoStateId;
  Ref<FSTBuild> noInitial = BuildFst(f.heap, none);
  Converted n = Convert(f.heap, noInitial.Get(), FSTPacked3FormatDummy);
  EXPECT_EQ(n.err.Kind(), static_cast<uint32_t>(VX_ERRKIND_DATA));

  // The second version starts exactly at 0x0FFFFFFF; both sides of the limit are checked because
  // an off-by-one here would put the wrong version in the header.
  EXPECT_EQ(FSTPacked3Builder_VersionFor(0x0FFFFFFEu), 1u);
  EXPECT_EQ(FSTPacked3Builder_VersionFor(0x0FFFFFFFu), 2u);
  // The number of bytes that hold a value changes right after 255, 65535 and 0xFFFFFF.
  EXPECT_EQ(FSTPacked3Builder_GetBytes(255), 1u);
  EXPECT_EQ(FSTPacked3Builder_GetBytes(256), 2u);
  EXPECT_EQ(FSTPacked3Builder_GetBytes(0xFFFFFF), 3u);
  EXPECT_EQ(FSTPacked3Builder_GetBytes(0x1000000), 4u);
}

TEST(Packed3Builder, UnreachableStatesStayUnmapped) {
  Fixture f;
  // State 1 has an arc into state 2 but nothing enters it, and state 3 has no arcs at all. The
  // traversal starts at state 0 and reaches 0 and 2.
  FstDesc d = WithStates(4, {{0, 2, 1, 1, 0}, {1, 2, 2, 2, 0}}, {{2, FstStateDesc{FSTFlagStateIsFinal, 0}}});
  Ref<FSTBuild> fst = BuildFst(f.heap, d);
  Converted c = Convert(f.heap, fst.Get(), FSTPacked3FormatDummy);
  ASSERT_FALSE(c.err);
  // State 3 lies above the largest reachable id and has no map entry, whereas state 1 lies below
  // it and needs an entry marking it unmapped. Code that looks up a source id has to handle both
  // cases.
  ASSERT_EQ(c.map.size(), 3u);  // up to the largest reachable id
  EXPECT_EQ(c.map[1], FSTNoStateId);
  EXPECT_NE(c.map[0], FSTNoStateId);
}

// A word list whose words end in the same four-label tail towards different
// final states: the tails after the first become managed chains.
FstDesc WordList(uint32_t words, uint32_t tail, bool weights = true) {
  // Each word takes tail + 1 consecutive ids. With a tail of 4 the heads are 1, 6, 11 and so on.
  // State 0 branches to them with its own input and output per word, so the branching arcs differ
  // while the tails carry equal labels.
  FstDesc d;
  d.initial = 0;
  d.states[0] = FstStateDesc{};
  uint32_t next = 1;
  for (uint32_t w = 0; w < words; ++w) {
    const uint32_t head = next;
    d.arcs.push_back({0, head, static_cast<int32_t>(100 + w), static_cast<int32_t>(w + 1), 0});
    for (uint32_t i = 0; i < tail; ++i) {
      d.states[next] = FstStateDesc{};
      // The tail labels depend on the position alone, so they run 3, 4, 5 and so on in each word.
      // That makes the tails equivalent chains.
      d.arcs.push_back(Plain(next, next + 1, static_cast<int32_t>(i + 3)));
      ++next;
    }
    // With weights, word w ends in final weight w, so weight-free formats refuse the list from two
    // words on. Without weights each final weight is 0 and CNC takes it.
    d.states[next] = FstStateDesc{FSTFlagStateIsFinal, weights ? static_cast<FSTWeight>(w) : 0};
    ++next;
  }
  return d;
}

TEST(Packed3Builder, SharedTailsBecomeManagedChains) {
  Fixture f;
  // A short and a long tail, so that managed chains are written and read back for both.
  for (uint32_t tail : {4u, 40u}) {
    FstDesc d = WordList(5, tail);
    Ref<FSTBuild> fst = BuildFst(f.heap, d);
    Converted c = Convert(f.heap, fst.Get(), FSTPacked3FormatDummy);
    ASSERT_FALSE(c.err) << err_LastInfo().text;
    const uint32_t msta = HeaderWord(c.bytes, FSTPacked3HdrMstaOffset);
    EXPECT_EQ(HeaderWord(c.bytes, msta), 1u) << "one block of managed chains";
    // Of the five equal tails the first is written out and the other four refer to it.
    EXPECT_EQ(HeaderWord(c.bytes, msta + 4 + 8), 4u) << "four chains";
    RoundTrip(f.heap, fst.Get(), FSTPacked3FormatDummy, "tail " + std::to_string(tail));
  }
}

TEST(Packed3Builder, SeededFstsRoundTrip) {
  Fixture f;
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    // The options are derived from the seed by different remainders, so features mix in many
    // combinations and a failing seed can be run again alone. Seed 1, for example, gives 3 states,
    // up to 2 arcs per state and an alphabet of 3, acyclic, with weights but without self-loops or
    // epsilons.
    RandomFstOptions o;
    o.states = 2 + seed % 40;
    o.maxArcsPerState = 1 + seed % 4;
    o.alphabet = 2 + seed % 5;
    o.acyclic = seed % 3 != 0;
    o.selfLoops = seed % 5 == 0;
    o.epsilons = seed % 2 == 0;
    o.weights = seed % 4 == 1;
    FstDesc d = RandomFstDesc(seed, o);
    Ref<FSTBuild> fst = BuildFst(f.heap, d);
    RoundTrip(f.heap, fst.Get(), FSTPacked3FormatDummy, "seed " + std::to_string(seed));
    // Any transducer: GENERIC, and SLM when its weights fit.
    const uint32_t weighted = RoundTrip(f.heap, fst.Get(), FSTPacked3FormatAutomatic, "auto seed " + std::to_string(seed));
    // The automatic choice picks a real format and does not fall back to DUMMY.
    EXPECT_NE(weighted, static_cast<uint32_t>(FSTPacked3FormatDummy)) << seed;
    RoundTrip(f.heap, fst.Get(), FSTPacked3FormatGeneric, "generic seed " + std::to_string(seed));
    // Weight-free copies go to CNC, copies with one common weight to VDE.
    for (FstArcDesc& a : d.arcs) a.weight = seed % 2 == 0 ? 0 : (a.weight != 0 ? 9 : 0);
    for (auto& st : d.states) st.second.finalWeight = 0;
    // Without a reachable final state the final weight bounds would keep their start values, and
    // the choice would be SLM instead of CNC or VDE.
    d.states[d.initial].flags |= FSTFlagStateIsFinal;  // a final state is reached
    const bool common = std::any_of(d.arcs.begin(), d.arcs.end(), [](const FstArcDesc& a) { return a.weight != 0; });
    Ref<FSTBuild> light = BuildFst(f.heap, d);
    // A weight on an unreachable arc leaves the choice at CNC.
    const uint32_t stored = RoundTrip(f.heap, light.Get(), FSTPacked3FormatAutomatic, "light seed " + std::to_string(seed));
    // The flag common looks at all arcs, but the statistics see reachable ones alone. So VDE is
    // allowed when a weight exists, and CNC stays a valid answer too.
    EXPECT_TRUE(stored == FSTPacked3FormatCnc || (common && stored == FSTPacked3FormatVde)) << seed << ": " << stored;
    // Stops at the first failing seed, so its message is not buried under later ones.
    if (HasFailure()) break;
  }
  for (uint32_t words : {1u, 3u, 30u}) {
    Ref<FSTBuild> fst = BuildFst(f.heap, WordList(words, 1 + words % 7));
    RoundTrip(f.heap, fst.Get(), FSTPacked3FormatDummy, "words " + std::to_string(words));
  }
}

// Directory entries of TBLS: (type, size) per table.
std::vector<std::pair<uint32_t, uint32_t>> TableDirectory(const Bytes& b) {
  const uint32_t tbls = HeaderWord(b, FSTPacked3HdrTblsOffset);
  std::vector<std::pair<uint32_t, uint32_t>> dir;
  // The section starts with the table count, followed by entries of 12 bytes. Type and size are
  // the second and third word of an entry, so for entry 1 they are at offsets 20 and 24 from the
  // section's start.
  for (uint32_t i = 0; i < HeaderWord(b, tbls); ++i)
    dir.emplace_back(HeaderWord(b, tbls + 4 + 12 * i + 4), HeaderWord(b, tbls + 4 + 12 * i + 8));
  return dir;
}

// Many states with the same five labels and an arc back to the initial
// state: the five labels become a multi-arc row, and once the records pass
// byte 16383 the initial state (not written yet, entered by every branch)
// takes a target table entry.
TEST(Packed3Cnc, TablesAndTargetTable) {
  Fixture f;
  FstDesc d;
  d.initial = 0;
  // State 0 is followed by the 3000 branches with ids 1 to 3000 and the 40 final hubs with ids
  // 3001 to 3040.
  const uint32_t branches = 3000, hubs = 40;
  for (uint32_t i = 0; i <= branches + hubs; ++i) d.states[i] = FstStateDesc{};
  for (uint32_t h = 0; h < hubs; ++h) d.states[1 + branches + h].flags = FSTFlagStateIsFinal;
  for (uint32_t i = 1; i <= branches; ++i) {
    d.arcs.push_back({0, i, static_cast<int32_t>(10 + i % 500), static_cast<int32_t>(i), 0});
    // The target depends on the branch, the labels on k alone. Branches therefore share their
    // labels but not their targets, which is the case a run of arc labels stored once is meant
    // for.
    for (int32_t k = 1; k <= 5; ++k)
      d.arcs.push_back({i, 1 + branches + (i * 7 + k) % hubs, k, 100 + k, 0});
    // This arc makes the initial state a target of each branch. It is finished last in the
    // traversal, so its place is not known yet when the branches are written.
    d.arcs.push_back({i, 0, 7, kEps, 0});
  }
  Ref<FSTBuild> fst = BuildFst(f.heap, d);
  Converted c = Convert(f.heap, fst.Get(), FSTPacked3FormatAutomatic);
  ASSERT_FALSE(c.err) << err_LastInfo().text;
  EXPECT_EQ(HeaderWord(c.bytes, FSTPacked3HdrFormat), static_cast<uint32_t>(FSTPacked3FormatCnc));
  const auto dir = TableDirectory(c.bytes);
  ASSERT_EQ(dir.size(), 4u);
  EXPECT_EQ(dir[0].first, 4u);
  EXPECT_EQ(dir[1].first, 3u);
  EXPECT_EQ(dir[2].first, 6u);
  EXPECT_EQ(dir[3].first, 16u);
  // Two index entries of 4 bytes mark where the run begins and ends, and five arcs take 6 bytes
  // each: 38 bytes in all, shared by the 3000 branches.
  EXPECT_EQ(dir[2].second, 4u * 2 + 5 * 6) << "one run of five arcs";
  EXPECT_EQ(dir[3].second, 4u) << "one target table entry";
  // The bound comes to 72000 bytes. A branch has six arcs of its own and one from state 0, so the
  // limit fails if labels are written out per arc.
  EXPECT_LT(c.bytes.size(), branches * 24u) << "a branch costs a few bytes";
  RoundTrip(f.heap, fst.Get(), FSTPacked3FormatAutomatic, "branches");

  // Small: records below byte 16384 choose no target table.
  Ref<FSTBuild> small = BuildFst(f.heap, WordList(4, 3, false));
  Converted s = Convert(f.heap, small.Get(), FSTPacked3FormatAutomatic);
  ASSERT_FALSE(s.err);
  // The directory ends after the three label tables; the fourth entry exists only when a target
  // table is written.
  EXPECT_EQ(TableDirectory(s.bytes).size(), 3u);
}

TEST(Packed3Cnc, WordListsWithLongChains) {
  Fixture f;
  for (uint32_t tail : {1u, 3u, 17u, 40u, 300u}) {
    // Built without final weights, because CNC refuses them.
    Ref<FSTBuild> fst = BuildFst(f.heap, WordList(12, tail, false));
    EXPECT_EQ(RoundTrip(f.heap, fst.Get(), FSTPacked3FormatAutomatic, "tail " + std::to_string(tail)),
              static_cast<uint32_t>(FSTPacked3FormatCnc));
    // Converted once more to look at the managed section, since RoundTrip returns the stored
    // format and not the bytes.
    Converted c = Convert(f.heap, fst.Get(), FSTPacked3FormatCnc);
    ASSERT_FALSE(c.err);
    const uint32_t msta = HeaderWord(c.bytes, FSTPacked3HdrMstaOffset);
    if (tail >= 17) {  // shorter tails cost less written out
      EXPECT_EQ(HeaderWord(c.bytes, msta), 1u) << "managed tails, tail " << tail;
    }
  }
  // A path of 70000 chain states becomes two chains, and a loop of chain states one.
  FstDesc path = WithStates(70001, {}, {{70000, FstStateDesc{FSTFlagStateIsFinal, 0}}});
  // The labels repeat every 300 states, so the path needs a few hundred different input labels and
  // not one per state.
  for (uint32_t i = 0; i < 70000; ++i) path.arcs.push_back(Plain(i, i + 1, static_cast<int32_t>(1 + i % 300)));
  Ref<FSTBuild> p = BuildFst(f.heap, path);
  RoundTrip(f.heap, p.Get(), FSTPacked3FormatCnc, "path");
  FstDesc loop = WithStates(4, {Plain(0, 1, 1), Plain(1, 2, 2), Plain(2, 0, 3), {0, 3, 9, 9, 0}},
                            {{3, FstStateDesc{FSTFlagStateIsFinal, 0}}});
  // The exit arc is put on state 2 in place of state 0, so state 0 is left with a single plain
  // arc.
  loop.arcs.erase(loop.arcs.begin() + 3);
  loop.arcs.push_back({2, 3, 9, 9, 0});
  Ref<FSTBuild> l = BuildFst(f.heap, loop);
  RoundTrip(f.heap, l.Get(), FSTPacked3FormatCnc, "loop");
}

uint32_t Param(const Bytes& b, uint32_t id) {
  const uint32_t parm = HeaderWord(b, FSTPacked3HdrParmOffset);
  // The section holds a count and then pairs of id and value, 8 bytes each: the first id is at
  // offset 4 and its value at offset 8. A missing id gives FSTNoStateId, so a parameter that
  // really holds this value could not be told apart.
  for (uint32_t i = 0; i < HeaderWord(b, parm); ++i)
    if (HeaderWord(b, parm + 4 + 8 * i) == id) return HeaderWord(b, parm + 8 + 8 * i);
  return FSTNoStateId;
}

// Weight fields hold the difference to the previous arc's weight: the field
// must be wide enough for the differences, not only for the weights.
TEST(Packed3Weights, DifferencesFitTheirFields) {
  Fixture f;
  struct Case {
    const char* what;
    std::vector<FSTWeight> weights;  // of the arcs from state 0, inputs 1, 2, ...
    FSTWeight finalWeight;
    uint32_t format;       // the automatic choice
    uint32_t genericWidth; // W of a GENERIC conversion
  };
  // In the first row the second arc stores 100 - (-100) = 200, which needs two bytes although both
  // weights fit in one. In the second row the difference is 120 and one byte is enough. With
  // -10000 and 10000 the weights suit SLM but the difference of 20000 does not, so GENERIC is
  // chosen.
  const Case cases[] = {
      {"-100 then 100", {-100, 100}, 0, FSTPacked3FormatSlm, 2},
      {"weights within 127", {-60, 60}, 5, FSTPacked3FormatSlm, 1},
      {"-10000 then 10000", {-10000, 10000}, 0, FSTPacked3FormatGeneric, 2},
      {"-16383 then 16383", {-16383, 16383}, 0, FSTPacked3FormatGeneric, 2},
      {"zero between", {500, 0, 400}, 0, FSTPacked3FormatSlm, 2},
      {"wide", {-2000000000, 2000000000}, 0, FSTPacked3FormatGeneric, 4},
      {"final only", {0, 0}, -16383, FSTPacked3FormatSlm, 2},
  };
  for (const Case& c : cases) {
    FstDesc d = WithStates(2, {}, {{1, FstStateDesc{FSTFlagStateIsFinal, c.finalWeight}}});
    for (size_t i = 0; i < c.weights.size(); ++i)
      d.arcs.push_back({0, 1, static_cast<int32_t>(i + 1), static_cast<int32_t>(i + 7), c.weights[i]});
    Ref<FSTBuild> fst = BuildFst(f.heap, d);
    Converted g = Convert(f.heap, fst.Get(), FSTPacked3FormatGeneric);
    const bool fits = !g.err;
    // The cast makes the subtraction 64 bits wide. For the wide row it gives 4000000000, which
    // would overflow in 32 bits.
    if (c.genericWidth == 4 && c.weights[1] - static_cast<int64_t>(c.weights[0]) > INT32_MAX) {
      // No field holds the difference: refused, never stored corrupted.
      EXPECT_TRUE(g.err) << c.what;
      EXPECT_STREQ(err_LastInfo().text, "Cannot encode FST in format GENERIC (arc weight out of range)");
    } else {
      ASSERT_TRUE(fits) << c.what << ": " << err_LastInfo().text;
      EXPECT_EQ(Param(g.bytes, FSTPacked3ParamWeightWidth), c.genericWidth) << c.what;
      RoundTrip(f.heap, fst.Get(), FSTPacked3FormatGeneric, c.what);
    }
    // The wide row is left out here, because the automatic choice for it is GENERIC, which has
    // just refused it.
    if (c.genericWidth != 4) {
      EXPECT_EQ(RoundTrip(f.heap, fst.Get(), FSTPacked3FormatAutomatic, c.what), c.format) << c.what;
    }
    // These rows have single weights that suit SLM and differences that do not. Asking for SLM by
    // name has to be refused just as the automatic choice passes over it.
    if (c.format == FSTPacked3FormatGeneric && c.genericWidth != 4) {
      EXPECT_TRUE(Convert(f.heap, fst.Get(), FSTPacked3FormatSlm).err) << c.what;
      EXPECT_STREQ(err_LastInfo().text, "Cannot encode FST in format SLM");
    }
  }
}

// Labels, weights and targets whose consecutive differences sit on both
// sides of each field width's limit, converted in every format that takes
// them and read back in memory and on demand.
TEST(Packed3Widths, DifferencesAtEachFieldLimit) {
  Fixture f;
  // A star from state 0 to the final state 1; arc k's labels and weight are
  // the running sums of the steps (inputs ascend, as the formats store them).
  struct Star {
    const char* what;
    int32_t firstInput;
    std::vector<int32_t> inputSteps;
    int32_t firstOutput;
    std::vector<int32_t> outputSteps;  // empty: every output epsilon
    std::vector<FSTWeight> weightSteps;  // empty: no weights
  };
  // Each group lies around the largest magnitude that fits in one, two or three signed bytes: 127,
  // 32767 and 8388607. The negative steps come along because a signed field has one more value
  // below zero than above.
  const std::vector<int32_t> signedSteps = {-129, -128, -127, 127, 128, 129, -32768, -32767, 32767, 32768,
                                            -8388606, 8388606, -8388607, 8388607};
  // Input steps are positive, so their limits are the unsigned ones: 255, 65535 and 16777215.
  std::vector<int32_t> unsignedSteps = {255, 256, 1, 254, 257, 65535, 65536, 16777215, 16777216, 3};
  // Start values are chosen so that running sums stay valid labels. The signed output steps start
  // from 9000000, and their lowest point is 9000000 - 8388607 = 611393, still a positive label.
  // The steps for the SLM widths keep the running weight between -16192 and 16383.
  std::vector<Star> stars = {
      {"40 inputs 256 apart, outputs 128 apart", 1, std::vector<int32_t>(39, 256), 513,
       std::vector<int32_t>(39, 128), {}},
      {"inputs 255 apart, outputs 127 apart", 1, std::vector<int32_t>(39, 255), 513, std::vector<int32_t>(39, 127),
       {}},
      {"outputs down by 128 and 127", 1, std::vector<int32_t>(8, 1), 5000, {-128, -127, -128, -127, -129, -1, -128, 127},
       {}},
      {"input steps at each width", 1, unsignedSteps, 7, std::vector<int32_t>(unsignedSteps.size(), 1), {}},
      {"output steps at each width", 1, std::vector<int32_t>(signedSteps.size(), 1), 9000000, signedSteps, {}},
      {"weight steps at the SLM widths", 1, std::vector<int32_t>(13, 1), 3, std::vector<int32_t>(13, 1),
       {63, -63, -64, 64, 64, -128, 127, 128, -16383, 16383, -191, 16383, -16383}},
      {"GENERIC weights in one byte", 1, std::vector<int32_t>(4, 300), 3000, std::vector<int32_t>(4, -200),
       {127, -127, -127, 127}},
      {"GENERIC weights in two bytes", 1, std::vector<int32_t>(4, 300), 3000, std::vector<int32_t>(4, -200),
       {128, -128, -128, 32767}},
      {"GENERIC weights in three bytes", 1, std::vector<int32_t>(4, 300), 3000, std::vector<int32_t>(4, -200),
       {32768, -32768, -32768, 8388607}},
  };
  // With oneWeight set, the star's own weight steps are ignored and every third arc gets weight 9,
  // the others 0. That gives any star a form that VDE can take.
  auto build = [&](const Star& s, bool oneWeight) {
    FstDesc d = WithStates(2, {}, {{1, FstStateDesc{FSTFlagStateIsFinal, 0}}});
    int32_t in = s.firstInput, out = s.firstOutput;
    FSTWeight w = 0;
    // One arc more than there are steps: the first arc takes the start values and each later arc
    // adds one step.
    for (size_t k = 0; k <= s.inputSteps.size(); ++k) {
      if (k > 0) {
        in += s.inputSteps[k - 1];
        if (!s.outputSteps.empty()) out += s.outputSteps[k - 1];
        if (!s.weightSteps.empty()) w += s.weightSteps[k - 1];
      }
      const FSTWeight weight = oneWeight ? (k % 3 == 0 ? 9 : 0) : w;
      d.arcs.push_back({0, 1, in, s.outputSteps.empty() ? kEps : out, weight});
    }
    return BuildFst(f.heap, d);
  };
  for (const Star& s : stars) {
    const std::string what = s.what;
    Ref<FSTBuild> plain = build(s, false);
    const bool weighted = !s.weightSteps.empty();
    // The inputs ascend, so the last sum is the largest input. For 40 inputs 256 apart it is 1 +
    // 39 x 256 = 9985. The star with input steps at each width goes far beyond the limit and is
    // converted as GENERIC and DUMMY alone.
    const bool narrow = s.firstInput + std::accumulate(s.inputSteps.begin(), s.inputSteps.end(), 0) <= 32767;
    // CNC stores no weights, so weighted stars are left out here, while VDE below works on the
    // copy with its single weight.
    if (!weighted && narrow) RoundTrip(f.heap, plain.Get(), FSTPacked3FormatCnc, what + " CNC");
    if (narrow) {
      Ref<FSTBuild> common = build(s, true);
      RoundTrip(f.heap, common.Get(), FSTPacked3FormatVde, what + " VDE");
    }
    // SLM holds weights and their differences up to 16383.
    FSTWeight w = 0;
    bool slmWeights = true;
    for (FSTWeight step : s.weightSteps) {
      w += step;
      // Both the step and the running sum have to fit. The star with two-byte GENERIC weights ends
      // with a step of 32767 and is therefore not tried as SLM.
      slmWeights = slmWeights && std::abs(step) <= 16383 && std::abs(w) <= 16383;
    }
    if (narrow && slmWeights) RoundTrip(f.heap, plain.Get(), FSTPacked3FormatSlm, what + " SLM");
    RoundTrip(f.heap, plain.Get(), FSTPacked3FormatGeneric, what + " GENERIC");
    RoundTrip(f.heap, plain.Get(), FSTPacked3FormatDummy, what + " DUMMY");
  }

  // Targets: a path whose states also reach far down the path, so that
  // backward and absolute target fields take every width from 0 to 3 extra
  // bytes (distances past 0x40, 0x4000 and well into the third byte).
  const uint32_t n = 12000;
  FstDesc path = WithStates(n + 1, {}, {{n, FstStateDesc{FSTFlagStateIsFinal, 0}}});
  for (uint32_t i = 0; i < n; ++i) {
    path.arcs.push_back({i, i + 1, 1, 2, 0});
    // The second arc jumps up to 4000 states ahead and is cut off at the last state. State 1000,
    // for example, gets an arc to 1001 + 7000 mod 4000 = 4001. Its input lies between 3 and 7,
    // above the input 1 of the first arc, so the arcs stay in ascending order.
    path.arcs.push_back({i, std::min(n, i + 1 + (i * 7) % 4000), 3 + static_cast<int32_t>(i % 5), kEps, 0});
  }
  Ref<FSTBuild> far = BuildFst(f.heap, path);
  // VDE is left out of this list; the weight-free path is read back through the three other
  // compact formats.
  for (uint32_t format : {FSTPacked3FormatCnc, FSTPacked3FormatSlm, FSTPacked3FormatGeneric})
    RoundTrip(f.heap, far.Get(), format, "far targets " + std::to_string(format));
}

TEST(Packed3Builder, FromFstKeepsTheStateMap) {
  Fixture f;
  Ref<FSTBuild> fst = BuildFst(f.heap, WordList(3, 3));
  FSTPacked3* p = nullptr;
  ASSERT_FALSE(FSTPacked3::CreateFromFST(f.heap, f.heap, fst.Get(), FSTPacked3FormatDummy, &p));
  // A second conversion of the same FST has to give the same map, so its map can be held against
  // the one the packed FST kept.
  Converted c = Convert(f.heap, fst.Get(), FSTPacked3FormatDummy);
  ASSERT_FALSE(c.err);
  for (uint32_t i = 0; i < c.map.size(); ++i) EXPECT_EQ(p->GetMappedStateId(i), c.map[i]);
  // The first id past the end of the map gives the no-state value and not an error.
  EXPECT_EQ(p->GetMappedStateId(static_cast<uint32_t>(c.map.size())), FSTNoStateId);
  EXPECT_EQ(CompareThroughMap(fst.Get(), p, c.map), "");
  p->DecRefCount();
}

// The memory stream reports its own failed allocation as a failed write.
TEST(Packed3Builder, FailsCleanlyAtEveryAllocation) {
  TestHeap th;
  FstDesc weighted = WordList(3, 4);
  // This weight makes the arc weights 0 and -40, next to the different final weights, so the SLM
  // and GENERIC cases write real weight fields.
  weighted.arcs.push_back({0, 1, 1, 2, -40});
  // The sources are built on a heap of their own. The failing allocator is the one handed to the
  // callback, so the failures hit the conversion and not the making of the input.
  Ref<FSTBuild> fst = BuildFst(th.Allocator(), weighted);
  Ref<FSTBuild> light = BuildFst(th.Allocator(), WordList(3, 4, false));
  const std::pair<FST*, uint32_t> cases[] = {{fst.Get(), FSTPacked3FormatDummy},
                                             {light.Get(), FSTPacked3FormatCnc},
                                             {fst.Get(), FSTPacked3FormatSlm},
                                             {fst.Get(), FSTPacked3FormatGeneric}};
  for (const auto& c : cases) {
    EXPECT_GT(AllocFailureSweep([&](OOCAllocator& al) {
                FSTPacked3* p = nullptr;
                Error e = FSTPacked3::CreateFromFST(al, al, c.first, c.second, &p);
                // On success the reference has to be dropped, or the sweep would see the packed
                // FST as a leak. The lower bound of 10 guards against a sweep that ends after too
                // few allocations to mean anything.
                if (p != nullptr) p->DecRefCount();
                return e;
              },
                                /*allowOtherErrors=*/true),
              10u)
        << c.second;
  }
}

// An output stream that fails its n-th write.
struct ShortStream {
  uint32_t writes = 0;
  // Writes are counted from 1, so the default of 0 matches none and the stream does not fail.
  uint32_t failAt = 0;
  std::vector<uint8_t> bytes;
  long pos = 0;
};
// Follows the convention of fwrite: the result is the number of items written, so 0 stands for a
// failed write. A failing call is counted but stores nothing.
size_t ShortWrite(const void* p, size_t size, size_t count, void* s) {
  ShortStream* st = static_cast<ShortStream*>(s);
  if (++st->writes == st->failAt) return 0;
  const uint8_t* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < size * count; ++i) {
    // Grows the buffer only when the position is at its end or past it. A write after seeking back
    // replaces existing bytes, as is needed for a header filled in after the sections.
    if (static_cast<size_t>(st->pos) >= st->bytes.size()) st->bytes.resize(st->pos + 1);
    st->bytes[st->pos++] = b[i];
  }
  return count;
}
// The origin argument is ignored and the offset is taken from the start of the stream.
int ShortSeek(void* s, long offset, int) {
  static_cast<ShortStream*>(s)->pos = offset;
  return 0;
}

TEST(Packed3Builder, StreamOutputAndWriteFailures) {
  Fixture f;
  Ref<FSTBuild> fst = BuildFst(f.heap, WordList(3, 4));
  const FSTOutputFunctions funcs{ShortWrite, ShortSeek, nullptr, nullptr};
  Converted mem = Convert(f.heap, fst.Get(), FSTPacked3FormatDummy);
  ASSERT_FALSE(mem.err);
  ShortStream ok;
  FSTPacked3Builder* b = nullptr;
  ASSERT_FALSE(FSTPacked3Builder::CreateToStream(f.heap, f.heap, funcs, &ok, 0, &b));
  b->SetFormat(FSTPacked3FormatDummy);
  ASSERT_FALSE(b->ConvertFST(fst.Get()));
  ASSERT_FALSE(OOC_PlacementDeleteObject(f.heap, b));
  // Output to a stream and output to memory have to agree byte for byte.
  EXPECT_EQ(ok.bytes, mem.bytes);
  // The successful run has counted the writes, which gives failure points at the first, an early,
  // a middle and the very last write.
  for (uint32_t failAt : {1u, 5u, ok.writes / 2, ok.writes}) {
    ShortStream st;
    st.failAt = failAt;
    FSTPacked3Builder* w = nullptr;
    // The failure may come up during creation or during conversion. A builder exists to be
    // destroyed only in the second case, and e then holds the conversion's result.
    Error e = FSTPacked3Builder::CreateToStream(f.heap, f.heap, funcs, &st, 0, &w);
    if (!e) {
      w->SetFormat(FSTPacked3FormatDummy);
      e = w->ConvertFST(fst.Get());
      ASSERT_FALSE(OOC_PlacementDeleteObject(f.heap, w));
    }
    EXPECT_TRUE(e) << failAt;
    EXPECT_STREQ(err_LastInfo().text, "pfwrite") << failAt;
  }
}

}  // namespace
}  // namespace orvex

namespace orvex {
namespace {

// ---- CNC records laid out by hand

// Tables of the hand-built CNC buffers: input label rows (5, -2), arc label
// row (7, 70), one run of two arcs (1, 10), (2, 20).
P3Layout CncLayout(const Bytes& records) {
  P3Layout l;
  l.format = FSTPacked3FormatCnc;
  Bytes inputs{5, 0, 0xFE, 0xFF};
  Bytes arcs{7, 0, 70, 0, 0, 0};
  Bytes runs{4, 0, 0, 0, 10, 0, 0, 0, 1, 0, 10, 0, 0, 0, 2, 0, 20, 0, 0, 0};
  // The tables have types 4, 3 and 6, in the order in which a converted CNC buffer lists them too.
  l.tables = {{4, inputs}, {3, arcs}, {6, runs}};
  l.recordBytes = records;
  // The third parameter is the record size minus 1, so records has to hold at least one byte: an
  // empty one would wrap to 0xFFFFFFFF.
  l.params = {{4, 0}, {1, 0}, {3, static_cast<uint32_t>(records.size()) - 1}, {2, 1}};
  return l;
}

// The state at `id` under a query, as text ("none" when not handed out),
// the same through both readers.
std::string Decode(OOCAllocator& heap, const Bytes& records, uint32_t id, uint32_t query) {
  const Bytes b = BuildPacked3(CncLayout(records));
  P3Readers r = OpenBoth(heap, b);
  // CloseBoth runs on this path as well, since one of the two readers may have opened.
  if (r.memoryError || r.streamedError) {
    CloseBoth(&r);
    return "open failed";
  }
  std::string texts[2];
  FST* fsts[2] = {r.memory, r.streamed};
  for (int k = 0; k < 2; ++k) {
    FSTState* s = nullptr;
    uint32_t flags = 0;
    // An error gives a text of its own and skips the rest, as there is no state to return.
    if (fsts[k]->FetchState(id, query, &s)) {
      texts[k] = std::string("error ") + err_LastInfo().text;
      continue;
    }
    if (fsts[k]->GetStateFlags(id, &flags)) texts[k] = "flags error ";
    // No error and no state means that the query does not apply to this state, for example an
    // epsilon query on a state without epsilon arcs.
    if (s == nullptr) {
      texts[k] += "none";
      continue;
    }
    // The top four flag bits are printed twice, once from the fetched state and once from the
    // separate flags call, so the cases also check that both agree. In the expected texts 8 stands
    // for a final state and 2 for a state with epsilon arcs.
    texts[k] += std::to_string(s->Flags() >> 28) + "/" + std::to_string(flags >> 28) + ":";
    for (uint32_t i = 0; i < s->nbrEpsilonArcs + s->nbrArcs; ++i) {
      const FSTArc& a = i < s->nbrEpsilonArcs ? s->epsilonArcs[i] : s->arcs[i - s->nbrEpsilonArcs];
      texts[k] += " " + ArcText(a, a.target);
    }
    (void)FST::ReturnStateFn(s);
  }
  CloseBoth(&r);
  // One text means that the in-memory and the on-demand reader agree. Otherwise both are shown,
  // which matches none of the expected texts.
  return texts[0] == texts[1] ? texts[0] : texts[0] + " | streamed " + texts[1];
}

TEST(Packed3CncRecords, HandBuiltRecordsDecode) {
  Fixture f;
  struct Case {
    const char* what;
    Bytes records;
    uint32_t id;
    uint32_t query;
    const char* expect;
  };
  // The rows cover plain arcs, table references, runs and chain records, then malformed records.
  // For the malformed ones both readers have to report the same error instead of handing out part
  // of a state. The queries matter as well: a chain record answers neither the epsilon nor the
  // final query.
  const Case cases[] = {
      {"no arcs", {0x00}, 0, FSTQueryAny, "0/0:"},
      {"final, no arcs", {0x40}, 0, FSTQueryFinal, "8/8:"},
      {"same input and output on a first arc are 0", {0x01, 0x09, 0x00}, 0, FSTQueryAny, "0/0: (0,0,0)->0"},
      {"input step on a first arc", {0x01, 0x10, 0x05, 0x00}, 0, FSTQueryAny, "0/0: (5,-2,0)->0"},
      {"output code 5 with 0 is 0", {0x01, 0x1D, 0x03, 0x00, 0x00, 0x00, 0x00}, 0, FSTQueryAny, "0/0: (3,0,0)->0"},
      {"output code 7 keeps -1", {0x01, 0x1F, 0x03, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, 0, FSTQueryAny,
       "0/0: (3,-1,0)->0"},
      {"backward 0 is a self-loop", {0x00, 0x01, 0x10, 0x05, 0x40}, 1, FSTQueryAny, "0/0: (5,-2,0)->1"},
      {"epsilon first: query 1 gets the whole state", {0x02, 0x00, 0x00, 0x10, 0x05, 0x01}, 0, FSTQueryEpsilon,
       "2/2: (-2,-2,0)->0 (3,-2,0)->1"},
      {"no epsilon: query 1 gets none", {0x01, 0x10, 0x05, 0x00}, 0, FSTQueryEpsilon, "none"},
      {"arc label row", {0x01, 0x80, 0x00}, 0, FSTQueryAny, "0/0: (7,70,0)->0"},
      {"input label row gives epsilon: flags know it", {0x01, 0x91, 0x00}, 0, FSTQueryAny, "2/2: (-2,-2,0)->0"},
      {"run with an escaped inner target", {0x02, 0x88, 0x38, 0x00, 0x00, 0x00, 0x02, 0x03}, 0, FSTQueryAny,
       "0/0: (1,10,0)->2 (2,20,0)->3"},
      {"chain record of input size 0", {0xE0, 0x00}, 0, FSTQueryNoEpsilon, "0/0: (0,-2,0)->1"},
      {"chain record from the input label table", {0x80, 0x00}, 0, FSTQueryAny, "0/0: (5,-2,0)->1"},
      {"chain record answers no query 1", {0x80, 0x00}, 0, FSTQueryEpsilon, "none"},
      {"chain record answers no query 4", {0x80, 0x00}, 0, FSTQueryFinal, "none"},
      {"chain form 7 with its own target", {0xF4, 0x09, 0x00}, 0, FSTQueryAny, "0/0: (9,-2,0)->0"},
      {"chain form 4 is refused", {0xC0, 0x00}, 0, FSTQueryAny, "error Wrong FST Buffer"},
      {"explicit chain size 3 is refused", {0xEC, 0x00}, 0, FSTQueryAny, "error Wrong FST Buffer"},
      {"row past the table", {0x01, 0x81, 0x00}, 0, FSTQueryAny, "error Wrong FST Buffer"},
      {"record cut short", {0x02, 0x10, 0x05}, 0, FSTQueryAny, "error Wrong FST Buffer"},
      {"target table entry without a table", {0x01, 0x10, 0x05, 0x80}, 0, FSTQueryAny, "error Wrong FST Buffer"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(f.heap, c.records, c.id, c.query), c.expect) << c.what;
}

// A record whose arc count its bytes cannot hold is refused before room for
// the arcs is taken: the whole decode stays far below one arc array.
TEST(Packed3CncRecords, ArcCountPastTheAreaTakesNoRoom) {
  TestHeap th;
  const Bytes records{0x0F, 0xFF, 0xFD, 0x10, 0x05, 0x00};  // 0x3FFFD arcs, one written
  EXPECT_EQ(Decode(th.Allocator(), records, 0, FSTQueryAny), "error Wrong FST Buffer");
  // The limit is a quarter of the array that 262141 arcs would take, so reserving that array
  // before checking the count would exceed it at least four times over.
  EXPECT_LT(th.PeakBytes(), 0x3FFFDu * sizeof(FSTArc) / 4);
}

TEST(Packed3CncRecords, TableCosts) {
  TestHeap th;
  // The cost functions are the only ones called on this writer, which is why it gets null for its
  // other inputs.
  FSTPacked3CncWriter cnc(th.Allocator(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
  // A pair used 100 times at 3 explicit bytes (300) is worth a row while
  // the table has fewer than 65536 rows (6 + 100 x 2) and not after (6 + 100 x 3).
  EXPECT_EQ(cnc.GetCostNonChainArcTable(65535, 100), 206u);
  EXPECT_EQ(cnc.GetCostNonChainArcTable(65536, 100), 306u);
  struct Case {
    uint32_t rows;
    uint32_t cost;  // of a chain input row used 10 times
  };
  // A row costs 2 bytes plus the size of the references to it. With 10 uses the references take 0,
  // 1, 2 or 3 bytes each: 4 rows give 2 + 10 x 1 = 12 and 512 rows give 2 + 10 x 2 = 22. From
  // 0xFFFFFF rows on no reference can be written, and the result is FSTNoStateId.
  const Case cases[] = {{3, 2}, {4, 12}, {511, 12}, {512, 22}, {65535, 22}, {65536, 32}, {0xFFFFFE, 32},
                        {0xFFFFFF, FSTNoStateId}};
  for (const Case& c : cases) EXPECT_EQ(cnc.GetCostChainArcTable(c.rows, 10), c.cost) << c.rows;
  EXPECT_EQ(cnc.GetCostMultiArcTable(0, 5, 7), 34u);
  // A label pair used once never pays for a row.
  Fixture f;
  Ref<FSTBuild> once = BuildFst(f.heap, WithStates(2, {{0, 1, 1, 10, 0}}, {{1, FstStateDesc{FSTFlagStateIsFinal, 0}}}));
  Converted c = Convert(f.heap, once.Get(), FSTPacked3FormatCnc);
  ASSERT_FALSE(c.err);
  const auto dir = TableDirectory(c.bytes);
  ASSERT_EQ(dir.size(), 3u);
  // The arc label table stays in the directory with size 0, so the later tables keep their place
  // in it.
  EXPECT_EQ(dir[1].second, 0u);
  EXPECT_EQ(dir[2].second, 4u) << "an empty multi-arc table is its one index entry";
}

// An SLM buffer lists the output label base and the common weight before
// the parameters of every format, as VDE does.
TEST(Packed3Slm, ParametersListTheCommonWeight) {
  Fixture f;
  // The weights -100 and 100 are two different values and so suit SLM but not VDE.
  Ref<FSTBuild> fst = BuildFst(f.heap, WithStates(2, {{0, 1, 1, 7, -100}, {0, 1, 2, 8, 100}},
                                                  {{1, FstStateDesc{FSTFlagStateIsFinal, 0}}}));
  Converted c = Convert(f.heap, fst.Get(), FSTPacked3FormatSlm);
  ASSERT_FALSE(c.err) << err_LastInfo().text;
  const uint32_t parm = HeaderWord(c.bytes, FSTPacked3HdrParmOffset);
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < HeaderWord(c.bytes, parm); ++i) ids.push_back(HeaderWord(c.bytes, parm + 4 + 8 * i));
  // The list gives the order of the ids as well as their presence. The last four, 1, 3, 2 and 7,
  // are in the same order as in the DUMMY layout checked earlier.
  EXPECT_EQ(ids, (std::vector<uint32_t>{FSTPacked3ParamOutputBase, FSTPacked3ParamCommonWeight, 1, 3, 2, 7}));
}

TEST(Packed3Vde, CommonWeightAndRefusals) {
  Fixture f;
  // The weights are 7, 0 and 7, so there is one common weight besides zero, and the final weight
  // is 0.
  FstDesc d = WithStates(3, {{0, 1, 1, 5, 7}, {0, 2, 2, 6, 0}, {1, 2, 3, kEps, 7}},
                         {{2, FstStateDesc{FSTFlagStateIsFinal, 0}}});
  Ref<FSTBuild> fst = BuildFst(f.heap, d);
  Converted c = Convert(f.heap, fst.Get(), FSTPacked3FormatAutomatic);
  ASSERT_FALSE(c.err);
  EXPECT_EQ(HeaderWord(c.bytes, FSTPacked3HdrFormat), static_cast<uint32_t>(FSTPacked3FormatVde));
  EXPECT_EQ(Param(c.bytes, FSTPacked3ParamCommonWeight), 7u);
  RoundTrip(f.heap, fst.Get(), FSTPacked3FormatVde, "common weight 7");
  // Weight-free: the common weight stays at its start value, every arc reads 0.
  d.arcs[0].weight = d.arcs[2].weight = 0;
  Ref<FSTBuild> free = BuildFst(f.heap, d);
  Converted v = Convert(f.heap, free.Get(), FSTPacked3FormatVde);
  ASSERT_FALSE(v.err);
  // This is INT32_MAX, the value the statistics start from when no weight other than zero has been
  // seen.
  EXPECT_EQ(Param(v.bytes, FSTPacked3ParamCommonWeight), 0x7FFFFFFFu);
  RoundTrip(f.heap, free.Get(), FSTPacked3FormatVde, "weight-free VDE");
  // A second non-zero weight, or a final weight, is refused.
  d.arcs[0].weight = 7;
  // Now 7 and 5 are both in use and no single common weight exists.
  d.arcs[2].weight = 5;
  Ref<FSTBuild> two = BuildFst(f.heap, d);
  EXPECT_TRUE(Convert(f.heap, two.Get(), FSTPacked3FormatVde).err);
  EXPECT_STREQ(err_LastInfo().text, "Cannot encode FST in format VDE");
  d.arcs[2].weight = 7;
  // The arcs are back to the one weight 7 and the final state gets weight 3. CNC has room for
  // neither.
  d.states[2].finalWeight = 3;
  Ref<FSTBuild> final = BuildFst(f.heap, d);
  EXPECT_TRUE(Convert(f.heap, final.Get(), FSTPacked3FormatCnc).err);
  EXPECT_STREQ(err_LastInfo().text, "Cannot encode FST in format CNC");
}

}  // namespace
}  // namespace orvex

namespace orvex {
namespace {

// N states of 4 arcs: arc k of state s goes to (s * 2654435761 + k * 40503)
// mod 2^32 mod N, with input = output (s + 7k) mod 1000 and weight k; every
// 10th state is final with weight 0.
FstDesc HashedTransducer(uint32_t n) {
  // The result depends on n alone, so tests can rely on exact thresholds and digests. Weights run
  // from 0 to 3 on each state, which rules out CNC and VDE and suits SLM.
  FstDesc d;
  d.initial = 0;
  for (uint32_t s = 0; s < n; ++s) d.states[s] = FstStateDesc{s % 10 == 0 ? FSTFlagStateIsFinal : 0u, 0};
  for (uint32_t s = 0; s < n; ++s)
    for (uint32_t k = 0; k < 4; ++k) {
      // The unsigned product wraps modulo 2^32, which is well defined and the same everywhere. For
      // n = 300, state 1 has its first arc to 2654435761 mod 300 = 61 and its second to state 64.
      const uint32_t to = (s * 2654435761u + k * 40503u) % n;
      const int32_t label = static_cast<int32_t>((s + 7 * k) % 1000);
      d.arcs.push_back({s, to, label, label, static_cast<FSTWeight>(k)});
    }
  return d;
}

// Once labels repeat often enough for the multi-arc table to pay (SLM from
// 2255 states of the hashed transducer, GENERIC later), runs of arcs with
// different weights are written: SLM and GENERIC rows keep each arc's weight,
// so such a run is no fault.
TEST(Packed3Weights, RunsOfArcsWithDifferentWeights) {
  Fixture f;
  struct Case {
    uint32_t states;
    uint32_t format;
    bool runRows;  // the multi-arc table has rows
  };
  // The pairs 2254 and 2255 sit on both sides of the point where the run table starts to pay for
  // SLM, so a change in the cost rules shows up here. GENERIC still has no rows at 2255 states and
  // has them at 25000.
  const Case cases[] = {{2254, FSTPacked3FormatSlm, false},  {2255, FSTPacked3FormatSlm, true},
                        {2254, FSTPacked3FormatAutomatic, false}, {2255, FSTPacked3FormatAutomatic, true},
                        {2255, FSTPacked3FormatGeneric, false}, {25000, FSTPacked3FormatGeneric, true}};
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.states) + " states, format " + std::to_string(c.format);
    Ref<FSTBuild> fst = BuildFst(f.heap, HashedTransducer(c.states));
    Converted v = Convert(f.heap, fst.Get(), c.format);
    ASSERT_FALSE(v.err) << what << ": " << err_LastInfo().text;
    const uint32_t stored = HeaderWord(v.bytes, FSTPacked3HdrFormat);
    // The automatic choice has to arrive at SLM for this transducer.
    EXPECT_EQ(stored, c.format == FSTPacked3FormatGeneric ? FSTPacked3FormatGeneric : FSTPacked3FormatSlm) << what;
    const auto dir = TableDirectory(v.bytes);
    ASSERT_GE(dir.size(), 3u) << what;
    EXPECT_EQ(dir[2].first, stored == FSTPacked3FormatSlm ? FSTPacked3TableWeightedMultiArc : FSTPacked3TableWideMultiArc);
    // An empty run table still holds one index entry of 4 bytes, so more than 4 bytes means that
    // there are rows.
    EXPECT_EQ(dir[2].second > 4, c.runRows) << what << ": run table of " << dir[2].second << " bytes";
    RoundTrip(f.heap, fst.Get(), c.format, what);
  }
}

// Seeds of the packed3 fuzz target: one converted buffer per format.
TEST(Packed3Builder, FuzzSeedsOfEveryFormat) {
  Fixture f;
  FstDesc d = WordList(6, 20, false);
  // An epsilon self-loop on the initial state, so the seeds also hold a state with an epsilon arc.
  d.arcs.push_back({0, 0, kEps, 3, 0});
  Ref<FSTBuild> light = BuildFst(f.heap, d);
  // Tail arcs have an epsilon output, which is not positive, so they keep weight 0 and remain
  // chains. The weight 4 goes to the arcs out of state 0.
  for (FstArcDesc& a : d.arcs) a.weight = a.output > 0 ? 4 : 0;
  Ref<FSTBuild> common = BuildFst(f.heap, d);
  // The outputs 1 to 6 give weights from -300 to -1800, all different from zero and within the
  // range of SLM. Each description is built before the next change, so the three FSTs share their
  // shape and differ in weights.
  for (FstArcDesc& a : d.arcs) a.weight = a.output > 0 ? -300 * a.output : 0;
  Ref<FSTBuild> weighted = BuildFst(f.heap, d);
  const std::pair<FST*, uint32_t> cases[] = {{light.Get(), FSTPacked3FormatDummy},
                                             {light.Get(), FSTPacked3FormatCnc},
                                             {common.Get(), FSTPacked3FormatVde},
                                             {weighted.Get(), FSTPacked3FormatSlm},
                                             {weighted.Get(), FSTPacked3FormatGeneric}};
  for (const auto& c : cases) {
    Converted v = Convert(f.heap, c.first, c.second);
    ASSERT_FALSE(v.err) << c.second << ": " << err_LastInfo().text;
    // The header has to name the requested format, since the seed's file name is taken from it.
    EXPECT_EQ(HeaderWord(v.bytes, FSTPacked3HdrFormat), c.second);
    WriteFuzzSeed("fst_packed3", std::string("converted_") + FSTBasePacked3_BorrowStringFromFormat(c.second), v.bytes);
  }
}

}  // namespace
}  // namespace orvex

namespace orvex {
namespace {

// The 64-bit FNV-1a hash: each byte is mixed in by exclusive or and then multiplied, with the
// product wrapping at 64 bits. The order of the two steps is part of the definition; swapping them
// would change the digests listed below.
uint64_t Fnv1a64(const Bytes& b) {
  uint64_t h = 14695981039346656037ull;
  for (uint8_t c : b) h = (h ^ c) * 1099511628211ull;
  return h;
}

// The hashed transducer with labels mod `labels` and weights k times
// `weightStep`: few labels make runs of arcs repeat, so the multi-arc table
// fills; weights 0 or one common weight open CNC and VDE.
FstDesc HashedVariant(uint32_t n, uint32_t labels, int32_t weightStep) {
  FstDesc d = HashedTransducer(n);
  for (FstArcDesc& a : d.arcs) {
    a.input = a.output = static_cast<int32_t>(static_cast<uint32_t>(a.input) % labels);
    // Weight 0 stays 0. A step of 0 clears the other weights and a positive step replaces each of
    // them by the step itself, so with 5 the weights 1, 2 and 3 all become 5 and the FST has one
    // common weight.
    a.weight = a.weight == 0 ? 0 : static_cast<FSTWeight>(weightStep == 0 ? 0 : weightStep > 0 ? weightStep : a.weight);
  }
  return d;
}

// One state of n arcs over four final states, labels and weights repeating
// so the same runs of arcs recur along it: states of more than 256 arcs
// take the run filter's direct path, smaller ones its prefix hashes.
FstDesc Fanout(uint32_t n) {
  FstDesc d;
  d.initial = 0;
  d.states[0] = {};
  for (uint32_t t = 1; t <= 4; ++t) d.states[t] = FstStateDesc{FSTFlagStateIsFinal, 0};
  // Labels repeat after 6 arcs, targets after 4 and weights after 3, so the whole pattern comes
  // back every 12 arcs.
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t label = static_cast<int32_t>(i % 6 + 1);
    d.arcs.push_back({0, 1 + i % 4, label, label, static_cast<FSTWeight>(i % 3)});
  }
  return d;
}

// Label rows stay found as the index grows through many rebuilds, including
// keys that differ in one field only and keys that hash alike; a key never
// added is not found, and adding a key again gives its first row.
TEST(Packed3Tables, LabelRowsAreFoundAcrossGrowth) {
  TestHeap th;
  {
    FSTPacked3TableRecord t(FSTPacked3TableWideArcLabel);
    ASSERT_FALSE(t.Init(th.Allocator()));
    std::vector<std::array<int32_t, 3>> keys;
    for (int32_t i = 0; i < 3000; ++i) {
      keys.push_back({i, -i, 0});
      keys.push_back({i, -i, 1});       // weight alone differs
      keys.push_back({-i - 1, i, 0});   // negative input
      // (input, output + 2309) and (input + 1, output) hash alike before mixing
      keys.push_back({i, 2309 + i, 7});
      keys.push_back({i + 1, i, 7 + 2309 * 2309});
    }
    // Some generated keys may coincide. A repeated key would return its earlier row, and the check
    // that row k belongs to key k would fail, so duplicates are removed first.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    for (size_t k = 0; k < keys.size(); ++k) {
      uint32_t row = 0;
      ASSERT_FALSE(t.FindOrAdd(keys[k][0], keys[k][1], keys[k][2], &row));
      ASSERT_EQ(row, k);
    }
    ASSERT_EQ(t.NbrRows(), keys.size());
    // The second pass runs when the index has its final size. Find and FindOrAdd both have to give
    // the first row, and the row count must not change.
    for (size_t k = 0; k < keys.size(); ++k) {
      EXPECT_EQ(t.Find(keys[k][0], keys[k][1], keys[k][2]), k);
      uint32_t row = 0;
      ASSERT_FALSE(t.FindOrAdd(keys[k][0], keys[k][1], keys[k][2], &row));
      EXPECT_EQ(row, k);
    }
    EXPECT_EQ(t.NbrRows(), keys.size());
    // The labels (5, -5) were added with weights 0 and 1 but not 2.
    EXPECT_EQ(t.Find(5, -5, 2), FSTNoStateId);
    // Negative inputs go down to -3000, so this key lies one step outside the range.
    EXPECT_EQ(t.Find(-3001, 3000, 1), FSTNoStateId);
  }
  // The table is destroyed with the inner block; blocks still live here would come from one of the
  // index's rebuilds.
  EXPECT_EQ(th.LiveBlocks(), 0u);
}

// The bytes of every format of a set of generated FSTs, as digests taken
// before the conversion was made faster: the speed-ups keep the output byte
// for byte. A format that refuses an FST is recorded with size 0.
TEST(Packed3Builder, OutputBytesStayTheSame) {
  Fixture f;
  struct Source {
    std::string name;
    FstDesc desc;
  };
  // The order of the sources and of the formats fixes the order of the lines in the expected text,
  // so a new entry has to be added at the same place in both.
  std::vector<Source> sources;
  // The sizes include 2254 and 2255, the two sides of the point where SLM starts to use its run
  // table.
  for (uint32_t n : {300u, 2254u, 2255u, 25000u}) {
    sources.push_back({"hashed " + std::to_string(n), HashedTransducer(n)});
    sources.push_back({"hashed37 " + std::to_string(n), HashedVariant(n, 37, 1)});
    sources.push_back({"hashed37/0 " + std::to_string(n), HashedVariant(n, 37, 0)});
    sources.push_back({"hashed37/5 " + std::to_string(n), HashedVariant(n, 37, 5)});
  }
  // Of these seeds 17 and 77 have weights, as their remainder by 4 is 1. Their CNC and VDE lines
  // in the expected text are therefore refusals.
  for (uint32_t seed : {3u, 17u, 40u, 77u}) {
    RandomFstOptions o;
    o.states = 20 + seed * 3;
    o.maxArcsPerState = 1 + seed % 6;
    o.alphabet = 3 + seed % 5;
    o.acyclic = seed % 2 != 0;
    o.epsilons = seed % 3 == 0;
    o.weights = seed % 4 == 1;
    sources.push_back({"seed " + std::to_string(seed), RandomFstDesc(seed, o)});
  }
  sources.push_back({"words 30", WordList(30, 5)});
  // The two sizes are the last one with prefix hashes and the first one on the direct path, so
  // both ways of finding runs are covered.
  for (uint32_t n : {256u, 257u}) sources.push_back({"fanout " + std::to_string(n), Fanout(n)});
  const uint32_t formats[] = {FSTPacked3FormatAutomatic, FSTPacked3FormatDummy, FSTPacked3FormatCnc,
                              FSTPacked3FormatVde,       FSTPacked3FormatSlm,   FSTPacked3FormatGeneric};
  std::string got;
  for (const Source& s : sources) {
    Ref<FSTBuild> fst = BuildFst(f.heap, s.desc);
    for (uint32_t format : formats) {
      Converted c = Convert(f.heap, fst.Get(), format);
      char line[96];
      // A refused conversion prints size 0 and digest 0, so a format that begins or stops
      // accepting a source changes the text too.
      std::snprintf(line, sizeof line, "%s/%u %zu %016llx\n", s.name.c_str(), format, c.err ? 0 : c.bytes.size(),
                    static_cast<unsigned long long>(c.err ? 0 : Fnv1a64(c.bytes)));
      got += line;
    }
  }
  // The number after the slash is the requested format. The line of format 0 repeats the line of
  // the format that was chosen: "hashed 300/0" equals "hashed 300/3", while "hashed37/0 300/0"
  // equals "hashed37/0 300/2". A deliberate change to the written bytes needs new digests here.
  const char* const expected =
      "hashed 300/0 8420 b17232cad51d1043\n"
      "hashed 300/1 25476 d9874a28a20a452e\n"
      "hashed 300/2 0 0000000000000000\n"
      "hashed 300/5 0 0000000000000000\n"
      "hashed 300/3 8420 b17232cad51d1043\n"
      "hashed 300/4 8296 aa9446d942efd4b6\n"
      "hashed37 300/0 6112 e6457721e2e7694c\n"
      "hashed37 300/1 11964 253aa40abd2e8508\n"
      "hashed37 300/2 0 0000000000000000\n"
      "hashed37 300/5 6112 e6457721e2e7694c\n"
      "hashed37 300/3 6500 3c06253ece03b82c\n"
      "hashed37 300/4 7316 ca4129b618cb9450\n"
      "hashed37/0 300/0 6052 5dcc3dc56d012df8\n"
      "hashed37/0 300/1 11520 462d140efb37b039\n"
      "hashed37/0 300/2 6052 5dcc3dc56d012df8\n"
      "hashed37/0 300/5 6060 58f568636f6c5af9\n"
      "hashed37/0 300/3 6504 457f70ecb48edfa5\n"
      "hashed37/0 300/4 7232 7d9eac6eba0ba762\n"
      "hashed37/5 300/0 6112 e9dc3dbb02952d88\n"
      "hashed37/5 300/1 11964 b2c12561abda0bfc\n"
      "hashed37/5 300/2 0 0000000000000000\n"
      "hashed37/5 300/5 6112 e9dc3dbb02952d88\n"
      "hashed37/5 300/3 6500 feea3b7a0db4ed14\n"
      "hashed37/5 300/4 7316 4da7755cc252a704\n"
      "hashed 2254/0 64528 bb01009c669a5062\n"
      "hashed 2254/1 130204 97ed89676b21c896\n"
      "hashed 2254/2 0 0000000000000000\n"
      "hashed 2254/5 0 0000000000000000\n"
      "hashed 2254/3 64528 bb01009c669a5062\n"
      "hashed 2254/4 64136 a09d9bde67d63b29\n"
      "hashed37 2254/0 42472 0585a1b4c7e753db\n"
      "hashed37 2254/1 83092 f50073ebd8d6d63e\n"
      "hashed37 2254/2 0 0000000000000000\n"
      "hashed37 2254/5 42472 0585a1b4c7e753db\n"
      "hashed37 2254/3 39412 ca5548d92712de4d\n"
      "hashed37 2254/4 41208 62af5288dd95333a\n"
      "hashed37/0 2254/0 37644 658c07827cfc471d\n"
      "hashed37/0 2254/1 82648 b68f00558d623986\n"
      "hashed37/0 2254/2 37644 658c07827cfc471d\n"
      "hashed37/0 2254/5 37668 28b1030919f8b512\n"
      "hashed37/0 2254/3 38564 470bb368b63840e2\n"
      "hashed37/0 2254/4 39804 1909bfd32ac88613\n"
      "hashed37/5 2254/0 42472 263370b98fdb904f\n"
      "hashed37/5 2254/1 83092 cbeae584fdcd1b52\n"
      "hashed37/5 2254/2 0 0000000000000000\n"
      "hashed37/5 2254/5 42472 263370b98fdb904f\n"
      "hashed37/5 2254/3 39412 574276b5e07db8b5\n"
      "hashed37/5 2254/4 41208 8fc8c6c80051f956\n"
      "hashed 2255/0 64844 0cb5f9d8a879a6b3\n"
      "hashed 2255/1 130240 12329c68e9fb587c\n"
      "hashed 2255/2 0 0000000000000000\n"
      "hashed 2255/5 0 0000000000000000\n"
      "hashed 2255/3 64844 0cb5f9d8a879a6b3\n"
      "hashed 2255/4 64436 2cd2e9daacc89327\n"
      "hashed37 2255/0 42488 7accbfad2ce57f2f\n"
      "hashed37 2255/1 83128 6d6c6663c7aa7775\n"
      "hashed37 2255/2 0 0000000000000000\n"
      "hashed37 2255/5 42488 7accbfad2ce57f2f\n"
      "hashed37 2255/3 39260 d8fde99897f3541e\n"
      "hashed37 2255/4 41052 2aff883aa211668c\n"
      "hashed37/0 2255/0 37468 b91498ff817b2386\n"
      "hashed37/0 2255/1 82684 20b88b27af15da7d\n"
      "hashed37/0 2255/2 37468 b91498ff817b2386\n"
      "hashed37/0 2255/5 37496 91c65e71ff470126\n"
      "hashed37/0 2255/3 38416 a11f18f5ae4972db\n"
      "hashed37/0 2255/4 39632 fdcbc91b1a0f8d03\n"
      "hashed37/5 2255/0 42488 776028ec54e32a13\n"
      "hashed37/5 2255/1 83128 ee6a938bfec94479\n"
      "hashed37/5 2255/2 0 0000000000000000\n"
      "hashed37/5 2255/5 42488 776028ec54e32a13\n"
      "hashed37/5 2255/3 39260 465077729893a0d2\n"
      "hashed37/5 2255/4 41052 b7251fdbc47172c4\n"
      "hashed 25000/0 447760 43dc79836a728425\n"
      "hashed 25000/1 958156 80b55a9b91d1f3ac\n"
      "hashed 25000/2 0 0000000000000000\n"
      "hashed 25000/5 0 0000000000000000\n"
      "hashed 25000/3 447760 43dc79836a728425\n"
      "hashed 25000/4 463760 140f273cc6a59a96\n"
      "hashed37 25000/0 471740 a0e3c26bf72f4a37\n"
      "hashed37 25000/1 911044 db5e827e97c39eca\n"
      "hashed37 25000/2 0 0000000000000000\n"
      "hashed37 25000/5 471740 a0e3c26bf72f4a37\n"
      "hashed37 25000/3 398160 9e9b4cc0e3902def\n"
      "hashed37 25000/4 400020 6bed326162624ff4\n"
      "hashed37/0 25000/0 394320 6a7254d17000873f\n"
      "hashed37/0 25000/1 910600 38df875824c854ad\n"
      "hashed37/0 25000/2 394320 6a7254d17000873f\n"
      "hashed37/0 25000/5 394328 a58b09af2506b252\n"
      "hashed37/0 25000/3 397672 c3163648d8cc1b91\n"
      "hashed37/0 25000/4 396816 d690dc76b244ffa3\n"
      "hashed37/5 25000/0 471740 d952fad53fa6c673\n"
      "hashed37/5 25000/1 911044 4c1cd997f256e4ce\n"
      "hashed37/5 25000/2 0 0000000000000000\n"
      "hashed37/5 25000/5 471740 d952fad53fa6c673\n"
      "hashed37/5 25000/3 398160 5c1843c11a6fb1c3\n"
      "hashed37/5 25000/4 400020 a8b882a5813f9b34\n"
      "seed 3/0 280 0284f49f5adad120\n"
      "seed 3/1 580 615c2d4260e39f2a\n"
      "seed 3/2 280 0284f49f5adad120\n"
      "seed 3/5 300 2d42930fc558e011\n"
      "seed 3/3 300 871f7f7f4675d661\n"
      "seed 3/4 296 b447812709ecb63a\n"
      "seed 17/0 656 bf51fc93afb5f2a0\n"
      "seed 17/1 1792 271505aeb72498a5\n"
      "seed 17/2 0 0000000000000000\n"
      "seed 17/5 0 0000000000000000\n"
      "seed 17/3 656 bf51fc93afb5f2a0\n"
      "seed 17/4 720 d5b0cf6533f44e9f\n"
      "seed 40/0 1760 a168b567768d1084\n"
      "seed 40/1 4044 b3d54c6efa6b28ac\n"
      "seed 40/2 1760 a168b567768d1084\n"
      "seed 40/5 2000 55c94c1738196da3\n"
      "seed 40/3 1900 0999f2c0cc23593e\n"
      "seed 40/4 1916 4e2e9806fe4edecc\n"
      "seed 77/0 2100 992bbc29a7e9c17a\n"
      "seed 77/1 6348 021f80efcbd2b6c6\n"
      "seed 77/2 0 0000000000000000\n"
      "seed 77/5 0 0000000000000000\n"
      "seed 77/3 2100 992bbc29a7e9c17a\n"
      "seed 77/4 2260 f86c96a217d9208d\n"
      "words 30/0 648 a720212628458a40\n"
      "words 30/1 1292 4a1ad42a56f49893\n"
      "words 30/2 0 0000000000000000\n"
      "words 30/5 0 0000000000000000\n"
      "words 30/3 648 a720212628458a40\n"
      "words 30/4 656 068fe577e769dfe6\n"
      "fanout 256/0 1204 ffff8a77ba5199b9\n"
      "fanout 256/1 2312 c1dab679a28bb68c\n"
      "fanout 256/2 0 0000000000000000\n"
      "fanout 256/5 0 0000000000000000\n"
      "fanout 256/3 1204 ffff8a77ba5199b9\n"
      "fanout 256/4 1676 d8339500da6ad4a4\n"
      "fanout 257/0 1208 782616a7815ccce8\n"
      "fanout 257/1 2320 354eef66e540674c\n"
      "fanout 257/2 0 0000000000000000\n"
      "fanout 257/5 0 0000000000000000\n"
      "fanout 257/3 1208 782616a7815ccce8\n"
      "fanout 257/4 1680 0c4d5ebb1cb49c85\n";
  // Compared as one string, so a missing or additional line fails as well as a changed digest.
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace orvex

// Helpers of the grammar compiler tests: transcription tables and stores
// made from label lists, a test fixture over the counting heap, and a
// word grammar built from a description.
#ifndef ORVEX_TESTS_GRAMMAR_COMPILER_COMPILER_SUPPORT_H
#define ORVEX_TESTS_GRAMMAR_COMPILER_COMPILER_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <utility>
#include <vector>

#include "fst/fst.h"
#include "fst/fst_state.h"
#include "grammar/compiler/fst_transcriptions.h"
#include "support/fst_testkit.h"
#include "support/test_heap.h"

namespace orvex {

using Labels = std::vector<uint16_t>;

inline FSTCompilerTranscription* NewTrans(OOCAllocator& heap, const Labels& labels) {
  FSTCompilerTranscription* t = nullptr;
  EXPECT_EQ(FSTCompilerTranscription_Create(heap, labels.data(), uint16_t(labels.size()), &t).code, 0u);
  return t;
}

// Slot w holds words[w]; an empty list gives an empty transcription.
inline Ref<FSTTranscriptions> MakeTable(OOCAllocator& heap, const std::vector<Labels>& words) {
  FSTTranscriptions* t = nullptr;
  EXPECT_EQ(FSTTranscriptions::Create(heap, heap, uint32_t(words.size()), &t).code, 0u);
  for (uint32_t w = 0; w < words.size(); ++w) t->SetSlot(w, NewTrans(heap, words[w]));
  return Ref<FSTTranscriptions>::Adopt(t);
}

inline Ref<FSTTranscriptions2> MakeStore(OOCAllocator& heap) {
  FSTTranscriptions2* s = nullptr;
  EXPECT_EQ(FSTTranscriptions2::Create(heap, heap, &s).code, 0u);
  return Ref<FSTTranscriptions2>::Adopt(s);
}

inline bool operator==(const FSTArc& a, const FSTArc& b) {
  return a.target == b.target && a.input == b.input && a.output == b.output && a.weight == b.weight;
}
inline std::ostream& operator<<(std::ostream& os, const FSTArc& a) {
  return os << "{->" << a.target << " " << a.input << ":" << a.output << "/" << a.weight << "}";
}

// A description with initial state 0.
inline FstDesc Desc(std::map<uint32_t, FstStateDesc> states, std::vector<FstArcDesc> arcs) {
  FstDesc d;
  d.initial = 0;
  d.states = std::move(states);
  d.arcs = std::move(arcs);
  return d;
}

// One fetched state as plain values.
struct StateArcs {
  bool present = false;
  uint32_t flags = 0;
  FSTWeight finalWeight = 0;
  std::vector<FSTArc> epsilonArcs;
  std::vector<FSTArc> arcs;
};
StateArcs Arcs(FST* fst, uint32_t id);

// Largest state id and arc count met by WalkAll.
struct WalkResult {
  uint32_t maxId = 0;
  uint32_t maxArcs = 0;
  uint32_t states = 0;
};
// Fetches every state reachable from the initial one (breadth first);
// returns the first error, holding nothing afterwards.
Error WalkAll(FST* fst, WalkResult* result);
// The reachable part as a description (states and arcs in walk order).
FstDesc ReadAll(FST* fst);

struct CompilerTest : ::testing::Test {
  TestHeap heap;
  OOCAllocator& A() { return heap.Allocator(); }
  void TearDown() override { EXPECT_EQ(heap.LiveBlocks(), 0u); }
};

}  // namespace orvex

#endif

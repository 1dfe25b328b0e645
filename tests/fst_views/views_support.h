// Shared helpers of the view tests: a pooled source whose fetched states
// carry one reference (so views change them in place) and count the
// fetches per id, helpers to fetch a state into plain values, and OpenFst
// pipelines over two FST texts.
#ifndef ORVEX_TESTS_FST_VIEWS_VIEWS_SUPPORT_H
#define ORVEX_TESTS_FST_VIEWS_VIEWS_SUPPORT_H

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fst/fst_build.h"
#include "fst/fst_state.h"
#include "support/fst_openfst.h"
#include "support/fst_testkit.h"
#include "support/test_heap.h"

namespace orvex {

// Serves the states of an FSTBuild through the base FetchState, which
// copies them into pooled states held only by the caller.
class PooledFst : public FST {
 public:
  PooledFst(OOCAllocator* mem, FSTBuild* inner) : FST(mem, &inner->Heap()), m_inner(inner) {
    m_inner->IncRefCount();
    m_type = inner->GetType();
  }
  ~PooledFst() override { m_inner->DecRefCount(); }
  static Ref<PooledFst> Make(OOCAllocator& heap, FSTBuild* inner);

  Error GetInitialStateId(uint32_t* id) override { return m_inner->GetInitialStateId(id); }
  Error GetMaxStateId(uint32_t* id) override { return m_inner->GetMaxStateId(id); }
  Error GetStateFlags(uint32_t id, uint32_t* f) override { return m_inner->GetStateFlags(id, f); }
  Error GetFinalStateWeight(uint32_t id, FSTWeight* w) override {
    return m_inner->GetFinalStateWeight(id, w);
  }
  Error OpenArcs(uint32_t id, FSTArcIterator** it) override { return m_inner->OpenArcs(id, it); }
  Error CloseArcs(FSTArcIterator* it) override { return m_inner->CloseArcs(it); }
  FSTMemoryInfo GetMemoryInfo() override { return {0, 0}; }
  Error FetchState(uint32_t id, uint32_t query, FSTState** state) override {
    ++fetches[id];
    return FST::FetchState(id, query, state);
  }
  Error Reset() override {
    ++resets;
    return kOk;
  }
  std::map<uint32_t, int> fetches;
  int resets = 0;

 private:
  FSTBuild* m_inner;
};

struct StateView {
  bool present = false;
  uint32_t flags = 0;
  FSTWeight weight = 0;
  std::vector<FSTArc> epsilonArcs, arcs;
};

// Fetches with the query and gives the state back; a failing fetch fails the test.
StateView Fetch(FST* fst, uint32_t id, uint32_t query = FSTQueryAny);

bool SameArc(const FSTArc& a, const FSTArc& b);

// A description with initial state 0, from its states and arcs.
FstDesc DescOf(std::map<uint32_t, FstStateDesc> states, std::vector<FstArcDesc> arcs);
// The same with the arcs given first.
inline FstDesc DescOfArcs(std::vector<FstArcDesc> arcs, std::map<uint32_t, FstStateDesc> states) {
  return DescOf(std::move(states), std::move(arcs));
}
std::vector<std::vector<int32_t>> Labels(const std::vector<FSTArc>& arcs);

// A temporary file with the given content, removed at destruction.
class TempFile {
 public:
  explicit TempFile(const std::string& content);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

// Runs an OpenFst pipeline once per input in one shell: the pipeline reads
// its input as $IN and, when sides are given, a second file as $IN.side.
// Returns the output of each run.
std::vector<std::string> RunEach(const std::string& pipeline, const std::vector<std::string>& inputs,
                                 const std::vector<std::string>& sides = {});

// The trim parts (fstconnect) of many FSTs, in one shell.
std::vector<FstDesc> ConnectEach(const std::vector<FstDesc>& descs);

// The paths of an OpenFst pipeline's printed result (a text read back).
PathMap PathsOfText(OOCAllocator& heap, const std::string& text, uint32_t type);

// Adopts the object a Create call made; *v is read after the call.
template <class V>
Ref<V> Adopt(Error err, V** v) {
  EXPECT_EQ(err.code, 0u);
  EXPECT_NE(*v, nullptr);
  return Ref<V>::Adopt(*v);
}

struct ViewsTest : ::testing::Test {
  TestHeap heap;
  OOCAllocator& A() { return heap.Allocator(); }
  void TearDown() override { EXPECT_EQ(heap.LiveBlocks(), 0u); }
};

}  // namespace orvex

#endif

/*
 * Exercises a loaded model: walking the phonetic tree from units to state numbers, finding the
 * best Gaussian of a state, moving between run states, and archiving and restoring environment
 * adaptation. Expected states follow from the builder's small tree, while the Gaussian results are
 * computed a second time by plain search. The run-state rules bind the adaptation tests: Start
 * needs a second reference, silence means are updated between Start and Finish, and Archive and
 * Reset must wait until the model is idle.
 */
#include <gtest/gtest.h>

#include <vector>

#include "acmod/acmod.h"
#include "acmod_test_util.h"
#include "support/block_bytes.h"

namespace orvex {

namespace {

using U16 = std::vector<uint16_t>;

// Returns the states of n units from position at. The pointer leads into the middle of seq because
// the units on either side of the span serve as its contexts, so at must be at least 1 and a unit
// must follow the span. The second call passes no output and has to report the same count. The
// answer must fit into 64 states.
U16 Trans(AcMod* m, const U16& seq, uint32_t at, uint32_t n, uint32_t flags) {
  uint16_t out[64] = {};
  uint16_t count = 0, counted = 0;
  EXPECT_FALSE(m->FillOutStateTrans(seq.data() + at, n, flags, out, &count)) << LastText();
  EXPECT_FALSE(m->FillOutStateTrans(seq.data() + at, n, flags, nullptr, &counted));
  EXPECT_EQ(count, counted);
  return U16(out, out + count);
}

// Units: 0 "#", 1 "a", 2 "b", 3 ",", 4 unknown (see tiny_acmod.h for the tree).
TEST(AcModTreeTest, StateTransitionsOfSpans) {
  TinyAcModBuilder b;
  b.roots[6] = 6;  // unit 3 asks the word-end question too, but is not a word-boundary unit
  LoadedAcMod m(b);
  ASSERT_NE(m.model, nullptr);
  // Traced for the span 1 1 2 at position 1: the first 1 follows 0 and gives 4 5, the second
  // follows 1 and gives 3 5, and 2 gives 6 8. Flag 2 makes the span end a word, which turns the
  // answer for 2 into 6 7 7; flag 1 alone changes nothing here.
  const U16 seq = {0, 1, 1, 2, 3, 0};
  struct Case {
    uint32_t at, n, flags;
    U16 want;
  } cases[] = {
      {1, 3, 0, {4, 5, 3, 5, 6, 8}},
      {1, 3, 2, {4, 5, 3, 5, 6, 7, 7}},
      {1, 3, 1, {4, 5, 3, 5, 6, 8}},
      {3, 1, 3, {6, 7, 7}},
      {4, 1, 3, {8}},  // unit 3 is not below the word-boundary unit count
  };
  for (const Case& c : cases) EXPECT_EQ(Trans(m.model, seq, c.at, c.n, c.flags), c.want) << c.at << " " << c.flags;
}

TEST(AcModTreeTest, ExplicitContextsAndCapacity) {
  LoadedAcMod m;
  const U16 span = {1, 2};
  uint16_t out[8] = {}, counts[2] = {};
  uint16_t total = 0;
  // Left context 1 and right context 0 are passed in instead of being read around the span,
  // followed by the flags and the room in out. The full answer is 3 5 6 7 7, but only three states
  // are written. The call still succeeds with a total of 5, so a caller must compare total with
  // its capacity.
  ASSERT_FALSE(m->FillOutStateTransContext(span.data(), span.data() + 2, 1, 0, 2, 3, out, &total, counts));
  EXPECT_EQ(total, 5u);
  EXPECT_EQ(U16(out, out + 3), (U16{3, 5, 6}));
  EXPECT_EQ(out[3], 0u);
  EXPECT_EQ(counts[0], 2u);
  EXPECT_EQ(counts[1], 3u);
  // A left context above the unknown unit is read as the unknown unit.
  ASSERT_FALSE(m->FillOutStateTransContext(span.data(), span.data() + 1, 90, 0, 0, 8, out, &total, nullptr));
  EXPECT_EQ(U16(out, out + total), (U16{4, 5}));

  VX_TRANSCRIPTION t{VX_TRANSTYPE_SPEECH_UNITS, span.data(), 4};
  StateSequence* seq = nullptr;
  ASSERT_FALSE(m->FetchStateSequence(&t, 1, 0, 2, &seq));
  EXPECT_EQ(seq->unitCount, 2u);
  EXPECT_EQ(U16(seq->states, seq->states + seq->stateCount), (U16{3, 5, 6, 7, 7}));
  EXPECT_EQ(seq->unitStateCounts[1], 3u);
  ASSERT_FALSE(m->ReturnStateSequence(seq));
  // A unit the model does not have.
  const U16 bad = {1, 77};
  // seq still holds the pointer given back above, so the null check proves that a failed fetch
  // clears its output.
  t.data = bad.data();
  EXPECT_TRUE(m->FetchStateSequence(&t, 1, 0, 0, &seq));
  EXPECT_EQ(seq, nullptr);
}

TEST(AcModTreeTest, ContextIndependentStatesAndLeaves) {
  LoadedAcMod m;
  uint16_t ci = 0;
  ASSERT_FALSE(m->GetCIStateIndex(1, 0, &ci));
  EXPECT_EQ(ci, 4u);  // the left context is read as the unknown unit
  ASSERT_FALSE(m->GetCIStateIndex(2, 1, &ci));
  EXPECT_EQ(ci, 8u);
  uint16_t leaves[8] = {}, n = 0;
  // A null output asks only for the number of leaves. Unit 1's first position can end in 3 or 4,
  // depending on the left context, hence 2.
  ASSERT_FALSE(m->FillOutLeaveStates(1, 0, nullptr, &n));
  EXPECT_EQ(n, 2u);
  ASSERT_FALSE(m->FillOutLeaveStates(2, 1, leaves, &n));
  EXPECT_EQ(U16(leaves, leaves + n), (U16{7, 8}));
  EXPECT_EQ(m->GetCIStateIndex(1, 2, &ci).Kind(), static_cast<uint32_t>(VX_ERRKIND_ARG));
  EXPECT_EQ(m->GetCIStateIndex(9, 0, &ci).Kind(), static_cast<uint32_t>(VX_ERRKIND_ARG));
}

TEST(AcModTreeTest, WalksEndingOnANonLeaf) {
  TinyAcModBuilder b;
  // The model still loads with this kind; the walk over unit 1 is what refuses it. The
  // context-independent lookup of the unit's second position goes on answering 5.
  b.nodes[4].kind = -127;
  LoadedAcMod m(b);
  const U16 seq = {0, 1, 0};
  uint16_t out[8], n = 0;
  Error e = m->FillOutStateTrans(seq.data() + 1, 1, 0, out, &n);
  EXPECT_EQ(e.Kind(), static_cast<uint32_t>(VX_ERRKIND_DATA));
  EXPECT_EQ(LastText(), "Wrong PhoneticTree");
  uint16_t ci = 0;
  EXPECT_FALSE(m->GetCIStateIndex(1, 1, &ci));
  EXPECT_EQ(ci, 5u);
}

TEST(AcModTreeTest, ModelWithoutTreeTablesRefusesWalks) {
  TinyAcModBuilder b;
  b.writeTree = false;
  LoadedAcMod m(b);
  ASSERT_NE(m.model, nullptr);
  uint16_t ci = 0;
  EXPECT_EQ(m->GetCIStateIndex(1, 0, &ci).Kind(), static_cast<uint32_t>(VX_ERRKIND_NOT_SUPPORTED));
}

// Holds the buffers for one multi-context call. The work record points into this same object, so a
// Multi must be used where it was built: a copy would still point at the original's buffers.
// maxSeq must not exceed 4 nor maxStates 32, the sizes of the arrays.
struct Multi {
  U16 cand;
  MultiContextSequence seqs[4];
  uint16_t states[32];
  MultiContextWork w;
  Multi(const U16& c, uint16_t maxSeq, uint16_t maxStates) : cand(c) {
    w = MultiContextWork{0, maxSeq, maxStates, 0, -1, cand.data(), static_cast<uint16_t>(cand.size()), seqs, states};
  }
  U16 States(uint32_t i) const { return U16(seqs[i].states, seqs[i].states + seqs[i].stateCount); }
  U16 Cands(uint32_t i) const { return U16(seqs[i].candidates, seqs[i].candidates + seqs[i].candidateCount); }
};

TEST(AcModTreeTest, MultiContextSequences) {
  TinyAcModBuilder b;
  b.stateCounts[3] = 0;
  LoadedAcMod m(b);
  const U16 centre = {1};
  {  // Candidates split on the left-context question.
    // Left contexts 0 and 2 lead unit 1 to 4 5, and 1 leads it to 3 5, so four candidates form two
    // groups. A group keeps input order and duplicates: the 1 given twice is listed twice.
    Multi x({0, 1, 2, 1}, 4, 32);
    ASSERT_FALSE(m->FillOutMultiTriphoneStateTrans(centre.data(), 3, &x.w)) << LastText();
    ASSERT_EQ(x.w.sequenceCount, 2u);
    EXPECT_EQ(x.States(0), (U16{4, 5}));
    EXPECT_EQ(x.Cands(0), (U16{0, 2}));
    EXPECT_EQ(x.States(1), (U16{3, 5}));
    EXPECT_EQ(x.Cands(1), (U16{1, 1}));
    EXPECT_EQ(x.seqs[1].states, x.states + 2);
  }
  {  // All give one answer: one sequence, candidates in their order.
    Multi x({2, 0}, 4, 32);
    ASSERT_FALSE(m->FillOutMultiTriphoneStateTrans(centre.data(), 1, &x.w));
    ASSERT_EQ(x.w.sequenceCount, 1u);
    EXPECT_EQ(x.Cands(0), (U16{2, 0}));
  }
  {  // The word-end question of "b" follows the flags.
    Multi x({0}, 4, 32);
    const U16 bee = {2};
    ASSERT_FALSE(m->FillOutMultiTriphoneStateTrans(bee.data(), 2, &x.w));
    EXPECT_EQ(x.States(0), (U16{6, 7, 7}));
  }
  {  // A unit without states.
    Multi x({0}, 4, 32);
    const U16 comma = {3};
    // Flags of 0 are refused for unit 1 below but pass here, so a unit without states is settled
    // before the flags matter.
    ASSERT_FALSE(m->FillOutMultiTriphoneStateTrans(comma.data(), 0, &x.w));
    EXPECT_EQ(x.w.sequenceCount, 0u);
  }
  // Unit 1 is refused without a boundary flag, and unit 4 even with both. In the last two cases,
  // candidates 0 and 1 split into two sequences, one above the limit of 1, and need 2 + 2 = 4
  // states, one above the limit of 3.
  struct Refusal {
    U16 unit;
    uint32_t flags;
    uint16_t maxSeq, maxStates;
    const char* text;
  } refusals[] = {
      {{1}, 0, 4, 32, "No word boundary info"},
      {{4}, 3, 4, 32, "No word boundary info"},
      {{1}, 3, 1, 32, "Too many state sequences"},
      {{1}, 3, 4, 3, "Too many states"},
  };
  for (const Refusal& r : refusals) {
    Multi x({0, 1}, r.maxSeq, r.maxStates);
    Error e = m->FillOutMultiTriphoneStateTrans(r.unit.data(), r.flags, &x.w);
    EXPECT_EQ(e.Kind(), static_cast<uint32_t>(VX_ERRKIND_NOT_SUPPORTED)) << r.text;
    EXPECT_EQ(LastText(), r.text);
  }
}

TEST(AcModGaussianTest, BestGaussianMatchesABruteForceSearch) {
  for (bool diagonal : {false, true}) {
    for (bool twoStreams : {false, true}) {
      TinyAcModBuilder b;
      b.diagonal = diagonal;
      if (twoStreams) b.streamStarts = {0, 10};
      LoadedAcMod m(b);
      ASSERT_NE(m.model, nullptr);
      const uint32_t S = twoStreams ? 2 : 1;
      uint8_t x[24];
      for (uint32_t d = 0; d < 24; ++d) x[d] = static_cast<uint8_t>(40 + d * 5);
      for (uint32_t k = 0; k < b.StateCount(); ++k) {
        uint32_t want = 0;
        std::vector<uint8_t> wantMeans(24, 0);
        for (uint32_t s = 0; s < S; ++s) {
          uint32_t from = twoStreams ? b.streamStarts[s] : 0, to = twoStreams && s == 0 ? 10 : 24;
          uint32_t best = 1000000, bestG = 0;
          for (uint32_t g = 0; g < b.gaussians[k]; ++g) {
            // The second stream's Gaussians are numbered after the first's: with 3 per stream, its
            // entry 0 is number 3.
            uint32_t gg = s * b.gaussians[k] + g;
            uint32_t dd = 80 * TinyAcModBuilder::Weight(gg);
            for (uint32_t i = from; i < to; ++i) {
              int32_t diff = x[i] - TinyAcModBuilder::Mean(k, gg, i);
              dd += diff * diff;
            }
            // Strictly less, so the first of equal Gaussians wins, and the model must settle ties
            // likewise for the means to match.
            if (dd < best) best = dd, bestG = gg;
          }
          // The weight term only steers the choice. With a weight of 2, a Gaussian at squared
          // distance 500 competes as 660 but adds 500 to the result. Streams choose separately and
          // their distances are summed.
          want += best - 80 * TinyAcModBuilder::Weight(bestG);
          for (uint32_t i = from; i < to; ++i) wantMeans[i] = TinyAcModBuilder::Mean(k, bestG, i);
        }
        uint8_t means[24] = {};
        uint32_t dist = 0;
        m->FillBestGaussian(x, 2 + k, means, &dist);
        EXPECT_EQ(dist, want) << k << diagonal << twoStreams;
        EXPECT_EQ(std::vector<uint8_t>(means, means + 24), wantMeans) << k;
      }
      uint32_t dist = 0;
      m->FillBestGaussian(x, 99, nullptr, &dist);
      EXPECT_EQ(dist, 1000000u);
    }
  }
}

TEST(AcModRunStateTest, StartFinishAndSilenceToken) {
  LoadedAcMod m;
  AcMod* a = m.model;
  uint32_t wb = 9;
  Error e = a->Start(&wb);
  EXPECT_EQ(e.Kind(), static_cast<uint32_t>(VX_ERRKIND_STATE));
  EXPECT_EQ(err_LastInfo().stateId, kAcModStateClosable);
  a->IncRefCount();  // a context holds the model
  EXPECT_EQ(a->GetState(), kAcModStateShared);
  EXPECT_TRUE(a->UpdateAdaptedSilenceMeans(a->BorrowAdaptedSilenceMeans()));
  // wb reports the right to write back the silence means. The first Start takes it and the second
  // gets 0, so only one of the overlapping users can update them.
  ASSERT_FALSE(a->Start(&wb));
  EXPECT_EQ(wb, 1u);
  ASSERT_FALSE(a->Start(&wb));
  EXPECT_EQ(wb, 0u);
  EXPECT_EQ(a->GetState(), kAcModStateInUse);
  // An empty stream is enough, since the state is checked first: archiving, resetting and deleting
  // are all refused while the model is in use.
  StreamOut none{};
  EXPECT_EQ(a->Archive(none, 0).Kind(), static_cast<uint32_t>(VX_ERRKIND_STATE));
  EXPECT_EQ(a->Reset(nullptr, 0).Kind(), static_cast<uint32_t>(VX_ERRKIND_STATE));
  EXPECT_EQ(OOC_PlacementDeleteObject(m.heap.Allocator(), a).Kind(), static_cast<uint32_t>(VX_ERRKIND_STATE));
  std::vector<uint8_t> adapted(24, 0x55);
  ASSERT_FALSE(a->UpdateAdaptedSilenceMeans(adapted.data()));
  EXPECT_EQ(a->BorrowAdaptedSilenceMeans()[3], 0x55u);
  EXPECT_EQ(a->UpdateAdaptedSilenceMeans(adapted.data()).Kind(), static_cast<uint32_t>(VX_ERRKIND_INTERNAL));
  // Two starts need two finishes; a third finds the model merely shared and fails.
  ASSERT_FALSE(a->Finish());
  ASSERT_FALSE(a->Finish());
  EXPECT_EQ(a->Finish().Kind(), static_cast<uint32_t>(VX_ERRKIND_STATE));
  EXPECT_EQ(err_LastInfo().stateId, kAcModStateShared);
  a->DecRefCount();
}

TEST(AcModEnvAdaptTest, ArchiveAndResetRoundTrip) {
  LoadedAcMod m;
  AcMod* a = m.model;
  OOCAllocator& al = m.heap.Allocator();
  std::vector<uint8_t> defaults(a->BorrowAdaptedSilenceMeans(), a->BorrowAdaptedSilenceMeans() + 24);
  a->IncRefCount();
  uint32_t wb = 0;
  ASSERT_FALSE(a->Start(&wb));
  std::vector<uint8_t> adapted(24, 0x33);
  ASSERT_FALSE(a->UpdateAdaptedSilenceMeans(adapted.data()));
  ASSERT_FALSE(a->Finish());
  const uint8_t session[5] = {1, 2, 3, 4, 5};
  ASSERT_FALSE(a->SetBackendFXSessionData(session, 5));
  MemOut out(al);
  ASSERT_FALSE(a->Archive(out.Stream(), 0));
  std::vector<uint8_t> archive = out.Bytes();
  BinBlockStreamReader* r = nullptr;
  ASSERT_FALSE(BinBlockStreamReader::CreateFromBuffer(al, al, archive.data(), static_cast<uint32_t>(archive.size()), 0, &r));
  EXPECT_EQ(r->GetBlockType(), kEnvAdaptBlockType);
  EXPECT_EQ(r->GetDeclaredSectionCount(), 3u);
  EXPECT_FALSE(r->CheckDependency(kAcModBlockType, "tiny-model-1"));
  r->DecRefCount();

  // Clears both the adapted means and the session data, so what is seen after the next reset can
  // only have come from the archive.
  ASSERT_FALSE(a->Reset(nullptr, 0));
  EXPECT_EQ(std::vector<uint8_t>(a->BorrowAdaptedSilenceMeans(), a->BorrowAdaptedSilenceMeans() + 24), defaults);
  const uint8_t* data = nullptr;
  uint32_t size = 9, fresh = 9;
  ASSERT_FALSE(a->BorrowBackendFXSessionData(&data, &size, &fresh));
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
  {
    // The stream ends with this block, so the values checked afterwards must be held by the model
    // itself.
    MemIn in(al, archive);
    StreamIn s = in.Stream();
    ASSERT_FALSE(a->Reset(&s, 0)) << LastText();
  }
  EXPECT_EQ(a->BorrowAdaptedSilenceMeans()[0], 0x33u);
  ASSERT_FALSE(a->BorrowBackendFXSessionData(&data, &size, &fresh));
  ASSERT_EQ(size, 5u);
  EXPECT_EQ(data[4], 5u);
  EXPECT_EQ(fresh, 1u);
  ASSERT_FALSE(a->BorrowBackendFXSessionData(&data, &size, &fresh));
  EXPECT_EQ(fresh, 0u);
  // The write-back token is back after a reset.
  ASSERT_FALSE(a->Start(&wb));
  EXPECT_EQ(wb, 1u);
  ASSERT_FALSE(a->Finish());
  a->DecRefCount();
}

// A reset without a stream goes back to the default silence means where
// the model keeps a means buffer; a diagonal model keeps none, and its
// adapted means stay.
TEST(AcModEnvAdaptTest, ResetWithoutAStreamRestoresDefaultsOnlyFromTheMeans) {
  for (bool diagonal : {false, true}) {
    SCOPED_TRACE(diagonal);
    TinyAcModBuilder b;
    b.diagonal = diagonal;
    LoadedAcMod m(b);
    AcMod* a = m.model;
    ASSERT_NE(a, nullptr);
    std::vector<uint8_t> defaults(a->BorrowAdaptedSilenceMeans(), a->BorrowAdaptedSilenceMeans() + 24);
    // Starting asks for a user beside the test's own reference.
    a->IncRefCount();
    uint32_t wb = 0;
    ASSERT_FALSE(a->Start(&wb));
    std::vector<uint8_t> adapted(24, 0x33);
    ASSERT_FALSE(a->UpdateAdaptedSilenceMeans(adapted.data()));
    ASSERT_FALSE(a->Finish());
    // Two references are still held here: Reset needs an idle model, not an unshared one.
    ASSERT_FALSE(a->Reset(nullptr, 0));
    EXPECT_EQ(std::vector<uint8_t>(a->BorrowAdaptedSilenceMeans(), a->BorrowAdaptedSilenceMeans() + 24),
              diagonal ? adapted : defaults);
    a->DecRefCount();
  }
}

TEST(AcModEnvAdaptTest, ResetRefusesOtherStreams) {
  TestHeap heap;
  OOCAllocator& al = heap.Allocator();
  // Builds an archive whose model version, block type and silence length are set separately, so a
  // case can be wrong in just one of them.
  auto archive = [&](const char* version, uint32_t type, uint32_t silenceSize) {
    return BlockBytes(al, [&](BinBlockStreamWriter& w) {
      EXPECT_FALSE(w.SetBlockType(type, 0x10001, 2));
      uint32_t t = kAcModBlockType;
      EXPECT_FALSE(w.AddDependencies(&t, &version, 1));
      std::vector<uint8_t> means(silenceSize, 1);
      EXPECT_FALSE(w.WriteWholeSection(kEnvAdaptSecSilenceMeans, 0x10000, means.data(), silenceSize));
    });
  };
  struct Case {
    std::vector<uint8_t> bytes;
    uint32_t kind;
    const char* text;
  } cases[] = {
      {archive("tiny-model-1", 0x12345678, 24), VX_ERRKIND_DATA, "Expected acmod environment adaptation data!"},
      {archive("another-model", kEnvAdaptBlockType, 24), VX_ERRKIND_DATA, nullptr},
      {archive("tiny-model-1", kEnvAdaptBlockType, 23), VX_ERRKIND_INTERNAL, nullptr},
  };
  LoadedAcMod m;
  for (const Case& c : cases) {
    MemIn in(m.heap.Allocator(), c.bytes);
    StreamIn s = in.Stream();
    Error e = m->Reset(&s, 0);
    EXPECT_EQ(e.Kind(), c.kind);
    if (c.text != nullptr) {
      EXPECT_EQ(LastText(), c.text);
    }
    // A failed reset leaves the means as they were and the token clear.
    EXPECT_EQ(m->BorrowAdaptedSilenceMeans()[0], TinyAcModBuilder::Mean(0, 0, 0));
    EXPECT_FALSE(m->SilenceMeansFlag());
  }
  // Without features a reset does nothing, whatever the stream.
  TinyAcModBuilder b;
  b.dims = 0;
  b.writeGaussians = false;
  LoadedAcMod none(b);
  MemIn in(none.heap.Allocator(), cases[0].bytes);
  // The same bytes were refused above for their block type, so success here says nothing about the
  // stream's contents.
  StreamIn s = in.Stream();
  EXPECT_FALSE(none->Reset(&s, 0));
}

TEST(AcModEnvAdaptTest, ArchiveSurvivesEveryAllocationFailure) {
  TinyAcModBuilder b;
  std::vector<uint8_t> stream = b.Build();
  AllocFailureSweep([&](OOCAllocator& al) -> Error {
    AcMod* m = nullptr;
    // Nothing is owned yet, so returning early is fine. From here on the model must be released,
    // which is why later steps test e instead of returning.
    VX_TRY(LoadAcMod(al, stream, &m));
    const uint8_t session[3] = {7, 8, 9};
    Error e = m->SetBackendFXSessionData(session, 3);
    MemOutStream* out = nullptr;
    if (!e) e = MemOutStream::Create(al, al, &out);
    if (!e) e = m->Archive(StreamOut{out->Funcs(), out->StreamContext(), nullptr}, 0);
    if (!e) {
      const uint8_t* data = nullptr;
      // The buffer still belongs to out, so out is deleted only after Reset has finished reading
      // from it.
      e = out->BorrowBuffer(&data);
      MemInStream* in = nullptr;
      if (!e) e = MemInStream::Create(al, data, out->GetSize(), &in);
      if (!e) {
        StreamIn si{in->Funcs(), in->StreamContext(), nullptr};
        e = m->Reset(&si, 0);
        (void)OOC_PlacementDeleteObject(al, in);
      }
    }
    if (out != nullptr) (void)OOC_PlacementDeleteObject(al, out);
    m->DecRefCount();
    return e;
  }, /*allowOtherErrors=*/true);  // the memory stream reports its own failed growth as a write error
}

}  // namespace

}  // namespace orvex

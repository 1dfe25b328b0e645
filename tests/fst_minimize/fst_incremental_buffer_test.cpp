#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "im_support.h"
#include "platform/stream/byte_order.h"
#include "support/fuzz_seed.h"
#include "support/test_heap.h"

namespace orvex {
namespace {

using IM = FSTIncrementalMinimization;
using Bytes = std::vector<uint8_t>;
constexpr int32_t a = 1, b = 2, c = 3, d = 4;

uint32_t Word(const Bytes& bytes, size_t at) { return vx_GetU32LE(bytes.data() + at); }
void SetWord(Bytes* bytes, size_t at, uint32_t v) { vx_PutU32LE(bytes->data() + at, v); }
void AppendWords(Bytes* bytes, std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) {
    bytes->resize(bytes->size() + 4);
    vx_PutU32LE(bytes->data() + bytes->size() - 4, w);
  }
}
Bytes Header(uint32_t classId) {
  Bytes h{'Q', 'F', 'S', 'T'};
  AppendWords(&h, {1, classId, FSTTypeTransducer, 0});
  return h;
}

Error Load(OOCAllocator& heap, const Bytes& bytes, Ref<IM>* out = nullptr) {
  IM* im = nullptr;
  static const uint8_t kNothing = 0;
  Error err = IM::CreateFromBuffer(heap, heap, nullptr, bytes.empty() ? &kNothing : bytes.data(),
                                   static_cast<uint32_t>(bytes.size()), &im);
  if (out != nullptr) *out = Ref<IM>::Adopt(im);
  else if (im != nullptr) im->DecRefCount();
  return err;
}

TEST(IncrementalMinimizationBuffer, AnEmptyAutomatonWritesItsEightyFourBytesAndReadsBack) {
  TestHeap heap;
  {
    auto im = MakeIm(heap.Allocator());
    const Bytes bytes = Store(im.Get());
    ASSERT_EQ(bytes.size(), 48u + 20 + 16);
    EXPECT_EQ(Word(bytes, 8), uint32_t{FSTClassIncrementalMinimization});
    EXPECT_EQ(Word(bytes, 12), FSTTypeTransducer);
    EXPECT_EQ(Word(bytes, 20), 0u);           // flags
    EXPECT_EQ(Word(bytes, 24), 1u);           // A
    EXPECT_EQ(Word(bytes, 48), 2u);           // S
    EXPECT_EQ(Word(bytes, 64), 0x80000000u);  // flags of state 1, the sink
    EXPECT_EQ(Word(bytes, 68), 0u);           // P
    EXPECT_EQ(Word(bytes, 72), 13u);          // PB
    EXPECT_EQ(Word(bytes, 76), 0u);           // Q
    EXPECT_EQ(Word(bytes, 80), 13u);          // QB
    auto back = LoadIm(heap.Allocator(), bytes);
    EXPECT_EQ(Store(back.Get()), bytes);
    WriteFuzzSeed("fst_incremental_buffer", "empty", bytes);

    uint8_t small[19];
    uint32_t size = sizeof(small);
    Error err = im->FillBuffer(small, &size);
    EXPECT_EQ(err.Kind(), uint32_t{VX_ERRKIND_DATA});
    EXPECT_STREQ(err_LastInfo().text, "Wrong Buffer Type");
    Bytes shortBuffer(bytes.size() - 1);
    size = static_cast<uint32_t>(shortBuffer.size());
    EXPECT_EQ(im->FillBuffer(shortBuffer.data(), &size).Kind(), uint32_t{VX_ERRKIND_DATA});
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(IncrementalMinimizationBuffer, WriteReadWriteIsByteIdenticalAndKeepsEveryFlag) {
  TestHeap heap;
  auto im = MakeIm(heap.Allocator());
  const SeqSet words{Labels({a, b, c}), Labels({d, b, c}), Labels({a, d}), Labels({c, c, c, a}),
                     Labels({b}), Seq{{a, 9, 4}}};
  for (const Seq& w : words) Add(im.Get(), w);
  for (int step = 0; step < 3; ++step) {
    SCOPED_TRACE(step);
    if (step == 1) {
      const FSTSequenceElement p[] = {{d, d, 0}, {b, b, 0}, {c, c, 0}};
      const uint32_t ends[] = {1, 2, 3};
      uint32_t count = 0, *labels = nullptr;
      ASSERT_EQ(im->RemoveSequences(p, ends, 3, 1, &count, &labels), kOk);
      heap.Allocator().Free(labels);
    }
    if (step == 2) {
      const FSTSequenceElement p[] = {{c, c, 0}, {a, a, 0}};
      const uint32_t ends[] = {1, 2};
      uint32_t count = 0, *labels = nullptr;
      ASSERT_EQ(im->RemoveSequences(p, ends, 2, 0, &count, &labels), kOk);
      heap.Allocator().Free(labels);
    }
    const Bytes bytes = Store(im.Get());
    EXPECT_EQ(Word(bytes, 20), step == 0 ? 0u : step == 1 ? 1u : 3u);
    auto back = LoadIm(heap.Allocator(), bytes);
    EXPECT_EQ(Store(back.Get()), bytes);
    EXPECT_EQ(back->GarbageFlag(), im->GarbageFlag());
    EXPECT_EQ(back->DeadEndsFlag(), im->DeadEndsFlag());
    EXPECT_EQ(Accepted(back.Get()), Accepted(im.Get()));
    ExpectInvariants(back.Get(), step < 2);
    WriteFuzzSeed("fst_incremental_buffer", "words" + std::to_string(step), bytes);
    // The hashes are rebuilt: adding what is there changes nothing, and a
    // new word shares its tail with a stored one.
    const Bytes loaded = StoreWithoutScratch(back.Get());
    Add(back.Get(), Labels({a, b, c}));
    EXPECT_EQ(StoreWithoutScratch(back.Get()), loaded);
    const uint32_t states = back->StateCount();
    Add(back.Get(), Labels({d, d, b, c}));
    EXPECT_TRUE(Accepts(back.Get(), Labels({d, d, b, c})));
    // Step 0 clones the shared state after d and reuses the (b, c) tail;
    // later ones build (d, b, c) anew, sharing the registered (c) tail.
    EXPECT_EQ(back->StateCount(), states + (step == 0 ? 1 : 2));
    uint32_t* labels = nullptr;
    ASSERT_EQ(back->GarbageCollection(&labels), kOk);
    heap.Allocator().Free(labels);
    ExpectInvariants(back.Get(), step < 2);
  }
}

// A class-10 buffer of the chain (a, b, c): stored states 0, 1, 2 and the
// sink written as target -1.
Bytes Legacy(uint32_t elements) {
  Bytes bytes = Header(FSTClassSyntax);
  AppendWords(&bytes, {0xAAAAAAAA, 0xBBBBBBBB, elements});
  AppendWords(&bytes, {4, 0, 0, 0, 0, 0});                               // arcs: scratch
  AppendWords(&bytes, {0xFFFFFFFF, 1, a, a, 0, 0xFFFFFFFF, 2, b, b, 0});  // 0 -a-> 1 -b-> 2
  AppendWords(&bytes, {0xFFFFFFFF, 0xFFFFFFFF, c, c, 0});                // 2 -c-> sink
  AppendWords(&bytes, {3, 1, 0, 2, 1, 3, 1});                            // states
  AppendWords(&bytes, {3, 13, 0, 1, 3, 1, 2, 2, 2, 3, 1});               // prefix entries
  AppendWords(&bytes, {2, 13, 1, 2});                                    // suffix entries
  return bytes;
}

TEST(IncrementalMinimizationBuffer, TheLegacyLayoutReadsWithTheSinkInsertedAsStateOne) {
  TestHeap heap;
  {
    Ref<IM> im;
    ASSERT_EQ(Load(heap.Allocator(), Legacy(2), &im), kOk);
    EXPECT_EQ(im->GetClassId(), uint32_t{FSTClassIncrementalMinimization});
    ASSERT_EQ(im->StateCount(), 4u);
    EXPECT_EQ(im->Arc(1).target, 2u);
    EXPECT_EQ(im->Arc(2).target, 3u);  // stored state 2 is state 3
    EXPECT_EQ(im->Arc(3).target, IM::kFinalSink);
    EXPECT_EQ(im->State(1).flags, IM::kFinalBit);
    EXPECT_EQ(Accepted(im.Get()), (SeqSet{Labels({a, b, c})}));
    ExpectInvariants(im.Get(), true);
    const Bytes stored = StoreWithoutScratch(im.Get());
    Add(im.Get(), Labels({a, b, c}));
    EXPECT_EQ(StoreWithoutScratch(im.Get()), stored);
    Add(im.Get(), Labels({d, b, c}));  // shares the registered (b, c) tail
    EXPECT_EQ(im->StateCount(), 4u);
    EXPECT_EQ(Accepted(im.Get()), (SeqSet{Labels({a, b, c}), Labels({d, b, c})}));
    WriteFuzzSeed("fst_incremental_buffer", "legacy", Legacy(2));

    EXPECT_EQ(Load(heap.Allocator(), Legacy(3)).Kind(), uint32_t{VX_ERRKIND_DATA});
    EXPECT_STREQ(err_LastInfo().text,
                 "__FSTIncrementalMinimization_InitFromLegacySyntaxBuffer: nbrElements != 2");
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(IncrementalMinimizationBuffer, MalformedBuffersAreRefusedAsDataErrors) {
  TestHeap heap;
  Bytes good;
  {
    auto im = MakeIm(heap.Allocator());
    Add(im.Get(), Labels({a, b}));
    Add(im.Get(), Labels({c, b}));
    good = Store(im.Get());
  }
  // good: A = 4 arcs at 28, S = 3 states at 108, then P, PB at 136, 140.
  ASSERT_EQ(Word(good, 24), 4u);
  ASSERT_EQ(Word(good, 108), 3u);
  const size_t arc1 = 28 + 20, state0 = 112, state2 = 128, prefix = 136;
  const size_t suffix = prefix + 8 + 12 * Word(good, prefix);
  ASSERT_EQ(Word(good, prefix), 3u);
  ASSERT_EQ(Word(good, state0), 3u);      // state 0 lists arc 3, then arc 1
  ASSERT_EQ(Word(good, 28 + 60), 1u);
  ASSERT_EQ(Word(good, state2), 2u);
  for (uint32_t k = 0; k < 3; ++k) ASSERT_EQ(Word(good, prefix + 8 + 12 * k + 4), k + 1);
  struct Case {
    const char* name;
    std::function<void(Bytes*)> spoil;
  };
  const std::vector<Case> cases = {
      {"wrong magic", [](Bytes* x) { (*x)[0] = 'X'; }},
      {"wrong class", [](Bytes* x) { SetWord(x, 8, FSTClassBuild); }},
      {"wrong type", [](Bytes* x) { SetWord(x, 12, FSTTypeAcceptor); }},
      {"no arc", [](Bytes* x) { SetWord(x, 24, 0); }},
      {"arc count beyond the buffer", [](Bytes* x) { SetWord(x, 24, 0x0CCCCCCD); }},
      {"one state", [](Bytes* x) { SetWord(x, 108, 1); }},
      {"no prefix bucket", [=](Bytes* x) { SetWord(x, prefix + 4, 0); }},
      {"no suffix bucket", [=](Bytes* x) { SetWord(x, suffix + 4, 0); }},
      {"a bucket count growth never gives", [=](Bytes* x) { SetWord(x, prefix + 4, 14); }},
      {"a huge bucket count", [=](Bytes* x) { SetWord(x, suffix + 4, 14u * (1u << 21) - 1); }},
      {"prefix bucket count wrapping to 0", [=](Bytes* x) { SetWord(x, prefix + 4, 0xFFFFFFFFu); }},
      {"suffix bucket count wrapping to 0", [=](Bytes* x) { SetWord(x, suffix + 4, 0xFFFFFFFFu); }},
      {"prefix count beyond the buffer", [=](Bytes* x) { SetWord(x, prefix, 0x40000000); }},
      {"next arc out of range", [=](Bytes* x) { SetWord(x, arc1, 4); }},
      {"next arc is the scratch arc", [=](Bytes* x) { SetWord(x, arc1, 0); }},
      {"target out of range", [=](Bytes* x) { SetWord(x, arc1 + 4, 3); }},
      {"an arc list that loops", [=](Bytes* x) { SetWord(x, 28 + 60, 3); }},
      {"an arc back to the initial state",
       [=](Bytes* x) {
         for (uint32_t k = 1; k < 4; ++k)
           if (Word(*x, 28 + 20 * k + 4) == IM::kFinalSink) SetWord(x, 28 + 20 * k + 4, 0);
       }},
      {"the sink with an arc", [=](Bytes* x) { SetWord(x, state0 + 8, 1); }},
      {"in-degree below the arcs entering",
       [=](Bytes* x) { SetWord(x, state2 + 4, Word(*x, state2 + 4) - 1); }},
      {"a shared state with two arcs", [=](Bytes* x) { SetWord(x, state0 + 4, 2); }},
      {"an in-degree on the initial state", [=](Bytes* x) { SetWord(x, state0 + 4, 1); }},
      {"prefix entry with the scratch arc", [=](Bytes* x) { SetWord(x, prefix + 8 + 4, 0); }},
      {"prefix source out of range", [=](Bytes* x) { SetWord(x, prefix + 8, 3); }},
      {"suffix state out of range", [=](Bytes* x) { SetWord(x, suffix + 8, 3); }},
      {"the initial state registered as a tail", [=](Bytes* x) { SetWord(x, suffix + 8, 0); }},
      {"the sink as a prefix source", [=](Bytes* x) { SetWord(x, prefix + 8, 1); }},
      // Entries 0 and 2 are (0, arc 1) and (0, arc 3); state 2 lists arc 2.
      {"prefix entry naming another state's arc", [=](Bytes* x) { SetWord(x, prefix + 8, 2); }},
      {"prefix entry naming an arc no state lists",
       [=](Bytes* x) { SetWord(x, state0, Word(*x, 28 + 60)); }},
      {"two prefix entries naming one arc", [=](Bytes* x) { SetWord(x, prefix + 8 + 24 + 4, 1); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Bytes bad = good;
    k.spoil(&bad);
    EXPECT_EQ(Load(heap.Allocator(), bad).Kind(), uint32_t{VX_ERRKIND_DATA});
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  for (size_t n = 0; n < good.size(); ++n) {
    Bytes cut(good.begin(), good.begin() + static_cast<ptrdiff_t>(n));
    EXPECT_EQ(Load(heap.Allocator(), cut).Kind(), uint32_t{VX_ERRKIND_DATA}) << n << " bytes";
  }
  ASSERT_EQ(Load(heap.Allocator(), good), kOk);  // the fixture itself is sound
  WriteFuzzSeed("fst_incremental_buffer", "bucket_count_wrapping.bin", [&] {
    Bytes bad = good;
    SetWord(&bad, prefix + 4, 0xFFFFFFFFu);
    return bad;
  }());
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// The largest bucket counts the format allows cost nothing until the
// entries need them: a small automaton stored with them loads in little
// memory, keeps working, and writes the stored counts back; a table grown
// past what the entries of a loaded buffer need keeps growing by the rule.
TEST(IncrementalMinimizationBuffer, StoredBucketCountsAllocateWhatTheEntriesNeed) {
  const uint32_t largest = 14u * (1u << 20) - 1;
  Bytes stored;
  size_t prefix = 0, suffix = 0, plainPeak = 0;
  {
    TestHeap heap;
    auto im = MakeIm(heap.Allocator());
    Add(im.Get(), Labels({a, b}));
    Add(im.Get(), Labels({c, b}));
    stored = Store(im.Get());
    TestHeap plain;
    ASSERT_EQ(Load(plain.Allocator(), stored), kOk);
    plainPeak = plain.PeakBytes();
    prefix = 32 + 20 * Word(stored, 24) + 8 * Word(stored, 28 + 20 * Word(stored, 24));
    suffix = prefix + 8 + 12 * Word(stored, prefix);
    SetWord(&stored, prefix + 4, largest);
    SetWord(&stored, suffix + 4, largest);
  }
  TestHeap heap;
  Ref<IM> im;
  ASSERT_EQ(Load(heap.Allocator(), stored, &im), kOk);
  EXPECT_LE(heap.PeakBytes(), plainPeak) << "the stored counts are not allocated";
  EXPECT_EQ(Store(im.Get()), stored) << "written again, the stored counts stay";
  // Enough sequences to grow the tables several times.
  SeqSet want = Accepted(im.Get());
  for (int32_t x = 1; x <= 300; ++x) {
    const Seq w = Labels({x % 17 + 1, x / 17 + 1, x % 5 + 1});
    Add(im.Get(), w);
    want.insert(w);
  }
  EXPECT_EQ(Accepted(im.Get()), want);
  EXPECT_GT(im->PrefixBucketCount(), IM::kInitialBuckets);
  const Bytes grown = Store(im.Get());
  ExpectInvariants(im.Get(), true);
  Ref<IM> again;
  ASSERT_EQ(Load(heap.Allocator(), grown, &again), kOk);
  EXPECT_EQ(Store(again.Get()), grown);
  EXPECT_EQ(Accepted(again.Get()), want);
  EXPECT_EQ(Word(grown, 32 + 20 * Word(grown, 24) + 8 * Word(grown, 28 + 20 * Word(grown, 24)) + 4), largest);
  WriteFuzzSeed("fst_incremental_buffer", "largest_bucket_counts.bin", stored);
}

// An initial state stored with an in-degree would be taken for a shared
// state: a sequence added after loading gives it a second arc, and what is
// written then no longer loads. It is refused at loading instead.
TEST(IncrementalMinimizationBuffer, AnInitialStateWithAnInDegreeIsRefused) {
  TestHeap heap;
  Bytes one;
  {
    auto im = MakeIm(heap.Allocator());
    Add(im.Get(), Labels({a, b}));
    one = Store(im.Get());
  }
  const size_t state0 = 32 + 20 * Word(one, 24);
  ASSERT_EQ(Word(one, state0 + 4), 0u);
  Bytes inflated = one;
  SetWord(&inflated, state0 + 4, 2);
  EXPECT_EQ(Load(heap.Allocator(), inflated).Kind(), uint32_t{VX_ERRKIND_DATA});
  EXPECT_EQ(heap.LiveBlocks(), 0u);
  WriteFuzzSeed("fst_incremental_buffer", "initial_in_degree.bin", inflated);
  // The sound buffer takes the sequence and stays loadable.
  Ref<IM> im;
  ASSERT_EQ(Load(heap.Allocator(), one, &im), kOk);
  Add(im.Get(), Labels({c, b}));
  EXPECT_EQ(Load(heap.Allocator(), Store(im.Get())), kOk);
}

// A prefix entry naming an arc that its source does not list: a sequence
// added through it would redirect that arc and count its target's in-degree
// down while the listed arcs entering the target stay, and what is written
// then no longer loads. It is refused at loading instead.
TEST(IncrementalMinimizationBuffer, APrefixEntryOutsideTheArcListsIsRefused) {
  TestHeap heap;
  Bytes shared;
  {
    auto im = MakeIm(heap.Allocator());
    Add(im.Get(), Labels({a, b}));
    Add(im.Get(), Labels({c, b}));  // arc 3 (c) shares the state after a
    shared = Store(im.Get());
  }
  const size_t state0 = 32 + 20 * Word(shared, 24);
  ASSERT_EQ(Word(shared, state0), 3u);
  Bytes orphan = shared;
  SetWord(&orphan, state0, Word(shared, 28 + 60));  // state 0 lists arc 1 only
  EXPECT_EQ(Load(heap.Allocator(), orphan).Kind(), uint32_t{VX_ERRKIND_DATA});
  EXPECT_EQ(heap.LiveBlocks(), 0u);
  WriteFuzzSeed("fst_incremental_buffer", "orphan_prefix_arc.bin", orphan);
  // The sound buffer clones the shared state and stays loadable.
  Ref<IM> im;
  ASSERT_EQ(Load(heap.Allocator(), shared, &im), kOk);
  Add(im.Get(), Labels({c, b, a}));
  ExpectInvariants(im.Get(), true);
  EXPECT_EQ(Load(heap.Allocator(), Store(im.Get())), kOk);
}

TEST(IncrementalMinimizationBuffer, FailedAllocationsWhileReadingLeakNothing) {
  TestHeap heap;
  auto im = MakeIm(heap.Allocator());
  Add(im.Get(), Labels({a, b, c}));
  Add(im.Get(), Labels({d, b, c}));
  const Bytes bytes = Store(im.Get());
  AllocFailureSweep([&](OOCAllocator& h) { return Load(h, bytes); });
}

}  // namespace
}  // namespace orvex

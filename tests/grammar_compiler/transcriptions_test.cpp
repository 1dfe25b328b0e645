/*
 * Checks two containers of label sequences and their stored forms: a table addressed by slot, and
 * a store that finds the entries of a word through hash buckets. Most cases build a container,
 * fetch its bytes, then load them back whole or with one field damaged, and compare contents,
 * error kind and message. Transcriptions come from the heap of the store that takes them over, and
 * loaded objects are released by reference count. The last case repeats loading and adding while
 * allocations fail.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "compiler_support.h"
#include "platform/stream/byte_order.h"
#include "platform/stream/random_reader.h"
#include "support/fuzz_seed.h"

namespace orvex {

namespace {

struct TrnsTest : CompilerTest {};

// The stored form of a table or a store.
template <class T>
std::vector<uint8_t> Fetch(T* t) {
  uint8_t* b = nullptr;
  uint32_t n = 0;
  EXPECT_EQ(t->FetchBuffer(&b, &n).code, 0u);
  std::vector<uint8_t> out(b, b + n);
  // The fetched buffer belongs to the caller and goes back to the heap of the object that made it,
  // after its bytes have been copied.
  t->Heap().Free(b);
  return out;
}

}  // namespace

TEST_F(TrnsTest, EmptyTableWritesSixteenBytesAndLoadsBackWithoutArray) {
  auto t = MakeTable(A(), {});
  std::vector<uint8_t> b = Fetch(t.Get());
  // An empty table is just the header: the magic at 0, version at 4, type at 8 and slot count at
  // 12, four bytes each.
  ASSERT_EQ(b.size(), 16u);
  EXPECT_EQ(std::memcmp(b.data(), "TRNS", 4), 0);
  EXPECT_EQ(vx_GetU32LE(b.data() + 12), 0u);
  FSTTranscriptions* back = nullptr;
  ASSERT_EQ(FSTTranscriptions::CreateFromBuffer(A(), A(), b.data(), 16, &back).code, 0u);
  EXPECT_EQ(back->SlotCount(), 0u);
  back->DecRefCount();
}

TEST_F(TrnsTest, RoundTripTurnsEmptyIntoMissing) {
  auto t = MakeTable(A(), {{1, 2, 3}, {}, {0xFFFF}});
  // Adds a fourth slot that has no transcription at all, next to slot 1, which has an empty one.
  ASSERT_EQ(t->Resize(4).code, 0u);
  std::vector<uint8_t> b = Fetch(t.Get());
  // 16 + 2 x 4 slots + 2 x 4 labels.
  ASSERT_EQ(b.size(), 32u);
  FSTTranscriptions* back = nullptr;
  ASSERT_EQ(FSTTranscriptions::CreateFromBuffer(A(), A(), b.data(), uint32_t(b.size()), &back).code, 0u);
  ASSERT_EQ(back->SlotCount(), 4u);
  ASSERT_NE(back->Slot(0), nullptr);
  EXPECT_EQ(back->Slot(0)->count, 3u);
  EXPECT_EQ(back->Slot(0)->Labels()[2], 3u);
  EXPECT_EQ(back->Slot(1), nullptr);  // stored empty, read back as missing
  EXPECT_EQ(back->Slot(2)->Labels()[0], 0xFFFFu);
  EXPECT_EQ(back->Slot(3), nullptr);
  // Empty and missing slots are both written as a label count of 0, so storing the loaded table
  // gives the same bytes although slot 1 has changed from empty to missing.
  EXPECT_EQ(Fetch(back), b);
  back->DecRefCount();
  WriteFuzzSeed("grammar_trns", "table", b);
}

TEST_F(TrnsTest, ResizeDropsAndAddsSlots) {
  auto t = MakeTable(A(), {{1}, {2}, {3}});
  ASSERT_EQ(t->Resize(1).code, 0u);
  EXPECT_EQ(t->SlotCount(), 1u);
  ASSERT_EQ(t->Resize(3).code, 0u);
  // Growing again doesn't bring back the dropped label 3; the added slots are missing.
  EXPECT_EQ(t->Slot(2), nullptr);
  EXPECT_EQ(t->Slot(0)->Labels()[0], 1u);
  ASSERT_EQ(t->Resize(0).code, 0u);
  EXPECT_EQ(t->SlotCount(), 0u);
}

TEST_F(TrnsTest, BadTableBuffers) {
  auto t = MakeTable(A(), {{5, 6}});
  // The valid buffer has 22 bytes: 16 of header, a two-byte label count and two labels of two
  // bytes. Each case damages a copy of it.
  const std::vector<uint8_t> good = Fetch(t.Get());
  struct Case {
    const char* what;
    uint32_t offset;  // where to put value, or ~0 for none
    uint32_t value;
    uint32_t size;    // 0: the whole buffer
    uint32_t kind;
    // Null where the kind of the error alone is compared.
    const char* text;
  } cases[] = {
      {"short", ~0u, 0, 15, VX_ERRKIND_DATA, "Wrong buffer type"},
      {"magic", 0, 0x534E5254u + 1, 0, VX_ERRKIND_ARG, "No fst transcriptions buffer"},
      {"version 1", 4, 1, 0, VX_ERRKIND_DATA, "Wrong buffer version"},
      {"type", 8, 1, 0, VX_ERRKIND_DATA, "Wrong buffer type"},
      {"count beyond the bytes", 12, 0x7FFFFFFFu, 0, VX_ERRKIND_DATA, nullptr},
      {"record cut", ~0u, 0, uint32_t(good.size()) - 1, VX_ERRKIND_DATA, nullptr},
      {"label count beyond the bytes", 16, 0xFFFF, 0, VX_ERRKIND_DATA, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = good;
    // A slot's label count has 16 bits. A 32-bit write at this offset would overwrite the first
    // label as well.
    if (c.offset == 16) {
      vx_PutU16LE(b.data() + 16, uint16_t(c.value));
    } else if (c.offset != ~0u) {
      vx_PutU32LE(b.data() + c.offset, c.value);
    }
    uint32_t size = c.size != 0 ? c.size : uint32_t(b.size());
    FSTTranscriptions* back = nullptr;
    Error e = FSTTranscriptions::CreateFromBuffer(A(), A(), b.data(), size, &back);
    // A wrong magic is reported as an argument error, while the other damage counts as a data
    // error.
    EXPECT_EQ(e.Kind(), c.kind) << c.what;
    if (c.text != nullptr) {
      EXPECT_STREQ(err_LastInfo().text, c.text) << c.what;
    }
    // A failed load must leave the result pointer null, so there is nothing to release.
    EXPECT_EQ(back, nullptr);
  }
  // Only the low 28 bits of the version must be 0.
  std::vector<uint8_t> b = good;
  // Sets bit 28, the lowest one outside the checked part, and the buffer still loads.
  vx_PutU32LE(b.data() + 4, 0x10000000u);
  FSTTranscriptions* back = nullptr;
  ASSERT_EQ(FSTTranscriptions::CreateFromBuffer(A(), A(), b.data(), uint32_t(b.size()), &back).code, 0u);
  back->DecRefCount();
}

TEST_F(TrnsTest, StoreEntriesShareTranscriptionsAndCounts) {
  auto s = MakeStore(A());
  int32_t e1 = -1, e2 = -1;
  ASSERT_EQ(s->AddTranscriptionToEntry(40, NewTrans(s->Heap(), {1, 2}), &e1).code, 0u);
  ASSERT_EQ(s->AddTranscriptionToEntry(40, NewTrans(s->Heap(), {3}), &e2).code, 0u);
  // Both calls name word 40, so they return the same entry, which now holds two transcriptions.
  // The second call adds no reference: refCount stays 1, and one removal is enough.
  EXPECT_EQ(e1, 0);
  EXPECT_EQ(e2, 0);
  EXPECT_EQ(s->Entry(0).refCount, 1u);
  EXPECT_EQ(s->Entry(0).count, 2u);
  EXPECT_EQ(s->LiveEntryCount(), 1u);
  EXPECT_EQ(s->GetWordTranscriptionsId(40), 0);
  EXPECT_EQ(s->GetWordTranscriptionsId(41), -1);
  // One removal frees both transcriptions; the entry keeps its index.
  s->RemoveEntry(0, s->Heap());
  EXPECT_EQ(s->Entry(0).count, 0u);
  EXPECT_EQ(s->Entry(0).trans, nullptr);
  EXPECT_EQ(s->LiveEntryCount(), 0u);
  // The word still leads to index 0 after removal, so a valid index doesn't prove that the entry
  // has transcriptions; its count does.
  EXPECT_EQ(s->GetWordTranscriptionsId(40), 0);
  // A removed entry is revived in place.
  ASSERT_EQ(s->AddTranscriptionToEntry(40, NewTrans(s->Heap(), {9}), &e1).code, 0u);
  EXPECT_EQ(e1, 0);
  EXPECT_EQ(s->Entry(0).refCount, 1u);
  EXPECT_EQ(s->LiveEntryCount(), 1u);
  // Removing an index that names nothing changes nothing.
  s->RemoveEntry(7, s->Heap());
  // Indexes past the end and below zero are both ignored. The second matters because a lookup
  // returns -1 for an unknown word.
  s->RemoveEntry(-1, s->Heap());
  EXPECT_EQ(s->LiveEntryCount(), 1u);
}

TEST_F(TrnsTest, StoreBucketsGrowAtTheTwentyEighthWord) {
  auto s = MakeStore(A());
  int32_t e = -1;
  // The words are multiples of 7 up to 182, so 1000 below is a new word and not another
  // transcription of an old one.
  for (uint32_t w = 0; w < 27; ++w)
    ASSERT_EQ(s->AddTranscriptionToEntry(w * 7, NewTrans(s->Heap(), {uint16_t(w)}), &e).code, 0u);
  EXPECT_EQ(s->BucketCount(), 13u);
  ASSERT_EQ(s->AddTranscriptionToEntry(1000, NewTrans(s->Heap(), {1}), &e).code, 0u);
  // The buckets grow from 13 to 2 x 13 + 1 = 27 when the 28th word comes in.
  EXPECT_EQ(s->BucketCount(), 27u);
  // Growing must spread the words over the new buckets without renumbering the entries: word w * 7
  // keeps index w, since callers hold on to these indexes.
  for (uint32_t w = 0; w < 27; ++w) EXPECT_EQ(s->GetWordTranscriptionsId(w * 7), int32_t(w));
  EXPECT_EQ(s->GetWordTranscriptionsId(1000), 27);
}

TEST_F(TrnsTest, StoreStoredFormPadsEvenTranscriptionsAndRoundTrips) {
  auto s = MakeStore(A());
  int32_t e = -1;
  ASSERT_EQ(s->AddTranscriptionToEntry(5, NewTrans(s->Heap(), {1, 2, 3}), &e).code, 0u);
  ASSERT_EQ(s->AddTranscriptionToEntry(6, NewTrans(s->Heap(), {4, 5}), &e).code, 0u);
  ASSERT_EQ(s->AddTranscriptionToEntry(7, NewTrans(s->Heap(), {8}), &e).code, 0u);
  // Leaves an entry without transcriptions, which is still written with its 12 bytes so that later
  // indexes don't shift.
  s->RemoveEntry(2, s->Heap());
  std::vector<uint8_t> b = Fetch(s.Get());
  // 8 + 3 x 12 + (8 without pad) + (8 with pad).
  ASSERT_EQ(b.size(), 8u + 36u + 8u + 8u);
  // The offset passes the header (8), the first entry (12) and its transcription (2 + 3 x 2 = 8),
  // the second entry (12), then the count and two labels (6). The pad there brings those 6 bytes
  // to 8, a multiple of four; an odd number of labels needs none.
  EXPECT_EQ(vx_GetU16LE(b.data() + 8 + 12 + 8 + 12 + 6), 0xFFF6u);
  for (int viaStream = 0; viaStream < 2; ++viaStream) {
    FSTTranscriptions2* back = nullptr;
    DataSectionRandomReader* reader = nullptr;
    ASSERT_EQ(DataSectionRandomReader::CreateOverMemory(A(), b.data(), uint32_t(b.size()), nullptr, &reader).code, 0u);
    // e serves as scratch space here and moves the reader off the start.
    ASSERT_EQ(reader->Read(&e, 4).code, 0u);  // the load starts at offset 0 wherever the reader stands
    Error err = viaStream ? FSTTranscriptions2::CreateFromStream(A(), A(), reader, &back)
                          : FSTTranscriptions2::CreateFromBuffer(A(), A(), b.data(), uint32_t(b.size()), &back);
    // Released before the result is checked, so a failed assertion doesn't leave the reader
    // behind.
    reader->Release();
    ASSERT_EQ(err.code, 0u);
    EXPECT_EQ(back->EntryCount(), 3u);
    EXPECT_EQ(back->LiveEntryCount(), 3u);  // entries stored without references count too
    EXPECT_EQ(back->GetWordTranscriptionsId(6), 1);
    EXPECT_EQ(back->Entry(1).trans[0]->Labels()[1], 5u);
    EXPECT_EQ(back->Entry(2).count, 0u);
    // The loaded store writes the same bytes again, including the pad and the removed entry.
    EXPECT_EQ(Fetch(back), b);
    back->DecRefCount();
  }
  WriteFuzzSeed("grammar_trns", "store", b);
}

TEST_F(TrnsTest, BadStoreBuffers) {
  auto s = MakeStore(A());
  int32_t e = -1;
  ASSERT_EQ(s->AddTranscriptionToEntry(5, NewTrans(s->Heap(), {1, 2, 3}), &e).code, 0u);
  // These are 28 bytes: 8 of header with entry and bucket counts, 12 for the entry and 8 for three
  // labels with their count. Offset 12 is thus the second field of the entry, and two bytes less
  // cut off the last label.
  const std::vector<uint8_t> good = Fetch(s.Get());
  struct Case {
    const char* what;
    uint32_t offset;
    uint32_t value;
    uint32_t size;
  } cases[] = {
      {"entries announced, 8 bytes", ~0u, 0, 8},
      {"no buckets", 4, 0, 0},
      {"entry count beyond the bytes", 0, 0x10000000u, 0},
      {"bucket count beyond the entries", 4, 0x40000000u, 0},
      {"transcription count beyond the bytes", 12, 0x7FFFFFFFu, 0},
      {"labels cut", ~0u, 0, uint32_t(good.size()) - 2},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = good;
    if (c.offset != ~0u) vx_PutU32LE(b.data() + c.offset, c.value);
    uint32_t size = c.size != 0 ? c.size : uint32_t(b.size());
    FSTTranscriptions2* back = nullptr;
    EXPECT_EQ(FSTTranscriptions2::CreateFromBuffer(A(), A(), b.data(), size, &back).Kind(), VX_ERRKIND_DATA)
        << c.what;
    // Unlike the table, the store reports all of these with one message, whichever field is wrong.
    EXPECT_STREQ(err_LastInfo().text, "Corrupted Fst transcriptions section") << c.what;
    EXPECT_EQ(back, nullptr);
  }
  // An empty store stored without buckets loads and takes words.
  uint8_t empty[8] = {0};
  FSTTranscriptions2* back = nullptr;
  ASSERT_EQ(FSTTranscriptions2::CreateFromBuffer(A(), A(), empty, 8, &back).code, 0u);
  // Zero buckets are accepted as long as there are no entries, so adding the first word has to
  // work without any bucket to start from.
  ASSERT_EQ(back->AddTranscriptionToEntry(3, NewTrans(back->Heap(), {1}), &e).code, 0u);
  EXPECT_EQ(back->GetWordTranscriptionsId(3), 0);
  back->DecRefCount();
}

TEST_F(TrnsTest, ConstructorsSurviveAllocationFailures) {
  auto t = MakeTable(A(), {{1, 2}, {3}});
  const std::vector<uint8_t> tb = Fetch(t.Get());
  auto s = MakeStore(A());
  int32_t e = -1;
  ASSERT_EQ(s->AddTranscriptionToEntry(2, NewTrans(s->Heap(), {1, 2}), &e).code, 0u);
  // The second transcription of the same word makes the load allocate several for one entry, so
  // the sweep can also fail between them.
  ASSERT_EQ(s->AddTranscriptionToEntry(2, NewTrans(s->Heap(), {4}), &e).code, 0u);
  const std::vector<uint8_t> sb = Fetch(s.Get());
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    FSTTranscriptions* x = nullptr;
    // Nothing else is held at this point, so returning straight away on an error leaks nothing.
    VX_TRY(FSTTranscriptions::CreateFromBuffer(a, a, tb.data(), uint32_t(tb.size()), &x));
    x->DecRefCount();
    return kOk;
  });
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    FSTTranscriptions2* x = nullptr;
    VX_TRY(FSTTranscriptions2::CreateFromBuffer(a, a, sb.data(), uint32_t(sb.size()), &x));
    x->DecRefCount();
    return kOk;
  });
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    FSTTranscriptions2* x = nullptr;
    VX_TRY(FSTTranscriptions2::Create(a, a, &x));
    FSTCompilerTranscription* tr = nullptr;
    Error err = FSTCompilerTranscription_Create(a, nullptr, 2, &tr);
    int32_t idx = -1;
    if (!err) err = x->AddTranscriptionToEntry(1, tr, &idx);
    // The store owns the transcription only once it has been added. If adding fails, it still
    // belongs to the caller and is freed here; if creating it failed, tr is still null.
    if (err && tr != nullptr) a.Free(tr);
    // Reached on success and on failure alike, because x must be released in both cases.
    x->DecRefCount();
    return err;
  });
}

}  // namespace orvex

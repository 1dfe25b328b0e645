// The transcription dictionary, the word lists of word-end nodes and the
// adapter over a real lexical tree: loading, growth and limits, the start
// units, shared word ends, and the transcriptions the adapter hands out.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "acmod/acmod_test_util.h"
#include "context/tree/lextree.h"
#include "slm/transdict.h"
#include "support/counting_acmod.h"
#include "support/fuzz_seed.h"
#include "support/slm_sections.h"
#include "support/test_heap.h"

using namespace orvex;

namespace {

using Units = std::vector<uint16_t>;

// A lexical tree of type 1 (units with boundary contexts) holding the given
// pronunciations, and its word-end nodes in walk order.
struct Tree {
  TestHeap heap;
  CountingTriphoneAcMod model;
  hmmdict* dict = nullptr;
  lextree* tree = nullptr;
  std::vector<lextreenode*> ends;
  explicit Tree(const std::vector<Units>& words) {
    EXPECT_FALSE(hmmdict::Create(heap.Allocator(), &model, 0, 4, 4, &dict));
    EXPECT_FALSE(lextree::Create(heap.Allocator(), 1, dict, 0, 1, 2, &tree));
    for (const Units& u : words) {
      lextreenode* n = nullptr;
      EXPECT_FALSE(tree->AddPronounciation(u.data(), static_cast<uint32_t>(u.size()), kLexTreeModeUnits, &n));
      EXPECT_FALSE(tree->SetTranscriptionInfo(n, 1));
    }
    EXPECT_FALSE(tree->Walk(
        [](lextreenode* n, void* data) -> Error {
          static_cast<std::vector<lextreenode*>*>(data)->push_back(n);
          return kOk;
        },
        &ends));
  }
  ~Tree() {
    lextree::Free(tree);
    hmmdict::Free(dict);
  }
};

struct Source : ISlmTransdictSource {
  transdict* d = nullptr;
  transdict* BorrowTransdict() override { return d; }
};

TEST(Transdict, LoadsWordsAndStartUnitsOverALexicalTree) {
  Tree t({{5, 6, 7}, {5, 6}, {8, 9}, {3}, {5, 9}});
  ASSERT_EQ(t.ends.size(), 5u);
  // Entries [A | 31, A2, B | 31, 30 | 31, D | 31]: 2, 1, 0 and 1 transcriptions.
  const std::vector<uint32_t> entries = {0 | kTransdictNewWord, 3, 1 | kTransdictNewWord,
                                         kTransdictNoTranscription | kTransdictNewWord, 4 | kTransdictNewWord};
  const auto section = SlmTransdictSection(3, 1, entries);
  WriteFuzzSeed("slm_sections", "transdict", section);
  transdict* d = nullptr;
  ASSERT_FALSE(transdict::CreateFromBuffer(t.heap.Allocator(), section.data(), section.size(), t.ends.data(),
                                           static_cast<uint32_t>(t.ends.size()), &d));
  EXPECT_EQ(transdict::GetVersion(), 0x10000u);
  EXPECT_EQ(d->WordCount(), 4u);
  EXPECT_EQ(d->Capacity(), 23u);  // grew once from 3
  EXPECT_EQ(d->ContextFlag(), 1);
  const uint32_t counts[4] = {2, 1, 0, 1};
  for (uint32_t w = 0; w < 4; ++w) EXPECT_EQ(d->TranscriptionCount(w), counts[w]) << w;
  EXPECT_EQ(d->Slots(0)[0], t.ends[0]);
  EXPECT_EQ(d->Slots(0)[1], t.ends[3]);
  EXPECT_EQ(d->Slots(2), nullptr);
  ASSERT_FALSE(d->SetStartPhonemes(t.tree));
  // Units 5, 8 and 3 start words: the tree's first level.
  EXPECT_EQ(Units(d->StartUnits(), d->StartUnits() + d->StartUnitCount()), (Units{3, 5, 8}));

  // The adapter hands out the HMM ids of each path from the first level;
  // their units are the pronunciation.
  Source src;
  src.d = d;
  SlmContextAdapter* a = nullptr;
  ASSERT_FALSE(SlmContextAdapter::Create(t.heap.Allocator(), t.heap.Allocator(), &src, &a));
  EXPECT_EQ(a->Transdict_GetNbrWords(), 4u);
  EXPECT_EQ(a->Transdict_GetNrTranscriptions(0), 2u);
  uint32_t n = 0;
  uint16_t** tr = nullptr;
  ASSERT_FALSE(a->Transdict_FetchWordTranscriptions(0, &n, &tr));
  ASSERT_EQ(n, 2u);
  for (uint32_t i = 0; i < n; ++i) {
    const uint16_t* u = nullptr;
    uint16_t len = 0, kind = 0;
    ASSERT_FALSE(t.tree->GetTranscription(d->Slots(0)[i], &u, &len, &kind));
    const Units expect(u, u + len);
    Units units;
    for (uint32_t k = 1; k <= tr[i][0]; ++k) units.push_back(t.dict->Entry(tr[i][k])->unit);
    EXPECT_EQ(units, expect);
    EXPECT_EQ(tr[i][tr[i][0] + 1], 0);
  }
  a->Transdict_ReturnWordTranscriptions(tr);
  ASSERT_FALSE(a->Transdict_FetchWordTranscriptions(2, &n, &tr));  // no transcriptions: nothing allocated
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(tr, nullptr);
  EXPECT_FALSE(OOC_PlacementDeleteObject(t.heap.Allocator(), a));
  transdict::Free(d);
}

// Over the tiny acoustic model loaded from its stream: a triphone tree of
// its units, the start units and the adapter's HMM ids, whose centre units
// are the pronunciations.
TEST(Transdict, OverTheTinyModelsTriphoneTree) {
  LoadedAcMod m;
  ASSERT_NE(m.model, nullptr);
  {
    TestHeap heap;
    hmmdict* dict = nullptr;
    lextree* tree = nullptr;
    ASSERT_FALSE(hmmdict::Create(heap.Allocator(), m.model, 0, 4, 4, &dict));
    ASSERT_FALSE(lextree::Create(heap.Allocator(), 0, dict, 0, 0, 0, &tree));
    const std::vector<Units> words = {{1, 2}, {2, 1, 1}, {1}, {3, 2}};
    for (const Units& u : words) {
      lextreenode* n = nullptr;
      ASSERT_FALSE(tree->AddPronounciation(u.data(), static_cast<uint32_t>(u.size()), kLexTreeModeUnits, &n));
      ASSERT_FALSE(tree->SetTranscriptionInfo(n, 1));
    }
    std::vector<lextreenode*> ends;
    ASSERT_FALSE(tree->Walk(
        [](lextreenode* n, void* data) -> Error {
          static_cast<std::vector<lextreenode*>*>(data)->push_back(n);
          return kOk;
        },
        &ends));
    ASSERT_EQ(ends.size(), 4u);
    const auto section = SlmTransdictSection(4, 0, SlmTransdictEntries({{0}, {1}, {2}, {3}}));
    transdict* d = nullptr;
    ASSERT_FALSE(transdict::CreateFromBuffer(heap.Allocator(), section.data(), section.size(), ends.data(), 4, &d));
    ASSERT_FALSE(d->SetStartPhonemes(tree));
    std::set<uint16_t> first;
    for (uint32_t i = 0; i < tree->Root()->ChildCount(); ++i)
      first.insert(dict->Entry(tree->Root()->children[i].hmmId)->unit);
    EXPECT_EQ(Units(d->StartUnits(), d->StartUnits() + d->StartUnitCount()), Units(first.begin(), first.end()));
    Source src;
    src.d = d;
    SlmContextAdapter* a = nullptr;
    ASSERT_FALSE(SlmContextAdapter::Create(heap.Allocator(), heap.Allocator(), &src, &a));
    for (uint32_t w = 0; w < 4; ++w) {
      uint32_t n = 0;
      uint16_t** tr = nullptr;
      ASSERT_FALSE(a->Transdict_FetchWordTranscriptions(w, &n, &tr));
      ASSERT_EQ(n, 1u);
      const uint16_t* u = nullptr;
      uint16_t len = 0, kind = 0;
      ASSERT_FALSE(tree->GetTranscription(d->Slots(w)[0], &u, &len, &kind));
      ASSERT_EQ(tr[0][0], len);
      for (uint32_t k = 0; k < len; ++k) EXPECT_EQ(dict->Entry(tr[0][1 + k])->unit, u[k]) << w << " " << k;
      a->Transdict_ReturnWordTranscriptions(tr);
    }
    EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), a));
    transdict::Free(d);
    lextree::Free(tree);
    hmmdict::Free(dict);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
}

TEST(Transdict, GrowthLimitsAndRefusals) {
  TestHeap heap;
  transdict* d = nullptr;
  ASSERT_FALSE(transdict::Create(heap.Allocator(), 65530, 0, &d));
  lextreenode** slots = nullptr;
  for (uint32_t w = 0; w < 65530; ++w) ASSERT_FALSE(d->CreateNewWord(w, w % 3, &slots));
  EXPECT_TRUE(d->CreateNewWord(65530, 1, &slots));
  EXPECT_STREQ(err_LastInfo().text, "SlmContext word limit is exceeded!");
  EXPECT_EQ(d->WordCount(), 65530u);
  transdict::Free(d);

  ASSERT_FALSE(transdict::Create(heap.Allocator(), 65515, 0, &d));
  for (uint32_t w = 0; w <= 65515; ++w) ASSERT_FALSE(d->CreateNewWord(w, 0, &slots));
  EXPECT_EQ(d->Capacity(), 65535u);  // one step of 20 still fits
  transdict::Free(d);

  // From nothing the limit is the last multiple of 20 below 65535; the
  // arrays on the way are copied a few times, not once per 20 words.
  ASSERT_FALSE(transdict::Create(heap.Allocator(), 0, 0, &d));
  const uint64_t before = heap.Allocations();
  for (uint32_t w = 0; w < 65520; ++w) ASSERT_FALSE(d->CreateNewWord(w, 0, &slots)) << w;
  EXPECT_LT(heap.Allocations() - before, 2u * 32);
  EXPECT_EQ(d->Capacity(), 65520u);
  EXPECT_TRUE(d->CreateNewWord(65520, 0, &slots));
  EXPECT_STREQ(err_LastInfo().text, "SlmContext word limit is exceeded!");
  transdict::Free(d);

  // 64 transcriptions are served, 65 refused before anything is written;
  // only the next word id can be created.
  ASSERT_FALSE(transdict::Create(heap.Allocator(), 2, 0, &d));
  ASSERT_FALSE(d->CreateNewWord(0, 64, &slots));
  for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(slots[i], nullptr);
  EXPECT_TRUE(d->CreateNewWord(1, 65, &slots));
  EXPECT_EQ(d->WordCount(), 1u);
  EXPECT_TRUE(d->CreateNewWord(5, 1, &slots));
  EXPECT_STREQ(err_LastInfo().text, "id");
  transdict::Free(d);

  Tree t({{1, 2}, {3}});
  struct Case {
    const char* what;
    std::vector<uint8_t> section;
    const char* text;
  } cases[] = {
      {"no header", {1, 0, 0}, "Buffer corrupted: wrong transcription dictionary size"},
      {"half an entry", {1, 0, 0, 0, 1, 0}, "Buffer corrupted: wrong transcription dictionary size"},
      {"node index past the word ends", SlmTransdictSection(2, 0, SlmTransdictEntries({{0}, {2}})),
       "Buffer corrupted: transcription node index out of range"},
      {"65 transcriptions", SlmTransdictSection(2, 0, SlmTransdictEntries({std::vector<uint32_t>(65, 1)})),
       "Too many transcriptions of one word"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(transdict::CreateFromBuffer(t.heap.Allocator(), c.section.data(), c.section.size(), t.ends.data(),
                                            2, &d))
        << c.what;
    EXPECT_STREQ(err_LastInfo().text, c.text) << c.what;
    EXPECT_EQ(d, nullptr);
  }
}

TEST(SlmTransInfo, WordListsOfWordEnds) {
  TestHeap heap;
  slmtransinfo info(heap.Allocator());
  EXPECT_EQ(slmtransinfo::GetVersion(), 0x10000u);
  // Two words ending in the same node: its list names both.
  const auto section = SlmTransInfoSection({{4, 9}, {}, {7}});
  WriteFuzzSeed("slm_sections", "transinfo", section);
  ASSERT_FALSE(info.InitFromBufferInPlace(section.data(), section.size()));
  EXPECT_EQ(info.Count(), 3u);
  EXPECT_EQ(info.WordCount(0), 2u);
  EXPECT_EQ(info.Word(0, 1), 9u);
  EXPECT_EQ(info.WordCount(1), 0u);
  EXPECT_EQ(info.Word(2, 0), 7u);
  EXPECT_EQ(info.Word(2, 1), 0xFFFFFFFFu);
  // Records beyond the count are ignored; fewer records leave the rest empty.
  const auto extra = SlmTransInfoSection({{1}, {2}, {3}}, 2);
  ASSERT_FALSE(info.InitFromBufferInPlace(extra.data(), extra.size()));
  EXPECT_EQ(info.Count(), 2u);
  EXPECT_EQ(info.WordCount(2), 0u);
  const auto fewer = SlmTransInfoSection({{1}}, 2);
  ASSERT_FALSE(info.InitFromBufferInPlace(fewer.data(), fewer.size()));
  EXPECT_EQ(info.WordCount(0), 1u);
  EXPECT_EQ(info.WordCount(1), 0u);
  struct Case {
    std::vector<uint8_t> section;
    const char* text;
  } cases[] = {
      {{1, 0}, "Buffer corrupted: wrong transcription info size"},
      {SlmTransInfoSection({{1}}, 3), "Buffer corrupted: wrong transcription info size"},  // more than fit
      {[] { auto v = SlmTransInfoSection({{1, 2, 3}}); v.resize(v.size() - 2); return v; }(),
       "Buffer corrupted: transcription info record runs past the section"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(info.InitFromBufferInPlace(c.section.data(), c.section.size()));
    EXPECT_STREQ(err_LastInfo().text, c.text);
  }
  ASSERT_FALSE(info.Init(4));
  EXPECT_EQ(info.WordCount(3), 0u);
  info.Terminate();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(Transdict, AllocationFailuresLeaveNothing) {
  Tree t({{5, 6, 7}, {5, 6}, {8, 9}});
  const auto section = SlmTransdictSection(1, 0, SlmTransdictEntries({{0, 1}, {}, {2}, {1}}));
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    transdict* d = nullptr;
    VX_TRY(transdict::CreateFromBuffer(a, section.data(), section.size(), t.ends.data(), 3, &d));
    Error e = d->SetStartPhonemes(t.tree);
    Source src;
    src.d = d;
    SlmContextAdapter* ad = nullptr;
    if (!e) e = SlmContextAdapter::Create(a, a, &src, &ad);
    if (!e) {
      uint32_t n = 0;
      uint16_t** tr = nullptr;
      e = ad->Transdict_FetchWordTranscriptions(0, &n, &tr);
      if (!e) ad->Transdict_ReturnWordTranscriptions(tr);
    }
    if (ad != nullptr) {
      EXPECT_FALSE(OOC_PlacementDeleteObject(a, ad));
    }
    transdict::Free(d);
    return e;
  });
}

}  // namespace

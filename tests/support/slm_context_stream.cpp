/*
 * Builds in memory the binary block of a language-model context from a plan of words,
 * pronunciations and parameters. Pronunciations go into a tree over a model dictionary, and the
 * node positions found there link the tree to the word tables. The serialized parts become
 * sections, which the plan can swap, drop or double before they are written, so tests can also
 * make malformed blocks. Failed steps are recorded as gtest expectations and do not stop the
 * build.
 */
#include "support/slm_context_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "acmod/hmmdict.h"
#include "context/id_maps.h"
#include "context/tree/lextree.h"
#include "platform/stream/byte_order.h"
#include "support/block_bytes.h"
#include "support/slm_sections.h"
#include "support/slm_writer.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

// The plan's replace, omit and twice select sections by these ids, except kStrings, which is
// written apart from the section list and depends on plan.strings alone.
constexpr uint32_t kHmmDict = 0x196C1731u, kSlm = 0x196C1732u, kLexTree = 0x196C1734u, kTransdict = 0x196C1735u,
                   kPrefilter = 0x196C1736u, kWordClass = 0x196C1737u, kTransInfo = 0x196C1738u,
                   kParams = 0x196C1739u, kStrings = 0x1515DACDu, kSectionVersion = 0x10000u;

// Word 0 gets no unigram, and the others are named by index (w1, w2 and so on), not by their text.
// With the 7 words of SmallSlmPlan, n is 6 and each line holds log10(1/6), about -0.778.
std::string UnigramArpa(const SlmCtxPlan& plan) {
  const size_t n = plan.words.size() - 1;
  std::string t = "\\data\\\nngram 1=" + std::to_string(n) + "\n\n\\1-grams:\n";
  char line[160];
  for (size_t w = 1; w <= n; ++w) {
    std::snprintf(line, sizeof line, "%.10f w%zu\n", std::log10(1.0 / double(n)), w);
    t += line;
  }
  return t + "\n\\end\\\n";
}

}  // namespace

std::map<uint32_t, uint32_t> SlmCtxTestParams() {
  // The ids are hex literals that count in decimal style: 0x1000109 is followed by 0x1000110, not
  // by 0x100010A.
  return {
      {0x1000001, 20},   {0x1000002, 1},    {0x1000003, 3},    // start list: candidates, silence filter on, distance
      {0x1000101, 100},  {0x1000102, 2000}, {0x1000103, 150},  // prefilter beams and limits
      {0x1000104, 40},   {0x1000105, 60},   {0x1000106, 30},   {0x1000107, 5},  {0x1000108, 12},
      {0x1000109, 300},  {0x1000110, 4},    {0x1000111, 2},    {0x1000112, 1200}, {0x1000113, 250},
      {0x1000201, 180},  {0x1000202, 1500}, {0x1000203, 120},  // detailed match
      {0x1000204, 90},   {0x1000205, 50},   {0x1000206, 25},   {0x1000207, 7},  {0x1000208, 200},
      {0x1000209, 16},   {0x1000210, 400},  {0x1000211, 3},    {0x1000212, 2},  {0x1000213, 10},
      {0x1000214, 5},    {0x1000215, 30},   {0x1000216, 100},  {0x1000250, 1},  {0x1000251, 4},
      {0x1000301, 1},    {0x1000302, 1},    {0x196C1670, 20},
  };
}

// Covers the cases the tables must handle: "bb" has two pronunciations, its second equals that of
// "ab", and the two words without pronunciations become classes.
SlmCtxPlan SmallSlmPlan() {
  SlmCtxPlan p;
  p.words = {{"<sil>", {{3}}}, {"a", {{1}}},          {"ab", {{1, 2}}}, {"ba", {{2, 1}}},
             {"bb", {{2, 2}, {1, 2}}}, {"$NAME", {}}, {"$CITY", {}}};
  p.params = SlmCtxTestParams();
  return p;
}

// Must use the same formula as UnigramArpa, since it gives the cost expected for each word there.
// The plan needs at least two words, or the division has no valid count.
int16_t SlmCtxUnigramCost(const SlmCtxPlan& plan) {
  return SlmCostOfLog10(std::log10(1.0 / double(plan.words.size() - 1)));
}

std::vector<uint8_t> SlmContextStreamBytes(IAcMod* acmod, const SlmCtxPlan& plan) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  hmmdict* dict = nullptr;
  lextree* tree = nullptr;
  EXPECT_FALSE(hmmdict::Create(a, acmod, 0, 4, 4, &dict));
  EXPECT_FALSE(lextree::Create(a, plan.treeType, dict, plan.rootUnit, plan.boundaryUnit, plan.wordStartUnit, &tree));
  // The pronunciations, each word end remembered with the words ending there.
  std::vector<std::vector<lextreenode*>> wordEnds(plan.words.size());
  // First pass: the tree must hold every pronunciation before the walk, because the indices used
  // below are positions in walk order.
  for (size_t w = 0; w < plan.words.size(); ++w) {
    for (const auto& u : plan.words[w].prons) {
      lextreenode* n = nullptr;
      EXPECT_FALSE(tree->AddPronounciation(u.data(), uint32_t(u.size()), kLexTreeModeUnits, &n));
      EXPECT_FALSE(tree->SetTranscriptionInfo(n, 1));
    }
  }
  std::vector<lextreenode*> ends;
  EXPECT_FALSE(tree->Walk(
      [](lextreenode* n, void* data) -> Error {
        static_cast<std::vector<lextreenode*>*>(data)->push_back(n);
        return kOk;
      },
      &ends));
  // Word ends again by path, to find each pronunciation's node index.
  std::vector<std::vector<uint16_t>> lists(ends.size());
  std::vector<std::vector<uint32_t>> entries(plan.words.size());
  // Second pass: adding the same units again yields the node that already ends that path. Words
  // that sound alike share a node, so in SmallSlmPlan the list for units 1, 2 holds words 2 and 4,
  // while entries[4] holds two node indices.
  for (size_t w = 0; w < plan.words.size(); ++w) {
    for (const auto& u : plan.words[w].prons) {
      lextreenode* n = nullptr;
      EXPECT_FALSE(tree->AddPronounciation(u.data(), uint32_t(u.size()), kLexTreeModeUnits, &n));
      const size_t i = size_t(std::find(ends.begin(), ends.end(), n) - ends.begin());
      EXPECT_LT(i, ends.size());
      lists[i].push_back(uint16_t(w));
      entries[w].push_back(uint32_t(i));
    }
  }
  uint32_t size = 0;
  // The call with a null buffer only reports the size; the second call fills a buffer of that
  // size. The tree below is saved the same way.
  EXPECT_FALSE(dict->SaveBinaryBuffer(nullptr, &size));
  std::vector<uint8_t> dictBytes(size);
  EXPECT_FALSE(dict->SaveBinaryBuffer(dictBytes.data(), &size));
  EXPECT_FALSE(tree->SaveBinaryBuffer(nullptr, &size));
  std::vector<uint8_t> treeBytes(size);
  EXPECT_FALSE(tree->SaveBinaryBuffer(treeBytes.data(), &size));
  // The tree goes first because it was created over the dictionary. The pointers in ends are dead
  // from here on; only the indices are used.
  lextree::Free(tree);
  hmmdict::Free(dict);

  // Prefilter rows: ordinary words in category 0 at cost 10 after every
  // category; category j uses row j.
  const uint32_t k = plan.categories;
  std::vector<std::vector<uint16_t>> wordRows, classRows;
  uint32_t categories = 0;
  for (size_t w = 0; w < plan.words.size(); ++w) {
    // A word without pronunciations counts as a class only from index 2 on; words 0 and 1 stay
    // ordinary in any case. Classes are numbered from 0 in word order, and each row is its
    // category followed by k costs of 20, so with k = 2 the second class gives 1, 20, 20.
    if (w >= 2 && plan.words[w].prons.empty()) {
      std::vector<uint16_t> row{uint16_t(categories++)};
      row.resize(k + 1, 20);
      classRows.push_back(row);
    } else {
      std::vector<uint16_t> row{0};
      row.resize(k + 1, 10);
      wordRows.push_back(row);
    }
  }

  std::vector<BlockSection> sections = {
      {kHmmDict, kSectionVersion, dictBytes},
      {kLexTree, kSectionVersion, treeBytes},
      {kTransInfo, kSectionVersion, SlmTransInfoSection(lists)},
      {kTransdict, kSectionVersion, SlmTransdictSection(uint32_t(plan.words.size()), plan.contextFlag, SlmTransdictEntries(entries))},
      {kSlm, kSectionVersion, SlmWriteBuffer(ParseArpa(UnigramArpa(plan)))},
      {kPrefilter, kSectionVersion, SlmPrefilterSection(k, wordRows)},
      {kWordClass, kSectionVersion, SlmPrefilterSection(k, classRows)},
      {kParams, kSectionVersion, SlmParamSection(plan.params)},
  };
  // Replacing comes before the copying below, so a doubled section carries the replaced bytes in
  // both copies.
  for (BlockSection& s : sections) {
    auto r = plan.replace.find(s.id);
    if (r != plan.replace.end()) s.bytes = r->second;
  }
  std::vector<BlockSection> kept;
  for (const BlockSection& s : sections) {
    // Omitting wins over doubling when an id is in both lists.
    if (std::count(plan.omit.begin(), plan.omit.end(), s.id)) continue;
    kept.push_back(s);
    if (std::count(plan.twice.begin(), plan.twice.end(), s.id)) kept.push_back(s);
  }
  TestHeap scratch;
  return BlockBytes(scratch.Allocator(), [&](BinBlockStreamWriter& w) {
    EXPECT_FALSE(w.SetBlockType(plan.blockType, plan.version, uint32_t(kept.size() + 1)));
    if (plan.strings) {
      ModifiableID2StringMap* strings = nullptr;
      EXPECT_FALSE(ModifiableID2StringMap::Create(scratch.Allocator(), scratch.Allocator(), &strings));
      for (const SlmCtxWord& word : plan.words) EXPECT_FALSE(strings->AddWord(word.text.c_str()));
      EXPECT_FALSE(w.OpenSection(kStrings, kSectionVersion));
      EXPECT_FALSE(strings->Archive(w));
      EXPECT_FALSE(w.CloseSection());
      ModifiableID2StringMap::Delete(scratch.Allocator(), strings);
    }
    for (const BlockSection& s : kept)
      EXPECT_FALSE(w.WriteWholeSection(s.id, s.version, s.bytes.data(), uint32_t(s.bytes.size())));
    uint32_t types[2] = {0, 0x260A66BAu};
    const char* texts[2] = {nullptr, plan.poolSignature.c_str()};
    // Overwrites the first slot with the acoustic model's own dependency. The second, the string
    // pool's signature, is counted only when the plan gives one.
    acmod->BorrowDependencyInfo(&types[0], &texts[0]);
    EXPECT_FALSE(w.AddDependencies(types, texts, plan.poolSignature.empty() ? 1 : 2));
  });
}

}  // namespace orvex

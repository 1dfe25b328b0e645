/*
 * Turns an ARPA model and a pronunciation list into one decoder context stream, held together by a
 * single numbering in which a language-model id is also a word id. The words are sorted and
 * renumbered first, then their transcriptions become unit sequences of the acoustic model. Those
 * sequences build a lexical tree over an HMM dictionary, and the tree's word ends link nodes to
 * words and words to nodes. The finished sections are collected as bytes and written behind the
 * string table. A failed engine call surfaces as an exception that carries the engine's last error
 * text.
 */
#include "slm_context_writer.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

#include "acmod/hmmdict.h"
#include "context/id_maps.h"
#include "context/tree/lextree.h"
#include "modelkit/block_bytes.h"
#include "slm_sections.h"

namespace orvex {

namespace {

constexpr uint32_t kBlockType = 0x196C1730u, kBlockVersion = 0x20000u, kSectionVersion = 0x10000u;
constexpr uint32_t kHmmDict = 0x196C1731u, kSlm = 0x196C1732u, kLexTree = 0x196C1734u, kTransdict = 0x196C1735u,
                   kPrefilter = 0x196C1736u, kWordClass = 0x196C1737u, kTransInfo = 0x196C1738u,
                   kParams = 0x196C1739u, kStrings = 0x1515DACDu;
constexpr uint32_t kSentenceStartParam = 0x1000250u, kSentenceEndParam = 0x1000251u;
// Size bits of a converted transcription (the rest are flags).
constexpr uint32_t kUnitSizeMask = 0x1FFFFu;
// The prefilter's look-ahead rows: one category, every word after it at the
// same cost, so that the prefilter ranks by acoustics and the detailed match
// applies the language model.
constexpr uint16_t kPrefilterCost = 10;

// The text comes from the engine's last-error record, so call this directly on the result of the
// engine call, before another call can replace that record.
void Check(Error e, const std::string& what) {
  if (e) throw std::runtime_error(what + ": " + err_LastInfo().text);
}

// The model's units of one phonetic transcription.
std::vector<uint16_t> Units(IAcMod* acmod, const std::string& word, const std::string& text) {
  // The size counts the terminating null, so a text of two characters is passed as 3.
  const VX_TRANSCRIPTION phonetic{VX_TRANSTYPE_PHONETIC, text.c_str(), static_cast<uint32_t>(text.size() + 1)};
  VX_TRANSCRIPTION* units = nullptr;
  uint32_t n = 0;
  Check(acmod->FetchSpeechUnits(&phonetic, &units, &n), "'" + text + "' of '" + word + "'");
  std::vector<uint16_t> out;
  if (n != 0 && units != nullptr) {
    // Only the first returned transcription is used. Its size is in bytes and a unit takes two, so
    // a masked size of 10 yields 5 units. The copy must come before ReturnSpeechUnits hands the
    // memory back.
    const uint16_t* u = static_cast<const uint16_t*>(units[0].data);
    out.assign(u, u + (units[0].size & kUnitSizeMask) / 2);
  }
  Check(acmod->ReturnSpeechUnits(units), "'" + text + "' of '" + word + "'");
  if (out.empty()) throw std::runtime_error("'" + text + "' of '" + word + "' is not in the model's alphabet");
  return out;
}

// The ARPA model with its LM ids renumbered by order (order[k] is the old
// LM id of new LM id k + 1).
ArpaModel Renumbered(const ArpaModel& m, const std::vector<uint32_t>& order) {
  // Old id to new id, with 0 left at 0. For words <s>, </s>, a (ids 1, 2, 3) and order {2, 3, 1},
  // the table sends 2 to 1, 3 to 2 and 1 to 3, so the key {1, 3} becomes {3, 2}. order must name
  // every old id once: an id left out would map to 0, and its n-grams would lose their word.
  std::vector<uint16_t> to(m.words.size() + 1, 0);
  ArpaModel r;
  r.order = m.order;
  for (size_t k = 0; k < order.size(); ++k) {
    to[order[k]] = static_cast<uint16_t>(k + 1);
    r.words.push_back(m.words[order[k] - 1]);
    r.ids[r.words.back()] = static_cast<uint32_t>(k + 1);
  }
  auto map = [&](const std::map<std::vector<uint16_t>, double>& from, std::map<std::vector<uint16_t>, double>* out) {
    for (const auto& e : from) {
      std::vector<uint16_t> key = e.first;
      for (uint16_t& id : key) id = to[id];
      (*out)[key] = e.second;
    }
  };
  map(m.prob, &r.prob);
  map(m.backoff, &r.backoff);
  return r;
}

}  // namespace

// The writer starts from this table, sets the two sentence marker parameters, and applies the
// caller's values last.
std::map<uint32_t, uint32_t> SlmDefaultDecoderParams() {
  return {
      {0x17DF0963, 3000},                                      // initial beam width
      {0x1000001, 20},   {0x1000002, 1},    {0x1000003, 3},    // start list: candidates, silence filter, distance
      {0x1000101, 100},  {0x1000102, 2000}, {0x1000103, 150},  // prefilter beams and limits
      {0x1000104, 40},   {0x1000105, 60},   {0x1000106, 30},   {0x1000107, 5},  {0x1000108, 12},
      {0x1000109, 0},    {0x1000110, 4},    {0x1000111, 3000}, {0x1000112, 1200}, {0x1000113, 250},
      {0x1000201, 180},  {0x1000202, 5000}, {0x1000203, 120},  // detailed match
      {0x1000204, 90},   {0x1000205, 50},   {0x1000206, 25},   {0x1000207, 5000}, {0x1000208, 5000},
      {0x1000209, 100},  {0x1000210, 400},  {0x1000211, 3},    {0x1000212, 2},  {0x1000213, 100},
      {0x1000214, 100},  {0x1000215, 30},   {0x1000216, 0},    {0x1000301, 1},  {0x1000302, 1},
      {0x196C1670, 20},
  };
}

std::vector<uint8_t> WriteSlmContextStream(IAcMod* acmod, const ArpaModel& arpa,
                                           const std::vector<SlmLexiconWord>& lexicon,
                                           const std::map<uint32_t, uint32_t>& params) {
  const PhoneticTreeInfo* pti = acmod->BorrowPhoneticTreeInfo();
  if (pti == nullptr) throw std::runtime_error("the model has no phonetic tree information (no silence unit)");
  const uint16_t silence = pti->silenceUnit;

  // Points into lexicon instead of copying it. A word listed twice keeps its last entry; the
  // transcriptions of the two are not merged.
  std::unordered_map<std::string, const SlmLexiconWord*> prons;
  for (const SlmLexiconWord& w : lexicon) {
    if (arpa.ids.count(w.orthography) == 0)
      throw std::runtime_error("'" + w.orthography + "' of the pronunciation list is not in the language model");
    prons[w.orthography] = &w;
  }
  // Word id 1 is never a search candidate: it holds the sentence end, which
  // is scored but never spoken. The pronounced words follow, then the other
  // markers (words without a pronunciation must form the dictionary's tail).
  std::vector<uint32_t> order, tail;
  const auto end = arpa.ids.find("</s>");
  if (end == arpa.ids.end()) throw std::runtime_error("the language model has no sentence end </s>");
  order.push_back(end->second);
  for (size_t i = 0; i < arpa.words.size(); ++i) {
    const std::string& w = arpa.words[i];
    if (w == "</s>") continue;
    // The pronunciation is tested before the marker names, so a <s> or <unk> that the list gives a
    // pronunciation is treated as a spoken word and not as a marker.
    if (prons.count(w) != 0) {
      order.push_back(static_cast<uint32_t>(i + 1));
    } else if (w == "<s>" || w == "<unk>") {
      tail.push_back(static_cast<uint32_t>(i + 1));
    } else {
      throw std::runtime_error("'" + w + "' of the language model has no pronunciation");
    }
  }
  // The sentence end is already in order, so a size of 1 means that no spoken word was added.
  if (order.size() == 1) throw std::runtime_error("no word of the language model has a pronunciation");
  order.insert(order.end(), tail.begin(), tail.end());
  // With ARPA words <unk>, <s>, </s>, yes, no and pronunciations for the last two, order is {3, 4,
  // 5} and tail {1, 2}. The new ids are </s> 1, yes 2, no 3, <unk> 4 and <s> 5.
  const ArpaModel lm = Renumbered(arpa, order);

  // Word id w (w >= 1) is LM id w; word 0 is silence.
  std::vector<std::string> text{"<sil>"};
  // Parallel to text: both are indexed by word id, so each word must add an element to both, even
  // when it has no pronunciation.
  std::vector<std::vector<std::vector<uint16_t>>> units{{{silence}}};
  for (const std::string& w : lm.words) {
    text.push_back(w);
    units.emplace_back();
    const auto p = prons.find(w);
    // Leaves the word with an empty list, which keeps it out of the tree. The sentence end is
    // skipped even if the pronunciation list contains it, since word 1 must not be spoken.
    if (p == prons.end() || w == "</s>") continue;
    for (const std::string& t : p->second->transcriptions) units.back().push_back(Units(acmod, w, t));
  }

  OOCAllocator& a = ToolAllocator();
  hmmdict* dict = nullptr;
  lextree* tree = nullptr;
  // Created before the try block because nothing needs freeing yet if this fails. From here on,
  // any exception has to release the dictionary.
  Check(hmmdict::Create(a, acmod, 0, 4, 4, &dict), "the HMM dictionary");
  std::vector<uint8_t> dictBytes, treeBytes;
  std::vector<std::vector<uint16_t>> lists;
  std::vector<std::vector<uint32_t>> entries(units.size());
  try {
    Check(lextree::Create(a, 0, dict, silence, silence, silence, &tree), "the lexical tree");
    // First pass: put every pronunciation in the tree and mark its last node. Node indices can't
    // be assigned yet, as they depend on the walk over the completed tree.
    for (size_t w = 0; w < units.size(); ++w) {
      for (const auto& u : units[w]) {
        lextreenode* n = nullptr;
        Check(tree->AddPronounciation(u.data(), static_cast<uint32_t>(u.size()), kLexTreeModeUnits, &n),
              "a pronunciation of '" + text[w] + "'");
        Check(tree->SetTranscriptionInfo(n, 1), "a pronunciation of '" + text[w] + "'");
      }
    }
    // The word ends in walk order; each pronunciation finds its node again
    // by its path (adding an existing path changes nothing).
    std::vector<lextreenode*> ends;
    Check(tree->Walk(
              [](lextreenode* n, void* data) -> Error {
                static_cast<std::vector<lextreenode*>*>(data)->push_back(n);
                return kOk;
              },
              &ends),
          "the lexical tree's walk");
    std::unordered_map<lextreenode*, uint32_t> index;
    for (size_t i = 0; i < ends.size(); ++i) index[ends[i]] = static_cast<uint32_t>(i);
    lists.resize(ends.size());
    // Second pass: lists maps a word-end index to its words, entries maps a word to its word-end
    // indices. Homophones share a node: if words 2 and 3 have the same units and end at index 7,
    // lists[7] is {2, 3} and both entries[2] and entries[3] hold 7.
    for (size_t w = 0; w < units.size(); ++w) {
      for (const auto& u : units[w]) {
        lextreenode* n = nullptr;
        Check(tree->AddPronounciation(u.data(), static_cast<uint32_t>(u.size()), kLexTreeModeUnits, &n),
              "a pronunciation of '" + text[w] + "'");
        const auto i = index.find(n);
        if (i == index.end()) throw std::runtime_error("a word end of '" + text[w] + "' is not in the tree");
        lists[i->second].push_back(static_cast<uint16_t>(w));
        entries[w].push_back(i->second);
      }
    }
    // Each save takes two calls, the first with a null buffer to learn the size. Both objects are
    // saved after the last AddPronounciation, so the sizes and bytes describe the finished tree.
    uint32_t size = 0;
    Check(dict->SaveBinaryBuffer(nullptr, &size), "the HMM dictionary");
    dictBytes.resize(size);
    Check(dict->SaveBinaryBuffer(dictBytes.data(), &size), "the HMM dictionary");
    Check(tree->SaveBinaryBuffer(nullptr, &size), "the lexical tree");
    treeBytes.resize(size);
    Check(tree->SaveBinaryBuffer(treeBytes.data(), &size), "the lexical tree");
  } catch (...) {
    // The tree was created over the dictionary, so it is freed first, here and on the normal path.
    // It is still null if its own creation failed.
    if (tree != nullptr) lextree::Free(tree);
    hmmdict::Free(dict);
    throw;
  }
  lextree::Free(tree);
  hmmdict::Free(dict);

  const std::vector<uint16_t> row{0, kPrefilterCost};
  // Words outside the tail get their rows in the prefilter section, the tail markers in the word
  // class section. Six word ids with two markers give 4 and 2 rows.
  const std::vector<std::vector<uint16_t>> wordRows(units.size() - tail.size(), row), classRows(tail.size(), row);
  std::map<uint32_t, uint32_t> p = SlmDefaultDecoderParams();
  // The renumbered ids serve directly as parameter values. A model without <s> gets 0 here, while
  // </s> was checked above and is id 1.
  p[kSentenceStartParam] = lm.ids.count("<s>") != 0 ? lm.ids.at("<s>") : 0;
  p[kSentenceEndParam] = lm.ids.at("</s>");
  // Applied last, so a caller can override the sentence marker ids as well as the defaults.
  for (const auto& e : params) p[e.first] = e.second;

  const std::vector<BlockSection> sections = {
      {kHmmDict, kSectionVersion, dictBytes},
      {kLexTree, kSectionVersion, treeBytes},
      {kTransInfo, kSectionVersion, SlmTransInfoSection(lists)},
      {kTransdict, kSectionVersion,
       SlmTransdictSection(static_cast<uint32_t>(units.size()), 0, SlmTransdictEntries(entries))},
      {kSlm, kSectionVersion, SlmWriteBuffer(lm)},
      {kPrefilter, kSectionVersion, SlmPrefilterSection(1, wordRows)},
      {kWordClass, kSectionVersion, SlmPrefilterSection(1, classRows)},
      {kParams, kSectionVersion, SlmParamSection(p)},
  };
  std::vector<uint8_t> bytes;
  Check(WriteBlockBytes(
            a,
            [&](BinBlockStreamWriter& w) -> Error {
              // The extra one is the string table, which is written separately below: 8 collected
              // sections are announced as 9. Adding an entry to sections keeps the count right by
              // itself.
              VX_TRY(w.SetBlockType(kBlockType, kBlockVersion, static_cast<uint32_t>(sections.size() + 1)));
              ModifiableID2StringMap* strings = nullptr;
              VX_TRY(ModifiableID2StringMap::Create(a, a, &strings));
              // Errors are gathered in e instead of returned at once, so that the string map is
              // deleted on failure too; only then does VX_TRY pass the error on. Words go in by
              // word id, starting with <sil>.
              Error e = kOk;
              for (size_t i = 0; i < text.size() && !e; ++i) e = strings->AddWord(text[i].c_str());
              if (!e) e = w.OpenSection(kStrings, kSectionVersion);
              if (!e) e = strings->Archive(w);
              if (!e) e = w.CloseSection();
              ModifiableID2StringMap::Delete(a, strings);
              VX_TRY(e);
              for (const BlockSection& s : sections)
                VX_TRY(w.WriteWholeSection(s.id, s.version, s.bytes.data(), static_cast<uint32_t>(s.bytes.size())));
              // Records the type and version of the acoustic model whose units and silence the
              // stream was built with.
              uint32_t type = 0;
              const char* version = nullptr;
              acmod->BorrowDependencyInfo(&type, &version);
              return w.AddDependencies(&type, &version, 1);
            },
            &bytes),
        "the context stream");
  return bytes;
}

}  // namespace orvex

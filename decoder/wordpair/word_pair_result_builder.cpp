/*
 * Turns the extracted word paths into a composite result: an N-best list with words, scores, frame
 * ranges and confidences, plus tag entries when the context asks for state backtrace. Build finds
 * the word-pair decoder behind the interface, settles the word penalty, gets the nodes from the
 * decoder's extractor and hands them to BuildNBest before BuildTags. Scores in the nodes are
 * cumulative, so a word's cost and its frame range are differences between neighbouring word ends.
 * The builder holds one result, replaced by each Build and lent out by BorrowResult.
 */
#include "decoder/wordpair/word_pair_result_builder.h"

#include "acmod/confidence.h"
#include "context/id_maps.h"
#include "context/tree/ictx_tree.h"
#include "decoder/wordpair/word_pair_dp.h"
#include "decoder/wordpair/word_pair_nbest.h"
#include "interfaces/iacmod.h"
#include "interfaces/icontext.h"
#include "platform/param/config.h"
#include "platform/stream/byte_order.h"
#include "result/nbest_result.h"
#include "result/tag_result.h"

namespace orvex {

namespace {

// Garbage arrays by use: words, references, hypotheses.
constexpr uint32_t kWordGarbage = 0;
constexpr uint32_t kRefGarbage = 1;
constexpr uint32_t kHypGarbage = 2;
constexpr uint32_t kNoFrame = 0xFFFFFFFFu;
// Tag entry kinds.
constexpr uint32_t kTagEntryWord = 1;
constexpr uint32_t kTagEntryState = 3;
constexpr uint32_t kStateIdMask = 0x3FFFu;
// Word indexes above this can carry the last-state bit in their low half.
constexpr uint32_t kMarkedIndexes = 0x3FFFu;

bool IsLast(const uint16_t* dict, uint32_t position) { return (dict[position] & kWpLastState) != 0; }

// The value of the garbage array at a frame, 0 outside what it holds.
int32_t GarbageAt(const WordPairDp* dp, uint32_t k, uint32_t frame) {
  const int32_t* g = dp->GarbageArray(k);
  return g != nullptr && frame < dp->GarbageCapacity() ? g[frame] : 0;
}

const ModifiableID2IDMap* MapOf(IContext* ctx) {
  return ctx != nullptr ? static_cast<const ModifiableID2IDMap*>(ctx->BorrowTranslationMap()) : nullptr;
}

// Without a map the index itself is the id.
uint32_t MapWord(const ModifiableID2IDMap* map, uint32_t index) {
  uint32_t id = index;
  if (map != nullptr) (void)map->Lookup(index, &id);
  return id;
}

// The first state of the pronunciation that ends at `last`: after the
// previous pronunciation's last state and its word index, or the start of
// the dictionary.
uint32_t FirstStateOf(const uint16_t* dict, uint32_t last, bool wideIndexes) {
  uint32_t q = last;
  while (q > 0) {
    --q;
    if ((dict[q] & kWpLastState) == 0) continue;
    // The unit found may be the low half of a word index such as 0x4005, in which case the real
    // last state is the marked unit before it. Without this step the example above would stop at 3
    // and return 6, losing a state.
    if (wideIndexes && q > 0 && (dict[q - 1] & kWpLastState) != 0) --q;
    return q + 3;
  }
  return 0;
}

}  // namespace

Error WordPairDpResultBuilder::Create(OOCAllocator& mem, OOCAllocator& own, WordPairDpResultBuilder** out) {
  return OOC_NewObject(mem, out, &own);
}

WordPairDpResultBuilder::~WordPairDpResultBuilder() { ReleaseResult(); }

void WordPairDpResultBuilder::ReleaseResult() {
  if (m_pResult == nullptr) return;
  CompositeResult* r = m_pResult;
  m_pResult = nullptr;
  r->DecRefCount();
}

IResult* WordPairDpResultBuilder::BorrowResult() { return m_pResult; }

Error WordPairDpResultBuilder::Build(IDynProg* decoder, uint32_t count) {
  // The old result goes first and the new one is set only at the end, so after a failed build
  // BorrowResult returns null and not a stale result.
  ReleaseResult();
  if (decoder == nullptr) return err_GenerateErrorArg("decoder");
  void* found = nullptr;
  if (decoder->CastToObject()->QueryInterface(VX_IID_WORDPAIRDP, &found) != kOk || found == nullptr)
    return err_GenerateErrorArg("decoder");
  WordPairDp* dp = static_cast<WordPairDp*>(found);
  IContext* ctx = decoder->BorrowContext();
  if (ctx == nullptr || dp->BorrowAcMod() == nullptr) return err_GenerateErrorInternal();
  IContext* source = ctx->BorrowSourceIContext();
  const LangInfo* lang = dp->BorrowAcMod()->BorrowLangInfo();
  WordPairDpResultBase* base = nullptr;
  VX_TRY(dp->BorrowResultBase(&base));
  // This is the number of paths to extract, while count limits the hypotheses kept. A value above
  // count leaves spare paths for those BuildNBest drops as wordless or duplicate.
  uint32_t k = 1;
  if (source != nullptr) {
    IConfig* sc = source->CastToIConfig();
    if (sc == nullptr) return err_GenerateErrorInternal();
    VX_TRY(sc->GetParam(kWpParamSecondPassNBest, &k));
  }
  // The build's word penalty: the first non-zero one of the context, else
  // the model's default. It is signed, as the decoder adds it on word entry:
  // a negative penalty read unsigned would put every score 65536 per word off.
  int32_t penalty = static_cast<int16_t>(vx_GetU16LE(lang->raw + kLangInfoWordPenalty));
  const uint16_t* penalties = dp->BorrowCtxWordPair()->BorrowWordPenalties();
  for (uint32_t w = 0; penalties != nullptr && w < dp->WordCount(); ++w) {
    if (penalties[w] != 0) {
      penalty = static_cast<int16_t>(penalties[w]);
      break;
    }
  }
  IConfig* config = ctx->CastToIConfig();
  if (config == nullptr) return err_GenerateErrorInternal();
  uint32_t stateBacktrace = 0;
  VX_TRY(config->GetParam(kWpParamStateBacktrace, &stateBacktrace));
  WpHypNode* nodes = nullptr;
  uint32_t nbrNodes = 0;
  VX_TRY(base->MakeNodes(k, &nodes, &nbrNodes));
  NBestResult* nbest = nullptr;
  VX_TRY(NBestResult::Create(base->Allocator(), base->Allocator(), count, source, &nbest));
  Error e = BuildNBest(dp, nodes, count, penalty, stateBacktrace != 0, nbest);
  TagResult* tags = nullptr;
  // BuildTags may extend the node list. Nodes made earlier stay first and in place, so the list
  // read above is not disturbed.
  if (!e && stateBacktrace != 0) e = BuildTags(dp, base, count, &tags);
  CompositeResult* composite = nullptr;
  if (!e)
    e = CompositeResult::Create(*m_pAlloc, *m_pAlloc, nbest, tags != nullptr ? static_cast<ITagResult*>(tags) : nullptr,
                                &composite);
  // The local references are dropped whether or not the build succeeded.
  if (tags != nullptr) tags->DecRefCount();
  nbest->DecRefCount();
  if (e) return e;
  m_pResult = composite;
  return kOk;
}

Error WordPairDpResultBuilder::BuildNBest(WordPairDp* dp, WpHypNode* nodes, uint32_t capacity, int32_t penalty,
                                          bool stateBacktrace, NBestResult* result) {
  const LangInfo* lang = dp->BorrowAcMod()->BorrowLangInfo();
  const uint32_t shift = vx_GetU16LE(lang->raw + kLangInfoCostShift);
  const uint32_t silence = vx_GetU32LE(lang->raw + kLangInfoSilenceWord);
  const uint16_t* dict = dp->StateDict();
  const uint16_t* props = dp->WordProps();
  const ModifiableID2IDMap* map = MapOf(dp->BorrowContext());
  const bool wideIndexes = map != nullptr && map->GetNbrIDs() > kMarkedIndexes;
  OOCAllocator& mem = result->Allocator();
  // Shifting by 32 or more is undefined for a 32-bit value, hence the explicit 0. The shift is
  // done unsigned because scores can be negative.
  auto scaled = [shift](int32_t v) {
    return shift >= 32 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(v) << shift);
  };
  auto isOutput = [&](const WpWordItem* it) {
    // Only a last state is followed by a word index; after another state the next units are
    // ordinary states and must not be read as one.
    if (!IsLast(dict, it->position)) return false;
    const uint32_t w = WpWordAfter(dict + it->position);
    return w < dp->WordCount() && (props[w] & kWpWordOutput) != 0;
  };
  const int32_t* hypGarbage = dp->GarbageArray(kHypGarbage);
  const int32_t* refGarbage = dp->GarbageArray(kRefGarbage);
  const int32_t* wordGarbage = dp->GarbageArray(kWordGarbage);
  uint32_t firstW = 0;
  bool haveFirst = false;
  uint32_t kept = 0;
  ConfLevel ceiling = 10000;
  for (const WpHypNode* node = nodes; node != nullptr && kept < capacity; node = node->next) {
    uint32_t nbrWords = 0;
    for (const WpWordItem* it = node->first; it != nullptr; it = it->next)
      if (isOutput(it)) ++nbrWords;
    // The word count of the first path with output words fixes the penalty correction for all
    // hypotheses.
    if (!haveFirst && nbrWords != 0) {
      firstW = nbrWords;
      haveFirst = true;
    }
    // A path without output words, such as pure silence, gives no hypothesis and uses up no
    // capacity.
    if (nbrWords == 0) continue;
    NBestHypothesis* h = nullptr;
    VX_TRY(result->AddHypothesis(nbrWords, &h));
    if (h == nullptr) break;
    // With a penalty of -10 and 3 words in the first hypothesis, pf is -30 and a total of 500
    // becomes 530 before scaling. Every hypothesis gets the same correction, so the differences
    // between their totals are kept.
    const int32_t pf = penalty * static_cast<int32_t>(firstW);
    h->beginFrame = kNoFrame;
    h->lmScore = penalty * static_cast<int32_t>(nbrWords);
    h->grammarName = nullptr;
    h->startRule = nullptr;
    h->score = scaled(node->total - pf);
    int32_t e0 = 0, leadScore = 0, trailScore = 0, silScore = 0, silRef = 0, lastE = 0;
    uint32_t f0 = 0, lead = 0, trail = 0, silFrames = 0, lastF = 0;
    bool firstItem = true;
    uint32_t j = 0;
    for (const WpWordItem* it = node->first; it != nullptr; it = it->next) {
      // State items are skipped without moving e0 and f0, so a word still spans from the previous
      // word end. With ends at frame 20, score 300 and frame 40, score 450, the word takes 20
      // frames and costs 150, whatever state items lie between.
      if (!IsLast(dict, it->position)) continue;
      const int32_t e = it->score;
      const uint32_t f = it->endFrame;
      if (firstItem) {
        lead = f;
        leadScore = e;
        firstItem = false;
      }
      // Overwritten at each word end, so after the loop these describe the last one.
      trail = f - f0;
      trailScore = e - e0;
      lastE = e;
      lastF = f;
      const uint16_t lastState = dict[it->position];
      // The comparison is with the last state's id, without its mark, and not with the word index.
      // Silence totals are collected here so that the confidence can leave them out.
      if ((uint32_t{lastState} & ~uint32_t{kWpLastState}) == silence) {
        silFrames += f - f0;
        silScore += e - e0;
        silRef += GarbageAt(dp, kRefGarbage, f) - GarbageAt(dp, kRefGarbage, f0);
      }
      if (h->beginFrame == kNoFrame) h->beginFrame = f0;
      if (isOutput(it)) {
        // The same test counted the words above, so j stays below nbrWords.
        NBestWord& w = h->words[j++];
        const uint32_t index = WpWordAfter(dict + it->position);
        w.id = MapWord(map, index);
        w.orthography = nullptr;
        // An empty frame range, a missing garbage array or an end frame beyond its capacity gives
        // confidence 0.
        w.confidence = f > f0 && wordGarbage != nullptr && f < dp->GarbageCapacity()
                           ? CalcWordConfidence(shift, wordGarbage, e - e0, f0, f)
                           : 0;
        // Each word carries its own penalty in lmScore, so it is taken out of the score here.
        w.score = scaled(e - e0 - penalty);
        w.beginFrame = f0;
        w.endFrame = f;
        w.state = 0;
        w.lmScore = static_cast<int16_t>(penalty);
        const uint32_t first = FirstStateOf(dict, it->position, wideIndexes);
        // Both ends count: a first state at 5 and a last state at 6 make 2 states.
        const uint32_t n = it->position - first + 1;
        uint16_t* states = nullptr;
        VX_TRY(mem.MallocArray(n, &states));
        for (uint32_t s = 0; s < n; ++s) states[s] = dict[first + s];
        // Only the last state carries the mark, and the result is to hold plain state ids.
        states[n - 1] = static_cast<uint16_t>(states[n - 1] & ~kWpLastState);
        w.stateIds = states;
        w.nbrStates = n;
      }
      e0 = e;
      f0 = f;
    }
    // Without state backtrace, paths that differ only in timing, pronunciation or words not output
    // look the same to the caller. The earlier one, which has the better score, is kept.
    if (!stateBacktrace) {
      uint32_t nbrHyps = 0;
      VX_TRY(result->GetNbrHypotheses(&nbrHyps));
      bool duplicate = false;
      // The new hypothesis is already last in the list; i + 1 keeps it from being compared with
      // itself and also copes with a count of 0.
      for (uint32_t i = 0; i + 1 < nbrHyps && !duplicate; ++i) {
        NBestHypothesis* o = nullptr;
        VX_TRY(result->FetchHypothesis(i, &o));
        if (o->nbrWords == h->nbrWords) {
          duplicate = true;
          for (uint32_t x = 0; x < o->nbrWords; ++x)
            if (o->words[x].id != h->words[x].id) duplicate = false;
        }
        VX_TRY(result->ReturnHypothesis(o));
      }
      // The deleted hypothesis does not raise kept, so the next path can take its place. Nothing
      // may use h after the deletion.
      if (duplicate) {
        VX_TRY(result->DeleteLastHypothesis());
        continue;
      }
    }
    h->endFrame = lastF;
    ConfLevel conf = 0;
    if (hypGarbage != nullptr && refGarbage != nullptr && lastF < dp->GarbageCapacity()) {
      HypScoreRecord rec{};
      // Silence and the penalty are both removed. With lastE 900, silScore 100 and pf -30 the
      // score is 830; with lastF 80 and 30 silence frames, 50 frames remain.
      rec.score = lastE - silScore - pf;
      rec.frames = lastF - silFrames;
      rec.reference = GarbageAt(dp, kRefGarbage, lastF) - silRef;
      rec.leadingFrames = lead;
      rec.trailingFrames = trail;
      rec.offset = leadScore + trailScore;
      conf = CalculateConfidence(rec, shift, hypGarbage, refGarbage, lastF);
    }
    // Confidence must not rise down the list: 700 followed by 900 is reported as 700 and 700. A
    // hypothesis that gets 0 therefore forces 0 on those after it.
    if (conf > ceiling) conf = ceiling;
    ceiling = conf;
    h->confidence = conf;
    ++kept;
  }
  return kOk;
}

Error WordPairDpResultBuilder::BuildTags(WordPairDp* dp, WordPairDpResultBase* base, uint32_t capacity,
                                         TagResult** out) {
  *out = nullptr;
  WpHypNode* nodes = nullptr;
  uint32_t nbrNodes = 0;
  // Asks for as many paths as the tag result can take, which may be more than Build extracted for
  // the N-best list.
  VX_TRY(base->MakeNodes(capacity, &nodes, &nbrNodes));
  IContext* ctx = dp->BorrowContext();
  IContext* source = ctx->BorrowSourceIContext();
  // Word ids go through up to two translations: this context's map, then its source's if that has
  // a source of its own. Without a source context the decoder's indexes are reported unchanged.
  const ModifiableID2IDMap* maps[2] = {nullptr, nullptr};
  if (source != nullptr) {
    maps[0] = MapOf(ctx);
    if (source->BorrowSourceIContext() != nullptr) maps[1] = MapOf(source);
  }
  const uint16_t* dict = dp->StateDict();
  TagResult* tags = nullptr;
  VX_TRY(TagResult::Create(base->Allocator(), base->Allocator(), capacity, dp->GarbageArray(kWordGarbage),
                           dp->GarbageArray(kWordGarbage) != nullptr ? dp->FramesProcessed() + 1 : 0, source,
                           &tags));
  // This is the decoder's own setting, which tells whether state entries are written; the value
  // Build read from the config decided whether tags are built at all.
  const bool states = dp->StateBacktrace() != 0;
  for (const WpHypNode* node = nodes; node != nullptr; node = node->next) {
    // The count must match what the second loop writes. Three items, two of them word ends, with
    // states on need 1 + 2 + 3 = 6 entries, and the leading entry records the 5 that follow it.
    uint32_t n = 1;
    for (const WpWordItem* it = node->first; it != nullptr; it = it->next) {
      if (IsLast(dict, it->position)) ++n;
      if (states) ++n;
    }
    TagEntry* entries = nullptr;
    Error e = tags->AddHypothesis(n, &entries);
    if (e) {
      tags->DecRefCount();
      return e;
    }
    if (entries == nullptr) break;
    entries[0] = TagEntry{0, 0, 0, n - 1};
    uint32_t at = 1;
    for (const WpWordItem* it = node->first; it != nullptr; it = it->next) {
      const uint32_t score = static_cast<uint32_t>(it->score);
      // A word end gets its state entry first and then its word entry, both with the same frame
      // and score.
      if (states) entries[at++] = TagEntry{kTagEntryState, it->endFrame, score, dict[it->position] & kStateIdMask};
      if (IsLast(dict, it->position)) {
        uint32_t id = WpWordAfter(dict + it->position);
        // The order matters, since the second map takes the ids the first one yields. A null map
        // passes the id through.
        for (const ModifiableID2IDMap* m : maps) id = MapWord(m, id);
        entries[at++] = TagEntry{kTagEntryWord, it->endFrame, score, id};
      }
    }
  }
  *out = tags;
  return kOk;
}

}  // namespace orvex

// The N-best result: the result object of every recognizer that produces
// word hypotheses.
//
// A result builder makes it with a fixed capacity, appends hypotheses with
// AddHypothesis and fills each record in place: every text and array it
// hangs on a record (orthographies, tag names, state and unit ids, grammar
// name, start rule) comes from the result's allocator, and the result frees
// them. AddHypothesis hands out the record zeroed except nbrWords and
// words; the ids that mean "no id" (kNoIdWord in both words) are the
// builder's to write. Then the recognizer transforms the result, may mark it
// timed out or not speech, and queues it; from there on it is read only.
//
// The per-hypothesis tables the Borrow operations lend (score arrays,
// terminal orthographies and user ids, tags) are built on first demand and
// dropped whenever a hypothesis is added or removed.
#ifndef ORVEX_RESULT_NBEST_RESULT_H
#define ORVEX_RESULT_NBEST_RESULT_H

#include <cstdint>

#include "interfaces/iresult.h"
#include "platform/object.h"
#include "result/json/ijson_parser.h"
#include "result/json/json_text.h"

namespace orvex {

class IContext;

// Block type and version of an archived N-best result.
constexpr uint32_t kNBestArchiveBlockType = 0x5AE0233Au;
constexpr uint32_t kNBestArchiveVersion = 0x10000u;
// The one section of that block, holding the JSON archive of the document
// with its hidden keys.
constexpr uint32_t kNBestArchiveSection = 1u;
constexpr uint32_t kNBestArchiveSectionVersion = 1u;

class NBestResult : public OrvexObject,
                    public INBestResult,
                    public IResult,
                    public ResultJSONParser,
                    public IJSONPullParser,
                    public IJSONPushParser,
                    public IArchivable {
 public:
  // source is held without a reference: the context outlives its results.
  NBestResult(OOCAllocator* mem, OOCAllocator* own, uint32_t capacity, IContext* source);
  ~NBestResult() override;

  // The object comes from mem, everything it holds from own.
  static Error Create(OOCAllocator& mem, OOCAllocator& own, uint32_t capacity, IContext* source,
                      NBestResult** out);

  // ---- building (result builders) ----
  // Appends a hypothesis of nbrWords zeroed words and hands out its record.
  // A result already at its capacity hands out null and succeeds.
  Error AddHypothesis(uint32_t nbrWords, NBestHypothesis** out);
  // Removes the last hypothesis and frees everything it owns; without one
  // it is a state error with state id 0.
  Error DeleteLastHypothesis();
  // Kept for the JSON views: whether hidden keys are written.
  void SetHiddenKeys(uint32_t flag) { m_hiddenKeys = flag; }
  uint32_t GetHiddenKeys() const { return m_hiddenKeys; }
  uint32_t Capacity() const { return m_capacity; }
  OOCAllocator& Allocator() const { return *m_pOwn; }
  IContext* BorrowSource() const { return m_pSource; }

  // The opening and closing marker of a tag in a hypothesis: 1 when the tag
  // occurs, else 0. A tag left open ends at the last word; a hypothesis of
  // at most one word reads nothing and answers 0 with both indexes 0.
  static uint32_t GetHypWordsIdxInTag(const NBestHypothesis* hyp, const char* tag, const IdPair* tagId,
                                      uint32_t* first, uint32_t* last);

  // ---- Object ----
  Error QueryInterface(uint32_t iid, void** out) override;

  // ---- INBestResult ----
  Error GetNbrHypotheses(uint32_t* count) override;
  Error FetchHypothesis(uint32_t index, NBestHypothesis** hyp) override;
  Error ReturnHypothesis(NBestHypothesis* hyp) override;
  Error FetchWords(uint32_t index, char** text) override;
  Error ReturnWords(char* text) override;
  Error ApplyTransform(INBestTransform* transform) override;
  Error ApplyExtraEventScore(int32_t score) override;
  Error GetType(uint32_t* type) override;
  IResult* CastToIResult() override { return this; }
  Error FetchOrthographyOfWordSequence(uint32_t index, uint32_t first, uint32_t last, char** text) override;
  Error ReturnOrthographyOfWordSequence(char* text) override;
  Error IsSpeech(uint32_t* code) override;
  Error IsInGrammar(uint32_t* code) override;
  Error BorrowConfLevels(const uint32_t** levels, uint32_t* count) override;
  Error BorrowTerminalOrthographies(uint32_t index, const char* const** texts, uint32_t* count) override;
  Error BorrowTerminalUserIDs(uint32_t index, const IdPair** ids, uint32_t* count) override;
  Error ApplyTimeout(uint32_t timedOut) override;
  Error GetNbrTerminals(uint32_t index, uint32_t* count) override;
  Error BorrowScores(const uint32_t** scores, uint32_t* count) override;
  Error BorrowLmScores(const uint32_t** scores, uint32_t* count) override;
  Error BorrowStartRule(uint32_t index, const char** rule) override;
  Error BorrowTags(uint32_t index, const char* const** names, const IdPair** ids, uint32_t* count) override;
  Error BorrowTerminalOrthographiesInTag(uint32_t index, const char* tag, const IdPair* tagId,
                                         const char* const** texts, uint32_t* count) override;
  Error BorrowTerminalUserIDsInTag(uint32_t index, const char* tag, const IdPair* tagId, const IdPair** ids,
                                   uint32_t* count) override;

  // ---- IResult ----
  IResultSource* BorrowIResultSource() override;
  OrvexObject* CastToIOrvexObject() override { return this; }
  uint32_t DecRefCount() override { return RefCounted::DecRefCount(); }
  uint32_t IncRefCount() override { return RefCounted::IncRefCount(); }
  Error GetUtteranceBeginEndTime(uint32_t* beginMs, uint32_t* endMs) override;

  // ---- JSON (the document of the N-best JSON view) ----
  Error FetchStringEx(uint32_t options, const char** text) override;
  Error CreateCursor(BaseJSONCursor** out) override;
  Error Parse(uint32_t options, const JSONPushCallbacks* callbacks, void* userData) override;
  // Writes the document with hidden keys into a block of type
  // kNBestArchiveBlockType (opened unless the writer has one open already).
  // The hidden-keys flag is the same afterwards, whatever happened.
  Error Archive(BinBlockStreamWriter& writer) override;
  bool IsReadyToArchive() override { return true; }

 private:

  // A hypothesis's terminals of one kind: their orthographies or user ids.
  template <class Item>
  struct TerminalCache {
    Item* items;
    uint32_t count;
  };
  using TextCache = TerminalCache<const char*>;
  using IdCache = TerminalCache<IdPair>;
  struct TagCache {
    const char** names;
    IdPair* ids;
    uint32_t count;
  };
  enum ScoreKind { kConf, kScore, kLm };

  Error Init();
  void FreeHypothesis(NBestHypothesis* hyp);
  void DropCaches();
  Error CheckIndex(uint32_t index) const;
  Error BorrowScoreArray(ScoreKind kind, const uint32_t** out, uint32_t* count);
  // The entry of hypothesis index in table, built on first demand from the
  // words that qualify; make gives a word's item.
  template <class Item, class Make>
  Error Terminals(TerminalCache<Item>*& table, uint32_t index, bool (*qualifies)(const NBestWord&), Make make,
                  TerminalCache<Item>** entry);
  Error TerminalTexts(uint32_t index, TextCache** entry);
  Error TerminalIds(uint32_t index, IdCache** entry);
  Error JoinOrthographies(const NBestHypothesis* hyp, uint32_t first, uint32_t last, char** text);
  // Counts the tags of a hypothesis and, where the arrays are given, fills
  // them; a marker equal to the innermost open tag closes it.
  Error WalkTags(const NBestHypothesis* hyp, const char** names, IdPair* ids, uint32_t* count);
  // The position of a tag's terminals in the hypothesis's cached terminals.
  void RangeInTag(const NBestHypothesis* hyp, const char* tag, const IdPair* tagId, uint32_t cached,
                  bool (*qualifies)(const NBestWord&), uint32_t* start, uint32_t* count) const;

  OOCAllocator* m_pOwn;
  uint32_t m_capacity;
  NBestHypothesis** m_hyps = nullptr;  // capacity entries, the first m_count in use
  uint32_t m_count = 0;
  uint32_t m_type = 0;
  IContext* m_pSource;
  uint32_t* m_scoreArrays[3] = {nullptr, nullptr, nullptr};
  TextCache* m_texts = nullptr;  // one entry per hypothesis
  IdCache* m_ids = nullptr;
  TagCache* m_tags = nullptr;
  uint32_t m_timeout = 0;
  uint32_t m_notSpeech = 0;
  uint32_t m_hiddenKeys = 0;
};

}  // namespace orvex

#endif

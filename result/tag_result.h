// Tag results and composite results.
//
// The word-pair result builder describes each hypothesis twice: as words in
// an N-best result and as a sequence of tag entries (state and word
// segments) in a TagResult. A CompositeResult joins the two for the
// application: it answers the N-best interface by forwarding every call to
// its N-best part, and the tag interface by forwarding to its tag part.
#ifndef ORVEX_RESULT_TAG_RESULT_H
#define ORVEX_RESULT_TAG_RESULT_H

#include <cstdint>

#include "interfaces/iresult.h"
#include "platform/object.h"

namespace orvex {

class IContext;

class TagResult : public OrvexObject, public ITagResult, public IResult {
 public:
  TagResult(OOCAllocator* mem, OOCAllocator* own, uint32_t capacity, IContext* source);
  ~TagResult() override;

  // garbage (count entries, the per-frame cumulative scores of the first
  // garbage model) is copied; source is held without a reference.
  static Error Create(OOCAllocator& mem, OOCAllocator& own, uint32_t capacity, const int32_t* garbage,
                      uint32_t garbageCount, IContext* source, TagResult** out);

  // Appends a hypothesis of nbrTags entries, left for the builder to fill,
  // and hands it out; a result at its capacity hands out null and succeeds.
  Error AddHypothesis(uint32_t nbrTags, TagEntry** out);

  Error QueryInterface(uint32_t iid, void** out) override;

  // ---- ITagResult ----
  Error GetNbrHypotheses(uint32_t* count) override;
  Error FetchHypothesis(uint32_t index, const TagEntry** tags, uint32_t* count) override;
  Error ReturnHypothesis(const TagEntry* tags) override;
  const int32_t* BorrowSingleWordGarbage() override { return m_garbage; }
  IResult* CastToIResult() override { return this; }

  // ---- IResult ----
  IResultSource* BorrowIResultSource() override;
  OrvexObject* CastToIOrvexObject() override { return this; }
  uint32_t DecRefCount() override { return RefCounted::DecRefCount(); }
  uint32_t IncRefCount() override { return RefCounted::IncRefCount(); }
  // Not supported: a tag result has no times of its own.
  Error GetUtteranceBeginEndTime(uint32_t* beginMs, uint32_t* endMs) override;

 private:
  Error Init(const int32_t* garbage, uint32_t garbageCount);

  OOCAllocator* m_pOwn;
  uint32_t m_capacity;
  TagEntry** m_hyps = nullptr;  // capacity entries; null with capacity 0
  uint32_t* m_counts = nullptr;
  uint32_t m_count = 0;
  int32_t* m_garbage = nullptr;
  IContext* m_pSource;
};

class CompositeResult : public OrvexObject, public INBestResult, public IResult {
 public:
  CompositeResult(OOCAllocator* mem, INBestResult* nbest, ITagResult* tags);
  ~CompositeResult() override;

  // Takes one reference on each part; the tag part may be null.
  static Error Create(OOCAllocator& mem, OOCAllocator& own, INBestResult* nbest, ITagResult* tags,
                      CompositeResult** out);

  // The tag interface answers null (and success) without a tag part.
  Error QueryInterface(uint32_t iid, void** out) override;

  // ---- INBestResult: the N-best part's ----
  Error GetNbrHypotheses(uint32_t* count) override { return m_pNBest->GetNbrHypotheses(count); }
  Error FetchHypothesis(uint32_t index, NBestHypothesis** hyp) override {
    return m_pNBest->FetchHypothesis(index, hyp);
  }
  Error ReturnHypothesis(NBestHypothesis* hyp) override { return m_pNBest->ReturnHypothesis(hyp); }
  Error FetchWords(uint32_t index, char** text) override { return m_pNBest->FetchWords(index, text); }
  Error ReturnWords(char* text) override { return m_pNBest->ReturnWords(text); }
  Error ApplyTransform(INBestTransform* transform) override { return m_pNBest->ApplyTransform(transform); }
  Error ApplyExtraEventScore(int32_t score) override { return m_pNBest->ApplyExtraEventScore(score); }
  Error GetType(uint32_t* type) override { return m_pNBest->GetType(type); }
  IResult* CastToIResult() override { return this; }
  Error FetchOrthographyOfWordSequence(uint32_t index, uint32_t first, uint32_t last, char** text) override {
    return m_pNBest->FetchOrthographyOfWordSequence(index, first, last, text);
  }
  Error ReturnOrthographyOfWordSequence(char* text) override {
    return m_pNBest->ReturnOrthographyOfWordSequence(text);
  }
  Error IsSpeech(uint32_t* code) override { return m_pNBest->IsSpeech(code); }
  Error IsInGrammar(uint32_t* code) override { return m_pNBest->IsInGrammar(code); }
  Error BorrowConfLevels(const uint32_t** levels, uint32_t* count) override {
    return m_pNBest->BorrowConfLevels(levels, count);
  }
  Error BorrowTerminalOrthographies(uint32_t index, const char* const** texts, uint32_t* count) override {
    return m_pNBest->BorrowTerminalOrthographies(index, texts, count);
  }
  Error BorrowTerminalUserIDs(uint32_t index, const IdPair** ids, uint32_t* count) override {
    return m_pNBest->BorrowTerminalUserIDs(index, ids, count);
  }
  Error ApplyTimeout(uint32_t timedOut) override { return m_pNBest->ApplyTimeout(timedOut); }
  Error GetNbrTerminals(uint32_t index, uint32_t* count) override { return m_pNBest->GetNbrTerminals(index, count); }
  Error BorrowScores(const uint32_t** scores, uint32_t* count) override {
    return m_pNBest->BorrowScores(scores, count);
  }
  Error BorrowLmScores(const uint32_t** scores, uint32_t* count) override {
    return m_pNBest->BorrowLmScores(scores, count);
  }
  Error BorrowStartRule(uint32_t index, const char** rule) override { return m_pNBest->BorrowStartRule(index, rule); }
  Error BorrowTags(uint32_t index, const char* const** names, const IdPair** ids, uint32_t* count) override {
    return m_pNBest->BorrowTags(index, names, ids, count);
  }
  Error BorrowTerminalOrthographiesInTag(uint32_t index, const char* tag, const IdPair* tagId,
                                         const char* const** texts, uint32_t* count) override {
    return m_pNBest->BorrowTerminalOrthographiesInTag(index, tag, tagId, texts, count);
  }
  Error BorrowTerminalUserIDsInTag(uint32_t index, const char* tag, const IdPair* tagId, const IdPair** ids,
                                   uint32_t* count) override {
    return m_pNBest->BorrowTerminalUserIDsInTag(index, tag, tagId, ids, count);
  }

  // ---- IResult: source and times of the N-best part ----
  IResultSource* BorrowIResultSource() override { return m_pNBest->CastToIResult()->BorrowIResultSource(); }
  OrvexObject* CastToIOrvexObject() override { return this; }
  uint32_t DecRefCount() override { return RefCounted::DecRefCount(); }
  uint32_t IncRefCount() override { return RefCounted::IncRefCount(); }
  Error GetUtteranceBeginEndTime(uint32_t* beginMs, uint32_t* endMs) override {
    return m_pNBest->CastToIResult()->GetUtteranceBeginEndTime(beginMs, endMs);
  }

  INBestResult* BorrowNBestPart() const { return m_pNBest; }
  ITagResult* BorrowTagPart() const { return m_pTags; }

 private:
  // The composite's tag interface: the tag part's operations, with the
  // composite as the result they belong to.
  class TagSide : public ITagResult {
   public:
    explicit TagSide(CompositeResult* owner) : m_pOwner(owner) {}
    Error GetNbrHypotheses(uint32_t* count) override { return m_pOwner->m_pTags->GetNbrHypotheses(count); }
    Error FetchHypothesis(uint32_t index, const TagEntry** tags, uint32_t* count) override {
      return m_pOwner->m_pTags->FetchHypothesis(index, tags, count);
    }
    Error ReturnHypothesis(const TagEntry* tags) override { return m_pOwner->m_pTags->ReturnHypothesis(tags); }
    const int32_t* BorrowSingleWordGarbage() override { return m_pOwner->m_pTags->BorrowSingleWordGarbage(); }
    IResult* CastToIResult() override { return m_pOwner; }

   private:
    CompositeResult* m_pOwner;
  };

  INBestResult* m_pNBest;
  ITagResult* m_pTags;
  TagSide m_tagSide{this};
};

}  // namespace orvex

#endif

// FstContextBuilder: turns an ICF stream into an in-memory FST context (a
// BuilderContext) for one acoustic model. The record's words become states
// of a word-level grammar (word 0 the initial state, word w >= 2 state
// w - 1), pronunciations become arcs whose input is the pronunciation's
// slot in a transcription table, and words without pronunciation become
// epsilon arcs that carry rule labels where the BNF+ information names a
// slot or an activatable rule. The grammar is minimised, compiled into the
// HMM-level search FST, optimised and packed; the null-word arcs are
// followed through every renumbering so that the grammar information names
// states of the final FST.
#ifndef ORVEX_CONTEXT_BUILDERS_FST_CONTEXT_BUILDER_H
#define ORVEX_CONTEXT_BUILDERS_FST_CONTEXT_BUILDER_H

#include <cstdint>

#include "context/builders/context_builder.h"
#include "grammar/info/fst_bnf_info.h"

namespace orvex {

class BuilderContext;
class FST;
class FSTBuild;
class FSTTranscriptions;
class hmmdict;

class FstContextBuilder : public ContextBuilder {
 public:
  FstContextBuilder(OOCAllocator* alloc, IAcMod* acmod) : ContextBuilder(alloc, acmod) {}
  ~FstContextBuilder() override;

  // Strings, id mapping, BNF+ information, then the record (the network
  // needs the rule names); the BNF+ information becomes the grammar
  // information of the finished FST.
  Error Build(const BinBlockStreamReader& reader) override;
  Error ReleaseContext() override;

  BuilderContext* BorrowBuilderContext() const;
  // The null-word records of the last build until its end (tests).
  uint32_t GetNbrNullWords() const { return m_nullCount; }

 protected:
  Error MakeEmptyContext(Context** out) override;
  Error SetIdData(uint32_t first, const uint8_t* data, uint32_t size, uint32_t* keep) override;
  Error SetContextData(const ContextV2Table& record) override;
  Error SetBnfInfoData(const uint8_t* buffer, uint32_t size) override;
  Error BuildIdMapping(const BinBlockStreamReader& reader) override;
  Error VerifyStream(const BinBlockStreamReader& reader) override;

 private:
  Error MakeTranscriptions(const ContextV2Table& record, hmmdict* dict, FSTTranscriptions* table);
  Error MakeWordFst(const ContextV2Table& record, FSTBuild* fst);
  Error ChangeOutputLabel(uint32_t word, int32_t* label);
  Error AddNullWord(uint32_t word, uint32_t from, uint32_t to, uint16_t startFlag);
  // Replaces the states of the null-word records by those of next (walked
  // whole first), then gives back the reference on *current.
  Error Update(FST** current, FST* next, bool walk);
  void FreeBuildState();

  BnfNullWordRecord* m_null = nullptr;
  uint32_t m_nullCount = 0;
  uint32_t m_nullCapacity = 0;
  RuleNamePair* m_rules = nullptr;
  uint32_t m_ruleCount = 0;
  uint32_t m_ruleCapacity = 0;
  bool m_idMapping = false;
  FstBnfInfo* m_bnf = nullptr;
};

}  // namespace orvex

#endif

// LexTreeContextBuilder: turns an ICF stream into a lexical-tree context:
// a lexical tree of every word's pronunciations, a grammar graph with one
// node per word and the record's syntax as follower lists, and the graph's
// BNF information from the stream's BNF+ section. The stream must name its
// words by ids or strings.
#ifndef ORVEX_CONTEXT_BUILDERS_LEXTREE_CONTEXT_BUILDER_H
#define ORVEX_CONTEXT_BUILDERS_LEXTREE_CONTEXT_BUILDER_H

#include <cstdint>

#include "context/builders/context_builder.h"

namespace orvex {

class LexTreeContext;

class LexTreeContextBuilder : public ContextBuilder {
 public:
  // kind 0 to 4 (another is refused when the record is built).
  LexTreeContextBuilder(OOCAllocator* alloc, uint32_t kind, IAcMod* acmod) : ContextBuilder(alloc, acmod), m_kind(kind) {}

  LexTreeContext* BorrowLexTreeContext() const;
  Error ReleaseContext() override;

 protected:
  Error MakeEmptyContext(Context** out) override;
  // Keeps pointing into the section: the base frees it after the record.
  Error SetIdData(uint32_t first, const uint8_t* data, uint32_t size, uint32_t* keep) override;
  Error SetContextData(const ContextV2Table& record) override;
  Error SetBnfInfoData(const uint8_t* buffer, uint32_t size) override;
  Error VerifyStream(const BinBlockStreamReader& reader) override;

 private:
  uint32_t m_kind;
  const uint8_t* m_userIds = nullptr;
  uint32_t m_userIdBytes = 0;
};

}  // namespace orvex

#endif

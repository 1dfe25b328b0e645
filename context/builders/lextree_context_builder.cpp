/*
 * Fills a lexical-tree context from the parts of a stream that the base builder hands over. The
 * word ids arrive first and are only remembered; the record then consumes them together with the
 * string keys, and the grammar information goes straight to the context. The id pointer is
 * borrowed, so it is dropped as soon as the record is built or the context is released.
 */
#include "context/builders/lextree_context_builder.h"

#include "context/tree/lextree_context.h"
#include "platform/stream/binblock.h"

namespace orvex {

LexTreeContext* LexTreeContextBuilder::BorrowLexTreeContext() const {
  return static_cast<LexTreeContext*>(BorrowContextObject());
}

Error LexTreeContextBuilder::ReleaseContext() {
  VX_TRY(ContextBuilder::ReleaseContext());
  m_userIds = nullptr;
  m_userIdBytes = 0;
  return kOk;
}

Error LexTreeContextBuilder::MakeEmptyContext(Context** out) {
  LexTreeContext* ctx = nullptr;
  VX_TRY(LexTreeContext::CreateForBuilder(Alloc(), Alloc(), BorrowAcMod(), &ctx));
  *out = ctx;
  return kOk;
}

Error LexTreeContextBuilder::SetIdData(uint32_t, const uint8_t* data, uint32_t size, uint32_t* keep) {
  m_userIds = data;
  m_userIdBytes = size;
  *keep = 1;
  return kOk;
}

Error LexTreeContextBuilder::SetContextData(const ContextV2Table& record) {
  // The key map first: the graph's string ids are its entries. The ids
  // point into the word-id section, which the base frees next.
  Error e = SetStringKeysOfContext();
  // Skipped when the keys failed, yet the borrowed ids are cleared on either path.
  if (!e) e = BorrowLexTreeContext()->BuildFromRecord(record, m_kind, m_userIds, m_userIdBytes);
  m_userIds = nullptr;
  m_userIdBytes = 0;
  return e;
}

// A null buffer stands for an absent section, which this context does not accept.
Error LexTreeContextBuilder::SetBnfInfoData(const uint8_t* buffer, uint32_t size) {
  if (buffer == nullptr)
    return err_GenerateErrorData(
        "Buffer is missing section BINBLOCKCTXICF_SECTIONID_BNFINFO or section occurs more than once");
  return BorrowLexTreeContext()->SetBnfFromBuffer(buffer, size);
}

Error LexTreeContextBuilder::VerifyStream(const BinBlockStreamReader& reader) {
  VX_TRY(ContextBuilder::VerifyStream(reader));
  if (!StreamHasStringOrIDs(reader)) return err_GenerateErrorData("Icf stream should have Ids or Strings for TreeCtx");
  return kOk;
}

}  // namespace orvex

// The JSON faces of the N-best result: text, cursor, push parse, archive.
#include "platform/json/json_archiver.h"
#include "platform/stream/binblock.h"
#include "platform/stream/mem_stream.h"
#include "result/json/nbest_cursor.h"
#include "result/nbest_result.h"

namespace orvex {

Error NBestResult::CreateCursor(BaseJSONCursor** out) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  return NBestCursor::CreateForResult(*m_pOwn, this, m_hiddenKeys, m_text.callback, m_text.userData, out);
}

Error NBestResult::FetchStringEx(uint32_t options, const char** text) {
  // The result keeps this cursor behind its text, so the cursor holds no
  // reference on the result; it gets no error callback.
  return m_text.Fetch(
      *m_pOwn, options,
      [&](BaseJSONCursor** c) {
        return NBestCursor::CreateForResult(*m_pOwn, this, m_hiddenKeys, nullptr, nullptr, c, false);
      },
      text);
}

Error NBestResult::Parse(uint32_t options, const JSONPushCallbacks* callbacks, void* userData) {
  BaseJSONCursor* cursor = nullptr;
  VX_TRY(CreateCursor(&cursor));
  return ResultJSON_Parse(*m_pOwn, cursor, options, callbacks, userData);
}

Error NBestResult::Archive(BinBlockStreamWriter& writer) {
  if (!writer.HasBlockType()) VX_TRY(writer.SetBlockType(kNBestArchiveBlockType, kNBestArchiveVersion, 1));
  const uint32_t keep = m_hiddenKeys;
  m_hiddenKeys = 1;
  BaseJSONCursor* cursor = nullptr;
  MemOutStream* bytes = nullptr;
  Error e = CreateCursor(&cursor);
  if (!e) e = MemOutStream::Create(*m_pOwn, *m_pOwn, &bytes);
  // The hidden keys are on only while the cursor is made.
  m_hiddenKeys = keep;
  if (!e) {
    JSONArchiver archiver(*m_pOwn);
    e = archiver.Archive(*cursor, bytes->Funcs(), bytes->StreamContext());
  }
  const uint8_t* data = nullptr;
  if (!e) e = bytes->BorrowBuffer(&data);
  if (!e) e = writer.WriteWholeSection(kNBestArchiveSection, kNBestArchiveSectionVersion, data, bytes->GetSize());
  if (bytes != nullptr) (void)OOC_PlacementDeleteObject(*m_pOwn, bytes);
  if (cursor != nullptr) cursor->DecRefCount();
  return e;
}

}  // namespace orvex

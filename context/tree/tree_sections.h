// Steps that the tree and lexical-tree contexts share: a whole section
// that must be there, the Context part of a stream constructor that cannot
// be interrupted, the HMM dictionary flags of a tree type, and the engine
// transcriptions of the terminals an add brings.
#ifndef ORVEX_CONTEXT_TREE_TREE_SECTIONS_H
#define ORVEX_CONTEXT_TREE_TREE_SECTIONS_H

#include <cstdint>

#include "acmod/engine_trans.h"
#include "acmod/hmmdict.h"
#include "context/context.h"
#include "platform/stream/binblock.h"

namespace orvex {

// The section (id, 0) copied into a buffer from alloc: missing (or
// repeated) is the data error `missing`, an interruption "Stream can not be
// interrupted".
inline Error FetchWholeSection(const BinBlockStreamReader& reader, OOCAllocator& alloc, uint32_t id, uint32_t version,
                               const char* missing, uint8_t** buffer, uint32_t* size) {
  uint32_t cut = 0;
  VX_TRY(reader.FetchSection(alloc, id, 0, version, buffer, size, &cut));
  if (cut) return stm_ErrorNotInterruptible();
  if (*buffer == nullptr) return err_GenerateErrorData(missing);
  return kOk;
}

// The Context part from the stream, its strings in the application's pool
// when one is given.
inline Error InitContextFromStream(Context& ctx, const BinBlockStreamReader& reader,
                                   const VX_STRINGPOOL_INTERFACE* pool, void* instance) {
  uint32_t cut = 0;
  Error e = pool != nullptr ? ctx.InitFromStreamWithStringPool(reader, pool, instance, &cut)
                            : ctx.InitFromStream(reader, &cut);
  if (!e && cut) e = stm_ErrorNotInterruptible();
  return e;
}

// HMM dictionary type flags of each tree type.
inline uint32_t TreeDictFlags(uint32_t treeType) {
  if (treeType == 0) return 0;
  return treeType == 1 ? kHmmDictFlagCIIndex | kHmmDictFlagTriphoneIndex : kHmmDictFlagTriphoneIndex;
}

// The engine transcriptions of the terminals, and the status of three
// words; *out stays null when a terminal cannot be used (the status names
// it).
inline Error LookUpTerms(OOCAllocator& own, IAcMod* acmod, const VX_TERMINAL* terminals, uint32_t count,
                         uint32_t status[3], EngineTransLookUp** out) {
  *out = nullptr;
  EngineTransStatus st;
  EngineTransLookUp* lookup = nullptr;
  VX_TRY(EngineTransLookUp::Create(own, own, terminals, count, &st, acmod, &lookup));
  status[0] = static_cast<uint32_t>(st.ok);
  status[1] = static_cast<uint32_t>(st.terminal);
  status[2] = static_cast<uint32_t>(st.transcription);
  if (!st.ok) {
    OOC_DeleteRaw(own, lookup);
    return kOk;
  }
  *out = lookup;
  return kOk;
}

}  // namespace orvex

#endif

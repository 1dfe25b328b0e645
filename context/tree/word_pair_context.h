// WordPairContext: the in-memory context of the word-pair decoder of second
// passes. A word-pair grammar (for each word the words that may follow it)
// over a lexicon of pronunciations, with per-word properties and
// penalties, a state dictionary, a translation map of word ids and the
// menu mask that enables words. Its builders (second-pass context
// builders, spelling and adaptation) make it with fixed dimensions and
// fill its arrays through the lending operations. No stream of its own.
#ifndef ORVEX_CONTEXT_TREE_WORD_PAIR_CONTEXT_H
#define ORVEX_CONTEXT_TREE_WORD_PAIR_CONTEXT_H

#include <cstdint>

#include "context/context.h"
#include "context/tree/ictx_tree.h"

namespace orvex {

constexpr uint32_t kWordPairDefaultAccuracy = 10000;
constexpr uint32_t kWordPairMaxAccuracy = 10000;

class WordPairContext : public Context, public ICtxWordPair {
 public:
  WordPairContext(OOCAllocator* mem, OOCAllocator* own, IAcMod* acmod, uint32_t words, uint32_t prons,
                  uint32_t followers, uint32_t nbest);
  ~WordPairContext() override;

  // W words, P pronunciations, F follower entries, the N-best count.
  static Error Create(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod, uint32_t words, uint32_t prons,
                      uint32_t followers, uint32_t nbest, WordPairContext** out);
  // The menu masks with the first W bits set.
  Error CreateMenuMasks();
  // Takes ownership of a state dictionary from the context's allocator.
  void SetStateDict(void* dict);

  Error QueryInterface(uint32_t iid, void** out) override;
  uint32_t GetDpId() override { return VX_DPID_WORDPAIR; }
  void* GetDpInterface() override { return static_cast<ICtxWordPair*>(this); }
  const void* BorrowTranslationMap() override { return m_translation; }
  // CalcAccuracy, whatever the id.
  Error Compute(uint32_t id, uint32_t* value) override;

  // ---- ICtxWordPair
  uint32_t* BorrowBeginOfWords() override { return m_bow; }
  uint8_t* BorrowMenuMasks() override { return m_menu; }
  uint16_t* BorrowWordProp() override { return m_props; }
  uint32_t* BorrowSyntax() override { return m_syntax; }
  WordPairInfo* BorrowInfo() override { return &m_info; }
  void* BorrowStateDict() override { return m_stateDict; }
  uint16_t* BorrowWordPenalties() override { return m_penalties; }
  // Needs the menu masks (without them: the estimate of no enabled word).
  uint32_t CalcAccuracy() override;

  ModifiableID2IDMap* BorrowTranslationIdMap() const { return m_translation; }

 private:
  Error Init();
  bool Enabled(uint32_t w) const { return m_menu != nullptr && (m_menu[w / 8] & (0x80u >> (w % 8))) != 0; }

  WordPairInfo m_info{};
  uint32_t* m_syntax = nullptr;
  uint16_t* m_props = nullptr;
  uint16_t* m_penalties = nullptr;
  uint32_t* m_bow = nullptr;
  void* m_stateDict = nullptr;
  uint8_t* m_menu = nullptr;
  ModifiableID2IDMap* m_translation = nullptr;
  uint32_t m_prons;
  uint32_t m_nbest;
};

}  // namespace orvex

#endif

// First-pass spelling context: the recognition context of spelled letters.
// It owns a lexical-tree context whose grammar "spelling" holds one
// repeatable slot "<letter>" with one word per letter, which the first pass
// searches, and a word-pair context derived from it that lists the letters
// as silence, one letter, silence, which the second pass searches once per
// letter position. Parameters are those of the lexical-tree context: the
// second pass always takes its 100 best hypotheses, and results are
// spelled-letters results.
//
// Stream: block 0x18B34CF6 version 0x20000 with the dependency section and
// the lexical-tree context as one nested block (0x15A9A6EF). The word-pair
// context is never stored; it is rebuilt whenever a stream is read.
#ifndef ORVEX_SPELL_PASS1_SPELL_CONTEXT_H
#define ORVEX_SPELL_PASS1_SPELL_CONTEXT_H

#include <cstdint>

#include "component/audio_type_archive.h"
#include "context/context.h"
#include "context/tree/lextree_context.h"
#include "context/tree/word_pair_context.h"

namespace orvex {

constexpr uint32_t kPass1SpellStream = 0x18B34CF6u;
constexpr uint32_t kPass1SpellVersion = 0x20000u;
// Sections the writer's block is begun with (the dependency section and the
// nested block).
constexpr uint32_t kPass1SpellSections = 2;
// Accuracy of the derived word-pair context.
constexpr uint32_t kPass1SpellWordPairAccuracy = 1500;
// Hypotheses the second pass takes of the first.
constexpr uint32_t kPass1SpellSecondPassNBest = 100;
// Word properties of the derived network.
constexpr uint16_t kSpellWordOpening = 1;
constexpr uint16_t kSpellWordLetter = 0x82;
constexpr uint16_t kSpellWordClosing = 2;
// Byte of the model's language information that holds the spelling
// word-transition penalty.
constexpr uint32_t kLangInfoSpellPenaltyByte = 58;

// Decoder-side interface (answered for VX_DPID_PASS1SPELL).
class ICtxPass1Spell {
 public:
  virtual IContext* BorrowLexTreeContext() = 0;
  // Null for a context made for archiving only.
  virtual IContext* BorrowWordPairContext() = 0;

 protected:
  ~ICtxPass1Spell() = default;
};

class Pass1SpellContext : public Context, public ICtxPass1Spell, public IArchivable {
 public:
  Pass1SpellContext(OOCAllocator* mem, OOCAllocator* own, IAcMod* acmod)
      : Context(mem, own, acmod), m_penalty(this) {}
  // Releases both inner contexts.
  ~Pass1SpellContext() override;

  // From a stored first-pass spelling context.
  static Error Create(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod, const BinBlockStreamReader& reader,
                      uint32_t* interrupted, Pass1SpellContext** out);
  // From letters given as terminals. A letter whose transcriptions cannot
  // be looked up leaves status (0, its index, the failing transcription's
  // index) and a context without inner contexts, with success.
  static Error CreateFromLetters(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod, const VX_TERMINAL* letters,
                                 uint32_t count, uint32_t status[3], Pass1SpellContext** out);

  // For the compiled-grammar builder: takes over the reference on lex and
  // turns its grammar into a letter loop (every word node followed by one
  // new null node, which leads to what the first word node led to). Such a
  // context exists to be archived and has no word-pair context. On failure
  // the reference on lex is released.
  static Error CreateForBuilder(OOCAllocator& mem, OOCAllocator& own, LexTreeContext* lex, Pass1SpellContext** out);

  Error QueryInterface(uint32_t iid, void** out) override;
  uint32_t GetDpId() override { return VX_DPID_PASS1SPELL; }
  void* GetDpInterface() override { return static_cast<ICtxPass1Spell*>(this); }
  Error NotifyLoaded(IRecognizer* rec) override;
  Error NotifyUnloaded(IRecognizer* rec) override;
  bool HasStrings() override { return m_lex != nullptr ? m_lex->HasStrings() : Context::HasStrings(); }
  // Nothing of its own: the parameters are the lexical-tree context's.
  Error Compute(uint32_t, uint32_t*) override { return kOk; }

  // ---- IConfig and IFactorySettings, answered by the lexical-tree context
  Error GetParam(uint32_t id, uint32_t* value) override;
  Error SetParam(uint32_t id, uint32_t value) override;
  bool HasParam(uint32_t id) override;
  bool IsParamValueValid(uint32_t id, uint32_t value) override;
  Error FetchSupportedParams(uint32_t** ids, uint32_t* count) override;
  Error ReturnSupportedParams(uint32_t* ids) override;
  Error ResetParamToFactorySetting(uint32_t id) override;
  Error ResetAllParamsToFactorySetting() override;
  bool IsComputedParam(uint32_t id) override;
  Error UpdateComputedParam(uint32_t id) override;
  Error UpdateAllComputedParams() override;
  Error FetchAllComputableParams(uint32_t** ids, uint32_t* count) override;
  Error ReturnAllComputableParams(uint32_t* ids) override;
  Error GetFactorySetting(uint32_t id, uint32_t* value) override;
  Error GetFactoryParam(uint32_t id, uint32_t* value) override;
  Error SetFactoryParam(uint32_t id, uint32_t value) override;
  bool HasFactoryParam(uint32_t id) override;
  bool IsFactoryParamValueValid(uint32_t id, uint32_t value) override;

  // ---- ICtxPass1Spell
  IContext* BorrowLexTreeContext() override { return m_lex; }
  IContext* BorrowWordPairContext() override { return m_wordPair; }
  LexTreeContext* BorrowLexTree() const { return m_lex; }
  WordPairContext* BorrowWordPair() const { return m_wordPair; }

  // ---- IArchivable
  Error Archive(BinBlockStreamWriter& writer) override;
  bool IsReadyToArchive() override { return !IsLoaded(); }

 private:
  // The word penalty of spelling: the model's spelling word-transition
  // penalty; every other computed value is the lexical-tree context's.
  class SpellPenalty : public IComputedParams {
   public:
    explicit SpellPenalty(Pass1SpellContext* owner) : m_owner(owner) {}
    Error Compute(uint32_t id, uint32_t* value) override;

   private:
    Pass1SpellContext* m_owner;
  };

  Error InitFromReader(const BinBlockStreamReader& reader, uint32_t* interrupted);
  Error InitFromLetters(const VX_TERMINAL* letters, uint32_t count, uint32_t status[3]);
  Error InitForLoop();
  // Rewrites the lexical-tree context's grammar into the letter loop.
  Error MakeLetterLoop();
  Error SetUpParams();
  Error BuildWordPair();
  // The letter nodes: the slot's follower list below the start rule.
  Error FindLetters(const uint32_t** list, uint32_t* count) const;
  IConfig& Config() { return m_lex != nullptr ? *m_lex->CastToIConfig() : *Context::CastToIConfig(); }

  LexTreeContext* m_lex = nullptr;
  WordPairContext* m_wordPair = nullptr;
  SpellPenalty m_penalty;
};

}  // namespace orvex

#endif

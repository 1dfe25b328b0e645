// FstBnfInfo: the BNF+ grammar information that comes with a word network
// in the intermediate compiled format. For each grammar: its slots, each
// given by pairs of boundary words (an opening and a closing word without
// pronunciation), and its activatable rules, each given by its activation
// words. The FST context builder loads it, asks it for rule names while it
// labels the word network, maps its words onto the states of the finished
// FST (SetMapInfo) and turns it into the context's ExtInfo (FillExtInfo).
//
// Stored form, little-endian; texts NUL-terminated and padded to a
// multiple of 4 bytes (n characters take (n + 4) rounded down to 4):
//   u32 version (kBnfPlusVersion written; not checked when read);
//   u32 grammar count G (at least 1);
//   G grammars: name; u32 S; S slots {name; u32 pair count (at least 1);
//     pairs}; u32 R; R rules {name; u32 entry count; entries}.
// Over all grammars R adds up to at least 1. Two forms:
//   short (from the intermediate format): pair = opening word id, closing
//     word id; entry = word id;
//   full (SaveBinaryBuffer): pair = the 24 bytes of SlotWordPair in field
//     order; entry = word id, state, merge index (u16), start flag (u16).
// Every count, text and record must end inside the given size.
#ifndef ORVEX_GRAMMAR_INFO_FST_BNF_INFO_H
#define ORVEX_GRAMMAR_INFO_FST_BNF_INFO_H

#include <cstdint>

#include "grammar/info/ei_interfaces.h"
#include "grammar/info/ext_info.h"
#include "platform/object.h"

namespace orvex {

// A slot's boundary words with the FST states they were mapped to. The
// state of an opening (or activation) word is the state its epsilon arc
// leads to, that of a closing word the state its arc leaves; the start
// flag is 1 when that arc leaves the initial state; the merge index is the
// one given to MergeFromBuffer (0 otherwise). States, merge indexes and
// flags are 0 until SetMapInfo (or the full form) gives them.
struct SlotWordPair {
  uint32_t openWordId;
  uint32_t openState;
  uint16_t openMergeIndex;
  uint16_t openStartFlag;
  uint32_t closeWordId;
  uint32_t closeState;  // 0xFFFFFFFF when the closing word was not mapped
  uint16_t closeMergeIndex;
  uint16_t closeStartFlag;
};
struct BnfActivationEntry {
  uint32_t wordId;
  uint32_t state;
  uint16_t mergeIndex;
  uint16_t startFlag;
};
struct SlotWordPairList {
  uint32_t count;
  SlotWordPair* pairs;
};
struct ActivationWordList {
  uint32_t count;
  BnfActivationEntry* entries;
};
struct BnfSlot {
  char* name;
  SlotWordPairList pairs;
};
struct BnfRule {
  char* name;
  ActivationWordList activations;
};
struct BnfGrammar {
  char* name;
  uint32_t nbrSlots;
  BnfSlot* slots;
  uint32_t nbrRules;
  BnfRule* rules;
};

// A (grammar name, rule or slot name) pair of a rule list.
struct RuleNamePair {
  char* grammarName;
  char* ruleName;
};

// One null word of the FST context builder's word network: the epsilon arc
// of word wordId from fromState to toState.
struct BnfNullWordRecord {
  uint32_t wordId;
  uint32_t fromState;
  uint32_t toState;
  uint16_t mergeIndex;
  uint16_t startFlag;
};

// GetRules flags.
constexpr uint32_t kBnfRulesStart = 1u;        // rules with an activation word at the initial state
constexpr uint32_t kBnfRulesActivatable = 2u;  // every rule
constexpr uint32_t kBnfRulesSlots = 4u;        // every slot

class FstBnfInfo : public Object, public IEINameInfo {
 public:
  explicit FstBnfInfo(OOCAllocator* alloc) : m_alloc(alloc) {}
  ~FstBnfInfo() override;

  // No grammars.
  static Error Create(OOCAllocator& mem, OOCAllocator& own, FstBnfInfo** out);
  // Loads the short (fullForm false) or full form; the buffer stays the caller's.
  static Error CreateFromBuffer(OOCAllocator& mem, OOCAllocator& own, const uint8_t* buffer, uint32_t size,
                                bool fullForm, FstBnfInfo** out);
  // Run by CreateFromBuffer.
  Error Load(const uint8_t* buffer, uint32_t size, bool fullForm);

  uint32_t GetNbrGrammars() const { return m_nGrammars; }
  const BnfGrammar& GrammarAt(uint32_t index) const { return m_grammars[index]; }

  // IEINameInfo. FindActivatableRule: the first rule (grammars and rules in
  // order) with an activation word `id`. FindSlotName: among the grammars
  // of that name (null: all), the first slot with a pair that opens or
  // closes with word `id`; the user id is left as it is when found, else
  // 0xFFFFFFFF twice. FindStartRuleName: null (no start-rule names here).
  Error FindActivatableRule(uint32_t id, const char** grammarName, const char** ruleName) override;
  Error FindSlotName(const char* grammarName, uint32_t id, const char** slotName, uint32_t* userId,
                     uint32_t* found) override;
  Error FindStartRuleName(uint32_t index, const char** name) override;

  // Like FindSlotName over all grammars, with the grammar's name; nulls when none.
  void FindSlotNameFromWordID(uint32_t wordId, const char** grammarName, const char** slotName) const;
  // The first pair (grammars, slots, pairs in order) that opens or closes
  // with the word; null when none. The caller may change it.
  SlotWordPair* FindSlotWordPair(uint32_t wordId);
  // The activation list of a grammar's rule (names compared as texts).
  bool FindActivationWordList(const char* grammarName, const char* ruleName, ActivationWordList** list);
  // Iterates over every activation list from (0, 0): the list at (grammar,
  // rule), then the next; false with the grammar index at the count when done.
  bool FindNextActivationWordList(uint32_t* grammarIndex, uint32_t* ruleIndex, ActivationWordList** list);

  // Slots are numbered per merge index (the merge index of a slot is that
  // of its first pair's opening word, 0 without pairs): position p of
  // merge index m is the (p+1)-th slot of m, grammars and slots in order.
  uint32_t GetNbrSlots(uint16_t mergeIndex) const;
  bool GetSlot(uint16_t mergeIndex, uint32_t position, SlotWordPairList** list);
  // Merge index and position of the first slot of that name in a grammar of
  // that name; GetSlot with them finds the slot again.
  bool FindSlot(const char* grammarName, const char* slotName, uint16_t* mergeIndex, uint32_t* position) const;

  // A new list of copies of the names of the slots (kBnfRulesSlots) and
  // rules (kBnfRulesActivatable, or kBnfRulesStart for those with a start
  // activation word): per grammar the slots, then the rules. Null and 0
  // when empty; given back with FreeRules (null accepted).
  Error GetRules(uint32_t flags, RuleNamePair** list, uint32_t* count);
  void FreeRules(RuleNamePair* list, uint32_t count);

  // Maps the words onto FST states through the null-word records (sorted
  // here in place by word id). A pair whose opening word has no record is
  // dropped and the pairs after it move up; a closing word without record
  // gets word id 0 and state 0xFFFFFFFF. An activation word without record
  // keeps what it had.
  Error SetMapInfo(BnfNullWordRecord* records, uint32_t count);
  // Fills an ExtInfo: the name kGrammarRuleLabelBit | k of names[k] is
  // "grammar#rule" with the rule's first and last characters dropped (a
  // name shorter than 2 characters is a data error and nothing is added);
  // start rules, activatable rules and slots go in under the label of their
  // (grammar, name) pair (k = n when it is not in names).
  Error FillExtInfo(ExtInfo& info, const RuleNamePair* names, uint32_t n);

  // With a null buffer sets *size to the size of the full form; with a
  // buffer of at least that size, writes the full form (the whole *size
  // bytes filled with 0xAA first). A smaller size is an argument error "size".
  Error SaveBinaryBuffer(uint8_t* buffer, uint32_t* size) const;
  // Appends the grammars of a full-form buffer, their word ids shifted by
  // wordIdOffset and every merge index set to mergeIndex. A grammar name
  // (not empty) that is already here refuses the merge; the information
  // then keeps its grammars.
  Error MergeFromBuffer(const uint8_t* buffer, uint32_t size, uint32_t wordIdOffset, uint16_t mergeIndex);

 private:
  uint16_t SlotMergeIndex(const BnfSlot& s) const { return s.pairs.count != 0 ? s.pairs.pairs[0].openMergeIndex : 0; }
  uint32_t SavedSize() const;

  OOCAllocator* m_alloc;
  uint32_t m_nGrammars = 0;
  BnfGrammar* m_grammars = nullptr;
};

}  // namespace orvex

#endif

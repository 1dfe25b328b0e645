// Block types, section ids, versions and messages of the stored grammar
// information: ExtInfo (names, user ids, slots, tags, activatable rules,
// start rules and exports of a compiled grammar), FieldInfo (the fields of
// field grammars) and the BNF+ information of word networks. One place, so
// that readers, writers and tests agree.
#ifndef ORVEX_GRAMMAR_INFO_GRAMMAR_INFO_IDS_H
#define ORVEX_GRAMMAR_INFO_GRAMMAR_INFO_IDS_H

#include <cstdint>

#include "acmod/acmod_format.h"

namespace orvex {

// ExtInfo block and its sections, in the order they are written.
constexpr uint32_t kExtInfoBlockType = 0x357969FEu;
constexpr uint32_t kExtInfoBlockVersion = 0x20000u;
constexpr uint32_t kExtInfoStringSection = 0x35796A53u;
constexpr uint32_t kExtInfoStringVersion = 0x10000u;
constexpr uint32_t kExtInfoUserIDSection = 0x52A129DEu;
constexpr uint32_t kExtInfoUserIDVersion = 0x10000u;
constexpr uint32_t kExtInfoSlotSection = 0x35796A54u;
constexpr uint32_t kExtInfoSlotVersion = 0x20000u;
constexpr uint32_t kExtInfoTagSection = 0x52A12ACBu;
constexpr uint32_t kExtInfoTagVersion = 0x10000u;
constexpr uint32_t kExtInfoActivatableSection = 0x35796A55u;
constexpr uint32_t kExtInfoActivatableVersion = 0x10000u;
constexpr uint32_t kExtInfoStartRuleSection = 0x35796A56u;
constexpr uint32_t kExtInfoStartRuleVersion = 0x10000u;
constexpr uint32_t kExtInfoExportSection = 0x35796A57u;
constexpr uint32_t kExtInfoExportVersion = 0x10000u;

// FieldInfo block and its three sections.
constexpr uint32_t kFieldInfoBlockType = 0x3506F7D6u;
constexpr uint32_t kFieldInfoBlockVersion = 0x10000u;
constexpr uint32_t kFieldInfoPropertiesSection = 0x3506F7D7u;
constexpr uint32_t kFieldInfoNamesSection = 0x3506F7D8u;
constexpr uint32_t kFieldInfoListsSection = 0x3506F7D9u;
constexpr uint32_t kFieldInfoSectionVersion = 0x10000u;

// BNF+ stored form: the version written (not checked when read).
constexpr uint32_t kBnfPlusVersion = 0x20000u;

// Rule labels: an FST output label with this bit names entry k of a
// grammar's names (0x40000000 | k).
constexpr uint32_t kGrammarRuleLabelBit = 0x40000000u;

// Byte that writers fill new buffers with, so padding bytes are known.
constexpr uint8_t kGrammarInfoFillByte = 0xAA;

// No index, no state, no user-id word.
constexpr uint32_t kGrammarInfoNone = 0xFFFFFFFFu;

// FetchRules flags.
constexpr uint32_t kExtInfoRulesStart = 1u;
constexpr uint32_t kExtInfoRulesActivatable = 2u;
constexpr uint32_t kExtInfoRulesSlots = 4u;

// Property bits of a field.
constexpr uint32_t kFieldStart = 0x1u;
constexpr uint32_t kFieldStop = 0x2u;
constexpr uint32_t kFieldActivateFrom = 0x4u;
constexpr uint32_t kFieldActivateFromSelf = 0x8u;
constexpr uint32_t kFieldStartFurther = 0x80u;
constexpr uint32_t kFieldHasDistance = 0x100u;
constexpr uint32_t kFieldGroupMask = 0x00FF0000u;
constexpr uint32_t kFieldDistanceShift = 24;

// Messages (data errors), word for word.
// kMsgWrongBufferType ("Wrong Buffer Type") is the acoustic model's
// (acmod/acmod_format.h): one name, so that both headers may meet.
constexpr const char* kMsgNoStringTable = "ExtInfo string table section not found in buffer";
constexpr const char* kMsgCorruptActivatable = "Corrupted activatable info section";
constexpr const char* kMsgCorruptRule = "Corrupted rule info section";
constexpr const char* kMsgCorruptSlot = "Corrupted slot info section";
constexpr const char* kMsgCorruptStrings = "Corrupted rule string table section";
constexpr const char* kMsgCorruptTag = "Corrupted tag info section";
constexpr const char* kMsgCorruptUserID = "Corrupted rule user ID table section";
constexpr const char* kMsgFieldPropertiesMissing = "FieldInfo properties section is missing!";
constexpr const char* kMsgFieldNamesMissing = "FieldInfo field names section is missing!";
constexpr const char* kMsgFieldListsMissing = "FieldInfo lists section is missing!";
constexpr const char* kMsgFieldPropertiesCorrupt = "Corrupted FieldInfo properties section";
constexpr const char* kMsgFieldNamesCorrupt = "Corrupted FieldInfo field names section";
constexpr const char* kMsgFieldListsCorrupt = "Corrupted FieldInfo lists section";
constexpr const char* kMsgBnfNoGrammars = "No grammars in BNF+ data.";
constexpr const char* kMsgBnfSlotWithoutPairs = "Error in activatable node data.";
constexpr const char* kMsgBnfNoStartRule = "A context without start rule can't be used for recognition";
constexpr const char* kMsgBnfTruncated = "Truncated BNF+ data";
constexpr const char* kMsgBnfMergeSameName =
    "Merge failed because merged contexts each contain a grammar with the same name";
constexpr const char* kMsgBnfShortName = "BNF+ rule or slot name shorter than two characters";

}  // namespace orvex

#endif

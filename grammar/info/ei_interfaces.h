// Interfaces shared by the grammar information classes: the name lookups
// that contexts and decorators ask of a grammar (IEINameInfo, answered by
// ExtInfo, by EINameInfoHost over a host and its guests, and by the BNF+
// information), and the state map through which the context compiler
// renumbers the FST states that the information refers to.
#ifndef ORVEX_GRAMMAR_INFO_EI_INTERFACES_H
#define ORVEX_GRAMMAR_INFO_EI_INTERFACES_H

#include <cstdint>

#include "platform/error.h"

namespace orvex {

// Name lookups over the string-table ids of a grammar's names (rule ids).
// Texts handed out stay owned by the answering object.
class IEINameInfo {
 public:
  // Rule name of `id`, and the grammar name ("" for the one grammar of an
  // ExtInfo) when the id is a rule; both start null.
  virtual Error FindActivatableRule(uint32_t id, const char** grammarName, const char** ruleName) = 0;
  // Slot (or tag) name of `id` in a grammar (null: any grammar, where the
  // answerer tells grammars apart), with its user id as two words, high
  // word first (0xFFFFFFFF twice when none), and *found = 1 when a name or
  // a user id was found.
  virtual Error FindSlotName(const char* grammarName, uint32_t id, const char** slotName, uint32_t* userId,
                             uint32_t* found) = 0;
  // Name of the start rule at `index` (null when the answerer has none).
  virtual Error FindStartRuleName(uint32_t index, const char** name) = 0;

 protected:
  ~IEINameInfo() = default;
};

// Old FST state id -> new one. Lookup gives false when the map has no new
// id for the state, which then stays as it is.
class IEIStateMap {
 public:
  virtual bool Lookup(uint32_t oldState, uint32_t* newState) const = 0;

 protected:
  ~IEIStateMap() = default;
};

}  // namespace orvex

#endif

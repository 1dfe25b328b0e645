// FST context streams for tests, assembled in a BuilderContext: an HMM
// dictionary of given state sequences, a search FST given as a description
// (inputs are HMM ids, outputs word ids), and optional word strings, user
// ids and grammar information; archived as an FST context 2.0 stream over
// the model the builder is given.
#ifndef ORVEX_TESTS_SUPPORT_FST_GRAMMAR_STREAM_H
#define ORVEX_TESTS_SUPPORT_FST_GRAMMAR_STREAM_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "context/fst/fst_context.h"
#include "interfaces/iacmod.h"
#include "support/block_bytes.h"
#include "support/fst_testkit.h"

namespace orvex {

struct GrammarPlan {
  std::vector<std::vector<uint16_t>> hmms;  // dictionary entries, in id order
  FstDesc fst;
  std::vector<std::string> words;           // strings by word id (none: no strings)
  std::vector<uint32_t> userIds;            // user ids by word id (none: no table)
  // Grammar information (none of either: no ExtInfo): activatable rules
  // with their states, start rules with their state; ids from 10 on.
  std::vector<std::pair<std::string, std::vector<uint32_t>>> activatables;
  std::vector<std::pair<std::string, uint32_t>> startRules;
  // Exported rules with their state.
  std::vector<std::pair<std::string, uint32_t>> exports;
  // Slots with their occurrences: entry state, return state, weight each.
  std::vector<std::pair<std::string, std::vector<uint32_t>>> slots;
  // Field information (no names: none): property words, names and the
  // lists section's words (count, then records).
  std::vector<uint32_t> fieldProps;
  std::vector<std::string> fieldNames;
  std::vector<uint32_t> fieldLists;
  // Stored so that the context reads its FST on demand.
  bool onDemand = false;
};

// Two words over three HMM entries: word 1 = hmm 0 hmm 1, word 2 = hmm 2;
// with strings "one", "two" (word 0 the empty silence word).
GrammarPlan SmallGrammar();

// The stored (packed3) form of a described FST.
std::vector<uint8_t> StoredFstBytes(const FstDesc& desc);
// A BuilderContext filled from the plan (one reference for the caller).
Error BuildGrammarContext(OOCAllocator& a, IAcMod* acmod, const GrammarPlan& plan, BuilderContext** out);
// The bytes of the archived BuilderContext.
std::vector<uint8_t> GrammarStreamBytes(OOCAllocator& a, IAcMod* acmod, const GrammarPlan& plan);
// The grammar context of a stream's bytes (null, with a test failure, when
// it does not load).
FstContext* LoadGrammarContext(OOCAllocator& a, IAcMod* acmod, const std::vector<uint8_t>& bytes);
// The sections of a stream's bytes, so that a test can drop or repeat some,
// and a stream of that type and version holding them that depends on acmod.
std::vector<BlockSection> StreamSections(OOCAllocator& a, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> AssembleStream(OOCAllocator& a, IAcMod* acmod, const std::vector<BlockSection>& sections,
                                    uint32_t type, uint32_t version);
// The stored state each arc of the initial state leads to, by its output
// label (the stored FST numbers its states itself), for a plan's FST loaded
// on acmod.
std::map<int32_t, uint32_t> InitialTargetsByOutput(OOCAllocator& a, IAcMod* acmod, const GrammarPlan& plan);
// The stored id of the initial state of a plan's FST loaded on acmod.
uint32_t StoredInitialState(OOCAllocator& a, IAcMod* acmod, const GrammarPlan& plan);
// A grammar of slots: "one" (hmm 0) then state 1, from which each slot
// ("names", "more", "third", the first `slots` of them) leads back to state
// 2, the final state; or "two" (hmm 2) to state 2. With slots it has a start
// rule "main".
GrammarPlan SlotGrammar(OOCAllocator& a, IAcMod* acmod, uint32_t slots);
// The bytes an archivable object writes (the writer has no block type yet).
std::vector<uint8_t> ArchiveToBytes(IArchivable& object, Error* error = nullptr);

}  // namespace orvex

#endif

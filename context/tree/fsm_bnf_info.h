// fsmbnfinfo: the grammar information of lexical-tree contexts. The same
// grammars, slots and activatable rules as the BNF+ information of FST
// contexts, bound to the nodes of the context's grammar graph: a slot is a
// list of node pairs (the null nodes that open and close it), an
// activatable rule a list of nodes (its activation nodes). Every allocation
// comes from the graph's allocator.
//
// Stored form: the short BNF+ form (grammar/info/fst_bnf_info.h): version
// 0x20000 (not checked when read), at least one grammar; slot pair =
// opening node id, closing node id, at least one per slot; rule entry =
// node id; at least one rule over all grammars. A node id is the low 24
// bits of the node's word and must name a node of the graph. Nodes that
// open or close a slot get the slot-boundary bit when read.
#ifndef ORVEX_CONTEXT_TREE_FSM_BNF_INFO_H
#define ORVEX_CONTEXT_TREE_FSM_BNF_INFO_H

#include <cstdint>

#include "context/tree/fsm.h"
#include "grammar/info/fst_bnf_info.h"

namespace orvex {

constexpr uint32_t kFsmBnfInfoVersion = 0x20000u;
// Node word bit of slot start and end nodes.
constexpr uint32_t kFsmSlotBoundary = 1u << 27;

// count nodes (rules) or count pairs, 2 x count nodes (slots); an empty
// list has room for one null pointer.
struct fsmnodelist {
  uint32_t count;
  fsmnode* nodes[1];
};

struct fsmbnfslot {
  char* name;
  fsmnodelist* pairs;
};
struct fsmbnfrule {
  char* name;
  fsmnodelist* nodes;
};
struct fsmbnfgrammar {
  char* name;
  uint32_t slotCount;
  fsmbnfslot* slots;
  uint32_t ruleCount;
  fsmbnfrule* rules;
};

class fsmbnfinfo {
 public:
  fsmbnfinfo(OOCAllocator* alloc, fsm* graph) : m_alloc(alloc), m_graph(graph) {}
  ~fsmbnfinfo();
  fsmbnfinfo(const fsmbnfinfo&) = delete;
  fsmbnfinfo& operator=(const fsmbnfinfo&) = delete;

  static Error Create(OOCAllocator& alloc, fsm* graph, fsmbnfinfo** out);
  // Bounded by size; ids must name graph nodes.
  static Error CreateFromBuffer(OOCAllocator& alloc, fsm* graph, const uint8_t* buffer, uint32_t size,
                                fsmbnfinfo** out);
  static void Free(fsmbnfinfo* info);

  // Appends the grammars of a stored buffer, node ids shifted by offset. A
  // grammar name (not empty) already here is the data error "Merge failed
  // because merged contexts each contain a grammar with the same name"; on
  // any error the information keeps its grammars.
  Error MergeFromBuffer(const uint8_t* buffer, uint32_t size, uint32_t nodeIdOffset);
  // Size query (null buffer) or write (the buffer filled with 0xAA first).
  Error SaveBinaryBuffer(uint8_t* buffer, uint32_t* size) const;

  Error AddGrammar(const char* name);
  // names: grammar name, slot (or rule) name; the lists are copied whole.
  Error AddSlotToGrammar(const char* grammar, const char* slot, const fsmnodelist& pairs);
  Error AddActivatableRuleToGrammar(const char* grammar, const char* rule, const fsmnodelist& nodes);

  // The first rule, grammars and rules in order, whose nodes hold node;
  // nulls when none.
  void FindActivatableRule(const fsmnode* node, const char** grammar, const char** rule) const;
  bool FindActivationNodeList(const char* grammar, const char* rule, fsmnodelist** list) const;
  bool FindSlotNodePairs(const char* grammar, const char* slot, fsmnodelist** list) const;
  // Every rule's node list, in order (null and 0 when there is no rule).
  Error FetchActivatableNodeLists(fsmnodelist*** lists, uint32_t* count) const;
  void ReturnActivatableNodeLists(fsmnodelist** lists) const { m_alloc->Free(lists); }
  // Flags of FstBnfInfo::GetRules; the names are borrowed from here.
  Error GetRules(uint32_t flags, RuleNamePair** list, uint32_t* count) const;
  void FreeRules(RuleNamePair* list) const { m_alloc->Free(list); }

  uint32_t GrammarCount() const { return m_count; }
  const fsmbnfgrammar& Grammar(uint32_t i) const { return m_grammars[i]; }
  fsm* Graph() const { return m_graph; }

 private:
  Error NewList(uint32_t nodes, fsmnodelist** out) const;
  template <class Record>
  Error AppendNamed(Record** array, uint32_t* count, const char* name, const fsmnodelist& src, uint32_t nodes) const;
  fsmbnfgrammar* GrammarNamed(const char* name) const;
  Error Copy(const char* text, char** out) const;
  // Turns parsed grammars into records over the graph's nodes.
  Error Convert(const FstBnfInfo& parsed, uint32_t offset, fsmbnfgrammar* out) const;
  void FreeGrammars(fsmbnfgrammar* grammars, uint32_t count) const;
  void FreeRecords(fsmbnfgrammar* grammars, uint32_t count) const;
  Error NodeOf(uint32_t id, uint32_t offset, fsmnode** out) const;

  OOCAllocator* m_alloc;
  fsm* m_graph;
  uint32_t m_count = 0;
  fsmbnfgrammar* m_grammars = nullptr;
};

}  // namespace orvex

#endif

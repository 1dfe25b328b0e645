/*
 * Keeps a list of grammars, each with named slots and named rules whose entries point at nodes of
 * one grammar graph. The list is filled either from a stored buffer, which FstBnfInfo parses and
 * Convert turns into records over graph nodes, or step by step, where a grammar has to be added
 * before its slots and rules. Merging builds a second array and swaps it in only once everything
 * has succeeded. Names, node lists and arrays belong to the object, while the nodes stay the
 * graph's and are not freed here. The lookup methods lend pointers into these records instead of
 * copying them.
 */
#include "context/tree/fsm_bnf_info.h"

#include <cstring>

#include "grammar/info/grammar_info_ids.h"
#include "platform/stream/byte_order.h"

namespace orvex {

namespace {

const char kMsgUnknownNode[] = "BNF+ data names a node that is not in the grammar graph";
// Covers the whole output buffer before anything is written, so the padding behind a name has a
// fixed value.
constexpr uint8_t kFill = 0xAA;

// Stored size of a name: text, terminator and padding up to a multiple of four. Length 3 gives 7 &
// ~3 = 4, length 4 gives 8, and an empty name still takes 4.
uint32_t PaddedName(const char* s) { return (static_cast<uint32_t>(std::strlen(s)) + 4) & ~3u; }

bool Same(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// Writes the text and its terminator but steps over the padding, which therefore keeps whatever
// the buffer was filled with before.
uint8_t* PutName(uint8_t* p, const char* s) {
  const size_t n = std::strlen(s);
  std::memcpy(p, s, n + 1);
  return p + PaddedName(s);
}

}  // namespace

fsmbnfinfo::~fsmbnfinfo() { FreeGrammars(m_grammars, m_count); }

Error fsmbnfinfo::Create(OOCAllocator& alloc, fsm* graph, fsmbnfinfo** out) {
  *out = nullptr;
  if (graph == nullptr) return err_GenerateErrorArg("graph");
  return OOC_NewObject(alloc, out, &alloc, graph);
}

void fsmbnfinfo::Free(fsmbnfinfo* info) {
  if (info == nullptr) return;
  // The allocator pointer is a member, so it is taken out before the object is destroyed.
  OOCAllocator* a = info->m_alloc;
  OOC_DeleteRaw(*a, info);
}

void fsmbnfinfo::FreeGrammars(fsmbnfgrammar* grammars, uint32_t count) const {
  if (grammars == nullptr) return;
  FreeRecords(grammars, count);
  m_alloc->Free(grammars);
}

// Goes by slotCount and ruleCount, which Convert raises before it fills a record, so a half-built
// grammar is released as well. This relies on zeroed arrays, where a pointer not yet set is null.
// The grammar array itself is left to the caller, because MergeFromBuffer passes the tail of a
// larger one.
void fsmbnfinfo::FreeRecords(fsmbnfgrammar* grammars, uint32_t count) const {
  for (uint32_t g = 0; g < count; ++g) {
    fsmbnfgrammar& gr = grammars[g];
    for (uint32_t s = 0; s < gr.slotCount; ++s) {
      m_alloc->Free(gr.slots[s].name);
      m_alloc->Free(gr.slots[s].pairs);
    }
    for (uint32_t r = 0; r < gr.ruleCount; ++r) {
      m_alloc->Free(gr.rules[r].name);
      m_alloc->Free(gr.rules[r].nodes);
    }
    m_alloc->Free(gr.slots);
    m_alloc->Free(gr.rules);
    m_alloc->Free(gr.name);
  }
}

// Makes a zeroed list with count 0. The struct already holds one node pointer, so only slots - 1
// are added: 6 nodes need the struct plus 5 pointers, and 0 nodes take the same room as 1.
Error fsmbnfinfo::NewList(uint32_t nodes, fsmnodelist** out) const {
  void* p = nullptr;
  const size_t slots = nodes == 0 ? 1 : nodes;
  if (slots > (SIZE_MAX - sizeof(fsmnodelist)) / sizeof(fsmnode*)) return err_GenerateErrorResource();
  VX_TRY(m_alloc->Calloc(1, sizeof(fsmnodelist) + (slots - 1) * sizeof(fsmnode*), &p));
  *out = static_cast<fsmnodelist*>(p);
  return kOk;
}

Error fsmbnfinfo::Copy(const char* text, char** out) const {
  const size_t n = std::strlen(text);
  VX_TRY(m_alloc->MallocArray(n + 1, out));
  std::memcpy(*out, text, n + 1);
  return kOk;
}

Error fsmbnfinfo::NodeOf(uint32_t id, uint32_t offset, fsmnode** out) const {
  // Added in 64 bits so that the sum cannot wrap: id 0xFFFFFFFF with offset 1 becomes 0x100000000
  // and fails the range test instead of naming node 0.
  const uint64_t n = uint64_t(id) + offset;
  *out = n < m_graph->GetNbrNodeIDs() ? m_graph->GetNode(static_cast<uint32_t>(n)) : nullptr;
  return *out != nullptr ? kOk : err_GenerateErrorData(kMsgUnknownNode);
}

// Fills one record per parsed grammar; out must be zeroed and have room for all of them. On an
// error the records built so far stay in out, and the caller frees them. Names are copied, so
// parsed can go afterwards.
Error fsmbnfinfo::Convert(const FstBnfInfo& parsed, uint32_t offset, fsmbnfgrammar* out) const {
  for (uint32_t g = 0; g < parsed.GetNbrGrammars(); ++g) {
    const BnfGrammar& src = parsed.GrammarAt(g);
    fsmbnfgrammar& gr = out[g];
    VX_TRY(Copy(src.name, &gr.name));
    VX_TRY(m_alloc->CallocArray(src.nbrSlots, &gr.slots));
    for (uint32_t s = 0; s < src.nbrSlots; ++s) {
      const SlotWordPairList& pairs = src.slots[s].pairs;
      // The count goes up before the first allocation for the slot, so FreeRecords reaches the
      // slot even if its name or list fails.
      fsmbnfslot& slot = gr.slots[gr.slotCount++];
      VX_TRY(Copy(src.slots[s].name, &slot.name));
      VX_TRY(NewList(2 * pairs.count, &slot.pairs));
      for (uint32_t p = 0; p < pairs.count; ++p) {
        // Pair p takes the places 2p (opening node) and 2p + 1 (closing node), so pair 3 is in
        // nodes 6 and 7.
        fsmnode** two = slot.pairs->nodes + 2 * p;
        VX_TRY(NodeOf(pairs.pairs[p].openWordId, offset, &two[0]));
        VX_TRY(NodeOf(pairs.pairs[p].closeWordId, offset, &two[1]));
        // Counts pairs, not nodes, and moves on only when both ends were found in the graph.
        slot.pairs->count = p + 1;
      }
    }
    VX_TRY(m_alloc->CallocArray(src.nbrRules, &gr.rules));
    for (uint32_t r = 0; r < src.nbrRules; ++r) {
      const ActivationWordList& list = src.rules[r].activations;
      fsmbnfrule& rule = gr.rules[gr.ruleCount++];
      VX_TRY(Copy(src.rules[r].name, &rule.name));
      VX_TRY(NewList(list.count, &rule.nodes));
      for (uint32_t k = 0; k < list.count; ++k) {
        VX_TRY(NodeOf(list.entries[k].wordId, offset, &rule.nodes->nodes[k]));
        rule.nodes->count = k + 1;
      }
    }
  }
  // Only a complete conversion marks the slot boundaries.
  for (uint32_t g = 0; g < parsed.GetNbrGrammars(); ++g)
    for (uint32_t s = 0; s < out[g].slotCount; ++s)
      for (uint32_t k = 0; k < 2 * out[g].slots[s].pairs->count; ++k)
        out[g].slots[s].pairs->nodes[k]->word |= kFsmSlotBoundary;
  return kOk;
}

Error fsmbnfinfo::CreateFromBuffer(OOCAllocator& alloc, fsm* graph, const uint8_t* buffer, uint32_t size,
                                   fsmbnfinfo** out) {
  VX_TRY(Create(alloc, graph, out));
  fsmbnfinfo* info = *out;
  FstBnfInfo* parsed = nullptr;
  Error e = FstBnfInfo::CreateFromBuffer(alloc, alloc, buffer, size, false, &parsed);
  if (!e) e = alloc.CallocArray(parsed->GetNbrGrammars(), &info->m_grammars);
  if (!e) {
    // Set before Convert runs, so that Free below also releases grammars that were converted only
    // in part. If the array allocation fails, it stays 0.
    info->m_count = parsed->GetNbrGrammars();
    e = info->Convert(*parsed, 0, info->m_grammars);
  }
  if (parsed != nullptr) OOC_DeleteRaw(alloc, parsed);
  if (e) {
    Free(info);
    *out = nullptr;
  }
  return e;
}

// Works on a new array with room for both sets: the new grammars are converted into its tail, then
// the present records are moved to its front. Until that point m_grammars and m_count are
// untouched.
Error fsmbnfinfo::MergeFromBuffer(const uint8_t* buffer, uint32_t size, uint32_t nodeIdOffset) {
  FstBnfInfo* parsed = nullptr;
  VX_TRY(FstBnfInfo::CreateFromBuffer(*m_alloc, *m_alloc, buffer, size, false, &parsed));
  const uint32_t n = parsed->GetNbrGrammars();
  fsmbnfgrammar* all = nullptr;
  Error e;
  // Written as a subtraction, so the test itself cannot overflow and m_count + n still fits in 32
  // bits.
  if (n > UINT32_MAX - m_count) e = err_GenerateErrorLimit("Too many grammars");
  if (!e) e = m_alloc->CallocArray(size_t{m_count} + n, &all);
  for (uint32_t g = 0; !e && g < n; ++g) {
    const char* name = parsed->GrammarAt(g).name;
    for (uint32_t k = 0; k < m_count && name[0] != 0; ++k)
      if (m_grammars[k].name[0] != 0 && Same(m_grammars[k].name, name)) e = err_GenerateErrorData(kMsgBnfMergeSameName);
  }
  // Comes after the name check because a successful conversion sets bits in the graph's nodes,
  // which nothing here takes back. No later step can fail.
  if (!e) e = Convert(*parsed, nodeIdOffset, all + m_count);
  OOC_DeleteRaw(*m_alloc, parsed);
  if (e) {
    // The first m_count places are still empty here; only the n behind them can own anything.
    if (all != nullptr) FreeRecords(all + m_count, n);
    m_alloc->Free(all);
    return e;
  }
  // The records are copied as they are, so their names and lists now belong to the new array. The
  // old array must then be freed alone; FreeGrammars would release what the new one points to.
  if (m_count != 0) std::memcpy(all, m_grammars, m_count * sizeof(fsmbnfgrammar));
  m_alloc->Free(m_grammars);
  m_grammars = all;
  m_count += n;
  return kOk;
}

// Sizes first, then writes with the same layout, so both halves must change together. One grammar
// "g" with slot "s" of one pair and rule "r" of one node needs 8 + (4 + 4) + (4 + 4 + 8) + 4 + (4
// + 4 + 4) = 48 bytes.
Error fsmbnfinfo::SaveBinaryBuffer(uint8_t* buffer, uint32_t* size) const {
  uint64_t need = 8;
  for (uint32_t g = 0; g < m_count; ++g) {
    const fsmbnfgrammar& gr = m_grammars[g];
    need += PaddedName(gr.name) + 4;
    for (uint32_t s = 0; s < gr.slotCount; ++s)
      need += PaddedName(gr.slots[s].name) + 4 + 8ull * gr.slots[s].pairs->count;
    need += 4;
    for (uint32_t r = 0; r < gr.ruleCount; ++r)
      need += PaddedName(gr.rules[r].name) + 4 + 4ull * gr.rules[r].nodes->count;
  }
  if (need > UINT32_MAX) return err_GenerateErrorLimit("BNF+ data too large");
  if (buffer == nullptr) {
    *size = static_cast<uint32_t>(need);
    return kOk;
  }
  if (*size < need) return err_GenerateErrorArg("size");
  // Fills all of *size, also the part beyond the needed bytes.
  std::memset(buffer, kFill, *size);
  uint8_t* p = buffer;
  vx_PutU32LE(p, kFsmBnfInfoVersion);
  vx_PutU32LE(p + 4, m_count);
  p += 8;
  for (uint32_t g = 0; g < m_count; ++g) {
    const fsmbnfgrammar& gr = m_grammars[g];
    p = PutName(p, gr.name);
    vx_PutU32LE(p, gr.slotCount);
    p += 4;
    for (uint32_t s = 0; s < gr.slotCount; ++s) {
      p = PutName(p, gr.slots[s].name);
      const fsmnodelist& l = *gr.slots[s].pairs;
      vx_PutU32LE(p, l.count);
      p += 4;
      // The stored count is in pairs, so twice as many ids follow it.
      for (uint32_t k = 0; k < 2 * l.count; ++k, p += 4) vx_PutU32LE(p, l.nodes[k]->Id());
    }
    vx_PutU32LE(p, gr.ruleCount);
    p += 4;
    for (uint32_t r = 0; r < gr.ruleCount; ++r) {
      p = PutName(p, gr.rules[r].name);
      const fsmnodelist& l = *gr.rules[r].nodes;
      vx_PutU32LE(p, l.count);
      p += 4;
      for (uint32_t k = 0; k < l.count; ++k, p += 4) vx_PutU32LE(p, l.nodes[k]->Id());
    }
  }
  return kOk;
}

Error fsmbnfinfo::AddGrammar(const char* name) {
  char* copy = nullptr;
  VX_TRY(Copy(name, &copy));
  // Growing may move the array, so a pointer to a grammar taken earlier must not be used after
  // this call.
  Error e = m_alloc->ReallocArray(&m_grammars, size_t{m_count} + 1);
  if (e) {
    m_alloc->Free(copy);
    return e;
  }
  m_grammars[m_count++] = fsmbnfgrammar{copy, 0, nullptr, 0, nullptr};
  return kOk;
}

// Appends to a grammar's slots or rules a record {copy of name, copy of
// the first `nodes` nodes of src with its count}.
template <class Record>
Error fsmbnfinfo::AppendNamed(Record** array, uint32_t* count, const char* name, const fsmnodelist& src,
                              uint32_t nodes) const {
  // Both pointers start as null, so the one cleanup path below serves a failure at any of the
  // three allocations.
  char* copy = nullptr;
  fsmnodelist* list = nullptr;
  Error e = Copy(name, &copy);
  if (!e) e = NewList(nodes, &list);
  if (!e) {
    // For slots the two numbers differ: three pairs come in as nodes 6 and src.count 3. For rules
    // they are equal.
    list->count = src.count;
    if (nodes != 0) std::memcpy(list->nodes, src.nodes, size_t{nodes} * sizeof(fsmnode*));
    // The array grows last and the count only after that, so a failure enters no half-made record.
    e = m_alloc->ReallocArray(array, size_t{*count} + 1);
  }
  if (e) {
    m_alloc->Free(copy);
    m_alloc->Free(list);
    return e;
  }
  (*array)[(*count)++] = Record{copy, list};
  return kOk;
}

// The first match wins, so with two grammars of one name, new slots and rules go to the earlier
// one.
fsmbnfgrammar* fsmbnfinfo::GrammarNamed(const char* name) const {
  for (uint32_t g = 0; g < m_count; ++g)
    if (Same(m_grammars[g].name, name)) return &m_grammars[g];
  return nullptr;
}

Error fsmbnfinfo::AddSlotToGrammar(const char* grammar, const char* slot, const fsmnodelist& pairs) {
  fsmbnfgrammar* gr = GrammarNamed(grammar);
  if (gr == nullptr) return err_GenerateErrorArg("grammar");
  return AppendNamed(&gr->slots, &gr->slotCount, slot, pairs, 2 * pairs.count);
}

Error fsmbnfinfo::AddActivatableRuleToGrammar(const char* grammar, const char* rule, const fsmnodelist& nodes) {
  fsmbnfgrammar* gr = GrammarNamed(grammar);
  if (gr == nullptr) return err_GenerateErrorArg("grammar");
  return AppendNamed(&gr->rules, &gr->ruleCount, rule, nodes, nodes.count);
}

void fsmbnfinfo::FindActivatableRule(const fsmnode* node, const char** grammar, const char** rule) const {
  *grammar = *rule = nullptr;
  for (uint32_t g = 0; g < m_count; ++g)
    for (uint32_t r = 0; r < m_grammars[g].ruleCount; ++r) {
      const fsmnodelist& l = *m_grammars[g].rules[r].nodes;
      for (uint32_t k = 0; k < l.count; ++k)
        if (l.nodes[k] == node) {
          *grammar = m_grammars[g].name;
          *rule = m_grammars[g].rules[r].name;
          return;
        }
    }
}

// Goes on to later grammars of the same name if the first lacks the rule. The list is lent, not
// copied, and *list is left as it was when the answer is false.
bool fsmbnfinfo::FindActivationNodeList(const char* grammar, const char* rule, fsmnodelist** list) const {
  for (uint32_t g = 0; g < m_count; ++g) {
    if (!Same(m_grammars[g].name, grammar)) continue;
    for (uint32_t r = 0; r < m_grammars[g].ruleCount; ++r)
      if (Same(m_grammars[g].rules[r].name, rule)) {
        *list = m_grammars[g].rules[r].nodes;
        return true;
      }
  }
  return false;
}

bool fsmbnfinfo::FindSlotNodePairs(const char* grammar, const char* slot, fsmnodelist** list) const {
  for (uint32_t g = 0; g < m_count; ++g) {
    if (!Same(m_grammars[g].name, grammar)) continue;
    for (uint32_t s = 0; s < m_grammars[g].slotCount; ++s)
      if (Same(m_grammars[g].slots[s].name, slot)) {
        *list = m_grammars[g].slots[s].pairs;
        return true;
      }
  }
  return false;
}

// Only the outer array is new; the lists in it still belong to the rules, so giving back the array
// must not free them.
Error fsmbnfinfo::FetchActivatableNodeLists(fsmnodelist*** lists, uint32_t* count) const {
  *lists = nullptr;
  *count = 0;
  uint32_t n = 0;
  for (uint32_t g = 0; g < m_count; ++g) n += m_grammars[g].ruleCount;
  if (n == 0) return kOk;
  VX_TRY(m_alloc->MallocArray(n, lists));
  for (uint32_t g = 0; g < m_count; ++g)
    for (uint32_t r = 0; r < m_grammars[g].ruleCount; ++r) (*lists)[(*count)++] = m_grammars[g].rules[r].nodes;
  return kOk;
}

// Takes slots, activatable rules, start rules or a mix, as flags asks. A rule that meets both rule
// conditions is listed once.
Error fsmbnfinfo::GetRules(uint32_t flags, RuleNamePair** list, uint32_t* count) const {
  *list = nullptr;
  *count = 0;
  const fsmnode* start = m_graph->StartNode();
  // Counting pass, then the filling pass.
  for (int pass = 0; pass < 2; ++pass) {
    uint32_t k = 0;
    for (uint32_t g = 0; g < m_count; ++g) {
      const fsmbnfgrammar& gr = m_grammars[g];
      if (flags & kBnfRulesSlots)
        for (uint32_t s = 0; s < gr.slotCount; ++s, ++k)
          if (pass == 1) (*list)[k] = RuleNamePair{gr.name, gr.slots[s].name};
      for (uint32_t r = 0; r < gr.ruleCount; ++r) {
        bool take = (flags & kBnfRulesActivatable) != 0;
        const fsmnodelist& l = *gr.rules[r].nodes;
        // Tried only if the rule is not already taken, and ended by the first node that follows
        // the start node. Without a start node no rule is taken this way.
        for (uint32_t i = 0; !take && (flags & kBnfRulesStart) && start != nullptr && i < l.count; ++i)
          take = m_graph->NodeHasFollowerNoClosure(0, start->Id(), l.nodes[i]->Id(), nullptr) != 0;
        if (!take) continue;
        if (pass == 1) (*list)[k] = RuleNamePair{gr.name, gr.rules[r].name};
        ++k;
      }
    }
    if (pass == 0) {
      // The first pass sets the array's size, so both passes must select exactly the same entries.
      if (k == 0) return kOk;
      VX_TRY(m_alloc->MallocArray(k, list));
    }
    *count = k;
  }
  return kOk;
}

}  // namespace orvex

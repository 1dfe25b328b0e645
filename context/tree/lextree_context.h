// LexTreeContext: the context of the lexical-tree decoder. A lexical tree
// of pronunciations (lextree) searched under a grammar graph of word nodes
// (fsm), the HMM dictionary of the tree's nodes, and the BNF information
// (fsmbnfinfo) that names the graph's grammars, slots and activatable
// rules. Word ends of the tree and word nodes of the graph are tied through
// the context's word-end table (LexTreeWordEnd): a word end's info word is
// its table index, a word node's transition list holds the indices of its
// pronunciations, and each table entry's transcription info lists the word
// nodes that use it.
//
// Stream (block type 0x15A9A6EF, version 0x20000): HMM dictionary, lexical
// tree, transcription infos (one record per word end in the tree's walk
// order), grammar graph, transition lists (per non-null node in id order:
// a header whose low byte is the count, then walk-order word-end numbers),
// strings (when the graph carries string ids), BNF information,
// parameters and dependencies.
#ifndef ORVEX_CONTEXT_TREE_LEXTREE_CONTEXT_H
#define ORVEX_CONTEXT_TREE_LEXTREE_CONTEXT_H

#include <cstdint>

#include "acmod/hmmdict.h"
#include "component/audio_type_archive.h"
#include "context/builders/icf_format.h"
#include "context/context.h"
#include "context/tree/fsm.h"
#include "context/tree/fsm_bnf_info.h"
#include "context/tree/fsm_transinfo.h"
#include "context/tree/ictx_tree.h"
#include "context/tree/lextree.h"

namespace orvex {

constexpr uint32_t kLexTreeContextStream = 0x15A9A6EFu;
constexpr uint32_t kLexTreeContextVersion = 0x20000u;
constexpr uint32_t kLexTreeContextSections = 12;
constexpr uint32_t BINBLOCKLEXTREECONTEXT_SECTIONID_HMMDICT = 0x15A9A792u;
constexpr uint32_t BINBLOCKTREECONTEXT_SECTIONID_LEXTREE = 0x15A9A85Au;
constexpr uint32_t BINBLOCKTREECONTEXT_SECTIONID_FSM = 0x15A9A891u;
constexpr uint32_t BINBLOCKTREECONTEXT_SECTIONID_FSMTRANSINFO = 0x15C17903u;
constexpr uint32_t BINBLOCKTREECONTEXT_SECTIONID_FSMTRANS = 0x15C18A9Au;
constexpr uint32_t BINBLOCKLEXTREECONTEXT_SECTIONID_FSMBNFINFO = 0x17331780u;
constexpr uint32_t kLexTreeContextSectionVersion = 0x10000u;
constexpr uint32_t kLexTreeContextDictHint = 256;
constexpr uint16_t kLexTreeContextListChunk = 1024;
// Pronunciations one terminal may bring.
constexpr uint32_t kLexTreeMaxTermTrans = 255;

constexpr uint32_t VX_IID_IBNFCONTEXT = 0x17901F5Au;

// Changes of a lexical-tree context's slots and rules (the caller checks
// the arguments and refuses a loaded context).
class IBnfContext {
 public:
  virtual Error SlotAddTermSeq(const char* grammar, const char* slot, const VX_TERMINAL* terminals, uint32_t count,
                               uint32_t status[3]) = 0;
  // mode 0: alternatives equal to the terminals; other modes: alternatives
  // that hold them contiguously. *removed counts the alternatives removed.
  virtual Error SlotRemoveAlternative(const char* grammar, const char* slot, const VX_TERMINAL* terminals,
                                      uint32_t count, uint32_t mode, uint32_t* removed) = 0;
  virtual Error SlotClear(const char* grammar, const char* slot) = 0;
  virtual Error RuleActivate(const char* grammar, const char* rule) = 0;
  virtual Error RuleDeactivate(const char* grammar, const char* rule) = 0;
  virtual Error FetchRules(uint32_t type, RuleNamePair** list, uint32_t* count) = 0;
  virtual Error ReturnRules(RuleNamePair* list) = 0;
  virtual Error RuleActivateAll() = 0;
  virtual Error RuleDeactivateAll() = 0;

 protected:
  ~IBnfContext() = default;
};

class LexTreeContext : public Context,
                       public ICtxLexTree,
                       public IArchivable,
                       public IBnfContext,
                       public IMergeableCtx {
 public:
  LexTreeContext(OOCAllocator* mem, OOCAllocator* own, IAcMod* acmod);
  ~LexTreeContext() override;

  // From a lexical-tree context stream; pool non-null: the application's
  // string pool holds the strings.
  static Error Create(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod, const BinBlockStreamReader& reader,
                      const VX_STRINGPOOL_INTERFACE* pool, void* instance, uint32_t* interrupted, LexTreeContext** out);
  // An empty grammar with one slot: .START (the model's silence), the rule
  // "<start>", the slot's start node (inactive, no followers) and end node
  // (followed by the start node when repeat is set), and the dummy stop.
  static Error CreateEmptyContextWithSlot(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod, const char* grammar,
                                          const char* slot, uint32_t treeType, bool repeat, bool withStrings,
                                          bool withUserIds, LexTreeContext** out);

  // For the context builder: empty, without strings (a string pool may be
  // adopted before BuildFromRecord).
  static Error CreateForBuilder(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod, LexTreeContext** out);
  // The dictionary, lexical tree (kind 0 to 4) and grammar graph of an ICF
  // record: one graph node per word (node id = word id), the syntax as
  // follower lists, each word's pronunciations as its word ends. userIds
  // (little-endian u32 per word, or null) give the nodes' user ids; with a
  // string pool the nodes' string ids are their word ids.
  Error BuildFromRecord(const ContextV2Table& record, uint32_t kind, const uint8_t* userIds, uint32_t userIdBytes);
  // The BNF information of the graph from its stored short form.
  Error SetBnfFromBuffer(const uint8_t* buffer, uint32_t size);

  Error QueryInterface(uint32_t iid, void** out) override;
  uint32_t GetDpId() override { return VX_DPID_LEXTREE; }
  void* GetDpInterface() override { return static_cast<ICtxLexTree*>(this); }
  bool HasStrings() override { return m_graph != nullptr && m_graph->HasStringIds(); }
  bool HasUserIDs() override { return m_graph != nullptr && m_graph->HasUserIds(); }
  // The accuracy parameter and the word penalty; other ids keep *value.
  Error Compute(uint32_t id, uint32_t* value) override;

  // ---- ICtxLexTree
  hmmdict* BorrowHmmDict() override { return m_dict; }
  lextree* BorrowLexTree() override { return m_tree; }
  fsm* BorrowFsm() override { return m_graph; }
  fsmbnfinfo* BorrowFsmBnfInfo() override { return m_bnf; }
  uint32_t CalcAccuracy() override;
  Error ArchiveBinBlockStreamWriter(BinBlockStreamWriter& writer) override;
  const LexTreeWordEnd* BorrowWordEnds(uint32_t* count) override {
    *count = m_endCount;
    return m_ends;
  }

  // ---- IArchivable
  Error Archive(BinBlockStreamWriter& writer) override;
  bool IsReadyToArchive() override { return !IsLoaded(); }

  // ---- IMergeableCtx: a second lexical-tree context stream in memory; its
  // nodes are numbered from this graph's node count, its grammars join
  // these. A failure part way leaves what was merged so far.
  Error Merge(const uint8_t* buffer, uint32_t size, uint32_t readerOptions) override;
  bool IsReadyForMerge() override { return !IsLoaded(); }

  // ---- IBnfContext
  Error SlotAddTermSeq(const char* grammar, const char* slot, const VX_TERMINAL* terminals, uint32_t count,
                       uint32_t status[3]) override;
  Error SlotRemoveAlternative(const char* grammar, const char* slot, const VX_TERMINAL* terminals, uint32_t count,
                              uint32_t mode, uint32_t* removed) override;
  // Removes every alternative of the slot and deactivates it.
  Error SlotClear(const char* grammar, const char* slot) override;
  Error RuleActivate(const char* grammar, const char* rule) override { return SetRule(grammar, rule, true); }
  Error RuleDeactivate(const char* grammar, const char* rule) override { return SetRule(grammar, rule, false); }
  Error FetchRules(uint32_t type, RuleNamePair** list, uint32_t* count) override {
    return m_bnf->GetRules(type, list, count);
  }
  Error ReturnRules(RuleNamePair* list) override {
    m_bnf->FreeRules(list);
    return kOk;
  }
  Error RuleActivateAll() override { return SetAllRules(true); }
  Error RuleDeactivateAll() override { return SetAllRules(false); }

 private:
  Error InitParams();
  Error MergeFrom(const BinBlockStreamReader& reader, uint32_t base);
  Error MergeInfos(const uint8_t* s, uint32_t size, const uint32_t* index, const uint8_t* branches, uint32_t count,
                   uint32_t base, uint32_t otherStart);
  Error MergeLists(const uint8_t* s, uint32_t size, const uint32_t* index, const uint8_t* branches, uint32_t count,
                   uint32_t base, uint32_t otherStart);
  Error Load(const BinBlockStreamReader& reader);
  Error ReadTransInfos(const uint8_t* section, uint32_t size);
  Error ReadTransLists(const uint8_t* section, uint32_t size);
  Error ShareStartList();
  Error WriteSections(BinBlockStreamWriter& writer);
  Error WriteTransLists(BinBlockStreamWriter& writer);
  Error InitEmpty(const char* grammar, const char* slot, uint32_t treeType, bool repeat, bool withStrings,
                  bool withUserIds);
  Error NewNode(bool null, const char* text, uint32_t userId, fsmnode** out);
  // A new word-end table entry for node (the tree's info word set to it).
  Error AddWordEnd(lextreenode* node, lextreeinsertinfo* report, uint32_t* index);
  // Entries of the word ends among node's children, after their array moved.
  void Rebase(lextreenode* node);
  // The pronunciation's word end in the tree and its table index.
  Error AddPron(const VX_TRANSCRIPTION& t, uint32_t* index, uint8_t* rootBranch, uint8_t* depth);
  // Gives node a transition list over the pronunciations (index, branch,
  // depth triples), each once.
  Error LinkNode(fsmnode* node, const uint32_t* records, uint32_t n);
  Error SetRule(const char* grammar, const char* rule, bool on);
  // Takes a word node out of the transcription infos of its pronunciations;
  // a pronunciation no node uses any more leaves the tree.
  Error Detach(fsmnode* node);
  // Whether a terminal (no transcriptions) names the word node: its user
  // id, and its orthography when it has one, by the graph's ids.
  bool TerminalMatches(const VX_TERMINAL& t, const fsmnode& node);
  // The first follower of a node (kFsmInvalidId without followers).
  static uint32_t FirstFollower(const fsmnode& node);
  // Removes the chain from first along first followers up to endId.
  Error RemoveChain(uint32_t first, uint32_t endId);
  static Error OnMove(lextreenode* oldNode, lextreenode* newNode, void* data);
  Error SetAllRules(bool on);

  static Error Renumber(uint32_t oldId, fsmnode* node, void* data);

  hmmdict* m_dict = nullptr;
  lextree* m_tree = nullptr;
  fsm* m_graph = nullptr;
  fastallo m_lists{};
  fsmbnfinfo* m_bnf = nullptr;
  LexTreeWordEnd* m_ends = nullptr;
  uint32_t m_endCount = 0;  // entries in use, entry 0 included
  uint32_t m_endCap = 0;
};

}  // namespace orvex

#endif

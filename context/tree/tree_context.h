// TreeContext: the context of the tree decoder. A loop-free pronunciation
// prefix tree (tdtree) over the pronunciations of term sequences, the HMM
// dictionary that names the tree's HMM nodes, a lexicon of every word's
// pronunciations (TreeLexicon) and, optionally, the words' user ids. Words
// are numbered in the order they were added; that number is also the
// word's string id and its position in the id map. A word-end leaf of the
// tree holds the number of the first word of the term sequence that ends
// there.
//
// Stream (block type 0x13497D2E, version 0x20000): the HMM dictionary, the
// tree's compressed form, the lexicon (PRONS), the strings (a flat list or
// an owned string pool), the id map (a section holding the map), the
// parameters and the dependencies.
#ifndef ORVEX_CONTEXT_TREE_TREE_CONTEXT_H
#define ORVEX_CONTEXT_TREE_TREE_CONTEXT_H

#include <cstdint>

#include "acmod/hmmdict.h"
#include "acmod/tdtree.h"
#include "component/audio_type_archive.h"
#include "context/context.h"
#include "context/context_params.h"
#include "context/tree/ictx_tree.h"
#include "context/tree/tree_lexicon.h"

namespace orvex {

constexpr uint32_t kTreeContextStream = 0x13497D2Eu;
constexpr uint32_t kTreeContextVersion = 0x20000u;
constexpr uint32_t kTreeContextSections = 9;
constexpr uint32_t BINBLOCKTREECONTEXT_SECTIONID_HMMDICT = 0x13497DDCu;
constexpr uint32_t BINBLOCKTREECONTEXT_SECTIONID_TDTREE = 0x135856E9u;
constexpr uint32_t BINBLOCKTREECONTEXT_SECTIONID_PRONS = 0x1446DF01u;
constexpr uint32_t BINBLOCKTREECONTEXT_SECTIONID_IDMAP = 0x15B86799u;
constexpr uint32_t kTreeContextSectionVersion = 0x10000u;
constexpr uint32_t kTreeContextDictHint = 200;
// The largest accuracy the computed parameter reports.
constexpr uint32_t kTreeContextMaxAccuracy = 50000;

class TreeContext : public Context, public ICtxTree, public IArchivable, public ITreeContext, public IMergeableCtx {
 public:
  TreeContext(OOCAllocator* mem, OOCAllocator* own, IAcMod* acmod);
  ~TreeContext() override;

  // From a tree context stream; pool non-null: the application's string
  // pool holds the strings. An interruption is the data error "Stream can
  // not be interrupted".
  static Error Create(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod, const BinBlockStreamReader& reader,
                      const VX_STRINGPOOL_INTERFACE* pool, void* instance, uint32_t* interrupted, TreeContext** out);
  // Empty, without a stream: no strings (CreateStringPool may add them),
  // an empty tree of the given type and an empty lexicon. withIdMap gives
  // the words user ids.
  static Error CreateForBuilder(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod, uint32_t treeType, bool withIdMap,
                                TreeContext** out);

  Error QueryInterface(uint32_t iid, void** out) override;

  // ---- IContext
  uint32_t GetDpId() override { return VX_DPID_TREE; }
  void* GetDpInterface() override { return static_cast<ICtxTree*>(this); }
  bool HasUserIDs() override { return m_idMap != nullptr; }
  Error GetUserID(uint32_t id, uint32_t* high, uint32_t* low) override;
  Error Compute(uint32_t id, uint32_t* value) override;

  // ---- ICtxTree
  hmmdict* BorrowHmmDict() override { return m_dict; }
  tdtree* BorrowTdTree() override { return m_tree; }
  const uint32_t* BorrowBeginOfWords() override { return m_lexicon.BeginOfWords(); }
  const TreeCtxInfo* BorrowInfo() override { return &m_lexicon.Info(); }
  const void* BorrowLex() override { return m_lexicon.Lex(); }
  uint32_t CalcAccuracy() override;

  // ---- IArchivable
  Error Archive(BinBlockStreamWriter& writer) override;
  bool IsReadyToArchive() override { return !IsLoaded(); }

  // ---- ITreeContext (the caller validates the terminals and the load state)
  Error AddTermSeq(const VX_TERMINAL* terminals, uint32_t count, uint32_t status[3]) override;

  // ---- IMergeableCtx
  Error Merge(const uint8_t* buffer, uint32_t size, uint32_t readerOptions) override;
  bool IsReadyForMerge() override { return !IsLoaded(); }

  const TreeLexicon& Lexicon() const { return m_lexicon; }
  ModifiableID2IDMap* BorrowIdMap() const { return m_idMap; }
  // For the context builder: the words' user ids (owned from the call on)
  // and the lexicon in its stored form (the buffer stays the caller's).
  void AdoptIdMap(ModifiableID2IDMap* map);
  Error ReadLexicon(const uint8_t* buffer, uint32_t size) { return m_lexicon.Read(buffer, size); }
  // A word-end leaf of that value below node, unless one is there.
  Error AddWordEnd(tdnode* node, uint32_t word);

 protected:
  // Tree results are N-best results: no other kind has a result builder.
  bool DeliversResultType(uint32_t type) override { return type == VX_RESULTTYPE_NBEST; }

 private:
  Error InitParams();
  Error Load(const BinBlockStreamReader& reader, uint32_t* interrupted);
  Error LoadDict(const uint8_t* buffer, uint32_t size, hmmdict** out);
  // Sets the tree's units, dictionary and word-end HMM id from the model.
  Error BindTree(tdtree* tree);
  Error LoadIdMap(const BinBlockStreamReader& reader, uint32_t* interrupted);
  Error InsertSequence(const VX_TRANSCRIPTION* const* trans, const uint32_t* counts, uint32_t terminal, uint32_t count,
                       tdnode* from, uint32_t word);
  Error AddStrings(const VX_TERMINAL* terminals, uint32_t count);
  Error MergeStrings(const BinBlockStreamReader& reader, uint32_t oldWords);
  Error MergeTree(const BinBlockStreamReader& reader, uint32_t wordOffset);

  hmmdict* m_dict = nullptr;
  tdtree* m_tree = nullptr;
  ModifiableID2IDMap* m_idMap = nullptr;
  TreeLexicon m_lexicon;
};

}  // namespace orvex

#endif

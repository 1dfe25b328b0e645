// SlmContext: the dictation context of the two-pass statistical-LM decoder.
// It owns everything that decoder searches and lends it through ICtxSlm:
//   - the HMM dictionary and the lexical tree of all pronunciations, whose
//     word-end nodes carry the list of word ids ending there (the info word
//     is an index into the context's own table of lists, never an address);
//   - the transcription dictionary (the word-end nodes of every word);
//   - the statistical language model, read in place from its section;
//   - the prefilter's category look-ahead rows;
//   - the category table: the words without transcriptions at the tail of
//     the dictionary, into which AddTerminal puts new words.
// About fifty private parameters steer the decoder; their values come from
// the stream's parameter section.
//
// Stream (block type 0x196C1730, version 0x20000): the common context
// sections (strings, dependencies), then the eight sections below, each
// exactly once at section version 0x10000.
#ifndef ORVEX_SLM_SLM_CONTEXT_H
#define ORVEX_SLM_SLM_CONTEXT_H

#include <cstdint>

#include "acmod/hmmdict.h"
#include "context/context.h"
#include "context/tree/lextree.h"
#include "slm/prefilter_lm.h"
#include "slm/slm.h"
#include "slm/transdict.h"

namespace orvex {

constexpr uint32_t kSlmContextStream = 0x196C1730u;
constexpr uint32_t kSlmContextVersion = 0x20000u;
constexpr uint32_t kSlmContextSectionVersion = 0x10000u;
constexpr uint32_t BINBLOCKSLMCONTEXT_SECTIONID_HMMDICT = 0x196C1731u;
constexpr uint32_t BINBLOCKSLMCONTEXT_SECTIONID_SLM = 0x196C1732u;
constexpr uint32_t BINBLOCKSLMCONTEXT_SECTIONID_LEXTREE = 0x196C1734u;
constexpr uint32_t BINBLOCKSLMCONTEXT_SECTIONID_TRANSDICT = 0x196C1735u;
constexpr uint32_t BINBLOCKSLMCONTEXT_SECTIONID_PREFILTERLM = 0x196C1736u;
constexpr uint32_t BINBLOCKSLMCONTEXT_SECTIONID_PREFILTERLMWORDCLASS = 0x196C1737u;
constexpr uint32_t BINBLOCKSLMCONTEXT_SECTIONID_SLMTRANSINFO = 0x196C1738u;
constexpr uint32_t BINBLOCKSLMCONTEXT_SECTIONID_PARAMS = 0x196C1739u;
constexpr uint32_t kSlmContextDictHint = 500;

constexpr uint32_t VX_IID_ICTXSLM = VX_DPID_SLM;
constexpr uint32_t VX_IID_ISLMCONTEXT = 0x263F4E32u;
// Category ids: the category's index in the top byte, its word id below.
constexpr uint32_t kSlmCategoryShift = 24;
constexpr uint32_t kSlmCategoryWordMask = 0xFFFFFFu;
constexpr uint32_t kSlmMaxCategories = 256;
// First word id that may be a category word (0 and 1 never are).
constexpr uint32_t kSlmFirstCategoryWord = 2;

// Decoder parameters of the context (read by the start list, prefilter,
// detailed match and N-best extraction).
constexpr uint32_t VX_SLMPARAM_PREFILTER_ACCURACY = 0x1000112u;
constexpr uint32_t VX_SLMPARAM_PREFILTER_INIT_BEAM = 0x1000113u;
constexpr uint32_t VX_SLMPARAM_SENTENCE_START = 0x1000250u;
constexpr uint32_t VX_SLMPARAM_SENTENCE_END = 0x1000251u;
constexpr uint32_t VX_SLMPARAM_NBEST_COUNT = 0x196C1670u;

// One entry of the category table, lent to the application as it is.
struct SlmCategory {
  const char* name;  // copy of the category word's string, or null
  uint32_t id;       // (index << 24) | category word id
};

// Word ids ending at one word-end node: count, then the ids.
struct SlmWordList {
  uint32_t count;
  uint16_t* words;
};

// What the SLM decoder borrows of its context.
class ICtxSlm {
 public:
  virtual hmmdict* BorrowHmmDict() = 0;
  virtual SLM* BorrowSlm() = 0;
  virtual lextree* BorrowLexTree() = 0;
  virtual transdict* BorrowTransDict() = 0;
  virtual PrefilterLM* BorrowPrefilterLM() = 0;
  // Null for a word of the stream; for an added word its category.
  virtual const SlmCategory* BorrowWordCategory(uint32_t word) = 0;
  // The word ids of a word-end node (an empty list for any other node).
  virtual SlmWordList WordsAt(const lextreenode* node) = 0;

 protected:
  ~ICtxSlm() = default;
};

// The application's side: adding words to categories.
class ISlmContext {
 public:
  // The caller has checked the terminal and the load state.
  virtual Error AddTerminal(const VX_TERMINAL* terminal, uint32_t categoryId, uint32_t status[3]) = 0;
  virtual void BorrowCategories(const SlmCategory** table, uint32_t* count) = 0;

 protected:
  ~ISlmContext() = default;
};

class SlmContext : public Context, public ICtxSlm, public ISlmContext {
 public:
  SlmContext(OOCAllocator* mem, OOCAllocator* own, IAcMod* acmod);
  ~SlmContext() override;

  // From a stream; pool non-null: the application's string pool holds the
  // strings. An interruption is the data error "Stream can not be
  // interrupted". A failure releases every part already built.
  static Error Create(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod, const BinBlockStreamReader& reader,
                      const VX_STRINGPOOL_INTERFACE* pool, void* instance, SlmContext** out);

  Error QueryInterface(uint32_t iid, void** out) override;

  // ---- IContext
  uint32_t GetDpId() override { return VX_DPID_SLM; }
  void* GetDpInterface() override { return static_cast<ICtxSlm*>(this); }
  Error Compute(uint32_t id, uint32_t* value) override;

  // ---- ICtxSlm
  hmmdict* BorrowHmmDict() override { return m_dict; }
  SLM* BorrowSlm() override { return m_slm; }
  lextree* BorrowLexTree() override { return m_tree; }
  transdict* BorrowTransDict() override { return m_transdict; }
  PrefilterLM* BorrowPrefilterLM() override { return &m_prefilter; }
  const SlmCategory* BorrowWordCategory(uint32_t word) override;
  SlmWordList WordsAt(const lextreenode* node) override;

  // ---- ISlmContext
  Error AddTerminal(const VX_TERMINAL* terminal, uint32_t categoryId, uint32_t status[3]) override;
  void BorrowCategories(const SlmCategory** table, uint32_t* count) override {
    *table = m_categoryCount != 0 ? m_categories : nullptr;
    *count = m_categoryCount;
  }

  uint32_t StreamWordCount() const { return m_streamWords; }
  uint32_t AddedTerminalCount() const { return m_added; }

 private:
  Error InitParams();
  Error Load(const BinBlockStreamReader& reader);
  Error LoadWordLists(const uint8_t* section, uint32_t size);
  Error LoadTransdict(const uint8_t* section, uint32_t size);
  Error CheckWordLists() const;
  Error LoadCategories();
  Error ApplyFactorySettings();
  // A new list slot holding {word}; its index + 1 is the node's info word.
  Error NewList(uint32_t count, uint32_t* index);
  Error AppendToList(lextreenode* node, uint32_t word);
  // Re-points transcription slots into a child array that moved.
  void FixupSlots(const lextreenode* oldArray, uint32_t oldCount, lextreenode* node);
  static Error OnMove(lextreenode* oldNode, lextreenode* newNode, void* data);
  // Takes back what an addition of `word` made before it failed.
  // Removes the branches an insertion cut short left without a word end.
  void PruneDeadLeaves();
  void UndoWord(uint32_t word, uint32_t placed, bool inPrefilter, uint32_t rootChildren);
  Error AddString(const char* text);

  hmmdict* m_dict = nullptr;
  SLM* m_slm = nullptr;
  lextree* m_tree = nullptr;
  transdict* m_transdict = nullptr;
  PrefilterLM m_prefilter;
  uint8_t* m_slmBuffer = nullptr;
  uint8_t* m_prefilterBuffer = nullptr;
  uint8_t* m_classBuffer = nullptr;
  uint32_t m_slmSize = 0, m_prefilterSize = 0, m_classSize = 0;
  uint32_t m_streamWords = 0;
  uint32_t m_added = 0;
  SlmCategory* m_categories = nullptr;
  uint32_t m_categoryCount = 0;
  // Category index of each added word.
  uint8_t* m_addedCategory = nullptr;
  uint32_t m_addedCapacity = 0;
  // Word-id lists of the word-end nodes.
  SlmWordList* m_lists = nullptr;
  uint32_t m_listCount = 0, m_listCapacity = 0;
};

}  // namespace orvex

#endif

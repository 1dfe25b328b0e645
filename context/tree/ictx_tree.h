// What the decoders call on the tree-kind contexts: the tree context (a
// pronunciation prefix tree over a lexicon), the lexical-tree context (a
// lexical tree under a grammar graph) and the word-pair context (a word-pair
// grammar built in memory for second passes). Each interface id equals the
// context kind's decoder id, and GetDpInterface answers that interface.
// Also the change interfaces these contexts share with the public functions
// (adding term sequences, merging a second stream).
#ifndef ORVEX_CONTEXT_TREE_ICTX_TREE_H
#define ORVEX_CONTEXT_TREE_ICTX_TREE_H

#include <cstdint>

#include "interfaces/icontext.h"
#include "platform/error.h"

namespace orvex {

class BinBlockStreamWriter;
class fsm;
class fsmbnfinfo;
class hmmdict;
class lextree;
class tdtree;
struct fsmtransinfo;
struct lextreenode;

constexpr uint32_t VX_IID_ICTXTREE = VX_DPID_TREE;
constexpr uint32_t VX_IID_ICTXLEXTREE = VX_DPID_LEXTREE;
constexpr uint32_t VX_IID_ICTXWORDPAIR = VX_DPID_WORDPAIR;
constexpr uint32_t VX_IID_ITREECONTEXT = 0x1F8CC6AFu;
constexpr uint32_t VX_IID_IMERGEABLECTX = 0x1F267872u;

// The lexicon of a tree context as the decoder reads it. The lex holds the
// pronunciations' units: in byte form (byteUnits 1) a marker byte and then
// one byte per unit; otherwise, per pronunciation, a u16 type entry (2 for
// HMM-state pronunciations, 1 for the others) and its u16 units.
// BorrowBeginOfWords lends wordCount + 1 entries, then (at
// beginOfWordsCapacity) pronCount + 1 pronunciation offsets into the lex:
// entry w of the first array indexes, from the array's start, the offset
// entry of word w's first pronunciation.
struct TreeCtxInfo {
  uint32_t lexUnitCount;
  uint32_t wordCount;
  uint32_t pronCount;
  uint32_t startWordId;
  uint32_t stopWordId;
  uint32_t byteUnits;
};

class ICtxTree {
 public:
  virtual hmmdict* BorrowHmmDict() = 0;
  virtual tdtree* BorrowTdTree() = 0;
  virtual const uint32_t* BorrowBeginOfWords() = 0;
  virtual const TreeCtxInfo* BorrowInfo() = 0;
  // uint8_t elements in byte form, uint16_t otherwise.
  virtual const void* BorrowLex() = 0;
  virtual uint32_t CalcAccuracy() = 0;

 protected:
  ~ICtxTree() = default;
};

// A word end of a lexical-tree context's tree. The tree's word ends hold
// their index in the context's word-end table as their info word (0: none),
// and the transition lists of the grammar graph's word nodes hold the same
// indices; info lists the word nodes that use the pronunciation. number is
// scratch of the archive.
struct LexTreeWordEnd {
  lextreenode* node;
  fsmtransinfo* info;
  uint32_t number;
};

class ICtxLexTree {
 public:
  // The word-end table; entry 0 is unused, and entries whose node is null
  // were removed.
  virtual const LexTreeWordEnd* BorrowWordEnds(uint32_t* count) {
    *count = 0;
    return nullptr;
  }
  virtual hmmdict* BorrowHmmDict() = 0;
  virtual lextree* BorrowLexTree() = 0;
  virtual fsm* BorrowFsm() = 0;
  virtual fsmbnfinfo* BorrowFsmBnfInfo() = 0;
  virtual uint32_t CalcAccuracy() = 0;
  // Writes the context as a nested block section of an enclosing stream.
  virtual Error ArchiveBinBlockStreamWriter(BinBlockStreamWriter& writer) = 0;

 protected:
  ~ICtxLexTree() = default;
};

// The lexicon header of a word-pair context (the builders fill it).
struct WordPairInfo {
  uint32_t lexUnitCount;
  uint32_t wordCount;      // W, set at construction
  uint32_t pronCount;      // P
  uint32_t followerCount;  // F, set at construction
  uint32_t startWordId;
  uint32_t stopWordId;
};

class ICtxWordPair {
 public:
  // W + 2 + P entries: begin-of-words, then the pronunciation offsets.
  virtual uint32_t* BorrowBeginOfWords() = 0;
  // W bits, word w in bit 0x80 >> (w % 8) of byte w / 8; null until made.
  virtual uint8_t* BorrowMenuMasks() = 0;
  virtual uint16_t* BorrowWordProp() = 0;
  // W + 1 + F entries: word w's followers are the entries from syntax[w] to
  // syntax[w + 1], counted from the array's start; each a word index.
  virtual uint32_t* BorrowSyntax() = 0;
  virtual WordPairInfo* BorrowInfo() = 0;
  // The state dictionary its builder set (its layout is the builder's).
  virtual void* BorrowStateDict() = 0;
  virtual uint16_t* BorrowWordPenalties() = 0;
  virtual uint32_t CalcAccuracy() = 0;

 protected:
  ~ICtxWordPair() = default;
};

// Adding term sequences to a tree context. The status is {valid, index of
// the first bad terminal, index of its bad transcription}; a status of 0
// leaves the context unchanged.
class ITreeContext {
 public:
  virtual Error AddTermSeq(const VX_TERMINAL* terminals, uint32_t count, uint32_t status[3]) = 0;

 protected:
  ~ITreeContext() = default;
};

// Merging a second stream of the same kind, held in memory.
class IMergeableCtx {
 public:
  virtual Error Merge(const uint8_t* buffer, uint32_t size, uint32_t readerOptions) = 0;
  virtual bool IsReadyForMerge() = 0;

 protected:
  ~IMergeableCtx() = default;
};

}  // namespace orvex

#endif

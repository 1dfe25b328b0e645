// N-best extraction from a closed search lattice: a best-first search from
// the lattice's initial state (behind the last frame) back to its final
// state (the search's start). A partial path's priority is its cost so far
// plus its lattice state's score, the exact best cost from the start to
// that state, so complete paths come out in order of total cost. A path
// reaching a lattice state with a word sequence already expanded there is
// dropped, which removes duplicate word sequences. Word sequences are
// interned in a prefix tree, open paths live in a min-max heap, and each
// complete path becomes a result with its words, times, costs and HMM ids.
#ifndef ORVEX_DECODER_FST_FST_NBEST_H
#define ORVEX_DECODER_FST_FST_NBEST_H

#include <cstdint>

#include "component/pools/dpmemblock.h"
#include "decoder/fst/fst_lattice.h"
#include "platform/object.h"

namespace orvex {

class IContext;

// A word of an N-best path, in the time order of the utterance.
struct FSTNBestWord {
  uint32_t begin;       // time stamp of the state at the word's start + 1
  uint32_t end;         // time stamp of the state at the word's end
  int32_t wordCost;     // path cost at the start boundary minus at the end
  int32_t startCost;    // path costs at the two boundaries
  int32_t endCost;
  int16_t grammarCost;  // the word's grammar cost, and the path grammar
  int16_t startGrammar; // costs at its boundaries
  int16_t endGrammar;
  uint32_t label;       // output label, bit 29 cleared
  uint32_t nbrHmms;
  int16_t* hmms;        // input labels of the word's arcs, epsilons left out (owned)
  uint32_t kind;        // 0 word, 1 tag marker
};

struct FSTNBestResult {
  uint32_t totalCost;
  int32_t grammarCost;
  uint32_t nbrWords;
  FSTNBestWord* words;  // owned
};

constexpr uint32_t kNBestWordKind = 0;
constexpr uint32_t kNBestTagKind = 1;
constexpr uint16_t kPrefixNone = 0xFFFF;
constexpr uint16_t kPrefixMaxId = 0xFFFE;
// Mark of a lattice arc kept by the filtering extractor (predecessor field).
constexpr uint32_t kLatticeArcKept = 0x80000000u;

// Min-max heap of 32-bit items: even levels (the root's is 0) hold minima,
// odd levels maxima, so both ends come out in logarithmic time.
class FSTNBestQueue : public Object {
 public:
  // Negative when a comes before b.
  using Compare = int (*)(uint32_t a, uint32_t b, void* context);
  static Error Create(OOCAllocator& mem, OOCAllocator& own, Compare compare, uint32_t capacity, uint32_t unbounded,
                      FSTNBestQueue** out);
  FSTNBestQueue(OOCAllocator* own, Compare compare, uint32_t unbounded)
      : m_compare(compare), m_unbounded(unbounded), m_pAlloc(own) {}
  ~FSTNBestQueue() override;
  Error Init(uint32_t capacity);

  // A bounded full queue drops its largest item first (*dropped tells it).
  Error Push(uint32_t item, void* context, uint32_t* dropped = nullptr);
  uint32_t Pop(void* context);      // the smallest; the queue must not be empty
  uint32_t PopBack(void* context);  // the largest
  void Restore(void* context);
  bool IsFull() const { return m_unbounded == 0 && m_size >= m_maxItems; }
  bool ItemInRange(uint32_t item, void* context) const;
  // Empties the queue; its room stays for the next extraction.
  Error Reset();
  uint32_t Size() const { return m_size; }
  bool IsEmpty() const { return m_size == 0; }
  uint32_t LargestPosition() const { return m_largest; }
  void SetMaxItems(uint32_t n) { m_maxItems = n; }
  uint32_t Capacity() const { return m_capacity; }

 private:
  bool Less(uint32_t i, uint32_t j, void* c) const { return m_compare(m_items[i], m_items[j], c) < 0; }
  void Swap(uint32_t i, uint32_t j) {
    uint32_t t = m_items[i];
    m_items[i] = m_items[j];
    m_items[j] = t;
  }
  void BubbleUp(uint32_t i, void* c);
  void TrickleDown(uint32_t i, void* c);
  void UpdateLargest(void* c);

  Compare m_compare;
  uint32_t m_capacity = 0;
  uint32_t* m_items = nullptr;
  uint32_t m_size = 0;
  // The most items held since the last reset.
  uint32_t m_used = 0;
  uint32_t m_maxItems = 0x7FFFFFFFu;
  uint32_t m_largest = 0;
  uint32_t m_unbounded;
  OOCAllocator* m_pAlloc;
};

// Word sequences as nodes of a prefix tree with 16-bit ids.
class FSTNBestPrefixTree : public Object {
 public:
  struct Node {
    uint32_t label;  // 0xFFFFFFFF at the root
    uint16_t depth;
    uint16_t firstChild;
    uint16_t next;
    uint16_t id;
  };
  static Error Create(OOCAllocator& mem, OOCAllocator& own, FSTNBestPrefixTree** out);
  explicit FSTNBestPrefixTree(OOCAllocator* own) : m_pAlloc(own) {}
  ~FSTNBestPrefixTree() override;
  Error Init();
  uint16_t GetRootId() const { return m_root; }
  Error GetFollowerId(uint16_t parent, uint32_t label, uint16_t* child);
  Error Reset();
  uint32_t GetUsedMemory() const;
  const Node& At(uint16_t id) const { return *static_cast<const Node*>(dpmemblock_ElementAt(m_nodes, id)); }

 private:
  Node& NodeAt(uint16_t id) { return *static_cast<Node*>(dpmemblock_ElementAt(m_nodes, id)); }
  Error MakeRoot();

  OOCAllocator* m_pAlloc;
  dpmemblock* m_nodes = nullptr;
  uint16_t m_root = kPrefixNone;
};

class FSTNBest : public Object {
 public:
  // context may be null (a forward context without start rule).
  static Error Create(OOCAllocator& mem, OOCAllocator& own, FSTLattice* lattice, IContext* context, FSTNBest** out);
  // An extractor that builds no results: it marks the lattice arcs on the
  // N best paths (bit 31 of their predecessor field) and counts the paths.
  static Error CreateForLatticeFiltering(OOCAllocator& mem, OOCAllocator& own, FSTLattice* lattice, FSTNBest** out);
  FSTNBest(OOCAllocator* own, FSTLattice* lattice);
  ~FSTNBest() override;
  Error Init(IContext* context);

  Error Reset();
  Error Build(uint32_t n);
  uint32_t ResultCount() const { return m_found; }
  const FSTNBestResult* BorrowResult(uint32_t index) const {
    return m_filtering == 0 && index < m_found ? &m_results[index] : nullptr;
  }
  uint8_t DirectionMode() const { return m_mode; }
  // Sets what the context would give; for searches over a context the
  // constructor reads it.
  void SetDirection(uint8_t mode, bool hasStartRule) {
    m_mode = mode;
    m_hasStartRule = hasStartRule ? 1 : 0;
  }

  struct Path {
    int32_t cost;
    int32_t grammar;
    uint32_t parent;
    uint32_t children;  // live children; the path is freed with the last
    uint32_t state;
    uint32_t arc;       // the lattice arc by which the path entered its state
    uint16_t prefix;
    uint16_t unused;
  };
  static_assert(sizeof(Path) == 28, "a path is seven words");

 private:
  struct Visited {
    uint32_t state;
    uint32_t capacity;
    uint16_t* ids;  // sorted prefix ids
    uint32_t count;
    int32_t next;
  };

  Path& P(uint32_t id) const { return *static_cast<Path*>(dpmemblock_ElementAt(m_paths, id)); }
  static int ComparePaths(uint32_t a, uint32_t b, void* self);
  int64_t Priority(uint32_t path) const;
  Error NewPath(uint32_t* id);
  void FreePath(uint32_t id);
  // False when the prefix was already expanded at the state; else records it.
  Error CheckVisited(uint32_t state, uint16_t prefix, bool* seen);
  Error GrowVisitedBuckets();
  Error MakeWords(uint32_t path, FSTNBestWord** words, uint32_t* count);
  void MarkPath(uint32_t path);
  void FreeResults();
  void Rearrange(FSTNBestWord* words, uint32_t n);

  OOCAllocator* m_pAlloc;
  FSTLattice* m_pLattice;
  dpmemblock* m_paths = nullptr;
  FSTNBestQueue* m_pQueue = nullptr;
  FSTNBestPrefixTree* m_pTree = nullptr;
  int32_t* m_buckets = nullptr;
  uint32_t m_nbrBuckets = 0;
  Visited* m_visited = nullptr;
  uint32_t m_nbrVisited = 0;
  // Entries from the start that own an ids array (kept across resets).
  uint32_t m_visitedArrays = 0;
  uint32_t m_visitedCapacity = 0;
  uint32_t m_wanted = 0;
  uint32_t m_found = 0;
  FSTNBestResult* m_results = nullptr;
  uint32_t m_resultCapacity = 0;
  uint32_t m_wordSeen = 0;
  uint32_t m_hasStartRule = 0;
  uint8_t m_mode = 0;
  uint32_t m_filtering = 0;
};

}  // namespace orvex

#endif

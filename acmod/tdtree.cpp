// The pronunciation prefix tree (see tdtree.h).
#include "acmod/tdtree.h"

#include <algorithm>
#include <cstring>

#include "acmod/small_blocks.h"
#include "platform/stream/byte_order.h"

namespace orvex {

namespace {

constexpr uint32_t kHeaderBytes = 20;
constexpr uint32_t kRootBytes = 4;
// A format word has one bit for the word list and one for the distance list: 0x5 means both in 16
// bits, 0xA both variable.
constexpr uint32_t kFormatWordsU16 = 0x1, kFormatWordsVar = 0x2, kFormatDistU16 = 0x4, kFormatDistVar = 0x8;
constexpr uint32_t kVarTwoByteLimit = 0x8000;   // values below take two bytes
constexpr uint32_t kVarLimit = 0x800000;        // the variable form holds values below 2^23
// Tags in the first 16-bit word of a stored node. The top bit means one child and leaves 15 bits
// for the HMM id; bit 14 means a leaf and is the same bit as kLeafMarker once two words are
// joined.
constexpr uint16_t kOneChild = 0x8000;
constexpr uint16_t kLeaf = 0x4000;
constexpr uint32_t kLeafMarker = 0x40000000u;
constexpr uint32_t kLeafNegative = 0x20000000u;
constexpr uint32_t kLeafMagnitude = 0x1FFFFFFFu;
constexpr uint32_t kMaxStoredChildren = 0x3FFF;  // multi-child nodes keep the count in 14 bits
constexpr uint32_t kMinBacktraceGrowth = 1024;

Error TooShort() { return err_GenerateErrorData("Compressed tree too short"); }
Error TooDeep() { return err_GenerateErrorLimit("Tree too deep for its compressed form"); }

// Without children, the open marker is what tells an HMM node from a leaf.
bool IsHmmNode(const tdnode& n) { return n.ChildCount() > 0 || n.IsOpenHmmNode(); }

// Bytes a stored backtrace value takes in the variable form.
uint32_t VarBytes(uint32_t v) { return v < kVarTwoByteLimit ? 2 : 3; }

// The direct predecessor gives 2: entry 5 pointing to 4 stores 5 + 1 - 4. The reader takes index +
// 2 as no predecessor, which is what unsigned wrap-around gives for a previous of 0xFFFFFFFF.
uint32_t Distance(uint32_t index, uint32_t previous) { return index + 1 - previous; }

// Child arrays of up to 256 bytes live in the small-block allocator.
bool IsSmallArray(uint32_t count) { return count <= kTdTreeSmallArrayBytes / sizeof(tdnode); }
// Rounds up to 32-bit words, so 10 bytes take 3. NewArray and FreeArray must both use it, so that
// a block goes back with the size it was taken with.
uint32_t ArrayWords(uint32_t count) { return static_cast<uint32_t>((count * sizeof(tdnode) + 3) >> 2); }

}  // namespace

tdtree::tdtree(OOCAllocator* alloc) : m_alloc(alloc) { fastallo_Init(&m_pool, alloc, kTdTreeChunkBytes); }

tdtree::~tdtree() {
  // Has to run before the pool is terminated: the walk reads small child arrays that live in the
  // pool's chunks.
  FreeHeapArrays(m_root);
  m_alloc->Free(m_backtrace);
  fastallo_Terminate(&m_pool);
}

Error tdtree::Create(OOCAllocator& alloc, uint32_t treeType, tdtree** out) {
  VX_TRY(OOC_NewObject(alloc, out, &alloc));
  (*out)->type = treeType;
  return kOk;
}

void tdtree::Free(tdtree* tree) {
  if (tree != nullptr) OOC_DeleteRaw(*tree->m_alloc, tree);
}

// count must be the number the array was allocated for, as it decides between heap and small
// blocks and gives the block size.
void tdtree::FreeArray(tdnode* array, uint32_t count) {
  if (count == 0 || array == nullptr) return;
  if (!IsSmallArray(count)) {
    m_alloc->Free(array);
    return;
  }
  SmallBlockGive(m_pool, array, ArrayWords(count));
}

// Small child arrays go with the pool's chunks; only the heap ones need
// freeing one by one.
void tdtree::FreeHeapArrays(const tdnode& node) {
  const uint32_t n = node.ChildCount();
  if (n == 0) return;
  // The children go first, since they lie inside the array that is released next.
  for (uint32_t i = 0; i < n; ++i) FreeHeapArrays(node.children[i]);
  if (!IsSmallArray(n)) m_alloc->Free(node.children);
}

// An array of count nodes: up to the small-array size from the small-block
// allocator (its free list first), above that from the heap.
Error tdtree::NewArray(uint32_t count, tdnode** out) {
  if (!IsSmallArray(count)) return m_alloc->MallocArray(count, out);
  const uint32_t words = ArrayWords(count);
  void* block = nullptr;
  VX_TRY(SmallBlockTake(m_pool, words, &block));
  *out = static_cast<tdnode*>(block);
  return kOk;
}

// Gives node a child array with one more slot and an empty entry at its end. node->count is left
// for the caller to raise, and pointers into the old child array become invalid.
Error tdtree::AllocateNodeAndFreePrevious_(uint32_t count, tdnode* node, tdnode** childArray) {
  if (count >= kTdTreeCountMask) return err_GenerateErrorLimit("Too many children in tree node");
  tdnode* array = nullptr;
  // The new array is obtained before the old one is released, so a failed allocation leaves the
  // node as it was.
  VX_TRY(NewArray(count + 1, &array));
  if (count != 0) {
    std::memcpy(array, node->children, size_t{count} * sizeof(tdnode));
    FreeArray(node->children, count);
  }
  array[count] = tdnode{};
  array[count].value = 0;
  node->children = array;
  *childArray = array;
  return kOk;
}

Error tdtree::AppendChild(tdnode* parent, uint16_t hmmId, tdnode** child) {
  const uint32_t n = parent->ChildCount();
  tdnode* array = nullptr;
  VX_TRY(AllocateNodeAndFreePrevious_(n, parent, &array));
  // Marks the child as an HMM node that has no children yet. A caller that wants a leaf overwrites
  // the value, as MergeNode does.
  array[n].value = kTdTreeNoChildren;
  array[n].hmmId = hmmId;
  ++parent->count;
  *child = &array[n];
  return kOk;
}

// Moves *node to its child that names hmmId, appending one when there is
// none. Leaves are never taken, even when they carry the same HMM id (word
// ends carry the silence HMM that also opens a following word).
Error tdtree::Descend(tdnode** node, uint16_t hmmId) {
  tdnode* n = *node;
  // Siblings are not sorted, so this is a linear search, starting with the child added last.
  for (uint32_t i = n->ChildCount(); i-- > 0;) {
    tdnode& c = n->children[i];
    if (c.hmmId == hmmId && IsHmmNode(c)) {
      *node = &c;
      return kOk;
    }
  }
  return AppendChild(n, hmmId, node);
}

// Starts at *node and moves it to the node of the last unit, on success only. Nodes added before a
// failure stay in the tree. An empty range leaves *node unchanged but still needs a dictionary.
Error tdtree::InsertTrans_(uint32_t mode, const uint16_t* first, const uint16_t* end, tdnode** node) {
  if (first != end && (first == nullptr || end < first)) return err_GenerateErrorArg("end");
  if (dict == nullptr) return err_GenerateErrorNotSupported("No HMM dictionary set.");
  const size_t n = static_cast<size_t>(end - first);
  tdnode* cur = *node;
  uint16_t id = 0;
  if (mode == kTdTreeModeTriphones) {
    // The count runs down along this transcription only: each insert starts
    // from the tree's setting.
    uint8_t count = contextCount;
    // The outer sides of the first and last unit see boundaryUnit, whatever the context count.
    uint16_t left = boundaryUnit;
    for (size_t i = 0; i < n; ++i) {
      Triphone t;
      t.centre = first[i];
      // Bit 0 marks the first unit and bit 1 the last, so a transcription of one unit gets 3.
      t.flags = n == 1 ? 3 : i == 0 ? 1 : i == n - 1 ? 2 : 0;
      t.left = left;
      // With contextFlag set, real neighbours are used while count lasts; with it clear, they are
      // used once count has reached 0. Otherwise neutralUnit stands in.
      if (i == n - 1) t.right = boundaryUnit;
      else t.right = ((count == 0) != (contextFlag == 0)) ? neutralUnit : first[i + 1];
      VX_TRY(dict->InsertTriphone(t, &id));
      VX_TRY(Descend(&cur, id));
      // Lowered before left is chosen, so the next unit's two sides follow the same count. With
      // contextFlag set, a count of 1 and units A B C, A sees the boundary and B, B sees neutral
      // on both sides, and C sees neutral and the boundary.
      if (count != 0) --count;
      left = ((count != 0 && contextFlag != 0) || (count == 0 && contextFlag == 0)) ? t.centre : neutralUnit;
    }
  } else {
    // Units are taken in pairs and an odd last one alone, so five units descend three levels.
    for (size_t i = 0; i < n; i += 2) {
      VX_TRY(dict->InsertStateSequence(first + i, n - i >= 2 ? 2 : 1, &id));
      VX_TRY(Descend(&cur, id));
    }
  }
  *node = cur;
  return kOk;
}

// Grows to exactly the size needed, for bulk additions whose number is known; AddWordToBacktrace_
// grows in steps instead. The limit is tested by subtraction so that the sum cannot wrap.
Error tdtree::ReserveBacktrace(uint32_t extra) {
  if (extra > UINT32_MAX - m_backtraceCount) return err_GenerateErrorLimit("Backtrace table full");
  const uint32_t needed = m_backtraceCount + extra;
  if (needed <= m_backtraceCapacity) return kOk;
  VX_TRY(m_alloc->ReallocArray(&m_backtrace, needed));
  m_backtraceCapacity = needed;
  return kOk;
}

Error tdtree::AddWordToBacktrace_(uint32_t word, uint32_t previous, uint32_t* index) {
  // Entries point back only to entries already there, so every chain ends.
  if (previous != kTdTreeNoPredecessor && previous >= m_backtraceCount) return err_GenerateErrorArg("previous");
  if (m_backtraceCount == m_backtraceCapacity) {
    // A step is one sixteenth of the capacity but at least 1024: a table of 32768 entries grows by
    // 2048.
    const uint32_t grow = std::max(kMinBacktraceGrowth, m_backtraceCapacity / 16);
    if (grow > UINT32_MAX - m_backtraceCapacity) return err_GenerateErrorLimit("Backtrace table full");
    VX_TRY(m_alloc->ReallocArray(&m_backtrace, m_backtraceCapacity + grow));
    m_backtraceCapacity += grow;
  }
  m_backtrace[m_backtraceCount] = tdbacktrace{word, previous};
  *index = m_backtraceCount++;
  return kOk;
}

// ---------------------------------------------------------------------------
// Compressed form: writing.

struct TdTreeWriter {
  const tdtree& tree;
  uint64_t nodeBytes = 0;
  uint32_t nodeCount = 1;  // the root
  bool wordsVar = false, distVar = false;
  uint32_t extra = 0;  // bytes beyond two per value in variable-form lists
  uint8_t* p = nullptr;

  // Sums the node bytes and checks the limits of the format. Its cases must agree in size with
  // those of Nodes, or the final check in GetCompressedBinaryTree fails.
  Error Measure(const tdnode& node, uint32_t level) {
    if (node.ChildCount() == 0) return kOk;
    if (level >= kTdTreeMaxDepth) return TooDeep();
    for (uint32_t i = 0; i < node.ChildCount(); ++i) {
      const tdnode& c = node.children[i];
      ++nodeCount;
      if (c.ChildCount() == 1) {
        // The short form needs the id's top bit free for the tag: id 0x7FFF takes 2 bytes, 0x8000
        // takes 4.
        nodeBytes += c.hmmId < kOneChild ? 2 : 4;
      } else if (IsHmmNode(c)) {
        if (c.ChildCount() > kMaxStoredChildren) return err_GenerateErrorLimit("Too many children for the compressed tree");
        nodeBytes += 4;
      } else {
        // A leaf: 29 bits of magnitude; a backtrace reference must name an entry.
        const uint32_t mag = c.value < 0 ? 0u - static_cast<uint32_t>(c.value) : static_cast<uint32_t>(c.value);
        if (mag > kLeafMagnitude) return err_GenerateErrorLimit("Tree leaf value too large for the compressed tree");
        // A negative value -k names a backtrace entry, with k from 1 to the entry count.
        if (c.value < 0 && mag > tree.m_backtraceCount)
          return err_GenerateErrorInconsistent("Tree leaf refers to a missing backtrace entry");
        nodeBytes += 4;
      }
      VX_TRY(Measure(c, level + 1));
    }
    return kOk;
  }

  // Chooses the backtrace formats and computes the exact size. Write relies on the fields set
  // here, so Plan has to succeed first, and once only, as the sums are not reset.
  Error Plan(uint32_t* size) {
    VX_TRY(Measure(tree.m_root, 0));
    uint64_t total = kHeaderBytes + kRootBytes + nodeBytes;
    const uint32_t b = tree.m_backtraceCount;
    if (b > 0) {
      uint32_t wordsMax = 0, distMax = 0;
      for (uint32_t i = 0; i < b; ++i) {
        wordsMax = std::max(wordsMax, tree.m_backtrace[i].word);
        distMax = std::max(distMax, Distance(i, tree.m_backtrace[i].previous));
      }
      // Each list picks its form by its largest value. A single word id of 70000 makes the word
      // list variable, where ids below 0x8000 still take 2 bytes and the others 3.
      wordsVar = wordsMax > 0xFFFF;
      distVar = distMax > 0xFFFF;
      if ((wordsVar && wordsMax >= kVarLimit) || (distVar && distMax >= kVarLimit))
        return err_GenerateErrorLimit("Backtrace values too large for the compressed tree");
      for (uint32_t i = 0; i < b; ++i) {
        if (wordsVar) extra += VarBytes(tree.m_backtrace[i].word) - 2;
        if (distVar) extra += VarBytes(Distance(i, tree.m_backtrace[i].previous)) - 2;
      }
      // A format word, two 16-bit values per entry, the extra bytes and a pad to an even length: 3
      // entries with one three-byte value take 4 + 12 + 1 + 1 = 18.
      total += 4 + uint64_t{4} * b + extra + (extra & 1);
    }
    if (total > UINT32_MAX || nodeBytes > UINT32_MAX) return err_GenerateErrorLimit("Tree too large for its compressed form");
    *size = static_cast<uint32_t>(total);
    return kOk;
  }

  void U16(uint16_t v) {
    vx_PutU16LE(p, v);
    p += 2;
  }
  void U32(uint32_t v) {
    vx_PutU32LE(p, v);
    p += 4;
  }
  // The variable form puts the high byte first, unlike the other fields, because the top bit of
  // the first byte announces a third one: 300 is 01 2C, and 40000 is 80 9C 40.
  void Value(uint32_t v, bool var) {
    if (!var) return U16(static_cast<uint16_t>(v));
    if (v < kVarTwoByteLimit) {
      *p++ = static_cast<uint8_t>(v >> 8);
    } else {
      *p++ = static_cast<uint8_t>(0x80 | (v >> 16));
      *p++ = static_cast<uint8_t>(v >> 8);
    }
    *p++ = static_cast<uint8_t>(v);
  }

  // Writes each child followed at once by its own subtree, the order in which the reader's
  // Children expects them.
  void Nodes(const tdnode& node) {
    for (uint32_t i = 0; i < node.ChildCount(); ++i) {
      const tdnode& c = node.children[i];
      if (c.ChildCount() == 1 && c.hmmId < kOneChild) {
        // The child count of one is implied by the tag, which saves the second word.
        U16(static_cast<uint16_t>(kOneChild | c.hmmId));
      } else if (IsHmmNode(c)) {
        // Also one child whose HMM id needs all 16 bits, and a childless
        // HMM node (zero children).
        U16(static_cast<uint16_t>(c.ChildCount()));
        U16(c.hmmId);
      } else {
        // The value -3 becomes 0x60000003: magnitude 3, the negative bit and the leaf marker.
        const uint32_t v = c.value < 0 ? (0u - static_cast<uint32_t>(c.value)) | kLeafNegative | kLeafMarker
                                       : static_cast<uint32_t>(c.value) | kLeafMarker;
        // The high half goes first, so that the leaf tag sits in the word the reader examines
        // first.
        U16(static_cast<uint16_t>(v >> 16));
        U16(static_cast<uint16_t>(v));
      }
      Nodes(c);
    }
  }

  void Write(uint8_t* start) {
    p = start;
    const uint32_t b = tree.m_backtraceCount;
    U32(tree.type);
    U32(nodeCount);
    U32(static_cast<uint32_t>(nodeBytes));
    U32(b);
    U32(tree.depth);
    if (b > 0) {
      U32((wordsVar ? kFormatWordsVar : kFormatWordsU16) | (distVar ? kFormatDistVar : kFormatDistU16));
      for (uint32_t i = 0; i < b; ++i) Value(tree.m_backtrace[i].word, wordsVar);
      for (uint32_t i = 0; i < b; ++i) Value(Distance(i, tree.m_backtrace[i].previous), distVar);
      // Restores an even offset for the nodes; only three-byte values can have made it odd.
      if ((p - start) & 1) *p++ = 0;
    }
    U16(tree.m_root.hmmId);
    U16(static_cast<uint16_t>(tree.m_root.ChildCount()));
    Nodes(tree.m_root);
  }
};

// Meant to be called twice: with a null buffer to learn the size, then with a buffer of exactly
// that size. A tree changed in between so that its size differs is refused.
Error tdtree::GetCompressedBinaryTree(uint8_t* buffer, uint32_t* size) const {
  TdTreeWriter w{*this};
  uint32_t needed = 0;
  VX_TRY(w.Plan(&needed));
  if (buffer == nullptr) {
    *size = needed;
    return kOk;
  }
  if (*size != needed) return err_GenerateErrorInternal();
  w.Write(buffer);
  // Confirms that Write produced as many bytes as Plan had counted.
  return w.p == buffer + needed ? kOk : err_GenerateErrorInternal();
}

// ---------------------------------------------------------------------------
// Compressed form: reading. Every count is checked against the bytes left
// before anything is allocated for it.

struct TdTreeReader {
  tdtree& tree;
  const uint8_t* start;
  const uint8_t* p;
  const uint8_t* end;
  uint32_t nodesRead = 0;

  // U16 and U32 do not check bounds themselves, so a call to this, or an equivalent size check,
  // must come before them.
  bool Has(size_t n) const { return static_cast<size_t>(end - p) >= n; }
  uint16_t U16() {
    uint16_t v = vx_GetU16LE(p);
    p += 2;
    return v;
  }
  uint32_t U32() {
    uint32_t v = vx_GetU32LE(p);
    p += 4;
    return v;
  }
  Error Value(bool var, uint32_t* v) {
    // Either form takes at least two bytes; the third is checked once the first byte has announced
    // it.
    if (!Has(2)) return TooShort();
    if (!var) {
      *v = U16();
      return kOk;
    }
    if (!(p[0] & 0x80)) {
      *v = uint32_t{p[0]} << 8 | p[1];
      p += 2;
      return kOk;
    }
    if (!Has(3)) return TooShort();
    *v = uint32_t{p[0] & 0x7Fu} << 16 | uint32_t{p[1]} << 8 | p[2];
    p += 3;
    return kOk;
  }

  Error Backtrace(uint32_t count) {
    if (!Has(4)) return TooShort();
    const uint32_t format = U32();
    const uint32_t words = format & (kFormatWordsU16 | kFormatWordsVar), dist = format & (kFormatDistU16 | kFormatDistVar);
    if ((format & ~0xFu) != 0 || (words != kFormatWordsU16 && words != kFormatWordsVar) ||
        (dist != kFormatDistU16 && dist != kFormatDistVar))
      return err_GenerateErrorDataF("Unknown backtrace format 0x%x in compressed tree", format);
    // An entry takes at least 4 bytes, two in each list, so a count the data cannot hold is
    // refused before the table is allocated for it.
    if (count > static_cast<size_t>(end - p) / 4) return TooShort();
    VX_TRY(tree.ReserveBacktrace(count));
    for (uint32_t i = 0; i < count; ++i) {
      tdbacktrace& e = tree.m_backtrace[i];
      VX_TRY(Value(words == kFormatWordsVar, &e.word));
      // The distances follow as a separate list, so each entry starts without a predecessor and
      // the second loop fills in those that have one.
      e.previous = kTdTreeNoPredecessor;
    }
    tree.m_backtraceCount = count;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t d = 0;
      VX_TRY(Value(dist == kFormatDistVar, &d));
      // Only earlier entries may be named, so every chain ends.
      if (uint64_t{d} == uint64_t{i} + 2) continue;
      // For entry 3, the distances 2, 3 and 4 name entries 2, 1 and 0, and 5 was taken above as no
      // predecessor. Anything else would point to the entry itself, to a later one or before the
      // table.
      if (d < 2 || d > uint64_t{i} + 1) return err_GenerateErrorData("Bad predecessor in compressed tree backtrace");
      tree.m_backtrace[i].previous = i + 1 - d;
    }
    // Skips the pad byte that Write adds when the lists end at an odd offset.
    if ((p - start) & 1) {
      if (!Has(1)) return TooShort();
      ++p;
    }
    return kOk;
  }

  // Reads the count children of node, and theirs.
  Error Children(tdnode* node, uint32_t count, uint32_t level) {
    if (count == 0) return kOk;
    if (level >= kTdTreeMaxDepth) return err_GenerateErrorData("Compressed tree too deep");
    // The shortest node takes two bytes, which bounds the array allocated next by the data that is
    // left.
    if (count > static_cast<size_t>(end - p) / 2) return err_GenerateErrorData("Compressed tree node count beyond its data");
    tdnode* array = nullptr;
    VX_TRY(tree.NewArray(count, &array));
    // The children are complete, empty leaves before any is read, so a
    // failure below leaves a tree that frees cleanly.
    std::fill(array, array + count, tdnode{});
    node->children = array;
    node->count = static_cast<uint16_t>(count);
    for (uint32_t i = 0; i < count; ++i) {
      tdnode* c = &array[i];
      if (!Has(2)) return TooShort();
      const uint16_t w = U16();
      ++nodesRead;
      if (w & kOneChild) {
        c->hmmId = w & 0x7FFF;
        // The single child follows directly, without a count of its own.
        VX_TRY(Children(c, 1, level + 1));
        continue;
      }
      if (!Has(2)) return TooShort();
      const uint16_t next = U16();
      if (w & kLeaf) {
        // Clears the leaf tag before joining the halves: the words 0x6000 and 0x0003 give
        // 0x20000003, a negative leaf of magnitude 3.
        const uint32_t v = uint32_t{static_cast<uint16_t>(w & 0xBFFF)} << 16 | next;
        const uint32_t mag = v & kLeafMagnitude;
        if (v & kLeafNegative) {
          // The backtrace has been read by now, so the reference can be checked. A negative zero
          // is refused, since it names no entry.
          if (mag == 0 || mag > tree.m_backtraceCount)
            return err_GenerateErrorData("Compressed tree leaf refers to a missing backtrace entry");
          c->value = -static_cast<int32_t>(mag);
        } else {
          c->value = static_cast<int32_t>(mag);
        }
        continue;
      }
      c->hmmId = next;
      // Without this marker an HMM node that has no children would look like a leaf.
      if (w == 0) c->value = kTdTreeNoChildren;
      VX_TRY(Children(c, w, level + 1));
    }
    return kOk;
  }

  Error Read() {
    if (!Has(kHeaderBytes)) return TooShort();
    tree.type = U32();
    const uint32_t nodes = U32();
    const uint32_t nodeBytes = U32();
    const uint32_t b = U32();
    tree.depth = U32();
    if (b > 0) VX_TRY(Backtrace(b));
    if (!Has(kRootBytes)) return TooShort();
    tree.m_root.hmmId = U16();
    const uint16_t rootCount = U16();
    if (rootCount > kTdTreeCountMask) return err_GenerateErrorData("Compressed tree root has too many children");
    if (nodeBytes > static_cast<size_t>(end - p)) return TooShort();
    // Narrowing end makes the later bounds checks stop at the node section instead of the buffer's
    // end.
    end = p + nodeBytes;  // the node sequence; anything after it is not ours
    VX_TRY(Children(&tree.m_root, rootCount, 0));
    // The stored count includes the root, which Children does not count: a root with two leaves
    // stores 3 and reads 2. Zero is refused first, as subtracting from it would wrap.
    if (p != end || nodes == 0 || nodesRead != nodes - 1)
      return err_GenerateErrorData("Compressed tree node count or size does not match its nodes");
    return kOk;
  }
};

Error tdtree::CreateFromCompressedBuffer(OOCAllocator& alloc, const uint8_t* buffer, uint32_t size, tdtree** out) {
  *out = nullptr;
  if (buffer == nullptr) return err_GenerateErrorArg("buffer");
  tdtree* t = nullptr;
  // The type 0 is provisional; Read replaces it with the one from the header.
  VX_TRY(Create(alloc, 0, &t));
  TdTreeReader r{*t, buffer, buffer, buffer + size};
  Error e = r.Read();
  // Whatever was read so far hangs on the tree, so freeing the tree releases it too.
  if (e) {
    Free(t);
    return e;
  }
  *out = t;
  return kOk;
}

// ---------------------------------------------------------------------------
// Merge.

namespace {

// Runs over the whole source tree before the merge, because MergeNode indexes the map without a
// check of its own. Leaves are skipped, as their ids are not mapped.
Error CheckMap(const tdnode& node, uint32_t mapCount) {
  for (uint32_t i = 0; i < node.ChildCount(); ++i) {
    const tdnode& c = node.children[i];
    if (!IsHmmNode(c)) continue;
    if (c.hmmId >= mapCount) return err_GenerateErrorData("HMM id of compressed tree beyond the merge map");
    VX_TRY(CheckMap(c, mapCount));
  }
  return kOk;
}

}  // namespace

Error tdtree::MergeNode(tdnode* target, const tdnode& source, const uint16_t* map, uint32_t oldCount,
                        uint32_t wordOffset) {
  for (uint32_t i = 0; i < source.ChildCount(); ++i) {
    const tdnode& s = source.children[i];
    if (IsHmmNode(s)) {
      tdnode* t = target;
      // Shares an existing path or opens a new one. This may move target's child array but not
      // target itself, which lies in its parent's array.
      VX_TRY(Descend(&t, map[s.hmmId]));
      VX_TRY(MergeNode(t, s, map, oldCount, wordOffset));
      continue;
    }
    const uint32_t v = static_cast<uint32_t>(s.value);
    tdnode* leaf = nullptr;
    // Leaves are appended without looking for an equal one, so merging the same word twice gives
    // two leaves.
    VX_TRY(AppendChild(target, 0, &leaf));
    // A backtrace reference moves past the old entries: with 10 of them, -3 becomes -13. Other
    // values are word ids and get the offset: 7 with offset 100 becomes 107. Unsigned arithmetic
    // keeps a wrap well defined.
    leaf->value = static_cast<int32_t>(s.value < 0 ? v - oldCount : v + wordOffset);
  }
  return kOk;
}

// The other tree is read whole first, so a bad buffer changes nothing here.
// A failed allocation during the merge leaves a consistent tree that holds
// some of the other one.
Error tdtree::Merge2In1(const uint8_t* buffer, uint32_t size, const uint16_t* map, uint32_t mapCount,
                        uint32_t wordOffset) {
  tdtree* other = nullptr;
  VX_TRY(CreateFromCompressedBuffer(*m_alloc, buffer, size, &other));
  Error e;
  if (other->type != type) e = err_GenerateErrorData("Incorrect type in compressed tree");
  if (!e && map == nullptr && mapCount != 0) e = err_GenerateErrorArg("map");
  if (!e) e = CheckMap(other->m_root, mapCount);
  // Reserving the room now lets the copy loop below append without checking the capacity.
  if (!e) e = ReserveBacktrace(other->m_backtraceCount);
  // Taken before entries are appended, since both the predecessors and the leaf references are
  // shifted by it.
  const uint32_t oldCount = m_backtraceCount;
  if (!e) {
    depth = std::max(depth, other->depth);
    for (uint32_t i = 0; i < other->m_backtraceCount; ++i) {
      const tdbacktrace& b = other->m_backtrace[i];
      // Predecessors shift with their entries: with 10 old entries, 2 becomes 12. The mark for no
      // predecessor must stay as it is, or a chain would not end there.
      m_backtrace[m_backtraceCount++] =
          tdbacktrace{b.word + wordOffset, b.previous == kTdTreeNoPredecessor ? b.previous : b.previous + oldCount};
    }
    e = MergeNode(&m_root, other->m_root, map, oldCount, wordOffset);
  }
  // The merge copied what it needed, so the other tree is released on success and failure alike.
  Free(other);
  return e;
}

}  // namespace orvex

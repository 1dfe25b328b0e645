// Walks of the phonetic decision tree: tied states of unit spans (with the
// neighbours read from the caller's sequence or given as outer contexts),
// state sequences for sets of context candidates, context-independent
// states and the leaves of one tree. The loader has checked roots, question
// columns and rows, and that every child lies forward inside the node
// array, so each walk stays inside the tables and ends.
#include <cstring>

#include "acmod/acmod.h"
#include "platform/stream/byte_order.h"

namespace orvex {

namespace {

// Kinds -128 to -126 stop a walk. Walk and FillOutLeaveStates take all three as the end, while
// Emit and the multi-context walk accept only -128 and report the others as a wrong tree.
constexpr int8_t kLeaf = -128;
constexpr int8_t kLastQuestion = -125;  // kinds from here up are question nodes

Error WrongTree() { return err_GenerateErrorData(kMsgWrongTree); }

}  // namespace

// What one walk needs to answer questions. In ciMode units is not read and may stay null. When
// boundary is false, wordBegin and wordEnd are ignored.
struct AcMod::WalkContext {
  const uint16_t* units = nullptr;  // the span
  int32_t n = 0;                    // its length
  bool outer = false;               // positions outside the span read left / right
  uint16_t left = 0, right = 0;
  bool wordBegin = false, wordEnd = false;  // word-boundary mode answers
  bool boundary = false;
  bool ciMode = false;
};

Error AcMod::CheckUnitState(uint32_t unit, uint32_t state) const {
  const PhoneticTreeInfo& T = m_tree;
  if (T.stateCounts == nullptr || T.questions == nullptr || T.roots == nullptr || T.nodes == nullptr)
    return err_GenerateErrorNotSupported("The acoustic model has no phonetic tree");
  // The size test comes first because stateCounts is indexed by unit. A unit with zero states
  // fails here even for state 0, which is why spans go through CheckSpanUnit.
  if (unit >= T.stateCountsSize || state >= T.stateCounts[unit]) return err_GenerateErrorArg("unit");
  return kOk;
}

// A unit of a span: one without HMM states is allowed, any other needs its tree.
Error AcMod::CheckSpanUnit(uint32_t unit) const {
  // Success also guarantees that stateCounts exists and covers the unit, so callers can use it as
  // a loop bound. With a count of 0 that loop does not run and no root is read.
  if (m_tree.stateCounts != nullptr && unit < m_tree.stateCountsSize && m_tree.stateCounts[unit] == 0) return kOk;
  return CheckUnitState(unit, 0);
}

// Walks the tree of (unit, state) for the unit at position pos; *leaf gets
// the stop node.
Error AcMod::Walk(const WalkContext& c, uint32_t unit, uint32_t state, int32_t pos, const uint8_t** leaf) const {
  const PhoneticTreeInfo& T = m_tree;
  const uint32_t Q = T.questionCount;
  // Roots lie in rows of statesPerUnit entries. With 3 per unit, unit 5 and state 2 use entry 17.
  uint32_t idx = static_cast<uint32_t>(T.roots[unit * T.statesPerUnit + state]);
  for (;;) {
    const uint8_t* node = T.nodes + idx * kTreeNodeSize;
    int8_t rel = static_cast<int8_t>(node[0]);
    // Byte 0 is signed: for a question node it is the position asked about, relative to the unit,
    // so -1 is the left neighbour and 0 the unit itself.
    if (rel < kLastQuestion) {
      *leaf = node;
      return kOk;
    }
    uint32_t q = vx_GetU16LE(node + 2);
    bool yes;
    // In boundary mode the last two question columns are answered by the word flags, not the
    // table. With Q = 40, question 38 asks for word begin and 39 for word end. Adding 2 to q
    // avoids an unsigned wrap that Q - 2 would have for a small Q.
    if (c.boundary && rel == 0 && q + 2 >= Q) {
      yes = q + 2 == Q ? c.wordBegin : c.wordEnd;
    } else {
      uint32_t ctx;
      if (c.ciMode) {
        // Without context, only questions about the unit itself see the real unit; each neighbour
        // counts as the unknown unit.
        ctx = rel == 0 ? unit : T.unknownUnit;
      } else {
        int32_t p = pos + rel;
        // The outer contexts stand for every position beyond the span, however far: at pos 0, both
        // rel -1 and rel -2 read left.
        if (c.outer && p < 0) ctx = c.left;
        else if (c.outer && p >= c.n) ctx = c.right;
        else ctx = c.units[p];
      }
      // The row of unknownUnit is the highest one used; larger units share its answers, which
      // keeps the index inside the question table.
      if (ctx > T.unknownUnit) ctx = T.unknownUnit;
      yes = T.questions[ctx * Q + q] != 0;
    }
    // Bytes 4 and 5 are forward steps counted in nodes, for no and yes. From node 10 with node[5]
    // = 3, a yes leads to node 13.
    idx += yes ? node[5] : node[4];
  }
}

namespace {

// Appends a leaf's tied state repeat-count times while capacity allows; all
// are counted. More than 65535 states cannot be reported.
Error Emit(const uint8_t* leaf, uint16_t* out, uint32_t capacity, uint32_t* total) {
  if (static_cast<int8_t>(leaf[0]) != kLeaf) return WrongTree();
  uint16_t id = vx_GetU16LE(leaf + 2);
  for (uint32_t r = 0; r < leaf[4]; ++r) {
    // A null out or a full buffer drops the state but still counts it, so the same code serves
    // measuring and filling.
    if (out != nullptr && *total < capacity) out[*total] = id;
    ++*total;
  }
  // Checked after each leaf. A leaf adds at most 255, so the 32-bit total cannot wrap before the
  // test, and the callers' casts to uint16_t lose nothing.
  if (*total > 0xFFFFu) return err_GenerateErrorLimit("Too many states for one transcription");
  return kOk;
}

}  // namespace

// Neighbours are read straight from the caller's array, so units must be readable before and after
// the span as far as the tree's questions reach. On an error count stays 0.
Error AcMod::FillOutStateTrans(const uint16_t* units, uint32_t n, uint32_t flags, uint16_t* out, uint16_t* count) {
  *count = 0;
  WalkContext c;
  c.units = units;
  c.n = static_cast<int32_t>(n);
  uint32_t total = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t u = units[i];
    VX_TRY(CheckSpanUnit(u));
    c.wordBegin = (flags & 1) && i == 0;
    c.wordEnd = (flags & 2) && i + 1 == n;
    // Set anew for each unit. With flags = 3 and three units, only the first and last can be in
    // boundary mode; the middle one takes its answers from the question table. A single unit can
    // be both begin and end.
    c.boundary = u < m_tree.unitCount && (c.wordBegin || c.wordEnd);
    for (uint32_t s = 0; s < m_tree.stateCounts[u]; ++s) {
      const uint8_t* leaf = nullptr;
      VX_TRY(Walk(c, u, s, static_cast<int32_t>(i), &leaf));
      // No capacity limits the writes here: out must have room for the whole result, or be null to
      // get only the count.
      VX_TRY(Emit(leaf, out, UINT32_MAX, &total));
    }
  }
  *count = static_cast<uint16_t>(total);
  return kOk;
}

// Does the same walks as FillOutStateTrans but reads nothing outside begin to end. count reports
// the full number of states even when it exceeds capacity, so a call with capacity 0 gives the
// size needed.
Error AcMod::FillOutStateTransContext(const uint16_t* begin, const uint16_t* end, uint16_t left, uint16_t right,
                                      uint8_t flags, uint16_t capacity, uint16_t* out, uint16_t* count,
                                      uint16_t* unitCounts) {
  *count = 0;
  if (end < begin) return err_GenerateErrorArg("end");
  WalkContext c;
  c.units = begin;
  c.n = static_cast<int32_t>(end - begin);
  c.outer = true;
  c.left = left;
  c.right = right;
  uint32_t total = 0;
  for (int32_t i = 0; i < c.n; ++i) {
    uint32_t u = begin[i];
    uint32_t before = total;
    VX_TRY(CheckSpanUnit(u));
    c.wordBegin = (flags & 1) && i == 0;
    c.wordEnd = (flags & 2) && i + 1 == c.n;
    c.boundary = u < m_tree.unitCount && (c.wordBegin || c.wordEnd);
    for (uint32_t s = 0; s < m_tree.stateCounts[u]; ++s) {
      const uint8_t* leaf = nullptr;
      VX_TRY(Walk(c, u, s, i, &leaf));
      VX_TRY(Emit(leaf, out, capacity, &total));
    }
    // States past capacity are included, so the unit counts add up to *count.
    if (unitCounts != nullptr) unitCounts[i] = static_cast<uint16_t>(total - before);
  }
  *count = static_cast<uint16_t>(total);
  return kOk;
}

// Runs the walks twice, once to measure and once to fill, and puts the record, the unit counts and
// the states into one block.
Error AcMod::FetchStateSequence(const VX_TRANSCRIPTION* units, uint16_t left, uint16_t right, uint8_t flags,
                                StateSequence** out) {
  *out = nullptr;
  const uint16_t* begin = static_cast<const uint16_t*>(units->data);
  // The size is in bytes and a unit takes two; an odd last byte is dropped, so 7 bytes give 3
  // units.
  uint32_t n = units->size / 2;
  if (n > 0xFFFFu) return err_GenerateErrorLimit("Too many speech units");
  uint16_t m = 0;
  VX_TRY(FillOutStateTransContext(begin, begin + n, left, right, flags, 0, nullptr, &m, nullptr));
  uint8_t* block = nullptr;
  // For 3 units and 27 states this is the record plus 60 bytes: 3 counts, then 27 states.
  VX_TRY(m_pAlloc->MallocArray(sizeof(StateSequence) + (size_t{n} + m) * 2, &block));
  StateSequence* seq = reinterpret_cast<StateSequence*>(block);
  uint16_t* counts = reinterpret_cast<uint16_t*>(block + sizeof(StateSequence));
  uint16_t* states = counts + n;
  seq->states = states;
  seq->stateCount = m;
  seq->unitCount = static_cast<uint16_t>(n);
  seq->unitStateCounts = counts;
  uint16_t again = 0;
  // The arguments match the measuring pass apart from the buffers, so the states fit the m entries
  // reserved. If it fails, the block is freed and *out stays null.
  Error e = FillOutStateTransContext(begin, begin + n, left, right, flags, m, states, &again, counts);
  if (e) {
    m_pAlloc->Free(block);
    return e;
  }
  *out = seq;
  return kOk;
}

Error AcMod::ReturnStateSequence(StateSequence* seq) {
  // Counts and states lie in the same block as the record, so one Free releases everything.
  m_pAlloc->Free(seq);
  return kOk;
}

Error AcMod::GetCIStateIndex(uint16_t unit, uint16_t state, uint16_t* out) {
  *out = 0;
  VX_TRY(CheckUnitState(unit, state));
  WalkContext c;
  c.ciMode = true;
  const uint8_t* leaf = nullptr;
  VX_TRY(Walk(c, unit, state, 0, &leaf));
  *out = vx_GetU16LE(leaf + 2);
  return kOk;
}

// Gives one entry per stop node, without applying repeat counts or removing equal ids. With a null
// out it only counts, which tells the caller how large out must be.
Error AcMod::FillOutLeaveStates(uint16_t unit, uint16_t state, uint16_t* out, uint16_t* count) {
  *count = 0;
  VX_TRY(CheckUnitState(unit, state));
  const PhoneticTreeInfo& T = m_tree;
  // Depth-first, yes before no, with an explicit stack. Children lie forward,
  // so a tree has at most nodeCount nodes to visit; a stored graph that
  // shares subtrees and would visit more is refused.
  constexpr uint32_t kMaxDepth = 256;
  uint32_t stack[kMaxDepth];
  uint32_t depth = 0, visits = 0, total = 0;
  stack[depth++] = static_cast<uint32_t>(T.roots[unit * T.statesPerUnit + state]);
  while (depth != 0) {
    uint32_t idx = stack[--depth];
    if (++visits > T.nodeCount) return WrongTree();
    const uint8_t* node = T.nodes + idx * kTreeNodeSize;
    if (static_cast<int8_t>(node[0]) < kLastQuestion) {
      if (out != nullptr) out[total] = vx_GetU16LE(node + 2);
      if (++total > 0xFFFFu) return WrongTree();
      continue;
    }
    // A question node was just popped and pushes two, so two free slots are needed: depth 254
    // still fits, 255 does not.
    if (depth + 2 > kMaxDepth) return WrongTree();
    stack[depth++] = idx + node[4];  // no, visited after
    stack[depth++] = idx + node[5];  // yes, visited first
  }
  *count = static_cast<uint16_t>(total);
  return kOk;
}

// Expands one unit for many candidates at multiPosition. Candidates share a sequence until a
// question separates them; the yes group then becomes a new sequence, finished later from that
// node. The candidate array is reordered in place.
Error AcMod::FillOutMultiTriphoneStateTrans(const uint16_t* units, uint32_t flags, MultiContextWork* work) {
  const PhoneticTreeInfo& T = m_tree;
  const uint32_t u = units[0];
  if (T.stateCounts != nullptr && u < T.stateCountsSize && T.stateCounts[u] == 0) {
    work->sequenceCount = 0;
    return kOk;
  }
  VX_TRY(CheckUnitState(u, 0));
  if (u >= T.unitCount || flags == 0) return err_GenerateErrorNotSupported(kMsgNoWordBoundary);
  if (work->maxSequences == 0) return err_GenerateErrorNotSupported(kMsgTooManySequences);
  const uint32_t Q = T.questionCount;
  const uint32_t nStates = T.stateCounts[u];
  MultiContextSequence* seqs = work->sequences;
  uint32_t created = 1;
  seqs[0].states = work->stateBuffer;
  seqs[0].candidates = work->candidates;
  seqs[0].candidateCount = work->candidateCount;
  seqs[0].stateCount = 0;
  seqs[0].splitState = 0;
  seqs[0].resumeNode = nullptr;
  uint32_t used = 0;  // states of the finished sequences
  // created grows inside the loop, so sequences split off on the way are handled too, each after
  // the one it came from.
  for (uint32_t cur = 0; cur < created; ++cur) {
    MultiContextSequence& sq = seqs[cur];
    uint16_t* states = work->stateBuffer + used;
    if (sq.states != states) {
      // A split-off sequence: its prefix moves to its own place.
      std::memmove(states, sq.states, size_t{sq.stateCount} * 2);
      sq.states = states;
    }
    uint32_t count = sq.stateCount;
    for (uint32_t s = sq.splitState; s < nStates; ++s) {
      // Only the state in which the split happened resumes below its root; later states start at
      // their own roots.
      const uint8_t* node = s == sq.splitState && sq.resumeNode != nullptr
                                ? sq.resumeNode
                                : T.nodes + static_cast<uint32_t>(T.roots[u * T.statesPerUnit + s]) * kTreeNodeSize;
      for (;;) {
        int8_t rel = static_cast<int8_t>(node[0]);
        if (rel == kLeaf) break;
        if (rel < kLastQuestion) return WrongTree();
        uint32_t q = vx_GetU16LE(node + 2);
        bool yes;
        if (rel == 0 && q + 2 >= Q) {
          yes = q + 2 == Q ? (flags & 1) != 0 : (flags & 2) != 0;
        } else if (rel == work->multiPosition) {
          if (created == work->maxSequences) return err_GenerateErrorNotSupported(kMsgTooManySequences);
          uint16_t* cand = sq.candidates;
          uint32_t lo = 0, hi = sq.candidateCount;
          // Partitions the candidates: no answers stay in front, yes answers go to the back. lo
          // stays put after a swap because the value brought in is still untested. With [4, 7, 9]
          // and yes for 4 and 9, the result is [7, 9, 4] with hi = 1 and yesCount = 2.
          while (lo < hi) {
            uint16_t c = cand[lo] > T.unknownUnit ? T.unknownUnit : cand[lo];
            if (T.questions[c * Q + q] != 0) {
              --hi;
              cand[lo] = cand[hi];
              cand[hi] = c;
            } else {
              ++lo;
            }
          }
          uint32_t yesCount = sq.candidateCount - hi;
          // A unanimous answer needs no new sequence. An empty candidate set also lands here and
          // follows the no branch.
          if (yesCount == sq.candidateCount || yesCount == 0) {
            yes = yesCount != 0;
          } else {
            const uint8_t* yesChild = node + node[5] * kTreeNodeSize;
            MultiContextSequence& ns = seqs[created++];
            // The two sequences own separate slices of one array, so later partitions of either
            // leave the other's candidates alone.
            ns.candidates = cand + hi;
            ns.candidateCount = static_cast<uint16_t>(yesCount);
            // The prefix is only borrowed here; it is copied when the new sequence gets its turn.
            ns.states = states;
            ns.stateCount = static_cast<uint8_t>(count);
            ns.splitState = static_cast<uint8_t>(s);
            ns.resumeNode = yesChild;
            sq.candidateCount = static_cast<uint16_t>(hi);
            yes = false;
          }
        } else {
          uint16_t c = units[rel];
          if (c > T.unknownUnit) c = T.unknownUnit;
          yes = T.questions[c * Q + q] != 0;
        }
        node += (yes ? node[5] : node[4]) * kTreeNodeSize;
      }
      uint32_t rep = node[4];
      // Tested before writing. maxStates bounds the states of all sequences together, and 255
      // bounds a single one because stateCount has 8 bits.
      if (used + count + rep > work->maxStates || count + rep > 0xFFu)
        return err_GenerateErrorNotSupported(kMsgTooManyStates);
      uint16_t id = vx_GetU16LE(node + 2);
      for (uint32_t r = 0; r < rep; ++r) states[count++] = id;
    }
    sq.stateCount = static_cast<uint8_t>(count);
    used += count;
  }
  work->sequenceCount = static_cast<uint16_t>(created);
  return kOk;
}

}  // namespace orvex

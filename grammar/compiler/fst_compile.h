// Batch compilers to the compact format (class 21), into memory (a compact
// FST over the buffer) or onto a caller's output stream.
//
// FSTCompile expands an acyclic word grammar through a transcription table
// all at once, with the same prefix trees and shared transcription tails as
// the on-demand compiler (fst_compiler.h), but: grammar arc weights are
// dropped (an arc weighs only the word transition penalty, given to words
// whose output label is above 0); the self-loop of a tagged state is its
// first arc; an epsilon grammar arc weighs 0; consecutive identical
// word-end arcs are merged; output states are numbered as they are made,
// grammar states in depth-first finish order, each followed by its prefix
// and tail states, so the initial state is not state 0. A cyclic grammar
// (self-loops aside) or one without a max state id is refused.
//
// FSTSyntaxCompile copies a syntax FST whose input labels are string ids
// into one whose input labels are transcription ids: one parallel arc per
// transcription of each string, with state flags for the decoders.
#ifndef ORVEX_GRAMMAR_COMPILER_FST_COMPILE_H
#define ORVEX_GRAMMAR_COMPILER_FST_COMPILE_H

#include <cstdint>

#include "component/pools/dpmemblock.h"
#include "fst/formats/fst_compact.h"
#include "fst/formats/fst_stream_builders.h"
#include "grammar/compiler/fst_transcriptions.h"

namespace orvex {

// Bit 2 of FSTSyntaxCompile's flags: states are not marked tagged.
constexpr uint32_t FSTSyntaxCompileNoTagFlag = 4;

// The transcriptions of one string id: ids first .. first + count - 1.
struct FSTTranscriptionIdRange {
  uint32_t first;
  uint32_t count;
};

Error FSTCompile(OOCAllocator& heap, FST* grammar, FSTTranscriptions* table, FSTWeight wordTransitionPenalty,
                 uint8_t tagLoop, FST** out);
// The same onto a stream; *size (when asked) receives the bytes written.
Error FSTCompileToOStream(OOCAllocator& heap, FST* grammar, FSTTranscriptions* table,
                          FSTWeight wordTransitionPenalty, uint8_t tagLoop, const FSTOutputFunctions& funcs,
                          void* stream, uint32_t word, uint32_t* size);

Error FSTSyntaxCompile(OOCAllocator& heap, FST* syntax, const FSTTranscriptionIdRange* map, uint32_t entries,
                       uint32_t flags, FST** out);
Error FSTSyntaxCompileToOStream(OOCAllocator& heap, FST* syntax, const FSTTranscriptionIdRange* map,
                                uint32_t entries, uint32_t flags, const FSTOutputFunctions& funcs, void* stream,
                                uint32_t word, uint32_t* size);

// One arc of the grammar state being compiled: its transcription, the word
// id that names it (for tail records), target and output. order settles
// ties between equal transcriptions.
struct FSTCompileArc {
  const FSTCompilerTranscription* transcription;
  uint32_t word;
  uint32_t target;
  int32_t output;
  uint32_t order;
};
int FSTCompileArc_Less(const void* a, const void* b);

// A queued piece of work: arcs first .. end - 1 of the sorted compile arcs,
// which share their labels at positions 0 .. level - 1, leaving state source.
struct FSTCompileSegment {
  uint32_t source;
  uint32_t first;
  uint32_t end;
  uint16_t level;
  uint8_t carryOutputs;  // 0 inside a transcription tail
};

// The state of one compilation.
class FSTCompileObject {
 public:
  FSTCompileObject(OOCAllocator& heap, FST* grammar, FSTCompactBuilder* writer);
  ~FSTCompileObject();
  Error Init();
  Error Process(FSTTranscriptions* table, FSTWeight wordTransitionPenalty);
  void SetTagLoopSwitch(uint8_t value) { m_tagLoop = value; }

  // Splits arcs first .. end - 1 at level into runs of equal labels (an
  // empty transcription is a run of its own) and queues one segment each.
  Error FindSegments(uint32_t source, uint32_t first, uint32_t end, uint16_t level, uint8_t carry);

 private:
  struct TailRecord {
    int32_t next;
    uint32_t word;
    uint32_t target;
    uint32_t state;
    uint16_t count;
  };
  Error CompileState(uint32_t s, uint32_t initial);
  Error Work(const FSTCompileSegment& seg);
  Error Enqueue(const FSTCompileSegment& seg);
  Error OutputStateOf(uint32_t grammarState, uint32_t* out) const;
  Error FindOrAddTail(const FSTCompileArc& arc, uint32_t from, uint32_t target, uint32_t* state, bool* added);
  Error RehashTails();
  const uint16_t* TailLabels(const TailRecord& r) const;
  uint32_t NewState() { return m_nextState++; }

  OOCAllocator* m_pHeap;
  FST* m_pGrammar;
  FSTCompactBuilder* m_pWriter;
  FSTTranscriptions* m_pTable = nullptr;
  FSTWeight m_wtp = 0;
  uint8_t m_tagLoop = 0;
  uint32_t m_nextState = 0;
  uint32_t m_maxStateId = FSTNoStateId;
  // The ring queue of segments.
  FSTCompileSegment* m_pQueue = nullptr;
  uint32_t m_queueCapacity = 0;
  uint32_t m_head = 0;
  uint32_t m_tail = 0;
  // The compile arcs of the grammar state at hand.
  FSTCompileArc* m_pArcs = nullptr;
  uint32_t m_arcCapacity = 0;
  dpmemblock* m_pTailBuckets = nullptr;
  uint32_t m_tailBucketCount = 0;
  dpmemblock* m_pTails = nullptr;
  dpmemblock* m_pStateMap = nullptr;
};

}  // namespace orvex

#endif

// The counting pass of the grammar compiler: a depth-first walk over the
// whole grammar that counts, per grammar state, the prefix and
// transcription states and the arcs that the compiler's expansion would
// make. Its results are upper bounds of the compiler's state ids and of its
// arcs per state, by which decoders size their tables before a single
// state is compiled.
#ifndef ORVEX_GRAMMAR_COMPILER_FST_COMPILER_COUNT_H
#define ORVEX_GRAMMAR_COMPILER_FST_COMPILER_COUNT_H

#include <cstdint>

#include "fst/fst_traverse.h"
#include "grammar/compiler/fst_compiler.h"

namespace orvex {

class FSTCompilerCount : public FSTDfsContext {
 public:
  FSTCompilerCount(OOCAllocator& heap, FST* grammar, const FSTCompilerTranscriptionSource& source);
  ~FSTCompilerCount() override;

  // Over a table or a store; the state counter starts at the grammar's max
  // state id (counted with FSTCount when the grammar does not know it).
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FST* grammar, FSTTranscriptions* table,
                      FSTCompilerCount** out);
  static Error Create2(OOCAllocator& mem, OOCAllocator& heap, FST* grammar, FSTTranscriptions2* store,
                       FSTCompilerCount** out);
  Error Init();

  Error DiscoverState(FSTState*) override { return kOk; }
  // All counting happens when a grammar state is finished.
  Error FinishState(uint32_t id) override;

  void SetTagLoopSwitch(uint8_t value) { m_tagLoop = value; }
  // Max state id: the grammar's plus every extra state counted.
  uint32_t StateCounter() const { return m_stateCounter; }
  uint32_t MaxBranchFactor() const { return m_maxBranch; }

 private:
  struct Run {
    uint32_t first;
    uint32_t end;
    uint32_t level;
    uint32_t arcs;
  };
  Error Collect(const FSTState* gs, uint32_t* n);
  Error Push(const Run& run);
  void Raise(uint32_t arcs) {
    if (arcs > m_maxBranch) m_maxBranch = arcs;
  }

  FST* m_pGrammar;
  FSTCompilerTranscriptionSource m_source;
  uint8_t m_tagLoop = 0;
  uint32_t m_stateCounter = 0;
  uint32_t m_maxBranch = 0;
  // Scratch: the transcriptions of one grammar state, and the open runs.
  const FSTCompilerTranscription** m_pTrans = nullptr;
  uint32_t m_transCapacity = 0;
  Run* m_pStack = nullptr;
  uint32_t m_stackCapacity = 0;
  uint32_t m_stackSize = 0;
};

}  // namespace orvex

#endif

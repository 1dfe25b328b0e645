// Text forms of an FST, each written by a depth-first walk from the initial
// state: the text dump that FSTReadText reads back (FSTPrint), a Graphviz
// dot graph (FSTDraw) and C source declaring the FST as constant tables of
// state and arc descriptions (FSTSource). FSTOStream writes strings and
// numbers through an output function table.
#ifndef ORVEX_FST_TOOLS_FST_WRITERS_H
#define ORVEX_FST_TOOLS_FST_WRITERS_H

#include <cstdio>

#include "fst/fst_buffer_builder.h"
#include "fst/fst_traverse.h"

namespace orvex {

class FSTOStream : public Object {
 public:
  FSTOStream(OOCAllocator& alloc, const FSTOutputFunctions& funcs, void* stream, uint32_t word)
      : m_alloc(&alloc), m_funcs(funcs), m_stream(stream), m_word(word) {}
  ~FSTOStream() override;
  static Error Create(OOCAllocator& mem, OOCAllocator& alloc, const FSTOutputFunctions& funcs, void* stream,
                      uint32_t word, FSTOStream** out);

  // Each writes its text with one call of the write function.
  Error cat(const char* text);
  Error ulcat(uint32_t value);
  Error lcat(int32_t value);
  Error pcat(const char* text);

 private:
  Error Reserve(size_t length);
  Error Write(size_t length);

  OOCAllocator* m_alloc;
  char* m_pText = nullptr;
  size_t m_capacity = 0;
  FSTOutputFunctions m_funcs;
  void* m_stream;
  uint32_t m_word;
};

// The walk of the text writers: every arc, tree or not, is written alike,
// through an output function table.
class FSTWriterDfsContext : public FSTDfsContext {
 public:
  FSTWriterDfsContext(OOCAllocator& alloc, FST* fst, const FSTOutputFunctions& funcs, void* stream)
      : FSTDfsContext(alloc, fst), m_funcs(funcs), m_stream(stream) {
    m_callTree = m_callNonTree = true;
  }
  Error ExploreNonTreeArc(uint32_t source, const FSTArc* arc) override { return ExploreTreeArc(source, arc); }

 protected:
  FSTOutputFunctions m_funcs;
  void* m_stream;
};

class FSTDumpDfsContext : public FSTWriterDfsContext {
 public:
  using FSTWriterDfsContext::FSTWriterDfsContext;
  Error DiscoverState(FSTState* state) override;
  Error ExploreTreeArc(uint32_t source, const FSTArc* arc) override;
};

class FSTDrawDfsContext : public FSTDfsContext {
 public:
  // Writes the graph header; the destructor writes its end.
  FSTDrawDfsContext(OOCAllocator& alloc, FST* fst, FILE* file);
  ~FSTDrawDfsContext() override;
  Error Init();
  Error DiscoverState(FSTState* state) override;
  Error ExploreTreeArc(uint32_t source, const FSTArc* arc) override;
  Error ExploreNonTreeArc(uint32_t source, const FSTArc* arc) override { return ExploreTreeArc(source, arc); }

 private:
  FILE* m_file;
  uint32_t m_initial = FSTNoStateId;
};

// Output kinds of the C source walk.
constexpr uint32_t FSTSourceArcs = 0;
constexpr uint32_t FSTSourceStates = 1;

class FSTSourceDfsContext : public FSTWriterDfsContext {
 public:
  using FSTWriterDfsContext::FSTWriterDfsContext;
  // Takes the FST's initial state.
  Error Init();
  Error SetOutput(uint32_t kind);
  // Closes the table of the current kind (and, after the arcs, the FST).
  Error Finish();
  Error DiscoverState(FSTState* state) override;
  Error ExploreTreeArc(uint32_t source, const FSTArc* arc) override;

 private:
  uint32_t m_initial = FSTNoStateId;
  uint32_t m_kind = FSTSourceStates;
  bool m_firstArc = true;
};

Error FSTPrint(OOCAllocator& alloc, FST* fst, FILE* file);
Error FSTDraw(OOCAllocator& alloc, FST* fst, FILE* file);
Error FSTSource(OOCAllocator& alloc, FST* fst, FILE* file);

}  // namespace orvex

#endif

// The developer tools' input side: FSTInput, a mutable FST (class "input")
// filled from the text format, the text reader FSTReadText and FSTRead,
// which loads an FST from a source string ("bin:", "odl:", "mem:", "txt:" or
// a bare file name).
//
// Text format, one item per line, items separated by blanks:
//   s t i        arc s -> t, input and output i, weight 0
//   s t i x      x is the weight (acceptor) or the output label (transducer)
//   s t i o w    arc with input i, output o, weight w
//   s [w]        s is final, with final weight w (default 0)
//   +s           s is tagged
//   *s           s starts a null word
// "eps" stands for the epsilon label -2; empty lines are ignored.
#ifndef ORVEX_FST_TOOLS_FST_INPUT_H
#define ORVEX_FST_TOOLS_FST_INPUT_H

#include <cstdint>
#include <cstdio>

#include "fst/fst_build.h"

namespace orvex {

// Lines are read with this limit, the terminating zero included; a longer
// line is a data error.
constexpr uint32_t FSTTextLineLimit = 1000;

// Text reader types: detect, acceptor, transducer.
constexpr uint32_t FSTTextDetect = 0;

class FSTInput : public FSTBuild {
 public:
  FSTInput(OOCAllocator* mem, OOCAllocator* heap) : FSTBuild(mem, heap) {
    m_classId = FSTClassInput;
    m_type = FSTTypeAcceptor;
  }
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool, FSTInput** out);

  // All bits set for an id without a state.
  Error GetStateFlags(uint32_t id, uint32_t* flags) override;
  // 0x7FFFFFFF for an id without a state.
  Error GetFinalStateWeight(uint32_t id, FSTWeight* weight) override;
  // Header, initial state id, then per state its word (flags and id), final
  // weight and arcs (target, input, output unless an acceptor, weight),
  // epsilon arcs first; no arc counts.
  Error FillBuffer(uint8_t* buffer, uint32_t* size) override;
  FSTMemoryInfo GetMemoryInfo() override;
};

// Reads the text format from an open file into a new FSTInput. type 0
// detects acceptor or transducer, 1 reads an acceptor, 2 a transducer. When
// line is given it receives the number of the line where reading stopped
// (the offending line on a data error). Warnings go to standard error.
Error FSTReadText(OOCAllocator& alloc, FSTStatePool* pool, FILE* file, uint32_t type, FSTInput** out,
                  uint32_t* line = nullptr);

class FSTStreamListener;

// Creates the on-demand FST over the stream of listener, of size bytes: the
// flat and compact readers for classes 2 and 21, the factory for the others.
// The listener is told when the stream is no longer needed, also on failure.
Error FSTReadCreateFstFromStream(OOCAllocator& alloc, FSTStatePool* pool, FSTStreamListener* listener,
                                 uint32_t size, FST** out);

// Opens the on-demand FST over an open file: read directly (the file stays
// open while the FST lives) or from a copy in memory with access statistics
// (the file is closed once copied). The file is closed on failure too.
Error FSTReadFileOnDemand(OOCAllocator& alloc, FSTStatePool* pool, FILE* file, bool inMemory, FST** out);

// Loads an FST from a source string. "bin:" (or no prefix) reads a stored
// buffer whole: *buffer receives it, the caller keeps it alive while the FST
// lives and then frees it with alloc. "txt:" reads the text format (*buffer
// becomes none). A type other than 0 replaces the FST's type. line is as for
// FSTReadText.
Error FSTRead(OOCAllocator& alloc, FSTStatePool* pool, const char* source, uint32_t type, FST** out,
              uint8_t** buffer, uint32_t* line = nullptr);

}  // namespace orvex

#endif

// Streaming writers of the flat (version 3) and compact formats. They write
// each state's record as soon as it is initialised and its arcs are added,
// keep only the state table (4 bytes per state) in memory, write it at the
// end and patch the header words known only then (properties, initial
// state, number of states, table offset) through seeks. They write into a
// memory stream of their own or onto a caller's output function table.
#ifndef ORVEX_FST_FORMATS_FST_STREAM_BUILDERS_H
#define ORVEX_FST_FORMATS_FST_STREAM_BUILDERS_H

#include <cstdint>

#include "component/pools/dpmemblock.h"
#include "fst/fst_buffer_builder.h"

namespace orvex {

class FSTFlatBuilder : public FSTBufferBuilder {
 public:
  explicit FSTFlatBuilder(OOCAllocator& alloc) : FSTBufferBuilder(alloc) {}
  FSTFlatBuilder(OOCAllocator& alloc, const FSTOutputFunctions& funcs, void* stream, uint32_t word)
      : FSTBufferBuilder(alloc, funcs, stream, word) {}
  ~FSTFlatBuilder() override;

  // Into a memory stream of its own.
  static Error Create(OOCAllocator& mem, OOCAllocator& alloc, FSTFlatBuilder** out);
  // Onto the caller's stream; word is stored and never consulted.
  static Error CreateToStream(OOCAllocator& mem, OOCAllocator& alloc, const FSTOutputFunctions& funcs,
                              void* stream, uint32_t word, FSTFlatBuilder** out);

  // Calls the stream's finished function; its failure ("pffinished")
  // refuses the destruction.
  Error CanDestroy() override { return Finish(); }

  // Starts a state's record. States come in increasing id order from 0, each
  // once, with all their arcs before the next state.
  virtual Error InitializeState(uint32_t id, uint32_t flags, FSTWeight finalWeight, bool initial);
  // Appends an arc to the current record (id is not consulted).
  virtual Error AddArc(uint32_t id, int32_t input, int32_t output, FSTWeight weight, uint32_t target);
  // Writes every state of fst up to its largest reached id, then finalises.
  Error ConvertFST(FST* fst) override;
  // Writes the table and patches the header; later calls do nothing.
  virtual Error Finalize();

  uint32_t StatesInitialized() const { return m_states; }
  // Writes the provisional header (after Init in memory mode).
  virtual Error Start();

 protected:
  // One header of 44 bytes for the given class.
  Error WriteHeader(uint32_t classId);
  // Writes count elements of elementSize bytes; the position advances even
  // when the stream writes fewer ("pfwrite").
  Error WriteElements(const void* data, uint32_t elementSize, uint32_t count);
  Error WriteWordsLE(const uint32_t* words, uint32_t count);
  Error Seek(uint32_t offset);
  // Patches properties, initial state, number of states and table offset,
  // then seeks back to the end, which becomes the final size.
  Error PatchHeader(uint32_t tableOffset);
  // Common start of ConvertFST: the largest reached id of fst, and the
  // initial state and properties taken from it.
  Error BeginConvert(FST* fst, uint32_t* maxId);

  bool m_open = true;
  uint32_t m_current = FSTNoStateId;
  uint32_t m_states = 0;
  uint32_t m_initial = FSTNoStateId;
  uint32_t m_stateProperties = FSTPropertyFlat;

 private:
  Error Reserve(uint32_t words);

  uint32_t* m_pTable = nullptr;
  uint32_t m_capacity = 0;
};

class FSTCompactBuilder : public FSTFlatBuilder {
 public:
  explicit FSTCompactBuilder(OOCAllocator& alloc) : FSTFlatBuilder(alloc) {}
  FSTCompactBuilder(OOCAllocator& alloc, const FSTOutputFunctions& funcs, void* stream, uint32_t word)
      : FSTFlatBuilder(alloc, funcs, stream, word) {}
  ~FSTCompactBuilder() override;

  static Error Create(OOCAllocator& mem, OOCAllocator& alloc, FSTCompactBuilder** out);
  static Error CreateToStream(OOCAllocator& mem, OOCAllocator& alloc, const FSTOutputFunctions& funcs,
                              void* stream, uint32_t word, FSTCompactBuilder** out);

  Error InitializeState(uint32_t id, uint32_t flags, FSTWeight finalWeight, bool initial) override;
  Error AddArc(uint32_t id, int32_t input, int32_t output, FSTWeight weight, uint32_t target) override;
  Error ConvertFST(FST* fst) override;
  Error Finalize() override;
  Error Start() override;

 private:
  // Makes the table hold exactly n elements (new ones 0).
  Error Resize(uint32_t n);
  Error Pad(uint32_t from, uint32_t unit);

  dpmemblock* m_pTable = nullptr;
};

}  // namespace orvex

#endif

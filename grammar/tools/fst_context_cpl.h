// FSTContextCpl: the offline pipeline of the grammar tools. It collects a
// grammar as label sequences between base states (in slots, one
// incrementally minimised automaton per slot, concatenated), a lexicon of
// HMM-label transcriptions and the grammar information (ExtInfo,
// FieldInfo), and turns them into a search FST stored in one of the
// compressed formats, with the matching "TRNS" buffer and information
// buffers. Through every renumbering a null-word map carries the states the
// grammar information names, so the fetched information names states of
// the output FST. Nothing in the library calls it.
//
// Call order (a one-slot grammar):
//   Create(options 0, cache 0, no temporary files);
//   InitSyntax(2 base states, initial slot 0, syntax options);
//   SyntaxAddSequence(slot 0, ..) for each sequence of word ids;
//   SyntaxSetBaseStateFlags(1, FSTFlagStateIsFinal);
//   SetTranscription(word id, count, HMM labels) for each word;
//   SetExtInfoData / SetFieldInfoData (optional);
//   FetchTranscriptionsBuffer (before compiling: compiling consumes the lexicon);
//   CompileFst(word transition penalty, compile flags);
//   OptimizeFst (optional);
//   FetchBuffer(format flags: 0 flat, 1 packed2, 2 packed3, 4 field syntax);
//   FetchExtInfoData / FetchFieldInfoData;
//   each buffer handed back with its Return operation; Destroy.
// Every stage logs a text before and after through the log callback; a
// non-zero return of the callback stops the stage with the callback error
// "pfLogItf", the fields as after the last completed replacement.
#ifndef ORVEX_GRAMMAR_TOOLS_FST_CONTEXT_CPL_H
#define ORVEX_GRAMMAR_TOOLS_FST_CONTEXT_CPL_H

#include <cstdint>

#include "fst/fst.h"
#include "fst/fst_buffer_builder.h"
#include "fst/minimize/fst_incremental_minimization.h"
#include "fst/views/fst_concat.h"
#include "grammar/compiler/fst_compile.h"
#include "grammar/compiler/fst_transcriptions.h"
#include "grammar/info/ei_interfaces.h"
#include "grammar/info/ext_info.h"
#include "grammar/info/field_info.h"
#include "platform/object.h"

namespace orvex {

// The log callback: (user data, text); non-zero stops the operation.
using FSTContextCplLogFn = int (*)(void* user, const char* text);

// Format flags of FetchBuffer (the first set bit of 4, 2, 1 wins).
constexpr uint32_t FSTContextCplFormatFlat = 0;
constexpr uint32_t FSTContextCplFormatPacked2 = 1;
constexpr uint32_t FSTContextCplFormatPacked3 = 2;
constexpr uint32_t FSTContextCplFormatFieldSyntax = 4;
// Compile flags.
constexpr uint32_t FSTContextCplCompileLookAhead = 2;
constexpr uint32_t FSTContextCplCompileTagLoop = 4;
// Syntax property bit that selects the on-demand grammar compiler.
constexpr uint32_t FSTContextCplGrammarCompilerProperty = 0x10;
// Arcs per state kept by the packed2 output.
constexpr uint32_t FSTContextCplPacked2ArcLimit = 1023;

// The caller's temporary files: each callback returns 0 on success.
struct FSTContextCplTempFiles {
  // Makes a temporary file and gives its id.
  int (*pfCreate)(void* user, uint32_t* fileId);
  // A way to read the file from its start: the read (first) and finished
  // (fourth) entries are used, or all of them by an on-demand reader.
  int (*pfGetReadItf)(void* user, uint32_t fileId, const VX_STREAM_IN_FUNCS** funcs, void** stream, uint32_t* word);
  // A way to write the file.
  int (*pfGetWriteItf)(void* user, uint32_t fileId, const FSTOutputFunctions** funcs, void** stream, uint32_t* word);
};

// Object option bits: spill intermediate FSTs to temporary files; read
// spilled FSTs back on demand through a state cache.
constexpr uint32_t FSTContextCplSpill = 1;
constexpr uint32_t FSTContextCplReadOnDemand = 2;
// A spilled FST read back into memory comes in blocks of this many bytes.
constexpr uint32_t FSTContextCplReadBlockSize = 100000000;

// State ids the grammar information names, and their ids in the current FST.
class FSTNullWordMap : public IEIStateMap {
 public:
  explicit FSTNullWordMap(OOCAllocator* alloc) : m_alloc(alloc) {}
  ~FSTNullWordMap();
  // Empties the map and inserts key 0 with value 0.
  Error Reset();
  // Inserts key with value key; a key already there stays.
  Error Insert(uint32_t key);
  // Every value v (not -1) becomes fst->GetMappedStateId(v) unless that is none.
  void Remap(FST* fst);
  bool Lookup(uint32_t oldState, uint32_t* newState) const override;
  uint32_t Count() const { return m_count; }

 private:
  struct Entry {
    uint32_t chain;
    uint32_t key;
    uint32_t value;
  };
  Error Grow();
  OOCAllocator* m_alloc;
  uint32_t* m_pBuckets = nullptr;
  uint32_t m_bucketCount = 0;
  Entry* m_pEntries = nullptr;
  uint32_t m_count = 0;
  uint32_t m_capacity = 0;
};

class FSTContextCpl : public Object {
 public:
  explicit FSTContextCpl(OOCAllocator* alloc) : m_alloc(alloc), m_map(alloc) {}
  ~FSTContextCpl() override;

  // options: FSTContextCplSpill, FSTContextCplReadOnDemand; files (may be
  // null: nothing spills) and its user data stay the caller's.
  static Error Create(OOCAllocator& mem, OOCAllocator& alloc, uint32_t options, uint32_t cacheCapacity,
                      const FSTContextCplTempFiles* files, void* filesUser, FSTContextCpl** out);
  // The block size of reading back into memory, for tests.
  void SetReadBlockSize(uint32_t bytes) { m_blockSize = bytes == 0 ? 1 : bytes; }
  static void Destroy(FSTContextCpl* cpl);

  void SetLogCallback(FSTContextCplLogFn fn, void* user) {
    m_log = fn;
    m_logUser = user;
  }

  // Slots: n base states give n - 1 slots; slot k runs from base state k to k + 1.
  Error InitSyntax(uint32_t nbrBaseStates, uint32_t initialSlot, uint32_t syntaxOptions);
  // Groups of three words: group id, slot count, and (written) the id of
  // the group's first word base state.
  Error InitMultiSyntax(uint32_t nbrGroups, uint32_t* groups, uint32_t syntaxOptions);
  Error SyntaxAddSequence(uint32_t slot, uint32_t ignored, const FSTSequenceElement* elements, uint32_t n);
  Error SyntaxSetBaseStateFlags(uint32_t baseState, uint32_t flags);
  Error SyntaxCommit();
  Error SyntaxGetMappedBaseStateId(uint32_t baseState, uint32_t* id);
  // The states that the path of elements[0..n-1] passes through, into
  // states[0..n-1]. Over the slots the path runs from base state baseState
  // through slot baseState to its end (target is not read); over a closed
  // syntax it runs from state baseState to state target. No such path is
  // an internal error.
  Error SyntaxGetStateSequence(uint32_t baseState, uint32_t target, const FSTSequenceElement* elements, uint32_t n,
                               uint32_t* states);
  Error GetInitialStateId(uint32_t* id);
  uint32_t SlotCount() const { return m_slotCount; }

  // Lexicon.
  Error CreateLexicon(uint32_t n);
  Error SetTranscription(uint32_t id, uint16_t count, const uint16_t* labels);
  Error BorrowTranscription(uint32_t id, uint32_t* count, const uint16_t** labels);
  Error GetNbrTranscriptions(uint32_t* n);
  Error LoadTranscriptionsBuffer(const uint8_t* buffer, uint32_t size);
  Error FetchTranscriptionsBuffer(uint32_t ignored, uint8_t** buffer, uint32_t* size);
  void ReturnTranscriptionsBuffer(uint8_t* buffer);
  // One text line per non-empty lexicon slot, in id order: the id, then a
  // blank and each label. Without a lexicon nothing is written.
  Error DumpLex(const FSTOutputFunctions& funcs, void* stream, uint32_t word);

  // Grammar information.
  Error SetExtInfoData(const uint8_t* buffer, uint32_t size);
  Error SetFieldInfoData(const uint8_t* buffer, uint32_t size);
  Error FetchExtInfoData(uint8_t** buffer, uint32_t* size);
  Error FetchFieldInfoData(uint8_t** buffer, uint32_t* size);
  void ReturnExtInfoData(uint8_t* buffer);
  void ReturnFieldInfoData(uint8_t* buffer);
  const FSTNullWordMap& NullWordMap() const { return m_map; }

  // Stages.
  Error SetSyntax(FST* fst);
  Error SyntaxInsertTranscriptions(const FSTTranscriptionIdRange* map, uint32_t entries);
  Error MinimizeSyntax();
  Error CompileFst(FSTWeight wordTransitionPenalty, uint32_t compileFlags);
  Error OptimizeFst();
  Error SetSearch(FST* fst);
  // Closes the syntax, then lists the tagged states of the search FST (else
  // the syntax FST) at a level (FSTFetchTaggedNodesFromLevel); with neither
  // FST the result is none and 0 words. Give the array back with
  // ReturnTaggedNodesFromLevel.
  Error FetchTaggedNodesFromLevel(uint32_t level, uint32_t tagLevel, bool statesOnly, bool countEveryState,
                                  bool withLevelState, uint32_t** out, uint32_t* words);
  void ReturnTaggedNodesFromLevel(uint32_t* array) { m_alloc->Free(array); }
  // The buffer comes from the object's allocator; give it back with ReturnBuffer.
  Error FetchBuffer(uint32_t formatFlags, uint8_t** buffer, uint32_t* size);
  void ReturnBuffer(uint8_t* buffer) { m_alloc->Free(buffer); }
  // FetchBuffer written with one write call into a new temporary file,
  // whose id comes out in *fileId.
  Error SaveBuffer(uint32_t formatFlags, uint32_t* fileId, uint32_t* size);
  // The search FST in the compact format into a new temporary file; the
  // search FST stays.
  Error SaveSearchFst(uint32_t* fileId, uint32_t* size);
  // Reads a compact FST of size bytes from a temporary file (into memory,
  // or on demand with FSTContextCplReadOnDemand) as the search FST; on
  // success the compile options become compileFlags. On failure the search
  // FST stays as it was.
  Error LoadSearchFst(uint32_t fileId, uint32_t size, uint32_t compileFlags);
  // Writes an FST in the compact format onto the caller's stream: which 1
  // the concatenation (else the syntax FST), 2 the search FST; any other
  // value, or a missing FST, writes nothing.
  Error DumpFst(uint32_t which, const FSTOutputFunctions& funcs, void* stream, uint32_t word);

  FST* Syntax() const { return m_pSyntax; }
  FST* Search() const { return m_pSearch; }
  FSTConcat* Concatenation() const { return m_pConcat; }

 private:
  Error Init();
  Error Log(const char* text);
  void ReleaseSlots();
  Error MakeConcat();
  Error RebuildNullWordMap();
  Error Remap(FST* fst, bool countFirst);
  // Makes *field a stored compact FST: in memory, or (spill != 0 with
  // temporary files) through a temporary file read back with spill as
  // read option.
  Error Flatten(const char* label, FST** field, uint32_t spill);
  // Spills through a new temporary file: write(funcs, stream, word, size)
  // fills it, *release (when given) is released, then the file is read
  // back into *field.
  template <class Write>
  Error SpillThrough(const char* label, Write write, FST** release, FST** field, uint32_t readOption);
  // pfCreate, the temporary-file log line, pfGetWriteItf.
  Error OpenTempWrite(const char* label, uint32_t* id, const FSTOutputFunctions** funcs, void** stream,
                      uint32_t* word);
  Error OpenTempRead(uint32_t id, const VX_STREAM_IN_FUNCS** funcs, void** stream, uint32_t* word);
  // Reads temporary file id (size bytes) back with readOption and, once it
  // loaded, replaces *field by it.
  Error ReadTempFile(uint32_t id, uint32_t size, uint32_t readOption, FST** field);
  Error ReadBack(const VX_STREAM_IN_FUNCS* funcs, void* stream, uint32_t size, uint32_t readOption, FST** out);
  Error TempFileLog(const char* label, uint32_t id);
  bool Spills(uint32_t spill) const { return spill != 0 && m_pFiles != nullptr; }
  Error CloseSyntax(const char* label);
  // Sort, minimise and normalise *field, logging the six texts around the steps.
  Error SortMinimizeNormalize(FST** field, uint32_t sortType, const char* label, const char* const texts[6]);
  template <class Make>
  Error Compress(FST** field, const char* start, const char* done, bool remap, Make make);
  template <class Info>
  Error LoadInfo(const uint8_t* buffer, uint32_t size, Info** field);
  // Replaces *field by fst (the old one released).
  static void Replace(FST** field, FST* fst);

  OOCAllocator* m_alloc;
  FSTConcat* m_pConcat = nullptr;
  FSTConcatDescriptor* m_pSlots = nullptr;
  uint32_t* m_pVarying = nullptr;
  uint32_t* m_pFirstLength = nullptr;
  uint32_t m_slotCount = 0;
  FST* m_pSyntax = nullptr;
  FST* m_pSearch = nullptr;
  FSTTranscriptions* m_pLex = nullptr;
  uint32_t m_compileOptions = 0;
  uint32_t m_syntaxOptions = 0;
  uint32_t m_options = 0;
  uint32_t m_cacheCapacity = 0;
  uint32_t m_blockSize = FSTContextCplReadBlockSize;
  const FSTContextCplTempFiles* m_pFiles = nullptr;
  void* m_filesUser = nullptr;
  FSTContextCplLogFn m_log = nullptr;
  void* m_logUser = nullptr;
  FSTNullWordMap m_map;
  ExtInfo* m_pExtInfo = nullptr;
  FieldInfo* m_pFieldInfo = nullptr;
};

}  // namespace orvex

#endif

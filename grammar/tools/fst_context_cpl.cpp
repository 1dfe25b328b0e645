// The context compiler: slots, lexicon, grammar information, the null-word
// map, and the stages from the slotted syntax to a compressed search FST.
#include "grammar/tools/fst_context_cpl.h"

#include "fst/formats/fst_compact.h"
#include "fst/formats/fst_field_syntax.h"
#include "fst/formats/fst_flat.h"
#include "fst/formats/fst_packed2.h"
#include "fst/formats/fst_stream_builders.h"
#include "fst/formats/fst_streamed.h"
#include "fst/fst_traverse.h"
#include "fst/minimize/fst_minimize_batch.h"
#include "fst/packed3/fst_packed3.h"
#include "fst/tools/fst_writers.h"
#include "fst/views/fst_cache.h"
#include "fst/views/fst_lookahead.h"
#include "fst/views/fst_normalize.h"
#include "fst/views/fst_sort.h"
#include "grammar/compiler/fst_compiler.h"
#include "grammar/compiler/fst_process.h"
#include "platform/stream/binblock.h"

namespace orvex {

namespace {

// Serves as the end of a chain, as the mark of a value without a state, and as the length of a
// slot that has no sequence yet.
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kMinMapCapacity = 8;

// Accepts null, so fields that were never filled can be released without a test at the call.
void ReleaseFst(FST* fst) {
  if (fst != nullptr) fst->DecRefCount();
}

// Converts fst in the compact format onto the caller's stream, finished.
Error WriteCompact(OOCAllocator& m, FST* fst, const FSTOutputFunctions& funcs, void* stream, uint32_t word,
                   uint32_t* size) {
  // The builder is deleted whether or not the conversion succeeded. The size is read before
  // Finish, and Finish is skipped after a failed conversion. An error from the deletion counts
  // only when nothing failed earlier.
  FSTCompactBuilder* builder = nullptr;
  VX_TRY(FSTCompactBuilder::CreateToStream(m, m, funcs, stream, word, &builder));
  Error err = builder->ConvertFST(fst);
  if (!err) {
    *size = builder->GetSize();
    err = builder->Finish();
  }
  err_KeepFirst(err, OOC_PlacementDeleteObject(m, builder));
  return err;
}

}  // namespace

// ---- null-word map -----------------------------------------------------------

FSTNullWordMap::~FSTNullWordMap() {
  m_alloc->Free(m_pBuckets);
  m_alloc->Free(m_pEntries);
}

// Starts the map over with state 0 as its one entry. The bucket array is kept and only emptied, so
// its size stays consistent with m_bucketCount for the Insert that follows.
Error FSTNullWordMap::Reset() {
  m_alloc->Free(m_pEntries);
  m_pEntries = nullptr;
  m_count = m_capacity = 0;
  for (uint32_t b = 0; b < m_bucketCount; ++b) m_pBuckets[b] = kNone;
  return Insert(0);
}

// Makes room for one more entry and must run before Insert picks its bucket. The bucket count goes
// 2, 5, 11, 23, so the sixth entry triggers the first rehash because 5 > 2 * 2.
Error FSTNullWordMap::Grow() {
  // Buckets: 2 x count + 1 once the entries pass twice their number.
  if (m_bucketCount == 0 || m_count > 2 * m_bucketCount) {
    uint32_t count = m_bucketCount == 0 ? 2 : 2 * m_bucketCount + 1;
    // The array is resized through a local copy, and the members change only after success. Grow
    // therefore returns early on failure with its old count and pointer still paired.
    uint32_t* buckets = m_pBuckets;
    VX_TRY(m_alloc->ReallocArray(&buckets, count < kMinMapCapacity ? kMinMapCapacity : count));
    m_pBuckets = buckets;
    m_bucketCount = count;
    for (uint32_t b = 0; b < count; ++b) m_pBuckets[b] = kNone;
    // A key's bucket depends on the bucket count, so the chains are rebuilt from the entries. The
    // entries keep their indexes; only their chain links change.
    for (uint32_t e = 0; e < m_count; ++e) {
      uint32_t& head = m_pBuckets[m_pEntries[e].key % m_bucketCount];
      m_pEntries[e].chain = head;
      head = e;
    }
  }
  if (m_count == m_capacity) {
    // Entry capacity starts at 8 and then grows by half: 8, 12, 18, 27.
    uint32_t capacity = m_capacity < kMinMapCapacity ? kMinMapCapacity : m_capacity + m_capacity / 2;
    Entry* entries = m_pEntries;
    VX_TRY(m_alloc->ReallocArray(&entries, capacity));
    m_pEntries = entries;
    m_capacity = capacity;
  }
  return kOk;
}

// Registers a state with itself as its value, so an entry is the identity until the first Remap. A
// key that is already present keeps its current value, which lets the same state arrive from
// several sources.
Error FSTNullWordMap::Insert(uint32_t key) {
  if (m_bucketCount != 0)
    for (uint32_t e = m_pBuckets[key % m_bucketCount]; e != kNone; e = m_pEntries[e].chain)
      if (m_pEntries[e].key == key) return kOk;
  VX_TRY(Grow());
  // The bucket is computed again after Grow, which may have moved the bucket array and changed the
  // modulus. A reference taken before that could point into the old array.
  uint32_t& head = m_pBuckets[key % m_bucketCount];
  m_pEntries[m_count] = Entry{head, key, key};
  head = m_count++;
  return kOk;
}

// Carries the current values one FST further while the keys stay the original ids, so successive
// calls compose. If the first FST maps 7 to 3 and the next maps 3 to 5, the entry with key 7 ends
// at 5. The chains stay valid because they depend on keys only.
void FSTNullWordMap::Remap(FST* fst) {
  for (uint32_t e = 0; e < m_count; ++e) {
    if (m_pEntries[e].value == kNone) continue;
    const uint32_t mapped = fst->GetMappedStateId(m_pEntries[e].value);
    // An id for which the FST has no mapping keeps the value it had.
    if (mapped != kNone) m_pEntries[e].value = mapped;
  }
}

// Returns the value reached by the Remap calls so far for an original state id. An unknown key and
// an entry whose value is kNone both give false, and *newState is then left untouched.
bool FSTNullWordMap::Lookup(uint32_t oldState, uint32_t* newState) const {
  if (m_bucketCount == 0) return false;
  for (uint32_t e = m_pBuckets[oldState % m_bucketCount]; e != kNone; e = m_pEntries[e].chain) {
    if (m_pEntries[e].key != oldState) continue;
    if (m_pEntries[e].value == kNone) return false;
    *newState = m_pEntries[e].value;
    return true;
  }
  return false;
}

// ---- object --------------------------------------------------------------------

FSTContextCpl::~FSTContextCpl() {
  // The slots and their concatenation go first, then the stage results. The two information
  // objects are deleted rather than released by count, since this object is their single owner; a
  // destructor cannot report their errors, so these are dropped.
  ReleaseSlots();
  ReleaseFst(m_pSyntax);
  ReleaseFst(m_pSearch);
  if (m_pLex != nullptr) m_pLex->DecRefCount();
  if (m_pExtInfo != nullptr) (void)OOC_PlacementDeleteObject(*m_alloc, m_pExtInfo);
  if (m_pFieldInfo != nullptr) (void)OOC_PlacementDeleteObject(*m_alloc, m_pFieldInfo);
}

// The table of file callbacks is kept as a pointer, so it must outlive the object. The values are
// captured by copy and set before Init runs.
Error FSTContextCpl::Create(OOCAllocator& mem, OOCAllocator& alloc, uint32_t options, uint32_t cacheCapacity,
                            const FSTContextCplTempFiles* files, void* filesUser, FSTContextCpl** out) {
  return OOC_CreateObject(
      mem, out,
      [=](FSTContextCpl* c) {
        c->m_options = options;
        c->m_cacheCapacity = cacheCapacity;
        c->m_pFiles = files;
        c->m_filesUser = filesUser;
        return c->Init();
      },
      &alloc);
}

void FSTContextCpl::Destroy(FSTContextCpl* cpl) {
  if (cpl != nullptr) (void)OOC_PlacementDeleteObject(*cpl->m_alloc, cpl);
}

// Leaves an empty lexicon and a map holding state 0, so transcriptions can be set without a
// CreateLexicon call first.
Error FSTContextCpl::Init() {
  VX_TRY(FSTTranscriptions::Create(*m_alloc, *m_alloc, 0, &m_pLex));
  return m_map.Reset();
}

// A nonzero return from the log callback becomes an error. Since callers pass that error on, the
// callback can stop a stage at each message.
Error FSTContextCpl::Log(const char* text) {
  if (m_log == nullptr) return kOk;
  if (m_log(m_logUser, text) != 0) return err_GenerateErrorCallback("pfLogItf");
  return kOk;
}

// Takes over the caller's reference to fst and gives up the field's old one. Callers often pass a
// view built over the old FST, which relies on the view holding a reference of its own. Null
// empties the field.
void FSTContextCpl::Replace(FST** field, FST* fst) {
  ReleaseFst(*field);
  *field = fst;
}

// ---- slots ---------------------------------------------------------------------

void FSTContextCpl::ReleaseSlots() {
  // The concatenation is released before the slot FSTs it was built from. m_slotCount covers only
  // slots that were really created, so this also cleans up after an initialisation that failed
  // halfway.
  ReleaseFst(m_pConcat);
  m_pConcat = nullptr;
  for (uint32_t k = 0; k < m_slotCount; ++k) ReleaseFst(m_pSlots[k].fst);
  m_alloc->Free(m_pSlots);
  m_alloc->Free(m_pVarying);
  m_alloc->Free(m_pFirstLength);
  m_pSlots = nullptr;
  m_pVarying = m_pFirstLength = nullptr;
  m_slotCount = 0;
}

// Rebuilds the concatenation from the slot descriptors. It has to run after a change to descriptor
// flags for the change to take effect. Without slots the concatenation stays null, which other
// methods read as "no open syntax".
Error FSTContextCpl::MakeConcat() {
  ReleaseFst(m_pConcat);
  m_pConcat = nullptr;
  if (m_slotCount == 0) return kOk;
  return FSTConcat::Create(*m_alloc, *m_alloc, m_pSlots, m_slotCount, &m_pConcat);
}

// Sets up one slot between each pair of neighbouring base states, with slot k leading from base
// state k to k + 1. Four base states with initialSlot 0 give three slots flagged start, merge and
// merge. An initialSlot beyond the last slot leaves no slot flagged as start.
Error FSTContextCpl::InitSyntax(uint32_t nbrBaseStates, uint32_t initialSlot, uint32_t syntaxOptions) {
  m_syntaxOptions = syntaxOptions;
  // With fewer than two base states there is nothing to connect: only the options are stored, and
  // slots from an earlier call stay.
  if (nbrBaseStates < 2) return kOk;
  ReleaseSlots();
  const uint32_t count = nbrBaseStates - 1;
  Error err = m_alloc->CallocArray(count, &m_pSlots);
  if (!err) err = m_alloc->CallocArray(count, &m_pVarying);
  if (!err) err = m_alloc->CallocArray(count, &m_pFirstLength);
  if (err) {
    ReleaseSlots();
    return err;
  }
  for (uint32_t k = 0; k < count && !err; ++k) {
    FSTIncrementalMinimization* slot = nullptr;
    err = FSTIncrementalMinimization::Create(*m_alloc, *m_alloc, nullptr, &slot);
    if (err) break;
    m_pSlots[k] = FSTConcatDescriptor{slot, (k == initialSlot ? FSTConcatStart : 0u) | (k >= 1 ? FSTConcatMerge : 0u),
                                      0, 0, 0, -1, 0, -1, 0};
    m_pFirstLength[k] = kNone;
    // Raised only once the slot is stored, so that ReleaseSlots frees exactly the slots created
    // when a later one fails.
    m_slotCount = k + 1;
  }
  if (!err) err = MakeConcat();
  if (err) ReleaseSlots();
  return err;
}

// Builds several independent chains of slots. Each group is three words: the value for its first
// sequence, its number of slots, and an output word that receives a base state. Groups of 2 and 3
// slots give 5 slots, and their output words become 1 and 3.
Error FSTContextCpl::InitMultiSyntax(uint32_t nbrGroups, uint32_t* groups, uint32_t syntaxOptions) {
  m_syntaxOptions = syntaxOptions;
  // No group would concatenate nothing: refused.
  if (nbrGroups == 0) return err_GenerateErrorArg("number of groups");
  if (groups == nullptr) return err_GenerateErrorArg("groups");
  ReleaseSlots();
  // Summed in 64 bits so that large counts cannot wrap around and slip under the limit checked
  // below.
  uint64_t total = 0;
  for (uint32_t g = 0; g < nbrGroups; ++g) {
    if (groups[3 * g + 1] == 0) return err_GenerateErrorArg("groups");
    total += groups[3 * g + 1];
  }
  if (total > 0xFFFFFFu) return err_GenerateErrorArg("groups");
  const uint32_t count = static_cast<uint32_t>(total);
  Error err = m_alloc->CallocArray(count, &m_pSlots);
  if (!err) err = m_alloc->CallocArray(count, &m_pVarying);
  if (!err) err = m_alloc->CallocArray(count, &m_pFirstLength);
  if (err) {
    ReleaseSlots();
    return err;
  }
  uint32_t k = 0;
  for (uint32_t g = 0; g < nbrGroups && !err; ++g) {
    // Slot k is the group's first slot and holds the group's own element, so base state k + 1, the
    // end of that slot, is where the group's content continues.
    groups[3 * g + 2] = k + 1;
    for (uint32_t j = 0; j < groups[3 * g + 1] && !err; ++j, ++k) {
      FSTIncrementalMinimization* slot = nullptr;
      err = FSTIncrementalMinimization::Create(*m_alloc, *m_alloc, nullptr, &slot);
      if (err) break;
      // The first slot of a group starts a path and the others merge with their predecessor. The
      // last slot also carries the successor flag and kNone in its final field. A group with a
      // single slot is both first and last.
      const bool first = j == 0, last = j + 1 == groups[3 * g + 1];
      m_pSlots[k] = FSTConcatDescriptor{slot, (first ? FSTConcatStart : FSTConcatMerge) | (last ? FSTConcatSuccessor : 0u),
                                        0, 0, 0, -1, 0, -1, last ? kNone : 0u};
      m_pFirstLength[k] = kNone;
      m_slotCount = k + 1;
      if (first) {
        const FSTSequenceElement group{FSTEpsilonId, static_cast<int32_t>(groups[3 * g]), 0};
        // Added directly on the slot, not through SyntaxAddSequence, so m_pFirstLength stays kNone
        // and this element does not take part in the length comparison.
        err = slot->AddSequence(&group, 1);
      }
    }
  }
  if (!err) err = MakeConcat();
  if (err) ReleaseSlots();
  return err;
}

// Adds a path through a slot and notes whether the slot's paths differ in length, which
// SyntaxCommit needs. Lengths 2 and 2 leave m_pVarying at 0; a third sequence of length 3 sets it
// to 1.
Error FSTContextCpl::SyntaxAddSequence(uint32_t slot, uint32_t ignored, const FSTSequenceElement* elements,
                                       uint32_t n) {
  (void)ignored;
  if (slot >= m_slotCount) return err_GenerateErrorArg("slot");
  // The cast holds because both initialisers fill the slots with FSTIncrementalMinimization
  // objects only. The length is recorded after this call, so a refused sequence does not affect
  // it.
  VX_TRY(static_cast<FSTIncrementalMinimization*>(m_pSlots[slot].fst)->AddSequence(elements, n));
  if (m_pFirstLength[slot] == kNone) m_pFirstLength[slot] = n;
  else if (m_pFirstLength[slot] != n) m_pVarying[slot] = 1;
  return kOk;
}

// There is one more base state than slots, hence the inclusive upper bound. Base state 0 is the
// initial state of slot 0 and takes the flags as given. For the others only the final flag has an
// effect, and it can be set here but not cleared.
Error FSTContextCpl::SyntaxSetBaseStateFlags(uint32_t baseState, uint32_t flags) {
  if (baseState > m_slotCount || m_slotCount == 0) return err_GenerateErrorArg("base state");
  if (baseState == 0)
    return static_cast<FSTIncrementalMinimization*>(m_pSlots[0].fst)->SetInitialStateFlags(flags);
  if ((flags & FSTFlagStateIsFinal) == 0) return kOk;
  // A later base state is the end of the slot before it, so the mark goes on slot baseState - 1.
  m_pSlots[baseState - 1].flags |= FSTConcatFinal;
  return MakeConcat();
}

// Settles how neighbouring slots join, once their sequences are known. It can be repeated: cleared
// merge flags stay cleared and the concatenation is built anew. Without open slots it does nothing
// and logs nothing.
Error FSTContextCpl::SyntaxCommit() {
  if (m_pConcat == nullptr) return kOk;
  VX_TRY(Log("Start commit syntax FST"));
  // A slot with paths of different lengths keeps the next slot from merging with it. With lengths
  // 2 and 3 in slot 0, slot 1 loses its merge flag, and base state 1 is then found as slot 1's own
  // initial state. The last slot has no follower, so the loop stops before it.
  for (uint32_t k = 0; k + 1 < m_slotCount; ++k)
    if (m_pVarying[k] != 0) m_pSlots[k + 1].flags &= ~FSTConcatMerge;
  VX_TRY(MakeConcat());
  return Log("Commit syntax FST");
}

// Translates a base state into a state id of the concatenation. A merged slot shares its beginning
// with the end of the slot before it, so its base state is looked up there; otherwise it is the
// slot's own initial state. The answer depends on the merge flags, which SyntaxCommit can change.
Error FSTContextCpl::SyntaxGetMappedBaseStateId(uint32_t baseState, uint32_t* id) {
  if (m_pConcat == nullptr) return err_GenerateErrorState(baseState);
  if (baseState > m_slotCount) return err_GenerateErrorArg("base state");
  // The last base state is the end of the last slot (its final sink).
  if (baseState == m_slotCount) {
    *id = m_pConcat->GetMappedComponentStateId(baseState - 1, FSTIncrementalMinimization::kFinalSink);
    return kOk;
  }
  if ((m_pSlots[baseState].flags & FSTConcatMerge) != 0 && baseState >= 1)
    *id = m_pConcat->GetMappedComponentStateId(baseState - 1, FSTIncrementalMinimization::kFinalSink);
  else
    *id = m_pConcat->GetMappedComponentStateId(baseState, FSTIncrementalMinimization::kInitialState);
  return kOk;
}

// Finds the states along a sequence of elements. With open slots, baseState names a slot and
// target is ignored, since the path must end at that slot's end. Once the syntax is closed, both
// are plain state ids of m_pSyntax. A sequence without a path is an internal error.
Error FSTContextCpl::SyntaxGetStateSequence(uint32_t baseState, uint32_t target, const FSTSequenceElement* elements,
                                            uint32_t n, uint32_t* states) {
  if (n != 0 && (elements == nullptr || states == nullptr)) return err_GenerateErrorArg(elements == nullptr ? "elements" : "states");
  FST* fst = m_pConcat != nullptr ? static_cast<FST*>(m_pConcat) : m_pSyntax;
  if (fst == nullptr) return err_GenerateErrorState(baseState);
  uint32_t start = baseState, end = target;
  if (m_pConcat != nullptr) {
    // Over the slots: from the base state to the end of its slot.
    if (baseState >= m_slotCount) return err_GenerateErrorArg("base state");
    // For a merged slot the start is the final sink of the slot before it, so the lookup goes
    // through the base state rather than the slot's initial state.
    VX_TRY(SyntaxGetMappedBaseStateId(baseState, &start));
    end = m_pConcat->GetMappedComponentStateId(baseState, FSTIncrementalMinimization::kFinalSink);
  }
  uint32_t found = 0;
  VX_TRY(FSTFindStateSequence(fst, *m_alloc, start, end, elements, n, states, &found));
  if (found == 0) return err_GenerateErrorInternal();
  return kOk;
}

Error FSTContextCpl::GetInitialStateId(uint32_t* id) {
  // The commit comes first because it rebuilds the concatenation that is asked below. An open
  // syntax takes precedence over the search FST, and that over the closed syntax; with none of
  // them *id is left unchanged.
  VX_TRY(SyntaxCommit());
  FST* fst = m_pConcat != nullptr ? static_cast<FST*>(m_pConcat) : m_pSearch != nullptr ? m_pSearch : m_pSyntax;
  if (fst == nullptr) return kOk;
  return fst->GetInitialStateId(id);
}

// ---- lexicon -------------------------------------------------------------------

Error FSTContextCpl::CreateLexicon(uint32_t n) {
  if (m_pLex == nullptr) return FSTTranscriptions::Create(*m_alloc, *m_alloc, n, &m_pLex);
  // An existing table is taken down to 0 slots before it is sized to n, so no transcription of the
  // earlier lexicon remains.
  VX_TRY(m_pLex->Resize(0));
  return n == 0 ? kOk : m_pLex->Resize(n);
}

Error FSTContextCpl::SetTranscription(uint32_t id, uint16_t count, const uint16_t* labels) {
  // CompileFst gives the lexicon away, so setting a transcription afterwards begins a new, empty
  // one.
  if (m_pLex == nullptr) VX_TRY(FSTTranscriptions::Create(*m_alloc, *m_alloc, 0, &m_pLex));
  if (count != 0 && labels == nullptr) return err_GenerateErrorArg("labels");
  // The bound keeps the growth below within 32 bits: the largest id allowed, 0x7FFFFFFE, asks for
  // 0xBFFFFFFE slots.
  if (id >= 0x7FFFFFFFu) return err_GenerateErrorArg("id");
  // Grows by half beyond what is needed, so that ids arriving in rising order do not resize the
  // table each time. Id 9 in a smaller table asks for 10 + 5 = 15 slots.
  if (id >= m_pLex->SlotCount()) VX_TRY(m_pLex->Resize(id + 1 + (id + 1) / 2));
  FSTCompilerTranscription* t = nullptr;
  // The transcription comes from the table's own heap, since the table takes it over through
  // SetSlot.
  VX_TRY(FSTCompilerTranscription_Create(m_pLex->Heap(), labels, count, &t));
  m_pLex->SetSlot(id, t);
  return kOk;
}

// The labels are lent, not copied: they belong to the lexicon and must not be used after it is
// replaced or consumed by CompileFst. An id without transcription gives null and 0 without an
// error.
Error FSTContextCpl::BorrowTranscription(uint32_t id, uint32_t* count, const uint16_t** labels) {
  *count = 0;
  *labels = nullptr;
  const FSTCompilerTranscription* t = m_pLex == nullptr ? nullptr : m_pLex->Slot(id);
  if (t == nullptr) return kOk;
  *count = t->count;
  *labels = t->Labels();
  return kOk;
}

// Counts slots, including those without a transcription. After growth in SetTranscription the
// number can exceed the highest id set plus one.
Error FSTContextCpl::GetNbrTranscriptions(uint32_t* n) {
  *n = m_pLex == nullptr ? 0 : m_pLex->SlotCount();
  return kOk;
}

Error FSTContextCpl::LoadTranscriptionsBuffer(const uint8_t* buffer, uint32_t size) {
  FSTTranscriptions* t = nullptr;
  // The new table is read completely before the old one is released, so a buffer that fails to
  // load leaves the lexicon as it was.
  VX_TRY(FSTTranscriptions::CreateFromBuffer(*m_alloc, *m_alloc, buffer, size, &t));
  if (m_pLex != nullptr) m_pLex->DecRefCount();
  m_pLex = t;
  return kOk;
}

// On success the buffer belongs to the caller, who gives it back through
// ReturnTranscriptionsBuffer. If the closing log message reports an error the buffer is freed
// here, so there is nothing to return after that failure.
Error FSTContextCpl::FetchTranscriptionsBuffer(uint32_t ignored, uint8_t** buffer, uint32_t* size) {
  (void)ignored;
  *buffer = nullptr;
  *size = 0;
  if (m_pLex == nullptr) return err_GenerateErrorState(0);
  VX_TRY(Log("Start fetch transcriptions buffer"));
  VX_TRY(m_pLex->FetchBuffer(buffer, size));
  Error err = Log("Fetch transcriptions buffer");
  if (err) {
    m_alloc->Free(*buffer);
    *buffer = nullptr;
    *size = 0;
  }
  return err;
}

void FSTContextCpl::ReturnTranscriptionsBuffer(uint8_t* buffer) {
  // The table's allocator is the object's.
  m_alloc->Free(buffer);
}

// Writes one line per transcription, the id followed by its labels, each after a space. Empty
// slots are skipped, so the ids written can have gaps.
Error FSTContextCpl::DumpLex(const FSTOutputFunctions& funcs, void* stream, uint32_t word) {
  if (m_pLex == nullptr) return kOk;
  if (funcs.pfwrite == nullptr) return err_GenerateErrorArg("output functions");
  FSTOStream* out = nullptr;
  VX_TRY(FSTOStream::Create(*m_alloc, *m_alloc, funcs, stream, word, &out));
  Error err = kOk;
  for (uint32_t id = 0; id < m_pLex->SlotCount() && !err; ++id) {
    const FSTCompilerTranscription* t = m_pLex->Slot(id);
    if (t == nullptr) continue;
    err = out->ulcat(id);
    const uint16_t* labels = t->Labels();
    for (uint32_t k = 0; k < t->count && !err; ++k) {
      err = out->cat(" ");
      if (!err) err = out->ulcat(labels[k]);
    }
    if (!err) err = out->cat("\n");
  }
  // The stream object is deleted on success and failure alike; an error from that counts only if
  // writing had none.
  err_KeepFirst(err, OOC_PlacementDeleteObject(*m_alloc, out));
  return err;
}

// ---- grammar information ---------------------------------------------------------

Error FSTContextCpl::RebuildNullWordMap() {
  VX_TRY(m_map.Reset());
  uint32_t* states = nullptr;
  uint32_t count = 0;
  if (m_pExtInfo != nullptr) {
    VX_TRY(m_pExtInfo->FetchAllStates(&states, &count));
    Error err = kOk;
    for (uint32_t k = 0; k < count && !err; ++k) err = m_map.Insert(states[k]);
    // The list goes back to the object that produced it before the error is examined, so a failed
    // insertion does not leak it.
    m_pExtInfo->ReturnAllStates(states);
    VX_TRY(err);
  }
  if (m_pFieldInfo != nullptr) {
    VX_TRY(m_pFieldInfo->FetchAllStates(&states, &count));
    Error err = kOk;
    for (uint32_t k = 0; k < count && !err; ++k) err = m_map.Insert(states[k]);
    m_pFieldInfo->ReturnAllStates(states);
    VX_TRY(err);
  }
  return kOk;
}

template <class Info>
Error FSTContextCpl::LoadInfo(const uint8_t* buffer, uint32_t size, Info** field) {
  // The old information is deleted before the new buffer is read. After a failed load the old data
  // is gone, and the map has not been rebuilt.
  if (*field != nullptr) (void)OOC_PlacementDeleteObject(*m_alloc, *field);
  *field = nullptr;
  BinBlockStreamReader* reader = nullptr;
  VX_TRY(BinBlockStreamReader::CreateFromBuffer(*m_alloc, *m_alloc, buffer, size, 0, &reader));
  Error err = Info::CreateFromBuffer(*m_alloc, *m_alloc, *reader, field);
  // The reader is needed only while the information is created, so it is released before the error
  // check on both outcomes.
  reader->DecRefCount();
  VX_TRY(err);
  return RebuildNullWordMap();
}

Error FSTContextCpl::SetExtInfoData(const uint8_t* buffer, uint32_t size) {
  return LoadInfo(buffer, size, &m_pExtInfo);
}

Error FSTContextCpl::SetFieldInfoData(const uint8_t* buffer, uint32_t size) {
  return LoadInfo(buffer, size, &m_pFieldInfo);
}

Error FSTContextCpl::FetchExtInfoData(uint8_t** buffer, uint32_t* size) {
  *buffer = nullptr;
  *size = 0;
  if (m_pExtInfo == nullptr) return kOk;
  // Translates the states from the loaded data into those of the current FST. The map must already
  // have followed the stages, so fetch this after the last stage, including FetchBuffer, whose
  // packed formats renumber as well.
  if (m_map.Count() != 0) m_pExtInfo->ApplyStateMap(m_map);
  return m_pExtInfo->FetchBuffer(buffer, size);
}

Error FSTContextCpl::FetchFieldInfoData(uint8_t** buffer, uint32_t* size) {
  *buffer = nullptr;
  *size = 0;
  if (m_pFieldInfo == nullptr) return kOk;
  if (m_map.Count() != 0) m_pFieldInfo->ApplyStateMap(m_map);
  return m_pFieldInfo->FetchBuffer(buffer, size);
}

// The buffer goes back to the information object that allocated it. When none is present, this
// object's own allocator takes it.
void FSTContextCpl::ReturnExtInfoData(uint8_t* buffer) {
  if (m_pExtInfo != nullptr) m_pExtInfo->ReturnBuffer(buffer);
  else m_alloc->Free(buffer);
}

void FSTContextCpl::ReturnFieldInfoData(uint8_t* buffer) {
  if (m_pFieldInfo != nullptr) m_pFieldInfo->ReturnBuffer(buffer);
  else m_alloc->Free(buffer);
}

// ---- stages --------------------------------------------------------------------

Error FSTContextCpl::Remap(FST* fst, bool countFirst) {
  if (countFirst) {
    uint32_t counters[FSTCounterCount] = {0, 0, 0, 0, 0, 0};
    // The counters are not used afterwards: the call is made for its walk over the FST before the
    // map asks for state ids.
    VX_TRY(FSTCount(*m_alloc, fst, counters));
  }
  m_map.Remap(fst);
  return kOk;
}

Error FSTContextCpl::TempFileLog(const char* label, uint32_t id) {
  if (m_log == nullptr) return kOk;
  // "TempFile " + id + ": " + label
  static const char kPrefix[] = "TempFile ";
  // Ten digits hold the largest 32-bit number, 4294967295. They are produced from the last to the
  // first and copied out in reverse; the do loop still yields one digit for id 0.
  char digits[10];
  uint32_t nd = 0;
  do {
    digits[nd++] = static_cast<char>('0' + id % 10);
    id /= 10;
  } while (id != 0);
  size_t labelLength = 0;
  while (label[labelLength] != 0) ++labelLength;
  // Id 12 with label "compile" gives "TempFile 12: compile": 9 + 2 + 2 + 7 = 20 characters, plus
  // the terminator allocated below.
  const size_t length = sizeof(kPrefix) - 1 + nd + 2 + labelLength;
  char* text = nullptr;
  VX_TRY(m_alloc->MallocArray(length + 1, &text));
  size_t at = 0;
  for (size_t k = 0; k + 1 < sizeof(kPrefix); ++k) text[at++] = kPrefix[k];
  while (nd != 0) text[at++] = digits[--nd];
  text[at++] = ':';
  text[at++] = ' ';
  for (size_t k = 0; k < labelLength; ++k) text[at++] = label[k];
  text[at] = 0;
  Error err = Log(text);
  m_alloc->Free(text);
  return err;
}

// Turns a written temporary file back into an FST, in one of two ways. On demand, a cache over the
// stream fetches parts as they are used, so the stream must stay usable as long as the FST.
// Otherwise the whole file is loaded into memory in blocks.
Error FSTContextCpl::ReadBack(const VX_STREAM_IN_FUNCS* funcs, void* stream, uint32_t size, uint32_t readOption,
                              FST** out) {
  *out = nullptr;
  if ((readOption & FSTContextCplReadOnDemand) != 0) {
    FSTStreamedCompact* streamed = nullptr;
    VX_TRY(FSTStreamedCompact::CreateFromIStream(*m_alloc, *m_alloc, nullptr, funcs, stream, &streamed));
    FSTCache* cache = nullptr;
    Error err = FSTCache::Create(*m_alloc, *m_alloc, streamed, m_cacheCapacity, 0, &cache);
    streamed->DecRefCount();  // the cache holds the only reference
    VX_TRY(err);
    *out = cache;
    return kOk;
  }
  // Rounded up in 64 bits so the sum cannot wrap. With a block size of 1000, a size of 2500 gives
  // 3 blocks of 1000, 1000 and 500 bytes.
  const uint32_t n = size == 0 ? 0 : static_cast<uint32_t>((static_cast<uint64_t>(size) + m_blockSize - 1) / m_blockSize);
  uint8_t** blocks = nullptr;
  // Zeroed so that the cleanup below can run over the full array even when a later block was never
  // allocated.
  VX_TRY(m_alloc->CallocArray(n == 0 ? 1 : n, &blocks));
  Error err = kOk;
  for (uint32_t k = 0; k < n && !err; ++k) {
    const uint32_t length = k + 1 < n ? m_blockSize : size - k * m_blockSize;
    err = m_alloc->MallocArray(length, &blocks[k]);
    if (!err && (funcs->pfread == nullptr || funcs->pfread(blocks[k], 1, length, stream) != length))
      err = err_GenerateErrorData("Buffer could not fully be loaded");
  }
  if (!err && funcs->pffinished != nullptr && funcs->pffinished(stream, 0, 0) != 0)
    err = err_GenerateErrorCallback("pffinished");
  FSTCompact* compact = nullptr;
  if (!err) err = FSTCompact::CreateFromBuffers(*m_alloc, *m_alloc, nullptr, size, m_blockSize, blocks, m_alloc, &compact);
  // The blocks are freed here only on failure. On success they stay with the compact FST, which
  // was given the allocator for them.
  if (err) {
    for (uint32_t k = 0; k < n; ++k) m_alloc->Free(blocks[k]);
    m_alloc->Free(blocks);
    return err;
  }
  *out = compact;
  return kOk;
}

// Asks the caller's callbacks for a new file and then for its output functions. A missing callback
// is treated like a failing one. *id may already be set when a later step fails, and the file is
// not removed here.
Error FSTContextCpl::OpenTempWrite(const char* label, uint32_t* id, const FSTOutputFunctions** funcs, void** stream,
                                   uint32_t* word) {
  if (m_pFiles == nullptr) return err_GenerateErrorArg("temporary files");
  if (m_pFiles->pfCreate == nullptr || m_pFiles->pfCreate(m_filesUser, id) != 0)
    return err_GenerateErrorCallback("pfCreate");
  VX_TRY(TempFileLog(label, *id));
  *funcs = nullptr;
  // *funcs was cleared beforehand, so a callback that reports success without supplying functions
  // is caught as well.
  if (m_pFiles->pfGetWriteItf == nullptr || m_pFiles->pfGetWriteItf(m_filesUser, *id, funcs, stream, word) != 0 ||
      *funcs == nullptr || (*funcs)->pfwrite == nullptr)
    return err_GenerateErrorCallback("pfGetWriteItf");
  return kOk;
}

Error FSTContextCpl::OpenTempRead(uint32_t id, const VX_STREAM_IN_FUNCS** funcs, void** stream, uint32_t* word) {
  if (m_pFiles == nullptr) return err_GenerateErrorArg("temporary files");
  *funcs = nullptr;
  if (m_pFiles->pfGetReadItf == nullptr || m_pFiles->pfGetReadItf(m_filesUser, id, funcs, stream, word) != 0 ||
      *funcs == nullptr)
    return err_GenerateErrorCallback("pfGetReadItf");
  return kOk;
}

// Runs a stage through a temporary file: write the result, optionally drop the source, then load
// the file into field. This keeps source and result from being in memory together.
template <class Write>
Error FSTContextCpl::SpillThrough(const char* label, Write write, FST** release, FST** field, uint32_t readOption) {
  uint32_t id = 0;
  const FSTOutputFunctions* outFuncs = nullptr;
  void* outStream = nullptr;
  uint32_t outWord = 0;
  VX_TRY(OpenTempWrite(label, &id, &outFuncs, &outStream, &outWord));
  uint32_t size = 0;
  VX_TRY(write(*outFuncs, outStream, outWord, &size));
  // When release and field are the same, as in Flatten, the field is already empty while the file
  // is read, and a failed read leaves it null. Callers that pass null for release keep their old
  // FST until the new one is loaded.
  if (release != nullptr) Replace(release, nullptr);
  return ReadTempFile(id, size, readOption, field);
}

Error FSTContextCpl::ReadTempFile(uint32_t id, uint32_t size, uint32_t readOption, FST** field) {
  const VX_STREAM_IN_FUNCS* funcs = nullptr;
  void* stream = nullptr;
  uint32_t word = 0;
  VX_TRY(OpenTempRead(id, &funcs, &stream, &word));
  // Read first, then replace: a file that does not load keeps the field.
  FST* back = nullptr;
  VX_TRY(ReadBack(funcs, stream, size, readOption, &back));
  Replace(field, back);
  return kOk;
}

Error FSTContextCpl::Flatten(const char* label, FST** field, uint32_t spill) {
  // Every stage leaves a stored compact FST, so the next one reads stored
  // data rather than a growing stack of views.
  if (!Spills(spill)) {
    FSTCompact* compact = nullptr;
    // In memory the old FST is replaced only after the copy is complete, so a failure leaves the
    // field unchanged.
    VX_TRY(FSTCompact::CreateFromFST(*m_alloc, *m_alloc, *field, &compact));
    Replace(field, compact);
    return kOk;
  }
  // The raw pointer is enough, because the field keeps its reference until the write has finished.
  FST* source = *field;
  OOCAllocator& m = *m_alloc;
  auto write = [&m, source](const FSTOutputFunctions& funcs, void* stream, uint32_t word, uint32_t* size) {
    return WriteCompact(m, source, funcs, stream, word, size);
  };
  return SpillThrough(label, write, field, field, spill);
}

// Turns the open slots into the single FST m_pSyntax, replacing an earlier one. It does nothing
// without open slots, so the stages can call it unconditionally. Afterwards the slots are gone and
// sequences can no longer be added without a new initialisation.
Error FSTContextCpl::CloseSyntax(const char* label) {
  (void)label;
  if (m_pConcat == nullptr) return kOk;
  VX_TRY(SyntaxCommit());
  FSTNormalize* normal = nullptr;
  VX_TRY(FSTNormalize::Create(*m_alloc, *m_alloc, m_pConcat, &normal));
  Replace(&m_pSyntax, normal);
  ReleaseSlots();
  // The map must be updated before Flatten replaces the normalised view. No update follows
  // Flatten, so the code relies on the stored copy keeping the view's state numbers.
  VX_TRY(Remap(m_pSyntax, true));
  return Flatten(label, &m_pSyntax, m_options & FSTContextCplSpill);
}

Error FSTContextCpl::SetSyntax(FST* fst) {
  if (fst == nullptr) return err_GenerateErrorArg("fst");
  // The caller keeps its own reference. Taking ours before Replace also makes it harmless to pass
  // the FST that is already set.
  fst->IncRefCount();
  Replace(&m_pSyntax, fst);
  ReleaseSlots();
  return Flatten("set syntax", &m_pSyntax, m_options & FSTContextCplSpill);
}

// Closes the syntax and rewrites it with the transcription id ranges given, using the options kept
// from the syntax initialisation. In the spilled case null is passed for release, so the old
// syntax survives until the result has been read back.
Error FSTContextCpl::SyntaxInsertTranscriptions(const FSTTranscriptionIdRange* map, uint32_t entries) {
  VX_TRY(CloseSyntax("close pre-insert transcriptions"));
  if (m_pSyntax == nullptr) return err_GenerateErrorState(0);
  if (Spills(m_options & FSTContextCplSpill)) {
    OOCAllocator& m = *m_alloc;
    FST* syntax = m_pSyntax;
    const uint32_t options = m_syntaxOptions;
    auto write = [&](const FSTOutputFunctions& funcs, void* stream, uint32_t word, uint32_t* size) {
      return FSTSyntaxCompileToOStream(m, syntax, map, entries, options, funcs, stream, word, size);
    };
    VX_TRY(SpillThrough("insert transcriptions", write, nullptr, &m_pSyntax, m_options));
  } else {
    FST* out = nullptr;
    VX_TRY(FSTSyntaxCompile(*m_alloc, m_pSyntax, map, entries, m_syntaxOptions, &out));
    Replace(&m_pSyntax, out);
  }
  return Remap(m_pSyntax, true);
}

// The common chain for syntax and search FST. Minimisation expects sorted input, so the sort comes
// first and is stored before it is read. The texts are start and done messages for sort, minimise
// and normalise in turn. The result is still a normalising view, which callers flatten.
Error FSTContextCpl::SortMinimizeNormalize(FST** field, uint32_t sortType, const char* label,
                                           const char* const texts[6]) {
  VX_TRY(Log(texts[0]));
  FSTSort* sorted = nullptr;
  VX_TRY(FSTSort::Create(*m_alloc, *m_alloc, *field, sortType, &sorted));
  Replace(field, sorted);
  // Each of the three steps renumbers states, so the map follows each one separately; leaving one
  // out would make the later translations start from the wrong ids.
  VX_TRY(Remap(*field, true));
  VX_TRY(Flatten(label, field, m_options));
  VX_TRY(Log(texts[1]));
  VX_TRY(Log(texts[2]));
  FSTMapStates* minimal = nullptr;
  VX_TRY(FSTMinimizeSorted(*m_alloc, *field, &minimal));
  Replace(field, minimal);
  VX_TRY(Remap(*field, true));
  VX_TRY(Log(texts[3]));
  VX_TRY(Log(texts[4]));
  FSTNormalize* normal = nullptr;
  VX_TRY(FSTNormalize::Create(*m_alloc, *m_alloc, *field, &normal));
  Replace(field, normal);
  VX_TRY(Remap(*field, true));
  return Log(texts[5]);
}

Error FSTContextCpl::MinimizeSyntax() {
  static const char* const kTexts[6] = {"Start pre-minimize sort syntax FST", "Pre-minimize sort syntax FST",
                                        "Start minimize syntax FST",          "Minimize syntax FST",
                                        "Start normalize syntax FST",         "Normalize syntax FST"};
  VX_TRY(CloseSyntax("close pre-minimize syntax"));
  if (m_pSyntax == nullptr) return err_GenerateErrorState(0);
  // m_options is passed on whole here, so the read-on-demand bit also takes effect when a spilled
  // result is read back.
  VX_TRY(SortMinimizeNormalize(&m_pSyntax, FSTSortInputOutput, "post-sort/pre-minimize syntax", kTexts));
  VX_TRY(Log("Start flatten syntax FST"));
  VX_TRY(Flatten("post-minimize syntax", &m_pSyntax, m_options));
  return Log("Flatten syntax FST");
}

// Combines syntax and lexicon into the search FST and uses both up: on success m_pSyntax and
// m_pLex are null, and a further compilation needs new ones. The syntax's properties decide
// between the direct compilation and the sorted path through FSTCompiler.
Error FSTContextCpl::CompileFst(FSTWeight wordTransitionPenalty, uint32_t compileFlags) {
  VX_TRY(CloseSyntax("close pre-compile syntax"));
  if (m_pSyntax == nullptr || m_pLex == nullptr) return err_GenerateErrorState(0);
  m_compileOptions = compileFlags;
  const uint8_t tagLoop = (compileFlags & FSTContextCplCompileTagLoop) != 0 ? 1 : 0;
  if ((m_pSyntax->GetProperties() & FSTContextCplGrammarCompilerProperty) == 0) {
    if (Spills(m_options & FSTContextCplSpill)) {
      OOCAllocator& m = *m_alloc;
      FST* syntax = m_pSyntax;
      FSTTranscriptions* lex = m_pLex;
      auto write = [&](const FSTOutputFunctions& funcs, void* stream, uint32_t word, uint32_t* size) {
        return FSTCompileToOStream(m, syntax, lex, wordTransitionPenalty, tagLoop, funcs, stream, word, size);
      };
      VX_TRY(SpillThrough("compile", write, &m_pSyntax, &m_pSearch, m_options));
    } else {
      FST* out = nullptr;
      VX_TRY(FSTCompile(*m_alloc, m_pSyntax, m_pLex, wordTransitionPenalty, tagLoop, &out));
      Replace(&m_pSyntax, nullptr);
      Replace(&m_pSearch, out);
    }
    m_pLex->DecRefCount();
    m_pLex = nullptr;
    VX_TRY(Remap(m_pSearch, true));
  } else {
    VX_TRY(Log("Start pre-compile sort syntax FST"));
    FSTSort* sorted = nullptr;
    // This path sorts the syntax first and stores the sorted form, so the compiler below works on
    // stored arcs.
    VX_TRY(FSTSort::Create(*m_alloc, *m_alloc, m_pSyntax, FSTSortInputOutput, &sorted));
    Replace(&m_pSyntax, sorted);
    VX_TRY(Remap(m_pSyntax, true));
    VX_TRY(Flatten("post-sort/pre-compile syntax", &m_pSyntax, m_options & FSTContextCplSpill));
    VX_TRY(Log("Pre-compile sort syntax FST"));
    FSTCompiler* compiler = nullptr;
    VX_TRY(FSTCompiler::Create(*m_alloc, *m_alloc, m_pSyntax, m_pLex, wordTransitionPenalty, &compiler));
    // The switch is set before the map update walks the compiler's states, so that walk already
    // sees the chosen behaviour.
    if (tagLoop != 0) compiler->SetTagLoopSwitch(1);
    // Syntax and lexicon are released while the compiler view has not been flattened yet, which
    // relies on the view holding references to both.
    Replace(&m_pSyntax, nullptr);
    m_pLex->DecRefCount();
    m_pLex = nullptr;
    Replace(&m_pSearch, compiler);
    VX_TRY(Remap(m_pSearch, true));
    VX_TRY(Flatten("post-compile syntax", &m_pSearch, m_options & FSTContextCplSpill));
  }
  // The look-ahead step is optional and works on the finished search FST; it is a stage like the
  // others, with its own map update and flattening.
  if ((compileFlags & FSTContextCplCompileLookAhead) == 0) return kOk;
  VX_TRY(Log("Start look-ahead smear search FST"));
  FSTLookAhead* smeared = nullptr;
  VX_TRY(FSTLookAhead::Create(*m_alloc, *m_alloc, m_pSearch, &smeared));
  Replace(&m_pSearch, smeared);
  VX_TRY(Remap(m_pSearch, true));
  VX_TRY(Flatten("", &m_pSearch, m_options & FSTContextCplSpill));
  return Log("look-ahead smear search");
}

Error FSTContextCpl::OptimizeFst() {
  static const char* const kTexts[6] = {"Start pre-minimize sort search FST", "Pre-minimize sort search FST",
                                        "Start minimize sorted search FST",   "Minimize sorted search FST",
                                        "Start normalize search FST",         "Normalize search FST"};
  if (m_pSearch == nullptr) return err_GenerateErrorState(0);
  // A transducer is sorted by input and output labels, other types by input alone.
  const uint32_t sortType = m_pSearch->GetType() == FSTTypeTransducer ? FSTSortInputOutput : FSTSortInput;
  VX_TRY(SortMinimizeNormalize(&m_pSearch, sortType, "post-sort/pre-minimize search", kTexts));
  return Flatten("post-optimize flattening", &m_pSearch, m_options);
}

// Only the field changes: the FST is neither flattened nor followed by the map, and an existing
// syntax stays. FetchBuffer then prefers this FST to the syntax.
Error FSTContextCpl::SetSearch(FST* fst) {
  if (fst == nullptr) return err_GenerateErrorArg("fst");
  fst->IncRefCount();
  Replace(&m_pSearch, fst);
  return kOk;
}

// Converts the FST in field into another stored format. The field changes only after the closing
// message succeeded; if the log callback refuses, the new FST is released and the old one stays.
template <class Make>
Error FSTContextCpl::Compress(FST** field, const char* start, const char* done, bool remap, Make make) {
  VX_TRY(Log(start));
  FST* out = nullptr;
  VX_TRY(make(*field, &out));
  Error err = Log(done);
  if (err) {
    out->DecRefCount();
    return err;
  }
  Replace(field, out);
  if (remap) m_map.Remap(*field);
  return kOk;
}

// Converts the current FST to the requested format and copies it into a new buffer. The converted
// FST stays in its field, so a later fetch or stage starts from it. If several format flags are
// set, the first one tested below wins; without one the flat format is used.
Error FSTContextCpl::FetchBuffer(uint32_t formatFlags, uint8_t** buffer, uint32_t* size) {
  *buffer = nullptr;
  *size = 0;
  FST** field = m_pSearch != nullptr ? &m_pSearch : &m_pSyntax;
  if (*field == nullptr && m_pConcat != nullptr) {
    // The concatenation now sits in two fields that are each released separately, so it needs a
    // second reference.
    m_pConcat->IncRefCount();
    m_pSyntax = m_pConcat;
    field = &m_pSyntax;
  }
  if (*field == nullptr) return err_GenerateErrorState(0);
  VX_TRY(Log("Start compress FST"));
  OOCAllocator& m = *m_alloc;
  if ((formatFlags & FSTContextCplFormatFieldSyntax) != 0) {
    VX_TRY(Compress(field, "Start compress FST (fieldsyntax)", "Compress FST (fieldsyntax)", true,
                    [&m](FST* f, FST** out) {
      FSTFieldSyntax* p = nullptr;
      VX_TRY(FSTFieldSyntax::CreateFromFST(m, m, f, &p));
      *out = p;
      return kOk;
    }));
  } else if ((formatFlags & FSTContextCplFormatPacked3) != 0) {
    VX_TRY(Compress(field, "Start compress FST (packed3)", "Compress FST (packed3)", true,
                    [&m](FST* f, FST** out) {
      FSTPacked3* p = nullptr;
      VX_TRY(FSTPacked3::CreateFromFST(m, m, f, 0, &p));
      *out = p;
      return kOk;
    }));
  } else if ((formatFlags & FSTContextCplFormatPacked2) != 0) {
    VX_TRY(Compress(field, "Start compress FST (packed2)", "Compress FST (packed2)", true, [&m](FST* f, FST** out) {
      // The packed2 format is built from a view that limits the number of arcs per state. The
      // limiter is needed only for the construction and is released on both outcomes.
      FSTNumArcLimiter* limiter = nullptr;
      VX_TRY(FSTNumArcLimiter::Create(m, m, f, FSTContextCplPacked2ArcLimit, &limiter));
      FSTPacked2* p = nullptr;
      Error err = FSTPacked2::CreateFromFST(m, m, limiter, &p);
      limiter->DecRefCount();
      *out = p;
      return err;
    }));
  } else {
    // The flat format is the one conversion without a map update, so state ids recorded so far are
    // taken to hold for it unchanged.
    VX_TRY(Compress(field, "Start compress FST (flat)", "Compress FST (flat)", false,
                    [&m](FST* f, FST** out) {
      FSTFlat* p = nullptr;
      VX_TRY(FSTFlat::CreateFromFST(m, m, f, &p));
      *out = p;
      return kOk;
    }));
  }
  VX_TRY(Log("Compress FST"));
  VX_TRY(Log("Start fill buffer"));
  uint32_t needed = 0;
  // The first call, with a null buffer, only asks for the size; the second one writes. At least
  // one byte is allocated, so an empty result still has a buffer to return.
  VX_TRY((*field)->FillBuffer(nullptr, &needed));
  uint8_t* bytes = nullptr;
  VX_TRY(m_alloc->MallocArray(needed == 0 ? 1 : needed, &bytes));
  uint32_t written = needed;
  Error err = (*field)->FillBuffer(bytes, &written);
  if (!err) err = Log("Fill buffer");
  if (err) {
    m_alloc->Free(bytes);
    return err;
  }
  *buffer = bytes;
  *size = written;
  return kOk;
}

Error FSTContextCpl::FetchTaggedNodesFromLevel(uint32_t level, uint32_t tagLevel, bool statesOnly,
                                               bool countEveryState, bool withLevelState, uint32_t** out,
                                               uint32_t* words) {
  *out = nullptr;
  *words = 0;
  // Closing first makes the ids refer to the finished syntax rather than the slots. If there is no
  // FST at all, the result is null and 0 without an error.
  VX_TRY(CloseSyntax("close syntax to get injection states"));
  FST* fst = m_pSearch != nullptr ? m_pSearch : m_pSyntax;
  if (fst == nullptr) return kOk;
  return FSTFetchTaggedNodesFromLevel(fst, *m_alloc, level, tagLevel, statesOnly, countEveryState, withLevelState, out,
                                      words);
}

Error FSTContextCpl::SaveBuffer(uint32_t formatFlags, uint32_t* fileId, uint32_t* size) {
  *size = 0;
  const FSTOutputFunctions* funcs = nullptr;
  void* stream = nullptr;
  uint32_t word = 0;
  // The file is opened before the FST is converted, so a missing file callback is reported before
  // the costly part. *fileId can therefore be set even when the method fails later.
  VX_TRY(OpenTempWrite("SaveBuffer", fileId, &funcs, &stream, &word));
  uint8_t* buffer = nullptr;
  uint32_t bytes = 0;
  VX_TRY(FetchBuffer(formatFlags, &buffer, &bytes));
  Error err = kOk;
  // Elements of one byte make the returned count a number of bytes; a short write is a resource
  // error, and the finishing callback is then not called.
  if (funcs->pfwrite(buffer, 1, bytes, stream) != bytes) err = err_GenerateErrorResource();
  if (!err && funcs->pffinished != nullptr && funcs->pffinished(stream, 0) != 0)
    err = err_GenerateErrorCallback("pffinished");
  ReturnBuffer(buffer);
  VX_TRY(err);
  *size = bytes;
  return kOk;
}

Error FSTContextCpl::SaveSearchFst(uint32_t* fileId, uint32_t* size) {
  *size = 0;
  if (m_pSearch == nullptr) return err_GenerateErrorState(0);
  const FSTOutputFunctions* funcs = nullptr;
  void* stream = nullptr;
  uint32_t word = 0;
  VX_TRY(OpenTempWrite("SaveSearchFst", fileId, &funcs, &stream, &word));
  // Writes a compact copy and leaves m_pSearch as it is. The caller needs both the file id and the
  // size to load it again with LoadSearchFst.
  return WriteCompact(*m_alloc, m_pSearch, *funcs, stream, word, size);
}

// The size must be the one reported when the file was written, since it determines how many bytes
// are read in block mode. A file that does not load keeps the current search FST. The null-word
// map is not changed.
Error FSTContextCpl::LoadSearchFst(uint32_t fileId, uint32_t size, uint32_t compileFlags) {
  VX_TRY(ReadTempFile(fileId, size, m_options, &m_pSearch));
  m_compileOptions = compileFlags;
  return kOk;
}

Error FSTContextCpl::DumpFst(uint32_t which, const FSTOutputFunctions& funcs, void* stream, uint32_t word) {
  FST* fst = nullptr;
  // Selector 1 prefers the open slots to the closed syntax, and 2 is the search FST. Other values,
  // or a field that is empty, write nothing and succeed.
  if (which == 1) fst = m_pConcat != nullptr ? static_cast<FST*>(m_pConcat) : m_pSyntax;
  else if (which == 2) fst = m_pSearch;
  if (fst == nullptr) return kOk;
  if (funcs.pfwrite == nullptr) return err_GenerateErrorArg("output functions");
  uint32_t size = 0;
  return WriteCompact(*m_alloc, fst, funcs, stream, word, &size);
}

}  // namespace orvex

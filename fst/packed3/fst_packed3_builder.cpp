// FSTPacked3Builder: one conversion of a source FST into a packed3 buffer,
// with its state-writing loop, the format writer base and the DUMMY writer.
#include "fst/packed3/fst_packed3_builder.h"

#include <cstring>

#include "fst/packed3/fst_packed3_cnc.h"
#include "platform/containers/growth.h"

namespace orvex {

namespace {

constexpr uint32_t kQfstMagic = 0x54534651u;  // "QFST"

// The returned pointer leads into the pool's own storage, so a write through it changes the pool's
// element; AppendU32 and the traversal lists below hold plain 32-bit ids that are read this way.
uint32_t* U32At(dpmemblock* pool, uint32_t i) { return static_cast<uint32_t*>(dpmemblock_ElementAt(pool, i)); }

Error AppendU32(dpmemblock* pool, uint32_t value) {
  void* p = nullptr;
  VX_TRY(dpmemblock_GetNewElement(pool, &p, nullptr));
  *static_cast<uint32_t*>(p) = value;
  return kOk;
}

// The single arc's target of a chain state fetched with query 8.
Error NextInChain(FST* fst, uint32_t id, uint32_t* next) {
  FSTState* s = nullptr;
  Error err = fst->FetchState(id, FSTQueryAny, &s);
  *next = FSTNoStateId;
  // The target has to be read before GiveBack hands the state over. A failed query or a state
  // without arcs leaves FSTNoStateId in *next, which the callers' loops test for in order to stop.
  if (!err && s != nullptr) {
    if (s->nbrEpsilonArcs != 0)
      *next = s->epsilonArcs[0].target;
    else if (s->nbrArcs != 0)
      *next = s->arcs[0].target;
  }
  FSTPacked3_GiveBack(err, s);
  return err;
}

// Indexed by format id, so the order must follow enum FSTPacked3Format. Entry 0 is null because
// ConvertFST replaces the automatic format with a real one before it looks here.
const char* const kRefusal[] = {nullptr,
                                "Cannot encode FST in format DUMMY",
                                "Cannot encode FST in format CNC",
                                "Cannot encode FST in format SLM",
                                "Cannot encode FST in format GENERIC",
                                "Cannot encode FST in format VDE"};

}  // namespace

// ---- helpers

uint32_t FSTPacked3Builder_GetBytes(uint32_t value) {
  // Zero still takes one byte. 255 gives 1, 256 gives 2, 65536 gives 3 and 0x1000000 gives 4.
  return value < 0x100u ? 1 : value < 0x10000u ? 2 : value < 0x1000000u ? 3 : 4;
}

uint32_t FSTPacked3Builder_VersionFor(uint32_t maxStateId) {
  return maxStateId > FSTPacked3Version1MaxStateId ? 2 : 1;
}

int FSTPacked3Builder_ArcCompare(const void* a, const void* b) { return FSTPacked3Builder_ArcOrder(a, b); }

// Tells whether a format can represent a source with these statistics. It serves both the
// automatic choice and the check of a format the caller asked for, so the two cannot disagree.
bool FSTPacked3_Accepts(uint32_t format, const FSTPacked3Statistics& s) {
  // The range -2 to 65533 holds exactly 65536 values, as many as 16 bits can tell apart.
  const bool inputs = s.minInput >= -2 && s.maxInput <= 65533;
  const bool finalsZero = s.maxFinalWeight == 0 && s.minFinalWeight == 0;
  switch (format) {
    case FSTPacked3FormatDummy:
      return true;
    case FSTPacked3FormatCnc:
      return s.type == FSTTypeTransducer && inputs && s.maxArcWeight == 0 && s.minArcWeight == 0 && finalsZero;
    case FSTPacked3FormatVde:
      return s.type == FSTTypeTransducer && inputs && s.zeroOrCommonWeights != 0 && finalsZero;
    // The step is tested apart from the range: weights 16000 and -16000 both lie within 16383 of
    // zero, yet going from one to the other is a step of 32000.
    case FSTPacked3FormatSlm:
      // Weight fields hold differences of consecutive weights: those must fit as well.
      return s.type == FSTTypeTransducer && inputs && s.minArcWeight >= -16383 && s.maxArcWeight <= 16383 &&
             s.minFinalWeight >= -16383 && s.maxFinalWeight <= 16383 && s.maxWeightStep <= 16383;
    case FSTPacked3FormatGeneric:
      return s.type == FSTTypeTransducer;
    default:
      return false;
  }
}

// Takes the first format in kOrder that accepts the source. GENERIC accepts any transducer and
// must therefore stay last, or the formats after it would never be chosen. DUMMY is not in the
// list, so a source that is no transducer yields FSTPacked3FormatAutomatic, which ConvertFST turns
// into a data error.
uint32_t FSTPacked3_ChooseFormat(const FSTPacked3Statistics& stats) {
  static const uint32_t kOrder[] = {FSTPacked3FormatCnc, FSTPacked3FormatVde, FSTPacked3FormatSlm,
                                    FSTPacked3FormatGeneric};
  for (uint32_t f : kOrder)
    if (FSTPacked3_Accepts(f, stats)) return f;
  return FSTPacked3FormatAutomatic;
}

// ---- format writer base

Error FSTPacked3FormatWriter::AddForwardRef(dpmemblock* forward, uint32_t position, uint32_t target, uint32_t kind) {
  // The position is the byte offset of the field to fill in later. Kind is handed back unchanged
  // to the writer's UpdateTarget once the target's id is known.
  void* p = nullptr;
  VX_TRY(dpmemblock_GetNewElement(forward, &p, nullptr));
  *static_cast<FSTPacked3ForwardRef*>(p) = FSTPacked3ForwardRef{position, target, kind};
  return kOk;
}

// Builds the order in which states are written: the traversal's finish order, but with a chain's
// states kept together from head to end. The caller owns the returned pool. On success the
// context's own list is cleared, so this can run once per traversal.
Error FSTPacked3FormatWriter::FetchSortedStateIds(FSTPacked3DfsContext* context, const FSTPacked3ChainInfo* chains,
                                                  dpmemblock** out) {
  *out = nullptr;
  const uint32_t maxId = chains->MaxStateId();
  dpmemblock* order = nullptr;
  VX_TRY(dpmemblock_Create(m_pHeap, sizeof(uint32_t), FSTPacked3PoolBlock, &order));
  uint8_t* seen = nullptr;
  Error err = m_pHeap->CallocArray(static_cast<size_t>(maxId) + 1, &seen);
  dpmemblock* finish = context->FinishOrder();
  const uint32_t n = dpmemblock_GetElementCount(finish);
  for (uint32_t i = 0; !err && i < n; ++i) {
    const uint32_t s = *U32At(finish, i);
    // A state is skipped when an earlier chain walk already placed it. With the chain 5, 6, 7 and
    // state 7 met first, the walk appends 5, 6, 7, and the later meetings with 5 and 6 end here.
    if (s > maxId || seen[s] != 0) continue;
    const uint32_t head = chains->ChainHead(s);
    if (head == FSTNoStateId) {
      seen[s] = 1;
      err = AppendU32(order, s);
      continue;
    }
    // The whole chain from its head, following single arcs.
    uint32_t cur = head;
    // The test against maxId also stops the walk when NextInChain returned FSTNoStateId, which
    // would otherwise index far outside seen.
    for (uint32_t k = chains->ChainLength(head); !err && k > 0 && cur <= maxId; --k) {
      seen[cur] = 1;
      err = AppendU32(order, cur);
      if (!err) err = NextInChain(m_pFst, cur, &cur);
    }
  }
  m_pHeap->Free(seen);
  if (err) {
    dpmemblock_Free(order);
    return err;
  }
  context->ClearSortedStates();
  *out = order;
  return kOk;
}

// ---- DUMMY writer

Error FSTPacked3DummyWriter::InitWrite() {
  // DUMMY ids count 4-byte words from this point, so it must be taken after the section's index
  // words and before the first record. If record 0 is final and has two arcs, it takes 1 + 1 + 4 =
  // 6 words and the next state gets id 6.
  m_recordsBase = m_pBuilder->Position() / 4;
  return kOk;
}

Error FSTPacked3DummyWriter::GetChainCost(uint32_t, uint32_t nbrStates, uint32_t, uint32_t* bytes) {
  // Three words for a state with one arc: flags with count, table row and target. A chain of 3
  // costs 36 bytes. The product is formed in 64 bits and capped, so that a huge chain looks
  // expensive instead of wrapping to a small cost.
  const uint64_t b = 12ull * nbrStates;
  *bytes = b >= FSTNoStateId ? FSTNoStateId : static_cast<uint32_t>(b);
  return kOk;
}

// The format has no shorter form for chains, so the flag for the last state is ignored and each
// state gets a full record.
Error FSTPacked3DummyWriter::WriteChainState(FSTState* state, bool, dpmemblock* forward, uint32_t* id) {
  return WriteNonChainState(state, forward, id);
}

Error FSTPacked3DummyWriter::WriteNonChainState(FSTState* state, dpmemblock* forward, uint32_t* id) {
  const uint64_t n = static_cast<uint64_t>(state->nbrEpsilonArcs) + state->nbrArcs;
  // The count shares its word with the flags in the top four bits; a larger count would run into
  // them.
  if (n > FSTPacked3DummyArcCountMask)
    return err_GenerateErrorLimit("Cannot create FSTPacked3/dummy buffer: too many arcs in state");
  *id = m_pBuilder->Position() / 4 - m_recordsBase;
  // Mapped before the arcs are written, so that an arc back to this same state finds its id and
  // needs no forward reference.
  m_pBuilder->SetMappedId(state->stateId, *id);
  const uint32_t flags = state->Flags();
  VX_TRY(m_pBuilder->PutU32(flags | static_cast<uint32_t>(n)));
  // The weight word exists just for final states. A reader must test the flag before it can tell
  // where the arcs begin.
  if ((flags & FSTFlagStateIsFinal) != 0) VX_TRY(m_pBuilder->PutU32(static_cast<uint32_t>(state->finalWeight)));
  for (uint32_t i = 0; i < n; ++i) {
    // Epsilon arcs come first, then the others, numbered as one sequence. With 2 epsilon arcs, i =
    // 3 reads arcs[1].
    const FSTArc& a = i < state->nbrEpsilonArcs ? state->epsilonArcs[i] : state->arcs[i - state->nbrEpsilonArcs];
    uint32_t row = 0;
    VX_TRY(m_pTable->FindOrAdd(a.input, a.output, a.weight, &row));
    ++m_pTable->Row(row)->useCount;
    VX_TRY(m_pBuilder->PutU32(row));
    const uint32_t target = m_pBuilder->MappedId(a.target);
    // The managed bit is set both in the entry of a managed state and in FSTNoStateId, the entry
    // of a state not yet written. Neither has its final id at this point, so both take the forward
    // path.
    if ((target & FSTPacked3MapManaged) == 0) {
      VX_TRY(m_pBuilder->PutU32(target));
    } else {
      // Recorded before the placeholder is written, while Position() is still the offset of that
      // word; after PutU32 it would point at the next arc.
      VX_TRY(AddForwardRef(forward, m_pBuilder->Position(), a.target, 0));
      VX_TRY(m_pBuilder->PutU32(FSTNoStateId));
    }
  }
  return kOk;
}

Error FSTPacked3DummyWriter::UpdateTarget(uint32_t, uint32_t id, uint32_t position, uint32_t) {
  return m_pBuilder->Patch(position, id);
}

// ---- builder

FSTPacked3Builder::~FSTPacked3Builder() {
  m_pHeap->Free(m_pParams);
  m_pHeap->Free(m_pStateMap);
}

// Writes the full 72-byte header at once, so that section data starts behind it. Offsets, sizes
// and the format stay zero here, and ConvertFST patches them as they become known. Without an own
// stream, the base's Init is left out and output goes through the functions given at construction.
Error FSTPacked3Builder::Init(bool ownStream) {
  if (ownStream) VX_TRY(FSTBufferBuilder::Init());
  const uint32_t words[7] = {kQfstMagic, 1, FSTClassPacked3, FSTTypeTransducer, 0, 0, FSTPacked3EncodingVersion};
  uint8_t header[FSTPacked3HeaderSize] = {};
  for (uint32_t i = 0; i < 7; ++i) vx_PutU32LE(header + 4 * i, words[i]);
  return Write(header, sizeof header);
}

Error FSTPacked3Builder::Create(OOCAllocator& mem, OOCAllocator& heap, FSTPacked3Builder** out) {
  return OOC_CreateObject(
      mem, out, [](FSTPacked3Builder* b) { return b->Init(true); }, heap);
}

Error FSTPacked3Builder::CreateToStream(OOCAllocator& mem, OOCAllocator& heap, const FSTOutputFunctions& funcs,
                                        void* stream, uint32_t word, FSTPacked3Builder** out) {
  return OOC_CreateObject(
      mem, out, [](FSTPacked3Builder* b) { return b->Init(false); }, heap, funcs, stream, word);
}

Error FSTPacked3Builder::PutU32(uint32_t value) {
  uint8_t w[4];
  vx_PutU32LE(w, value);
  return Write(w, 4);
}

// Overwrites bytes already written and then seeks back to Position(), because the next Write
// continues from the stream's current place. Without the last seek, later output would land on top
// of earlier sections.
Error FSTPacked3Builder::PatchBytes(uint32_t offset, const uint8_t* data, uint32_t n) {
  if (m_funcs.pfseek(m_pStream, static_cast<long>(offset), 0) != 0) return err_GenerateErrorCallback("pfseek");
  if (m_funcs.pfwrite(data, 1, n, m_pStream) != n) return err_GenerateErrorCallback("pfwrite");
  if (m_funcs.pfseek(m_pStream, static_cast<long>(Position()), 0) != 0) return err_GenerateErrorCallback("pfseek");
  return kOk;
}

// Pads up to the next multiple of 4: at position 89 three fill bytes bring it to 92, while at 88
// nothing is written.
Error FSTPacked3Builder::Align() {
  static const uint8_t kFill = 0xAB;
  while (Position() % 4 != 0) VX_TRY(Write(&kFill, 1));
  return kOk;
}

// Pairs are stored in the order they are added and ids are not checked for duplicates.
// GetParameter returns the first match, so a second value for the same id would never be read.
Error FSTPacked3Builder::AddParameter(uint32_t id, uint32_t value) {
  VX_TRY(vx_EnsureCapacityOf(*m_pHeap, &m_pParams, &m_paramCapacity, m_nbrParams + 1));
  m_pParams[m_nbrParams++] = Parameter{id, value};
  return kOk;
}

// Turns the interleaved array, map entry and target row in turn, into a plain array of map
// entries, and drops the rows. Call it when the writer no longer needs target rows. A second call
// does nothing, since the shift is then 0.
Error FSTPacked3Builder::CompactStateMap() {
  if (m_mapShift == 0) return kOk;
  // Entry i moves from word 2i to word i: no entry is overwritten before it is read.
  for (uint32_t i = 1; i < m_mapCount; ++i) m_pStateMap[i] = m_pStateMap[2 * static_cast<size_t>(i)];
  // From here on entry i is word i, which the direct indexing of m_pStateMap in ConvertFST and the
  // caller of ReleaseStateMap rely on.
  m_mapShift = 0;
  m_rowCount = 0;
  if (m_mapCount != 0) VX_TRY(m_pHeap->ReallocArray(&m_pStateMap, m_mapCount));
  return kOk;
}

// Passes ownership of the map to the caller together with the allocator that must free it. The map
// is compacted first, so the caller can index it by source id. The builder's fields are then
// cleared so that its destructor does not free the same memory.
Error FSTPacked3Builder::ReleaseStateMap(uint32_t** map, uint32_t* count, OOCAllocator** alloc) {
  VX_TRY(CompactStateMap());
  *map = m_pStateMap;
  *count = m_mapCount;
  *alloc = m_pStateMap != nullptr ? m_pHeap : nullptr;
  m_pStateMap = nullptr;
  m_mapCount = 0;
  return kOk;
}

Error FSTPacked3Builder::MakeWriter(FST* fst, const FSTPacked3Statistics& stats,
                                    FSTPacked3TableRecord* const* tables, FSTPacked3RunTable* runs,
                                    dpmemblock* candidates, FSTPacked3FormatWriter** out) {
  *out = nullptr;
  // Puts the smallest positive output at 1 above the base: with a minimum of 500 the base is 499.
  // ConvertFST computes the same value again for the parameter that readers use, so both places
  // must change together.
  const uint32_t outputBase = static_cast<uint32_t>(stats.minPositiveOutput) - 1;
  switch (m_format) {
    case FSTPacked3FormatDummy: {
      FSTPacked3DummyWriter* w = nullptr;
      VX_TRY(OOC_NewObject(*m_pHeap, &w, *m_pHeap, fst, this, tables[0]));
      *out = w;
      return kOk;
    }
    case FSTPacked3FormatCnc: {
      FSTPacked3CncWriter* w = nullptr;
      VX_TRY(OOC_NewObject(*m_pHeap, &w, *m_pHeap, fst, this, tables[0], tables[1], runs, candidates,
                           outputBase));
      *out = w;
      return kOk;
    }
    case FSTPacked3FormatSlm: {
      FSTPacked3SlmWriter* w = nullptr;
      VX_TRY(OOC_NewObject(*m_pHeap, &w, *m_pHeap, fst, this, tables[0], tables[1], runs, candidates,
                           outputBase));
      *out = w;
      return kOk;
    }
    case FSTPacked3FormatGeneric: {
      FSTPacked3GenericWriter* w = nullptr;
      VX_TRY(OOC_NewObject(*m_pHeap, &w, *m_pHeap, fst, this, tables[0], tables[1], runs, candidates,
                           stats, outputBase));
      *out = w;
      return kOk;
    }
    case FSTPacked3FormatVde: {
      FSTPacked3VdeWriter* w = nullptr;
      VX_TRY(OOC_NewObject(*m_pHeap, &w, *m_pHeap, fst, this, tables[0], tables[1], runs, candidates,
                           outputBase, stats.commonWeight));
      *out = w;
      return kOk;
    }
    default:
      return err_GenerateErrorNotSupported("packed3 format writer not available");
  }
}

namespace {

// The table types of each format, in directory order; the third of the
// compressed formats is the multi-arc table.
struct FormatTables {
  // A count of 1 means the DUMMY layout with one label table, and 3 means two label tables and the
  // multi-arc table. ConvertFST derives which tables to create from this.
  uint32_t count;
  uint32_t types[3];
};
FormatTables TablesOf(uint32_t format) {
  if (format == FSTPacked3FormatDummy) return {1, {FSTPacked3TableWideArcLabel, 0, 0}};
  const FSTPacked3FamilyTables t = FSTPacked3_FamilyTables(format);
  return {3, {t.input, t.arc, t.run}};
}

// Everything one conversion allocates besides the builder's own fields.
struct Conversion {
  // All other members are allocated from this heap, so it must be set before any of them.
  // ConvertFST returns early on errors and leaves the release to the destructor; a member it frees
  // sooner has to be set to null.
  OOCAllocator* heap;
  dpmemblock* candidates = nullptr;
  FSTPacked3DfsContext* context = nullptr;
  FSTPacked3ChainInfo* chains = nullptr;
  FSTPacked3Managed* managed = nullptr;
  FSTPacked3TableRecord* tables[2] = {};
  FSTPacked3RunTable* runs = nullptr;
  FSTPacked3FormatWriter* writer = nullptr;
  FSTPacked3SortedArcs* sorted = nullptr;
  const FSTPacked3SortedArcs** sortedSlot = nullptr;  // the builder's view of `sorted`
  ~Conversion() {
    // The builder's pointer is cleared first, so it never refers to the sorted arcs after they are
    // freed. The writer goes before the tables because it was built with pointers to them.
    if (sortedSlot != nullptr) *sortedSlot = nullptr;
    if (sorted != nullptr) OOC_DeleteRaw(*heap, sorted);
    if (writer != nullptr) OOC_DeleteRaw(*heap, writer);
    for (FSTPacked3TableRecord* t : tables) OOC_DeleteRaw(*heap, t);
    OOC_DeleteRaw(*heap, runs);
    OOC_DeleteRaw(*heap, managed);
    if (chains != nullptr) OOC_DeleteRaw(*heap, chains);
    if (context != nullptr) OOC_DeleteRaw(*heap, context);
    dpmemblock_Free(candidates);
  }
};

}  // namespace

// Runs a whole conversion in a fixed order: traversal and statistics, format, direct states,
// managed chains, tables, parameters, and last the header fields. The order matters because
// managed ids start after the last direct id, and the parameters hold totals that are known only
// at the end.
Error FSTPacked3Builder::ConvertFST(FST* fst) {
  if (fst == nullptr) return err_GenerateErrorArg("fst");
  if (m_format > FSTPacked3FormatVde) return err_GenerateErrorInternal();
  uint32_t initial = FSTNoStateId;
  VX_TRY(fst->GetInitialStateId(&initial));
  // Parameter 1 names the initial state: a source without one has nothing to name.
  if (initial == FSTNoStateId) return err_GenerateErrorData("Cannot encode FST without initial state");

  Conversion conv;
  conv.heap = m_pHeap;
  VX_TRY(dpmemblock_Create(m_pHeap, sizeof(FSTPacked3TargetCandidate), FSTPacked3PoolBlock, &conv.candidates));
  VX_TRY(FSTPacked3DfsContext::Create(*m_pHeap, *m_pHeap, fst, &conv.context));
  uint32_t sourceMax = FSTNoStateId;
  VX_TRY(fst->GetMaxStateId(&sourceMax));
  // FSTNoStateId means the source gave no largest id. Adding 1 to it would wrap, so the
  // reservation is left out in that case.
  if (sourceMax != FSTNoStateId) VX_TRY(conv.context->ReserveSteps(sourceMax + 1));
  // Every format but DUMMY writes arc records from sorted arcs: the
  // traversal keeps them as it meets the states.
  if (m_format != FSTPacked3FormatDummy) {
    // The automatic format gets sorted arcs too, although it is not resolved yet: the automatic
    // choice never ends in DUMMY, so they will be needed.
    VX_TRY(OOC_NewObject(*m_pHeap, &conv.sorted, *m_pHeap));
    if (sourceMax != FSTNoStateId) VX_TRY(conv.sorted->Reserve(sourceMax + 1));
    conv.context->SetSortedArcs(conv.sorted);
  }
  VX_TRY(conv.context->RunDfs());
  conv.context->SetSortedArcs(nullptr);
  const FSTPacked3Statistics stats = conv.context->Statistics();
  VX_TRY(FSTPacked3ChainInfo::Create(*m_pHeap, *m_pHeap, fst, stats.maxStateId, &conv.chains,
                                     conv.context->ReleaseSteps()));
  VX_TRY(OOC_NewObject(*m_pHeap, &conv.managed, *m_pHeap));

  if (m_format == FSTPacked3FormatAutomatic) {
    m_format = FSTPacked3_ChooseFormat(stats);
    if (m_format == FSTPacked3FormatAutomatic)
      return err_GenerateErrorData("Cannot encode FST - no matching format found");
  }

  // The recorded offset points just behind the four-byte tag, and the section's size is counted
  // from there as well. The three words that follow form the index, so the index size patched
  // later is 12.
  VX_TRY(Put("DSTA", 4));
  const uint32_t dsta = Position();
  VX_TRY(Patch(FSTPacked3HdrDstaOffset, dsta));
  VX_TRY(PutU32(1));
  VX_TRY(PutU32(12));
  VX_TRY(PutU32(0));
  const uint32_t indexEnd = Position();

  // Matters for a format the caller named; one chosen automatically has already passed this same
  // test.
  if (!FSTPacked3_Accepts(m_format, stats)) return err_GenerateErrorData(kRefusal[m_format]);
  const FormatTables ft = TablesOf(m_format);
  const uint32_t nbrLabelTables = ft.count == 1 ? 1 : 2;
  for (uint32_t i = 0; i < nbrLabelTables; ++i) {
    VX_TRY(OOC_NewObject(*m_pHeap, &conv.tables[i], ft.types[i]));
    VX_TRY(conv.tables[i]->Init(*m_pHeap));
  }
  if (ft.count == 3) {
    // SLM and GENERIC rows keep the weights of their arcs; the others carry
    // one weight per run in the arc code.
    const bool keep = m_format == FSTPacked3FormatSlm || m_format == FSTPacked3FormatGeneric;
    VX_TRY(OOC_NewObject(*m_pHeap, &conv.runs, ft.types[2], keep, !keep));
    VX_TRY(conv.runs->Init(*m_pHeap, fst, 2));
    // The slot lets the destructor of conv reset m_pSorted, which ConvertWithWriter sets to the
    // same sorted arcs.
    conv.sortedSlot = &m_pSorted;
    conv.runs->SetSortedArcs(conv.sorted);
  }
  VX_TRY(MakeWriter(fst, stats, conv.tables, conv.runs, conv.candidates, &conv.writer));
  VX_TRY(ConvertWithWriter(fst, conv.context, conv.chains, conv.candidates, conv.writer, conv.managed,
                           conv.sorted));
  // The steps below read m_pStateMap directly with index i, so the interleaved rows have to be
  // gone by now.
  VX_TRY(CompactStateMap());
  // Read while the writer still exists, since it is deleted on the next statement but needed for
  // the parameters further down.
  const uint32_t weightWidth =
      m_format == FSTPacked3FormatGeneric ? static_cast<FSTPacked3GenericWriter*>(conv.writer)->WeightWidth() : 0;
  OOC_DeleteRaw(*m_pHeap, conv.writer);
  conv.writer = nullptr;

  const uint32_t outputBase = static_cast<uint32_t>(stats.minPositiveOutput) - 1;
  switch (m_format) {
    case FSTPacked3FormatCnc:
      VX_TRY(AddParameter(FSTPacked3ParamOutputBase, outputBase));
      break;
    case FSTPacked3FormatSlm:
    case FSTPacked3FormatVde:
      VX_TRY(AddParameter(FSTPacked3ParamOutputBase, outputBase));
      VX_TRY(AddParameter(FSTPacked3ParamCommonWeight, static_cast<uint32_t>(stats.commonWeight)));
      break;
    case FSTPacked3FormatGeneric:
      VX_TRY(AddParameter(FSTPacked3ParamOutputBase, outputBase));
      VX_TRY(AddParameter(FSTPacked3ParamWeightWidth, weightWidth));
      break;
    default:
      break;
  }
  OOC_DeleteRaw(*m_pHeap, conv.chains);
  conv.chains = nullptr;

  VX_TRY(Patch(FSTPacked3HdrDstaSize, Position() - dsta));
  VX_TRY(Patch(FSTPacked3HdrDstaIndexSize, indexEnd - dsta));

  // Managed states are numbered right after the direct ones, so a single comparison with this id
  // separates the two kinds.
  const uint32_t firstManaged = m_maxStateId + 1;
  VX_TRY(conv.managed->Write(this, firstManaged, m_pStateMap, m_mapCount));
  const uint32_t nbrManaged = conv.managed->GetNbrStates();
  if (nbrManaged > 0) {
    // Replaces provisional managed entries by final ids. With 99 as the last direct id,
    // firstManaged is 100 and managed index 7 becomes 107. FSTNoStateId also carries the managed
    // bit and is excluded, so unreached states stay unmapped.
    for (uint32_t i = 0; i < m_mapCount; ++i)
      if ((m_pStateMap[i] & FSTPacked3MapManaged) != 0 && m_pStateMap[i] != FSTNoStateId)
        m_pStateMap[i] = (m_pStateMap[i] & FSTPacked3MapIndexMask) + firstManaged;
    m_nbrStates += nbrManaged;
    // Summed in 64 bits and capped at FSTNoStateId, so an overflow is caught by the limit test
    // below and does not wrap to a small id. Continuing the example, 99 + 7 + 1 = 107.
    const uint64_t largest = static_cast<uint64_t>(m_maxStateId) + conv.managed->GetLargestIndex() + 1;
    m_maxStateId = largest > FSTNoStateId ? FSTNoStateId : static_cast<uint32_t>(largest);
  }
  if (m_maxStateId > FSTPacked3MaxStateId) return err_GenerateErrorLimit("FST state ID too large");

  // Needs the runs, their sorted arcs and the candidate list, which is why these are released only
  // after it.
  VX_TRY(WriteTablesSection(conv.tables, nbrLabelTables, conv.runs, conv.candidates));
  if (conv.runs != nullptr) conv.runs->SetSortedArcs(nullptr);
  m_pSorted = nullptr;
  OOC_DeleteRaw(*m_pHeap, conv.sorted);
  conv.sorted = nullptr;
  dpmemblock_Free(conv.candidates);
  conv.candidates = nullptr;

  // Looked up after the map was rewritten, so an initial state that lies in a managed chain gets
  // its final id.
  const uint32_t initialId = MappedId(initial);
  if (initialId == FSTNoStateId) return err_GenerateErrorData("Cannot encode FST without initial state");
  VX_TRY(AddParameter(FSTPacked3ParamInitialState, initialId));
  VX_TRY(AddParameter(FSTPacked3ParamMaxStateId, m_maxStateId));
  VX_TRY(AddParameter(FSTPacked3ParamNbrStates, m_nbrStates));
  VX_TRY(AddParameter(FSTPacked3ParamMaxBranchFactor, stats.maxArcs));

  VX_TRY(Put("PARM", 4));
  const uint32_t parm = Position();
  VX_TRY(Patch(FSTPacked3HdrParmOffset, parm));
  VX_TRY(PutU32(m_nbrParams));
  for (uint32_t i = 0; i < m_nbrParams; ++i) {
    VX_TRY(PutU32(m_pParams[i].id));
    VX_TRY(PutU32(m_pParams[i].value));
  }
  VX_TRY(Patch(FSTPacked3HdrParmSize, Position() - parm));

  // The version depends on the final largest id, managed states included, so the value 1 written
  // by Init is replaced here. The type word likewise gets the source's real type.
  VX_TRY(Patch(4, FSTPacked3Builder_VersionFor(m_maxStateId)));
  VX_TRY(Patch(12, fst->GetType()));
  VX_TRY(Patch(FSTPacked3HdrFormat, m_format));
  VX_TRY(Patch(FSTPacked3HdrEncoding, FSTPacked3EncodingVersion));
  SetBufferSize(Position());
  return kOk;
}

// ---- the state-writing loop

Error FSTPacked3Builder::WriteChain(FST* fst, uint32_t head, uint32_t length, FSTPacked3FormatWriter* writer,
                                    dpmemblock* forward, uint32_t* lastWritten, uint32_t* firstId) {
  uint32_t cur = head;
  *firstId = FSTNoStateId;
  // Fetches the chain's states one after another and counts each one. The last one is announced to
  // the writer. The difference between *lastWritten and *firstId is what the caller stores as the
  // chain's span.
  for (uint32_t i = 0; i < length; ++i) {
    FSTState* s = nullptr;
    Error err = fst->FetchState(cur, FSTQueryAny, &s);
    if (!err && s != nullptr) {
      ++m_nbrStates;
      err = writer->WriteChainState(s, i == length - 1, forward, lastWritten);
      if (i == 0) *firstId = *lastWritten;
      // Read before the state is given back; after that, s is compared with null but no longer
      // dereferenced.
      cur = s->nbrArcs != 0 ? s->arcs[0].target : FSTNoStateId;
    }
    FSTPacked3_GiveBack(err, s);
    VX_TRY(err);
    if (s == nullptr) break;
  }
  return kOk;
}

namespace {

// Sorts by descending count, so the most referenced states come first and survive the cut to the
// table's size.
int FSTPacked3StateTableEntry_Compare(const void* a, const void* b) {
  const uint32_t ca = static_cast<const FSTPacked3TargetCandidate*>(a)->count;
  const uint32_t cb = static_cast<const FSTPacked3TargetCandidate*>(b)->count;
  return ca == cb ? 0 : (ca > cb ? -1 : 1);
}

}  // namespace

// Picks the states that get a row in the target table. It runs once, in the middle of writing,
// when the ids have grown past the writer's threshold.
Error FSTPacked3Builder::ChooseTargetTable(FSTPacked3DfsContext* context, dpmemblock* candidates,
                                           FSTPacked3FormatWriter* writer) {
  dpmemblock* inDegrees = context->InDegrees();
  const uint32_t n = dpmemblock_GetElementCount(inDegrees);
  for (uint32_t u = 0; u < n; ++u) {
    const uint32_t degree = *U32At(inDegrees, u) & 0x7FFFFFFFu;
    // States already written have an id and are passed over, as are those whose reference count
    // does not exceed the writer's minimum. A minimum of 3 therefore needs at least 4 references.
    if (MappedId(u) != FSTNoStateId || degree <= writer->GetMinTargetTableReferences(u)) continue;
    void* p = nullptr;
    VX_TRY(dpmemblock_GetNewElement(candidates, &p, nullptr));
    *static_cast<FSTPacked3TargetCandidate*>(p) = FSTPacked3TargetCandidate{u, degree};
  }
  FSTPacked3_SortPool<FSTPacked3TargetCandidate, FSTPacked3StateTableEntry_Compare>(
      candidates, dpmemblock_GetElementCount(candidates));
  const uint32_t keep = writer->GetMaxTargetTableSize();
  // Lowering elementCount cuts the list without freeing anything. The row given to a state below
  // is its place in the sorted list, so the list must not be reordered afterwards.
  if (dpmemblock_GetElementCount(candidates) > keep) candidates->elementCount = keep;
  for (uint32_t i = 0; i < dpmemblock_GetElementCount(candidates); ++i) {
    FSTPacked3TargetCandidate* c = static_cast<FSTPacked3TargetCandidate*>(dpmemblock_ElementAt(candidates, i));
    SetTargetRow(c->state, i);
    // The reference count was needed for the sort alone; the field starts again from zero for the
    // writing that follows.
    c->count = 0;
  }
  context->ClearStateReferences();
  return kOk;
}

namespace {

// How many states ahead of the one written the targets' map entries, then
// their target table entries, are asked for (the state's kept arcs are
// asked for FSTPacked3OrderWalk::kNear states ahead).
constexpr uint32_t kTargetsAhead = 4;
constexpr uint32_t kRowsAhead = 2;

}  // namespace

Error FSTPacked3Builder::ConvertWithWriter(FST* fst, FSTPacked3DfsContext* context, FSTPacked3ChainInfo* chains,
                                           dpmemblock* candidates, FSTPacked3FormatWriter* writer, FSTPacked3Managed* managed,
                                           FSTPacked3SortedArcs* sorted) {
  dpmemblock* order = nullptr;
  // Writes the direct states in the order fetched here. A chain equivalent to one already written
  // may instead become a managed chain, which stores a reference to that chain's records. Arcs to
  // states without a final id are noted and patched at the end.
  VX_TRY(writer->FetchSortedStateIds(context, chains, &order));
  struct Cleanup {
    OOCAllocator* heap;
    dpmemblock* order;
    dpmemblock* forward = nullptr;
    uint32_t* spans = nullptr;
    ~Cleanup() {
      dpmemblock_Free(order);
      dpmemblock_Free(forward);
      heap->Free(spans);
    }
  } own{m_pHeap, order};
  if (sorted != nullptr) {
    // The sorted arcs are settled with the chain heads before m_pSorted exposes them and before
    // the arc tables are filled.
    VX_TRY(sorted->Settle(fst, chains->ChainHeads(), chains->MaxStateId()));
    m_pSorted = sorted;
  }
  VX_TRY(writer->FillArcTables(order, chains->ChainHeads()));

  const uint32_t maxId = chains->MaxStateId();
  m_pHeap->Free(m_pStateMap);
  m_pStateMap = nullptr;
  // Reset before the allocation, so a failure there leaves a consistent empty map. For a largest
  // id of 9, 22 words are allocated: 10 map entries and 11 rows fit into the pairs.
  m_mapCount = m_rowCount = m_mapShift = 0;
  // Map entries and target rows side by side (see TargetRowOf); the rows
  // cover one id more than the map.
  const uint64_t words = 2 * (static_cast<uint64_t>(maxId) + 2);
  if (words > SIZE_MAX / sizeof(uint32_t)) return err_GenerateErrorResource();
  VX_TRY(m_pHeap->MallocArray(static_cast<size_t>(words), &m_pStateMap));
  FSTPacked3_LargePages(m_pStateMap, sizeof(uint32_t) * static_cast<size_t>(words));
  // Bytes of 0xFF make each entry FSTNoStateId, the mark for a state not yet written that the loop
  // and ChooseTargetTable test for.
  std::memset(m_pStateMap, 0xFF, sizeof(uint32_t) * static_cast<size_t>(words));
  m_mapCount = maxId + 1;
  m_rowCount = maxId + 2;
  m_mapShift = 1;

  VX_TRY(dpmemblock_Create(m_pHeap, sizeof(FSTPacked3ForwardRef), FSTPacked3PoolBlock, &own.forward));
  // One span per set of equivalent chains. Zero means that no chain of the set has been written
  // yet, so the array must start cleared.
  VX_TRY(m_pHeap->CallocArray(static_cast<size_t>(chains->NbrSets()) + 1, &own.spans));
  VX_TRY(writer->InitWrite());

  uint32_t lastWritten = FSTNoStateId;
  bool tableChosen = false;
  const FSTPacked3OrderWalk walk(order, chains->ChainHeads(), sorted);
  const uint32_t nbrOrder = walk.Count();
  for (uint32_t i = 0; i < nbrOrder; ++i) {
    const uint32_t s = walk.At(i);
    if (sorted != nullptr) {
      if (i + kTargetsAhead < nbrOrder) {
        const FSTPacked3SortedArcs::State* ahead = sorted->GetState(walk.Id(i + kTargetsAhead));
        PrefetchTargets(ahead, candidates, false);
        if (ahead != nullptr) writer->PrefetchKept(*ahead);
      }
      if (i + kRowsAhead < nbrOrder) PrefetchTargets(sorted->GetState(walk.Id(i + kRowsAhead)), candidates, true);
    }
    // Nonzero just for the head of a chain. Its other members get 0 and also fail the test for
    // unchained states below, so they are skipped here; the head's turn has dealt with them.
    const uint32_t length = chains->ChainHead(s) == s ? chains->ChainLength(s) : 0;
    if (length != 0) {
      const uint32_t k = chains->GetEquivChainSetIndex(s);
      bool direct = true;
      // The first chain met of its set is written directly, and its span is kept so that later
      // chains of the set can refer to its records.
      if (k != FSTNoStateId && own.spans[k] == 0) {
        chains->SortEquivChainsByIndex(s, k);
        uint32_t firstId = 0;
        VX_TRY(WriteChain(fst, s, length, writer, own.forward, &lastWritten, &firstId));
        own.spans[k] = lastWritten - firstId;
        direct = false;
      } else if (k != FSTNoStateId && chains->SetSize(k) >= 2) {
        const uint32_t r = chains->SetMember(k, 0);
        uint32_t exit = s;
        // Follows the single arcs for the full length to find the state behind the chain: for a,
        // b, c leading to x, three steps give x. If a fetch yields no state or no arc, exit
        // becomes FSTNoStateId and the chain is written directly.
        for (uint32_t j = 0; j < length && exit != FSTNoStateId; ++j) {
          bool chainable = false;
          FSTState* st = nullptr;
          Error err = fst->FetchState(exit, FSTQueryNoEpsilon, &st);
          exit = FSTNoStateId;
          if (!err && st != nullptr && st->nbrArcs != 0) {
            exit = st->arcs[0].target;
            chainable = true;
          }
          FSTPacked3_GiveBack(err, st);
          VX_TRY(err);
          (void)chainable;
        }
        if (exit != FSTNoStateId) {
          const uint32_t mapped = MappedId(exit);
          // An exit that has no id yet is passed as its source index with a mark, so that the
          // managed part can resolve it from the state map later.
          const uint32_t t = mapped != FSTNoStateId ? mapped : ((exit & FSTPacked3MapIndexMask) | FSTPacked3ExitUnwritten);
          uint32_t c = 0;
          VX_TRY(writer->GetChainCost(s, length, exit, &c));
          const uint32_t base = MappedId(r);
          const uint32_t m = managed->GetCost(base, own.spans[k], t);
          // The reference must be strictly cheaper than direct records; a tie is written directly.
          // The base chain must itself be direct, because a managed chain is read from the records
          // of its base.
          if (m < c && base != FSTNoStateId && (base & FSTPacked3MapManaged) == 0) {
            uint32_t newId = 0;
            VX_TRY(managed->AddChain(length, base, own.spans[k], t, &newId));
            // The distance between both chains, in unsigned arithmetic that may wrap. With base 40
            // and new index 10 it is -30 modulo 2^32; a base state at 42 then gives its
            // counterpart 42 - 30 = 12, plus the managed bit.
            const uint32_t offset = (newId & FSTPacked3MapIndexMask) - (base & FSTPacked3MapIndexMask);
            uint32_t a = s, b = r;
            for (uint32_t j = 0; j < length && a != FSTNoStateId && b != FSTNoStateId; ++j) {
              SetMappedId(a, (MappedId(b) + offset) | FSTPacked3MapManaged);
              VX_TRY(NextInChain(fst, a, &a));
              VX_TRY(NextInChain(fst, b, &b));
            }
            direct = false;
          }
        }
      }
      if (direct) {
        uint32_t firstId = 0;
        VX_TRY(WriteChain(fst, s, length, writer, own.forward, &lastWritten, &firstId));
      }
    } else if (chains->ChainHead(s) == FSTNoStateId) {
      // States outside any chain. Without kept arcs, as in DUMMY where sorted is null, the state
      // is fetched from the source.
      const FSTPacked3SortedArcs::State* kept = sorted != nullptr ? sorted->GetState(s) : nullptr;
      if (kept != nullptr) {
        // Its sorted arcs, flags and final weight were kept: no fetch.
        ++m_nbrStates;
        VX_TRY(writer->WriteKeptState(s, *kept, own.forward, &lastWritten));
      } else {
        FSTState* st = nullptr;
        Error err = fst->FetchState(s, FSTQueryAny, &st);
        if (!err && st != nullptr) {
          ++m_nbrStates;
          err = writer->WriteNonChainState(st, own.forward, &lastWritten);
        }
        FSTPacked3_GiveBack(err, st);
        VX_TRY(err);
      }
    }
    // FSTNoStateId is tested first because, as the largest value, it would pass the threshold
    // before anything was written.
    if (!tableChosen && lastWritten != FSTNoStateId && writer->GetMinTargetTableStateId() < lastWritten) {
      VX_TRY(ChooseTargetTable(context, candidates, writer));
      tableChosen = true;
    }
  }
  // Ids grow as records are written, so the last one is the largest direct id. Setting it before
  // the loop below is required, since managed targets are numbered from it.
  m_maxStateId = lastWritten;
  VX_TRY(writer->Cleanup());

  // Forward references: every target has its id now.
  const uint32_t nbrForward = dpmemblock_GetElementCount(own.forward);
  for (uint32_t i = 0; i < nbrForward; ++i) {
    const FSTPacked3ForwardRef* f = static_cast<const FSTPacked3ForwardRef*>(dpmemblock_ElementAt(own.forward, i));
    uint32_t id = MappedId(f->target);
    if (id == FSTNoStateId) return err_GenerateErrorInternal();
    // The same numbering that ConvertFST later applies to the state map: index 7 after a last
    // direct id of 99 becomes 107 in both places.
    if ((id & FSTPacked3MapManaged) != 0) id = m_maxStateId + 1 + (id & FSTPacked3MapIndexMask);
    VX_TRY(writer->UpdateTarget(f->target, id, f->position, f->kind));
  }
  // Padding is added after the last record and before ConvertFST measures the section, so it
  // counts towards the DSTA size.
  return Align();
}

}  // namespace orvex

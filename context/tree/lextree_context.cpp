/*
 * Keeps a grammar as two linked structures: a prefix tree of pronunciations and a graph of word
 * nodes whose transition lists name the tree's word ends. The link is the arena m_ends: a tree
 * node's info word and a graph node's list entries both hold an arena index, and the arena entry
 * holds the tree node's current address plus the record of graph node ids using it. Tree edits can
 * move nodes, so callers pass reported moves to Rebase or OnMove before using the arena again.
 * Stored sections replace arena indexes by word-end numbers in the tree's pre-order, which loading
 * and merging translate back. Loading, saving and merging therefore follow a fixed section order.
 */
#include "context/tree/lextree_context.h"

#include <cstring>

#include "acmod/engine_trans.h"
#include "context/context_params.h"
#include "context/tree/tree_accuracy.h"
#include "context/tree/tree_sections.h"
#include "platform/stream/byte_order.h"

namespace orvex {

namespace {

const char kMissingDict[] =
    "Buffer is missing section BINBLOCKLEXTREECONTEXT_SECTIONID_HMMDICT or section occurs more than once";
const char kMissingTree[] =
    "Buffer is missing section BINBLOCKTREECONTEXT_SECTIONID_LEXTREE or section occurs more than once";
const char kMissingFsm[] =
    "Buffer is missing section BINBLOCKTREECONTEXT_SECTIONID_FSM or section occurs more than once";
const char kMissingTransInfo[] =
    "Buffer is missing section BINBLOCKTREECONTEXT_SECTIONID_FSMTRANSINFO or section occurs more than once";
const char kMissingTrans[] =
    "Buffer is missing section BINBLOCKTREECONTEXT_SECTIONID_FSMTRANS or section occurs more than once";
const char kMissingBnf[] =
    "Buffer is missing section BINBLOCKLEXTREECONTEXT_SECTIONID_FSMBNFINFO or section occurs more than once";
const char kCorruptTransInfo[] = "Corrupted BINBLOCKTREECONTEXT_SECTIONID_FSMTRANSINFO section!";
const char kCorruptTrans[] = "Corrupted BINBLOCKTREECONTEXT_SECTIONID_FSMTRANS section!";
const char kNoPool[] = "Corrupted buffer, internal string pool section is missing!";
const char kNoHashes[] = "Missing string hashes in FSM";
// The argument name reported when a grammar, slot or rule is not found, and by SlotClear when a
// path runs into another slot's boundary.
const char kRuleDef[] = "ruleDef";
const char kStartWord[] = ".START";
const char kStopWord[] = ".STOP";
const char kStartRule[] = "<start>";
// Marks an arena entry that has no place in the section being written. ReadTransLists refuses it,
// as it is not below the count of word ends.
constexpr uint32_t kNoNumber = 0xFFFFFFFFu;
// The engine-transcription type of HMM-state pronunciations.
constexpr uint32_t kTransTypeStates = 2;

// Decoder settings the lexical-tree decoder reads, with their defaults.
struct DecoderSetting {
  uint32_t id, value;
};
// Registered by InitParams as private parameters with no value check, so a stored or set value is
// taken as it comes.
constexpr DecoderSetting kDecoderSettings[] = {
    {0x207653A5u, 0}, {0x207653A6u, 90}, {0x207653A7u, 60}, {0x207653A8u, 150}, {0x207653A9u, 30},
    {0x207653AAu, 0}, {0x207653ABu, 0},  {0x207653ACu, 1},  {0x207653ADu, 100}, {0x207653AEu, 20},
};

// The double cast keeps the sign in the 32-bit pattern: a penalty of -5 is returned as 0xFFFFFFFB.
// Without a model or language info the penalty is 0.
uint32_t ModelWordPenalty(IAcMod* acmod) {
  const LangInfo* info = acmod != nullptr ? acmod->BorrowLangInfo() : nullptr;
  return info != nullptr ? static_cast<uint32_t>(static_cast<int32_t>(info->wordTransitionPenalty)) : 0u;
}

// A section buffer written through a size query and a fill.
template <class Fill>
Error WriteBuffer(Context& ctx, OOCAllocator& alloc, BinBlockStreamWriter& writer, uint32_t id, Fill&& fill) {
  // fill runs twice, first with a null buffer to learn the size and then to write. It has to come
  // to the same size both times, so nothing it reads may change in between.
  uint32_t size = 0;
  VX_TRY(fill(static_cast<uint8_t*>(nullptr), &size));
  uint8_t* buffer = nullptr;
  // An empty section still gets one byte, so that the second call has a real buffer and is not
  // taken for another size query.
  VX_TRY(alloc.MallocArray(size == 0 ? 1 : size, &buffer));
  Error e = fill(buffer, &size);
  if (!e) e = ctx.ArchiveBuffer(writer, id, kLexTreeContextSectionVersion, buffer, size);
  alloc.Free(buffer);
  return e;
}

// The write position of the walk in ReadTransInfos. count starts at 1 there because arena index 0
// means no entry.
struct Collect {
  LexTreeWordEnd* ends;
  uint32_t count;
};

}  // namespace

// Sets up only the pool for the node-id records. The dictionary, tree, graph and grammar table
// come from Load or InitEmpty, and the other methods need one of these to have succeeded.
LexTreeContext::LexTreeContext(OOCAllocator* mem, OOCAllocator* own, IAcMod* acmod) : Context(mem, own, acmod) {
  fastallo_Init(&m_lists, own, kLexTreeContextListChunk);
}

// Users go before what they use: the records before the pool they lie in, the grammar table before
// the graph it was created on, and the tree before its dictionary. Entries whose word end was
// removed have a null record and are passed over.
LexTreeContext::~LexTreeContext() {
  for (uint32_t i = 1; i < m_endCount; ++i)
    if (m_ends[i].info != nullptr) fsmtransinfo_Free(Own(), &m_lists, m_ends[i].info);
  Own().Free(m_ends);
  fsmbnfinfo::Free(m_bnf);
  lextree::Free(m_tree);
  fsm::Free(m_graph);
  hmmdict::Free(m_dict);
  fastallo_Terminate(&m_lists);
}

// The word penalty starts at the acoustic model's value, the same one Compute returns for that id.
// Runs before Load reads the stored parameters and, for an empty context, before any grammar is
// built.
Error LexTreeContext::InitParams() {
  VX_TRY(InitCommonParams());
  ParamDB* db = BorrowParamDB();
  VX_TRY(db->AddComputedParam(VX_CTXPARAM_WORD_PENALTY, ModelWordPenalty(BorrowIAcMod()), ParameterCheck_WordPenalty,
                              this));
  VX_TRY(db->AddPrivateParam(VX_CTXPARAM_COPIED_TO_SECOND_PASS, 0, ParameterCheck_Boolean));
  VX_TRY(db->AddPrivateParam(VX_CTXPARAM_RESULT_TYPE, VX_RESULTTYPE_NBEST, ParameterCheck_ResultType));
  for (const DecoderSetting& s : kDecoderSettings) VX_TRY(db->AddPrivateParam(s.id, s.value, ParameterCheck_NoCheck));
  return kOk;
}

// Loads a context from a stream. *out stays null until every step has succeeded, and a failure
// drops the half-built object through its reference count, so the destructor must cope with any
// stage of Load.
Error LexTreeContext::Create(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod, const BinBlockStreamReader& reader,
                             const VX_STRINGPOOL_INTERFACE* pool, void* instance, uint32_t* interrupted,
                             LexTreeContext** out) {
  *out = nullptr;
  if (interrupted != nullptr) *interrupted = 0;
  if (acmod == nullptr) return err_GenerateErrorArg("hAcMod");
  LexTreeContext* ctx = nullptr;
  VX_TRY(OOC_NewObject(mem, &ctx, &mem, &own, acmod));
  Error e = InitContextFromStream(*ctx, reader, pool, instance);
  if (!e) e = ctx->InitParams();
  if (!e) e = ctx->Load(reader);
  // Strings and graph must agree both ways: a graph whose nodes carry string ids needs the
  // stream's strings, and a caller that passes a string pool needs a graph with string ids.
  if (!e && ctx->m_graph->HasStringIds() && !ctx->Context::HasStrings()) e = err_GenerateErrorData(kNoPool);
  if (!e && pool != nullptr && !ctx->m_graph->HasStringIds()) e = err_GenerateErrorData(kNoHashes);
  if (e) {
    ctx->DecRefCount();
    return e;
  }
  *out = ctx;
  return kOk;
}

// Each section is read only after those it refers to. The tree needs the dictionary for its HMM
// ids, the records need the tree's word-end count and the graph's node ids, the transition lists
// need the filled arena, and the grammar table needs the graph.
Error LexTreeContext::Load(const BinBlockStreamReader& reader) {
  if (reader.GetBlockType() != kLexTreeContextStream) return err_GenerateErrorData("Wrong Buffer Type");
  if (!BinBlockStreamReader_IsVersionAccepted(reader.GetVersion(), kLexTreeContextVersion))
    return err_GenerateErrorVersion(kLexTreeContextVersion, reader.GetVersion());
  // Both interruptible calls report an early stop through cut. A half-loaded context cannot be
  // resumed here, so a stop becomes an error.
  uint32_t cut = 0;
  VX_TRY(CheckDependenciesInterruptible(reader, 0, &cut));
  if (cut) return stm_ErrorNotInterruptible();
  uint8_t* b = nullptr;
  uint32_t n = 0;
  VX_TRY(FetchWholeSection(reader, Own(), BINBLOCKLEXTREECONTEXT_SECTIONID_HMMDICT, hmmdict::GetVersion(), kMissingDict,
                           &b, &n));
  // The result is held in e so that the section buffer is freed before a failure returns. The
  // sections below follow the same pattern.
  Error e = hmmdict::CreateFromBuffer(Own(), b, n, BorrowIAcMod(), kLexTreeContextDictHint, &m_dict);
  Own().Free(b);
  VX_TRY(e);
  VX_TRY(FetchWholeSection(reader, Own(), BINBLOCKTREECONTEXT_SECTIONID_LEXTREE, lextree::GetVersion(), kMissingTree,
                           &b, &n));
  e = lextree::CreateFromBuffer(Own(), b, n, m_dict, &m_tree);
  Own().Free(b);
  VX_TRY(e);
  VX_TRY(FetchWholeSection(reader, Own(), BINBLOCKTREECONTEXT_SECTIONID_FSM, fsm::GetVersion(), kMissingFsm, &b, &n));
  e = fsm::CreateFromBuffer(Own(), b, n, &m_graph);
  Own().Free(b);
  VX_TRY(e);
  VX_TRY(FetchWholeSection(reader, Own(), BINBLOCKTREECONTEXT_SECTIONID_FSMTRANSINFO, fsmtransinfo_GetVersion(),
                           kMissingTransInfo, &b, &n));
  e = ReadTransInfos(b, n);
  Own().Free(b);
  VX_TRY(e);
  VX_TRY(FetchWholeSection(reader, Own(), BINBLOCKTREECONTEXT_SECTIONID_FSMTRANS, fsm::GetVersion(), kMissingTrans, &b,
                           &n));
  e = ReadTransLists(b, n);
  Own().Free(b);
  VX_TRY(e);
  VX_TRY(ShareStartList());
  VX_TRY(FetchWholeSection(reader, Own(), BINBLOCKLEXTREECONTEXT_SECTIONID_FSMBNFINFO, kLexTreeContextSectionVersion,
                           kMissingBnf, &b, &n));
  e = fsmbnfinfo::CreateFromBuffer(Own(), m_graph, b, n, &m_bnf);
  Own().Free(b);
  VX_TRY(e);
  VX_TRY(LoadParamDBInterruptible(reader, BINBLOCKCONTEXT_SECTIONID_PARAMS, kContextSectionVersion, &cut));
  return cut ? stm_ErrorNotInterruptible() : kOk;
}

// Fills the arena from the tree and the section. The n-th word end of the walk gets index n + 1
// and the n-th record: u16 count, u8 root branch, u8 depth, then count u32 node ids. A record with
// two ids thus takes 4 + 8 = 12 bytes.
Error LexTreeContext::ReadTransInfos(const uint8_t* s, uint32_t size) {
  const uint32_t n = m_tree->WordEndCount();
  // The entries must start zeroed: if a later record is corrupt, the destructor goes over all of
  // them and frees only those with a record.
  VX_TRY(Own().CallocArray(size_t{n} + 1, &m_ends));
  m_endCap = n + 1;
  Collect c{m_ends, 1};
  VX_TRY(m_tree->Walk(
      [](lextreenode* node, void* data) -> Error {
        Collect& c = *static_cast<Collect*>(data);
        c.ends[c.count++].node = node;
        return kOk;
      },
      &c));
  if (c.count != n + 1) return err_GenerateErrorData(kCorruptTransInfo);
  m_endCount = c.count;
  uint32_t at = 0;
  for (uint32_t i = 1; i < m_endCount; ++i) {
    if (size - at < 4) return err_GenerateErrorData(kCorruptTransInfo);
    const uint32_t count = vx_GetU16LE(s + at);
    // Dividing the bytes left, rather than multiplying count, keeps the test free of overflow. at
    // never passes size, so the subtractions cannot wrap.
    if ((size - at - 4) / 4 < count) return err_GenerateErrorData(kCorruptTransInfo);
    fsmtransinfo* rec = nullptr;
    VX_TRY(fsmtransinfo_Extend(Own(), m_lists, &rec, count));
    // Entered in the arena before the ids are read, so a bad id further down leaves the record to
    // the destructor and does not leak it.
    m_ends[i].info = rec;
    rec->rootBranch = s[at + 2];
    rec->depth = s[at + 3];
    for (uint32_t k = 0; k < count; ++k) {
      rec->ids[k] = vx_GetU32LE(s + at + 4 + 4 * k);
      if (rec->ids[k] >= m_graph->GetNbrNodeIDs()) return err_GenerateErrorData(kCorruptTransInfo);
    }
    at += 4 + 4 * count;
  }
  // The info words are set in a second pass, after the walk is over, since setting one may move a
  // child array. From here on the tree leads back to the arena.
  for (uint32_t i = 1; i < m_endCount; ++i) {
    lextreeinsertinfo report{};
    VX_TRY(m_tree->SetTranscriptionInfo2(m_ends[i].node, i, &report));
    if (report.oldArray != nullptr) Rebase(report.node);
  }
  return kOk;
}

// Gives each non-null node its list. Null nodes have no record in the section, and WriteTransLists
// skips the same ones; if the two tests differed, every later record would be read at the wrong
// place.
Error LexTreeContext::ReadTransLists(const uint8_t* s, uint32_t size) {
  uint32_t at = 0;
  for (uint32_t id = 0; id < m_graph->GetNbrNodeIDs(); ++id) {
    fsmnode* node = m_graph->GetNode(id);
    if (node == nullptr || node->IsNull()) continue;
    if (size - at < 4) return err_GenerateErrorData(kCorruptTrans);
    const uint32_t header = vx_GetU32LE(s + at);
    const uint32_t count = header & kFstlCountMask;
    at += 4;
    if ((size - at) / 4 < count) return err_GenerateErrorData(kCorruptTrans);
    // A node stored with count 0 keeps a null list, which Detach, Renumber and the writer all
    // accept.
    if (count == 0) continue;
    VX_TRY(m_graph->AllocTransList(node, count));
    // The stored header is taken whole: the count in its low bits and the root branches above it.
    node->trans[0] = header;
    for (uint32_t k = 0; k < count; ++k, at += 4) {
      const uint32_t number = vx_GetU32LE(s + at);
      // Numbers in the section start at 0 and arena indexes at 1. With three word ends m_endCount
      // is 4, so 0 to 2 are accepted and become 1 to 3.
      if (number >= m_endCount - 1) return err_GenerateErrorData(kCorruptTrans);
      node->trans[1 + k] = number + 1;
    }
  }
  return kOk;
}

// The dummy stop node emits what the start node emits: it gets a copy of
// the start node's list (the graph frees every node's list on its own).
Error LexTreeContext::ShareStartList() {
  // The stop node's id is not entered in the word ends' records. As InitEmpty makes it a null
  // node, its list is not written either, which is why Load calls this again once the lists are
  // read.
  fsmnode* start = m_graph->StartNode();
  fsmnode* stop = m_graph->StopNode();
  if (start == nullptr || stop == nullptr || start == stop || start->trans == nullptr || stop->trans != nullptr)
    return kOk;
  const uint32_t n = start->trans[0] & kFstlCountMask;
  VX_TRY(m_graph->AllocTransList(stop, n));
  // One word more than the count, because the header is copied along with the entries.
  std::memcpy(stop->trans, start->trans, (size_t{n} + 1) * sizeof(uint32_t));
  return kOk;
}

// ------------------------------------------------------------ in memory

Error LexTreeContext::CreateEmptyContextWithSlot(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod,
                                                 const char* grammar, const char* slot, uint32_t treeType, bool repeat,
                                                 bool withStrings, bool withUserIds, LexTreeContext** out) {
  *out = nullptr;
  // Bad arguments are refused before anything is allocated. After that a failure of InitEmpty
  // releases the object, and *out stays null.
  if (acmod == nullptr) return err_GenerateErrorArg("hAcMod");
  if (grammar == nullptr) return err_GenerateErrorArg("grammar");
  if (slot == nullptr) return err_GenerateErrorArg("slot");
  LexTreeContext* ctx = nullptr;
  VX_TRY(OOC_NewObject(mem, &ctx, &mem, &own, acmod));
  Error e = ctx->InitEmpty(grammar, slot, treeType, repeat, withStrings, withUserIds);
  if (e) {
    ctx->DecRefCount();
    return e;
  }
  *out = ctx;
  return kOk;
}

// A node's string id is its word id: the entry of the context's key map
// that the string's key went into (the key itself without a key map).
Error LexTreeContext::NewNode(bool null, const char* text, uint32_t userId, fsmnode** out) {
  uint32_t id = 0;
  if (m_graph->HasStringIds()) {
    uint32_t key = 0;
    VX_TRY(AddString(text, &key));
    id = BorrowStringKeys() != nullptr ? GetNrKeys() - 1 : key;
  }
  // A user id given to a graph without user ids is dropped, not reported.
  VX_TRY(m_graph->CreateNode(id, m_graph->HasUserIds() ? userId : kFsmNoUserId, out));
  if (null) (*out)->word |= kFsmNull;
  return kOk;
}

// Builds the smallest usable graph: start, then the null node of the start rule, then the slot's
// opening node. The closing node is not linked from the opening one, so nothing runs through the
// slot until SlotAddTermSeq adds an alternative.
Error LexTreeContext::InitEmpty(const char* grammar, const char* slot, uint32_t treeType, bool repeat, bool withStrings,
                                bool withUserIds) {
  VX_TRY(InitForBuilder());
  VX_TRY(CreateStringPool(0));
  VX_TRY(InitParams());
  const PhoneticTreeInfo* pti = BorrowIAcMod()->BorrowPhoneticTreeInfo();
  // Without phonetic tree info unit 0 stands in for both units.
  const uint16_t silence = pti != nullptr ? pti->silenceUnit : 0;
  const uint16_t unknown = pti != nullptr ? pti->unknownUnit : 0;
  VX_TRY(hmmdict::Create(Own(), BorrowIAcMod(), TreeDictFlags(treeType), kLexTreeContextDictHint,
                         kLexTreeContextDictHint, &m_dict));
  VX_TRY(lextree::Create(Own(), treeType, m_dict, silence, silence, unknown, &m_tree));
  VX_TRY(fsm::Create(Own(), withStrings, withUserIds, &m_graph));
  VX_TRY(fsmbnfinfo::Create(Own(), m_graph, &m_bnf));
  VX_TRY(m_bnf->AddGrammar(grammar));

  fsmnode* start = nullptr;
  VX_TRY(NewNode(false, kStartWord, kFsmNoUserId, &start));
  m_graph->SetStartNode(start);
  // The size is in bytes: one u16 unit, which AddPron halves to a count of 1.
  const VX_TRANSCRIPTION sil{VX_TRANSTYPE_SPEECH_UNITS, &silence, 2};
  // The triple LinkNode expects for each pronunciation: arena index, root branch, depth.
  uint32_t record[3] = {0, 0, 0};
  uint8_t branch = 0, depth = 0;
  VX_TRY(AddPron(sil, &record[0], &branch, &depth));
  record[1] = branch;
  record[2] = depth;
  VX_TRY(LinkNode(start, record, 1));

  fsmnode* rule = nullptr;
  VX_TRY(NewNode(true, kStartRule, kFsmNoUserId, &rule));
  VX_TRY(m_graph->FollowerListAddNullNode(rule, &start->followers));
  const fsmnodelist ruleNodes{1, {rule}};
  VX_TRY(m_bnf->AddActivatableRuleToGrammar(grammar, kStartRule, ruleNodes));

  fsmnode* open = nullptr;
  VX_TRY(NewNode(true, slot, kFsmNoUserId, &open));
  // An empty slot is inactive. SlotAddTermSeq sets the flag again, and SlotClear or the removal of
  // the last alternative clears it.
  open->word &= ~kFsmActive;
  VX_TRY(m_graph->FollowerListAddNullNode(open, &rule->followers));
  fsmnode* close = nullptr;
  // Reuses the opening node's string id instead of calling NewNode, so the slot's name is not
  // added to the strings a second time.
  VX_TRY(m_graph->CreateNode(m_graph->HasStringIds() ? m_graph->StringId(*open) : 0, kFsmNoUserId, &close));
  close->word |= kFsmNull | kFsmFinal;
  // With repeat the slot loops: its end leads back to its opening node. Without it the closing
  // node has no followers, and SlotAddTermSeq and SlotRemoveAlternative take that to mean that
  // alternatives end without a link to it.
  if (repeat) VX_TRY(m_graph->FollowerListAddNullNode(open, &close->followers));
  // One pair: a list of one count and two nodes.
  void* p = nullptr;
  // fsmnodelist already has room for one node, so one extra pointer makes the pair. Its count is
  // in pairs here, while rule lists count single nodes.
  VX_TRY(Own().Calloc(1, sizeof(fsmnodelist) + sizeof(fsmnode*), &p));
  fsmnodelist* pairs = static_cast<fsmnodelist*>(p);
  pairs->count = 1;
  (&pairs->nodes[0])[0] = open;
  (&pairs->nodes[0])[1] = close;
  Error e = m_bnf->AddSlotToGrammar(grammar, slot, *pairs);
  Own().Free(pairs);
  VX_TRY(e);
  // Marks both ends so that SlotClear notices when a path from one slot reaches another.
  open->word |= kFsmSlotBoundary;
  close->word |= kFsmSlotBoundary;

  fsmnode* stop = nullptr;
  VX_TRY(NewNode(true, kStopWord, kFsmNoUserId, &stop));
  m_graph->SetDummyStopNode(stop);
  return ShareStartList();
}

// Re-points the arena at the children of a node whose child array has moved. The info words moved
// with the children, so each one still names its entry: a child with info word 7 sets
// m_ends[7].node to its new address.
void LexTreeContext::Rebase(lextreenode* node) {
  for (uint32_t i = 0; i < node->ChildCount(); ++i) {
    lextreenode& c = node->children[i];
    if (!c.IsWordEnd()) continue;
    // A child may be a word end with no arena entry yet, between AddPronounciation2 and
    // AddWordEnd; its info word is 0 and it is left alone.
    const uint32_t idx = c.Info();
    if (idx != 0 && idx < m_endCount) m_ends[idx].node = &c;
  }
}

// Gives a tree node a new arena entry and writes the index into the node. Indexes of removed word
// ends are not reused; the arena only grows at its end. Growing may move m_ends, so hold indexes
// across this call, not pointers into it.
Error LexTreeContext::AddWordEnd(lextreenode* node, lextreeinsertinfo* report, uint32_t* index) {
  if (m_endCount == 0) m_endCount = 1;
  if (m_endCount >= m_endCap) {
    const uint32_t cap = vx_GrowCapacity(m_endCap, m_endCount + 1);
    VX_TRY(Own().ReallocArray(&m_ends, cap));
    m_endCap = cap;
  }
  const uint32_t idx = m_endCount;
  m_ends[idx] = LexTreeWordEnd{node, nullptr, 0};
  ++m_endCount;
  *report = lextreeinsertinfo{};
  Error e = m_tree->SetTranscriptionInfo2(node, idx, report);
  if (e) {
    // Takes the new entry back; its index goes to the next word end.
    --m_endCount;
    return e;
  }
  // Turning a node with children into a word end needs a slot before its first child, so it is the
  // children that move here, not the node.
  if (report->oldArray != nullptr) Rebase(report->node);
  *index = idx;
  return kOk;
}

// Enters a pronunciation in the tree and returns the arena index of its word end. Words that sound
// alike end at the same node and so share one index; their node ids are gathered in the record by
// LinkNode.
Error LexTreeContext::AddPron(const VX_TRANSCRIPTION& t, uint32_t* index, uint8_t* rootBranch, uint8_t* depth) {
  const uint16_t* units = static_cast<const uint16_t*>(t.data);
  const uint32_t mode = t.type == kTransTypeStates ? kLexTreeModeStates : kLexTreeModeUnits;
  lextreeinsertinfo report{};
  lextreenode* end = nullptr;
  VX_TRY(m_tree->AddPronounciation2(units, t.size / 2, mode, &report, &end));
  // Has to come before AddWordEnd, whose own tree call may move another array and hands back a
  // report of its own.
  if (report.oldArray != nullptr) Rebase(report.node);
  *rootBranch = report.rootBranch;
  *depth = report.depth < 256 ? static_cast<uint8_t>(report.depth) : 0;
  // Info is asked only of a word end, because in other nodes the same storage may hold the child
  // pointer. The depth above fits one byte: 255 is kept, while 256 and more are stored as 0.
  if (end->IsWordEnd() && end->Info() != 0) {
    *index = end->Info();
    return kOk;
  }
  lextreeinsertinfo made{};
  return AddWordEnd(end, &made, index);
}

// Ties a graph node to its word ends in both directions: the node's list gets the arena indexes,
// and each word end's record gets the node's id. Detach undoes the record side. records holds n
// triples of index, root branch and depth.
Error LexTreeContext::LinkNode(fsmnode* node, const uint32_t* records, uint32_t n) {
  VX_TRY(m_graph->AllocTransList(node, n));
  uint32_t m = 0;
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t idx = records[3 * k];
    uint32_t appended = 0;
    // The record's address is passed because a new word end has none yet; the lines below rely on
    // it being there once an id was appended.
    VX_TRY(fsmtransinfo_AppendNodeIDToFsmNodeList(Own(), m_lists, &m_ends[idx].info, node->Id(), &appended));
    // When no id was appended, for instance for two pronunciations with the same word end, the
    // list gets no second entry.
    if (!appended) continue;
    m_ends[idx].info->rootBranch = static_cast<uint8_t>(records[3 * k + 1]);
    m_ends[idx].info->depth = static_cast<uint8_t>(records[3 * k + 2]);
    node->trans[1 + m] = idx;
    // Each step shifts the earlier branches up by 8 bits. Starting from zero, branches 5, 7 and 9
    // give 0x05, 0x0507 and 0x050709 above the count; a fourth branch is not kept.
    if (m < 3) {
      // The first three pronunciations' root branches, the first highest.
      const uint32_t upper = ((node->trans[0] >> 8) << 8 | records[3 * k + 1]) & 0xFFFFFFu;
      node->trans[0] = upper << 8 | (node->trans[0] & kFstlCountMask);
    }
    ++m;
  }
  // The list was sized for n entries, so skipped ones are cut off to make the count in the header
  // true.
  if (m < n) VX_TRY(m_graph->ReSizeTransList(node, m));
  return kOk;
}

// Adds a sequence of terminals as one alternative. The pronunciations go into the tree once; then
// each node pair of the slot gets its own chain of graph nodes sharing those word ends.
Error LexTreeContext::SlotAddTermSeq(const char* grammar, const char* slot, const VX_TERMINAL* terminals,
                                     uint32_t count, uint32_t status[3]) {
  EngineTransLookUp* lookup = nullptr;
  VX_TRY(LookUpTerms(Own(), BorrowIAcMod(), terminals, count, status, &lookup));
  // With no lookup result nothing is added and the call succeeds; status is what the caller has to
  // go by.
  if (lookup == nullptr) return kOk;
  const VX_TRANSCRIPTION* const* trans = lookup->BorrowEngineTrans();
  const uint32_t listed = lookup->EngineTransCount();
  uint32_t* counts = nullptr;
  uint32_t* records = nullptr;
  Error e = Own().CallocArray(count, &counts);
  // The records hold arena indexes, not node addresses, so they stay valid while later
  // pronunciations move parts of the tree. The extra element avoids a request for zero elements.
  if (!e) e = Own().CallocArray(size_t{listed} * 3 + 1, &records);
  // Per terminal its pronunciations' word ends, branches and depths.
  for (uint32_t i = 0, t = 0, r = 0; !e && i < listed && t < count; ++i) {
    // The list is flat, with a null entry closing each terminal. For a1 a2 null b1 null the counts
    // become 2 and 1, and the records of b start at the third triple.
    if (trans[i] == nullptr) {
      ++t;
      continue;
    }
    if (++counts[t] > kLexTreeMaxTermTrans) {
      e = err_GenerateErrorLimit("Maximum number of transcriptions allowed for one terminal is exceeded!");
      break;
    }
    uint8_t branch = 0, depth = 0;
    e = AddPron(*trans[i], &records[3 * r], &branch, &depth);
    records[3 * r + 1] = branch;
    records[3 * r + 2] = depth;
    ++r;
  }
  fsmnodelist* pairs = nullptr;
  if (!e && !m_bnf->FindSlotNodePairs(grammar, slot, &pairs)) e = err_GenerateErrorArg(kRuleDef);
  for (uint32_t p = 0; !e && p < pairs->count; ++p) {
    fsmnode* open = (&pairs->nodes[0])[2 * p];
    fsmnode* close = (&pairs->nodes[0])[2 * p + 1];
    open->word |= kFsmActive;
    fsmnode* prev = open;
    const uint32_t* rec = records;
    for (uint32_t t = 0; !e && t < count; ++t) {
      fsmnode* node = nullptr;
      const uint32_t userId = static_cast<uint32_t>(terminals[t].reserved);
      e = NewNode(false, terminals[t].orthography, userId, &node);
      // Appending at the end keeps the alternatives in the same order in all pairs.
      // SlotRemoveAlternative depends on this: it finds a position in the first pair and removes
      // that position everywhere.
      if (!e) e = m_graph->FollowerListPushBack(node, &prev->followers);
      if (!e) e = LinkNode(node, rec, counts[t]);
      // Moves on to the next terminal's triples. rec starts over for each pair, as every pair
      // links the same records.
      rec += 3 * counts[t];
      prev = node;
    }
    // The last node takes over the role of the slot's end: it leads to the closing node if
    // something follows that, and it becomes final if the closing node is.
    if (!e && close->followers != nullptr) e = m_graph->FollowerListAddNullNode(close, &prev->followers);
    if (!e && (close->word & kFsmFinal) != 0) prev->word |= kFsmFinal;
  }
  Own().Free(records);
  Own().Free(counts);
  OOC_DeleteRaw(Own(), lookup);
  return e;
}

// The tree's move callback during removal and merging. The info word has travelled with the node,
// so the new node alone is enough to find the arena entry.
Error LexTreeContext::OnMove(lextreenode*, lextreenode* newNode, void* data) {
  LexTreeContext& c = *static_cast<LexTreeContext*>(data);
  const uint32_t idx = newNode->Info();
  if (idx != 0 && idx < c.m_endCount) c.m_ends[idx].node = newNode;
  return kOk;
}

// Takes a graph node out of the records of its word ends and removes from the tree the word ends
// no other node uses. The node's own list is left as it is, so the node must be removed right
// after, as both callers do.
Error LexTreeContext::Detach(fsmnode* node) {
  if (node->trans == nullptr) return kOk;
  const uint32_t id = node->Id();
  for (uint32_t k = 0; k < (node->trans[0] & kFstlCountMask); ++k) {
    const uint32_t idx = node->trans[1 + k];
    // An entry with a null node belongs to a word end that is already gone.
    if (idx == 0 || idx >= m_endCount || m_ends[idx].node == nullptr) continue;
    fsmtransinfo* info = m_ends[idx].info;
    if (info == nullptr || info->count <= 1) {
      if (info != nullptr) fsmtransinfo_Free(Own(), &m_lists, info);
      lextreenode* end = m_ends[idx].node;
      // Cleared before the tree call: the removal may move other nodes and call OnMove, and the
      // arena must no longer refer to the node being removed. That is why its address is saved
      // first.
      m_ends[idx] = LexTreeWordEnd{nullptr, nullptr, 0};
      VX_TRY(m_tree->RemoveTranscription(end, OnMove, this));
      continue;
    }
    // A record one id shorter, without this node.
    fsmtransinfo* shorter = nullptr;
    // Built as a copy, so the old record stays in force if the allocation fails. Ids 4, 9 and 12
    // without node 9 become 4 and 12, in the same order.
    VX_TRY(fsmtransinfo_Extend(Own(), m_lists, &shorter, info->count - 1u));
    shorter->rootBranch = info->rootBranch;
    shorter->depth = info->depth;
    uint32_t n = 0;
    bool dropped = false;
    for (uint32_t i = 0; i < info->count; ++i) {
      if (!dropped && info->ids[i] == id) {
        dropped = true;
        continue;
      }
      // The bound matters when the id is not in the record: all the old ids would then be copied
      // into a list one shorter. In that case the copy is discarded and the old record kept.
      if (n < shorter->count) shorter->ids[n++] = info->ids[i];
    }
    if (!dropped) {
      fsmtransinfo_Free(Own(), &m_lists, shorter);
      continue;
    }
    fsmtransinfo_Free(Own(), &m_lists, info);
    m_ends[idx].info = shorter;
  }
  return kOk;
}

// A follower list holds its count in the low bits of word 0 and the ids from word 1. A missing or
// empty list gives kFsmInvalidId, which the chain walks take as the end.
uint32_t LexTreeContext::FirstFollower(const fsmnode& node) {
  return node.followers != nullptr && (node.followers[0] & kFslCountMask) != 0 ? node.followers[1] : kFsmInvalidId;
}

// Compares the user id first, then the text. In a graph without user ids a terminal that carries
// one matches nothing; in a graph with them, a terminal without one matches only nodes without
// one.
bool LexTreeContext::TerminalMatches(const VX_TERMINAL& t, const fsmnode& node) {
  if (node.IsNull()) return false;
  const uint32_t u = static_cast<uint32_t>(t.reserved);
  const bool strings = m_graph->HasStringIds();
  if (m_graph->HasUserIds()) {
    const uint32_t nodeUser = (node.word & kFsmNoUser) != 0 ? kFsmNoUserId : m_graph->UserId(node);
    if (u != nodeUser) return false;
  } else if (u != kFsmNoUserId) {
    return false;
  }
  // Without text the user id alone decides. If the graph has strings but no user ids there is
  // nothing to compare, so the terminal does not match.
  if (t.orthography == nullptr) return !strings || m_graph->HasUserIds();
  if (!strings) return false;
  const char* text = nullptr;
  if (FetchString(m_graph->StringId(node), &text) || text == nullptr) return false;
  const bool same = std::strcmp(text, t.orthography) == 0;
  (void)ReturnString(text);
  return same;
}

// Removes a chain of single followers up to endId, which itself stays. A null node also stops it.
Error LexTreeContext::RemoveChain(uint32_t first, uint32_t endId) {
  uint32_t id = first;
  while (id != endId && id != kFsmInvalidId) {
    fsmnode* n = m_graph->GetNode(id);
    if (n == nullptr || n->IsNull()) break;
    // Read before the node is removed, since its follower list goes with it. Detach likewise needs
    // the node's id and list while they exist.
    const uint32_t next = FirstFollower(*n);
    VX_TRY(Detach(n));
    VX_TRY(m_graph->RemoveNode(id));
    id = next;
  }
  return kOk;
}

// Removes the alternatives that match the terminals. Mode 0 wants the whole alternative, other
// modes the sequence anywhere in it. For the alternative a b c, the terminals a b fail in mode 0,
// as c is left over, and b c fails at a; in other modes both match. *removed counts alternatives,
// not pairs, and stays 0 on failure.
Error LexTreeContext::SlotRemoveAlternative(const char* grammar, const char* slot, const VX_TERMINAL* terminals,
                                            uint32_t count, uint32_t mode, uint32_t* removed) {
  *removed = 0;
  fsmnodelist* pairs = nullptr;
  if (!m_bnf->FindSlotNodePairs(grammar, slot, &pairs)) return err_GenerateErrorArg(kRuleDef);
  // Terminals with orthographies need a graph with strings.
  for (uint32_t t = 0; t < count; ++t)
    if (terminals[t].orthography != nullptr && !m_graph->HasStringIds()) return kOk;
  fsmnode** nodes = &pairs->nodes[0];
  // The id at which a chain stops. SlotAddTermSeq links the last node to the closing node only if
  // that has followers; otherwise the chain just runs out.
  auto endOf = [](const fsmnode* close) { return close->followers != nullptr ? close->Id() : kFsmInvalidId; };
  fsmnode* open = nodes[0];
  const uint32_t end = endOf(nodes[1]);
  // The count is taken once. Removed entries are only marked invalid during the loop, so positions
  // do not shift and k means the same alternative in all pairs.
  const uint32_t alternatives = open->followers != nullptr ? open->followers[0] & kFslCountMask : 0;
  uint32_t found = 0;
  for (uint32_t k = 0; k < alternatives; ++k) {
    const uint32_t first = open->followers[1 + k];
    if (first == kFsmInvalidId) continue;
    bool match = false;
    // Tries the terminals from every node of the alternative (mode 0: the
    // first only, and the alternative must end right after them).
    for (uint32_t from = first; !match && from != end && from != kFsmInvalidId;) {
      const fsmnode* n = m_graph->GetNode(from);
      if (n == nullptr || n->IsNull()) break;
      uint32_t at = from, t = 0;
      for (; t < count && at != end && at != kFsmInvalidId; ++t) {
        const fsmnode* m = m_graph->GetNode(at);
        if (m == nullptr || !TerminalMatches(terminals[t], *m)) break;
        at = FirstFollower(*m);
      }
      match = t == count && (mode != 0 || at == end);
      if (mode == 0) break;
      from = FirstFollower(*n);
    }
    if (!match) continue;
    for (uint32_t p = 0; p < pairs->count; ++p) {
      fsmnode* o = nodes[2 * p];
      if (o->followers == nullptr || k >= (o->followers[0] & kFslCountMask)) continue;
      const uint32_t chain = o->followers[1 + k];
      // Marked before the chain is removed, so the list does not name a node that is gone.
      o->followers[1 + k] = kFsmInvalidId;
      VX_TRY(RemoveChain(chain, endOf(nodes[2 * p + 1])));
    }
    ++found;
  }
  if (found == 0) return kOk;
  *removed = found;
  // The lists are compacted only now that no position is needed any more. A slot whose list
  // becomes empty is made inactive.
  for (uint32_t p = 0; p < pairs->count; ++p) {
    fsmnode* o = nodes[2 * p];
    VX_TRY(m_graph->RemoveInvalidIDs(&o->followers));
    if (o->followers == nullptr) o->word &= ~kFsmActive;
  }
  return kOk;
}

// Empties a slot but keeps its opening and closing nodes, so that alternatives can be added again.
// Unlike RemoveChain it follows all followers of a node, not just the first.
Error LexTreeContext::SlotClear(const char* grammar, const char* slot) {
  fsmnodelist* pairs = nullptr;
  if (!m_bnf->FindSlotNodePairs(grammar, slot, &pairs)) return err_GenerateErrorArg(kRuleDef);
  for (uint32_t p = 0; p < pairs->count; ++p) {
    fsmnode* open = (&pairs->nodes[0])[2 * p];
    const fsmnode* close = (&pairs->nodes[0])[2 * p + 1];
    open->word &= ~kFsmActive;
    if (open->followers == nullptr) continue;
    // Breadth first from the slot's start up to its end: a queue of ids.
    uint32_t cap = 10, head = 0, tail = 0;
    uint32_t* queue = nullptr;
    VX_TRY(Own().MallocArray(cap, &queue));
    Error e;
    // Growing may move the queue, which is why push works on the variables by reference and the
    // ids are read through queue afresh each time.
    auto push = [&](uint32_t id) -> Error {
      if (tail == cap) {
        const uint32_t grown = vx_GrowCapacity(cap, cap + 1);
        VX_TRY(Own().ReallocArray(&queue, grown));
        cap = grown;
      }
      queue[tail++] = id;
      return kOk;
    };
    for (uint32_t k = 0; !e && k < (open->followers[0] & kFslCountMask); ++k)
      if (open->followers[1 + k] != close->Id()) e = push(open->followers[1 + k]);
    while (!e && head < tail) {
      fsmnode* n = m_graph->GetNode(queue[head++]);
      // Where paths meet, an id can be queued more than once. By its second turn the node has been
      // removed, and it is passed over.
      if (n == nullptr) continue;
      // The closing node is not queued, so a boundary found here belongs to another slot, and
      // removing it would break that slot.
      if ((n->word & kFsmSlotBoundary) != 0) {
        e = err_GenerateErrorArg(kRuleDef);
        break;
      }
      // The followers are queued first, as removing the node takes its list away.
      for (uint32_t k = 0; !e && n->followers != nullptr && k < (n->followers[0] & kFslCountMask); ++k)
        if (n->followers[1 + k] != close->Id()) e = push(n->followers[1 + k]);
      if (!e) e = Detach(n);
      if (!e) e = m_graph->RemoveNode(n->Id());
    }
    Own().Free(queue);
    VX_TRY(e);
    // All ids in this list are of removed nodes, apart from a direct link to the closing node, so
    // it is freed as a whole.
    m_graph->FreeFollowerList(open->followers);
    open->followers = nullptr;
  }
  return kOk;
}

// Switches a rule by the active flag on its activation nodes. The graph's links and the tree stay
// unchanged, so a rule can be switched back at no cost.
Error LexTreeContext::SetRule(const char* grammar, const char* rule, bool on) {
  fsmnodelist* list = nullptr;
  if (!m_bnf->FindActivationNodeList(grammar, rule, &list)) return err_GenerateErrorArg(kRuleDef);
  for (uint32_t k = 0; k < list->count; ++k) {
    fsmnode* n = (&list->nodes[0])[k];
    n->word = on ? n->word | kFsmActive : n->word & ~kFsmActive;
  }
  return kOk;
}

// The fetched array of lists has to be given back, which happens after the last flag is set.
Error LexTreeContext::SetAllRules(bool on) {
  fsmnodelist** lists = nullptr;
  uint32_t n = 0;
  VX_TRY(m_bnf->FetchActivatableNodeLists(&lists, &n));
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t k = 0; k < lists[i]->count; ++k) {
      fsmnode* node = (&lists[i]->nodes[0])[k];
      node->word = on ? node->word | kFsmActive : node->word & ~kFsmActive;
    }
  m_bnf->ReturnActivatableNodeLists(lists);
  return kOk;
}

// ------------------------------------------------------------ questions

Error LexTreeContext::QueryInterface(uint32_t iid, void** out) {
  // The casts matter because out is untyped: each base class may lie at a different address in the
  // object, and the caller will use the pointer as that interface. No reference is added for the
  // interfaces handled here.
  switch (iid) {
    case VX_IID_ICTXLEXTREE:
      *out = static_cast<ICtxLexTree*>(this);
      return kOk;
    case VX_IID_IBNFCONTEXT:
      *out = static_cast<IBnfContext*>(this);
      return kOk;
    case VX_IID_IARCHIVABLE:
      *out = static_cast<IArchivable*>(this);
      return kOk;
    case VX_IID_IMERGEABLECTX:
      *out = static_cast<IMergeableCtx*>(this);
      return kOk;
    default:
      return Context::QueryInterface(iid, out);
  }
}

uint32_t LexTreeContext::CalcAccuracy() { return LexTreeContext_CalcAccuracy(*m_tree, *m_dict); }

// Recomputes the two parameters whose values come from the tree or the model. For other ids *value
// is left as it was and the call still succeeds.
Error LexTreeContext::Compute(uint32_t id, uint32_t* value) {
  if (id == VX_CTXPARAM_ACCURACY)
    *value = CalcAccuracy();
  else if (id == VX_CTXPARAM_WORD_PENALTY)
    *value = ModelWordPenalty(BorrowIAcMod());
  return kOk;
}

// ------------------------------------------------------------ merge

Error LexTreeContext::Merge(const uint8_t* buffer, uint32_t size, uint32_t readerOptions) {
  // Taken before the graph grows: the other graph's nodes are placed after ours, so its id 3
  // becomes 13 when base is 10.
  const uint32_t base = m_graph->GetNbrNodeIDs();
  BinBlockStreamReader* reader = nullptr;
  VX_TRY(BinBlockStreamReader::CreateFromBuffer(Own(), Own(), buffer, size, readerOptions, &reader));
  Error e = MergeFrom(*reader, base);
  reader->DecRefCount();
  return e;
}

// Reads the other context's records, one per word end in its tree order, and adds their ids to our
// arena entries. index and branches run in that same order. The root branch comes from branches
// and not from the record, since the branch may lie elsewhere in the merged tree.
Error LexTreeContext::MergeInfos(const uint8_t* s, uint32_t size, const uint32_t* index, const uint8_t* branches,
                                 uint32_t count, uint32_t base, uint32_t otherStart) {
  uint32_t at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (size - at < 4) return err_GenerateErrorData(kCorruptTransInfo);
    const uint32_t n = vx_GetU16LE(s + at);
    const uint8_t depth = s[at + 3];
    if ((size - at - 4) / 4 < n) return err_GenerateErrorData(kCorruptTransInfo);
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t id = vx_GetU32LE(s + at + 4 + 4 * k);
      if (id == otherStart) continue;
      // Added in 64 bits, so that a large stored id cannot wrap round into the valid range.
      if (uint64_t(id) + base >= m_graph->GetNbrNodeIDs()) return err_GenerateErrorData(kCorruptTransInfo);
      uint32_t appended = 0;
      VX_TRY(fsmtransinfo_AppendNodeIDToFsmNodeList(Own(), m_lists, &m_ends[index[i]].info, id + base, &appended));
    }
    // The record is still null if the word end is new here and the stored one named no node but
    // the other's start node.
    if (m_ends[index[i]].info != nullptr) {
      m_ends[index[i]].info->rootBranch = branches[i];
      m_ends[index[i]].info->depth = depth;
    }
    at += 4 + 4 * n;
  }
  return kOk;
}

// Gives the merged-in nodes their lists, with the section's word-end numbers turned into arena
// indexes through index. The headers are built anew because the root branches may differ from the
// stored ones.
Error LexTreeContext::MergeLists(const uint8_t* s, uint32_t size, const uint32_t* index, const uint8_t* branches,
                                 uint32_t count, uint32_t base, uint32_t otherStart) {
  uint32_t at = 0;
  for (uint32_t id = base; id < m_graph->GetNbrNodeIDs(); ++id) {
    fsmnode* node = m_graph->GetNode(id);
    const bool start = id - base == otherStart;
    // The other's start node was written with a record, so it must be read past even if the merge
    // has made it a null node; otherwise the following records would be out of step.
    if (node == nullptr || (node->IsNull() && !start)) continue;
    if (size - at < 4) return err_GenerateErrorData(kCorruptTrans);
    const uint32_t n = vx_GetU32LE(s + at) & kFstlCountMask;
    at += 4;
    if ((size - at) / 4 < n) return err_GenerateErrorData(kCorruptTrans);
    // The other's start node now stands in this graph's start node.
    if (start || n == 0) {
      at += 4 * n;
      continue;
    }
    VX_TRY(m_graph->AllocTransList(node, n));
    uint32_t upper = 0;
    for (uint32_t k = 0; k < n; ++k, at += 4) {
      const uint32_t number = vx_GetU32LE(s + at);
      if (number >= count) return err_GenerateErrorData(kCorruptTrans);
      node->trans[1 + k] = index[number];
      // The same layout as in LinkNode: up to three branches, the first one highest.
      if (k < 3) upper = (upper << 8 | branches[number]) & 0xFFFFFFu;
    }
    node->trans[0] = upper << 8 | n;
  }
  return kOk;
}

// Merges in dependency order: graph, strings, dictionary, tree, arena, records, lists, grammar
// table. Once e is set the later steps are skipped, but control still runs down to the common
// release of the buffers.
Error LexTreeContext::MergeFrom(const BinBlockStreamReader& reader, uint32_t base) {
  if (reader.GetBlockType() != kLexTreeContextStream) return err_GenerateErrorData("Wrong Buffer Type");
  if (!BinBlockStreamReader_IsVersionAccepted(reader.GetVersion(), kLexTreeContextVersion))
    return err_GenerateErrorVersion(kLexTreeContextVersion, reader.GetVersion());
  // A stream with its own string pool is checked against it when its
  // strings are merged.
  VX_TRY(CheckDependencies(reader, reader.HasSection(BINBLOCKCONTEXT_SECTIONID_STRINGPOOL) ? 1 : 0));
  uint8_t* tree = nullptr;
  uint32_t treeSize = 0;
  VX_TRY(FetchWholeSection(reader, Own(), BINBLOCKTREECONTEXT_SECTIONID_LEXTREE, lextree::GetVersion(), kMissingTree,
                           &tree, &treeSize));
  uint8_t* b = nullptr;
  uint32_t n = 0;
  fsmmergeresult merged{};
  uint32_t** words = nullptr;
  uint32_t wordCount = 0;
  hmmdict* other = nullptr;
  uint16_t* map = nullptr;
  lextreenode** ends = nullptr;
  uint8_t* branches = nullptr;
  uint32_t endCount = 0;
  uint32_t* index = nullptr;
  // Checked before the graph, the first part to be changed, so a tree that does not fit is refused
  // with this context still as it was.
  Error e = m_tree->ValidateMerge(tree, treeSize);
  if (!e)
    e = FetchWholeSection(reader, Own(), BINBLOCKTREECONTEXT_SECTIONID_FSM, fsm::GetVersion(), kMissingFsm, &b, &n);
  if (!e) e = m_graph->MergeFromBuffer(b, n, &merged, &words, &wordCount);
  Own().Free(b);
  // Reset because a later fetch may be skipped after an error, while the Free that follows it
  // still runs.
  b = nullptr;
  if (!e && m_graph->HasStringIds()) {
    // The other's string ids are word ids of its key map, which goes after ours.
    const uint32_t oldKeys = BorrowStringKeys() != nullptr ? GetNrKeys() : 0;
    // words points at the string ids of the merged nodes. With 40 keys of our own, the other's
    // word id 3 becomes 43, so the old count has to be read before the pools are joined.
    e = MergeStringPool2In1(reader, nullptr, 0);
    for (uint32_t i = 0; !e && i < wordCount; ++i) *words[i] += oldKeys;
  }
  Own().Free(words);
  if (!e)
    e = FetchWholeSection(reader, Own(), BINBLOCKLEXTREECONTEXT_SECTIONID_HMMDICT, hmmdict::GetVersion(), kMissingDict,
                          &b, &n);
  if (!e) e = hmmdict::CreateFromBuffer(Own(), b, n, BorrowIAcMod(), kLexTreeContextDictHint, &other);
  Own().Free(b);
  b = nullptr;
  // map takes the other dictionary's HMM ids to ours, and the tree merge below needs it to read
  // the other tree's nodes.
  if (!e) e = m_dict->Merge2In1(*other, &map);
  if (!e) e = m_tree->Merge2In1(tree, treeSize, map, other->Count(), OnMove, this, &ends, &branches, &endCount);
  if (!e) e = Own().CallocArray(endCount == 0 ? 1 : endCount, &index);
  for (uint32_t i = 0; !e && i < endCount; ++i) {
    lextreeinsertinfo report{};
    // A word end already known here keeps its index, so the other's node ids join its record. Only
    // new ones get an arena entry.
    if (ends[i]->IsWordEnd() && ends[i]->Info() != 0)
      index[i] = ends[i]->Info();
    else
      e = AddWordEnd(ends[i], &report, &index[i]);
  }
  if (!e)
    e = FetchWholeSection(reader, Own(), BINBLOCKTREECONTEXT_SECTIONID_FSMTRANSINFO, fsmtransinfo_GetVersion(),
                          kMissingTransInfo, &b, &n);
  if (!e) e = MergeInfos(b, n, index, branches, endCount, base, merged.startId);
  Own().Free(b);
  b = nullptr;
  if (!e)
    e = FetchWholeSection(reader, Own(), BINBLOCKTREECONTEXT_SECTIONID_FSMTRANS, fsm::GetVersion(), kMissingTrans, &b,
                          &n);
  if (!e) e = MergeLists(b, n, index, branches, endCount, base, merged.startId);
  Own().Free(b);
  b = nullptr;
  if (!e)
    e = FetchWholeSection(reader, Own(), BINBLOCKLEXTREECONTEXT_SECTIONID_FSMBNFINFO, kLexTreeContextSectionVersion,
                          kMissingBnf, &b, &n);
  if (!e) e = m_bnf->MergeFromBuffer(b, n, base);
  Own().Free(b);
  Own().Free(index);
  Own().Free(ends);
  Own().Free(branches);
  Own().Free(map);
  hmmdict::Free(other);
  Own().Free(tree);
  return e;
}

// ------------------------------------------------------------ archive

Error LexTreeContext::Renumber(uint32_t oldId, fsmnode* node, void* data) {
  // Called by RecycleNodeIDs with a node's former id. The word ends in the node's list lead to the
  // records that name it, and the id is replaced in place.
  LexTreeContext& c = *static_cast<LexTreeContext*>(data);
  if (node->trans == nullptr) return kOk;
  for (uint32_t k = 0; k < (node->trans[0] & kFstlCountMask); ++k) {
    const uint32_t idx = node->trans[1 + k];
    fsmtransinfo* info = idx < c.m_endCount ? c.m_ends[idx].info : nullptr;
    if (info == nullptr) continue;
    for (uint32_t i = 0; i < info->count; ++i)
      if (info->ids[i] == oldId) info->ids[i] = node->Id();
  }
  return kOk;
}

Error LexTreeContext::WriteTransLists(BinBlockStreamWriter& writer) {
  // The same loop serves the size query and the fill, so both skip the same nodes. ReadTransLists
  // has to skip them too.
  return WriteBuffer(
      *this, Own(), writer, BINBLOCKTREECONTEXT_SECTIONID_FSMTRANS, [this](uint8_t* buffer, uint32_t* size) -> Error {
        uint64_t need = 0;
        uint8_t* p = buffer;
        for (uint32_t id = 0; id < m_graph->GetNbrNodeIDs(); ++id) {
          const fsmnode* n = m_graph->GetNode(id);
          if (n == nullptr || n->IsNull()) continue;
          // A node without a list is written with count 0, so
          // that every non-null node has its record.
          const uint32_t count = n->trans != nullptr ? n->trans[0] & kFstlCountMask : 0;
          // Summed in 64 bits so that the limit test below sees the true size.
          need += 4 + 4ull * count;
          if (buffer == nullptr) continue;
          vx_PutU32LE(p, n->trans != nullptr ? n->trans[0] : 0);
          p += 4;
          for (uint32_t k = 0; k < count; ++k, p += 4) {
            const uint32_t idx = n->trans[1 + k];
            // Arena indexes have gaps after removals, so the number given by the walk is written
            // instead.
            vx_PutU32LE(p, idx < m_endCount && m_ends[idx].node != nullptr ? m_ends[idx].number : kNoNumber);
          }
        }
        if (need > UINT32_MAX) return err_GenerateErrorLimit("Transition lists too large");
        *size = static_cast<uint32_t>(need);
        return kOk;
      });
}

// Numbers the word ends and settles the node ids before writing the sections that hold either.
// Node ids in memory may change, so ids held from before a save may no longer fit. Numbers are
// first reset, so none is left over from an earlier save.
Error LexTreeContext::WriteSections(BinBlockStreamWriter& writer) {
  VX_TRY(WriteBuffer(*this, Own(), writer, BINBLOCKLEXTREECONTEXT_SECTIONID_HMMDICT,
                     [this](uint8_t* b, uint32_t* s) { return m_dict->SaveBinaryBuffer(b, s); }));
  VX_TRY(WriteBuffer(*this, Own(), writer, BINBLOCKTREECONTEXT_SECTIONID_LEXTREE,
                     [this](uint8_t* b, uint32_t* s) { return m_tree->SaveBinaryBuffer(b, s); }));
  // Word ends numbered in the tree's walk order, which the section keeps.
  for (uint32_t i = 1; i < m_endCount; ++i) m_ends[i].number = kNoNumber;
  fsmtransinfotable table{};
  VX_TRY(fsmtransinfotable_Init(Own(), m_tree->WordEndCount(), &table));
  struct Numbering {
    LexTreeContext* ctx;
    fsmtransinfotable* table;
    uint32_t next;
  } numbering{this, &table, 0};
  Error e = m_tree->Walk(
      [](lextreenode* node, void* data) -> Error {
        Numbering& n = *static_cast<Numbering*>(data);
        const uint32_t idx = node->Info();
        // Every word end must have an arena entry by now. One without it could not be given a
        // record, and the reader expects exactly one for each.
        if (idx == 0 || idx >= n.ctx->m_endCount || n.next >= n.table->count) return err_GenerateErrorInternal();
        n.ctx->m_ends[idx].number = n.next;
        // The table takes the arena's own record pointers. This lets Renumber, which runs
        // afterwards, change the ids the table will write.
        n.table->entries[n.next++] = n.ctx->m_ends[idx].info;
        return kOk;
      },
      &numbering);
  // Must come before the records, the graph and the lists are written, as all three depend on the
  // node ids or their order.
  if (!e) e = m_graph->RecycleNodeIDs(Renumber, this);
  if (!e)
    e = WriteBuffer(*this, Own(), writer, BINBLOCKTREECONTEXT_SECTIONID_FSMTRANSINFO,
                    [&table](uint8_t* b, uint32_t* s) { return fsmtransinfotable_SaveBinaryBuffer(table, b, s); });
  fsmtransinfotable_Terminate(&table);
  VX_TRY(e);
  VX_TRY(WriteBuffer(*this, Own(), writer, BINBLOCKTREECONTEXT_SECTIONID_FSM,
                     [this](uint8_t* b, uint32_t* s) { return m_graph->SaveBinaryBuffer(b, s); }));
  VX_TRY(WriteTransLists(writer));
  // Create insists on these strings when the graph has string ids, so the two are written under
  // the same condition.
  if (m_graph->HasStringIds()) VX_TRY(ArchiveStringPool(writer));
  VX_TRY(WriteBuffer(*this, Own(), writer, BINBLOCKLEXTREECONTEXT_SECTIONID_FSMBNFINFO,
                     [this](uint8_t* b, uint32_t* s) { return m_bnf->SaveBinaryBuffer(b, s); }));
  VX_TRY(ArchiveParamDB(writer, BINBLOCKCONTEXT_SECTIONID_PARAMS, kContextSectionVersion));
  return ArchiveDependencies(writer);
}

// A writer that already has a block type keeps it, so the sections can be added to a block the
// caller has begun.
Error LexTreeContext::Archive(BinBlockStreamWriter& writer) {
  if (!writer.HasBlockType())
    VX_TRY(writer.SetBlockType(kLexTreeContextStream, kLexTreeContextVersion, kLexTreeContextSections));
  return WriteSections(writer);
}

Error LexTreeContext::ArchiveBinBlockStreamWriter(BinBlockStreamWriter& writer) {
  BinBlockStreamWriter* nested = nullptr;
  VX_TRY(writer.OpenNestedBlock(kLexTreeContextStream, kLexTreeContextVersion, kLexTreeContextSections, &nested));
  Error e = WriteSections(*nested);
  // The nested block is closed even if writing failed, and the write error is the one reported
  // first.
  Error c = writer.CloseNestedBlock(nested);
  VX_TRY(e);
  return c;
}

}  // namespace orvex

/*
 * Builds the dictation context from a block stream and later grows it one word at a time. Create
 * reads the common sections, then Load builds the parts in dependency order, since each step uses
 * earlier ones. Word-end nodes of the lexical tree hold a list index plus one, and the
 * transcription dictionary points back at those nodes, so the tree, the list table and the
 * dictionary slots must change together. AddTerminal extends them, the prefilter, the model and
 * the strings for one word; when a step fails, UndoWord takes the changes back, relying on that
 * word being the newest.
 */
#include "slm/slm_context.h"

#include <cstring>

#include "acmod/engine_trans.h"
#include "context/context_params.h"
#include "context/tree/tree_lexicon.h"

namespace orvex {

namespace {

const char kMissingDict[] =
    "Buffer is missing section BINBLOCKSLMCONTEXT_SECTIONID_HMMDICT or section occurs more than once";
const char kMissingTree[] =
    "Buffer is missing section BINBLOCKSLMCONTEXT_SECTIONID_LEXTREE or section occurs more than once";
const char kMissingTransInfo[] =
    "Buffer is missing section BINBLOCKSLMCONTEXT_SECTIONID_SLMTRANSINFO or section occurs more than once";
const char kMissingTransdict[] =
    "Buffer is missing section BINBLOCKSLMCONTEXT_SECTIONID_TRANSDICT or section occurs more than once";
const char kMissingSlm[] =
    "Buffer is missing section BINBLOCKSLMCONTEXT_SECTIONID_SLM or section occurs more than once";
const char kMissingPrefilter[] =
    "Buffer is missing section BINBLOCKSLMCONTEXT_SECTIONID_PREFILTERLM or section occurs more than once";
const char kMissingWordClass[] =
    "Buffer is missing section BINBLOCKSLMCONTEXT_SECTIONID_PREFILTERLMWORDCLASS or section occurs more than once";
const char kCategoryTail[] = "Buffer corrupted: There are non-category words without transcription";

// Word-end lists an info word may name.
constexpr uint32_t kSlmMaxWordLists = 0x0FFFFFFFu;

// One row of the default table. InitParams registers these before Load reads the parameter
// section, so the stream's values land on parameters that already exist.
struct SlmParam {
  uint32_t id;
  uint32_t defaultValue;
};

// The decoder parameters, all private and unchecked.
const SlmParam kSlmParams[] = {
    {0x1000001, 0},     {0x1000002, 0},     {0x1000003, 0},     {0x1000101, 0},     {0x1000102, 0},
    {0x1000103, 0},     {0x1000104, 0},     {0x1000105, 0},     {0x1000106, 0},     {0x1000107, 0},
    {0x1000108, 0},     {0x1000109, 0},     {0x1000110, 0},     {0x1000111, 0},     {0x1000112, 0},
    {0x1000113, 0},     {0x1000114, 10},    {0x1000115, 50},    {0x1000201, 0},     {0x1000202, 0},
    {0x1000203, 0},     {0x1000204, 0},     {0x1000205, 0},     {0x1000206, 0},     {0x1000207, 0},
    {0x1000208, 0},     {0x1000209, 0},     {0x1000210, 0},     {0x1000211, 0},     {0x1000212, 0},
    {0x1000213, 0},     {0x1000214, 0},     {0x1000215, 0},     {0x1000216, 0},     {0x1000217, 0},
    {0x1000231, 20000}, {0x1000232, 0},     {0x1000241, 0},     {0x1000242, 0},     {0x1000243, 0},
    {0x1000244, 0},     {0x1000245, 0},     {0x1000246, 0},     {0x1000247, 10},    {0x1000248, 5},
    {0x1000249, 5},     {0x1000250, 0},     {0x1000251, 0xFFFFFFFFu}, {0x1000301, 0}, {0x1000302, 0},
    {0x1000401, 0},     {0x1000402, 0},     {0x196C1670, 65535},
};

// A whole section; an interruption is an error, a missing or repeated
// section the given data error.
Error FetchWhole(const BinBlockStreamReader& reader, OOCAllocator& alloc, uint32_t id, const char* missing,
                 uint8_t** buffer, uint32_t* size) {
  uint32_t cut = 0;
  *buffer = nullptr;
  VX_TRY(reader.FetchSection(alloc, id, 0, kSlmContextSectionVersion, buffer, size, &cut));
  // A cut section is only partly there, so its buffer is released here and the caller sees null
  // together with the error.
  if (cut) {
    alloc.Free(*buffer);
    *buffer = nullptr;
    return stm_ErrorNotInterruptible();
  }
  if (*buffer == nullptr) return err_GenerateErrorData(missing);
  return kOk;
}

// State handed through the tree's void pointer during a walk. LoadWordLists uses info and step,
// LoadTransdict uses nodes, and both count the visited word ends in next.
struct WalkState {
  SlmContext* ctx;
  const slmtransinfo* info;
  uint32_t next;
  Error (*step)(WalkState&, lextreenode*);
  lextreenode** nodes;
};

}  // namespace

SlmContext::SlmContext(OOCAllocator* mem, OOCAllocator* own, IAcMod* acmod)
    : Context(mem, own, acmod), m_prefilter(*own) {}

// Users go before what they use: the language model and the prefilter work in place on their
// section buffers, so these are freed only after both are gone. Create also ends here after a
// failed load, so members must be valid at any stage of loading.
SlmContext::~SlmContext() {
  for (uint32_t i = 0; i < m_listCount; ++i) Own().Free(m_lists[i].words);
  Own().Free(m_lists);
  transdict::Free(m_transdict);
  m_prefilter.Terminate();
  lextree::Free(m_tree);
  hmmdict::Free(m_dict);
  if (m_slm != nullptr) (void)OOC_PlacementDeleteObject(Own(), m_slm);
  Own().Free(m_slmBuffer);
  Own().Free(m_prefilterBuffer);
  Own().Free(m_classBuffer);
  for (uint32_t i = 0; i < m_categoryCount; ++i) Own().Free(const_cast<char*>(m_categories[i].name));
  Own().Free(m_categories);
  Own().Free(m_addedCategory);
}

Error SlmContext::Create(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod, const BinBlockStreamReader& reader,
                         const VX_STRINGPOOL_INTERFACE* pool, void* instance, SlmContext** out) {
  *out = nullptr;
  if (acmod == nullptr) return err_GenerateErrorArg("hAcMod");
  SlmContext* ctx = nullptr;
  VX_TRY(OOC_NewObject(mem, &ctx, &mem, &own, acmod));
  uint32_t cut = 0;
  // The strings must be in place before Load, because LoadCategories copies the category names out
  // of them.
  Error e = pool != nullptr ? ctx->InitFromStreamWithStringPool(reader, pool, instance, &cut)
                            : ctx->InitFromStream(reader, &cut);
  if (!e && cut) e = stm_ErrorNotInterruptible();
  if (!e) e = ctx->Load(reader);
  if (e) {
    // The destructor releases every part already built.
    ctx->DecRefCount();
    return e;
  }
  *out = ctx;
  return kOk;
}

// Must run before the stream's parameter section is loaded. Parameters whose default or check
// differs here are first removed and then added again under the same id.
Error SlmContext::InitParams() {
  VX_TRY(InitCommonParams());
  ParamDB* db = BorrowParamDB();
  // No second pass; the accuracy is answered from the prefilter's setting.
  VX_TRY(db->RemoveParam(VX_CTXPARAM_ACCURACY));
  VX_TRY(db->RemoveParam(VX_CTXPARAM_NBEST_SECOND_PASS));
  // Passing this ties the accuracy to Compute, which answers with the prefilter's accuracy
  // parameter instead of a value stored under the public id.
  VX_TRY(db->AddComputedParam(VX_CTXPARAM_ACCURACY, 0, ParameterCheck_Accuracy, this));
  VX_TRY(db->RemoveParam(VX_CTXPARAM_INIT_BEAM_WIDTH));
  VX_TRY(db->AddPublicParam(VX_CTXPARAM_INIT_BEAM_WIDTH, 0, ParameterCheck_InitBeamWidth));
  VX_TRY(db->AddPrivateParam(VX_CTXPARAM_RESULT_TYPE, VX_RESULTTYPE_NBEST, ParameterCheck_ResultType));
  for (const SlmParam& p : kSlmParams) VX_TRY(db->AddPrivateParam(p.id, p.defaultValue, ParameterCheck_NoCheck));
  return kOk;
}

// The order is fixed by the data: the tree needs the dictionary, the word lists and the
// transcription dictionary need the tree's nodes, the categories need the transcription counts,
// and the prefilter needs the word and category counts. A failure simply returns; Create then
// drops the object with whatever was built.
Error SlmContext::Load(const BinBlockStreamReader& reader) {
  if (reader.GetBlockType() != kSlmContextStream) return err_GenerateErrorData("Wrong Buffer Type");
  if (!BinBlockStreamReader_IsVersionAccepted(reader.GetVersion(), kSlmContextVersion))
    return err_GenerateErrorVersion(kSlmContextVersion, reader.GetVersion());
  uint32_t cut = 0;
  VX_TRY(CheckDependenciesInterruptible(reader, 0, &cut));
  if (cut) return stm_ErrorNotInterruptible();
  OOCAllocator& a = Own();
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  VX_TRY(FetchWhole(reader, a, BINBLOCKSLMCONTEXT_SECTIONID_HMMDICT, kMissingDict, &buffer, &size));
  Error e = hmmdict::CreateFromBuffer(a, buffer, size, BorrowIAcMod(), kSlmContextDictHint, &m_dict);
  // The buffer is freed before the result is tested, so it is released on both paths. The next
  // three sections follow the same pattern.
  a.Free(buffer);
  VX_TRY(e);
  VX_TRY(FetchWhole(reader, a, BINBLOCKSLMCONTEXT_SECTIONID_LEXTREE, kMissingTree, &buffer, &size));
  e = lextree::CreateFromBuffer(a, buffer, size, m_dict, &m_tree);
  a.Free(buffer);
  VX_TRY(e);
  VX_TRY(FetchWhole(reader, a, BINBLOCKSLMCONTEXT_SECTIONID_SLMTRANSINFO, kMissingTransInfo, &buffer, &size));
  e = LoadWordLists(buffer, size);
  a.Free(buffer);
  VX_TRY(e);
  VX_TRY(FetchWhole(reader, a, BINBLOCKSLMCONTEXT_SECTIONID_TRANSDICT, kMissingTransdict, &buffer, &size));
  e = LoadTransdict(buffer, size);
  a.Free(buffer);
  VX_TRY(e);
  VX_TRY(CheckWordLists());
  VX_TRY(LoadCategories());
  // Unlike the sections above, this one goes into a member and stays allocated, because the model
  // keeps reading from it. The same holds for the two prefilter sections.
  VX_TRY(FetchWhole(reader, a, BINBLOCKSLMCONTEXT_SECTIONID_SLM, kMissingSlm, &m_slmBuffer, &m_slmSize));
  VX_TRY(SLM::ConFromBuffer(a, a, m_slmBuffer, m_slmSize, nullptr, &m_slm));
  VX_TRY(FetchWhole(reader, a, BINBLOCKSLMCONTEXT_SECTIONID_PREFILTERLM, kMissingPrefilter, &m_prefilterBuffer,
                    &m_prefilterSize));
  VX_TRY(FetchWhole(reader, a, BINBLOCKSLMCONTEXT_SECTIONID_PREFILTERLMWORDCLASS, kMissingWordClass,
                    &m_classBuffer, &m_classSize));
  VX_TRY(m_prefilter.InitFromBufferInPlace(m_streamWords, m_categoryCount, m_prefilterBuffer, m_prefilterSize,
                                           m_classBuffer, m_classSize));
  VX_TRY(InitParams());
  VX_TRY(LoadParamDBInterruptible(reader, BINBLOCKSLMCONTEXT_SECTIONID_PARAMS, kSlmContextSectionVersion, &cut));
  if (cut) return stm_ErrorNotInterruptible();
  return ApplyFactorySettings();
}

// Carries two prefilter settings of the stream over to their public parameters as factory values.
// It has to run after the parameter section is loaded, or it would copy the built-in defaults.
Error SlmContext::ApplyFactorySettings() {
  ParamDB* db = BorrowParamDB();
  const struct {
    uint32_t from, to;
  } pairs[] = {{VX_SLMPARAM_PREFILTER_ACCURACY, VX_CTXPARAM_ACCURACY},
               {VX_SLMPARAM_PREFILTER_INIT_BEAM, VX_CTXPARAM_INIT_BEAM_WIDTH}};
  for (const auto& p : pairs) {
    uint32_t v = 0, now = 0;
    VX_TRY(db->GetParam(p.from, &v));
    // A value the public parameter cannot take leaves its default.
    if (!db->IsParamValueValid(p.to, v)) continue;
    VX_TRY(db->SetFactoryParam(p.to, v));
    VX_TRY(db->GetParam(p.to, &now));
    // Zero counts as not set. With a prefilter beam of 300 and a public beam of 0 the public one
    // becomes 300; a nonzero public value is kept.
    if (now == 0) VX_TRY(db->SetParam(p.to, v));
  }
  return kOk;
}

// Appends a list with room for count ids and returns its index; the caller fills in the ids. An
// empty list gets a null array.
Error SlmContext::NewList(uint32_t count, uint32_t* index) {
  if (m_listCount == m_listCapacity) {
    if (m_listCapacity >= kSlmMaxWordLists) return err_GenerateErrorLimit("Too many word-end nodes");
    // Capacity grows by 64 at first and by half after that: 0, 64, 96, 144, 216. Growing may move
    // the table, so a reference into m_lists must not be held across this call.
    const uint32_t cap = m_listCapacity + (m_listCapacity < 64 ? 64 : m_listCapacity / 2);
    SlmWordList* grown = m_lists;
    VX_TRY(Own().ReallocArray(&grown, cap));
    m_lists = grown;
    m_listCapacity = cap;
  }
  uint16_t* words = nullptr;
  if (count != 0) VX_TRY(Own().MallocArray(count, &words));
  // The slot is counted only once its array exists, so a failed allocation leaves no half-made
  // list for the destructor to free.
  m_lists[m_listCount] = SlmWordList{count, words};
  *index = m_listCount++;
  return kOk;
}

// Pairs records with word-end nodes purely by walk order, so the section must hold exactly as many
// records as the tree has word ends. Too few stops the walk, too many is found after it.
Error SlmContext::LoadWordLists(const uint8_t* section, uint32_t size) {
  slmtransinfo info(Own());
  VX_TRY(info.InitFromBufferInPlace(section, size));
  // Each word-end node, in walk order, gets a copy of the next record.
  WalkState st{this, &info, 0, nullptr, nullptr};
  st.step = [](WalkState& s, lextreenode* node) -> Error {
    if (s.next >= s.info->Count())
      return err_GenerateErrorData("Buffer corrupted: more word-end nodes than word lists");
    const uint32_t n = s.info->WordCount(s.next);
    uint32_t index = 0;
    VX_TRY(s.ctx->NewList(n, &index));
    for (uint32_t k = 0; k < n; ++k) s.ctx->m_lists[index].words[k] = static_cast<uint16_t>(s.info->Word(s.next, k));
    ++s.next;
    // The info word is the index plus one, since 0 means that the node names no list. List 0 is
    // therefore stored as 1, and WordsAt subtracts the one again.
    return s.ctx->m_tree->SetTranscriptionInfo(node, index + 1);
  };
  VX_TRY(m_tree->Walk([](lextreenode* node, void* data) -> Error {
    WalkState& s = *static_cast<WalkState*>(data);
    return s.step(s, node);
  }, &st));
  if (st.next != info.Count()) return err_GenerateErrorData("Buffer corrupted: more word lists than word-end nodes");
  return kOk;
}

// Collects the word-end nodes in walk order and passes them to the transcription dictionary's
// loader. The array is a temporary and is freed whether or not loading succeeds.
Error SlmContext::LoadTransdict(const uint8_t* section, uint32_t size) {
  const uint32_t n = m_tree->WordEndCount();
  lextreenode** nodes = nullptr;
  // At least one element is requested, so a tree without word ends does not lead to an allocation
  // of zero elements.
  VX_TRY(Own().MallocArray(n == 0 ? 1 : n, &nodes));
  WalkState st{this, nullptr, 0, nullptr, nodes};
  Error e = m_tree->Walk([](lextreenode* node, void* data) -> Error {
    WalkState& s = *static_cast<WalkState*>(data);
    s.nodes[s.next++] = node;
    return kOk;
  }, &st);
  if (!e) e = transdict::CreateFromBuffer(Own(), section, size, nodes, st.next, &m_transdict);
  if (!e) e = m_transdict->SetStartPhonemes(m_tree);
  Own().Free(nodes);
  return e;
}

// Every word id a word-end node names must be a word of the dictionary.
Error SlmContext::CheckWordLists() const {
  // The check waits until now because the lists are read before the transcription dictionary, when
  // the word count is not yet known.
  const uint32_t words = m_transdict->WordCount();
  for (uint32_t i = 0; i < m_listCount; ++i)
    for (uint32_t k = 0; k < m_lists[i].count; ++k)
      if (m_lists[i].words[k] >= words) return err_GenerateErrorData("Buffer corrupted: word id of a word end out of range");
  return kOk;
}

// Finds the words without transcriptions, which must form one unbroken run at the end of the
// dictionary. With 1000 words of which 990 to 999 have none, first is 990 and count is 10. Without
// such a word first stays at the word count and the table stays null.
Error SlmContext::LoadCategories() {
  m_streamWords = m_transdict->WordCount();
  uint32_t first = m_streamWords;
  for (uint32_t w = kSlmFirstCategoryWord; w < m_streamWords; ++w) {
    const bool category = m_transdict->TranscriptionCount(w) == 0;
    if (category && first == m_streamWords) first = w;
    if (!category && first != m_streamWords) return err_GenerateErrorData(kCategoryTail);
  }
  const uint32_t count = m_streamWords - first;
  if (count == 0) return kOk;
  // The index lives in the id's top byte.
  if (count > kSlmMaxCategories) return err_GenerateErrorLimit("Too many category words");
  VX_TRY(Own().CallocArray(count, &m_categories));
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t word = first + i;
    // For i = 3 and word 993 the id is 0x030003E1: index 3 in the top byte, 0x3E1 below.
    m_categories[i].id = (i << kSlmCategoryShift) | word;
    // Counted before the name is copied, so the destructor also covers this entry if a later step
    // fails; the zeroed table makes its name null until then.
    ++m_categoryCount;
    if (!HasStrings()) continue;
    const char* text = nullptr;
    VX_TRY(FetchString(word, &text));
    if (text == nullptr) continue;
    const size_t len = std::strlen(text);
    char* copy = nullptr;
    Error e = Own().MallocArray(len + 1, &copy);
    if (!e) {
      std::memcpy(copy, text, len + 1);
      m_categories[i].name = copy;
    }
    // The borrowed string is handed back before the allocation error is reported, so it is
    // returned on that path too.
    VX_TRY(ReturnString(text));
    VX_TRY(e);
  }
  return kOk;
}

Error SlmContext::QueryInterface(uint32_t iid, void** out) {
  // The casts matter: each interface is a separate base with its own address inside the object,
  // and the caller reads the void pointer as exactly that interface.
  switch (iid) {
    case VX_IID_ISLMCONTEXT:
      *out = static_cast<ISlmContext*>(this);
      return kOk;
    case VX_IID_ICTXSLM:
      *out = static_cast<ICtxSlm*>(this);
      return kOk;
    default:
      return Context::QueryInterface(iid, out);
  }
}

Error SlmContext::Compute(uint32_t, uint32_t* value) {
  return BorrowParamDB()->GetParam(VX_SLMPARAM_PREFILTER_ACCURACY, value);
}

// Added words take the ids straight after the stream's words. With 1000 stream words and 2 added
// ones, id 1001 reads entry 1, while 999 and 1002 give null.
const SlmCategory* SlmContext::BorrowWordCategory(uint32_t word) {
  if (word < m_streamWords || word - m_streamWords >= m_added) return nullptr;
  return &m_categories[m_addedCategory[word - m_streamWords]];
}

// The ids are lent, not copied. Adding another word that ends at the same node replaces the array,
// so the result must not be kept across AddTerminal.
SlmWordList SlmContext::WordsAt(const lextreenode* node) {
  if (node == nullptr || !node->IsWordEnd()) return SlmWordList{0, nullptr};
  const uint32_t info = node->Info();
  if (info == 0 || info > m_listCount) return SlmWordList{0, nullptr};
  return m_lists[info - 1];
}

// ------------------------------------------------------------ adding

void SlmContext::FixupSlots(const lextreenode* oldArray, uint32_t oldCount, lextreenode* node) {
  if (oldArray == nullptr) return;
  // The old array may no longer exist, so its addresses are only compared as integers and never
  // read. A slot that pointed at old child 2 is set to child 2 of the new array.
  const uintptr_t lo = reinterpret_cast<uintptr_t>(oldArray);
  const uintptr_t hi = lo + oldCount * sizeof(lextreenode);
  for (uint32_t w = 0; w < m_transdict->WordCount(); ++w) {
    lextreenode* const* slots = m_transdict->Slots(w);
    const uint32_t n = m_transdict->TranscriptionCount(w);
    for (uint32_t k = 0; k < n; ++k) {
      const uintptr_t p = reinterpret_cast<uintptr_t>(slots[k]);
      if (p >= lo && p < hi) const_cast<lextreenode**>(slots)[k] = node->children + (p - lo) / sizeof(lextreenode);
    }
  }
}

// Callback for a shrinking tree, which reports moves node by node, where FixupSlots handles a
// whole child array at once. Each call scans the slots of every word.
Error SlmContext::OnMove(lextreenode* oldNode, lextreenode* newNode, void* data) {
  SlmContext* self = static_cast<SlmContext*>(data);
  for (uint32_t w = 0; w < self->m_transdict->WordCount(); ++w) {
    lextreenode* const* slots = self->m_transdict->Slots(w);
    for (uint32_t k = 0; k < self->m_transdict->TranscriptionCount(w); ++k)
      if (slots[k] == oldNode) const_cast<lextreenode**>(slots)[k] = newNode;
  }
  return kOk;
}

// The node must already be a word end with a nonzero info word. The new array is filled before the
// old one is freed, so a failed allocation leaves the list unchanged. The id goes last, which
// UndoWord depends on.
Error SlmContext::AppendToList(lextreenode* node, uint32_t word) {
  SlmWordList& list = m_lists[node->Info() - 1];
  uint16_t* words = nullptr;
  VX_TRY(Own().MallocArray(list.count + 1, &words));
  if (list.count != 0) std::memcpy(words, list.words, list.count * sizeof(uint16_t));
  words[list.count] = static_cast<uint16_t>(word);
  Own().Free(list.words);
  list.words = words;
  ++list.count;
  return kOk;
}

// With a string pool the returned key is dropped. A context with neither a pool nor flat strings
// has nothing to store and reports success.
Error SlmContext::AddString(const char* text) {
  if (HasStringPool()) {
    uint32_t key = 0;
    return Context::AddString(text, &key);
  }
  if (BorrowFlatStrings() != nullptr) return BorrowFlatStrings()->AddWord(text);
  return kOk;
}

namespace {

// A leaf below node that ends no pronunciation: what an insertion cut short
// leaves behind.
lextreenode* FindDeadLeaf(lextreenode* node) {
  // Depth first, testing children only: the node passed in is never returned, so an empty tree
  // yields null instead of its root.
  for (uint32_t i = 0; i < node->ChildCount(); ++i) {
    lextreenode* c = &node->children[i];
    if (c->ChildCount() == 0) {
      if (!c->IsWordEnd()) return c;
      continue;
    }
    lextreenode* dead = FindDeadLeaf(c);
    if (dead != nullptr) return dead;
  }
  return nullptr;
}

}  // namespace

void SlmContext::PruneDeadLeaves() {
  for (;;) {
    // Each removal may move nodes, so the search restarts at the root. If a-b existed and
    // inserting a-b-c-d stopped after c, then c is the dead leaf found here.
    lextreenode* leaf = FindDeadLeaf(m_tree->Root());
    if (leaf == nullptr) return;
    // Marked as a word end of nothing, it leaves the tree with its branch;
    // should the tree fail to shrink, it stays, naming no word.
    if (m_tree->SetTranscriptionInfo(leaf, 0)) return;
    if (m_tree->RemoveTranscription(leaf, OnMove, this)) return;
  }
}

// The word must be the last one in the dictionary and the prefilter. Only the first placed slots
// are visited, and the nodes of a pronunciation that stopped midway are left to PruneDeadLeaves.
void SlmContext::UndoWord(uint32_t word, uint32_t placed, bool inPrefilter, uint32_t rootChildren) {
  if (inPrefilter) m_prefilter.RemoveLastAddedWord();
  lextreenode* const* slots = m_transdict->Slots(word);
  // Going backwards meets the newest lists first, so the list count can shrink step by step. If
  // two pronunciations share a new node, its list holds the word twice: the first visit lowers the
  // count to 1, the second to 0, and only then is the node removed.
  for (uint32_t k = placed; k-- > 0;) {
    lextreenode* node = slots[k];
    if (node == nullptr) continue;
    const uint32_t info = node->IsWordEnd() ? node->Info() : 0;
    if (info == 0 || info > m_listCount) continue;
    SlmWordList& list = m_lists[info - 1];
    // The newest id is the last one of the list.
    if (list.count != 0 && list.words[list.count - 1] == word) --list.count;
    if (list.count != 0) continue;
    // A word end that only this word used leaves the tree again; should the
    // tree fail to shrink, the node stays, naming no word.
    const_cast<lextreenode**>(slots)[k] = nullptr;
    if (m_tree->RemoveTranscription(node, OnMove, this)) continue;
    Own().Free(list.words);
    list.words = nullptr;
    // Only the last table entry can be given up, because the info words of other nodes are
    // indexes. A list further down stays as an empty slot.
    if (info == m_listCount) --m_listCount;
  }
  m_transdict->RemoveLastWord();
  PruneDeadLeaves();
  if (m_tree->Root()->ChildCount() != rootChildren) (void)m_transdict->SetStartPhonemes(m_tree);
}

// Rejected transcriptions are not an error: the call succeeds with status[0] at 0 and nothing
// changed. Otherwise one word is added with all its pronunciations, or the changes are undone and
// the error is returned.
Error SlmContext::AddTerminal(const VX_TERMINAL* terminal, uint32_t categoryId, uint32_t status[3]) {
  EngineTransStatus st;
  EngineTransLookUp* lookup = nullptr;
  VX_TRY(EngineTransLookUp::Create(Own(), Own(), terminal, 1, &st, BorrowIAcMod(), &lookup));
  status[0] = static_cast<uint32_t>(st.ok);
  status[1] = static_cast<uint32_t>(st.terminal);
  status[2] = static_cast<uint32_t>(st.transcription);
  const VX_TRANSCRIPTION* const* trans = lookup->BorrowEngineTrans();
  uint32_t count = 0;
  bool states = false;
  for (uint32_t i = 0; i < lookup->EngineTransCount() && trans[i] != nullptr; ++i) {
    ++count;
    if (trans[i]->type == kTreeTransTypeStates) states = true;
  }
  // The tree is filled with unit sequences below, so a terminal with any state transcription is
  // turned down as a whole.
  if (st.ok && states) status[0] = 0;
  Error e;
  const uint32_t index = categoryId >> kSlmCategoryShift;
  // The whole id is compared, so 0x030003E1 passes only if entry 3 exists and its word is 0x3E1; a
  // right index with a wrong word is refused.
  if (status[0] != 0 && (index >= m_categoryCount || m_categories[index].id != categoryId))
    e = err_GenerateErrorArg("categoryID");
  if (e || status[0] == 0) {
    OOC_DeleteRaw(Own(), lookup);
    return e;
  }
  const uint32_t word = m_transdict->WordCount();
  const uint32_t category = categoryId & kSlmCategoryWordMask;
  const uint32_t rootChildren = m_tree->Root()->ChildCount();
  // Room for the new word's category first: nothing to undo if it fails.
  if (m_added == m_addedCapacity) {
    uint8_t* grown = m_addedCategory;
    e = Own().ReallocArray(&grown, m_addedCapacity + 32);
    if (!e) {
      m_addedCategory = grown;
      m_addedCapacity += 32;
    }
  }
  lextreenode** slots = nullptr;
  if (!e) e = m_transdict->CreateNewWord(word, count, &slots);
  if (e) {
    OOC_DeleteRaw(Own(), lookup);
    return e;
  }
  uint32_t placed = 0;
  for (; !e && placed < count; ++placed) {
    const VX_TRANSCRIPTION& t = *trans[placed];
    lextreeinsertinfo rep{};
    lextreenode* end = nullptr;
    // The size is in bytes and the units are 16 bits wide, so 8 bytes give 4 units.
    e = m_tree->AddPronounciation2(static_cast<const uint16_t*>(t.data), t.size / 2, kLexTreeKindUnits, &rep, &end);
    // One child was inserted, so the old array held one fewer than the node has now. This runs
    // before the error test because the array may have moved even when the insertion failed later.
    if (rep.oldArray != nullptr) FixupSlots(rep.oldArray, rep.node->ChildCount() - 1, rep.node);
    if (e) break;
    // The dictionary's own slots may have moved with it.
    slots = const_cast<lextreenode**>(m_transdict->Slots(word));
    // The pronunciation is already in the tree as a word end, so the new word joins the ids there.
    // Otherwise the node first needs a list of its own.
    if (end->IsWordEnd() && end->Info() != 0) {
      e = AppendToList(end, word);
      if (!e) slots[placed] = end;
      continue;
    }
    uint32_t list = 0;
    e = NewList(1, &list);
    if (e) break;
    m_lists[list].words[0] = static_cast<uint16_t>(word);
    rep = lextreeinsertinfo{};
    e = m_tree->SetTranscriptionInfo2(end, list + 1, &rep);
    // The list is still the newest, so lowering the count gives its slot back. The node never
    // became a word end and is left to the pruning in UndoWord.
    if (e) {
      Own().Free(m_lists[list].words);
      --m_listCount;
      break;
    }
    // Setting the info word adds no child, so here the full child count is the size of the old
    // array.
    if (rep.oldArray != nullptr) FixupSlots(rep.oldArray, end->ChildCount(), rep.node);
    slots[placed] = end;
  }
  // The start phonemes are set from the tree, so they are renewed when the root gained a child. A
  // word sharing an existing first branch leaves them alone.
  if (!e && m_tree->Root()->ChildCount() != rootChildren) e = m_transdict->SetStartPhonemes(m_tree);
  bool inPrefilter = false;
  if (!e) {
    e = m_prefilter.AddWordToCategory(category, index);
    inPrefilter = !e;
  }
  // The model before the string: a failed string is then the last step, and
  // both can be taken back.
  if (!e) {
    e = m_slm->AddWordByWordId(word, category);
    if (e) m_slm->RemoveAddedWord(word);
  }
  if (!e) {
    e = AddString(terminal->orthography);
    if (e) m_slm->RemoveAddedWord(word);
  }
  if (e) {
    UndoWord(word, placed, inPrefilter, rootChildren);
  } else {
    // The commit step: the category entry becomes visible only after every other part has accepted
    // the word. The index fits a byte because there are at most 256 categories.
    m_addedCategory[m_added++] = static_cast<uint8_t>(index);
  }
  OOC_DeleteRaw(Own(), lookup);
  return e;
}

}  // namespace orvex

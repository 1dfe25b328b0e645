/*
 * Holds a vocabulary as a prefix tree of HMM nodes whose leaves carry word numbers, and loads,
 * extends, merges and stores it. The HMM dictionary, the tree, the pronunciation lexicon and the
 * strings or id map all describe the same words, so an operation that adds words has to update
 * them together and in the same order. A context is created with its parameters first, then its
 * dictionary, then the tree, which BindTree ties to that dictionary. Adding and merging both read
 * the lexicon's word count before growing it, because that count is the first new word's number.
 */
#include "context/tree/tree_context.h"

#include "acmod/engine_trans.h"
#include "context/context_params.h"
#include "context/tree/tree_accuracy.h"
#include "context/tree/tree_sections.h"

namespace orvex {

namespace {

const char kMissingDict[] =
    "Buffer is missing section BINBLOCKTREECONTEXT_SECTIONID_HMMDICT or section occurs more than once";
const char kMissingTree[] =
    "Buffer is missing section BINBLOCKTREECONTEXT_SECTIONID_TDTREE or section occurs more than once";
const char kMissingProns[] =
    "Buffer is missing section BINBLOCKTREECONTEXT_SECTIONID_PRONS or section occurs more than once";
const char kMissingIds[] =
    "Buffer is missing section BINBLOCKTREECONTEXT_SECTIONID_IDMAP or BINBLOCKTREECONTEXT_VERSION_STRINGMAP";

}  // namespace

TreeContext::TreeContext(OOCAllocator* mem, OOCAllocator* own, IAcMod* acmod)
    : Context(mem, own, acmod), m_lexicon(own) {}

// A context whose creation stopped part way is released as well, so the map, dictionary and tree
// may still be null at this point.
TreeContext::~TreeContext() {
  if (m_idMap != nullptr) ModifiableID2IDMap::Delete(Own(), m_idMap);
  hmmdict::Free(m_dict);
  tdtree::Free(m_tree);
}

// Both creation paths call this before they fill the context, so the parameters are registered by
// the time Load reads their stored values.
Error TreeContext::InitParams() {
  VX_TRY(InitCommonParams());
  ParamDB* db = BorrowParamDB();
  VX_TRY(db->AddPrivateParam(VX_CTXPARAM_COPIED_TO_SECOND_PASS, 0, ParameterCheck_Boolean));
  VX_TRY(db->AddPrivateParam(VX_CTXPARAM_RESULT_TYPE, VX_RESULTTYPE_NBEST, ParameterCheck_ResultType));
  return db->AddPrivateParam(VX_CTXPARAM_NO_SECOND_PASS, 0, ParameterCheck_Boolean);
}

Error TreeContext::Create(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod, const BinBlockStreamReader& reader,
                          const VX_STRINGPOOL_INTERFACE* pool, void* instance, uint32_t* interrupted,
                          TreeContext** out) {
  *out = nullptr;
  if (interrupted != nullptr) *interrupted = 0;
  if (acmod == nullptr) return err_GenerateErrorArg("hAcMod");
  TreeContext* ctx = nullptr;
  VX_TRY(OOC_NewObject(mem, &ctx, &mem, &own, acmod));
  // The strings come first because Load ends with a check that the words have either strings or an
  // id map.
  Error e = InitContextFromStream(*ctx, reader, pool, instance);
  if (!e) e = ctx->InitParams();
  // The cut flag stays local: an interrupted load is reported as an error, and the caller's flag
  // keeps the 0 set above.
  uint32_t cut = 0;
  if (!e) e = ctx->Load(reader, &cut);
  if (!e && cut) e = stm_ErrorNotInterruptible();
  if (e) {
    ctx->DecRefCount();
    return e;
  }
  *out = ctx;
  return kOk;
}

Error TreeContext::CreateForBuilder(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod, uint32_t treeType,
                                    bool withIdMap, TreeContext** out) {
  *out = nullptr;
  if (acmod == nullptr) return err_GenerateErrorArg("hAcMod");
  // Tree types 0 to 2 are accepted; the type also selects the dictionary's flags below.
  if (treeType > 2) return err_GenerateErrorInternal();
  TreeContext* ctx = nullptr;
  VX_TRY(OOC_NewObject(mem, &ctx, &mem, &own, acmod));
  Error e = ctx->InitForBuilder();
  if (!e) e = ctx->InitParams();
  if (!e)
    e = hmmdict::Create(own, acmod, TreeDictFlags(treeType), kTreeContextDictHint, kTreeContextDictHint, &ctx->m_dict);
  if (!e) e = tdtree::Create(own, treeType, &ctx->m_tree);
  // Needs the dictionary to exist already, since binding stores its pointer in the tree and may
  // insert a triphone into it.
  if (!e) e = ctx->BindTree(ctx->m_tree);
  if (!e) e = ctx->m_lexicon.InitEmpty(0, 0);
  if (!e && withIdMap) e = ModifiableID2IDMap::Create(own, own, &ctx->m_idMap);
  if (e) {
    ctx->DecRefCount();
    return e;
  }
  *out = ctx;
  return kOk;
}

// Takes ownership of map and deletes the one held before. Passing the map already held changes
// nothing, and passing null drops the current one. The map is later deleted through Own(), so it
// has to come from that allocator.
void TreeContext::AdoptIdMap(ModifiableID2IDMap* map) {
  if (m_idMap != nullptr && m_idMap != map) ModifiableID2IDMap::Delete(Own(), m_idMap);
  m_idMap = map;
}

// Connects a new or freshly loaded tree to m_dict and gives it the HMM id that marks word ends.
// Until this has run, AddWordEnd has no valid id to compare with or to store.
Error TreeContext::BindTree(tdtree* tree) {
  const PhoneticTreeInfo* info = BorrowIAcMod()->BorrowPhoneticTreeInfo();
  const uint16_t silence = info != nullptr ? info->silenceUnit : 0;
  tree->dict = m_dict;
  tree->boundaryUnit = silence;
  tree->neutralUnit = silence;
  // Word ends carry the silence triphone's HMM.
  const Triphone t{silence, silence, silence, 0};
  uint16_t id = 0;
  uint32_t found = 0;
  VX_TRY(m_dict->GetExistingTriphone(t, &id, &found));
  // The triphone is inserted only when the lookup misses, so a dictionary that already has it
  // keeps its id.
  if (!found) VX_TRY(m_dict->InsertTriphone(t, &id));
  tree->wordEndHmmId = id;
  return kOk;
}

Error TreeContext::LoadDict(const uint8_t* buffer, uint32_t size, hmmdict** out) {
  return hmmdict::CreateFromBuffer(Own(), buffer, size, BorrowIAcMod(), kTreeContextDictHint, out);
}

// Checks type, version and dependencies before reading any content, then reads the dictionary,
// tree, pronunciations, id map and parameters. A failure leaves the parts read so far in the
// context, and Create then drops the whole object.
Error TreeContext::Load(const BinBlockStreamReader& reader, uint32_t* interrupted) {
  if (reader.GetBlockType() != kTreeContextStream) return err_GenerateErrorData("Wrong Buffer Type");
  if (!BinBlockStreamReader_IsVersionAccepted(reader.GetVersion(), kTreeContextVersion))
    return err_GenerateErrorVersion(kTreeContextVersion, reader.GetVersion());
  VX_TRY(CheckDependenciesInterruptible(reader, 0, interrupted));
  if (*interrupted) return stm_ErrorNotInterruptible();
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  VX_TRY(FetchWholeSection(reader, Own(), BINBLOCKTREECONTEXT_SECTIONID_HMMDICT, hmmdict::GetVersion(), kMissingDict,
                           &buffer, &size));
  Error e = LoadDict(buffer, size, &m_dict);
  // The buffer is freed before the error is returned, so a failed decode releases it too; the
  // sections below follow the same pattern.
  Own().Free(buffer);
  VX_TRY(e);
  VX_TRY(FetchWholeSection(reader, Own(), BINBLOCKTREECONTEXT_SECTIONID_TDTREE, tdtree::GetVersion(), kMissingTree,
                           &buffer, &size));
  e = tdtree::CreateFromCompressedBuffer(Own(), buffer, size, &m_tree);
  Own().Free(buffer);
  VX_TRY(e);
  VX_TRY(BindTree(m_tree));
  VX_TRY(FetchWholeSection(reader, Own(), BINBLOCKTREECONTEXT_SECTIONID_PRONS, kTreeContextSectionVersion,
                           kMissingProns, &buffer, &size));
  e = m_lexicon.Read(buffer, size);
  Own().Free(buffer);
  VX_TRY(e);
  VX_TRY(LoadIdMap(reader, interrupted));
  // A word needs an id or a string by which a result can name it, so a stream that brings neither
  // is refused.
  if (m_idMap == nullptr && !HasStrings()) return err_GenerateErrorData(kMissingIds);
  return LoadParamDBInterruptible(reader, BINBLOCKCONTEXT_SECTIONID_PARAMS, kContextSectionVersion, interrupted);
}

Error TreeContext::LoadIdMap(const BinBlockStreamReader& reader, uint32_t* interrupted) {
  // A missing section is no error here: m_idMap stays null, and Load decides whether strings make
  // up for it.
  if (!reader.HasSection(BINBLOCKTREECONTEXT_SECTIONID_IDMAP)) return kOk;
  BinBlockSection section;
  VX_TRY(reader.OpenSection(BINBLOCKTREECONTEXT_SECTIONID_IDMAP, 0, kTreeContextSectionVersion, &section, interrupted));
  if (*interrupted) return stm_ErrorNotInterruptible();
  // The map of a context without words is stored empty.
  SectionData data(section);
  return ModifiableID2IDMap::CreateFromStream(Own(), Own(), data, &m_idMap);
}

// Each cast selects a different base of this object, and the bases may lie at different addresses,
// so returning plain this through the void pointer would be wrong. No reference is added for the
// interfaces handled here.
Error TreeContext::QueryInterface(uint32_t iid, void** out) {
  switch (iid) {
    case VX_IID_ITREECONTEXT:
      *out = static_cast<ITreeContext*>(this);
      return kOk;
    case VX_IID_ICTXTREE:
      *out = static_cast<ICtxTree*>(this);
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

// Reports a 64-bit user id in two halves. The map holds 32-bit values, so high is 0 for a known
// id. No map, an unknown word and a stored kNoUserId all give kNoUserId in both halves, with
// success as the return value.
Error TreeContext::GetUserID(uint32_t id, uint32_t* high, uint32_t* low) {
  uint32_t v = kNoUserId;
  if (m_idMap == nullptr || !m_idMap->Lookup(id, &v) || v == kNoUserId) {
    *high = *low = kNoUserId;
    return kOk;
  }
  *high = 0;
  *low = v;
  return kOk;
}

// The estimate without an upper limit. For a tree of type 1 whose root has no children, no node
// gets weighed, so it is the base 135 plus half again: 135 + 67 = 202.
uint32_t TreeContext::CalcAccuracy() { return TreeContext_CalcAccuracy(*m_tree, *m_dict); }

// The parameter id is ignored; any request gets the accuracy, capped at kTreeContextMaxAccuracy.
Error TreeContext::Compute(uint32_t, uint32_t* value) {
  const uint32_t a = CalcAccuracy();
  *value = a < kTreeContextMaxAccuracy ? a : kTreeContextMaxAccuracy;
  return kOk;
}

// ------------------------------------------------------------ adding

Error TreeContext::AddStrings(const VX_TERMINAL* terminals, uint32_t count) {
  // Entries are added in terminal order, the order in which AddTermSeq passes the same words to
  // the lexicon, so that strings, ids and word numbers stay in step.
  for (uint32_t i = 0; i < count; ++i) {
    if (HasStringPool()) {
      uint32_t key = 0;
      VX_TRY(AddString(terminals[i].orthography, &key));
    } else if (BorrowFlatStrings() != nullptr) {
      VX_TRY(BorrowFlatStrings()->AddWord(terminals[i].orthography));
    }
    // The user id travels in the terminal's reserved field, and only its low 32 bits are kept.
    if (m_idMap != nullptr) VX_TRY(m_idMap->AddID(static_cast<uint32_t>(terminals[i].reserved)));
  }
  return kOk;
}

// Marks node as the end of word by adding a childless child that has the word-end HMM id and the
// word number as its value. If that child exists already nothing is added, so two pronunciations
// with the same path share one word end.
Error TreeContext::AddWordEnd(tdnode* node, uint32_t word) {
  for (uint32_t i = 0; i < node->ChildCount(); ++i) {
    const tdnode& c = node->children[i];
    // The child count has to be tested before value is read: a childless node holds a value in the
    // place where other nodes hold their children pointer.
    if (c.hmmId == m_tree->wordEndHmmId && c.ChildCount() == 0 && c.value == static_cast<int32_t>(word)) return kOk;
  }
  const uint32_t n = node->ChildCount();
  tdnode* children = nullptr;
  // The child array is replaced by a larger one, so pointers into the old array must not be used
  // after this call.
  VX_TRY(m_tree->AllocateNodeAndFreePrevious_(n, node, &children));
  children[n].value = static_cast<int32_t>(word);
  children[n].hmmId = m_tree->wordEndHmmId;
  children[n].count = 0;
  // Only the bits under kTdTreeCountMask are replaced; the other bits of the field keep their
  // state.
  node->count = static_cast<uint16_t>((node->count & ~kTdTreeCountMask) | (n + 1));
  return kOk;
}

// Every combination of one engine transcription per terminal becomes a path
// from `from`; trans[t] lists terminal t's transcriptions (counts[t] of them).
Error TreeContext::InsertSequence(const VX_TRANSCRIPTION* const* trans, const uint32_t* counts, uint32_t terminal,
                                  uint32_t count, tdnode* from, uint32_t word) {
  const VX_TRANSCRIPTION* const* mine = trans;
  // A null entry closes the list of each terminal, hence the + 1. With counts {2, 1} the array is
  // a0, a1, null, b0, null, and the list of terminal 1 starts at index 3.
  for (uint32_t t = 0; t < terminal; ++t) mine += counts[t] + 1;
  for (uint32_t k = 0; k < counts[terminal]; ++k) {
    const VX_TRANSCRIPTION& tr = *mine[k];
    const uint16_t* units = static_cast<const uint16_t*>(tr.data);
    tdnode* node = from;
    // The size is in bytes and a unit takes two, so size / 2 units are inserted. The call moves
    // node to the end of the inserted path, where the next terminal or the word end continues.
    VX_TRY(m_tree->InsertTrans_(tr.type == kTreeTransTypeStates ? 2 : kTdTreeModeTriphones, units, units + tr.size / 2,
                                &node));
    // Only the last terminal sets a word end, and all combinations end in the same word number.
    // Counts {2, 3} give 2 * 3 = 6 paths for one word.
    if (terminal + 1 == count)
      VX_TRY(AddWordEnd(node, word));
    else
      VX_TRY(InsertSequence(trans, counts, terminal + 1, count, node, word));
  }
  return kOk;
}

Error TreeContext::AddTermSeq(const VX_TERMINAL* terminals, uint32_t count, uint32_t status[3]) {
  EngineTransLookUp* lookup = nullptr;
  VX_TRY(LookUpTerms(Own(), BorrowIAcMod(), terminals, count, status, &lookup));
  // Success without a lookup object means there is nothing to insert; status is what the caller
  // has to go by.
  if (lookup == nullptr) return kOk;
  const VX_TRANSCRIPTION* const* trans = lookup->BorrowEngineTrans();
  const uint32_t listed = lookup->EngineTransCount();
  // The list holds one null per terminal besides the pronunciations. Two terminals with 2 and 1
  // pronunciations give 5 entries, of which 5 - 2 = 3 are pronunciations.
  const uint32_t pronCount = listed - count;
  uint32_t* counts = nullptr;
  TreePron* prons = nullptr;
  Error e = AddStrings(terminals, count);
  if (!e) e = Own().CallocArray(count, &counts);
  if (!e) e = Own().CallocArray(pronCount == 0 ? 1 : pronCount, &prons);
  if (!e) {
    uint32_t terminal = 0, p = 0;
    for (uint32_t i = 0; i < listed && terminal < count; ++i) {
      if (trans[i] == nullptr) {
        ++terminal;
        continue;
      }
      ++counts[terminal];
      // The entries point into the lookup's transcriptions instead of copying them, which is why
      // lookup is deleted last.
      prons[p++] = TreePron{trans[i]->type, static_cast<const uint16_t*>(trans[i]->data), trans[i]->size / 2};
    }
    // Has to be read before AppendWords raises the count: it is the number of the first new word
    // and becomes the value of the sequence's word ends.
    const uint32_t word = m_lexicon.Info().wordCount;
    e = m_lexicon.AppendWords(count, counts, prons, p);
    if (!e) e = InsertSequence(trans, counts, 0, count, m_tree->Root(), word);
  }
  Own().Free(prons);
  Own().Free(counts);
  OOC_DeleteRaw(Own(), lookup);
  return e;
}

// ------------------------------------------------------------ archive

Error TreeContext::Archive(BinBlockStreamWriter& writer) {
  // A writer that already has a block type keeps it, so the sections can go into a block the
  // caller has begun.
  if (!writer.HasBlockType())
    VX_TRY(writer.SetBlockType(kTreeContextStream, kTreeContextVersion, kTreeContextSections));
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  // The first call, without a buffer, yields the size and the second fills the buffer. The tree
  // and the lexicon are written in the same two steps.
  VX_TRY(m_dict->SaveBinaryBuffer(nullptr, &size));
  VX_TRY(Own().MallocArray(size, &buffer));
  Error e = m_dict->SaveBinaryBuffer(buffer, &size);
  if (!e) e = ArchiveBuffer(writer, BINBLOCKTREECONTEXT_SECTIONID_HMMDICT, kTreeContextSectionVersion, buffer, size);
  Own().Free(buffer);
  VX_TRY(e);
  VX_TRY(m_tree->GetCompressedBinaryTree(nullptr, &size));
  VX_TRY(Own().MallocArray(size, &buffer));
  e = m_tree->GetCompressedBinaryTree(buffer, &size);
  if (!e) e = ArchiveBuffer(writer, BINBLOCKTREECONTEXT_SECTIONID_TDTREE, kTreeContextSectionVersion, buffer, size);
  Own().Free(buffer);
  VX_TRY(e);
  VX_TRY(m_lexicon.Write(nullptr, &size));
  VX_TRY(Own().MallocArray(size, &buffer));
  e = m_lexicon.Write(buffer, &size);
  if (!e) e = ArchiveBuffer(writer, BINBLOCKTREECONTEXT_SECTIONID_PRONS, kTreeContextSectionVersion, buffer, size);
  Own().Free(buffer);
  VX_TRY(e);
  // A flat list is written as the strings section too, so that it reloads.
  VX_TRY(ArchiveStrings(writer));
  if (m_idMap != nullptr) {
    VX_TRY(writer.OpenSection(BINBLOCKTREECONTEXT_SECTIONID_IDMAP, kTreeContextSectionVersion));
    e = m_idMap->Archive(writer);
    // The section is closed even when writing the map failed; the write error is then returned
    // ahead of the closing error.
    Error c = writer.CloseSection();
    VX_TRY(e);
    VX_TRY(c);
  }
  VX_TRY(ArchiveParamDB(writer, BINBLOCKCONTEXT_SECTIONID_PARAMS, kContextSectionVersion));
  return ArchiveDependencies(writer);
}

// ------------------------------------------------------------ merge

Error TreeContext::MergeStrings(const BinBlockStreamReader& reader, uint32_t oldWords) {
  (void)oldWords;
  if (HasStrings()) VX_TRY(MergeStrings2In1(reader, nullptr, 0));
  if (m_idMap == nullptr) return kOk;
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  uint32_t cut = 0;
  VX_TRY(reader.FetchSection(Own(), BINBLOCKTREECONTEXT_SECTIONID_IDMAP, 0, kTreeContextSectionVersion, &buffer, &size,
                             &cut));
  if (cut) return stm_ErrorNotInterruptible();
  // A null buffer means the section is absent and leaves the map as it is; Merge has already
  // refused such a stream when this context has a map.
  Error e = buffer != nullptr ? m_idMap->MergeFromBuffer(buffer, size) : kOk;
  Own().Free(buffer);
  return e;
}

// Merges the dictionaries before the trees, because the HMM ids in the other tree belong to its
// own dictionary and need map to become ids of this one. wordOffset is the word count from before
// the merge: with 100 words here it is 100.
Error TreeContext::MergeTree(const BinBlockStreamReader& reader, uint32_t wordOffset) {
  uint8_t* treeBuffer = nullptr;
  uint8_t* dictBuffer = nullptr;
  uint32_t treeSize = 0, dictSize = 0;
  VX_TRY(FetchWholeSection(reader, Own(), BINBLOCKTREECONTEXT_SECTIONID_TDTREE, tdtree::GetVersion(), kMissingTree,
                           &treeBuffer, &treeSize));
  Error e = FetchWholeSection(reader, Own(), BINBLOCKTREECONTEXT_SECTIONID_HMMDICT, hmmdict::GetVersion(), kMissingDict,
                              &dictBuffer, &dictSize);
  hmmdict* other = nullptr;
  uint16_t* map = nullptr;
  if (!e) e = LoadDict(dictBuffer, dictSize, &other);
  if (!e) e = m_dict->Merge2In1(*other, &map);
  if (!e) e = m_tree->Merge2In1(treeBuffer, treeSize, map, other->Count(), wordOffset);
  // Reached on success and on failure alike, so the pointers start as null and both buffers are
  // released whichever step stopped.
  Own().Free(map);
  hmmdict::Free(other);
  Own().Free(dictBuffer);
  Own().Free(treeBuffer);
  return e;
}

Error TreeContext::Merge(const uint8_t* buffer, uint32_t size, uint32_t readerOptions) {
  BinBlockStreamReader* reader = nullptr;
  VX_TRY(BinBlockStreamReader::CreateFromBuffer(Own(), Own(), buffer, size, readerOptions, &reader));
  Error e;
  uint8_t* prons = nullptr;
  uint32_t pronsSize = 0;
  TreeLexicon other(&Own());
  // Taken before the lexicon grows, since MergeTree needs the old count as the offset for the
  // incoming words.
  const uint32_t oldWords = m_lexicon.Info().wordCount;
  if (reader->GetBlockType() != kTreeContextStream)
    e = err_GenerateErrorData("Wrong Buffer Type");
  else if (!BinBlockStreamReader_IsVersionAccepted(reader->GetVersion(), kTreeContextVersion))
    e = err_GenerateErrorVersion(kTreeContextVersion, reader->GetVersion());
  // A stream that brings its own string pool is checked against it when
  // its strings are merged.
  if (!e) e = CheckDependencies(*reader, reader->HasSection(BINBLOCKCONTEXT_SECTIONID_STRINGPOOL) ? 1 : 0);
  if (!e && HasStrings()) {
    // The stream has to bring strings in the form this context keeps: keys for a string pool,
    // plain strings for a flat list.
    const bool present = HasStringPool() ? HasStringKeysInStream(*reader) : HasStringsInStream(*reader);
    if (!present) e = err_GenerateErrorData("StringMap section is missing!");
  }
  if (!e && m_idMap != nullptr && !reader->HasSection(BINBLOCKTREECONTEXT_SECTIONID_IDMAP))
    e = err_GenerateErrorData("IDMap section is missing!s");
  if (!e)
    e = FetchWholeSection(*reader, Own(), BINBLOCKTREECONTEXT_SECTIONID_PRONS, kTreeContextSectionVersion,
                          kMissingProns, &prons, &pronsSize);
  if (!e) e = other.Read(prons, pronsSize);
  Own().Free(prons);
  // The first step that changes this context. The type, version, dependency and section checks and
  // the decoding of the pronunciations come before it, so a stream refused there leaves the words
  // as they were.
  if (!e) e = m_lexicon.Merge(other);
  if (!e) e = MergeStrings(*reader, oldWords);
  if (!e) e = MergeTree(*reader, oldWords);
  reader->DecRefCount();
  return e;
}

}  // namespace orvex

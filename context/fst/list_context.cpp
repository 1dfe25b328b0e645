/*
 * Keeps an editable list of word sequences and turns it into a search network. AddTermSeq enters
 * words in a hashed id map, puts their transcriptions in a reference-counted store and adds the
 * sequence to the word network; RemoveAlternative takes sequences out and releases their sets.
 * After either change the compiler is told of the new store and the list becomes uncommitted.
 * Commit then exposes the compiler itself at level 0, a minimized word network under a new
 * compiler at level 1, or a packed network above that, and from level 1 on the list can no longer
 * be edited. Loading and connecting are counted and need a committed list.
 */
#include "context/fst/list_context.h"

#include <algorithm>
#include <cstring>

#include "acmod/hmmdict.h"
#include "fst/fst_state.h"
#include "fst/formats/fst_factory.h"
#include "fst/formats/fst_field_syntax.h"
#include "fst/formats/fst_packed2.h"
#include "fst/minimize/fst_incremental_minimization.h"
#include "fst/minimize/fst_minimize_batch.h"
#include "fst/packed3/fst_packed3.h"
#include "fst/views/fst_map.h"
#include "fst/views/fst_normalize.h"
#include "grammar/compiler/fst_compiler.h"
#include "grammar/compiler/fst_transcriptions.h"
#include "platform/param/param_db.h"

namespace orvex {

// InitEmpty enters this as word 0, which is why loops over the caller's words start at 1.
const char* const kListReservedWord = "__RESERVE_SILENCE_WORD_ID__";

namespace {

const char* const kLowerLevel = "Multiple commit calls with lower optimization levels are not supported!";

constexpr uint32_t kHashFactor = 2309;
constexpr uint32_t kInitialBuckets = 13;
constexpr uint32_t kDictSizeHint = 256;
constexpr uint32_t kDefaultGuestCache = 3000;
// Word-position flags of a triphone: inside, first, last, whole word.
constexpr uint16_t kPosInside = 0, kPosFirst = 1, kPosLast = 2, kPosWhole = 3;
constexpr uint32_t kTransTypeHmmStates = 2;
// Selects the bits of a transcription's size field that hold its length in bytes; halved, they
// give the number of 16-bit units.
constexpr uint32_t kUnitSizeMask = 0x1FFFFu;
// User ids a kind-0 list cannot take as labels.
constexpr uint32_t kNoLabel0 = 0, kNoLabel1 = 0xFFFFFFFEu;

bool CheckOptimize(uint32_t v) { return v <= kListCtxMaxOptimize; }

// Drops one reference and clears the pointer, so releasing the same member again does nothing.
template <class T>
void Release(T** p) {
  if (*p != nullptr) (*p)->DecRefCount();
  *p = nullptr;
}

// Null and the empty string count as the same missing orthography throughout the id map.
bool IsEmpty(const char* s) { return s == nullptr || *s == '\0'; }

}  // namespace

ListContext::ListContext(OOCAllocator* mem, OOCAllocator* own, IAcMod* acmod)
    : BaseFstContext(mem, own, acmod, kListCtxStateUncommitted) {}

ListContext::~ListContext() { (void)InternalCleanup(); }

Error ListContext::CreateEmpty(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod, uint32_t kind, uint32_t range,
                               ListContext** out) {
  *out = nullptr;
  if (acmod == nullptr) return err_GenerateErrorArg("hAcMod");
  // The kind is a set of two flags, so any value above both together is refused.
  if (kind > (kListKindStrings | kListKindUserIdTable)) return err_GenerateErrorArg("flags");
  ListContext* ctx = nullptr;
  VX_TRY(OOC_NewObject(mem, &ctx, &mem, &own, acmod));
  Error e = ctx->InitEmpty(kind, range);
  // Once the object exists, a failed setup is undone by dropping its reference, and the destructor
  // frees what was already built.
  if (e) {
    ctx->DecRefCount();
    return e;
  }
  *out = ctx;
  return kOk;
}

Error ListContext::CanDestroy() {
  const uint32_t s = GetState();
  if (s == kListCtxStateLoaded || s == kListCtxStateConnected) return err_GenerateErrorState(s);
  return kOk;
}

// The language's word penalty applies unless the override parameter is set and readable. The
// result is cut to 16 bits and sign-extended, so an override of 0x1FFFB becomes -5.
uint32_t ListContext::OptionWord() {
  const LangInfo* info = BorrowIAcMod()->BorrowLangInfo();
  uint32_t v = info != nullptr ? static_cast<uint32_t>(static_cast<int32_t>(info->wordTransitionPenalty)) : 0u;
  ParamDB* db = BorrowParamDB();
  if (db->HasParam(VX_FSTCTXPARAM_WORD_PENALTY_OVERRIDE)) {
    uint32_t o = kFstWordPenaltyUnset;
    if (!db->GetParam(VX_FSTCTXPARAM_WORD_PENALTY_OVERRIDE, &o) && o != kFstWordPenaltyUnset) v = o;
  }
  // Only the low 16 bits count, sign-extended.
  return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v & 0xFFFFu)));
}

Error ListContext::MakeCompiler(FST* grammar) {
  FSTCompiler* compiler = nullptr;
  VX_TRY(FSTCompiler::Create2(Own(), Own(), grammar, m_store, static_cast<FSTWeight>(OptionWord()), &compiler));
  Error e = compiler->SetStatePool(BorrowStatePool());
  if (e) {
    compiler->DecRefCount();
    return e;
  }
  // The old compiler goes only after the new one is complete, so a failure leaves m_compiler as it
  // was.
  Release(&m_compiler);
  m_compiler = compiler;
  return kOk;
}

Error ListContext::DeclareRange(uint32_t range) {
  ParamDB* db = BorrowParamDB();
  // The parameter is read-only once added, so a new range replaces it by removal and a fresh
  // entry. Elsewhere, a range of at most 32 means the stored high word of a user id is ignored.
  if (db->HasParam(kListParamUserIdRange)) VX_TRY(db->RemoveParam(kListParamUserIdRange));
  VX_TRY(db->AddPublicReadOnlyParam(kListParamUserIdRange, range, ParameterCheck_Positive));
  m_range = range;
  return kOk;
}

Error ListContext::InitEmpty(uint32_t kind, uint32_t range) {
  VX_TRY(InitForBuilder(nullptr, nullptr));
  const PhoneticTreeInfo* tree = BorrowIAcMod()->BorrowPhoneticTreeInfo();
  if (tree == nullptr) return err_GenerateErrorData("The acoustic model has no phonetic tree");
  m_boundary = tree->unknownUnit;
  VX_TRY(BorrowParamDB()->AddPublicParam(kListParamOptimize, 0, CheckOptimize));
  VX_TRY(DeclareRange(range));
  m_kind = kind;
  VX_TRY(FSTIncrementalMinimization::Create(Own(), Own(), BorrowStatePool(), &m_wordFst));
  VX_TRY(FSTTranscriptions2::Create(Own(), Own(), &m_store));
  // The compiler takes both the word network and the store, so these two have to exist first.
  VX_TRY(MakeCompiler(m_wordFst));
  hmmdict* dict = nullptr;
  VX_TRY(hmmdict::Create(Own(), BorrowIAcMod(), 0, kDictSizeHint, kDictSizeHint, &dict));
  SetHmmDict(dict, true);
  uint16_t id = 0;
  VX_TRY(dict->InsertTriphone(Triphone{m_boundary, tree->silenceUnit, m_boundary, kPosWhole}, &id));
  // Buckets must exist before the first AppendEntry, which takes the hash modulo their count.
  VX_TRY(ResetBuckets(kInitialBuckets));
  uint32_t reserved = 0;
  return AppendEntry(kListReservedWord, kNoUserId, kNoUserId, &reserved);
}

// ------------------------------------------------------------ id map

uint32_t ListContext::Hash(const char* orthography, uint32_t high, uint32_t low) const {
  // Unsigned arithmetic wraps on overflow, which does no harm here because just the remainder by
  // the bucket count is used.
  return high + kHashFactor * (strhash(orthography) + kHashFactor * low);
}

bool ListContext::SameEntry(const Entry& e, const char* orthography, uint32_t high, uint32_t low) {
  if (e.high != high || e.low != low) return false;
  // If either orthography is missing, the entries match only when both are; strcmp must not see
  // null.
  if (e.orthography == nullptr || orthography == nullptr) return e.orthography == orthography;
  return std::strcmp(e.orthography, orthography) == 0;
}

int32_t ListContext::FindEntry(const char* orthography, uint32_t high, uint32_t low) const {
  if (m_bucketCount == 0) return -1;
  // Folds an empty string to null as AppendEntry does, so both hash and compare alike.
  if (IsEmpty(orthography)) orthography = nullptr;
  for (int32_t i = m_buckets[Hash(orthography, high, low) % m_bucketCount]; i >= 0; i = m_entries[i].next)
    if (SameEntry(m_entries[i], orthography, high, low)) return i;
  return -1;
}

Error ListContext::ResetBuckets(uint32_t count) {
  // The array never shrinks, and the new one is allocated before the old is freed, so a failure
  // keeps the old chains. Afterwards the buckets are empty and entries cannot be found until
  // ChainAll links them again.
  if (count > m_bucketCapacity) {
    const uint32_t capacity = count < 8 ? 8 : count;
    int32_t* buckets = nullptr;
    VX_TRY(Own().MallocArray(capacity, &buckets));
    Own().Free(m_buckets);
    m_buckets = buckets;
    m_bucketCapacity = capacity;
  }
  m_bucketCount = count;
  for (uint32_t b = 0; b < count; ++b) m_buckets[b] = -1;
  return kOk;
}

// Rebuilds the chains from the entry array alone. It is needed after the bucket count changes and
// after entries are cut off the end, since old links could still lead to them.
void ListContext::ChainAll() {
  for (uint32_t b = 0; b < m_bucketCount; ++b) m_buckets[b] = -1;
  for (uint32_t i = 0; i < m_entryCount; ++i) {
    Entry& e = m_entries[i];
    const uint32_t b = Hash(e.orthography, e.high, e.low) % m_bucketCount;
    e.next = m_buckets[b];
    m_buckets[b] = static_cast<int32_t>(i);
  }
}

Error ListContext::AppendEntry(const char* orthography, uint32_t high, uint32_t low, uint32_t* index) {
  // Indices are stored as signed 32-bit links with -1 as the end of a chain, so the count must
  // stay within that range.
  if (m_entryCount >= 0x7FFFFFFFu) return err_GenerateErrorLimit("Too many words in the list");
  if (IsEmpty(orthography)) orthography = nullptr;
  char* copy = nullptr;
  if (orthography != nullptr) {
    const size_t n = std::strlen(orthography) + 1;
    VX_TRY(Own().MallocArray(n, &copy));
    std::memcpy(copy, orthography, n);
  }
  if (m_entryCount == m_entryCapacity) {
    const uint32_t capacity = vx_GrowCapacity(m_entryCapacity, m_entryCount + 1);
    Entry* entries = m_entries;
    Error e = Own().ReallocArray(&entries, capacity);
    if (e) {
      Own().Free(copy);
      return e;
    }
    m_entries = entries;
    m_entryCapacity = capacity;
  }
  // Keeps chains short: with 13 buckets the table grows when 27 entries are present, because 27 is
  // more than 26, and it gets 27 buckets. The new entry is not yet counted, so ChainAll skips it
  // and it is linked below.
  if (m_entryCount > 2 * m_bucketCount) {
    Error e = ResetBuckets(2 * m_bucketCount + 1);
    if (e) {
      Own().Free(copy);
      return e;
    }
    ChainAll();
  }
  const uint32_t i = m_entryCount;
  Entry& n = m_entries[i];
  n.orthography = copy;
  n.high = high;
  n.low = low;
  const uint32_t b = Hash(copy, high, low) % m_bucketCount;
  n.next = m_buckets[b];
  m_buckets[b] = static_cast<int32_t>(i);
  // The count is raised last, so the failures above leave the list of words unchanged. Duplicates
  // are not checked here; AddTermSeq calls FindEntry first.
  m_entryCount = i + 1;
  *index = i;
  return kOk;
}

// ------------------------------------------------------------ IContext

Error ListContext::QueryInterface(uint32_t iid, void** out) {
  // The casts matter because each interface is a separate base with its own address inside the
  // object.
  switch (iid) {
    case VX_IID_ILISTCTX:
      *out = static_cast<IListCtx*>(this);
      return kOk;
    case VX_IID_IARCHIVABLE:
      *out = static_cast<IArchivable*>(this);
      return kOk;
    default:
      return BaseFstContext::QueryInterface(iid, out);
  }
}

Error ListContext::FetchString(uint32_t id, const char** text) {
  *text = nullptr;
  if (!HasStrings()) return kOk;
  // The text handed out is the entry's own copy, not a new one, and stays valid only as long as
  // the entry does.
  if (id >= m_entryCount) return err_GenerateErrorInternal();
  *text = m_entries[id].orthography != nullptr ? m_entries[id].orthography : "";
  return kOk;
}

// With a user id table the id is a word index. With strings alone there are no user ids and both
// words are kNoUserId. With neither, the label is already the low word, because OutputLabel emits
// it for kind 0.
Error ListContext::GetUserID(uint32_t id, uint32_t* high, uint32_t* low) {
  if (HasUserIDTable()) {
    if (id >= m_entryCount) return err_GenerateErrorInternal();
    *low = m_entries[id].low;
    *high = m_range <= 32 ? (*low == kNoUserId ? kNoUserId : 0) : m_entries[id].high;
    return kOk;
  }
  if (HasStrings()) {
    *high = *low = kNoUserId;
    return kOk;
  }
  *low = id;
  *high = id == kNoUserId ? kNoUserId : 0;
  return kOk;
}

uint32_t ListContext::StateAfterUse() const {
  if (m_connected != 0) return kListCtxStateConnected;
  // A word network that is still there means the list was committed at level 0 and may be edited;
  // without it the list counts as compiled.
  return m_wordFst != nullptr ? kListCtxStateCommitted0 : kListCtxStateCompiled;
}

const char* ListContext::GetLoadRefusal() {
  if (GetState() != kListCtxStateUncommitted) return nullptr;
  return m_committedOnce ? "The list was changed since its commit: call vx_ListCtxCommit again."
                         : "The list is not committed: call vx_ListCtxCommit first.";
}

Error ListContext::NotifyLoaded(IRecognizer*) {
  const uint32_t s = GetState();
  if (s != kListCtxStateCompiled && s != kListCtxStateCommitted0 && s != kListCtxStateLoaded &&
      s != kListCtxStateConnected)
    return err_GenerateErrorState(s);
  // Loading may happen on top of a connection. The state then reads loaded, and StateAfterUse
  // brings back connected after the last unload.
  ++m_loadedCount;
  SetListState(kListCtxStateLoaded);
  return kOk;
}

Error ListContext::NotifyUnloaded(IRecognizer*) {
  if (GetState() != kListCtxStateLoaded) return err_GenerateErrorState(GetState());
  if (--m_loadedCount == 0) SetListState(StateAfterUse());
  return kOk;
}

Error ListContext::NotifyConnected() {
  const uint32_t s = GetState();
  if (s != kListCtxStateCompiled && s != kListCtxStateCommitted0 && s != kListCtxStateConnected)
    return err_GenerateErrorState(s);
  ++m_connected;
  SetListState(kListCtxStateConnected);
  return kOk;
}

Error ListContext::NotifyDisconnected() {
  // While the list is loaded its state is not connected, so a disconnection is accepted only after
  // the last unload.
  if (GetState() != kListCtxStateConnected) return err_GenerateErrorState(GetState());
  if (--m_connected == 0) SetListState(StateAfterUse());
  return kOk;
}

Error ListContext::SetParam(uint32_t id, uint32_t value) {
  if (id != kListParamOptimize) return BaseFstContext::SetParam(id, value);
  const uint32_t s = GetState();
  if (s == kListCtxStateCommitted0 || s == kListCtxStateCompiled) {
    // A higher level releases structures that a lower one needs, so after a commit the level may
    // stay or rise but not fall. An uncommitted list takes any level the base accepts.
    if (value < m_committedLevel) return err_GenerateErrorNotSupported(kLowerLevel);
  } else if (s != kListCtxStateUncommitted) {
    return err_GenerateErrorState(s);
  }
  return BaseFstContext::SetParam(id, value);
}

bool ListContext::IsParamValueValid(uint32_t id, uint32_t value) {
  const uint32_t s = GetState();
  // Repeats the rule of SetParam, so a value reported as valid is not refused there for being
  // below the committed level.
  if (id == kListParamOptimize && value < m_committedLevel &&
      (s == kListCtxStateCompiled || s == kListCtxStateCommitted0))
    return false;
  return BaseFstContext::IsParamValueValid(id, value);
}

uint32_t ListContext::GetCacheSize() {
  const uint32_t base = BaseFstContext::GetCacheSize();
  // The word FST, or a word-level syntax under the grammar compiler, is
  // expanded on demand and needs a cache of its own.
  if (base == 0 && (m_wordFst != nullptr || (m_compiler != nullptr && BorrowSearchFst() == m_compiler)))
    return kDefaultGuestCache;
  return base;
}

// ------------------------------------------------------------ adding

uint32_t ListContext::OutputLabel(uint32_t word) const { return m_kind == 0 ? m_entries[word].low : word; }

Error ListContext::AddTranscription(uint32_t word, const VX_TRANSCRIPTION& t, int32_t* set) {
  hmmdict* dict = BorrowHmmDict();
  const uint16_t* data = static_cast<const uint16_t*>(t.data);
  const uint32_t n = (t.size & kUnitSizeMask) / 2;
  // State transcriptions are read in pairs and a last odd state stands alone: five units give
  // three labels. Otherwise each unit becomes one triphone.
  const uint32_t count = t.type == kTransTypeHmmStates ? (n + 1) / 2 : n;
  // An empty or overlong transcription is skipped without error and leaves the caller's set
  // untouched.
  if (count == 0 || count > 0xFFFFu) return kOk;
  FSTCompilerTranscription* tr = nullptr;
  // Allocated on the store's own heap, since the store takes the object over when the last step
  // succeeds. On failure it is freed on that same heap.
  VX_TRY(FSTCompilerTranscription_Create(m_store->Heap(), nullptr, static_cast<uint16_t>(count), &tr));
  uint16_t* labels = tr->Labels();
  Error e = kOk;
  for (uint32_t k = 0; k < count && !e; ++k) {
    if (t.type == kTransTypeHmmStates) {
      const uint32_t first = 2 * k;
      e = dict->InsertStateSequence(data + first, first + 1 < n ? 2 : 1, &labels[k]);
    } else {
      // Flags follow the position in the word. Units a, b, c become a with the boundary on its
      // left and flag first, b between a and c as inside, and c with the boundary on its right as
      // last; a single unit is a whole word.
      const uint16_t flags = n == 1 ? kPosWhole : k == 0 ? kPosFirst : k + 1 == n ? kPosLast : kPosInside;
      const Triphone tri{k == 0 ? m_boundary : data[k - 1], data[k], k + 1 < n ? data[k + 1] : m_boundary, flags};
      e = dict->InsertTriphone(tri, &labels[k]);
    }
  }
  if (!e) e = m_store->AddTranscriptionToEntry(word, tr, set);
  if (e) m_store->Heap().Free(tr);
  return e;
}

Error ListContext::AddTerminalTranscriptions(uint32_t word, const VX_TRANSCRIPTION* const* engine, int32_t* set) {
  *set = -1;
  for (; *engine != nullptr; ++engine) VX_TRY(AddTranscription(word, **engine, set));
  // If nothing was added, the word may still have a set from before. A result that is still
  // negative is treated as a failure by AddTermSeq.
  if (*set < 0) *set = m_store->GetWordTranscriptionsId(word);
  return kOk;
}

Error ListContext::AddTermSeq(const VX_GRM_TERMINAL* terminals, uint32_t count, EngineTransStatus* status) {
  const uint32_t s = GetState();
  if (s != kListCtxStateCommitted0 && s != kListCtxStateUncommitted) return err_GenerateErrorState(s);
  // Commits at level 1 and above release the word network, and with it the means to edit.
  if (m_wordFst == nullptr) return err_GenerateErrorNotSupported("The list can no longer be edited");
  for (uint32_t i = 0; i < count; ++i) {
    const VX_GRM_TERMINAL& t = terminals[i];
    // For kind 0 the low word itself becomes the arc's output label, so the two values that cannot
    // serve as labels are refused. Otherwise a list with strings needs an orthography.
    const bool bad = m_kind == 0 ? (t.userIdLow == kNoLabel0 || t.userIdLow == kNoLabel1)
                                 : (HasStrings() && t.orthography == nullptr);
    if (bad) {
      *status = EngineTransStatus{0, static_cast<int32_t>(i), -1};
      // Bad input is reported through status with the index of the terminal, while the return
      // value stays kOk. Callers have to look at both.
      return kOk;
    }
  }
  EngineTransLookUp* lookup = nullptr;
  VX_TRY(EngineTransLookUp::CreateFromGrm(Own(), Own(), terminals, count, status, BorrowIAcMod(), &lookup));
  if (!status->ok) {
    (void)OOC_PlacementDeleteObject(Own(), lookup);
    return kOk;
  }
  // What this call changed, undone when a later step fails: entries
  // appended to the id map and one reference taken per arc.
  const uint32_t entriesBefore = m_entryCount;
  FSTSequenceElement* arcs = nullptr;
  Error e = Own().MallocArray(count, &arcs);
  uint32_t done = 0;
  const VX_TRANSCRIPTION* const* engine = lookup->BorrowEngineTrans();
  for (uint32_t i = 0; i < count && !e; ++i) {
    const VX_GRM_TERMINAL& t = terminals[i];
    const char* orth = HasStrings() || t.orthography != nullptr ? t.orthography : nullptr;
    int32_t found = FindEntry(orth, t.userIdHigh, t.userIdLow);
    int32_t set = found >= 0 ? m_store->GetWordTranscriptionsId(static_cast<uint32_t>(found)) : -1;
    // A known word may have lost its transcriptions through a removal. Such a word keeps its index
    // but is transcribed again below.
    if (set >= 0 && m_store->Entry(static_cast<uint32_t>(set)).count > 0) {
      // This word already has a set, so the new arc just takes one more reference to it.
      ++m_store->Entry(static_cast<uint32_t>(set)).refCount;
    } else {
      uint32_t word = static_cast<uint32_t>(found);
      if (found < 0) e = AppendEntry(orth, t.userIdHigh, t.userIdLow, &word);
      if (!e) e = AddTerminalTranscriptions(word, engine, &set);
      if (e || set < 0) {
        // A partly filled set of this terminal goes with it.
        if (set >= 0) m_store->RemoveEntry(set, Own());
        // A missing set without an error, as when every transcription was skipped, still has to
        // fail the call.
        if (!e) e = err_GenerateErrorInternal();
        break;
      }
      found = static_cast<int32_t>(word);
    }
    // The input is the transcription set and the output is the word's label, so the compiler can
    // expand the one and pass on the other.
    arcs[i] = FSTSequenceElement{set, static_cast<int32_t>(OutputLabel(static_cast<uint32_t>(found))), 0};
    // Counts the arcs that hold a reference, which is exactly how many the rollback has to give
    // back.
    ++done;
    while (*engine != nullptr) ++engine;
    // The transcriptions form one flat array in which a null closes each terminal's run. For a, b,
    // null, c, null the first terminal uses a and b, and this step moves on to c.
    ++engine;
  }
  if (!e) e = m_wordFst->AddSequence(arcs, count);
  if (e) {
    // Removing an entry gives back one reference, so a set shared with earlier sequences survives
    // the rollback.
    for (uint32_t i = 0; i < done; ++i) m_store->RemoveEntry(arcs[i].input, Own());
    for (uint32_t i = entriesBefore; i < m_entryCount; ++i) Own().Free(m_entries[i].orthography);
    m_entryCount = entriesBefore;
    // The chains still lead to the entries just cut off, so they have to be rebuilt.
    ChainAll();
  }
  Own().Free(arcs);
  (void)OOC_PlacementDeleteObject(Own(), lookup);
  // Runs after a rollback too, because the compiler must follow the store as it is now. An earlier
  // error is the one returned.
  if (done != 0) err_KeepFirst(e, m_compiler->UpdateTranscriptions2(m_store));
  VX_TRY(e);
  SetListState(kListCtxStateUncommitted);
  return kOk;
}

// The first element is the number of sets that follow: an array of 2, 7, 9 releases sets 7 and 9
// once each. The array itself is freed as well.
void ListContext::ReleaseSets(uint32_t* labels) {
  if (labels == nullptr) return;
  for (uint32_t k = 0; k < labels[0]; ++k) m_store->RemoveEntry(static_cast<int32_t>(labels[k + 1]), Own());
  Own().Free(labels);
}

// ------------------------------------------------------------ removing

Error ListContext::RemoveAlternative(const VX_GRM_TERMINAL* terminals, uint32_t count, uint32_t mode,
                                     uint32_t* matched) {
  *matched = 0;
  const uint32_t s = GetState();
  if (s != kListCtxStateCommitted0 && s != kListCtxStateUncommitted) return err_GenerateErrorState(s);
  if (m_wordFst == nullptr) return err_GenerateErrorNotSupported("The list can no longer be edited");
  if (count == 0) return kOk;
  // Candidates of every terminal, one after the other; ends[k] closes
  // those of terminal k.
  uint32_t* ends = nullptr;
  VX_TRY(Own().MallocArray(count, &ends));
  FSTSequenceElement* arcs = nullptr;
  uint32_t used = 0, capacity = 0;
  Error e = kOk;
  bool none = false;
  for (uint32_t i = 0; i < count && !e && !none; ++i) {
    const VX_GRM_TERMINAL& t = terminals[i];
    // Without an orthography a terminal is matched by user id, and several words may carry the
    // same one. With an orthography there is at most one match.
    const bool byId = !HasStrings() || t.orthography == nullptr;
    const uint32_t before = used;
    // The search by id starts behind the reserved word. For an orthography the loop runs once,
    // with the index found in advance.
    const uint32_t first = byId ? 1 : 0;
    const int32_t single = byId ? -1 : FindEntry(t.orthography, t.userIdHigh, t.userIdLow);
    for (uint32_t w = first; w < (byId ? m_entryCount : 1) && !e; ++w) {
      uint32_t word = byId ? w : static_cast<uint32_t>(single);
      if (!byId && single < 0) break;
      if (byId && (m_entries[word].high != t.userIdHigh || m_entries[word].low != t.userIdLow)) continue;
      const int32_t set = m_store->GetWordTranscriptionsId(word);
      if (set < 0 || m_store->Entry(static_cast<uint32_t>(set)).count == 0) {
        none = true;
        break;
      }
      if (used == capacity) {
        const uint32_t grown = vx_GrowCapacity(capacity, used + 1);
        // Growing through a local pointer keeps the old array owned by arcs if the reallocation
        // fails, so the shared cleanup below still frees it.
        FSTSequenceElement* bigger = arcs;
        e = Own().ReallocArray(&bigger, grown);
        if (e) break;
        arcs = bigger;
        capacity = grown;
      }
      arcs[used++] = FSTSequenceElement{set, static_cast<int32_t>(OutputLabel(word)), 0};
    }
    // A terminal without candidates means no sequence can match, so the network is left alone and
    // matched stays 0.
    if (used == before) none = true;
    // With two candidates for the first terminal and one for the second, ends holds 2 and 3, so
    // terminal 1 owns just the element at index 2.
    ends[i] = used;
  }
  uint32_t* labels = nullptr;
  uint32_t n = 0;
  if (!e && !none) e = m_wordFst->RemoveSequences(arcs, ends, count, mode == 0 ? 1 : 0, &n, &labels);
  Own().Free(arcs);
  Own().Free(ends);
  if (e) {
    ReleaseSets(labels);
    return e;
  }
  if (n != 0) {
    if (labels == nullptr) return err_GenerateErrorInternal();
    // The returned list names the sets whose arcs went away, and each one gives back a reference
    // in the store.
    ReleaseSets(labels);
    // The words stay in the id map, so from now on FetchUserIDs has to ask the network which of
    // them are still in use.
    m_deletedIds = true;
    SetListState(kListCtxStateUncommitted);
    VX_TRY(m_compiler->UpdateTranscriptions2(m_store));
  } else if (labels != nullptr) {
    Own().Free(labels);
  }
  *matched = n;
  return kOk;
}

// ------------------------------------------------------------ committing

Error ListContext::CollectGarbage() {
  uint32_t* labels = nullptr;
  // Arcs dropped by the collection held references to sets. Those are released here, and the
  // compiler is then told of the changed store.
  VX_TRY(m_wordFst->GarbageCollection(&labels));
  if (labels == nullptr) return kOk;
  ReleaseSets(labels);
  return m_compiler->UpdateTranscriptions2(m_store);
}

Error ListContext::Commit() {
  const uint32_t s = GetState();
  if (s != kListCtxStateCommitted0 && s != kListCtxStateUncommitted && s != kListCtxStateCompiled)
    return err_GenerateErrorState(s);
  uint32_t level = 0;
  VX_TRY(BorrowParamDB()->GetParam(kListParamOptimize, &level));
  // A committed list that was not edited has nothing to do at the same level and cannot go down.
  // Only a higher level continues from the present network.
  if (s != kListCtxStateUncommitted) {
    if (level < m_committedLevel) return err_GenerateErrorNotSupported(kLowerLevel);
    if (level == m_committedLevel) return kOk;
  }
  if (level == 0 && m_wordFst == nullptr && m_compiler == nullptr)
    return err_GenerateErrorNotSupported(kLowerLevel);
  VX_TRY(CommitLevel(level));
  m_committedOnce = true;
  return kOk;
}

Error ListContext::CommitLevel(uint32_t level) {
  // A state cache over the old network would hand out stale states.
  DropCache();
  if (level == 0) {
    uint32_t max = 0;
    // The value is not used, but the query can fail, and then the search network is not replaced.
    VX_TRY(m_compiler->GetMaxStateId(&max));
    // Level 0 searches the compiler directly over the word network, which is kept, so the list
    // stays editable.
    VX_TRY(SetFst(m_compiler));
    m_committedLevel = 0;
    SetListState(kListCtxStateCommitted0);
    return kOk;
  }
  // Garbage is collected before minimizing, so that sets no longer used are gone from the store
  // when the new network is built.
  if (m_wordFst != nullptr) VX_TRY(CollectGarbage());
  if (level == 1) {
    if (m_wordFst != nullptr) {
      FSTMapStates* min = nullptr;
      VX_TRY(FSTMinimize(Own(), m_wordFst, &min));
      FSTNormalize* norm = nullptr;
      Error e = FSTNormalize::Create(Own(), Own(), min, &norm);
      // The reference is dropped before the error is examined, so it is given back on both paths.
      min->DecRefCount();
      VX_TRY(e);
      FSTFieldSyntax* syntax = nullptr;
      e = FSTFieldSyntax::CreateFromFST(Own(), Own(), norm, &syntax);
      norm->DecRefCount();
      VX_TRY(e);
      // MakeCompiler swaps m_compiler over to the new syntax. The old word network is released
      // only after this has worked.
      e = MakeCompiler(syntax);
      if (e) {
        syntax->DecRefCount();
        return e;
      }
      Release(&m_wordSyntax);
      m_wordSyntax = syntax;
      // From here on AddTermSeq and RemoveAlternative refuse to work, and StateAfterUse reports
      // compiled.
      Release(&m_wordFst);
    }
    uint32_t max = 0;
    VX_TRY(m_compiler->GetMaxStateId(&max));
    VX_TRY(SetFst(m_compiler));
  } else {
    Error e = kOk;
    FST* source = m_compiler;
    // The compiler is gone after a commit at level 2, so going on to level 3 starts from the
    // packed network already in use.
    if (source == nullptr) source = BorrowToplevelFst(&e);
    VX_TRY(e);
    if (source == nullptr) return err_GenerateErrorInternal();
    FSTMapStates* min = nullptr;
    VX_TRY(FSTMinimize(Own(), source, &min));
    FSTNormalize* norm = nullptr;
    e = FSTNormalize::Create(Own(), Own(), min, &norm);
    min->DecRefCount();
    VX_TRY(e);
    FST* packed = nullptr;
    // Both packed forms are built from the same minimized and normalized network; only the format
    // differs.
    if (level == 2) {
      FSTPacked2* p2 = nullptr;
      e = FSTPacked2::CreateFromFST(Own(), Own(), norm, &p2);
      packed = p2;
    } else {
      FSTPacked3* p3 = nullptr;
      e = FSTPacked3::CreateFromFST(Own(), Own(), norm, 0, &p3);
      packed = p3;
    }
    norm->DecRefCount();
    VX_TRY(e);
    e = SetFst(packed);
    packed->DecRefCount();
    VX_TRY(e);
    // The packed network replaces the whole chain, so its sources go, but only after SetFst has
    // succeeded.
    Release(&m_wordFst);
    Release(&m_wordSyntax);
    Release(&m_compiler);
  }
  m_committedLevel = level;
  SetListState(kListCtxStateCompiled);
  return kOk;
}

// ------------------------------------------------------------ user ids

uint32_t ListContext::HasUserID(uint32_t high, uint32_t low) {
  // Searches the words one by one. High words are compared only for ranges above 32, in line with
  // GetUserID.
  if (!HasUserIDs()) return 0;
  for (uint32_t i = 0; i < m_entryCount; ++i)
    if (m_entries[i].low == low && (m_range <= 32 || m_entries[i].high == high)) return 1;
  return 0;
}

// Marks the output labels of every arc on a path from the initial state to
// a final state (the network is acyclic): a depth-first walk that comes
// back to an arc once its target is known to reach a final state.
Error ListContext::MarkUsedWords(FST* fst, uint8_t* used, const uint32_t* byLow) {
  uint32_t max = 0, initial = 0;
  VX_TRY(fst->GetMaxStateId(&max));
  VX_TRY(fst->GetInitialStateId(&initial));
  // A network without states, or with an initial state outside the range, marks no word.
  if (max == FSTNoStateId || initial > max) return kOk;
  // An open state is still on the stack. Dead and live states are finished and differ in whether a
  // final state can be reached from them.
  enum : uint8_t { kUnseen = 0, kOpen, kDead, kLive };
  uint8_t* mark = nullptr;
  VX_TRY(Own().CallocArray(size_t{max} + 1, &mark));
  struct Frame {
    uint32_t state, arc;
    bool live;
  };
  Frame* stack = nullptr;
  // A state is pushed only while unseen, so it enters the stack once at most, and one frame per
  // state is enough.
  Error e = Own().MallocArray(size_t{max} + 1, &stack);
  uint32_t depth = 0;
  if (!e) {
    stack[depth++] = Frame{initial, 0, false};
    mark[initial] = kOpen;
  }
  while (!e && depth != 0) {
    Frame& f = stack[depth - 1];
    FSTState* st = nullptr;
    // The state is fetched again each time its frame is resumed and returned before the next step,
    // so no more than one is held at a time.
    e = fst->FetchState(f.state, FSTQueryAny, &st);
    if (e || st == nullptr) break;
    if (f.arc == 0 && (st->flagsWord & FSTFlagStateIsFinal)) f.live = true;
    const uint32_t total = st->nbrEpsilonArcs + st->nbrArcs;
    bool pushed = false;
    // A push leaves the arc index unchanged. If arc 0 leads to an unseen state, that state is
    // finished first; the frame then resumes at arc 0, finds the target live or dead and moves on.
    for (; f.arc < total; ++f.arc) {
      // Both arc lists share one index, epsilon arcs first. With two epsilon arcs, index 2 is the
      // first ordinary arc.
      const FSTArc& a = f.arc < st->nbrEpsilonArcs ? st->epsilonArcs[f.arc] : st->arcs[f.arc - st->nbrEpsilonArcs];
      // A target outside the range would index beyond the mark array, so the arc is ignored.
      if (a.target > max) continue;
      if (mark[a.target] == kUnseen) {
        mark[a.target] = kOpen;
        stack[depth++] = Frame{a.target, 0, false};
        pushed = true;
        break;
      }
      // Only a live target makes the arc part of a complete path. Labels leading to dead ends stay
      // unmarked.
      if (mark[a.target] == kLive) {
        f.live = true;
        MarkLabel(a.output, used, byLow);
      }
    }
    e = FST::ReturnStateFn(st);
    if (!pushed && !e) {
      mark[f.state] = f.live ? kLive : kDead;
      --depth;
    }
  }
  Own().Free(stack);
  Own().Free(mark);
  return e;
}

// A label names its word (kind 0: every word with that user id; byLow lists
// words 1 to N - 1 by their user id).
void ListContext::MarkLabel(int32_t label, uint8_t* used, const uint32_t* byLow) const {
  if (byLow == nullptr) {
    if (label >= 0 && static_cast<uint32_t>(label) < m_entryCount) used[label] = 1;
    return;
  }
  const uint32_t key = static_cast<uint32_t>(label);
  const uint32_t* end = byLow + (m_entryCount - 1);
  // Finds the first word with this user id; the loop then marks the whole run of equal ids, since
  // a kind 0 label cannot tell these words apart.
  const uint32_t* it = std::lower_bound(byLow, end, key, [this](uint32_t w, uint32_t k) { return m_entries[w].low < k; });
  for (; it != end && m_entries[*it].low == key; ++it) used[*it] = 1;
}

Error ListContext::FetchUserIDs(ListUserId** ids, uint32_t* count) {
  *ids = nullptr;
  *count = 0;
  if (!HasUserIDs() || m_entryCount < 2) return kOk;
  uint8_t* used = nullptr;
  // Without a removal the words are all listed and the walk over the network is spared.
  if (m_deletedIds) {
    // Only words still on a complete path are listed.
    VX_TRY(Own().CallocArray(m_entryCount, &used));
    uint32_t* byLow = nullptr;
    Error e = kOk;
    // Kind 0 arcs carry user ids and not word indices, so MarkLabel needs the words sorted by
    // their low word.
    if (m_kind == 0) {
      e = Own().MallocArray(m_entryCount - 1, &byLow);
      if (!e) {
        for (uint32_t i = 1; i < m_entryCount; ++i) byLow[i - 1] = i;
        std::sort(byLow, byLow + (m_entryCount - 1),
                  [this](uint32_t a, uint32_t b) { return m_entries[a].low < m_entries[b].low; });
      }
    }
    FST* fst = m_wordFst;
    // After a commit at level 1 or above the word network is gone, so the labels are read from the
    // search network.
    if (!e && fst == nullptr) fst = BorrowAndResetFst(&e);
    if (!e && fst != nullptr) e = MarkUsedWords(fst, used, byLow);
    Own().Free(byLow);
    if (e) {
      Own().Free(used);
      return e;
    }
  }
  uint32_t n = 0;
  // Counts first and fills afterwards with the same test, so the array has exactly the needed
  // size. If no word is left, the caller gets null and 0 without an error.
  for (uint32_t i = 1; i < m_entryCount; ++i)
    if (used == nullptr || used[i]) ++n;
  ListUserId* out = nullptr;
  Error e = n != 0 ? Own().MallocArray(n, &out) : kOk;
  if (!e) {
    uint32_t k = 0;
    for (uint32_t i = 1; i < m_entryCount && k < n; ++i)
      if (used == nullptr || used[i]) {
        const uint32_t low = m_entries[i].low;
        out[k++] = ListUserId{m_range <= 32 ? (low == kNoUserId ? kNoUserId : 0) : m_entries[i].high, low};
      }
    *ids = out;
    *count = n;
  }
  Own().Free(used);
  return e;
}

Error ListContext::ReturnUserIDs(ListUserId* ids) {
  // Must use the allocator that FetchUserIDs took the array from.
  Own().Free(ids);
  return kOk;
}

// ------------------------------------------------------------ cleanup

Error ListContext::InternalCleanup() {
  VX_TRY(BaseFstContext::InternalCleanup());
  // The compiler goes before the networks and the store it was built over. The pointers are
  // cleared, so running the cleanup again from the destructor finds nothing left to release.
  Release(&m_compiler);
  Release(&m_wordFst);
  Release(&m_wordSyntax);
  Release(&m_store);
  for (uint32_t i = 0; i < m_entryCount; ++i) Own().Free(m_entries[i].orthography);
  m_entryCount = 0;
  Own().Free(m_entries);
  m_entries = nullptr;
  m_entryCapacity = 0;
  Own().Free(m_buckets);
  m_buckets = nullptr;
  // A bucket count of zero makes FindEntry return -1 without touching the freed array.
  m_bucketCapacity = m_bucketCount = 0;
  return kOk;
}

}  // namespace orvex

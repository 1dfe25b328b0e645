/*
 * Finds the names of a spell tree that best fit a sequence of uncertain input letters, by an
 * edit-distance search with a beam; lower scores are better. ActivateTree connects the tree and
 * sizes the buffers, AddLetters fills one cost column per letter, and ProcessBlock runs each full
 * block over the tree, from the paths in m_a to the best new ones in m_b. FetchResult runs an
 * unfinished block the same way and turns paths into results. Penalties and parameters are worked
 * into the buffers at activation, so they can be changed only while no tree is active.
 */
#include "spell/engine/spell_engine.h"

#include <cstring>

#include "platform/text/utf.h"
#include "platform/text/vxstdlib.h"

namespace orvex {

namespace {

// The largest value doubles as "unreachable" and as the mark of an empty slot, so it loses each
// comparison against a real score.
constexpr uint32_t kNoScore = 0xFFFFFFFFu;

// Saturates instead of wrapping: 0xFFFFFFF0 plus 0x20 stays kNoScore, where a wrapped sum of 0x10
// would look like an excellent score.
inline uint32_t Add(uint32_t a, uint32_t b) {
  const uint64_t s = static_cast<uint64_t>(a) + b;
  return s > kNoScore ? kNoScore : static_cast<uint32_t>(s);
}
inline uint32_t Min(uint32_t a, uint32_t b) { return a < b ? a : b; }

// The count word in front of a handed-out array.
template <class T>
size_t HeadBytes() {
  // The head is as wide as the alignment of T, so the array behind it stays aligned. With an
  // alignment of 8 the head has 8 bytes and the count sits in the last 4.
  return alignof(T) < sizeof(uint32_t) ? sizeof(uint32_t) : alignof(T);
}

template <class T>
Error AllocCounted(OOCAllocator& a, uint32_t n, T** out) {
  *out = nullptr;
  const size_t head = HeadBytes<T>();
  uint8_t* block = nullptr;
  VX_TRY(a.MallocArray(head + static_cast<size_t>(n) * sizeof(T), &block));
  // The count ends right before the first element whatever the head size, so it can be found from
  // the array pointer alone.
  std::memcpy(block + head - sizeof(uint32_t), &n, sizeof(n));
  *out = reinterpret_cast<T*>(block + head);
  // Zeroing makes text pointers null from the start, which lets ReturnResult release an array
  // whose texts are only partly filled in.
  std::memset(*out, 0, static_cast<size_t>(n) * sizeof(T));
  return kOk;
}

template <class T>
void FreeCounted(OOCAllocator& a, T* array) {
  // The head size depends on T, so the array must be freed with the element type it was allocated
  // with.
  if (array != nullptr) a.Free(reinterpret_cast<uint8_t*>(array) - HeadBytes<T>());
}

// The index of the letter at units[0..n) in a table of `count` units.
bool FindUnitsIn(const uint16_t* table, uint32_t count, const uint16_t* units, uint32_t n, uint32_t* at) {
  for (uint32_t i = 0; i < count;) {
    const uint32_t len = vx_IsHighSurrogate(table[i]) && i + 1 < count ? 2 : 1;
    if (len == n && table[i] == units[0] && (n == 1 || table[i + 1] == units[1])) {
      *at = i;
      return true;
    }
    i += len;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------- PenaltyMap

PenaltyMap::~PenaltyMap() {
  m_own->Free(m_letters);
  m_own->Free(m_penalties);
}

Error PenaltyMap::Create(OOCAllocator& mem, OOCAllocator& own, const char* letters, const uint32_t* penalties,
                         uint32_t count, PenaltyMap** out) {
  return OOC_CreateObject(mem, out, [&](PenaltyMap* m) { return m->Init(letters, penalties, count); }, &own);
}

Error PenaltyMap::Init(const char* letters, const uint32_t* penalties, uint32_t count) {
  // Null or empty input makes a valid map without entries. The engine starts with such maps, and
  // setting one puts the default penalties back.
  if (letters == nullptr || penalties == nullptr || count == 0) return kOk;
  VX_TRY(m_own->MallocArray(count, &m_letters));
  VX_TRY(m_own->MallocArray(count, &m_penalties));
  size_t pos = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t cp = 0;
    const size_t left = std::strlen(letters + pos);
    // The letters stand back to back in one string, without separators. Each must fit a single
    // 16-bit unit, and n is the number of bytes it took.
    const uint32_t n = utf8_letter_to_ucs2(letters + pos, left, &m_letters[i]);
    if (n == 0) {
      const uint32_t got = utf8_check_letter(letters + pos, left, &cp);
      // Reports the code point if the bytes form a letter that is merely too large for one unit,
      // otherwise the raw byte, together with the letter's index.
      return err_GenerateErrorCharacter("letters in penalty map",
                                        got != 0 ? cp : static_cast<uint8_t>(letters[pos]), i);
    }
    pos += n;
  }
  std::memcpy(m_penalties, penalties, count * sizeof(uint32_t));
  // Set last, so a map whose letters could not be read has no entries.
  m_count = count;
  return kOk;
}

// Fills by table index, so penalties needs one entry per table unit. Letters missing from the
// table are passed over, and for a letter listed twice the later penalty stays.
void PenaltyMap::SetPenalties(const uint16_t* table, uint32_t units, uint32_t* penalties) const {
  for (uint32_t i = 0; i < m_count; ++i) {
    uint32_t at = 0;
    if (FindUnitsIn(table, units, &m_letters[i], 1, &at)) penalties[at] = m_penalties[i];
  }
}

// The table must have room for units plus the map's count. The search includes what was just
// appended, so a letter listed twice is added once. Returns the new number of units.
uint32_t PenaltyMap::AddLettersToExternalMap(uint16_t* table, uint32_t units) const {
  for (uint32_t i = 0; i < m_count; ++i) {
    uint32_t at = 0;
    if (!FindUnitsIn(table, units, &m_letters[i], 1, &at)) table[units++] = m_letters[i];
  }
  return units;
}

// ---------------------------------------------------------------- SpellEngine

struct SpellEngine::Candidate {
  // The comparison functions read candidates as plain 32-bit words, with the score as word 0 and
  // the record as word 1, so these two fields must stay first.
  uint32_t score;  // kNoScore: empty
  uint32_t record;
  // The depth at which the lowest score was found; it can lie before endDepth.
  uint32_t bestDepth;
  // The number of letters in the result text.
  uint32_t endDepth;
};

SpellEngine::~SpellEngine() {
  if (m_tree != nullptr) (void)Deactivate();
  if (m_delMap != nullptr) (void)OOC_PlacementDeleteObject(*m_own, m_delMap);
  if (m_insMap != nullptr) (void)OOC_PlacementDeleteObject(*m_own, m_insMap);
}

Error SpellEngine::Create(OOCAllocator& mem, OOCAllocator& own, SpellEngine** out) {
  return OOC_CreateObject(mem, out, [](SpellEngine* e) { return e->Init(); }, &mem, &own);
}

Error SpellEngine::Init() {
  ParamDB& db = BorrowParamDB();
  VX_TRY(db.AddPublicParamRef(VX_SPELLENG_PARAM_SEARCH_SIZE, 5000, ParameterCheck_NonNegative, &m_searchSize));
  VX_TRY(db.AddPublicParamRef(VX_SPELLENG_PARAM_INSERTION_PENALTY, 2750, ParameterCheck_NonNegative, &m_defaultIns));
  VX_TRY(db.AddPublicParamRef(VX_SPELLENG_PARAM_DELETION_PENALTY, 750, ParameterCheck_NonNegative, &m_defaultDel));
  // Both maps exist from here on, so ActivateTree and SetMap use them without null checks.
  VX_TRY(PenaltyMap::Create(*m_own, *m_own, nullptr, nullptr, 0, &m_delMap));
  return PenaltyMap::Create(*m_own, *m_own, nullptr, nullptr, 0, &m_insMap);
}

Error SpellEngine::QueryInterface(uint32_t iid, void** out) {
  switch (iid) {
    // The cast selects the matching base part of the object; through the untyped out pointer a
    // plain this would give callers the wrong one.
    case VX_IID_ISPELLENGINE: *out = static_cast<ISpellEngine*>(this); return kOk;
    case VX_IID_ISTATE: *out = static_cast<IState*>(this); return kOk;
    default: return ConfigOrvexObject::QueryInterface(iid, out);
  }
}

// ActivateTree derives the path count, the beam, the block length and the penalties from the
// parameters, so they are locked while a tree is connected.
Error SpellEngine::_CanModifyParams() {
  return m_state == kSpellEngStateNoTree ? kOk : err_GenerateErrorState(m_state);
}

void SpellEngine::FreeTreeBuffers() {
  // The list works on the elements of m_b, so it goes before that array.
  if (m_bList != nullptr) (void)OOC_PlacementDeleteObject(*m_own, m_bList);
  m_bList = nullptr;
  OOCAllocator& a = *m_own;
  a.Free(m_insPenalty);
  a.Free(m_delPenalty);
  a.Free(m_alphabet);
  a.Free(m_cost);
  a.Free(m_inputIns);
  a.Free(m_a);
  a.Free(m_b);
  a.Free(m_band);
  a.Free(m_rows);
  // Clearing the pointers lets this run after an activation that stopped halfway, and lets a later
  // activation start afresh.
  m_insPenalty = m_delPenalty = m_cost = m_inputIns = m_band = m_rows = nullptr;
  m_alphabet = nullptr;
  m_a = m_b = nullptr;
  m_nA = m_alphabetUnits = m_bandSize = 0;
}

Error SpellEngine::ActivateTree(ISpellTree* itf) {
  if (m_state != kSpellEngStateNoTree) return err_GenerateErrorState(m_state);
  if (itf == nullptr) return err_GenerateErrorArg("hSpellTree");
  SpellTree* tree = itf->BorrowSpellTree();
  VX_TRY(tree->NotifyConnected());
  Error e = [&]() -> Error {
    const bool exhaustive = m_searchSize == 0;
    // A search size of 0 asks for the widest search. Otherwise a tenth of it is the number of
    // paths, but at least 100: 5000 gives 500, and 600 gives 100 instead of 60.
    m_maxPaths = exhaustive ? 10000 : (m_searchSize / 10 < 100 ? 100 : m_searchSize / 10);
    // Paths that score this much or more above the best one are dropped.
    m_beam = exhaustive ? 65535 : 5000;
    m_blockLen = exhaustive ? 10 : 4;
    const uint32_t offset = exhaustive ? 4 : 1;
    const uint16_t* table = nullptr;
    const uint32_t units = tree->BorrowAllLetters(&table);
    // A tree without letters has no names to search, and is refused as a bad argument.
    if (units == 0) return err_GenerateErrorArg("hSpellTree");
    OOCAllocator& a = *m_own;
    VX_TRY(a.MallocArray(units + m_insMap->Count(), &m_alphabet));
    std::memcpy(m_alphabet, table, units * sizeof(uint16_t));
    // Letters known only to the insertion map go behind the tree's letters. The tree's letter ids
    // thus stay valid as indexes into the cost and penalty tables.
    m_alphabetUnits = m_insMap->AddLettersToExternalMap(m_alphabet, units);
    VX_TRY(a.MallocArray(m_alphabetUnits, &m_insPenalty));
    VX_TRY(a.MallocArray(m_alphabetUnits, &m_delPenalty));
    for (uint32_t i = 0; i < m_alphabetUnits; ++i) {
      m_insPenalty[i] = m_defaultIns;
      m_delPenalty[i] = m_defaultDel;
    }
    m_insMap->SetPenalties(m_alphabet, m_alphabetUnits, m_insPenalty);
    m_delMap->SetPenalties(m_alphabet, m_alphabetUnits, m_delPenalty);
    VX_TRY(a.MallocArray(static_cast<size_t>(m_alphabetUnits) * m_blockLen, &m_cost));
    VX_TRY(a.MallocArray(m_blockLen, &m_inputIns));
    // The extra element holds the end marker when all m_maxPaths paths are in use.
    VX_TRY(a.MallocArray(m_maxPaths + 1, &m_a));
    VX_TRY(a.MallocArray(m_maxPaths + 1, &m_b));
    for (uint32_t i = 0; i <= m_maxPaths; ++i) m_b[i] = Path{kNoScore, kNoRecord, 0};
    VX_TRY(NBestList::Create(a, a, m_b, m_maxPaths, sizeof(Path), 0, &m_bList));
    m_bandSize = tree->MaxNameLength();
    VX_TRY(a.MallocArray(m_bandSize + 1, &m_band));
    for (uint32_t i = 0; i < m_bandSize; ++i) {
      const int32_t k = static_cast<int32_t>(i) - static_cast<int32_t>(offset);
      // m_band[r - 1] is the number of input letters that must be used up before a name may reach
      // depth r. It grows by about three for four name letters: with an offset of 1 the values run
      // 0, 0, 1, 2, 2, 3, 4, 5, 5, so depth 8 needs 5 letters.
      m_band[i] = k < 0 ? 0 : static_cast<uint32_t>(k - (k + 1) / 4);
    }
    // One row per name depth, 0 to the longest name, and one column per block letter plus column 0
    // for the state before the block.
    return a.MallocArray(static_cast<size_t>(m_bandSize + 1) * (m_blockLen + 1), &m_rows);
  }();
  if (e) {
    // The tree must not stay connected to an engine that does not hold it.
    FreeTreeBuffers();
    (void)tree->NotifyDisconnected();
    return e;
  }
  // The engine's own reference, taken when nothing can fail before the tree is stored; Deactivate
  // drops it.
  tree->IncRefCount();
  m_tree = tree;
  // Must come before Reset, which refuses to run without a tree.
  m_state = kSpellEngStateReady;
  return Reset();
}

Error SpellEngine::Deactivate() {
  SpellTree* tree = m_tree;
  // A failure here does not stop the release below; it is returned once the engine has let go of
  // the tree.
  Error e = tree->NotifyDisconnected();
  FreeTreeBuffers();
  m_tree = nullptr;
  m_state = kSpellEngStateNoTree;
  // Last, since this may be the reference that keeps the tree alive.
  tree->DecRefCount();
  return e;
}

Error SpellEngine::DeactivateTree(ISpellTree*) {
  // Also serves as the state check: without a tree it fails, and Deactivate is not reached with a
  // null pointer. The argument is ignored, as one tree at most is active.
  VX_TRY(Reset());
  return Deactivate();
}

Error SpellEngine::Reset() {
  if (m_state == kSpellEngStateNoTree) return err_GenerateErrorState(m_state);
  m_processed = m_buffered = 0;
  m_added = false;
  m_reference = 0;
  // The slots are emptied before Rebuild, because the list takes its order from their scores.
  for (uint32_t i = 0; i <= m_maxPaths; ++i) m_b[i] = Path{kNoScore, kNoRecord, 0};
  m_bList->Rebuild();
  m_best = 0;
  // The search starts from one path of score 0 at the first record, before the first letter. The
  // marker behind it ends the walk, and a nonzero m_nA keeps ProcessBlock from rebuilding m_a from
  // the empty m_b.
  m_a[0] = Path{0, 0, 0};
  m_a[1] = Path{kNoScore, kNoRecord, 0};
  m_nA = 1;
  m_state = kSpellEngStateReady;
  return kOk;
}

Error SpellEngine::SetMap(PenaltyMap** map, const char* letters, const uint32_t* penalties, uint32_t count) {
  if (m_state != kSpellEngStateNoTree) return err_GenerateErrorState(m_state);
  PenaltyMap* m = nullptr;
  // The new map is made before the old one is deleted, so bad letters leave the present penalties
  // in force.
  VX_TRY(PenaltyMap::Create(*m_own, *m_own, letters, penalties, count, &m));
  (void)OOC_PlacementDeleteObject(*m_own, *map);
  *map = m;
  return kOk;
}

Error SpellEngine::SetInsertionPenalties(const char* letters, const uint32_t* penalties, uint32_t count) {
  return SetMap(&m_insMap, letters, penalties, count);
}

Error SpellEngine::SetDeletionPenalties(const char* letters, const uint32_t* penalties, uint32_t count) {
  return SetMap(&m_delMap, letters, penalties, count);
}

Error SpellEngine::SetInitialLetterSeq(const char* letters, uint32_t* isValid) {
  *isValid = 0;
  // Allowed right after Reset or activation alone, because it replaces the starting path.
  if (m_state != kSpellEngStateReady) return err_GenerateErrorState(m_state);
  const uint8_t* ids = nullptr;
  VX_TRY(m_tree->Str2LetterID(letters, &ids));
  uint32_t n = 0;
  while (ids[n] != kLetterIdEnd) ++n;
  uint32_t record = 0;
  if (m_tree->FindName(ids, n, &record) != kSpellNameNone) {
    *isValid = 1;
    // The given letters cost nothing and count as processed: a known start of two letters gives a
    // path at depth 2 with m_processed 2, so the band fits the depth. An unknown start leaves the
    // search at the first record, with *isValid 0.
    m_a[0] = Path{0, record, n};
    m_a[1] = Path{kNoScore, kNoRecord, 0};
    m_nA = 1;
    m_processed = n;
  }
  m_state = kSpellEngStateLetters;
  return kOk;
}

bool SpellEngine::FindEngineLetter(const uint16_t* units, uint32_t n, uint32_t* index) const {
  return FindUnitsIn(m_alphabet, m_alphabetUnits, units, n, index);
}

Error SpellEngine::AddLetter(const VX_SPELL_LETTER& letter, uint32_t column) {
  // Letters that are not among the alternatives get the maximum cost in this column, so they can
  // still be matched, but dearly.
  for (uint32_t c = 0; c < m_alphabetUnits; ++c) m_cost[c * m_blockLen + column] = kSpellMaxCost;
  m_inputIns[column] = m_defaultIns;
  const int32_t nAlt = letter.nbrAlternatives < 0 ? 0 : letter.nbrAlternatives;
  uint32_t bestCost = kNoScore;
  int32_t best = -1;
  uint32_t bestIndex = 0;
  bool bestKnown = false;
  for (int32_t i = 0; i < nAlt; ++i) {
    const VX_SPELL_ALTERNATIVE& alt = letter.pAlternatives[i];
    uint16_t units[3] = {};
    size_t n = 0;
    uint32_t cp = 0;
    const size_t len = std::strlen(alt.pLetter);
    const uint32_t got = utf8_check_letter(alt.pLetter, len, &cp);
    // An alternative must be exactly one letter, with no bytes left over. The three units hold a
    // surrogate pair and the terminator.
    if (got == 0 || got != len || utf8_str_to_utf16(alt.pLetter, units, 3, &n))
      return err_GenerateErrorCharacter("spell letter", got != 0 ? cp : static_cast<uint8_t>(alt.pLetter[0]),
                                        static_cast<uint32_t>(i));
    uint32_t index = 0;
    const bool known = FindEngineLetter(units, static_cast<uint32_t>(n), &index);
    if (known && alt.cost < kSpellMaxCost) m_cost[index * m_blockLen + column] = alt.cost;
    // Unknown letters compete for the best alternative too. If one wins, the insertion penalty
    // stays at the default; for equal costs the earlier alternative is kept.
    if (best < 0 || alt.cost < bestCost) {
      best = i;
      bestCost = alt.cost;
      bestKnown = known;
      bestIndex = index;
    }
  }
  if (best >= 0 && bestKnown) m_inputIns[column] = m_insPenalty[bestIndex];
  // Sums the cheapest way to use up each input letter, a match or an insertion: with a best cost
  // of 300 and a penalty of 2750 it grows by 300. MakeResults measures scores against this sum.
  m_reference = Add(m_reference, Min(bestCost, m_inputIns[column]));
  return kOk;
}

Error SpellEngine::AddLetters(const VX_SPELL_INPUT* input) {
  if (m_state == kSpellEngStateNoTree) return err_GenerateErrorState(m_state);
  if (input == nullptr || input->nbrLetters <= 0) {
    // Empty input changes the state but not m_added, so FetchResult still knows that no letter has
    // come in.
    m_state = kSpellEngStateLetters;
    return kOk;
  }
  m_added = true;
  for (int32_t i = 0; i < input->nbrLetters; ++i) {
    VX_TRY(AddLetter(input->pLetters[i], m_buffered));
    ++m_buffered;
    // With blocks of 4, six letters run one block and leave two buffered for the next call or for
    // FetchResult.
    if (m_buffered == m_blockLen) {
      VX_TRY(ProcessBlock());
      // The starting paths are used up; 0 makes the next user of m_a rebuild it from m_b.
      // m_processed moves on afterwards, since ProcessBlock counts the block's letters from it.
      m_nA = 0;
      m_processed += m_buffered;
      m_buffered = 0;
    }
  }
  m_state = kSpellEngStateLetters;
  return kOk;
}

Error SpellEngine::AddRecogResult(ISpelledLettersResult* result) {
  if (m_state == kSpellEngStateNoTree) return err_GenerateErrorState(m_state);
  SpelledLettersSegment* segs = nullptr;
  uint32_t n = 0;
  VX_TRY(result->FetchSegments(&segs, &n));
  Error e;
  if (n > 0) {
    uint32_t total = 0;
    // The alternatives of all segments share one array. Segments with 2 and 3 letters get the
    // slices starting at 0 and 2.
    for (uint32_t i = 0; i < n; ++i) total += segs[i].nbrLetters;
    VX_SPELL_LETTER* letters = nullptr;
    VX_SPELL_ALTERNATIVE* alts = nullptr;
    e = m_own->MallocArray(n, &letters);
    if (!e) e = m_own->MallocArray(total == 0 ? 1 : total, &alts);
    if (!e) {
      uint32_t k = 0;
      for (uint32_t i = 0; i < n; ++i) {
        letters[i].nbrAlternatives = static_cast<int32_t>(segs[i].nbrLetters);
        letters[i].pAlternatives = alts + k;
        for (uint32_t j = 0; j < segs[i].nbrLetters; ++j, ++k)
          alts[k] = VX_SPELL_ALTERNATIVE{segs[i].letters[j].normalizedScore, segs[i].letters[j].letter};
      }
      const VX_SPELL_INPUT input{static_cast<int32_t>(n), letters};
      e = AddLetters(&input);
    }
    m_own->Free(alts);
    m_own->Free(letters);
  }
  // The alternatives point at texts inside the segments, so these go back after AddLetters is done
  // with them. An earlier error takes precedence over one from here.
  err_KeepFirst(e, result->ReturnSegments(segs));
  if (!e) m_state = kSpellEngStateLetters;
  return e;
}

namespace {

int ComparePathPosition(const void* x, const void* y) {
  const uint32_t* a = static_cast<const uint32_t*>(x);
  const uint32_t* b = static_cast<const uint32_t*>(y);
  // Compares Path as plain words: record first, then depth. ProcessBlock and GatherPartial merge
  // sorted paths into their walk and depend on this order and on the field layout.
  if (a[1] != b[1]) return a[1] < b[1] ? -1 : 1;
  if (a[2] != b[2]) return a[2] < b[2] ? -1 : 1;
  return 0;
}

}  // namespace

void SpellEngine::RebuildAFromB() {
  // Taken in 64 bits, because best plus beam can exceed 32 bits.
  const uint64_t limit = static_cast<uint64_t>(m_best) + m_beam;
  m_nA = 0;
  for (uint32_t i = 0; i < m_maxPaths; ++i)
    if (m_b[i].score < limit) m_a[m_nA++] = m_b[i];
  vxstdlib_qsort(m_a, m_nA, sizeof(Path), ComparePathPosition);
  m_a[m_nA] = Path{kNoScore, kNoRecord, 0};
}

void SpellEngine::Offer(uint32_t score, uint32_t record, uint32_t depth) {
  Path* worst = static_cast<Path*>(m_bList->GetWorstElement());
  // The list is bounded, so a score must beat its worst entry as well as lie inside the beam. The
  // beam tightens as better scores appear; entries let in earlier are filtered out when the paths
  // are used.
  if (score >= worst->score || static_cast<uint64_t>(score) >= static_cast<uint64_t>(m_workingBest) + m_beam) return;
  *worst = Path{score, record, depth};
  // Puts the list back in order after its worst slot was overwritten.
  m_bList->ReplaceWorstElement();
  if (score < m_workingBest) m_workingBest = score;
}

// The deepest name position that the band allows after so many letters. With an offset of 1, four
// letters give 7, because m_band[7] is the first value above 4; the longest name is the bound
// otherwise.
uint32_t SpellEngine::DepthLimit(uint32_t letters) const {
  for (uint32_t i = 1; i < m_bandSize; ++i)
    if (m_band[i] > letters) return i;
  return m_bandSize;
}

// Visits the records below a path's position in data order: the path's own
// record, then those that share its first depth letters, skipping the
// subtrees whose prefix reaches the depth limit; visit(record, depth the
// record's rows start after, last depth to compute). Returns the record that
// ends the walk.
template <class Visit>
uint32_t SpellEngine::WalkBelow(const Path& path, uint32_t limit, Visit&& visit) const {
  const SpellTree& t = *m_tree;
  uint32_t q = path.record;
  for (bool first = true; !t.IsEnd(q); first = false) {
    const uint32_t p = t.Prefix(q);
    // The record shares fewer letters than the path has, so it and what follows lie outside the
    // path's subtree.
    if (!first && p < path.depth) break;
    // The shared prefix already fills the allowed depth, so the new letters of these records
    // cannot be reached.
    if (!first && p >= limit) {
      q += t.Jump(q);
      continue;
    }
    const uint32_t len = p + t.Suffix(q);
    // The first record continues from the path's own depth. Later ones start after the prefix they
    // share, whose rows are still in place from the record before.
    visit(q, first ? path.depth : p, len < limit ? len : limit);
    q = t.Next(q);
  }
  return q;
}

Error SpellEngine::ProcessBlock() {
  const uint32_t L = m_buffered, P = m_processed;
  // m_a is left unchanged by this function once built. FetchResult can therefore run an unfinished
  // block, and the same block can run again after more letters have come in.
  if (m_nA == 0) RebuildAFromB();
  for (uint32_t i = 0; i < m_maxPaths; ++i) m_b[i] = Path{kNoScore, kNoRecord, 0};
  m_bList->Rebuild();
  // Chosen so that adding the beam gives exactly kNoScore: the first real score passes the beam
  // test in Offer, and if no path is found the empty slots still fall outside the limit.
  m_workingBest = kNoScore - m_beam;
  const SpellTree& t = *m_tree;
  const uint32_t limit = DepthLimit(P + L);
  const uint32_t W = m_blockLen + 1;
  uint8_t name[kSpellMaxNameLetters + 1];
  uint32_t start[kSpellMaxNameLetters + 2];
  uint32_t ai = 0;
  while (ai < m_nA && m_a[ai].record != kNoRecord) {
    const Path path = m_a[ai++];
    if (t.IsEnd(path.record)) break;
    const uint32_t d0 = path.depth;
    uint32_t* row0 = m_rows + static_cast<size_t>(d0) * W;
    row0[0] = path.score;
    // At the path's own depth the block's letters can only be insertions, so the row is a running
    // sum.
    for (uint32_t j = 1; j <= L; ++j) row0[j] = Add(row0[j - 1], m_inputIns[j - 1]);
    start[d0] = 0;
    Offer(row0[L], path.record, d0);
    const uint32_t q_end = WalkBelow(path, limit, [&](uint32_t q, uint32_t from, uint32_t to) {
      // Copying the suffix is enough, since records in data order keep the shared prefix of the
      // name that is already there.
      std::memcpy(name + t.Prefix(q), t.SuffixLetters(q), t.Suffix(q));
      for (uint32_t r = from + 1; r <= to; ++r) {
        const uint32_t* prev = m_rows + static_cast<size_t>(r - 1) * W;
        uint32_t* cur = m_rows + static_cast<size_t>(r) * W;
        const uint8_t c = name[r - 1];
        const uint32_t* cost = m_cost + static_cast<size_t>(c) * m_blockLen;
        const uint32_t del = m_delPenalty[c];
        // The first column of the block inside the band. After 4 processed letters, depth 8 needs
        // 5, so its row starts at column 1. The depth limit keeps this at or below L, so the last
        // column is computed.
        const int32_t s = static_cast<int32_t>(m_band[r - 1]) - static_cast<int32_t>(P);
        uint32_t j = 0;
        if (s < 1) {
          // Column 0 uses none of the block's letters: it is reached by deleting a name letter, or
          // by a path from the previous block that ends here.
          uint32_t v = Add(prev[0], del);
          // Paths passed over on the way count no more; one at exactly
          // this position starts the row.
          while (ai < m_nA && m_a[ai].record != kNoRecord &&
                 (m_a[ai].record < q || (m_a[ai].record == q && m_a[ai].depth < r)))
            ++ai;
          // Taking the stored path in at its place in the walk merges it with this one, so its
          // subtree is not walked a second time.
          if (ai < m_nA && m_a[ai].record == q && m_a[ai].depth == r) v = Min(v, m_a[ai++].score);
          cur[0] = v;
          start[r] = 0;
          j = 1;
        } else {
          const uint32_t us = static_cast<uint32_t>(s);
          // The left neighbour lies outside the band, so insertion is left out. A match also needs
          // the previous row one column further left, which exists only if the band moved with
          // this row; otherwise deletion is the one way in.
          cur[us] = us != start[r - 1] ? Min(Add(prev[us - 1], cost[us - 1]), Add(prev[us], del))
                                       : Add(prev[us], del);
          start[r] = us;
          j = us + 1;
        }
        // The usual choice of three: insert an input letter, match it with the name letter, or
        // delete the name letter.
        for (; j <= L; ++j)
          cur[j] = Min(Min(Add(cur[j - 1], m_inputIns[j - 1]), Add(prev[j - 1], cost[j - 1])), Add(prev[j], del));
        // The last column is the score with the whole block used up, the one value carried into
        // the next block.
        Offer(cur[L], q, r);
      }
    });
    while (ai < m_nA && m_a[ai].record != kNoRecord && m_a[ai].record < q_end) ++ai;
  }
  // Stored at the end, because the paths of the previous block were filtered with the old value
  // above.
  m_best = m_workingBest;
  return kOk;
}

// Partial candidates: along each path's names, the runs of depths that lie
// in one record, each with its lowest score.
Error SpellEngine::GatherPartial(NBestList& list) {
  const SpellTree& t = *m_tree;
  Path* set = nullptr;
  uint32_t n = 0;
  // After a complete block m_a may be rebuilt from m_b. After an unfinished one m_a still holds
  // that block's starting paths, so m_b is compacted and sorted in place instead.
  if (m_buffered == 0 && m_added) {
    if (m_nA == 0) RebuildAFromB();
    set = m_a;
    n = m_nA;
  } else {
    const uint64_t limit = static_cast<uint64_t>(m_best) + m_beam;
    for (uint32_t i = 0; i < m_maxPaths; ++i)
      if (m_b[i].score < limit) m_b[n++] = m_b[i];
    // Compacting leaves copies of moved paths behind n, so the tail is emptied.
    for (uint32_t i = n; i < m_maxPaths; ++i) m_b[i] = Path{kNoScore, kNoRecord, 0};
    vxstdlib_qsort(m_b, n, sizeof(Path), ComparePathPosition);
    set = m_b;
  }
  const uint32_t limit = DepthLimit(m_processed + m_buffered);
  uint32_t score[kSpellMaxNameLetters + 2];
  uint32_t owner[kSpellMaxNameLetters + 2];
  auto emit = [&](uint32_t from, uint32_t to) {
    for (uint32_t d = from; d <= to;) {
      uint32_t e = d;
      while (e + 1 <= to && owner[e + 1] == owner[d]) ++e;
      // Depths inside one record belong to a single run of names, so they give one candidate: its
      // text runs to the end of the run and its score is the best on the way.
      Candidate c{kNoScore, owner[d], d, e};
      for (uint32_t k = d; k <= e; ++k)
        if (score[k] < c.score) {
          c.score = score[k];
          c.bestDepth = k;
        }
      Candidate* worst = static_cast<Candidate*>(list.GetWorstElement());
      if (c.score < worst->score) {
        *worst = c;
        list.ReplaceWorstElement();
      }
      d = e + 1;
    }
  };
  uint32_t ai = 0;
  while (ai < n && set[ai].record != kNoRecord) {
    const Path path = set[ai++];
    if (t.IsEnd(path.record)) break;
    const uint32_t d0 = path.depth;
    score[d0] = path.score;
    owner[d0] = path.record;
    // Depth 0 is the empty text and makes no candidate.
    uint32_t from = d0 < 1 ? 1 : d0;
    const uint32_t q_end = WalkBelow(path, limit, [&](uint32_t q, uint32_t start, uint32_t to) {
      for (uint32_t r = start + 1; r <= to; ++r) {
        while (ai < n && set[ai].record != kNoRecord &&
               (set[ai].record < q || (set[ai].record == q && set[ai].depth < r)))
          ++ai;
        // Depths without a surviving path stay at kNoScore, and a run made up of such depths does
        // not get into the list.
        score[r] = kNoScore;
        if (ai < n && set[ai].record == q && set[ai].depth == r) score[r] = set[ai++].score;
        owner[r] = q;
      }
      const uint32_t next = t.Next(q);
      // A branching point: the next record leaves the current name.
      uint32_t np = 0;
      bool branch = t.IsEnd(next);
      if (!branch) {
        np = t.Prefix(next);
        // The next record drops some of the letters computed here. After ANNA, ANNE shares 3
        // letters and branches, while ANNABEL shares all 4 and continues the same name.
        branch = np < to || np < d0;
      }
      if (branch) {
        if (from <= to) emit(from, to);
        // The shared depths were emitted just now, so collecting resumes after them: at depth 4
        // for ANNE.
        from = np + 1;
      }
    });
    while (ai < n && set[ai].record != kNoRecord && set[ai].record < q_end) ++ai;
  }
  return kOk;
}

namespace {

int CompareCandidateRecord(const void* x, const void* y) {
  const uint32_t* a = static_cast<const uint32_t*>(x);
  const uint32_t* b = static_cast<const uint32_t*>(y);
  return a[1] < b[1] ? -1 : (a[1] > b[1] ? 1 : 0);
}

int CompareCandidateScore(const void* x, const void* y) {
  const uint32_t* a = static_cast<const uint32_t*>(x);
  const uint32_t* b = static_cast<const uint32_t*>(y);
  // Equal scores are ordered by record, so the order of results does not depend on how the sort
  // treats ties.
  if (a[0] != b[0]) return a[0] < b[0] ? -1 : 1;
  return a[1] < b[1] ? -1 : (a[1] > b[1] ? 1 : 0);
}

}  // namespace

Error SpellEngine::FetchResult(bool partial, bool texts, VX_SPELL_RESULT** out, uint32_t* count) {
  *out = nullptr;
  const uint32_t wanted = *count;
  *count = 0;
  if (m_state == kSpellEngStateNoTree) return err_GenerateErrorState(m_state);
  // An unfinished name has no id to identify it, so partial results are refused without texts.
  if (partial && !texts) return err_GenerateErrorArg("bPartial");
  if (wanted == 0) return kOk;
  // Also runs when no letters were added, with a block of length 0, so that the starting path
  // yields results through deletions alone.
  if (m_buffered > 0 || !m_added) VX_TRY(ProcessBlock());
  const uint32_t nCand = wanted < m_maxPaths ? wanted : m_maxPaths;
  Candidate* cands = nullptr;
  VX_TRY(m_own->MallocArray(nCand, &cands));
  for (uint32_t i = 0; i < nCand; ++i) cands[i] = Candidate{kNoScore, 0, 0, 0};
  NBestList* list = nullptr;
  Error e = NBestList::Create(*m_own, *m_own, cands, nCand, sizeof(Candidate), 0, &list);
  if (!e) {
    const SpellTree& t = *m_tree;
    if (partial) {
      e = GatherPartial(*list);
    } else {
      const uint64_t limit = static_cast<uint64_t>(m_best) + m_beam;
      for (uint32_t i = 0; i < m_maxPaths; ++i) {
        const Path& b = m_b[i];
        Candidate* worst = static_cast<Candidate*>(list->GetWorstElement());
        if (b.score >= worst->score || b.score >= limit) continue;
        // A path is a whole name only if its depth is the record's full length; shorter ones are
        // the start of a name.
        if (b.depth != static_cast<uint32_t>(t.Prefix(b.record)) + t.Suffix(b.record)) continue;
        *worst = Candidate{b.score, b.record, b.depth, b.depth};
        list->ReplaceWorstElement();
      }
    }
    (void)OOC_PlacementDeleteObject(*m_own, list);
  }
  if (!e) e = MakeResults(cands, nCand, partial, texts, out, count);
  m_own->Free(cands);
  return e;
}

Error SpellEngine::MakeResults(Candidate* cands, uint32_t n, bool partial, bool texts, VX_SPELL_RESULT** out,
                               uint32_t* count) {
  const SpellTree& t = *m_tree;
  vxstdlib_qsort(cands, n, sizeof(Candidate), CompareCandidateScore);
  // Sorting has put empty slots last, so counting stops at the first of them. No candidate at all
  // is a success with null and 0.
  uint32_t found = 0;
  while (found < n && cands[found].score != kNoScore) ++found;
  if (found == 0) return kOk;
  VX_SPELL_RESULT* res = nullptr;
  VX_TRY(AllocCounted(*m_own, found, &res));
  const uint32_t letters = m_processed + m_buffered;
  for (uint32_t i = 0; i < found; ++i) {
    const Candidate& c = cands[i];
    VX_SPELL_RESULT& r = res[i];
    const uint32_t len = static_cast<uint32_t>(t.Prefix(c.record)) + t.Suffix(c.record);
    t.GetId(c.record, &r.idHigh, &r.idLow);
    if (partial) {
      r.bPartial = c.endDepth != len ? 1 : 0;
      // The text ends before the record's name does, so the record's id would name the wrong
      // thing.
      if (r.bPartial) r.idHigh = r.idLow = kSpellNoId;
      r.nbrNames = 1;
      // Counts the records behind this one that share its letters. For a text cut at depth 3 in
      // ANNA, ANNE shares 3 letters and counts, ANTON shares 2 and ends the count, which gives 2.
      for (uint32_t q = t.Next(c.record); !t.IsEnd(q) && t.Prefix(q) >= c.endDepth; q = t.Next(q)) ++r.nbrNames;
    }
    int32_t norm = kSpellNoNormalisedScore;
    // The average excess per letter over the reference: a score of 3300 against 300 with 4 letters
    // gives 750. Without letters the division is skipped and the special value stays.
    if (letters != 0)
      norm = static_cast<int32_t>(c.score - m_reference) / static_cast<int32_t>(letters);
    r.normalizedScore = static_cast<uint16_t>(static_cast<int16_t>(norm));
    r.score = c.score;
    r.depth = c.bestDepth;
  }
  Error e;
  if (texts) {
    // One pass over the records rebuilds the candidates' letters in tree order.
    {
      // Sort a copy by record, remembering each one's result index.
      Candidate* byRecord = nullptr;
      e = m_own->MallocArray(found, &byRecord);
      if (!e) {
        // The score field carries the result index here, so each text finds its result after the
        // sort by record.
        for (uint32_t i = 0; i < found; ++i) byRecord[i] = Candidate{i, cands[i].record, 0, cands[i].endDepth};
        vxstdlib_qsort(byRecord, found, sizeof(Candidate), CompareCandidateRecord);
        uint8_t name[kSpellMaxNameLetters + 2];
        uint32_t k = 0;
        // A record stores only the letters that differ from the one before, so the names are
        // rebuilt from the first record on, stopping after the last candidate.
        for (uint32_t q = 0; !e && k < found && !t.IsEnd(q); q = t.Next(q)) {
          std::memcpy(name + t.Prefix(q), t.SuffixLetters(q), t.Suffix(q));
          // Several partial candidates can end in the same record, each at its own depth.
          for (; !e && k < found && byRecord[k].record == q; ++k) {
            uint8_t ids[kSpellMaxNameLetters + 2];
            std::memcpy(ids, name, byRecord[k].endDepth);
            ids[byRecord[k].endDepth] = kLetterIdEnd;
            const char* s = nullptr;
            e = m_tree->LetterID2Str(ids, &s);
            char** text = &res[byRecord[k].score].szName;
            // The text lies in a buffer that the next conversion reuses, so it is copied for the
            // result.
            const size_t bytes = e ? 0 : std::strlen(s) + 1;
            if (!e) e = m_own->MallocArray(bytes, text);
            if (!e) std::memcpy(*text, s, bytes);
          }
        }
        m_own->Free(byRecord);
      }
    }
  }
  if (e) {
    (void)ReturnResult(res);
    return e;
  }
  *out = res;
  *count = found;
  return kOk;
}

Error SpellEngine::ReturnResult(VX_SPELL_RESULT* results) {
  if (results == nullptr) return kOk;
  const uint32_t n = vx_SpellArrayCount(results);
  // The texts are separate blocks and must go before the array that holds their pointers.
  for (uint32_t i = 0; i < n; ++i) m_own->Free(results[i].szName);
  FreeCounted(*m_own, results);
  return kOk;
}

}  // namespace orvex

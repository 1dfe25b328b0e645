// The common per-frame machinery of the integer scorers and the Euclidean,
// diagonal and multi-stream distances (see dist_algo.h).
#include "acmod/dist_algo.h"

#include <cstring>

#include "acmod/speaker_profile.h"

namespace orvex {

namespace {

// Scores the states of an acoustic model against one feature frame at a time. Init checks the
// model tables and sizes the buffers, Start and Stop bracket the use of the model, and one of the
// two InitCalculateDistances calls prepares each frame. BeginFrame adapts the features and resets
// the distance cache, ComputeClassCosts fills it through the variant's CalculateDistance, and
// FinishFrame adds silence and the phoneme entries. The cache holds phonemes first and states
// after them. A selection memento carries the chosen components of a state over similar
// neighbouring frames, which spares the approximate levels a full search.
constexpr uint16_t kSilenceWeights[9] = {0, 0, 4, 7, 9, 10, 11, 12, 13};
constexpr int8_t kDiagLogAdd[kDistDiagLogAddSize] = {4, 4, 4, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1};
// Accumulation starts from this value, so a state without components, or an id outside the states,
// ends up with a very large distance.
constexpr int64_t kEmptyEuclid = 0x1000000;
constexpr int64_t kEmptyDiag = 1000000;
constexpr uint32_t kPartialDims = 16;
constexpr uint32_t kEuclidDims = 24;
constexpr uint32_t kMaskUnitStates = 256;

Error Invalid(const char* what) { return err_GenerateErrorData(what); }

// Counts the bits needed to write v: 0 gives 0, 15 gives 4 and 16 gives 5.
uint8_t BitsOf(uint32_t v) {
  uint8_t b = 0;
  while (v != 0) {
    ++b;
    v >>= 1;
  }
  return b;
}

// Works on the half-open range [from, to), so an empty range gives 0. A term is at most 255 * 255
// = 65025, which lets the 32-bit sum hold up to 33025 features.
inline int32_t Sq(const uint8_t* f, const uint8_t* m, uint32_t from, uint32_t to) {
  int32_t s = 0;
  for (uint32_t k = from; k < to; ++k) {
    int32_t d = static_cast<int32_t>(f[k]) - static_cast<int32_t>(m[k]);
    s += d * d;
  }
  return s;
}

// 80 x weight plus the squared distance over the first 16 features.
inline int32_t Partial(const uint8_t* f, const uint8_t* m, uint8_t w) {
  // The sum is left unshifted so that a caller can add Sq from feature 16 onwards and get the same
  // total as Exact has before its shift by 4.
  int32_t s = 80 * static_cast<int32_t>(w);
  for (uint32_t k = 0; k < kPartialDims; ++k) {
    int32_t d = static_cast<int32_t>(f[k]) - static_cast<int32_t>(m[k]);
    s += d * d;
  }
  return s;
}

// The memento entry of a cache id: component indices chosen at the reference.
inline void ReadEntry(const uint8_t* e, bool narrow, uint32_t count, uint32_t* idx) {
  if (narrow) {
    // Two indices share a byte, the even one in the low half: indices 3 and 7 are stored as 0x73.
    for (uint32_t i = 0; i < count; ++i) idx[i] = (e[i >> 1] >> ((i & 1) * 4)) & 0xF;
  } else {
    for (uint32_t i = 0; i < count; ++i) idx[i] = e[i];
  }
}
// The narrow form reads idx in pairs, so count must be even, and each index must be below 16 to
// fit its half byte.
inline void WriteEntry(uint8_t* e, bool narrow, uint32_t count, const uint32_t* idx) {
  if (narrow) {
    for (uint32_t i = 0; i < count; i += 2) e[i >> 1] = static_cast<uint8_t>(idx[i] | (idx[i + 1] << 4));
  } else {
    for (uint32_t i = 0; i < count; ++i) e[i] = static_cast<uint8_t>(idx[i]);
  }
}

// The void pointer was made from a DistAlgo pointer in FillInDistCalcFunc, so it has to be turned
// back into exactly that type before the cast down to T.
template <class T>
T* Self(void* o) {
  return static_cast<T*>(static_cast<DistAlgo*>(o));
}

// The thunks are plain functions because the DistCalcFunc record holds function pointers plus an
// object pointer; each one forwards to the method on that object.
Error InitThunk(void* o, int16_t* cache, const uint8_t* f, uint32_t flag, int32_t off, uint32_t frame, uint32_t lag,
                uint32_t* ready) {
  return Self<DistAlgo>(o)->InitCalculateDistances(cache, f, flag, off, frame, lag, ready);
}
Error InitSecondThunk(void* o, int16_t* cache, const uint8_t* f, uint32_t flag, int32_t off, uint32_t frame,
                      uint32_t lag, uint32_t* ready) {
  return Self<DistAlgo>(o)->InitCalculateDistancesSecondPass(cache, f, flag, off, frame, lag, ready);
}
Error UnInitThunk(void* o) {
  Self<DistAlgo>(o)->UnInitCalculateDistances();
  return kOk;
}
int16_t* CacheThunk(void* o) { return Self<DistAlgo>(o)->CachedDistances(); }
uint32_t CacheSizeThunk(void* o) { return Self<DistAlgo>(o)->CacheSize(); }
int32_t OffsetThunk(void* o) { return Self<DistAlgo>(o)->DistanceOffset(); }
uint32_t FrameThunk(void* o) { return Self<DistAlgo>(o)->CurrentFrameID(); }
uint32_t ScaleThunk(void* o) { return Self<DistAlgo>(o)->DistanceScale(); }
uint32_t InitialisedThunk(void* o) { return Self<DistAlgo>(o)->IsDistanceInitialized() ? 1u : 0u; }
const uint32_t* BorrowSpaThunk(void* o, uint32_t* count) { return Self<DistAlgo>(o)->BorrowSpaScalingFactors(count); }
void SetSpaThunk(void* o, const uint16_t* f, uint32_t count) { Self<DistAlgo>(o)->SetSpaScalingFactors(f, count); }

// The cast down is unchecked. These four are handed out only by
// DistAlgoEuclidian::SupportOptimisationLevel, so the object passed in must be of that class.
int16_t EuclidOpt0Thunk(void* o, uint32_t id) { return Self<DistAlgoEuclidian>(o)->CalculateDistanceOpt0(id); }
int16_t EuclidOpt2Thunk(void* o, uint32_t id) { return Self<DistAlgoEuclidian>(o)->CalculateDistanceOpt2(id); }
int16_t EuclidOpt4Thunk(void* o, uint32_t id) { return Self<DistAlgoEuclidian>(o)->CalculateDistanceOpt4(id); }
int16_t EuclidOpt6Thunk(void* o, uint32_t id) { return Self<DistAlgoEuclidian>(o)->CalculateDistanceOpt6(id); }

}  // namespace

// ---------------------------------------------------------------------------
// DistAlgo

DistAlgo::DistAlgo(OOCAllocator* alloc, IAcMod* acmod) : m_alloc(alloc), m_acmod(acmod) {
  // This reference keeps the model alive until the destructor gives it back, since m_lang and
  // m_spaMap point into data borrowed from it.
  m_acmod->IncRefCount();
  // 11 x 20, 13 x 15, 19 x 10, 33 x 5.
  for (uint32_t i = 0; i < kDistLogAddSize; ++i) m_logAdd[i] = static_cast<int8_t>(i < 11 ? 20 : i < 24 ? 15 : i < 43 ? 10 : 5);
}

DistAlgo::~DistAlgo() {
  OOCAllocator& a = *m_alloc;
  a.Free(m_memento);
  a.Free(m_features);
  a.Free(m_memberOffsets);
  a.Free(m_cache);
  a.Free(m_classCosts);
  a.Free(m_silenceMeans);
  a.Free(m_history);
  a.Free(m_level6Mask);
  a.Free(m_reference);
  a.Free(m_spaFeatures);
  a.Free(m_explicitFactors);
  m_acmod->DecRefCount();
}

Error DistAlgo::Init() {
  m_lang = m_acmod->BorrowLangInfo();
  const LangInfo& L = *m_lang;
  m_kind = static_cast<uint16_t>(L.flags & ~kDistFlagGeneric);
  m_bias = L.scoreBias;
  m_scaleShift = static_cast<uint16_t>(L.distScale + 14);
  m_classes = L.classCount & 0xFFFFu;
  m_phonemes = L.phonemeCount & 0xFFFFu;
  m_states = L.stateCount;
  m_dims = L.silenceMeanLength;
  // A model that names no streams is treated as having one, so the loops over streams run at least
  // once.
  m_streams = L.nStreams == 0 ? 1 : L.nStreams;
  m_meanLead = L.levelWord > 255 ? 1 : 0;
  // The scorers follow these tables for every state; a model without them
  // cannot be scored.
  const bool haveDistances = m_kind == kDistKindDiagonal ? L.quantIndex != nullptr && L.distTables != nullptr
                                                         : L.means != nullptr;
  if (L.table1 == nullptr || L.table2 == nullptr || L.gaussCounts == nullptr || L.weights == nullptr ||
      L.meanOffsets == nullptr || !haveDistances)
    return Invalid("The acoustic model has no scoring tables.");
  // Cache ids travel with two flag bits above them (0x8000, 0x10000), and
  // class and phoneme numbers are 16-bit.
  const uint64_t cache = uint64_t{m_states} + m_phonemes;
  // The sum is formed in 64 bits so that it cannot wrap below the limit before it is compared.
  if (cache > kDistMaxCacheEntries || L.classCount > 0xFFFFu || L.phonemeCount > 0xFFFFu)
    return Invalid("The acoustic model has too many states to score.");
  // BeginFrame compares and copies kDistReferenceBytes features for every kind but the diagonal
  // one, so shorter vectors are refused here.
  if (m_kind != kDistKindDiagonal && m_dims < kDistReferenceBytes)
    return Invalid("The acoustic model's features are too short to score.");
  m_cacheSize = static_cast<uint32_t>(cache);

  // Speaker-adaptation classes: the map covers the states the SPA info
  // names, within the stored array; every class it gives must exist.
  const SpaInfo& spa = *m_acmod->BorrowSpaInfo();
  if (spa.classes != nullptr && spa.classesSize > 0) {
    // Entry 0 of the array is the number of classes; the map proper starts at index 1.
    m_spaClasses = spa.classes[0];
    // Bytes 4 to 7 are read as a little-endian number: 2C 01 00 00 gives 300. Without them the map
    // size is 0.
    uint32_t hi = spa.info != nullptr && spa.infoSize >= 8
                      ? uint32_t{spa.info[4]} | uint32_t{spa.info[5]} << 8 | uint32_t{spa.info[6]} << 16 |
                            uint32_t{spa.info[7]} << 24
                      : 0;
    m_spaMapSize = hi < spa.classesSize ? hi : spa.classesSize;
    m_spaMap = spa.classes;
    for (uint32_t i = 1; i < m_spaMapSize; ++i)
      if (m_spaMap[i] >= m_spaClasses) return Invalid("Speaker adaptation class out of range.");
  }

  OOCAllocator& a = *m_alloc;
  const size_t spaBytes = size_t{m_dims} * m_spaClasses;
  VX_TRY(a.MallocArray(m_dims, &m_features));
  VX_TRY(a.MallocArray(spaBytes, &m_spaFeatures));
  VX_TRY(a.MallocArray(spaBytes, &m_explicitFactors));
  VX_TRY(a.CallocArray(m_dims, &m_silenceMeans));
  VX_TRY(a.CallocArray(m_classes, &m_classCosts));
  // The entries of table2 follow its own phoneme offsets, so the first offset is the base, and the
  // last minus the first is the number of entries over all phonemes.
  m_memberCount = L.table2[m_phonemes] - L.table2[0];
  VX_TRY(a.CallocArray(m_memberCount, &m_memberOffsets));
  ComputeMemberOffsets();
  VX_TRY(a.MallocArray(m_cacheSize, &m_cache));
  std::memset(m_cache, 0x7F, size_t{m_cacheSize} * sizeof(int16_t));

  // The silence state: the first state of the silence phoneme's first class.
  uint32_t silenceState = 0;
  const uint32_t sp = L.silencePhoneme & 0xFFFFu;
  if (sp < m_phonemes && L.table2[sp] < L.table2[sp + 1]) {
    // The tables index into themselves. If table2[sp] is 40, the phoneme's first class number is
    // table2[40]; table1 leads from a class to cache ids in the same way, and a cache id minus
    // m_phonemes is a state.
    m_silenceClass = L.table2[L.table2[sp]];
    if (L.table1[m_silenceClass] < L.table1[m_silenceClass + 1])
      silenceState = L.table1[L.table1[m_silenceClass]] - m_phonemes;
  }
  DistAlgo::InitSilence(silenceState);

  for (uint32_t t = 0; t < m_streams; ++t) {
    uint32_t most = 0;
    for (uint32_t s = 0; s < m_states; ++s) most = Count(s, t) > most ? Count(s, t) : most;
    // What counts is the largest index, not the number of components: 16 components need index 15
    // and so 4 bits, while 17 need 5. Fewer than 5 bits selects the packed memento entries.
    m_indexBits[t] = m_states == 0 ? 16 : BitsOf(most == 0 ? 0 : most - 1);
  }
  m_historyEnd = m_classes * kDistHistoryFrames;
  VX_TRY(a.CallocArray(m_historyEnd, &m_history));

  // A one-stream model may carry the stream layout; its level is then still
  // the level word's (per-stream levels only mean something with streams).
  m_level = m_streams > 1 ? kDistLevelPerStream : static_cast<uint16_t>(L.levelWord & 0xF);
  // The qualified call runs the base version, which only sizes the memento. It must come after
  // m_indexBits and m_cacheSize are set, because the entry sizes are derived from them.
  return DistAlgo::SupportOptimisationLevel(m_level, nullptr);
}

// The two low bits of a table3 entry are flags and the rest is a signed offset. For example 41
// gives 41 >> 2 = 10, and its set bit 0 adds m_memberParam. Without table3 the offsets keep the
// zeros they were allocated with. New values take effect when FinishFrame next runs.
void DistAlgo::ComputeMemberOffsets() {
  const uint16_t* t3 = m_lang->table3;
  if (t3 == nullptr) return;
  for (uint32_t e = 0; e < m_memberCount; ++e) {
    int32_t v = static_cast<int16_t>(t3[e]) >> 2;
    if (t3[e] & 1) v += m_memberParam;
    if (t3[e] & 2) v += m_phonemeOffset;
    m_memberOffsets[e] = static_cast<int16_t>(v);
  }
}

// Derives the weight of the silence candidate from the component count of the silence state. With
// 4 components, level 2 gives index (4 + 1) / 2 = 2 and weight 4, while other levels give (4 + 3)
// / 4 = 1 and weight 0. Indices past the table use its last entry.
void DistAlgo::InitSilence(uint32_t silenceState) {
  m_silenceState = silenceState;
  m_silenceToken = 0;
  uint32_t n = silenceState < m_states ? Count(silenceState, 0) : 0;
  uint32_t level = m_lang->levelWord >= 256 ? m_lang->levelWord - 256u : m_lang->levelWord;
  uint32_t i = level == 2 ? (n + 1) / 2 : (n + 3) / 4;
  m_silenceWeight = kSilenceWeights[i < 9 ? i : 8];
}

// The result is relative to the frame's cost offset. With m_costOffset 100, a clamped value of 250
// is cached as 150, and ComputeClassCosts adds the 100 back. The clamp comes before the
// subtraction, so it bounds the absolute cost.
int16_t DistAlgo::Scale(int64_t distance, int32_t multiplier) const {
  int64_t v = ((distance + m_bias) * multiplier) >> m_scaleShift;
  if (v < 0) v = 0;
  if (v > kDistMaxCost) v = kDistMaxCost;
  return static_cast<int16_t>(v - m_costOffset);
}

int16_t DistAlgo::CalculateDistanceSilence() const {
  // Silence is scored like one more component, with the same factor 80 and the same shift by 4,
  // but over all dimensions and on the features without speaker adaptation.
  int64_t d = Sq(m_features, m_silenceMeans, 0, m_dims) + 80 * int64_t{m_silenceWeight};
  return Scale(d >> 4, kDistEuclidMultiplier);
}

// Makes room in the memento for a level; it does not change m_level. With several streams the
// requested level is ignored and each stream uses its own.
Error DistAlgo::SupportOptimisationLevel(uint16_t level, DistRoutine* routine) {
  if (m_streams > 1) level = kDistLevelPerStream;
  uint64_t total = 0;
  bool mask = false;
  uint32_t sizes[256];
  uint8_t shifts[256];
  for (uint32_t t = 0; t < m_streams; ++t) {
    uint32_t L = level == kDistLevelPerStream ? StreamLevel(t) : level;
    // The shift gives the bytes per entry. Levels below 4 keep two indices, the others four, at
    // one byte each, and packed indices halve that. At level 4 with 16 components the shift is 1,
    // so 6000 cache ids take 12000 bytes.
    uint8_t bits = L < 4 ? 1 : 2;
    if (m_indexBits[t] < 5) --bits;
    shifts[t] = bits;
    sizes[t] = m_cacheSize << bits;
    total += sizes[t];
    mask = mask || L == 2 || L == 6;
  }
  // The memento only grows. A level that needs less keeps the existing, wider layout, so sizes,
  // shifts and packing are replaced together with the buffer. Growing also clears the choices,
  // since old entries would be read with the wrong width.
  if (total > m_mementoSize) {
    for (uint32_t t = 0; t < m_streams; ++t) {
      m_streamMementoSize[t] = sizes[t];
      m_streamShift[t] = shifts[t];
      m_streamNarrow[t] = m_indexBits[t] < 5 ? 1 : 0;
    }
    VX_TRY(m_alloc->ReallocArray(&m_memento, static_cast<size_t>(total)));
    m_mementoSize = static_cast<uint32_t>(total);
    std::memset(m_memento, 0, m_mementoSize);
    if (m_reference == nullptr) VX_TRY(m_alloc->CallocArray(kDistReferenceBytes, &m_reference));
  }
  if (mask && !m_level6Built) VX_TRY(BuildLevel6Mask());
  if (routine != nullptr) *routine = nullptr;
  // The buffer may have moved, so the region pointer has to be set again.
  UseStreamRegion(0);
  return kOk;
}

// The regions of the streams lie one after another. The three fields set here are what BestTwo and
// BestFour use to find and unpack an entry, so the stream must be selected before either is
// called.
void DistAlgo::UseStreamRegion(uint32_t t) {
  uint8_t* r = m_memento;
  for (uint32_t i = 0; i < t; ++i) r += m_streamMementoSize[i];
  m_region = r;
  m_entryShift = m_streamShift[t];
  m_narrow = m_streamNarrow[t];
}

// The states of the user-word units in an unknown context are scored with
// four components at level 6; the others with two.
Error DistAlgo::BuildLevel6Mask() {
  m_level6Built = true;
  if (m_level6Mask == nullptr) VX_TRY(m_alloc->CallocArray((m_cacheSize + 7) / 8, &m_level6Mask));
  const UswInfo* usw = m_acmod->BorrowUswInfo();
  const PhoneticTreeInfo* tree = m_acmod->BorrowPhoneticTreeInfo();
  // The mask is then all zero, which means that level 6 scores every state with two components.
  if (usw == nullptr || tree == nullptr) return kOk;
  uint16_t local[kMaskUnitStates];
  for (uint32_t i = 0; i < usw->count; ++i) {
    const uint16_t* unit = &usw->units[i];
    uint16_t count = 0;
    VX_TRY(m_acmod->FillOutStateTransContext(unit, unit + 1, tree->unknownUnit, tree->unknownUnit, 0,
                                             kMaskUnitStates, local, &count, nullptr));
    // The count is the unit's whole state count, which may pass the local
    // buffer: such a unit is filled again into a buffer of its size.
    uint16_t* states = local;
    if (count > kMaskUnitStates) {
      VX_TRY(m_alloc->MallocArray(count, &states));
      uint16_t again = 0;
      const Error e = m_acmod->FillOutStateTransContext(unit, unit + 1, tree->unknownUnit, tree->unknownUnit, 0,
                                                        count, states, &again, nullptr);
      // The second call has to report the size the buffer was made for; a different count is an
      // error, and the buffer is released on that path too.
      if (e || again != count) {
        m_alloc->Free(states);
        return e ? e : err_GenerateErrorInternal();
      }
    }
    // There is one bit per cache id: id 21 is bit 5 of byte 2.
    for (uint32_t k = 0; k < count; ++k)
      if (states[k] < m_cacheSize) m_level6Mask[states[k] >> 3] |= static_cast<uint8_t>(1u << (states[k] & 7));
    if (states != local) m_alloc->Free(states);
  }
  return kOk;
}

Error DistAlgo::SetParam(uint32_t id, uint32_t value) {
  switch (id) {
    case kDistAlgoParamPhonemeOffset:
      // The member offsets are derived from this value and from m_memberParam, so they are rebuilt
      // whenever either changes.
      m_phonemeOffset = static_cast<int16_t>(value);
      ComputeMemberOffsets();
      return kOk;
    case kDistAlgoParamMemberOffset:
      m_memberParam = static_cast<int16_t>(value);
      ComputeMemberOffsets();
      return kOk;
    case kDistAlgoParamApproxThreshold:
      m_threshold = static_cast<int16_t>(value);
      return kOk;
    case kDistAlgoParamUseFirstPassClassCosts:
      m_useFirstPassClassCosts = static_cast<int32_t>(value);
      return kOk;
    case kDistAlgoParamSilenceAdaptation:
      m_silenceAdapt = static_cast<int32_t>(value);
      return kOk;
    case kDistAlgoParamSpeakerAdaptation:
      m_speakerAdapt = static_cast<int32_t>(value);
      return kOk;
    case kDistAlgoParamSecondPassThreshold:
      // There is one slot for the saved threshold, so each nonzero call has to be paired with a
      // zero call before the next nonzero one.
      if (value != 0) {
        m_savedThreshold = m_threshold;
        m_threshold = kDistSecondPassThreshold;
      } else {
        m_threshold = m_savedThreshold;
      }
      return kOk;
    default:
      return err_GenerateErrorNotSupported("Invalid parameter.");
  }
}

Error DistAlgo::GetParam(uint32_t id, uint32_t* value) {
  switch (id) {
    // The value is sign-extended to 32 bits, so -1 comes back as 0xFFFFFFFF, and a cast to a
    // signed type restores it.
    case kDistAlgoParamPhonemeOffset:
      *value = static_cast<uint32_t>(static_cast<int32_t>(m_phonemeOffset));
      return kOk;
    case kDistAlgoParamSpeakerAdaptation:
      *value = static_cast<uint32_t>(m_speakerAdapt);
      return kOk;
    default:
      return err_GenerateErrorNotSupported("Invalid parameter.");
  }
}

// State memento: the 16 reference bytes, the adapted silence means padded
// to a multiple of 4, then the selection memento.
Error DistAlgo::FillInStateMemento(void* buffer, uint32_t* size) {
  // Rounds up to a multiple of 4, for example 39 to 40. With 16 reference bytes the selection
  // memento then starts at byte 56.
  const uint32_t padded = (m_dims + 3) & ~3u;
  const uint64_t total = uint64_t{kDistReferenceBytes} + padded + m_mementoSize;
  if (total > UINT32_MAX) return err_GenerateErrorLimit("State memento too large.");
  if (size != nullptr) *size = static_cast<uint32_t>(total);
  // A null buffer is a size query: the size has been stored by now and nothing is copied.
  if (buffer == nullptr) return kOk;
  uint8_t* p = static_cast<uint8_t*>(buffer);
  // Clears everything before the selection memento, so the padding, and the reference bytes when
  // none are copied, are written as zeros.
  std::memset(p, 0, static_cast<size_t>(total) - m_mementoSize);
  if (m_reference != nullptr && m_kind != kDistKindDiagonal) std::memcpy(p, m_reference, kDistReferenceBytes);
  std::memcpy(p + kDistReferenceBytes, m_silenceMeans, m_dims);
  if (m_mementoSize != 0) std::memcpy(p + kDistReferenceBytes + padded, m_memento, m_mementoSize);
  return kOk;
}

Error DistAlgo::SetStateMemento(const void* buffer) {
  if (buffer == nullptr) return err_GenerateErrorArg("buffer");
  // No size is passed along, so the buffer must have the layout FillInStateMemento writes for the
  // same dimensions and the same current memento size.
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  const uint32_t padded = (m_dims + 3) & ~3u;
  if (m_reference != nullptr) std::memcpy(m_reference, p, kDistReferenceBytes);
  std::memcpy(m_silenceMeans, p + kDistReferenceBytes, m_dims);
  if (m_mementoSize != 0) std::memcpy(m_memento, p + kDistReferenceBytes + padded, m_mementoSize);
  return kOk;
}

Error DistAlgo::FillInDistCalcFunc(DistCalcFunc* record, void** object) {
  if (record == nullptr) return err_GenerateErrorArg("record");
  // Stored as a DistAlgo pointer even for derived objects, because that is the type Self converts
  // it back to.
  record->distObject = static_cast<DistAlgo*>(this);
  record->CalculateDistance = nullptr;
  record->InitCalculateDistances = InitThunk;
  record->InitCalculateDistancesSecondPass = InitSecondThunk;
  record->UnInitCalculateDistances = UnInitThunk;
  record->GetpCachedDistances = CacheThunk;
  record->GetCacheSize = CacheSizeThunk;
  record->GetDistanceOffset = OffsetThunk;
  record->GetCurrentFrameID = FrameThunk;
  record->GetDistanceScale = ScaleThunk;
  record->IsDistanceInitialized = InitialisedThunk;
  record->optimisationLevel = m_level;
  record->BorrowSpaScalingFactors = BorrowSpaThunk;
  record->SetSpaScalingFactors = SetSpaThunk;
  if (object != nullptr) *object = record->distObject;
  return kOk;
}

Error DistAlgo::Start() {
  VX_TRY(m_acmod->Start(&m_silenceToken));
  const uint8_t* means = m_acmod->BorrowAdaptedSilenceMeans();
  if (m_kind != kDistKindDiagonal && means != nullptr) std::memcpy(m_silenceMeans, means, m_dims);
  // With no previous frame, the first one cannot count as adjacent, so BeginFrame takes it as the
  // new reference and clears the choices.
  m_frameId = -1;
  return kOk;
}

// The model is finished even when the silence means cannot be handed back,
// so that it does not stay in use for good; the first error is returned.
Error DistAlgo::Stop() {
  Error first;
  // A nonzero token means that Start was given one and the silence means are to be returned.
  // Clearing it keeps a repeated Stop from returning them twice.
  if (m_silenceToken != 0) {
    first = m_acmod->UpdateAdaptedSilenceMeans(m_silenceMeans);
    m_silenceToken = 0;
  }
  err_KeepFirst(first, m_acmod->Finish());
  return first;
}

const uint32_t* DistAlgo::BorrowSpaScalingFactors(uint32_t* count) {
  *count = 0;
  if (!m_speakerAdapt) return nullptr;
  ISpeakerProfile* profile = m_acmod->BorrowSpeakerProfile();
  const uint32_t* f = profile != nullptr ? profile->BorrowScalingFactors() : nullptr;
  if (f != nullptr) *count = m_dims * m_spaClasses;
  return f;
}

// The explicit factors cover every class and feature: values beyond count
// are the identity, so that a short array never makes the scaling read past it.
void DistAlgo::SetSpaScalingFactors(const uint16_t* factors, uint32_t count) {
  // A null array switches back to the speaker profile's factors; the stored values stay but are no
  // longer used.
  m_explicitSet = factors != nullptr;
  if (factors == nullptr) return;
  const uint32_t n = m_dims * m_spaClasses;
  for (uint32_t i = 0; i < n; ++i) m_explicitFactors[i] = i < count ? factors[i] : kSpeakerFactorOne;
}

// The part of a frame's preparation shared by all passes: the reference
// test, the feature copy and its speaker-adapted versions, the cache reset.
// False when the frame is the current one (nothing to recompute).
bool DistAlgo::BeginFrame(const uint8_t* features, int32_t costOffset, uint32_t frameIndex, int32_t threshold) {
  const int32_t index = static_cast<int32_t>(frameIndex);
  // Only the index is compared. A repeated index keeps the cached distances, even if the features
  // or the cost offset passed with it differ.
  if (index == m_frameId) return false;
  // Neighbours in either direction count, so frames may also be visited backwards.
  const bool adjacent = m_frameId != -1 && (index - m_frameId == 1 || m_frameId - index == 1);
  m_frameId = index;
  if (m_reference != nullptr && m_kind != kDistKindDiagonal) {
    // The reference is the frame at which the choices were last cleared, not the previous frame.
    // Slow drift therefore adds up until the squared distance reaches the threshold, and then the
    // components are chosen afresh.
    if (!adjacent || Sq(m_reference, features, 0, kDistReferenceBytes) >= threshold) {
      std::memcpy(m_reference, features, kDistReferenceBytes);
      std::memset(m_memento, 0, m_mementoSize);
    }
  }
  std::memcpy(m_features, features, m_dims);
  if (m_speakerAdapt && m_spaClasses != 0) {
    const uint32_t* factors = nullptr;
    if (m_explicitSet) {
      factors = m_explicitFactors;
    } else {
      ISpeakerProfile* profile = m_acmod->BorrowSpeakerProfile();
      factors = profile != nullptr ? profile->BorrowScalingFactors() : nullptr;
    }
    for (uint32_t c = 0; c < m_spaClasses; ++c) {
      uint8_t* out = m_spaFeatures + size_t{c} * m_dims;
      const uint32_t* fc = factors != nullptr ? factors + size_t{c} * m_dims : nullptr;
      for (uint32_t k = 0; k < m_dims; ++k) {
        // The factors have 14 fractional bits, so 16384 leaves a feature as it is. A factor of
        // 24576 (1.5) takes 200 to 300, which is capped at 255. Without factors the class copies
        // equal the input.
        uint32_t v = fc != nullptr ? (fc[k] * features[k]) >> 14 : features[k];
        out[k] = static_cast<uint8_t>(v > 255 ? 255 : v);
      }
    }
  }
  // Scale subtracts this offset, so it must be set before the first distance of the frame is
  // computed.
  m_costOffset = costOffset;
  // Each 16-bit entry becomes 0x7F7F, the mark for a distance not yet computed in this frame.
  std::memset(m_cache, 0x7F, size_t{m_cacheSize} * sizeof(int16_t));
  return true;
}

Error DistAlgo::InitCalculateDistances(int16_t*, const uint8_t* features, uint32_t frameFlag, int32_t costOffset,
                                       uint32_t frameIndex, uint32_t, uint32_t* ready) {
  // Null features report not ready and leave the state of the current frame untouched.
  if (ready != nullptr) *ready = features != nullptr ? 1 : 0;
  if (features == nullptr) return kOk;
  if (BeginFrame(features, costOffset, frameIndex, m_threshold)) {
    // The means move 4% towards the frame: mean 100 and feature 200 give 4 * (200 + 2400) / 100 =
    // 104. The division truncates, so mean 100 and feature 110 stay at 100. This runs before
    // FinishFrame, so the silence candidate already uses the new means.
    if (frameFlag == 0 && m_silenceAdapt && m_kind != kDistKindDiagonal) {
      for (uint32_t k = 0; k < m_dims; ++k)
        m_silenceMeans[k] = static_cast<uint8_t>((4 * (features[k] + 24 * uint32_t{m_silenceMeans[k]})) / 100);
    }
    ComputeClassCosts();
    // The second pass sets -1 when it takes over, so finding it here means a new first pass, and
    // the old history no longer counts.
    if (m_lastFirstPassFrame == -1) {
      m_lastFirstPassFrame = 0;
      m_historyValidEnd = 0;
    }
    if (static_cast<int32_t>(frameIndex) > m_lastFirstPassFrame) m_lastFirstPassFrame = static_cast<int32_t>(frameIndex);
    // The row is saved before FinishFrame, so it lacks the silence candidate, which the second
    // pass adds again. Class costs have the offset added back, so a row does not depend on the
    // cost offset in force when it is read.
    if (frameIndex < kDistHistoryFrames - 1)
      std::memcpy(m_history + size_t{frameIndex} * m_classes, m_classCosts, size_t{m_classes} * sizeof(uint16_t));
    FinishFrame();
  }
  m_initialised = 1;
  return kOk;
}

Error DistAlgo::InitCalculateDistancesSecondPass(int16_t*, const uint8_t* features, uint32_t, int32_t costOffset,
                                                 uint32_t frameIndex, uint32_t, uint32_t* ready) {
  if (ready != nullptr) *ready = features != nullptr ? 1 : 0;
  if (features == nullptr) return kOk;
  if (BeginFrame(features, costOffset, frameIndex, m_secondPassThreshold)) {
    // Runs once per second pass: it fixes how much of the history is valid and then marks the
    // first pass as ended.
    if (m_lastFirstPassFrame != -1) {
      // The extra 1 makes the strict comparison below accept the last stored row. With 100 classes
      // and last frame 9 the end is 1001, so frame 9 (row end 1000) is reused and frame 10 (1100)
      // is computed.
      uint64_t end = (uint64_t{static_cast<uint32_t>(m_lastFirstPassFrame)} + 1) * m_classes + 1;
      m_historyValidEnd = end > m_historyEnd ? m_historyEnd : static_cast<uint32_t>(end);
      m_lastFirstPassFrame = -1;
    }
    const uint64_t rowEnd = (uint64_t{frameIndex} + 1) * m_classes;
    // On reuse no state is scored here, so the state entries of the cache keep their not-computed
    // mark.
    if (m_useFirstPassClassCosts && rowEnd < m_historyValidEnd)
      std::memcpy(m_classCosts, m_history + size_t{frameIndex} * m_classes, size_t{m_classes} * sizeof(uint16_t));
    else
      ComputeClassCosts();
    FinishFrame();
  }
  m_initialised = 2;
  return kOk;
}

// A class costs as much as its best state. Distances go into the cache as they are computed, so a
// state shared by several classes is scored once per frame.
void DistAlgo::ComputeClassCosts() {
  const uint16_t* t1 = m_lang->table1;
  for (uint32_t c = 0; c < m_classes; ++c) {
    int32_t best = kDistMaxCost;
    for (uint32_t i = t1[c]; i < t1[c + 1]; ++i) {
      uint16_t id = t1[i];
      int16_t v = m_cache[id];
      if (v == kDistNotComputed) m_cache[id] = v = CalculateDistance(id);
      if (v < best) best = v;
    }
    m_classCosts[c] = static_cast<uint16_t>(best + m_costOffset);
  }
}

// The silence candidate and the phoneme entries at the head of the cache.
void DistAlgo::FinishFrame() {
  if (m_kind != kDistKindDiagonal && m_silenceClass < m_classes) {
    int32_t candidate = CalculateDistanceSilence() + m_costOffset;
    // Silence can only lower the cost of its class, never raise it.
    if (candidate < static_cast<int32_t>(m_classCosts[m_silenceClass]))
      m_classCosts[m_silenceClass] = static_cast<uint16_t>(candidate);
  }
  const uint16_t* t2 = m_lang->table2;
  const uint32_t base = t2[0];
  for (uint32_t p = 0; p < m_phonemes; ++p) {
    int32_t best = INT32_MAX;
    for (uint32_t i = t2[p]; i < t2[p + 1]; ++i) {
      // A phoneme takes the cheapest of its classes after each member's own offset. The offsets
      // are numbered from the first table2 entry, hence the subtraction of base.
      int32_t v = int32_t{m_classCosts[t2[i]]} + m_memberOffsets[i - base];
      if (v < best) best = v;
    }
    // A phoneme without classes gets the maximum cost; adding the offset here cancels the
    // subtraction below.
    if (best == INT32_MAX) best = kDistMaxCost + m_costOffset;
    m_cache[p] = static_cast<int16_t>(best - m_costOffset);
  }
}

// Component distances over one stream of d features (d >= 16 for the
// approximate levels): partials over the first 16, completed over the rest.
int64_t DistAlgo::Exact(const uint8_t* f, const uint8_t* means, const uint8_t* w, uint32_t n, uint32_t d,
                        uint32_t stride) const {
  int64_t acc = kEmptyEuclid;
  for (uint32_t j = 0; j < n; ++j) {
    const uint8_t* m = means + size_t{j} * stride;
    // The stride is the distance between two means and may exceed d, as when 24 of m_dims features
    // are compared. Each component is shifted before it is accumulated, as in the approximate
    // versions.
    int32_t x = (80 * static_cast<int32_t>(w[j]) + Sq(f, m, 0, d)) >> 4;
    acc = LogAdd(acc, x);
  }
  return acc;
}

int64_t DistAlgo::BestTwo(uint32_t id, const uint8_t* f, const uint8_t* means, const uint8_t* w, uint32_t n,
                          uint32_t d, uint32_t stride) const {
  // With fewer than two components there is nothing to choose, so the memento is neither read nor
  // written.
  if (n < 2) return Exact(f, means, w, n, d, stride);
  uint8_t* e = m_region + (size_t{id} << m_entryShift);
  uint32_t idx[2];
  int32_t p[2];
  ReadEntry(e, m_narrow != 0, 2, idx);
  // Two zeros mark an empty entry, because chosen indices always differ. An index that the state
  // does not have also leads to a new search.
  if ((idx[0] == 0 && idx[1] == 0) || idx[0] >= n || idx[1] >= n) {
    idx[0] = 0;
    idx[1] = 1;
    p[0] = Partial(f, means, w[0]);
    p[1] = Partial(f, means + stride, w[1]);
    // The slot to be replaced is the one with the larger partial. From 500 and 300, a candidate of
    // 400 replaces the 500, and that slot remains the worse one.
    uint32_t worse = p[0] < p[1] ? 1 : 0;
    for (uint32_t j = 2; j < n; ++j) {
      int32_t pj = Partial(f, means + size_t{j} * stride, w[j]);
      if (pj < p[worse]) {
        p[worse] = pj;
        idx[worse] = j;
        worse = p[0] < p[1] ? 1 : 0;
      }
    }
    WriteEntry(e, m_narrow != 0, 2, idx);
  } else {
    // The remembered pair is evaluated against the present frame. A state with 16 components then
    // needs 2 partials instead of 16.
    p[0] = Partial(f, means + size_t{idx[0]} * stride, w[idx[0]]);
    p[1] = Partial(f, means + size_t{idx[1]} * stride, w[idx[1]]);
  }
  // Components are selected on the first 16 features only; the rest is added just for the two
  // selected.
  int32_t x0 = (p[0] + Sq(f, means + size_t{idx[0]} * stride, kPartialDims, d)) >> 4;
  int32_t x1 = (p[1] + Sq(f, means + size_t{idx[1]} * stride, kPartialDims, d)) >> 4;
  return LogAdd(x0, x1);
}

int64_t DistAlgo::BestFour(uint32_t id, const uint8_t* f, const uint8_t* means, const uint8_t* w, uint32_t n,
                           uint32_t d, uint32_t stride) const {
  if (n < 4) return Exact(f, means, w, n, d, stride);
  uint8_t* e = m_region + (size_t{id} << m_entryShift);
  uint32_t idx[4];
  int32_t p[4];
  ReadEntry(e, m_narrow != 0, 4, idx);
  // Looking at two of the four indices is enough to spot an empty entry, since at most one of four
  // different indices can be 0.
  if ((idx[0] == 0 && idx[1] == 0) || idx[0] >= n || idx[1] >= n || idx[2] >= n || idx[3] >= n) {
    uint32_t worst = 0;
    for (uint32_t s = 0; s < 4; ++s) {
      idx[s] = s;
      p[s] = Partial(f, means + size_t{s} * stride, w[s]);
      if (p[s] > p[worst]) worst = s;
    }
    for (uint32_t j = 4; j < n; ++j) {
      int32_t pj = Partial(f, means + size_t{j} * stride, w[j]);
      if (pj < p[worst]) {
        p[worst] = pj;
        idx[worst] = j;
        // After a replacement the worst slot is searched again. With 500, 300, 400 and 200, a
        // candidate of 350 replaces the 500, and the 400 becomes the next to go.
        uint32_t c = worst;
        for (uint32_t s = 0; s < 4; ++s)
          if (p[s] > p[c]) c = s;
        worst = c;
      }
    }
    WriteEntry(e, m_narrow != 0, 4, idx);
  } else {
    for (uint32_t s = 0; s < 4; ++s) p[s] = Partial(f, means + size_t{idx[s]} * stride, w[idx[s]]);
  }
  int64_t acc = kEmptyEuclid;
  for (uint32_t s = 0; s < 4; ++s) acc = LogAdd(acc, (p[s] + Sq(f, means + size_t{idx[s]} * stride, kPartialDims, d)) >> 4);
  return acc;
}

// ---------------------------------------------------------------------------
// DistAlgoEuclidian

Error DistAlgoEuclidian::InitVariant() {
  VX_TRY(Init());
  // Every component distance reads 24 feature and mean bytes.
  if (m_dims < kEuclidDims) return Invalid("The acoustic model's features are too short to score.");
  return kOk;
}

Error DistAlgoEuclidian::SupportOptimisationLevel(uint16_t level, DistRoutine* routine) {
  // The memento must fit the level before the returned routine runs, because the routine writes
  // its choices there.
  VX_TRY(DistAlgo::SupportOptimisationLevel(level, nullptr));
  if (routine != nullptr) {
    switch (level) {
      case 0: *routine = EuclidOpt0Thunk; break;
      case 2: *routine = EuclidOpt2Thunk; break;
      case 4: *routine = EuclidOpt4Thunk; break;
      case 6: *routine = EuclidOpt6Thunk; break;
      default: *routine = Routine; break;
    }
  }
  return kOk;
}

int16_t DistAlgoEuclidian::CalculateDistance(uint32_t id) {
  // The exact flag overrides the level, so all components are evaluated and the memento is left
  // alone.
  if (id & kDistIdExact) return CalculateDistanceOpt0(id & ~kDistIdExact);
  switch (m_level) {
    case 0: return CalculateDistanceOpt0(id);
    case 2: return CalculateDistanceOpt2(id);
    case 4: return CalculateDistanceOpt4(id);
    case 6: return Level6Best4(id & ~kDistIdCallerFlag) ? CalculateDistanceOpt4(id) : CalculateDistanceOpt2(id);
    default: return 0;
  }
}

int16_t DistAlgoEuclidian::CalculateDistanceOpt0(uint32_t id) const {
  id &= ~(kDistIdCallerFlag | kDistIdExact);
  // An id below m_phonemes wraps to a huge unsigned number, so one comparison rejects ids on both
  // sides. With 50 phonemes, id 10 gives 4294967256.
  const uint32_t s = id - m_phonemes;
  if (s >= m_states) return Scale(kEmptyEuclid, kDistEuclidMultiplier);
  return Scale(Exact(GetpClassFeatures(s), StateMeans(s), StateWeights(s), Count(s, 0), kEuclidDims, m_dims),
               kDistEuclidMultiplier);
}

int16_t DistAlgoEuclidian::CalculateDistanceOpt2(uint32_t id) const {
  id &= ~(kDistIdCallerFlag | kDistIdExact);
  const uint32_t s = id - m_phonemes;
  if (s >= m_states) return Scale(kEmptyEuclid, kDistEuclidMultiplier);
  return Scale(BestTwo(id, GetpClassFeatures(s), StateMeans(s), StateWeights(s), Count(s, 0), kEuclidDims, m_dims),
               kDistEuclidMultiplier);
}

int16_t DistAlgoEuclidian::CalculateDistanceOpt4(uint32_t id) const {
  id &= ~(kDistIdCallerFlag | kDistIdExact);
  const uint32_t s = id - m_phonemes;
  if (s >= m_states) return Scale(kEmptyEuclid, kDistEuclidMultiplier);
  return Scale(BestFour(id, GetpClassFeatures(s), StateMeans(s), StateWeights(s), Count(s, 0), kEuclidDims, m_dims),
               kDistEuclidMultiplier);
}

int16_t DistAlgoEuclidian::CalculateDistanceOpt6(uint32_t id) const {
  if (m_level == 2) return CalculateDistanceOpt2(id);
  return Level6Best4(id & ~kDistIdCallerFlag) ? CalculateDistanceOpt4(id) : CalculateDistanceOpt2(id);
}

// ---------------------------------------------------------------------------
// DistAlgoDiagonal

Error DistAlgoDiagonal::InitVariant() {
  VX_TRY(Init());
  // Replaces the start of the table filled by the constructor; the size set next is needed because
  // this table has its own length.
  std::memcpy(m_logAdd, kDiagLogAdd, sizeof(kDiagLogAdd));
  m_logAddSize = kDistDiagLogAddSize;
  // Every quantised index plus a feature byte must land in the tables.
  const uint64_t entries = uint64_t{m_lang->distTableBlocks} * 2 * 256;
  for (uint32_t i = 0; i < m_lang->quantIndexCount; ++i) {
    int32_t q = m_lang->quantIndex[i];
    // Scoring adds a feature byte of up to 255 to the index. With one block there are 512 entries,
    // so 256 is the largest index accepted.
    if (q < 0 || uint64_t(q) + 255 >= entries) return Invalid("Quantised distance index out of range.");
  }
  return kOk;
}

int16_t DistAlgoDiagonal::CalculateDistance(uint32_t id) {
  id &= ~(kDistIdCallerFlag | kDistIdExact);
  const uint32_t s = id - m_phonemes;
  if (s >= m_states) return Scale(kEmptyDiag, kDistDiagMultiplier);
  const uint8_t* f = GetpClassFeatures(s);
  const uint16_t* dt = m_lang->distTables;
  // The indices are laid out stream by stream and component by component. q advances by d for each
  // component and w by n for each stream, so the loops must visit them in this order.
  const int16_t* q = m_lang->quantIndex + m_lang->meanOffsets[s];
  const uint8_t* w = StateWeights(s);
  int64_t total = 0;
  for (uint32_t t = 0; t < m_streams; ++t) {
    const uint32_t from = StreamBegin(t), d = StreamEnd(t) - from;
    const uint32_t n = Count(s, t);
    int64_t acc = kEmptyDiag;
    for (uint32_t j = 0; j < n; ++j) {
      int32_t x = w[j];
      // A table lookup at feature plus index takes the place of the squared difference of the
      // Euclidean variants.
      for (uint32_t k = 0; k < d; ++k) x += dt[f[from + k] + q[k]];
      acc = LogAdd(acc, x);
      q += d;
    }
    w += n;
    if (m_lang->streamWeight != nullptr) acc *= m_lang->streamWeight[t];
    total += acc;
  }
  if (m_streams > 1) total /= 10;
  return Scale(total, kDistDiagMultiplier);
}

// ---------------------------------------------------------------------------
// DistAlgoStream

Error DistAlgoStream::InitVariant() {
  VX_TRY(Init());
  // The approximate levels read 16 features of the stream.
  for (uint32_t t = 0; t < m_streams; ++t) {
    uint32_t L = StreamLevel(t);
    // Levels 2, 4 and 6 go through Partial, which reads 16 features whatever the stream's length.
    // Level 1 handles short streams by itself.
    if ((L == 2 || L == 4 || L == 6) && StreamEnd(t) - StreamBegin(t) < kPartialDims)
      return Invalid("A stream is too short for its optimisation level.");
  }
  return kOk;
}

int16_t DistAlgoStream::CalculateDistance(uint32_t id) {
  // The flag has to be read before the next line strips it from the id.
  const bool exact = (id & kDistIdExact) != 0;
  id &= ~(kDistIdCallerFlag | kDistIdExact);
  const uint32_t s = id - m_phonemes;
  if (s >= m_states) return Scale(kEmptyEuclid, kDistEuclidMultiplier);
  const uint8_t* f = GetpClassFeatures(s);
  const uint8_t* means = StateMeans(s);
  const uint8_t* w = StateWeights(s);
  int64_t total = 0, value = 0;
  for (uint32_t t = 0; t < m_streams; ++t) {
    const uint32_t from = StreamBegin(t), d = StreamEnd(t) - from;
    const uint32_t n = Count(s, t);
    const uint8_t* fs = f + from;
    const uint32_t L = exact ? 0 : StreamLevel(t);
    switch (L) {
      case 0:
        value = Exact(fs, means, w, n, d, d);
        break;
      case 1: {
        // The best single component; with 16 features or more it is chosen
        // by the partial distance and completed.
        int64_t best = INT64_MAX;
        if (d < kPartialDims) {
          for (uint32_t j = 0; j < n; ++j) {
            int64_t x = 80 * int32_t{w[j]} + Sq(fs, means + size_t{j} * d, 0, d);
            if (x < best) best = x;
          }
        } else {
          uint32_t bj = 0;
          for (uint32_t j = 0; j < n; ++j) {
            int64_t x = Partial(fs, means + size_t{j} * d, w[j]);
            if (x < best) {
              best = x;
              bj = j;
            }
          }
          // Only the winner of the partial comparison is completed, so a component that would win
          // on the whole stream can lose here.
          if (n != 0) best += Sq(fs, means + size_t{bj} * d, kPartialDims, d);
        }
        // Without components, best still holds its start value, so the common empty distance is
        // used instead.
        value = n == 0 ? kEmptyEuclid : best >> 4;
        break;
      }
      case 2:
      case 4:
      case 6: {
        // Each stream keeps its own choices for the same id. Without this switch the streams would
        // overwrite each other's entries.
        UseStreamRegion(t);
        const bool four = L == 4 || (L == 6 && Level6Best4(id));
        value = four ? BestFour(id, fs, means, w, n, d, d) : BestTwo(id, fs, means, w, n, d, d);
        break;
      }
      default:
        break;  // an unknown level keeps the value of the stream before
    }
    total += int64_t{m_lang->streamWeight != nullptr ? m_lang->streamWeight[t] : 1} * value;
    // Means and weights are packed stream after stream, so both pointers must advance even when a
    // stream was scored approximately.
    means += size_t{n} * d;
    w += n;
  }
  // Returns to the first region, the selection that SupportOptimisationLevel also leaves behind.
  UseStreamRegion(0);
  return Scale(total / 10, kDistEuclidMultiplier);
}

}  // namespace orvex

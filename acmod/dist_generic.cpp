// The scorer of generic models over the distance-computation library (see
// dist_generic.h).
#include "acmod/dist_generic.h"

#include <atomic>
#include <cstring>

#include "acmod/dist_calc.h"
#include "platform/param/config.h"

namespace orvex {

namespace {

// Shared by the whole process and not owned. Each generic scorer keeps the pointer it read at
// creation and calls Close through it when destroyed, so the library must outlive them all.
std::atomic<IDistanceComputation*> g_library{nullptr};
constexpr uint32_t kParamMatrixRows = 0x58578C88u;
constexpr char kNameSuffix[] = ".dat";
constexpr char kCreateFailed[] = "Cannot create distance computation for ";

// The pointer must be the one FillInDistCalcFunc stored, a DistAlgoGeneric; the cast from void
// checks nothing.
DistAlgoGeneric* Gen(void* o) { return static_cast<DistAlgoGeneric*>(o); }

// The cache argument is ignored, since costs go into the inner scorer's own cache.
Error GInit(void* o, int16_t*, const uint8_t* f, uint32_t flag, int32_t off, uint32_t frame, uint32_t lag,
            uint32_t* ready) {
  return Gen(o)->InitCalculateDistances(f, flag, off, frame, lag, ready);
}
// The lag argument is dropped: a second pass delivers each frame in the call that names it.
Error GInitSecond(void* o, int16_t*, const uint8_t* f, uint32_t flag, int32_t off, uint32_t frame, uint32_t,
                  uint32_t* ready) {
  return Gen(o)->InitCalculateDistancesSecondPass(f, flag, off, frame, ready);
}
int16_t GCalc(void* o, uint32_t id) { return Gen(o)->CalculateDistance(id); }
Error GUnInit(void* o) {
  Gen(o)->Inner()->UnInitCalculateDistances();
  return kOk;
}
int16_t* GCache(void* o) { return Gen(o)->Inner()->CachedDistances(); }
uint32_t GCacheSize(void* o) { return Gen(o)->Inner()->CacheSize(); }
int32_t GOffset(void* o) { return Gen(o)->Inner()->DistanceOffset(); }
uint32_t GFrame(void* o) { return Gen(o)->Inner()->CurrentFrameID(); }
uint32_t GScale(void* o) { return Gen(o)->Inner()->DistanceScale(); }
uint32_t GInitialised(void* o) { return Gen(o)->Inner()->IsDistanceInitialized() ? 1u : 0u; }
const uint32_t* GBorrowSpa(void* o, uint32_t* count) { return Gen(o)->Inner()->BorrowSpaScalingFactors(count); }
void GSetSpa(void* o, const uint16_t* f, uint32_t count) { Gen(o)->Inner()->SetSpaScalingFactors(f, count); }

// Create needs a pointer of the exact type T, so the result passes through a local before it is
// converted to the base.
template <class T>
Error MakeInner(OOCAllocator& alloc, IAcMod* acmod, DistAlgo** out) {
  T* algo = nullptr;
  VX_TRY(T::Create(alloc, alloc, acmod, &algo));
  *out = algo;
  return kOk;
}

}  // namespace

// Affects scorers made afterwards; existing ones keep the library they were created with.
void DistanceComputation_Register(IDistanceComputation* library) { g_library.store(library); }
IDistanceComputation* DistanceComputation_Get() { return g_library.load(); }

Error DistAlgo_CreateInteger(OOCAllocator& alloc, IAcMod* acmod, uint16_t flags, DistAlgo** out) {
  *out = nullptr;
  // The kind is tested before the stream count, so a diagonal model with a single stream still
  // gets the diagonal scorer.
  if (flags == kDistKindDiagonal) return MakeInner<DistAlgoDiagonal>(alloc, acmod, out);
  if (acmod->BorrowLangInfo()->nStreams <= 1) return MakeInner<DistAlgoEuclidian>(alloc, acmod, out);
  return MakeInner<DistAlgoStream>(alloc, acmod, out);
}

Error DistAlgoGeneric::Create(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod, DistAlgoGeneric** out) {
  *out = nullptr;
  IDistanceComputation* lib = DistanceComputation_Get();
  if (lib == nullptr) return err_GenerateErrorNotSupported("No distance computation library for generic models.");
  return OOC_CreateObject(mem, out, [](DistAlgoGeneric* g) { return g->Init(); }, &own, acmod, lib);
}

// The inner scorer must come first, since its cache size is passed to the library and sets the row
// length of the score matrix. Each resource goes into its member as soon as it is made, where the
// destructor finds it.
Error DistAlgoGeneric::Init() {
  OOCAllocator& a = *m_alloc;
  const LangInfo* L = m_acmod->BorrowLangInfo();
  // The generic bit is cleared so that the remaining word can match a model kind.
  VX_TRY(DistAlgo_CreateInteger(a, m_acmod, static_cast<uint16_t>(L->flags & ~kDistFlagGeneric), &m_inner));
  m_dims = L->silenceMeanLength;
  // The library's data file is named after the model; a name that does not
  // fit the library's buffer is refused rather than cut.
  const char* base = reinterpret_cast<const char*>(m_acmod->BorrowSignature());
  // The signature names the data file; the dependency name is the fallback when the model has
  // none.
  if (base == nullptr) {
    uint32_t type = 0;
    m_acmod->BorrowDependencyInfo(&type, &base);
  }
  // The length is taken next, which needs a string even when both sources gave null.
  if (base == nullptr) base = "";
  const size_t len = std::strlen(base);
  // The suffix size counts its terminator, 5 bytes in all, so the longest base name is 123
  // characters: 123 + 5 just fills the 128 bytes.
  if (len + sizeof(kNameSuffix) > kDistGenericNameSize)
    return err_GenerateErrorInconsistent("Model signature too long for the distance computation file name.");
  std::memcpy(m_name, base, len);
  std::memcpy(m_name + len, kNameSuffix, sizeof(kNameSuffix));

  // The small buffer is tried first; only the result -1 leads to a second attempt with the large
  // one.
  uint32_t workSize = kDistGenericWorkSmall;
  VX_TRY(a.MallocArray(workSize, &m_work));
  int32_t r = m_lib->Create(m_name, m_dims, m_inner->CacheSize(), L->phonemeCount & 0xFFFFu, m_work, workSize,
                            &m_handle);
  if (r == -1) {
    a.Free(m_work);
    // Cleared so that the destructor does not free the old buffer again if the larger allocation
    // fails.
    m_work = nullptr;
    workSize = kDistGenericWorkLarge;
    VX_TRY(a.MallocArray(workSize, &m_work));
    r = m_lib->Create(m_name, m_dims, m_inner->CacheSize(), L->phonemeCount & 0xFFFFu, m_work, workSize,
                      &m_handle);
  }
  // Also catches a second -1. The handle is reset because the destructor closes any that is not
  // null.
  if (r != 0) {
    m_handle = nullptr;
    char text[sizeof(kCreateFailed) + kDistGenericNameSize];
    std::memcpy(text, kCreateFailed, sizeof(kCreateFailed) - 1);
    std::memcpy(text + sizeof(kCreateFailed) - 1, m_name, std::strlen(m_name) + 1);
    return err_GenerateErrorInconsistent(text);
  }
  // Holds one frame of features between calls, for lag mode.
  VX_TRY(a.MallocArray(m_dims, &m_features));
  IConfig* config = nullptr;
  OrvexObject* obj = m_acmod->CastToIOrvexObject();
  uint32_t rows = 0;
  // The row count is optional: a model without a configuration interface or without this parameter
  // leaves rows at 0, and no matrix is made. An Error tests true on failure, hence the negation.
  if (obj != nullptr && !obj->QueryInterface(VX_IID_ICONFIG, reinterpret_cast<void**>(&config)) &&
      config->HasParam(kParamMatrixRows))
    VX_TRY(config->GetParam(kParamMatrixRows, &rows));
  if (rows != 0) {
    // The row count is a stored value: its size is checked before use.
    const uint64_t entries = uint64_t{rows} * m_inner->CacheSize();
    // The product is formed in 64 bits so that it cannot wrap. The limit of 2^28 entries of two
    // bytes amounts to 512 MiB.
    if (entries > (uint64_t{1} << 28)) return err_GenerateErrorLimit("Score matrix too large.");
    VX_TRY(a.MallocArray(static_cast<size_t>(entries), &m_matrix));
    // memset works by bytes, so each 16-bit entry becomes 0x7F7F, which is 32639.
    std::memset(m_matrix, 0x7F, static_cast<size_t>(entries) * sizeof(int16_t));
    // Set last, so a frame below m_rows implies an allocated matrix; CopyToRow and the init
    // methods index rows on that basis.
    m_rows = rows;
  }
  return kOk;
}

DistAlgoGeneric::~DistAlgoGeneric() {
  OOCAllocator& a = *m_alloc;
  (void)DistAlgo_Delete(a, m_inner);
  // The library is closed before m_work is freed, because it was given that buffer at creation.
  if (m_handle != nullptr) (void)m_lib->Close(m_handle);
  a.Free(m_matrix);
  a.Free(m_work);
  a.Free(m_features);
  a.Free(m_factors);
}

// The generic record: its own init and cost entries, the inner scorer's
// others, and the speaker-adaptation entries of the inner scorer too so that
// no caller finds a stale entry there.
Error DistAlgoGeneric::FillInDistCalcFunc(DistCalcFunc* record, void** object) {
  if (record == nullptr) return err_GenerateErrorArg("record");
  // The entries cast this pointer back through Gen, so it must be the generic scorer and not the
  // inner one.
  record->distObject = this;
  record->CalculateDistance = GCalc;
  record->InitCalculateDistances = GInit;
  record->InitCalculateDistancesSecondPass = GInitSecond;
  record->UnInitCalculateDistances = GUnInit;
  record->GetpCachedDistances = GCache;
  record->GetCacheSize = GCacheSize;
  record->GetDistanceOffset = GOffset;
  record->GetCurrentFrameID = GFrame;
  record->GetDistanceScale = GScale;
  record->IsDistanceInitialized = GInitialised;
  record->optimisationLevel = 0;
  record->BorrowSpaScalingFactors = GBorrowSpa;
  record->SetSpaScalingFactors = GSetSpa;
  if (object != nullptr) *object = this;
  return kOk;
}

// The library takes 16-bit factors where the inner scorer holds 32-bit ones, hence the converted
// copy. Without factors it is passed null.
void DistAlgoGeneric::SetFeatureMatrix() {
  uint32_t count = 0;
  const uint32_t* f = m_inner->BorrowSpaScalingFactors(&count);
  const uint16_t* pass = nullptr;
  if (f != nullptr && count != 0) {
    if (m_factors == nullptr) {
      if (m_alloc->MallocArray(count, &m_factors)) {
        // There is no return value, so an allocation failure is recorded like a library failure
        // and surfaces through m_err in the caller.
        Store(-1);
        return;
      }
      for (uint32_t i = 0; i < count; ++i) m_factors[i] = static_cast<uint16_t>(f[i]);
    }
    pass = m_factors;
  }
  Store(m_lib->SetFeatureMatrix(m_handle, pass));
}

// Setting m_pending to 1 forces at least one FillScores call. The loop has no wait or limit: it
// ends when the library reports nothing pending or an error is stored.
void DistAlgoGeneric::FillUntilDone() {
  m_pending = 1;
  while (m_pending != 0 && !m_err) Store(m_lib->FillScores(m_handle, m_inner->CachedDistances(), &m_pending));
  if (m_err) m_pending = 0;
}

void DistAlgoGeneric::CopyToRow(uint32_t frame) {
  // Frames beyond the matrix are not kept; the second pass has the library compute them again.
  if (frame < m_rows)
    std::memcpy(Row(frame), m_inner->CachedDistances(), size_t{m_inner->CacheSize()} * sizeof(int16_t));
}

// Without lag, a frame is computed and delivered in one call. With lag, call 0 only starts frame 0
// and reports not ready; call 1 collects frame 0 and starts frame 1. A final call for frame 2 with
// null features collects frame 1.
Error DistAlgoGeneric::InitCalculateDistances(const uint8_t* features, uint32_t flag, int32_t offset, uint32_t frame,
                                              uint32_t lag, uint32_t* ready) {
  // Store keeps the first failure and nothing clears it, so the scorer refuses every later frame.
  if (m_err) return m_err;
  const int32_t index = static_cast<int32_t>(frame);
  const bool same = index == m_frame;
  // With m_frame at 7, frame 7 is a repeat, 8 continues and any other number breaks the sequence.
  // Frame 0 needs its own test: m_frame starts at -1, so 0 would otherwise pass as a continuation
  // with no earlier frame to collect.
  const bool disc = (frame == 0 && !same) || (!same && frame != 0 && index != m_frame + 1);
  uint32_t dummy = 0;
  if (ready == nullptr) ready = &dummy;
  *ready = features != nullptr ? 1 : 0;
  bool deliver = false;  // step to the end: the frame in progress is in the inner cache
  if (features == nullptr) {
    // Without lag no frame is outstanding, so null features mean there is nothing to deliver.
    if (!lag) return kOk;
    *ready = 1;
    // A repeated closing call must not collect the last frame twice. It only marks the frame as
    // current, or reports not ready if that frame began a sequence.
    if (m_lastNoFeatures == index) {
      if (m_disc) {
        *ready = 0;
        return kOk;
      }
      deliver = true;
    } else {
      m_lastNoFeatures = index;
    }
  } else {
    m_lastNoFeatures = -1;
  }
  if (!deliver && same) {
    // The frame in progress began a sequence, so its first call delivered nothing and neither can
    // a repeat.
    if (lag && m_disc) {
      *ready = 0;
      return kOk;
    }
    deliver = true;
  }
  if (!deliver) {
    uint32_t r = 0;
    if (!lag) {
      if (frame == 0) SetFeatureMatrix();
      Store(m_lib->SetFeature(m_handle, 1, frame, features));
      Store(m_lib->ComputeScores(m_handle, 1, frame, 0, 0));
      // The inner scorer must be moved to this frame before FillUntilDone writes the frame's costs
      // into its cache.
      VX_TRY(m_inner->InitCalculateDistances(nullptr, features, flag, offset, frame, 0, &r));
      FillUntilDone();
      CopyToRow(frame);
    } else {
      if (!disc) {
        // The previous frame is completed with its own saved features, flag, offset and number,
        // not with this call's arguments. This has to happen before they are overwritten below.
        VX_TRY(m_inner->InitCalculateDistances(nullptr, m_features, m_flag, m_offset,
                                               static_cast<uint32_t>(m_frame), 0, &r));
        FillUntilDone();
        CopyToRow(static_cast<uint32_t>(m_frame));
      } else {
        *ready = 0;
      }
      if (frame == 0) SetFeatureMatrix();
      if (features != nullptr) {
        // Copied because the inner scorer needs these features one call later, when the caller
        // already passes the next frame.
        std::memcpy(m_features, features, m_dims);
        Store(m_lib->SetFeature(m_handle, 1, frame, features));
        Store(m_lib->ComputeScores(m_handle, 1, frame, 0, 0));
        // Marks the row as unfilled until the frame is collected. If that never happens, the
        // second pass sees the marker and uses the inner scorer.
        if (frame < m_rows) Row(frame)[0] = kDistNotComputed;
      }
    }
    // A closing call has no frame of its own, so the state stays at the last real frame.
    if (features != nullptr) {
      m_frame = index;
      m_flag = flag;
      m_offset = offset;
      m_disc = disc;
    }
    return m_err;
  }
  // Nothing is computed for a repeat. In lag mode with features the cache holds the frame before
  // the one in progress: repeating frame 5 marks frame 4 as current.
  m_inner->SetFrameState(1, features != nullptr && lag ? m_frame - 1 : m_frame);
  return m_err;
}

Error DistAlgoGeneric::InitCalculateDistancesSecondPass(const uint8_t* features, uint32_t flag, int32_t offset,
                                                        uint32_t frame, uint32_t* ready) {
  if (m_err) return m_err;
  uint32_t dummy = 0;
  if (ready == nullptr) ready = &dummy;
  *ready = features != nullptr ? 1 : 0;
  if (features == nullptr) return kOk;
  m_pending = 0;
  uint32_t r = 0;
  // Without a matrix the library takes no part in the second pass and the inner scorer computes
  // the costs.
  if (m_matrix == nullptr)
    return m_inner->InitCalculateDistancesSecondPass(nullptr, features, flag, offset, frame, 0, &r);
  if (frame < m_rows) {
    if (Row(frame)[0] == kDistNotComputed)
      return m_inner->InitCalculateDistancesSecondPass(nullptr, features, flag, offset, frame, 0, &r);
    // A filled row replaces the whole inner cache, so no cost has to be computed again; the inner
    // scorer is then told which frame the cache holds.
    std::memcpy(m_inner->CachedDistances(), Row(frame), size_t{m_inner->CacheSize()} * sizeof(int16_t));
    m_inner->SetFrameState(2, static_cast<int32_t>(frame));
    return kOk;
  }
  if (frame == 0) SetFeatureMatrix();
  // Reached for frames past the matrix: with 500 rows, frames 0 to 499 are handled above and 500
  // onwards are computed here as pass 2.
  Store(m_lib->SetFeature(m_handle, 2, frame, features));
  Store(m_lib->ComputeScores(m_handle, 2, frame, 0, 0));
  VX_TRY(m_inner->InitCalculateDistancesSecondPass(nullptr, features, flag, offset, frame, 0, &r));
  FillUntilDone();
  return m_err;
}

int16_t DistAlgoGeneric::CalculateDistance(uint32_t id) {
  if (m_pending != 0) {
    if (m_err) return kDistNotComputed;
    Store(m_lib->FillScores(m_handle, m_inner->CachedDistances(), &m_pending));
    if (m_err) {
      m_pending = 0;
      return kDistNotComputed;
    }
    int16_t v = m_inner->CachedDistances()[id & ~(kDistIdCallerFlag | kDistIdExact) & 0xFFFFu];
    if (v != kDistNotComputed) return v;
  }
  // The inner scorer reads the same cache the library filled. The id is passed on with its flag
  // bits intact.
  return m_inner->CalculateDistance(id);
}

}  // namespace orvex

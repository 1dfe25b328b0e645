/*
 * Learns from recognition results a scaling factor per state class and feature dimension that
 * moves a speaker's features towards the model's means. Update gathers sums over well-matched
 * frames of confident words, Accumulate adds them to the running sums, and ComputeFactors turns
 * those into fixed-point factors with 14 fraction bits. In the running sums, class rows are
 * followed by a last row over all classes, while the frame counts keep the total at index 0 and
 * class k at k + 1. Load and Archive carry the running sums, frame counts and factors between
 * sessions.
 */
#include "acmod/speaker_profile.h"

#include <cstring>

#include "acmod/acmod_format.h"
#include "acmod/confidence.h"
#include "interfaces/iresult.h"
#include "platform/stream/binblock.h"
#include "platform/stream/byte_order.h"

namespace orvex {

namespace {

constexpr uint32_t kHalvingLimit = 0x80000000u;
constexpr uint32_t kRatioLimit = 0x20000u;
// Both minimums are exclusive: factors are computed from 151 accumulated frames on, and a class
// uses its own sums from 10 frames on, below that the sums of all classes.
constexpr uint32_t kMinTotalFrames = 150;
constexpr uint32_t kMinClassFrames = 9;
constexpr ConfLevel kUseConfidence = 4000;
// Words with a confidence from 4001 to 5000 can test the present factors but add nothing to the
// sums.
constexpr ConfLevel kAccumulateConfidence = 5000;

// Halves both sums while the first exceeds the limit, then once more when
// the second still does.
void Halve(uint32_t* meanSq, uint32_t* cross) {
  // Halving both keeps their ratio, which is all ComputeFactors needs, and leaves 32-bit room for
  // the next additions: 0x90000000 and 0xA0000000 become 0x48000000 and 0x50000000.
  while (*meanSq > kHalvingLimit) {
    *meanSq /= 2;
    *cross /= 2;
  }
  if (*cross > kHalvingLimit) {
    *meanSq /= 2;
    *cross /= 2;
  }
}

}  // namespace

SpeakerProfile::~SpeakerProfile() {
  for (uint32_t* p : {m_updMeanSq, m_updCross, m_accMeanSq, m_accCross, m_factors, m_accFrames, m_updFrames})
    m_pAlloc->Free(p);
}

Error SpeakerProfile::Create(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod, const StreamIn* stream,
                             uint32_t options, SpeakerProfile** out) {
  return OOC_CreateObject(mem, out, [&](SpeakerProfile* p) { return p->Init(stream, options); }, &own, acmod);
}

Error SpeakerProfile::Init(const StreamIn* stream, uint32_t options) {
  m_dims = m_acmod->BorrowLangInfo()->silenceMeanLength;
  const SpaInfo* spa = m_acmod->BorrowSpaInfo();
  // The first byte of the class map is the class count; without a map there are 0 classes and only
  // the extra row remains.
  m_classes = spa->classes != nullptr && spa->classesSize != 0 ? spa->classes[0] : 0;
  size_t cells = size_t{m_classes + 1} * m_dims;
  for (uint32_t** p : {&m_updMeanSq, &m_updCross, &m_accMeanSq, &m_accCross, &m_factors})
    VX_TRY(m_pAlloc->CallocArray(cells + 1, p));
  VX_TRY(m_pAlloc->CallocArray(m_classes + 1u, &m_accFrames));
  VX_TRY(m_pAlloc->CallocArray(m_classes + 1u, &m_updFrames));
  // Must run before Load: a stored section may be shorter than its array, and the rest then keeps
  // these neutral values.
  Reset();
  if (stream != nullptr) VX_TRY(Load(*stream, options));
  return kOk;
}

void SpeakerProfile::Reset() {
  size_t cells = size_t{m_classes + 1} * m_dims;
  for (uint32_t* p : {m_updMeanSq, m_updCross, m_accMeanSq, m_accCross}) std::memset(p, 0, cells * 4);
  std::memset(m_accFrames, 0, (m_classes + 1u) * 4);
  std::memset(m_updFrames, 0, (m_classes + 1u) * 4);
  for (size_t i = 0; i < cells; ++i) m_factors[i] = kSpeakerFactorOne;
  m_tested = 0;
  m_balance = 0;
}

// The arrays a stored profile holds, in stream order.
void SpeakerProfile::StoredParts(StoredPart* parts) const {
  // Load writes through these pointers and Archive reads them. The sums of a single Update are not
  // listed, as the next Update clears them.
  size_t cells = size_t{m_classes + 1} * m_dims;
  parts[0] = {kSpkSecAccMeanSq, m_accMeanSq, cells};
  parts[1] = {kSpkSecAccCross, m_accCross, cells};
  parts[2] = {kSpkSecFactors, m_factors, cells};
  parts[3] = {kSpkSecAccFrames, m_accFrames, m_classes + 1u};
}

Error SpeakerProfile::Load(const StreamIn& stream, uint32_t options) {
  BinBlockStreamReader* r = nullptr;
  uint32_t interrupted = 0;
  VX_TRY(BinBlockStreamReader::Create(*m_pAlloc, *m_pAlloc, stream, options, &interrupted, &r));
  Error e;
  if (interrupted != 0) {
    e = stm_ErrorNotInterruptible();
  } else if (!r->HasBlockType() || r->GetBlockType() != kSpeakerProfileBlockType) {
    e = err_GenerateErrorData("Expected speaker profile data!");
  } else if (!BinBlockStreamReader_IsVersionAccepted(r->GetVersion(), kSpeakerProfileVersion)) {
    e = err_GenerateErrorVersion(kSpeakerProfileVersion, r->GetVersion());
  } else {
    uint32_t type = 0;
    const char* version = nullptr;
    m_acmod->BorrowDependencyInfo(&type, &version);
    e = r->CheckDependency(type, version);
  }
  StoredPart parts[kStoredParts];
  StoredParts(parts);
  for (auto& p : parts) {
    if (e) break;
    BinBlockSection s;
    e = r->OpenSection(p.id, 0, kBinBlockAnyVersion, &s);
    if (!e && s.version != kSpeakerProfileVersion) e = err_GenerateErrorVersion(kSpeakerProfileVersion, s.version);
    // A longer section would write past the array. After a failure the sections read before it
    // stay loaded.
    if (!e && s.size > p.count * 4) e = err_GenerateErrorData("Speaker profile buffer is corrupt");
    for (uint32_t i = 0; !e && i < s.size / 4; ++i) p.array[i] = vx_GetU32LE(s.data + 4 * i);
  }
  r->DecRefCount();
  return e;
}

Error SpeakerProfile::Archive(const StreamOut& stream, uint32_t options) {
  BinBlockStreamWriter* w = nullptr;
  VX_TRY(BinBlockStreamWriter::Create(*m_pAlloc, *m_pAlloc, stream, kSpeakerProfileBlockType, kSpeakerProfileVersion,
                                      kSpeakerProfileSections, options, &w));
  uint32_t type = 0;
  const char* version = nullptr;
  m_acmod->BorrowDependencyInfo(&type, &version);
  Error e = w->AddDependencies(&type, &version, 1);
  size_t cells = size_t{m_classes + 1} * m_dims;
  uint8_t* tmp = nullptr;
  if (!e) e = m_pAlloc->MallocArray(cells * 4 + 4 * (m_classes + 1u), &tmp);
  StoredPart parts[kStoredParts];
  StoredParts(parts);
  for (auto& p : parts) {
    if (e) break;
    for (size_t i = 0; i < p.count; ++i) vx_PutU32LE(tmp + 4 * i, p.array[i]);
    e = w->WriteWholeSection(p.id, kSpeakerProfileVersion, tmp, static_cast<uint32_t>(p.count * 4));
  }
  m_pAlloc->Free(tmp);
  // Finish runs only when the sections were all written; an error, Finish's own included, abandons
  // the output before the writer is released.
  if (!e) e = w->Finish();
  if (e) w->Abandon();
  w->DecRefCount();
  return e;
}

Error SpeakerProfile::Update(ITagResult* result, const SpeakerFrames* frames, uint32_t test) {
  const uint32_t D = m_dims, N = m_classes;
  size_t cells = size_t{N + 1} * D;
  std::memset(m_updMeanSq, 0, cells * 4);
  std::memset(m_updCross, 0, cells * 4);
  std::memset(m_updFrames, 0, (N + 1u) * 4);
  IAcMod& am = *m_acmod;
  const LangInfo& L = *am.BorrowLangInfo();
  const SpaInfo& spa = *am.BorrowSpaInfo();
  const uint32_t f = L.phonemeCount;
  // Without the range words of the SPA info no state takes part.
  uint32_t lo = 0, hi = 0;
  if (spa.info != nullptr && spa.infoSize >= 8) {
    lo = vx_GetU32LE(spa.info);
    hi = vx_GetU32LE(spa.info + 4);
  }
  const FxInfo* fx = am.BorrowIFxConfig()->BorrowFxInfo();
  const uint32_t skip = fx->extraStreamFlags == 1 && L.nStreams == 1 ? 2 : 0;
  uint32_t nHyp = 0;
  if (result != nullptr) VX_TRY(result->GetNbrHypotheses(&nHyp));
  if (nHyp != 0 && D != 0) {
    const TagEntry* tags = nullptr;
    uint32_t nTags = 0;
    VX_TRY(result->FetchHypothesis(0, &tags, &nTags));
    const int32_t* ref = result->BorrowSingleWordGarbage();
    // W and P are the last frame and accumulated score of the current word, c is its confidence,
    // and b is the first frame of the next state tag.
    uint32_t W = 0, P = 0, b = 0;
    ConfLevel c = 0;
    uint8_t* mean = nullptr;
    uint8_t* y = nullptr;
    Error e = m_pAlloc->MallocArray(size_t{D} * 2, &mean);
    if (!e) y = mean + D;
    for (uint32_t i = 1; !e && i < nTags; ++i) {
      const TagEntry& t = tags[i];
      // A tag ending beyond W belongs to a new word, which is closed by the next tag of kind 1.
      // The word's score is a difference of accumulated scores, 820 after 500 giving 320, so W and
      // P may move on only after the confidence is computed.
      if (t.lastFrame > W) {
        uint32_t j = i;
        while (j < nTags && tags[j].kind != 1) ++j;
        // State tags after the last word have no word confidence: not used.
        if (j == nTags) break;
        // A result without reference scores gives its words no confidence.
        c = ref != nullptr ? CalcWordConfidence(L.distScale, ref, static_cast<int32_t>(tags[j].accumulatedScore - P),
                                                W, tags[j].lastFrame)
                           : 0;
        W = tags[j].lastFrame;
        P = tags[j].accumulatedScore;
      }
      if (t.kind != 3) continue;
      const uint32_t s = t.tiedStateId, e2 = t.lastFrame;
      // The class of the state must be one of the profile's: a class byte at
      // or above the class count (the count itself sits at index 0) would
      // index past the rows.
      const uint32_t idx = s - f;
      bool use = c > kUseConfidence && s != 0 && spa.kind != 0 && s >= f + lo && s < f + hi && e2 >= b &&
                 idx < spa.classesSize && spa.classes[idx] < N && frames != nullptr && e2 < frames->count;
      if (use) {
        const uint32_t k = spa.classes[idx];
        for (uint32_t fr = b; fr <= e2; ++fr) {
          const uint8_t* x = frames->frames + size_t{fr} * (D + 1);
          uint32_t dS = 0, dF = 0;
          am.FillBestGaussian(x, s, mean, &dS);
          am.FillBestGaussian(x, f, nullptr, &dF);
          // Tries the present factors on frames that fit their state clearly, with dF above 1.6
          // times dS, in classes with more than 40 accumulated frames. The scaled frame is scored
          // again against the same state.
          if (test && uint64_t{5} * dF > uint64_t{8} * dS && m_accFrames[k + 1] > 40) {
            for (uint32_t d = 0; d < D; ++d) {
              // A factor of 0x5000 is 1.25 and turns 100 into 125; results above 255 are held at
              // 255 to fit the byte.
              uint32_t v = static_cast<uint32_t>((uint64_t{m_factors[size_t{k} * D + d]} * x[d]) >> 14);
              y[d] = static_cast<uint8_t>(v > 255 ? 255 : v);
            }
            uint32_t dA = 0;
            am.FillBestGaussian(y, s, nullptr, &dA);
            // A distance that falls by more than 50 speaks for the factors and lowers the balance,
            // one that rises by more than 50 raises it; smaller changes only count as tested.
            int64_t diff = int64_t{dS} - dA;
            if (diff > 50) --m_balance;
            if (diff < -50) ++m_balance;
            ++m_tested;
          }
          // Sums are gathered only where dF exceeds 1.4 times dS: with dS at 500, dF must be above
          // 700.
          if (uint64_t{7} * dS < uint64_t{5} * dF && c > kAccumulateConfidence) {
            for (uint32_t st = 0; st < L.nStreams; ++st) {
              if (L.streamSpaFlag != nullptr && L.streamSpaFlag[st] != 1) continue;
              uint32_t from = (L.streamStart != nullptr ? L.streamStart[st] : 0) + skip;
              uint32_t to = st + 1 < L.nStreams && L.streamStart != nullptr ? L.streamStart[st + 1] : D;
              for (uint32_t d = from; d < to && d < D; ++d) {
                // A feature of 100 against a mean of 120 adds 12000 here and 14400 to the squares,
                // a ratio of 1.2.
                m_updCross[size_t{k} * D + d] += uint32_t{x[d]} * mean[d];
                m_updMeanSq[size_t{k} * D + d] += uint32_t{mean[d]} * mean[d];
              }
            }
            ++m_updFrames[0];
            ++m_updFrames[k + 1];
          }
        }
      }
      // Moves on for unused states too; otherwise the next state would claim their frames.
      b = e2 + 1;
    }
    m_pAlloc->Free(mean);
    // The tags go back before any error is returned, also when the allocation failed; the earlier
    // error takes precedence.
    Error r = result->ReturnHypothesis(tags);
    VX_TRY(e);
    VX_TRY(r);
  }
  // The verdict waits for more than 40 tested frames, which may build up over several calls. If
  // the factors made more frames worse than better, everything learned is wiped and this call's
  // sums are dropped with it.
  if (test && m_tested > 40) {
    if (m_balance >= 1) {
      Reset();
      return kOk;
    }
    m_tested = 0;
    m_balance = 0;
  }
  Accumulate();
  ComputeFactors();
  return kOk;
}

void SpeakerProfile::Accumulate() {
  const uint32_t D = m_dims, N = m_classes;
  m_accFrames[0] += m_updFrames[0];
  for (uint32_t k = 0; k < N; ++k) {
    m_accFrames[k + 1] += m_updFrames[k + 1];
    for (uint32_t d = 0; d < D; ++d) {
      size_t at = size_t{k} * D + d, glob = size_t{N} * D + d;
      m_accMeanSq[at] += m_updMeanSq[at];
      m_accCross[at] += m_updCross[at];
      // Each class also feeds the last row, the fallback in ComputeFactors for classes with few
      // frames. The two pairs are halved separately, so each keeps its own ratio.
      m_accMeanSq[glob] += m_updMeanSq[at];
      m_accCross[glob] += m_updCross[at];
      Halve(&m_accMeanSq[glob], &m_accCross[glob]);
      Halve(&m_accMeanSq[at], &m_accCross[at]);
    }
  }
}

void SpeakerProfile::ComputeFactors() {
  const uint32_t D = m_dims, N = m_classes;
  if (m_accFrames[0] <= kMinTotalFrames) return;
  for (uint32_t k = 0; k < N; ++k) {
    uint32_t r = m_accFrames[k + 1] > kMinClassFrames ? k : N;
    for (uint32_t d = 0; d < D; ++d) {
      uint32_t a = m_accMeanSq[size_t{r} * D + d], b = m_accCross[size_t{r} * D + d];
      if (b == 0) continue;
      while (a > kRatioLimit) {
        a /= 2;
        b /= 2;
      }
      // A cross sum halved to 0 leaves the dimension's factor as it was.
      if (b == 0) continue;
      uint64_t q = (uint64_t{a} << 14) / b;
      if (q < 0x2000) q = 0x2000;
      if (q > 0x8000) q = 0x8000;
      // Mixes 0.4 of the ratio with 0.6 of one: a ratio of 1.2 (19660) gives 17694, about 1.08,
      // and 1.0 stays 1.0. With the ratio held between 0.5 and 2.0, factors lie between about 0.8
      // and 1.4.
      m_factors[size_t{k} * D + d] = static_cast<uint32_t>(((q + 0x6000) * 2) / 5);
    }
  }
}

Error SpeakerProfileStreamInfo::Create(OOCAllocator& mem, OOCAllocator& own, BinBlockStreamReader* reader,
                                       StreamInfo** out) {
  *out = nullptr;
  SpeakerProfileStreamInfo* info = nullptr;
  VX_TRY(OOC_NewObject(mem, &info, &mem, &own, reader));
  *out = info;
  return kOk;
}

// A version that is not accepted is reported through the flag, not as an error.
Error SpeakerProfileStreamInfo::GetVersion(uint32_t* version, uint32_t* incompatible) {
  *version = _BorrowBinBlockStreamReader()->GetVersion();
  *incompatible = BinBlockStreamReader_IsVersionAccepted(*version, kSpeakerProfileVersion) ? 0 : 1;
  return kOk;
}

Error SpeakerProfileStreamInfo::_GetNbrSections(uint16_t* count) {
  *count = kSpeakerProfileSections;
  return kOk;
}

}  // namespace orvex

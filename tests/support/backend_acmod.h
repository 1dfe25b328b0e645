// An acoustic model for back-end tests and benchmarks: its front-end record
// carries a random 24-row LDA matrix and, when asked, FMMI data of 24
// dimensions and 128 Gaussians; the model keeps the back end's session
// data as a real model does and counts its references. Header only, so
// that benchmarks can use it without the test-support library.
#ifndef ORVEX_TESTS_SUPPORT_BACKEND_ACMOD_H
#define ORVEX_TESTS_SUPPORT_BACKEND_ACMOD_H

#include <cstdint>
#include <vector>

#include "interfaces/fx_info.h"
#include "support/stub_acmod.h"

namespace orvex {

struct BackendModelData {
  static constexpr uint16_t kN = 24, kM = 128, kK = 4, kL = 6;
  std::vector<uint8_t> lda, means, precs, scales, consts, levels, indexes, spread;
  FmmiInfo fmmi;
  FxInfo info;
  uint32_t seed = 12345;

  uint8_t Byte() {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<uint8_t>(seed >> 24);
  }
  void Fill(std::vector<uint8_t>* v, size_t n, uint8_t lo, uint8_t span) {
    for (size_t i = 0; i < n; ++i) v->push_back(static_cast<uint8_t>(lo + Byte() % span));
  }
  // withFmmi also sets feature variant 2, the one FMMI data is made for.
  BackendModelData(uint32_t rate, uint32_t shift, bool withFmmi) {
    Fill(&lda, 2 * kN * 40, 0, 255);
    for (size_t i = 1; i < lda.size(); i += 2) lda[i] = Byte() % 2 ? 0 : 0xFF;  // small signed values
    Fill(&means, kM * kN, 100, 56);
    Fill(&precs, kM * kN, 1, 3);
    Fill(&scales, 2 * kM * kN, 0, 40);
    Fill(&consts, 4 * kM, 0, 255);
    for (size_t i = 3; i < consts.size(); i += 4) consts[i] = 0;
    Fill(&levels, 2 * kN * 4, 0, 16);
    const uint32_t row = (2 * (kN + 1) + 7) / 8, block = (2 * kN * kK * (kN + 1) + 7) / 8;
    Fill(&indexes, (kM - 1) * block + kN * kK * row, 0, 255);
    Fill(&spread, 2 * kL * kN * kK, 0, 16);
    fmmi.fmmiDim = kN;
    fmmi.fmmiGaussians = kM;
    fmmi.fmmiInner = kK;
    fmmi.fmmiSpan = kL;
    fmmi.fmmiLevels = 4;
    fmmi.fmmiIndexBits = 2;
    fmmi.gaussMeans = means.data();
    fmmi.gaussPrecisions = precs.data();
    fmmi.gaussScales = scales.data();
    fmmi.gaussConsts = consts.data();
    fmmi.levelValues = levels.data();
    fmmi.levelIndexes = indexes.data();
    fmmi.spreadMatrix = spread.data();
    fmmi.scalePrecisions = fmmi.scaleScales = 10;
    fmmi.scaleConsts = fmmi.scaleSpread = 12;
    fmmi.scaleLevels = 9;
    fmmi.countMeans = fmmi.countPrecisions = fmmi.countScales = kM * kN;
    fmmi.countConsts = kM;
    fmmi.countLevels = kN * 4;
    fmmi.countIndexes = static_cast<uint32_t>(indexes.size());
    fmmi.countSpread = kL * kN * kK;
    fmmi.fmmiId = 0x2222;
    info.sampleFreq = rate;
    info.frameShift = shift;
    info.featureVariant = withFmmi ? 2 : 1;
    info.ldaId = 0x1111;
    info.ldaRows = kN;
    info.ldaCols = 40;
    info.ldaProductShift = 8;
    info.ldaOutputShift = 2;
    info.ldaMatrix = lda.data();
    info.fmmi = withFmmi ? &fmmi : nullptr;
    info.magic = kFxInfoMagic;
  }
  BackendModelData(const BackendModelData&) = delete;
  BackendModelData& operator=(const BackendModelData&) = delete;
};

class BackendFxConfig : public IFxConfig {
 public:
  explicit BackendFxConfig(FxInfo* info) : m_info(info) {}
  FxInfo* BorrowFxInfo() override { return m_info; }
  FxInfo* GetFxInfo() override {
    ++lent;
    return m_info;
  }
  Error ReturnFxInfo(FxInfo*) override {
    --lent;
    return kOk;
  }
  uint32_t GetSampleFreq() override { return m_info->sampleFreq; }
  uint32_t GetFrameShiftMs() override { return m_info->frameShift * 1000 / m_info->sampleFreq; }
  Error SetSampleFreq(uint32_t) override { return kOk; }
  int lent = 0;

 private:
  FxInfo* m_info;
};

class BackendAcMod : public StubAcMod {
 public:
  BackendAcMod(uint32_t rate = 16000, uint32_t shift = 160, bool withFmmi = false)
      : data(rate, shift, withFmmi), config(&data.info) {}
  IFxConfig* BorrowIFxConfig() override { return &config; }
  uint32_t IncRefCount() override { return static_cast<uint32_t>(++refs); }
  uint32_t DecRefCount() override { return static_cast<uint32_t>(--refs); }
  // As the real model: the data is fresh until handed out once.
  Error BorrowBackendFXSessionData(const uint8_t** p, uint32_t* size, uint32_t* fresh) override {
    *p = session.empty() ? nullptr : session.data();
    *size = static_cast<uint32_t>(session.size());
    *fresh = handedOut ? 0 : 1;
    handedOut = true;
    return kOk;
  }
  Error SetBackendFXSessionData(const uint8_t* p, uint32_t size) override {
    session.assign(p, p + size);
    handedOut = false;
    ++sessionWrites;
    return kOk;
  }

  BackendModelData data;
  BackendFxConfig config;
  int refs = 0;
  std::vector<uint8_t> session;
  bool handedOut = false;
  int sessionWrites = 0;
};

}  // namespace orvex

#endif

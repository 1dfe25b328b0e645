// Loading tiny models for the acoustic-model tests.
#ifndef ORVEX_TESTS_ACMOD_ACMOD_TEST_UTIL_H
#define ORVEX_TESTS_ACMOD_ACMOD_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "acmod/acmod.h"
#include "acmod/dist_calc.h"
#include "component/audio_type.h"
#include "platform/stream/mem_stream.h"
#include "support/test_heap.h"
#include "support/tiny_acmod.h"

namespace orvex {

// Loads a model from stream bytes (kept alive by the caller).
inline Error LoadAcMod(OOCAllocator& a, const std::vector<uint8_t>& bytes, AcMod** out) {
  *out = nullptr;
  BinBlockStreamReader* r = nullptr;
  VX_TRY(BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), static_cast<uint32_t>(bytes.size()), 0, &r));
  Error e = AcMod::CreateFromReader(a, a, r, out);
  r->DecRefCount();
  return e;
}

// The features type of the tiny model: dims LDA bytes and the closing
// byte per 10 ms frame at 16 kHz.
inline Error CreateTinyFeatureType(OOCAllocator& a, uint32_t dims, AudioType** out) {
  AudioTypeState st{};
  st.sampleFreq = 16000;
  st.frameShift = 160;
  st.components[0] = AudioFrameComponent{kKindLdaFeatures, 1, static_cast<uint16_t>(dims), 0};
  st.components[1] = AudioFrameComponent{kKindClosingTrailSil, 1, 1, 0};
  st.signature = kSigNative;
  st.nbrChannels = 1;
  VX_TRY(AudioType::Create(a, a, out));
  Error e = (*out)->SetTypeFromState(&st);
  if (e) {
    (*out)->DecRefCount();
    *out = nullptr;
  }
  return e;
}

inline std::string LastText() { return err_LastInfo().text; }

// The model's own distance calculator and its entry points, speaker
// adaptation off: the scoring the engine itself uses. The caller deletes it.
inline Error CreateRealDistCalc(OOCAllocator& a, IAcMod* model, DistCalc** out, DistCalcFunc* funcs) {
  *out = nullptr;
  DistCalc* calc = nullptr;
  VX_TRY(DistCalc::Create(a, a, 0, &calc));
  Error e = calc->SetAcMod(model);
  if (!e) e = calc->FillInDistCalcFunc(funcs, nullptr);
  if (!e) e = calc->EnableSpeakerAdaptation(0);
  if (e) {
    (void)OOC_PlacementDeleteObject(a, calc);
    return e;
  }
  *out = calc;
  return kOk;
}

// A model loaded on its own heap, released (with a leak check) at the end.
struct LoadedAcMod {
  explicit LoadedAcMod(const TinyAcModBuilder& b = TinyAcModBuilder()) : bytes(b.Build()) {
    Error e = LoadAcMod(heap.Allocator(), bytes, &model);
    EXPECT_FALSE(e) << LastText();
  }
  ~LoadedAcMod() {
    if (model != nullptr) model->DecRefCount();
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  AcMod* operator->() const { return model; }
  TestHeap heap;
  std::vector<uint8_t> bytes;
  AcMod* model = nullptr;
};

// A memory output stream whose bytes a test reads back.
struct MemOut {
  explicit MemOut(OOCAllocator& a) : alloc(a) { EXPECT_FALSE(MemOutStream::Create(a, a, &out)); }
  ~MemOut() { EXPECT_FALSE(OOC_PlacementDeleteObject(alloc, out)); }
  StreamOut Stream() { return StreamOut{out->Funcs(), out->StreamContext(), nullptr}; }
  std::vector<uint8_t> Bytes() {
    const uint8_t* data = nullptr;
    EXPECT_FALSE(out->BorrowBuffer(&data));
    return std::vector<uint8_t>(data, data + out->GetSize());
  }
  OOCAllocator& alloc;
  MemOutStream* out = nullptr;
};

struct MemIn {
  MemIn(OOCAllocator& a, const std::vector<uint8_t>& b) : alloc(a), bytes(b) {
    EXPECT_FALSE(MemInStream::Create(a, bytes.data(), static_cast<uint32_t>(bytes.size()), &in));
  }
  ~MemIn() { EXPECT_FALSE(OOC_PlacementDeleteObject(alloc, in)); }
  StreamIn Stream() { return StreamIn{in->Funcs(), in->StreamContext(), nullptr}; }
  OOCAllocator& alloc;
  std::vector<uint8_t> bytes;
  MemInStream* in = nullptr;
};

}  // namespace orvex

#endif

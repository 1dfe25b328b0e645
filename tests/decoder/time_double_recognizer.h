// The engine's recognizer whose only double is the time transform, which
// the result double understands: decoder tests run real decoders inside it.
#ifndef ORVEX_TESTS_DECODER_TIME_DOUBLE_RECOGNIZER_H
#define ORVEX_TESTS_DECODER_TIME_DOUBLE_RECOGNIZER_H

#include <gtest/gtest.h>

#include "acmod/acmod_test_util.h"
#include "component/audio_type.h"
#include "recognizer/dynprog_factory.h"
#include "recognizer/recognizer.h"
#include "support/recognizer_doubles.h"

namespace orvex {

class TimeDoubleRecognizer : public Recognizer {
 public:
  using Recognizer::Recognizer;
  FakeTimeTransform time;

 protected:
  Error MakeTimeTransform(IAudioType*, INBestTimeTransform** out) override {
    *out = &time;
    return kOk;
  }
};

// A TimeDoubleRecognizer over the engine's own decoder factory, connected,
// holding ctx and set to the tiny model's feature type of dims bytes; not
// started. The caller takes the three down.
struct RealFactoryRecognizer {
  DynProgFactory* factory = nullptr;
  TimeDoubleRecognizer* rec = nullptr;
  AudioType* featureType = nullptr;
};

inline void ConnectRealFactoryRecognizer(OOCAllocator& a, IContext* ctx, uint32_t dims, RealFactoryRecognizer* r) {
  ASSERT_FALSE(DynProgFactory::Create(a, a, &r->factory));
  ASSERT_FALSE(OOC_CreateObject(
      a, &r->rec, [](TimeDoubleRecognizer* x) { return x->Init(); }, &a, &a, r->factory));
  ASSERT_FALSE(CreateTinyFeatureType(a, dims, &r->featureType));
  ASSERT_FALSE(r->rec->NotifyConnect());
  ASSERT_FALSE(r->rec->AddContext(ctx)) << err_LastInfo().text;
  ASSERT_FALSE(r->rec->SetAudioType(r->featureType)) << err_LastInfo().text;
}

}  // namespace orvex

#endif

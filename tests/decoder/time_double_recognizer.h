// The engine's recognizer whose only double is the time transform, which
// the result double understands: decoder tests run real decoders inside it.
#ifndef ORVEX_TESTS_DECODER_TIME_DOUBLE_RECOGNIZER_H
#define ORVEX_TESTS_DECODER_TIME_DOUBLE_RECOGNIZER_H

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

}  // namespace orvex

#endif

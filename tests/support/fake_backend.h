// A back end double for the recognizer object: it answers the back end's
// three interfaces, traces what is done to it, turns every received frame
// into a frame of the given output type (the received frame's last byte
// becomes the output's last byte) for its consumer, and starts a second
// pass when told to. RecBfxDoubles makes such a back end and a test
// recognizer for RecPlusBackendFX::Create.
#ifndef ORVEX_TESTS_SUPPORT_FAKE_BACKEND_H
#define ORVEX_TESTS_SUPPORT_FAKE_BACKEND_H

#include <cstdint>
#include <string>
#include <vector>

#include "audio/chain.h"
#include "component/audio_type.h"
#include "recognizer/rec_plus_bfx.h"
#include "frontend/backend/ibackend_fx.h"
#include "support/recognizer_doubles.h"

namespace orvex {

class FakeBackend : public OrvexObject, public IConsumer, public IProducer, public IBackendFx {
 public:
  FakeBackend(OOCAllocator* mem, CallTrace* trace, AudioType* outputType)
      : OrvexObject(mem), trace(trace), outputType(outputType) {}
  Error QueryInterface(uint32_t iid, void** out) override;

  Error SetAudioType(IAudioType* type) override;
  Error Start() override;
  Error Acquisit(const void* frame, uint32_t byteCount, uint32_t* finishReason, ChainEventRecord* event,
                 uint32_t* pending) override;
  Error Break() override;
  Error SetIndexFirstFrame(uint32_t index) override;
  Error NotifyConnect() override;
  Error NotifyDisconnect() override;
  Error SyncEvent(uint32_t code) override;

  Error SetConsumer(IConsumer* c) override;
  Error ReleaseConsumer() override;

  Error LoadAcMod(IAcMod* acmod) override;
  Error UnloadAcMod() override;
  Error StartSecondPassProcessing(uint32_t* started) override;

  CallTrace* trace;
  AudioType* outputType;       // what the consumer receives for a set input type
  IConsumer* consumer = nullptr;
  uint16_t inputFrameSize = 0;     // of the last type received
  IAcMod* loaded = nullptr;
  uint32_t secondPassStarts = 1;  // the answer of StartSecondPassProcessing
  Error loadError = kOk;
  std::vector<uint8_t> lastBytes;  // last byte of every received frame
  std::vector<uint8_t> outFrame;
};

// What RecPlusBackendFX::Create makes while the doubles are installed: the
// fake back end above (or the engine's own back end when realBackend is
// set) and a TestRecognizer over the given doubles. The previous makers come
// back when the object goes.
class RecBfxDoubles {
 public:
  RecBfxDoubles(CallTrace* trace, AudioType* outputType, FakeDistCalc* dist);
  ~RecBfxDoubles();
  RecBfxDoubles(const RecBfxDoubles&) = delete;
  RecBfxDoubles& operator=(const RecBfxDoubles&) = delete;

  CallTrace* trace;
  AudioType* outputType;
  FakeDistCalc* dist;
  FakeBackend* backend = nullptr;      // the last fake one made
  bool realBackend = false;            // make the engine's back end instead of the fake one
  TestRecognizer* recognizer = nullptr;
  uint32_t secondPassStarts = 1;       // given to every back end made
  IDynProgFactory* factory = nullptr;  // when set, the recognizer's instead of the one given

 private:
  static Error MakeBackend(void* user, OOCAllocator& mem, OOCAllocator& own, OrvexObject** out);
  static Error MakeRecognizer(void* user, OOCAllocator& mem, OOCAllocator& own, IDynProgFactory* factory,
                              Recognizer** out);
  RecPlusBackendFXMakers m_makers;
  const RecPlusBackendFXMakers* m_previous;
};

}  // namespace orvex

#endif

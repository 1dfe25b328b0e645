/*
 * Stands in for the back end in an audio chain and gets itself made through RecPlusBackendFX's
 * makers. Chain calls such as Start and Break are written to the trace and passed on to the
 * consumer, or answered with kOk while none is connected; NotifyConnect and NotifyDisconnect stop
 * here. Acquisit leaves no trace entry but keeps the last byte of the frame. A RecBfxDoubles
 * object must be alive while RecPlusBackendFX::Create runs, as its static functions build the
 * objects from its settings.
 */
#include "support/fake_backend.h"

#include <cstring>

#include "frontend/backend/backend_fx.h"

namespace orvex {

// The interfaces are separate bases that can lie at different addresses, so each case casts to the
// one asked for before the pointer becomes void*.
Error FakeBackend::QueryInterface(uint32_t iid, void** out) {
  switch (iid) {
    case VX_IID_ICONSUMER:
      *out = static_cast<IConsumer*>(this);
      return kOk;
    case VX_IID_IPRODUCER:
      *out = static_cast<IProducer*>(this);
      return kOk;
    case VX_IID_IBACKENDFX:
      *out = static_cast<IBackendFx*>(this);
      return kOk;
    default:
      return OrvexObject::QueryInterface(iid, out);
  }
}

Error FakeBackend::SetAudioType(IAudioType* type) {
  trace->push_back("bfx:type " + std::to_string(type->GetFrameSizeBytes()));
  inputFrameSize = type->GetFrameSizeBytes();
  if (consumer == nullptr) return kOk;
  if (type->GetFrameSizeBytes() == 0) {
    AudioType unset(RefAllocator());
    return consumer->SetAudioType(&unset);
  }
  return consumer->SetAudioType(outputType);
}

Error FakeBackend::Start() {
  trace->push_back("bfx:start");
  return consumer != nullptr ? consumer->Start() : kOk;
}

Error FakeBackend::Acquisit(const void* frame, uint32_t byteCount, uint32_t* finishReason, ChainEventRecord* event,
                            uint32_t* pending) {
  const void* out = nullptr;
  uint32_t outBytes = 0;
  // The frame 1, 2, 7 with a 4-byte output type goes on as 0, 0, 0, 7, so the output type must
  // have at least one byte. A null or empty frame goes on as null with 0 bytes.
  if (frame != nullptr && byteCount != 0) {
    const uint8_t last = static_cast<const uint8_t*>(frame)[byteCount - 1];
    lastBytes.push_back(last);
    outFrame.assign(outputType->GetFrameSizeBytes(), 0);
    outFrame.back() = last;
    out = outFrame.data();
    outBytes = static_cast<uint32_t>(outFrame.size());
  }
  if (consumer != nullptr) return consumer->Acquisit(out, outBytes, finishReason, event, pending);
  *finishReason = 0;
  *pending = 0;
  ChainEvent_Clear(event);
  return kOk;
}

Error FakeBackend::Break() {
  trace->push_back("bfx:break");
  return consumer != nullptr ? consumer->Break() : kOk;
}

Error FakeBackend::SetIndexFirstFrame(uint32_t index) {
  trace->push_back("bfx:first " + std::to_string(index));
  return consumer != nullptr ? consumer->SetIndexFirstFrame(index) : kOk;
}

Error FakeBackend::NotifyConnect() {
  trace->push_back("bfx:connect");
  return kOk;
}

Error FakeBackend::NotifyDisconnect() {
  trace->push_back("bfx:disconnect");
  return kOk;
}

Error FakeBackend::SyncEvent(uint32_t code) {
  trace->push_back("bfx:sync " + std::to_string(code));
  return consumer != nullptr ? consumer->SyncEvent(code) : kOk;
}

Error FakeBackend::SetConsumer(IConsumer* c) {
  trace->push_back("bfx:set consumer");
  // A consumer that refuses the connection is not stored. One that joins after the input type
  // arrived is told the output type at once, as it missed SetAudioType.
  VX_TRY(c->NotifyConnect());
  consumer = c;
  return inputFrameSize != 0 ? c->SetAudioType(outputType) : kOk;
}

Error FakeBackend::ReleaseConsumer() {
  trace->push_back("bfx:release consumer");
  IConsumer* c = consumer;
  // Cleared first, so the back end has let go of the consumer even if NotifyDisconnect fails.
  consumer = nullptr;
  return c != nullptr ? c->NotifyDisconnect() : kOk;
}

Error FakeBackend::LoadAcMod(IAcMod* acmod) {
  trace->push_back("bfx:load");
  if (loadError) return loadError;
  loaded = acmod;
  return kOk;
}

Error FakeBackend::UnloadAcMod() {
  trace->push_back("bfx:unload");
  loaded = nullptr;
  return kOk;
}

Error FakeBackend::StartSecondPassProcessing(uint32_t* started) {
  trace->push_back("bfx:second pass");
  *started = secondPassStarts;
  return kOk;
}

RecBfxDoubles::RecBfxDoubles(CallTrace* trace, AudioType* outputType, FakeDistCalc* dist)
    : trace(trace), outputType(outputType), dist(dist), m_makers{this, MakeBackend, MakeRecognizer} {
  // The makers hold a pointer to this object, so it must stay alive until the destructor puts the
  // previous set back. Nested doubles must go in reverse order.
  m_previous = RecPlusBackendFX::SetMakers(&m_makers);
}

RecBfxDoubles::~RecBfxDoubles() { RecPlusBackendFX::SetMakers(m_previous); }

Error RecBfxDoubles::MakeBackend(void* user, OOCAllocator& mem, OOCAllocator&, OrvexObject** out) {
  RecBfxDoubles* self = static_cast<RecBfxDoubles*>(user);
  *out = nullptr;
  if (self->realBackend) {
    BackendFeatureExtractor* real = nullptr;
    VX_TRY(BackendFeatureExtractor::Create(mem, mem, &real));
    *out = real;
    return kOk;
  }
  FakeBackend* b = nullptr;
  VX_TRY(OOC_NewObject(mem, &b, &mem, self->trace, self->outputType));
  // Copied at creation: a later change to the doubles reaches the next back end made, not this
  // one.
  b->secondPassStarts = self->secondPassStarts;
  self->backend = b;
  *out = b;
  return kOk;
}

Error RecBfxDoubles::MakeRecognizer(void* user, OOCAllocator& mem, OOCAllocator&, IDynProgFactory* factory,
                                    Recognizer** out) {
  RecBfxDoubles* self = static_cast<RecBfxDoubles*>(user);
  TestRecognizer* r = nullptr;
  *out = nullptr;
  if (self->factory != nullptr) factory = self->factory;
  VX_TRY(TestRecognizer::Create(mem, factory, self->dist, self->trace, &r));
  self->recognizer = r;
  *out = r;
  return kOk;
}

}  // namespace orvex

#include "recognizer/utterance.h"

namespace orvex {

Error Utterance::Create(OOCAllocator& mem, IAudioTape* tape, Utterance** out) {
  return OOC_NewObject(mem, out, &mem, tape);
}

Utterance::Utterance(OOCAllocator* mem, IAudioTape* tape) : OrvexObject(mem), m_pTape(tape) {
  m_pTape->IncRefCount();
  m_pTape->GetBeginEndTime(&m_beginMs, &m_endMs);
}

Utterance::~Utterance() { m_pTape->DecRefCount(); }

Error Utterance::QueryInterface(uint32_t iid, void** out) {
  if (iid == VX_IID_IUTTERANCE) {
    *out = static_cast<IUtterance*>(this);
    return kOk;
  }
  return OrvexObject::QueryInterface(iid, out);
}

Error AudioChainEvent::Create(OOCAllocator& mem, const VX_STREC_EVENT_INTERFACE* events, void* userData,
                              AudioChainEvent** out) {
  return OOC_NewObject(mem, out, &mem, events, userData);
}

Error AudioChainEvent::Advance(uint32_t* goOn) {
  // The application's own value is not passed on: a failure is named after
  // the callback.
  if (m_pfadvance(m_pUserData, goOn) != VX_OK) return err_GenerateErrorCallback("pfadvance");
  return kOk;
}

Error AudioChainEvent::Event(const ChainEventRecord& record) {
  if (m_pfevent(m_pUserData, record.kind, record.value) != VX_OK) return err_GenerateErrorCallback("pfevent");
  return kOk;
}

}  // namespace orvex

/*
 * Produces a result with no content for a decoder, in the form its kind calls for. The kind is
 * fixed at creation; each Build replaces the held result, and the destructor releases the last
 * one.
 */
#include "decoder/empty_result_builder.h"

#include "interfaces/icontext.h"
#include "result/nbest_result.h"
#include "result/spelled_letters_result.h"

namespace orvex {

Error EmptyResultBuilder::Create(OOCAllocator& mem, OOCAllocator& own, uint32_t dpId, EmptyResultBuilder** out) {
  return OOC_NewObject(mem, out, &own, dpId);
}

EmptyResultBuilder::~EmptyResultBuilder() {
  if (m_pResult != nullptr) m_pResult->DecRefCount();
}

Error EmptyResultBuilder::Build(IDynProg* decoder, uint32_t) {
  if (m_pResult != nullptr) {
    IResult* old = m_pResult;
    // Cleared before the release, so a failed Create below leaves null and not a pointer to the
    // released result.
    m_pResult = nullptr;
    old->DecRefCount();
  }
  IContext* source = decoder != nullptr ? decoder->BorrowContext() : nullptr;
  if (m_dpId == VX_DPID_PASS1SPELL) {
    SpelledLettersResult* r = nullptr;
    VX_TRY(SpelledLettersResult::Create(*m_pAlloc, *m_pAlloc, 0, 0, 0, source, &r));
    m_pResult = r;
    return kOk;
  }
  NBestResult* r = nullptr;
  VX_TRY(NBestResult::Create(*m_pAlloc, *m_pAlloc, 0, source, &r));
  m_pResult = r;
  return kOk;
}

}  // namespace orvex

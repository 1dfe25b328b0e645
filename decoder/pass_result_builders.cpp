/*
 * Fetches a finished result from a decoder through a small interface and holds one reference to it
 * until the next Build or the destructor drops it.
 */
#include "decoder/pass_result_builders.h"

#include "interfaces/iresult.h"

namespace orvex {

namespace {

template <class T>
Error Find(IDynProg* decoder, uint32_t iid, T** out) {
  *out = nullptr;
  void* found = nullptr;
  if (decoder == nullptr || decoder->CastToObject()->QueryInterface(iid, &found) != kOk || found == nullptr)
    return err_GenerateErrorArg("decoder");
  *out = static_cast<T*>(found);
  return kOk;
}

void Drop(IResult** result) {
  if (*result == nullptr) return;
  // The member is cleared before the reference goes, so it never points at a released result.
  IResult* r = *result;
  *result = nullptr;
  r->DecRefCount();
}

}  // namespace

Error SpellDpResultBuilder::Create(OOCAllocator& mem, SpellDpResultBuilder** out) { return OOC_NewObject(mem, out); }

SpellDpResultBuilder::~SpellDpResultBuilder() { Drop(&m_pResult); }

Error SpellDpResultBuilder::Build(IDynProg* decoder, uint32_t) {
  ISpellDpResult* dp = nullptr;
  VX_TRY(Find(decoder, VX_IID_ISPELLDPRESULT, &dp));
  IResult* r = dp->BorrowSpelledLettersResult();
  // The new reference is taken before the old one is dropped, because the decoder may lend the
  // very result already held. A null result is accepted and then lent as null.
  if (r != nullptr) r->IncRefCount();
  Drop(&m_pResult);
  m_pResult = r;
  return kOk;
}

Error SlmDpResultBuilder::Create(OOCAllocator& mem, OOCAllocator& own, SlmDpResultBuilder** out) {
  return OOC_NewObject(mem, out, &own);
}

SlmDpResultBuilder::~SlmDpResultBuilder() { Drop(&m_pResult); }

Error SlmDpResultBuilder::Build(IDynProg* decoder, uint32_t count) {
  ISlmDpResult* dp = nullptr;
  VX_TRY(Find(decoder, VX_IID_ISLMDPRESULT, &dp));
  // Reached only once the decoder is found; a wrong decoder leaves the old result in place.
  Drop(&m_pResult);
  return dp->CreateNBestResult(count, &m_pResult);
}

}  // namespace orvex

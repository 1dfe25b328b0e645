/*
 * Implements the fetching, copy-on-write and buffer layout that views over one source share.
 * FetchWritable gets a state from the source through FSTFetchOrNone and passes it to MakeWritable,
 * so a view can edit the result without changing a state that is also held elsewhere.
 */
#include "fst/views/fst_view.h"

namespace orvex {

Error FSTFetchOrNone(FST* fst, uint32_t id, uint32_t query, FSTState** state) {
  *state = nullptr;
  Error err = fst->FetchState(id, query, state);
  if (err && *state != nullptr) {
    (void)FST::ReturnStateFn(*state);
    *state = nullptr;
  }
  return err;
}

FSTView::FSTView(OOCAllocator* mem, OOCAllocator* heap, FST* source)
    : FST(mem, heap), m_pSource(source) {
  m_pSource->IncRefCount();
}

FSTView::~FSTView() { m_pSource->DecRefCount(); }

Error FSTView::SetStatePool(FSTStatePool* pool) {
  VX_TRY(m_pSource->SetStatePool(pool));
  return FST::SetStatePool(pool);
}

Error FSTView::MakeWritable(FSTState** state) {
  FSTState* shared = *state;
  if (shared->RefCount() <= 1) return kOk;
  FSTState* own = nullptr;
  VX_TRY(m_pPool->PopFSTState(&own));
  Error err = own->Copy(*shared);
  if (err) {
    err_KeepFirst(err, ReturnStateFn(own));
    return err;
  }
  // The count is above 1, so this only lowers it.
  err = ReturnStateFn(shared);
  if (err) {
    err_KeepFirst(err, ReturnStateFn(own));
    return err;
  }
  *state = own;
  return kOk;
}

Error FSTView::FetchWritable(uint32_t id, uint32_t query, FSTState** state) {
  *state = nullptr;
  FSTState* s = nullptr;
  VX_TRY(FSTFetchOrNone(m_pSource, id, query, &s));
  if (s == nullptr) return kOk;
  Error err = MakeWritable(&s);
  if (err) {
    // MakeWritable leaves s unchanged on failure, so its reference has to be given back here.
    err_KeepFirst(err, ReturnStateFn(s));
    return err;
  }
  *state = s;
  return kOk;
}

Error FSTView::FillBufferOverSource(uint8_t* buffer, uint32_t* size) {
  if (buffer == nullptr) {
    uint32_t sourceSize = 0;
    VX_TRY(m_pSource->FillBuffer(nullptr, &sourceSize));
    // Keeps the 32-bit sum with the header size from wrapping.
    if (sourceSize > UINT32_MAX - FSTHeaderSize) return err_GenerateErrorLimit("fst buffer");
    *size = FSTHeaderSize + sourceSize;
    return kOk;
  }
  // On input *size is the buffer's capacity; the source writes behind the header into what
  // remains, and *size ends as the total.
  uint32_t given = *size;
  VX_TRY(FillHeader(buffer, &given));
  uint32_t rest = *size - FSTHeaderSize;
  VX_TRY(m_pSource->FillBuffer(buffer + FSTHeaderSize, &rest));
  *size = FSTHeaderSize + rest;
  return kOk;
}

uint32_t FSTView::SourceMemory() {
  FSTMemoryInfo info = m_pSource->GetMemoryInfo();
  return info.memory + info.external;
}

}  // namespace orvex

// Feeds arbitrary bytes to both readers of the stored syntax FST, the
// buffer reader and the stream reader, which must answer alike. Whatever
// loads is walked through the FST interface, written back (the written
// buffer must read again into the same bytes), then edited: every id,
// link and count the edits work on came from the buffer.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fst_fuzz_walk.h"
#include "fuzz/fuzz_heap.h"
#include "grammar/tools/fst_syntax.h"
#include "platform/stream/random_reader.h"

namespace orvex {

namespace {


void Edit(OOCAllocator& alloc, FSTSyntax* fst, const uint8_t* data, size_t size) {
  const uint32_t n = fst->BaseStateCount();
  if (n == 0) return;
  FSTSequenceElement e[3];
  for (uint32_t k = 0; k < 3; ++k) {
    const int32_t l = size > k ? data[size - 1 - k] % 4 : static_cast<int32_t>(k);
    e[k] = FSTSequenceElement{l, l, 0};
  }
  const uint32_t b = size > 3 ? data[size - 4] % n : 0, t = n - 1;
  (void)fst->AddSequence(b, t, e, 3);
  (void)fst->AddSequence(b, t, e, 2);
  uint32_t states[3] = {0, 0, 0}, found = 0;
  (void)fst->FillOutStateSequence(b, t, e, 3, states, &found);
  const uint32_t offsets[2] = {0, 1};
  uint32_t count = 0, *list = nullptr;
  (void)fst->RemoveSequences(b, t, e, 2, offsets, 2, 1, &count, &list);
  (void)fst->RemoveSequences(b, t, e + 1, 2, offsets, 2, 0, &count, &list);
  alloc.Free(list);
  fst->Squeeze();
  FuzzWalkStates(fst, 4096);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  OOCAllocator alloc(&kCappedFuzzHeap, nullptr);
  FSTSyntax* fst = nullptr;
  const Error err = FSTSyntax::CreateFromBuffer(alloc, alloc, nullptr, data, static_cast<uint32_t>(size), &fst);
  DataSectionRandomReader* reader = nullptr;
  if (!DataSectionRandomReader::CreateOverMemory(alloc, data, static_cast<uint32_t>(size), nullptr, &reader)) {
    FSTSyntax* other = nullptr;
    const Error streamErr = FSTSyntax::CreateFromStream(alloc, alloc, nullptr, reader, &other);
    reader->Release();
    // Only a budget refusal may tell the two apart.
    if (streamErr.code != err.code && streamErr.Kind() != VX_ERRKIND_RESOURCE && err.Kind() != VX_ERRKIND_RESOURCE)
      std::abort();
    if (other != nullptr) other->DecRefCount();
  }
  if (err) return 0;
  FuzzWalkStates(fst, 4096);
  std::vector<uint8_t> first;
  if (FuzzFillBuffer(fst, &first)) {
    FSTSyntax* copy = nullptr;
    const Error again = FSTSyntax::CreateFromBuffer(alloc, alloc, nullptr, first.data(),
                                                    static_cast<uint32_t>(first.size()), &copy);
    if (again.Kind() == VX_ERRKIND_DATA) std::abort();
    if (!again) {
      std::vector<uint8_t> second;
      if (FuzzFillBuffer(copy, &second) && second != first) std::abort();
      copy->DecRefCount();
    }
  }
  Edit(alloc, fst, data, size);
  fst->DecRefCount();
  return 0;
}

}  // namespace orvex

// Feeds arbitrary bytes to the acoustic-model loader and, when a model
// loads, runs the operations that follow stored tables: every tree walk,
// the best-Gaussian search of every tied state, phonetic conversion, state
// sequences and the environment-adaptation archive.
//
// The stream's content-size word and trailing CRC are recomputed first, so
// that mutated inputs reach the section readers (the seeds are whole model
// streams written by the tests).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "acmod/acmod.h"
#include "platform/stream/binblock.h"
#include "platform/stream/byte_order.h"
#include "platform/stream/mem_stream.h"
#include "fuzz_heap.h"

namespace orvex {

namespace {

// The plain heap, refusing single allocations above 64 MiB: stored sizes
// that ask for more take the loader's resource-error path.
constexpr size_t kMaxBlock = size_t{64} << 20;
void* LimitedMalloc(void*, size_t n) { return n > kMaxBlock ? nullptr : std::malloc(n); }
void* LimitedCalloc(void*, size_t c, size_t n) {
  return c != 0 && n > kMaxBlock / c ? nullptr : std::calloc(c, n);
}
void* LimitedRealloc(void*, void* p, size_t n) { return n > kMaxBlock ? nullptr : std::realloc(p, n); }
const VX_HEAP_INTERFACE kLimitedHeap = {LimitedMalloc, LimitedCalloc, LimitedRealloc, FuzzHeapFree};

void Exercise(OOCAllocator& a, AcMod* m) {
  const PhoneticTreeInfo& T = *m->BorrowPhoneticTreeInfo();
  const LangInfo& L = *m->BorrowLangInfo();
  std::vector<uint16_t> out(70000);
  uint32_t units = T.stateCountsSize < 64 ? T.stateCountsSize : 64;
  for (uint16_t u = 0; u < units; ++u) {
    for (uint16_t s = 0; s < T.statesPerUnit; ++s) {
      uint16_t ci = 0, n = 0;
      (void)m->GetCIStateIndex(u, s, &ci);
      if (!m->FillOutLeaveStates(u, s, nullptr, &n)) (void)m->FillOutLeaveStates(u, s, out.data(), &n);
    }
    // A unit with neighbours on both sides for the plain walk.
    uint16_t tri[3] = {static_cast<uint16_t>(u ? u - 1 : 0), u, u};
    uint16_t n = 0;
    for (uint32_t flags = 0; flags < 4; ++flags) {
      (void)m->FillOutStateTrans(tri + 1, 1, flags, out.data(), &n);
      VX_TRANSCRIPTION t{VX_TRANSTYPE_SPEECH_UNITS, tri, 6};
      StateSequence* seq = nullptr;
      if (!m->FetchStateSequence(&t, u, u, static_cast<uint8_t>(flags), &seq)) (void)m->ReturnStateSequence(seq);
    }
    uint16_t cand[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    MultiContextSequence seqs[4];
    uint16_t states[64];
    MultiContextWork w{0, 4, 64, 0, 1, cand, 8, seqs, states};
    (void)m->FillOutMultiTriphoneStateTrans(tri + 1, 3, &w);
  }
  std::vector<uint8_t> feat(L.silenceMeanLength + 1, 0x40);
  std::vector<uint8_t> means(L.silenceMeanLength + 1);
  uint32_t states = L.stateCount < 256 ? L.stateCount : 256;
  for (uint32_t k = 0; k < states; ++k) {
    uint32_t d = 0;
    m->FillBestGaussian(feat.data(), L.phonemeCount + k, means.data(), &d);
  }
  static const char* const kTexts[] = {"ab", "a_b", "'2ba", "a__b##a", "(a|b)"};
  for (const char* t : kTexts) {
    VX_TRANSCRIPTION p{VX_TRANSTYPE_PHONETIC, t, static_cast<uint32_t>(std::strlen(t) + 1)};
    VX_TRANSCRIPTION* su = nullptr;
    uint32_t n = 0;
    if (!m->FetchSpeechUnits(&p, &su, &n)) (void)m->ReturnSpeechUnits(su);
  }
  MemOutStream* out2 = nullptr;
  if (!MemOutStream::Create(a, a, &out2)) {
    StreamOut so{out2->Funcs(), out2->StreamContext(), nullptr};
    if (!m->Archive(so, 0)) {
      const uint8_t* data = nullptr;
      if (!out2->BorrowBuffer(&data)) {
        MemInStream* in = nullptr;
        if (!MemInStream::Create(a, data, out2->GetSize(), &in)) {
          StreamIn si{in->Funcs(), in->StreamContext(), nullptr};
          (void)m->Reset(&si, 0);
          (void)OOC_PlacementDeleteObject(a, in);
        }
      }
    }
    (void)OOC_PlacementDeleteObject(a, out2);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < kBinBlockHeaderSize + 4 || size > 1u << 20) return 0;
  // An exactly sized copy, so a read past the stream shows.
  std::vector<uint8_t> bytes(input, input + size);
  uint32_t n = static_cast<uint32_t>(size) - 4;
  vx_PutU32LE(&bytes[32], n - kBinBlockHeaderSize);
  vx_PutU32LE(&bytes[n], vx_Crc32(0, bytes.data(), n));
  OOCAllocator a(&kLimitedHeap, nullptr);
  BinBlockStreamReader* r = nullptr;
  if (BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), static_cast<uint32_t>(size), 0, &r)) return 0;
  AcMod* m = nullptr;
  if (!AcMod::CreateFromReader(a, a, r, &m)) {
    Exercise(a, m);
    m->DecRefCount();
  }
  r->DecRefCount();
  return 0;
}

}  // namespace orvex

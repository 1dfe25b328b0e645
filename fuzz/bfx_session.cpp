// Feeds arbitrary bytes to the back end as its session data: the buffer is
// restored into a 16 kHz back-end architecture built with the real blocks
// (the DCT switch's and the CMS's records), a few frames of the combiner's
// level then run through CMS and LDA with the restored statistics, and the
// session is collected again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "frontend/backend/backend_fx.h"
#include "frontend/backend/dct_switch.h"
#include "frontend/backend/stackers.h"
#include "frontend/fx_session.h"
#include "fuzz_heap.h"

namespace orvex {

namespace {

constexpr uint16_t kLdaRows = 24;
constexpr uint32_t kFrameBytes = 2 * 42;
int16_t gLda[kLdaRows * 40];

uint32_t Send(TosSender* s, uint32_t message, TosArg a1 = 0, TosArg a2 = 0) { return _tosControl(s, message, a1, a2); }

void Run(OOCAllocator& a, const uint8_t* data, uint32_t size) {
  for (uint32_t i = 0; i < kLdaRows * 40; ++i) gLda[i] = static_cast<int16_t>((i * 37) % 200 - 100);
  FxInfo info;
  info.sampleFreq = 16000;
  info.frameShift = 160;
  info.featureVariant = 1;
  info.ldaRows = kLdaRows;
  info.ldaCols = 40;
  info.ldaProductShift = 8;
  info.ldaOutputShift = 2;
  info.ldaMatrix = reinterpret_cast<const uint8_t*>(gLda);
  TosArchitecture arch{};
  BfxArchHost host;
  host.constructors = kBfxBlockConstructors;
  if (bfxArchInit(&arch, &host, &a, 16000)) return;
  TosSender s{&arch, kTosHostNumber};
  const StreamRecord streams[] = {{stream::kCombiner, 2, 42}};
  const uint16_t mask = stream::kLda;
  std::vector<uint8_t> buffer(data, data + size);
  FxSessionCursor put{buffer.data(), size, 0};
  if (Send(&s, bfxmsg::iARCHI_LOAD_LANGUAGE, reinterpret_cast<TosArg>(&info)) == 0 &&
      Send(&s, bfxmsg::iARCHI_SETINPUTFEATURES, reinterpret_cast<TosArg>(streams), 1) == 0 &&
      Send(&s, bfxmsg::iARCHI_STACKER_SET_PARAM, reinterpret_cast<TosArg>(&mask)) == 0) {
    qQueueReDimension(host.outputQueue, kFrameBytes);
    (void)Send(&s, bfxmsg::iARCHI_PUT_SESSION, reinterpret_cast<TosArg>(&put));
    if (Send(&s, bfxmsg::iARCHI_NEW_UTTERANCE) == 0) {
      // Frames made of the input bytes, so that the levels and extremes
      // the statistics meet vary with it.
      for (uint32_t f = 0; f < 24; ++f) {
        auto* frame = static_cast<uint8_t*>(qEnQueueOne(host.outputQueue));
        if (frame == nullptr) break;
        for (uint32_t i = 0; i < kFrameBytes; ++i) frame[i] = size != 0 ? data[(f * kFrameBytes + i) % size] : 0;
        if (tosRun(&arch, nullptr) != 0) break;
        while (qDeQueueOne(host.inputQueue, host.inputReader) != nullptr) {
        }
        qFreeUnusedElemements(host.inputQueue);
      }
      (void)Send(&s, bfxmsg::iARCHI_STOPRUNNING);
    }
    FxSessionCursor sizing{nullptr, 0, 0};
    if (Send(&s, bfxmsg::iARCHI_GET_SESSION, reinterpret_cast<TosArg>(&sizing)) == 0) {
      std::vector<uint8_t> out(sizing.size);
      FxSessionCursor get{out.data(), sizing.size, 0};
      (void)Send(&s, bfxmsg::iARCHI_GET_SESSION, reinterpret_cast<TosArg>(&get));
    }
  }
  (void)tosDestruct(&arch);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 16) return 0;
  OOCAllocator a(&kFuzzHeap, nullptr);
  Run(a, data, static_cast<uint32_t>(size));
  return 0;
}

}  // namespace orvex

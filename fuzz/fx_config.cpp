// Feeds arbitrary bytes to the front-end configuration readers: as a whole
// stream, and cut into header, LDA, VTLN and FMMI sections (the stream's
// CRC would otherwise keep most inputs away from the section readers).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "frontend/fx_config.h"
#include "platform/stream/mem_stream.h"
#include "fuzz_heap.h"

namespace orvex {

namespace {

// Touches every byte the record claims, so a claim past a buffer shows.
uint32_t Touch(const uint8_t* p, uint64_t n) {
  uint32_t sum = 0;
  for (uint64_t i = 0; i < n; ++i) sum += p[i];
  return sum;
}

void Use(OOCAllocator& a, FxConfig* cfg) {
  const FxInfo* i = cfg->BorrowFxInfo();
  volatile uint32_t sink = cfg->GetFrameShiftMs();
  if (i->ldaMatrix != nullptr) sink = sink + Touch(i->ldaMatrix, 2ull * i->ldaRows * i->ldaCols);
  if (i->vtln != nullptr) {
    const VtlnInfo& v = *i->vtln;
    sink = sink + Touch(v.matrixA, 2ull * v.rowsA * v.cols) + Touch(v.matrixB, 2ull * v.rowsB * v.cols);
    for (uint16_t r = 0; r < v.rowsB; ++r) sink = sink + Touch(v.runs[r], 2ull * (v.runLengths[2 * r] | v.runLengths[2 * r + 1] << 8));
    for (uint16_t g = 0; g < v.groupCount; ++g)
      for (uint16_t e = 0; e < v.entriesPerGroup; ++e) sink = sink + Touch(v.entryData[g][e], v.rowsA + v.rowsB);
  }
  if (i->fmmi != nullptr) {
    const FmmiInfo& f = *i->fmmi;
    uint64_t nm = uint64_t{f.fmmiDim} * f.fmmiGaussians;
    sink = sink + Touch(f.gaussMeans, nm) + Touch(f.gaussPrecisions, nm) + Touch(f.gaussScales, 2 * nm) +
           Touch(f.gaussConsts, 4ull * f.fmmiGaussians) + Touch(f.levelValues, 2ull * f.fmmiDim * f.fmmiLevels) +
           Touch(f.levelIndexes, f.countIndexes) +
           Touch(f.spreadMatrix, 2ull * f.fmmiInner * f.fmmiSpan * f.fmmiDim);
  }
  (void)sink;
  FxConfig* copy = nullptr;
  if (!FxConfig::CreateFromIFxConfig(a, a, cfg, &copy)) {
    uint32_t compatible = 0;
    (void)copy->Include(cfg, &compatible);
    copy->DecRefCount();
  }
}

uint8_t* Copy(OOCAllocator& a, const uint8_t* p, uint32_t n) {
  if (n == 0) return nullptr;
  uint8_t* b = nullptr;
  if (a.MallocArray(n, &b)) return nullptr;
  std::memcpy(b, p, n);
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  OOCAllocator a(&kFuzzHeap, nullptr);
  MemInStream* in = nullptr;
  if (!MemInStream::Create(a, data, static_cast<uint32_t>(size), &in)) {
    StreamIn si{in->Funcs(), in->StreamContext(), nullptr};
    FxConfig* cfg = nullptr;
    Error e = FxConfig::CreateFromStream(a, a, si, &cfg);
    if (!e) {
      Use(a, cfg);
      cfg->DecRefCount();
    } else if (e.Kind() == VX_ERRKIND_INTERNAL) {
      std::abort();  // a stream's faults are data or version errors
    }
    (void)OOC_PlacementDeleteObject(a, in);
  }
  // Sections: four length bytes, then the header, LDA, VTLN and FMMI bytes.
  if (size < 4) return 0;
  uint32_t lens[4];
  uint32_t pos = 4;
  for (int k = 0; k < 4; ++k) {
    uint32_t want = k == 3 ? static_cast<uint32_t>(size) - pos : data[k] * 4u;
    lens[k] = want < size - pos ? want : static_cast<uint32_t>(size) - pos;
    pos += lens[k];
  }
  FxConfigSections s;
  const uint8_t* p = data + 4;
  s.headerVersion = (data[0] & 1) ? kFxHeaderVersionOld : kFxHeaderVersion;
  s.header = Copy(a, p, lens[0]);
  s.headerSize = s.header ? lens[0] : 0;
  p += lens[0];
  s.lda = Copy(a, p, lens[1]);
  s.ldaSize = s.lda ? lens[1] : 0;
  p += lens[1];
  s.vtln = Copy(a, p, lens[2]);
  s.vtlnSize = s.vtln ? lens[2] : 0;
  p += lens[2];
  s.fmmi = Copy(a, p, lens[3]);
  s.fmmiSize = s.fmmi ? lens[3] : 0;
  FxConfig* cfg = nullptr;
  if (!FxConfig::CreateFromSections(a, a, &s, &cfg)) {
    Use(a, cfg);
    cfg->DecRefCount();
  }
  return 0;
}

}  // namespace orvex

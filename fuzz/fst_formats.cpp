// Feeds arbitrary bytes to the stored-FST readers. The first byte chooses
// the way in: 0 the factory over the rest (every class it reads in memory:
// flat, compact, packed, packed2, field syntax and the build buffer),
// 1 the compact reader over blocks whose size the second byte gives, 2 the
// flat base reader alone, 3 the factory followed by every writer: what a
// writer makes of the loaded FST must read back, 4 the in-memory and the
// on-demand reader of the stored class (flat, compact, packed, packed2 or
// field syntax) over the same bytes: what the on-demand one loads the
// in-memory one must load, and both must give the same reads or the same
// errors. Whatever loads is walked from its initial state under every query
// mask, and every fetched state's arcs are read.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

#include "fst/formats/fst_compact.h"
#include "fst/formats/fst_field_syntax.h"
#include "fst/formats/fst_factory.h"
#include "fst/formats/fst_flat.h"
#include "fst/formats/fst_packed.h"
#include "fst/formats/fst_packed2.h"
#include "fst/formats/fst_stream_builders.h"
#include "fst/formats/fst_streamed.h"
#include "fst/fst_state.h"
#include "fuzz/fst_same_reads.h"
#include "fuzz/fuzz_heap.h"

namespace orvex {

namespace {

constexpr uint32_t kMaxStates = 4000;

void Touch(const FSTState* s) {
  volatile uint32_t sum = 0;
  for (uint32_t k = 0; k < s->nbrEpsilonArcs; ++k) sum = sum + s->epsilonArcs[k].target + s->epsilonArcs[k].weight;
  for (uint32_t k = 0; k < s->nbrArcs; ++k) sum = sum + s->arcs[k].target + s->arcs[k].input;
}

void Walk(FST* fst) {
  uint32_t initial = FSTNoStateId;
  if (fst->GetInitialStateId(&initial) || initial == FSTNoStateId) return;
  std::set<uint32_t> seen{initial};
  std::vector<uint32_t> stack{initial};
  while (!stack.empty() && seen.size() < kMaxStates) {
    const uint32_t id = stack.back();
    stack.pop_back();
    uint32_t flags = 0;
    FSTWeight weight = 0;
    (void)fst->GetStateFlags(id, &flags);
    (void)fst->GetFinalStateWeight(id, &weight);
    for (uint32_t query : {1u, 2u, 4u, 6u}) {
      FSTState* s = nullptr;
      if (!fst->FetchState(id, query, &s) && s != nullptr) {
        Touch(s);
        if (FST::ReturnStateFn(s)) std::abort();
      }
    }
    FSTState* s = nullptr;
    if (fst->FetchState(id, FSTQueryAny, &s) || s == nullptr) continue;
    Touch(s);
    for (uint32_t k = 0; k < s->nbrEpsilonArcs + s->nbrArcs; ++k) {
      const FSTArc& a = k < s->nbrEpsilonArcs ? s->epsilonArcs[k] : s->arcs[k - s->nbrEpsilonArcs];
      if (seen.insert(a.target).second) stack.push_back(a.target);
    }
    if (FST::ReturnStateFn(s)) std::abort();
  }
  uint32_t size = 0;
  if (!fst->FillBuffer(nullptr, &size) && size <= kFuzzMaxBlock) {
    std::vector<uint8_t> copy(size);
    (void)fst->FillBuffer(copy.data(), &size);
  }
}

// Each writer over fst; a buffer it makes must read back and walk.
template <class Reader>
void Rewrite(OOCAllocator& alloc, FST* fst) {
  Reader* r = nullptr;
  if (Reader::CreateFromFST(alloc, alloc, fst, &r)) return;
  std::vector<uint8_t> bytes;
  uint32_t size = 0;
  if (r->FillBuffer(nullptr, &size)) std::abort();
  bytes.resize(size);
  if (r->FillBuffer(bytes.data(), &size)) std::abort();
  Walk(r);
  r->DecRefCount();
  FST* again = nullptr;
  if (FSTCreateFromBuffer(alloc, nullptr, size, bytes.data(), nullptr, &again)) std::abort();
  Walk(again);
  again->DecRefCount();
}

template <class Builder>
void Stream(OOCAllocator& alloc, FST* fst) {
  Builder* b = nullptr;
  if (Builder::Create(alloc, alloc, &b)) return;
  if (!b->ConvertFST(fst)) {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (b->BorrowBuffer(&data, &size)) std::abort();
    FST* again = nullptr;
    if (FSTCreateFromBuffer(alloc, nullptr, size, data, nullptr, &again)) std::abort();
    Walk(again);
    again->DecRefCount();
  }
  if (OOC_PlacementDeleteObject(alloc, b)) (void)OOC_PlacementDeleteObject(alloc, b);
}

void RewriteAll(OOCAllocator& alloc, FST* fst) {
  Rewrite<FSTFlat>(alloc, fst);
  Rewrite<FSTCompact>(alloc, fst);
  Rewrite<FSTPacked>(alloc, fst);
  Rewrite<FSTPacked2>(alloc, fst);
  Rewrite<FSTFieldSyntax>(alloc, fst);
  Stream<FSTFlatBuilder>(alloc, fst);
  Stream<FSTCompactBuilder>(alloc, fst);
}

// The same bytes in memory and on demand.
template <class Memory, class OnDemand>
void Differ(OOCAllocator& alloc, const uint8_t* bytes, uint32_t n) {
  DataSectionRandomReader* reader = nullptr;
  if (DataSectionRandomReader::CreateOverMemory(alloc, bytes, n, nullptr, &reader)) return;
  OnDemand* streamed = nullptr;
  Memory* memory = nullptr;
  const Error onDemandErr = OnDemand::Create(alloc, alloc, nullptr, reader, &streamed);
  const Error memoryErr = Memory::Create(alloc, alloc, nullptr, n, bytes, nullptr, &memory);
  reader->DecRefCount();
  if (!onDemandErr && memoryErr && memoryErr.Kind() != VX_ERRKIND_RESOURCE) std::abort();
  // Packed readers have no largest id: they are compared over the first ids.
  if (!onDemandErr && !memoryErr && !SameReads(memory, streamed, n < kMaxStates ? n : kMaxStates).empty()) std::abort();
  if (streamed != nullptr) streamed->DecRefCount();
  if (memory != nullptr) memory->DecRefCount();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 0x7FFFFFFF) return 0;
  OOCAllocator alloc(&kCappedFuzzHeap, nullptr);
  const uint8_t way = data[0];
  const uint8_t* rest = data + 1;
  const uint32_t n = static_cast<uint32_t>(size - 1);
  FST* fst = nullptr;
  std::vector<std::vector<uint8_t>> blocks;
  std::vector<uint8_t*> table;
  switch (way) {
    case 0:
    case 3:
      if (FSTCreateFromBuffer(alloc, nullptr, n, rest, nullptr, &fst)) fst = nullptr;
      break;
    case 1: {
      if (n < 1) return 0;
      const uint32_t blockSize = 4u * (11u + rest[0]);
      const uint32_t total = n - 1;
      for (uint32_t at = 0; at < total; at += blockSize)
        blocks.emplace_back(rest + 1 + at, rest + 1 + (total - at < blockSize ? total : at + blockSize));
      if (blocks.empty()) blocks.emplace_back();
      for (auto& b : blocks) table.push_back(b.data());
      FSTCompact* c = nullptr;
      if (!FSTCompact::CreateFromBuffers(alloc, alloc, nullptr, total, blockSize, table.data(), nullptr, &c)) fst = c;
      break;
    }
    case 2: {
      FSTFlat* f = nullptr;
      if (!FSTFlat::Create(alloc, alloc, nullptr, n, rest, nullptr, &f)) fst = f;
      break;
    }
    case 4:
      switch (n >= 12 ? vx_GetU32LE(rest + 8) : 0) {
        case FSTClassCompact:
          Differ<FSTCompact, FSTStreamedCompact>(alloc, rest, n);
          break;
        case FSTClassPacked:
          Differ<FSTPacked, FSTStreamedPacked>(alloc, rest, n);
          break;
        case FSTClassPacked2:
          Differ<FSTPacked2, FSTStreamedPacked2>(alloc, rest, n);
          break;
        case FSTClassFieldSyntax:
          Differ<FSTFieldSyntax, FSTStreamedFieldSyntax>(alloc, rest, n);
          break;
        default:
          Differ<FSTFlat, FSTStreamedFlat>(alloc, rest, n);
      }
      return 0;
    default:
      return 0;
  }
  if (fst != nullptr) {
    Walk(fst);
    if (way == 3) RewriteAll(alloc, fst);
    fst->DecRefCount();
  }
  return 0;
}

}  // namespace orvex

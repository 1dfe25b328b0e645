// Feeds scripted matcher results through a callback-matcher context's
// BuildMatcherFst. An input is a u32 model size, the model stream, a u32
// matcher stream size, the matcher stream (the seeds, written by the ICF
// tests, hold the tiny test model and a matcher stream exporting "<r>"),
// then the script the callbacks answer from:
//   u8 flags: bit 0 the application gives up, bits 1-3 the callback that
//      fails (1 to 6 in call order, 0 none);
//   then matcher results, each a u8 item count (mod 8) and its items:
//      u8 kind (mod 6, 5 standing for a kind past 4), u8 orthography (mod 8,
//      one of a small table, 7 none), u8 user id, u8 transcription count
//      (mod 3), and per transcription a u8 type (mod 3: HMM state ids,
//      speech units, a type the model refuses), a u8 unit count (mod 5) and
//      that many u8 units.
// A built FST is walked, and the string and user id of every output label
// is asked of the context.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "acmod/acmod.h"
#include "acmod/hmmdict.h"
#include "decoder/fst/fst_nbest.h"
#include "fst/fst.h"
#include "fst/fst_state.h"
#include "fuzz_heap.h"
#include "orvex/vx_acmod.h"
#include "platform/stream/binblock.h"
#include "platform/stream/byte_order.h"
#include "result/spelled_letters_result.h"
#include "secondpass/matcher/cb_matcher_context.h"

namespace orvex {

namespace {

const char* const kOrthographies[8] = {"a", "b", "c", "<t>", "</t>", "<r>", "<x>", nullptr};

struct Script {
  struct Item {
    uint32_t kind;
    const char* orth;
    uint32_t user;
    std::vector<std::vector<uint16_t>> units;
    std::vector<uint32_t> types;
  };
  std::vector<std::vector<Item>> results;
  bool giveUp = false;
  uint32_t failing = 0;  // 1 to 6, in call order below
  size_t next = 0;
  std::vector<std::vector<::VX_TRANSCRIPTION>> trans;
  std::vector<VX_CBMATCHER_ITEM> items;

  static Script* Of(void* inst) { return static_cast<Script*>(inst); }
  static Error Give(void* inst, IResult*, const FSTNBestResult*, IContext*) {
    return Of(inst)->failing == 1 ? err_GenerateErrorCallback("pfgiveresults") : Error(kOk);
  }
  static int Advance(void* inst, uint32_t* advance, uint32_t) {
    *advance = Of(inst)->giveUp ? 0 : 1;
    return Of(inst)->failing == 2;
  }
  static int HasNext(void* inst, uint32_t* hasNext) {
    *hasNext = Of(inst)->next < Of(inst)->results.size() ? 1 : 0;
    return Of(inst)->failing == 3;
  }
  static int Next(void* inst) { return Of(inst)->failing == 4; }
  static int Borrow(void* inst, const VX_CBMATCHER_ITEM** out, uint32_t* count) {
    Script* s = Of(inst);
    const std::vector<Item>& r = s->results[s->next++];
    s->trans.assign(r.size(), {});
    s->items.assign(r.size(), VX_CBMATCHER_ITEM{});
    for (size_t i = 0; i < r.size(); ++i) {
      for (size_t k = 0; k < r[i].units.size(); ++k)
        s->trans[i].push_back(::VX_TRANSCRIPTION{r[i].types[k], r[i].units[k].data(),
                                                 uint32_t(2 * r[i].units[k].size())});
      s->items[i].kind = r[i].kind;
      s->items[i].terminal = ::VX_TERMINAL{r[i].orth, r[i].user, s->trans[i].empty() ? nullptr : s->trans[i].data(),
                                           uint32_t(s->trans[i].size())};
    }
    *out = s->items.empty() ? nullptr : s->items.data();
    *count = uint32_t(s->items.size());
    return s->failing == 5;
  }
  static int Finished(void* inst) { return Of(inst)->failing == 6; }
};

// Reads the script; a cut item ends it.
void Decode(const uint8_t* p, size_t n, Script* s) {
  size_t at = 0;
  auto byte = [&](uint32_t* v) {
    if (at >= n) return false;
    *v = p[at++];
    return true;
  };
  uint32_t flags = 0;
  if (!byte(&flags)) return;
  s->giveUp = flags & 1;
  s->failing = (flags >> 1) & 7;
  static const uint32_t kTypes[3] = {2, 8, 3};
  uint32_t count = 0;
  while (s->results.size() < 64 && byte(&count)) {
    std::vector<Script::Item> result;
    for (uint32_t i = 0; i < count % 8; ++i) {
      uint32_t kind = 0, orth = 0, user = 0, nt = 0;
      if (!byte(&kind) || !byte(&orth) || !byte(&user) || !byte(&nt)) return;
      Script::Item item{kind % 6 == 5 ? 9u : kind % 6, kOrthographies[orth % 8], user, {}, {}};
      for (uint32_t k = 0; k < nt % 3; ++k) {
        uint32_t type = 0, len = 0;
        if (!byte(&type) || !byte(&len)) return;
        std::vector<uint16_t> units;
        for (uint32_t u = 0; u < len % 5; ++u) {
          uint32_t v = 0;
          if (!byte(&v)) return;
          units.push_back(uint16_t(v));
        }
        item.types.push_back(kTypes[type % 3]);
        item.units.push_back(units);
      }
      result.push_back(item);
    }
    s->results.push_back(result);
  }
}

void Walk(FST* fst, CbMatcherContext* ctx) {
  uint32_t initial = FSTNoStateId;
  if (fst->GetInitialStateId(&initial) || initial == FSTNoStateId) return;
  std::vector<uint32_t> queue{initial};
  std::vector<uint8_t> seen;
  for (size_t head = 0; head < queue.size() && queue.size() < 4096; ++head) {
    const uint32_t id = queue[head];
    FSTState* s = nullptr;
    if (fst->FetchState(id, FSTQueryAny, &s) || s == nullptr) continue;
    for (uint32_t pass = 0; pass < 2; ++pass) {
      const FSTArc* arcs = pass == 0 ? s->arcs : s->epsilonArcs;
      const uint32_t count = pass == 0 ? s->nbrArcs : s->nbrEpsilonArcs;
      for (uint32_t k = 0; k < count; ++k) {
        const uint32_t t = arcs[k].target;
        if (t >= seen.size()) seen.resize(size_t(t) + 1, 0);
        if (!seen[t]) {
          seen[t] = 1;
          queue.push_back(t);
        }
        if (arcs[k].output <= 0) continue;
        const char* text = nullptr;
        if (!ctx->FetchString(uint32_t(arcs[k].output), &text)) (void)ctx->ReturnString(text);
        uint32_t high = 0, low = 0;
        (void)ctx->GetUserID(uint32_t(arcs[k].output), &high, &low);
      }
    }
    (void)FST::ReturnStateFn(s);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const uint32_t modelSize = vx_GetU32LE(data);
  if (modelSize > size - 8) return 0;
  const uint32_t streamSize = vx_GetU32LE(data + 4 + modelSize);
  if (streamSize > size - 8 - modelSize) return 0;
  const uint8_t* model = data + 4;
  const uint8_t* stream = model + modelSize + 4;
  Script script;
  Decode(stream + streamSize, size - 8 - modelSize - streamSize, &script);

  OOCAllocator a(&kCappedFuzzHeap, nullptr);
  BinBlockStreamReader* r = nullptr;
  AcMod* acmod = nullptr;
  if (BinBlockStreamReader::CreateFromBuffer(a, a, model, modelSize, 0, &r)) return 0;
  const Error loaded = AcMod::CreateFromReader(a, a, r, &acmod);
  r->DecRefCount();
  if (loaded) return 0;
  CbMatcherContext* ctx = nullptr;
  hmmdict* dict = nullptr;
  SpelledLettersResult* first = nullptr;
  if (!BinBlockStreamReader::CreateFromBuffer(a, a, stream, streamSize, 0, &r)) {
    (void)CbMatcherContext::Create(a, a, acmod, *r, &ctx);
    r->DecRefCount();
  }
  SpelledLettersLetter letter{-1, "a", 0, 0};
  if (ctx != nullptr && !hmmdict::Create(a, acmod, 0, 16, 16, &dict) &&
      !SpelledLettersResult::Create(a, a, 1, 0, 0, nullptr, &first) &&
      !first->AddLettersToSegment(0, &letter, 1, 0, 10)) {
    first->Complete();
    FSTNBestWord word{};
    word.end = 10;
    const FSTNBestResult sequence{0, 0, 1, &word};
    FST* fst = nullptr;
    if (!ctx->SetCallbacks(CbMatcherCallbacks{Script::Give, Script::Borrow, Script::Advance, Script::Finished,
                                              Script::HasNext, Script::Next},
                           &script, nullptr) &&
        !ctx->InitBuildMatcherFst() && !ctx->BuildMatcherFst(first, &sequence, nullptr, dict, nullptr, &fst) &&
        fst != nullptr) {
      Walk(fst, ctx);
      fst->DecRefCount();
    }
  }
  if (first != nullptr) first->DecRefCount();
  if (dict != nullptr) hmmdict::Free(dict);
  if (ctx != nullptr) ctx->DecRefCount();
  acmod->DecRefCount();
  return 0;
}

}  // namespace orvex

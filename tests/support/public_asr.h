// A recognition component on a base component's TestHeap, with a model
// made by vx_CreateAcMod from a model stream's bytes, and context streams
// loaded through vx_CreateCtx and vx_CreateCtxWithStringPool on it: the
// components an application's calls go through.
#ifndef ORVEX_TESTS_SUPPORT_PUBLIC_ASR_H
#define ORVEX_TESTS_SUPPORT_PUBLIC_ASR_H

#include <cstdint>
#include <vector>

#include "orvex/vx_acmod.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_context.h"
#include "support/fake_string_pool.h"
#include "support/faulty_in.h"
#include "support/test_component.h"

namespace orvex {

struct PublicAsr {
  // Starts the component and loads the model; the first failure's error.
  VX_ERROR Start(const std::vector<uint8_t>& model) {
    VX_ERROR e = vx_InitAsr(fx.hBase, TestHeap::Interface(), fx.heap.Instance(), &hAsr);
    if (e != VX_OK) return e;
    FaultyIn in{&model, model.size()};
    return vx_CreateAcMod(hAsr, &FaultyIn::Funcs(), &in, nullptr, 0, &hAcMod);
  }
  // Closes the model and terminates the component; the first failure's error.
  VX_ERROR Stop() {
    VX_ERROR e = vx_ObjClose(&hAcMod);
    const VX_ERROR t = vx_ComponentTerminate(&hAsr);
    return e != VX_OK ? e : t;
  }
  VX_ERROR Load(const std::vector<uint8_t>& bytes, VX_HOBJ* h) {
    FaultyIn in{&bytes, bytes.size()};
    return vx_CreateCtx(hAsr, &FaultyIn::Funcs(), &in, nullptr, 0, hAcMod, h);
  }
  VX_ERROR LoadWithPool(const std::vector<uint8_t>& bytes, FakeStringPool& pool, VX_HOBJ* h) {
    FaultyIn in{&bytes, bytes.size()};
    return vx_CreateCtxWithStringPool(hAsr, &FaultyIn::Funcs(), &in, nullptr, 0, &FakeStringPool::Interface(), &pool,
                                      hAcMod, h);
  }

  BaseComponentFixture fx;
  VX_OBJ hAsr{}, hAcMod{};
};

}  // namespace orvex

#endif

// A test FST context: the engine's FST decoder reads its search transducer
// (a test's FSTBuild) and HMM dictionary through the FST-context decoder
// interface; its parameters are a FakeConfig preset to values that prune
// nothing, which tests change as they need.
#ifndef ORVEX_TESTS_SUPPORT_FST_GRAMMAR_CONTEXT_H
#define ORVEX_TESTS_SUPPORT_FST_GRAMMAR_CONTEXT_H

#include "context/fst/ictx_fst.h"
#include "decoder/dp_base.h"
#include "decoder/fst/fst_search.h"
#include "fst/fst.h"
#include "support/recognizer_doubles.h"

namespace orvex {

// A context whose search transducer is an FSTBuild over an HMM dictionary.
class GrammarContext : public FakeContext, public ICtxFst {
 public:
  GrammarContext() : FakeContext(VX_DPID_FST, "grammar") {
    acmod = &model;
    auto& p = config.params;
    p[kFstParamAccuracy] = 1000000;
    p[kFstParamBeam] = 10000;
    p[kFstParamMaxNBest] = 10;
    p[kFstParamSinglePass] = 1;
    p[kFstParamSecondPassNBest] = 5;
    p[kFstParamStored] = 2000;
    p[kFstParamLatticeBeam] = 1000000;
    p[kFstParamGrammarWeight] = 100;
    p[kDpParamTrailingSilenceMs] = 0;
  }
  void* GetDpInterface() override { return static_cast<ICtxFst*>(this); }
  hmmdict* BorrowHmmDict() override { return dict; }
  FST* BorrowAndResetFst(Error* error) override {
    *error = fst->Reset();
    return fst;
  }
  IEINameInfo* BorrowEINameInfo() override { return nameInfo; }
  IExtInfo* BorrowIExtInfo() override { return nullptr; }
  Error HasStartRule(uint32_t* flag) override {
    *flag = 0;
    return kOk;
  }
  Error SetNBestResult(INBestResult*) override { return kOk; }
  INBestResult* BorrowNBestResult() override { return nullptr; }

  StubAcMod model;
  FST* fst = nullptr;
  hmmdict* dict = nullptr;
  IEINameInfo* nameInfo = nullptr;  // none unless a test lends one
};

}  // namespace orvex

#endif

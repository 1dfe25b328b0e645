// Results filled by hand, behind public handles of an ASR-typed component,
// over a context that lends a result source.
#ifndef ORVEX_TESTS_RESULT_RESULT_FIXTURE_H
#define ORVEX_TESTS_RESULT_RESULT_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "component/asr_component.h"
#include "interfaces/iresult.h"
#include "orvex/vx_result.h"
#include "platform/handle.h"
#include "result/nbest_result.h"
#include "support/recognizer_doubles.h"
#include "support/test_component.h"

namespace orvex {

// A context that lends itself as the result source of its results.
class SourceContext : public FakeContext, public IResultSource {
 public:
  SourceContext() {
    config.params[VX_CTXPARAM_CONF_ACCEPT] = 5000;
    config.params[VX_CTXPARAM_CONF_REJECT] = 3000;
  }
  IResultSource* CastToIResultSource() override { return this; }
  OrvexObject* CastToIOrvexObject() override { return object; }
  bool HasAcMod() override { return acmod != nullptr; }
  IAcMod* BorrowIAcMod() override { return acmod; }
  uint32_t GetComponentId() override { return VX_ASR_COMPONENT_TYPE; }
  OrvexObject* object = nullptr;
};

// A context behind a public handle: it answers the context interface and,
// when given, one further id.
class HandleContext : public OrvexObject {
 public:
  explicit HandleContext(OOCAllocator* mem, uint32_t extraId = 0) : OrvexObject(mem), extraId(extraId) {}
  Error QueryInterface(uint32_t iid, void** out) override {
    if (iid == VX_IID_ICONTEXT || (extraId != 0 && iid == extraId)) {
      *out = static_cast<IContext*>(&ctx);
      return kOk;
    }
    return OrvexObject::QueryInterface(iid, out);
  }
  uint32_t extraId;
  SourceContext ctx;
};

// One word of a hand-built hypothesis: a terminal unless tag is set.
struct HandWord {
  const char* orth = nullptr;
  bool tag = false;
  uint32_t idHigh = kNoIdWord;
  uint32_t idLow = kNoIdWord;
  uint32_t beginMs = 0;
  uint32_t endMs = 0;
};

inline HandWord T(const char* orth) { return HandWord{orth, false}; }
inline HandWord TId(const char* orth, uint32_t low) { return HandWord{orth, false, 0, low}; }
inline HandWord Tag(const char* name) { return HandWord{name, true}; }
inline HandWord TagId(const char* name, uint32_t low) { return HandWord{name, true, 0, low}; }

// A copy of text on the result's allocator (the result frees it).
inline Error DupText(OOCAllocator& a, const char* text, const char** out) {
  *out = nullptr;
  if (text == nullptr) return kOk;
  char* p = nullptr;
  VX_TRY(a.MallocArray(std::strlen(text) + 1, &p));
  std::memcpy(p, text, std::strlen(text) + 1);
  *out = p;
  return kOk;
}
inline const char* Dup(OOCAllocator& a, const char* text) {
  const char* p = nullptr;
  return DupText(a, text, &p) ? nullptr : p;
}

// Appends a hypothesis with these words; null when the result is full.
inline Error AddHandHypothesis(NBestResult* r, const std::vector<HandWord>& words, uint32_t conf = 0,
                               int32_t score = 0, NBestHypothesis** out = nullptr) {
  NBestHypothesis* h = nullptr;
  VX_TRY(r->AddHypothesis(static_cast<uint32_t>(words.size()), &h));
  if (out != nullptr) *out = h;
  if (h == nullptr) return kOk;
  h->confidence = conf;
  h->score = score;
  h->lmScore = score / 2;
  for (size_t i = 0; i < words.size(); ++i) {
    NBestWord& w = h->words[i];
    w.orthography = Dup(r->Allocator(), words[i].orth);
    w.state = words[i].tag ? 1 : 0;
    w.userIdHigh = words[i].idHigh;
    w.userIdLow = words[i].idLow;
    w.beginMs = words[i].beginMs;
    w.endMs = words[i].endMs;
  }
  return kOk;
}

// A component of the ASR type with results handed out on it.
class ResultFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    hAsr = fx.StartComponent(VX_ASR_COMPONENT_TYPE);
  }
  void TearDown() override {
    for (VX_OBJ& h : handles) EXPECT_EQ(vx_ObjClose(&h), VX_OK);
  }
  OOCAllocator& Mem() { return fx.heap.Allocator(); }
  // A new result of this capacity over the source context.
  NBestResult* NewResult(uint32_t capacity, IContext* src = nullptr) {
    NBestResult* r = nullptr;
    EXPECT_FALSE(NBestResult::Create(Mem(), Mem(), capacity, src != nullptr ? src : &source, &r));
    return r;
  }
  // A handle that takes over the caller's reference.
  VX_OBJ Handle(OrvexObject* obj, const char* name = "NBestResult") {
    VX_OBJ h{};
    EXPECT_FALSE(vxi_ObjAttachLoggerAndGetHandle(hAsr, obj, name, &h));
    handles.push_back(h);
    return h;
  }
  // One-hypothesis result behind a handle.
  VX_OBJ OneHyp(const std::vector<HandWord>& words, uint32_t conf = 0, int32_t score = 0) {
    NBestResult* r = NewResult(3);
    EXPECT_FALSE(AddHandHypothesis(r, words, conf, score));
    return Handle(r);
  }
  static std::string Text(const char* s) { return s == nullptr ? "(null)" : s; }
  static uint32_t Kind(VX_ERROR e) { return vx_ErrorGetKind(e); }
  static std::string LastText() { return err_LastInfo().text; }

  BaseComponentFixture fx;
  VX_OBJ hAsr{};
  SourceContext source;
  std::vector<VX_OBJ> handles;
};

}  // namespace orvex

#endif

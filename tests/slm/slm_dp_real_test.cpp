// The SLM decoder with real pieces: the tiny model loaded from its stream,
// the engine's distance calculator for the recognizer's pass and the
// decoder's own, the decoder and its result builder made by the decoder
// factory, a word added to a category at run time, and frames made from
// the model's means along a known alignment. The planned words come out
// first, and the JSON of the result shows the category word enclosed by
// tag markers in the middle of the hypothesis and opened only at its end.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "acmod/acmod_test_util.h"
#include "acmod/dist_calc.h"
#include "platform/containers/element_array.h"
#include "decoder/idynprog.h"
#include "recognizer/dynprog_factory.h"
#include "result/nbest_result.h"
#include "slm/slm_context.h"
#include "support/slm_context_stream.h"

namespace orvex {
namespace {

struct Terminal {
  explicit Terminal(std::vector<uint16_t> u, const char* text) : units(std::move(u)) {
    trans = {8, units.data(), uint32_t(units.size() * 2)};
    term.orthography = text;
    term.transcriptions = &trans;
    term.nbrTranscriptions = 1;
  }
  std::vector<uint16_t> units;
  VX_TRANSCRIPTION trans{};
  VX_TERMINAL term{};
};

// The HMM states of a word's first pronunciation, from its word-end node
// up to the root.
std::vector<uint32_t> StatesOf(SlmContext* ctx, uint32_t word) {
  std::vector<uint32_t> states;
  const lextreenode* root = ctx->BorrowLexTree()->Root();
  for (const lextreenode* n = ctx->BorrowTransDict()->Slots(word)[0]; n != root; n = n->parent) {
    const HmmEntry* e = ctx->BorrowHmmDict()->Entry(n->hmmId);
    states.insert(states.begin(), e->states, e->states + e->stateCount);
  }
  return states;
}

// The text without its "_score" and "_conf" members.
std::string WithoutNumbers(std::string s) {
  for (const char* key : {"\"_score\":", "\"_conf\":"}) {
    for (size_t at = s.find(key); at != std::string::npos; at = s.find(key, at)) {
      size_t end = at + std::strlen(key);
      while (end < s.size() && (s[end] == '-' || (s[end] >= '0' && s[end] <= '9'))) ++end;
      if (end < s.size() && s[end] == ',') ++end;
      s.erase(at, end - at);
    }
  }
  return s;
}

std::vector<uint32_t> Ids(NBestResult* r, uint32_t i, std::vector<uint32_t>* kinds,
                          std::vector<uint32_t>* states = nullptr) {
  NBestHypothesis* h = nullptr;
  EXPECT_FALSE(r->FetchHypothesis(i, &h));
  std::vector<uint32_t> ids;
  for (uint32_t k = 0; k < h->nbrWords; ++k) {
    ids.push_back(h->words[k].id);
    kinds->push_back(h->words[k].state);
    if (states != nullptr) states->push_back(h->words[k].stateIds != nullptr ? h->words[k].nbrStates : 0);
  }
  EXPECT_FALSE(r->ReturnHypothesis(h));
  return ids;
}

TEST(SlmDpReal, PlannedWordsComeOutWithCategoryTags) {
  TinyAcModBuilder builder;
  builder.silencePhoneme = 9;
  builder.garbage1 = builder.garbage2 = 9;
  LoadedAcMod m(builder);
  ASSERT_NE(m.model, nullptr);
  OOCAllocator& a = m.heap.Allocator();
  SlmCtxPlan plan = SmallSlmPlan();
  plan.rootUnit = 3;
  plan.params[0x17DF0963u] = 3000;
  plan.params[0x1000109u] = 0;
  plan.params[0x1000111u] = 3000;
  plan.params[0x1000202u] = 5000;
  plan.params[0x1000207u] = 5000;
  plan.params[0x1000208u] = 5000;
  plan.params[0x1000209u] = 100;
  plan.params[0x1000214u] = 100;
  // Neighbouring tied states of the tiny model score alike: a word
  // insertion must cost more than a few frames of a neighbour's score.
  plan.params[0x1000213u] = 300;
  plan.params[0x1000216u] = 0;
  plan.params[0x1000251u] = 0xFFFFFFFFu;
  const std::vector<uint8_t> bytes = SlmContextStreamBytes(m.model, plan);
  BinBlockStreamReader* reader = nullptr;
  ASSERT_FALSE(BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), uint32_t(bytes.size()), 0, &reader));
  SlmContext* ctx = nullptr;
  ASSERT_FALSE(SlmContext::Create(a, a, m.model, *reader, nullptr, nullptr, &ctx)) << LastText();
  reader->DecRefCount();
  // "Anna" into $NAME (category 0, word 5): units 2 2 1, word id 7.
  Terminal anna({2, 2, 1}, "Anna");
  uint32_t status[3] = {};
  ASSERT_FALSE(ctx->AddTerminal(&anna.term, 5u, status)) << LastText();

  // "Anna ba Anna" between silences, three frames per state, from the
  // model's means with seeded noise.
  const uint32_t dims = builder.dims;
  const std::vector<uint32_t> annaStates = StatesOf(ctx, 7), baStates = StatesOf(ctx, 3);
  std::vector<uint32_t> seq(6, 9);
  for (const auto* w : {&annaStates, &baStates, &annaStates}) {
    for (uint32_t s : *w) seq.insert(seq.end(), 4, s);
    seq.insert(seq.end(), 2, 9);
  }
  seq.insert(seq.end(), 8, 9);
  std::mt19937 rng(5);
  std::vector<std::vector<uint8_t>> features;
  for (uint32_t s : seq) {
    std::vector<uint8_t> f(dims + 1);
    for (uint32_t d = 0; d < dims; ++d)
      f[d] = static_cast<uint8_t>(TinyAcModBuilder::Mean(s - builder.phonemes, 0, d) + int(rng() % 5) - 2);
    f[dims] = 1;
    features.push_back(f);
  }

  DistCalc* calc = nullptr;
  ASSERT_FALSE(DistCalc::Create(a, a, 0, &calc));
  ASSERT_FALSE(calc->SetAcMod(m.model));
  DistCalcFunc dcf{};
  ASSERT_FALSE(calc->FillInDistCalcFunc(&dcf, nullptr));
  ElementArray* frames = nullptr;
  ASSERT_FALSE(ElementArray::Create(a, a, 8, dims + 1, &frames));
  DynProgFactory* factory = nullptr;
  ASSERT_FALSE(DynProgFactory::Create(a, a, &factory));
  IDynProg* dp = nullptr;
  ASSERT_FALSE(factory->CreateDynProg(nullptr, ctx, nullptr, &dcf, frames, &dp)) << LastText();
  ASSERT_FALSE(dp->InitNewUtterance(0));
  int16_t* cache = dcf.GetpCachedDistances(dcf.distObject);
  for (uint32_t t = 0; t < features.size(); ++t) {
    ASSERT_FALSE(frames->AppendCopy(features[t].data()));
    uint32_t ready = 0;
    ASSERT_FALSE(dcf.InitCalculateDistances(dcf.distObject, cache, features[t].data(), 1, 0, t, 0, &ready));
    ASSERT_FALSE(dp->Process()) << LastText();
    ASSERT_FALSE(dcf.UnInitCalculateDistances(dcf.distObject));
  }
  ASSERT_FALSE(dp->EndUtterance());
  IDynProgBuilder* rb = nullptr;
  ASSERT_FALSE(factory->CreateResultBuilder(VX_DPID_SLM, VX_IID_INBESTRESULT, &rb));
  ASSERT_FALSE(rb->Build(dp, 3)) << LastText();
  NBestResult* result = static_cast<NBestResult*>(rb->BorrowResult());
  ASSERT_NE(result, nullptr);
  uint32_t n = 0;
  ASSERT_FALSE(result->GetNbrHypotheses(&n));
  ASSERT_GE(n, 1u);
  std::vector<uint32_t> kinds;
  // Opening and closing markers (id 5, kind 1) around the first "Anna";
  // only the opening one before the last.
  std::vector<uint32_t> states;
  EXPECT_EQ(Ids(result, 0, &kinds, &states), (std::vector<uint32_t>{5, 7, 5, 3, 5, 7}));
  EXPECT_EQ(kinds, (std::vector<uint32_t>{1, 0, 1, 0, 1, 0}));
  // Each word carries the states of its pronunciation in context (markers
  // none): units 2 2 1 and 2 1 of two states each.
  EXPECT_EQ(states, (std::vector<uint32_t>{0, 6, 0, 4, 0, 6}));
  INBestTransform* t = nullptr;
  ASSERT_FALSE(factory->CreateNBestResultExtraTransform(ctx, &t));
  if (t != nullptr) {
    ASSERT_FALSE(result->ApplyTransform(t)) << LastText();
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, t->CastToObject()));
  }
  const char* text = nullptr;
  ASSERT_FALSE(result->FetchString(&text));
  const std::string json = text;
  EXPECT_FALSE(result->ReturnString(text));
  // The items of the best hypothesis, scores and confidences left out: the
  // document closes the tag opened at the end, so both "Anna" sit in $NAME.
  const size_t from = json.find(R"("_items":)");
  const size_t to = json.find(R"(]},{"_conf")", from);
  ASSERT_NE(from, std::string::npos) << json;
  EXPECT_EQ(WithoutNumbers(json.substr(from, to - from)),
            R"("_items":[{"_type":"tag","_name":"$NAME","_beginTimeMs":0,"_endTimeMs":0,"_items":[{"_type":"terminal",)"
            R"("_orthography":"Anna","_beginTimeMs":0,"_endTimeMs":0}]},{"_type":"terminal","_orthography":"ba",)"
            R"("_beginTimeMs":0,"_endTimeMs":0},{"_type":"tag","_name":"$NAME","_beginTimeMs":0,"_endTimeMs":0,)"
            R"("_items":[{"_type":"terminal","_orthography":"Anna","_beginTimeMs":0,"_endTimeMs":0}]})")
      << json;
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, rb->CastToObject()));
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, dp->CastToObject()));
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, factory));
  ElementArray::Delete(frames);
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, calc));
  ctx->DecRefCount();
}

}  // namespace
}  // namespace orvex

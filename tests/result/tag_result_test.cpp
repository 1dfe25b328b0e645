#include "result/tag_result.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "acmod/acmod_test_util.h"
#include "acmod/speaker_profile.h"
#include "result_fixture.h"

namespace orvex {

namespace {

class TagResultTest : public ResultFixture {
 protected:
  TagResult* NewTags(uint32_t capacity, const std::vector<int32_t>& garbage = {}) {
    TagResult* r = nullptr;
    EXPECT_FALSE(
        TagResult::Create(Mem(), Mem(), capacity, garbage.data(), static_cast<uint32_t>(garbage.size()), &source, &r));
    return r;
  }
  // Adds a hypothesis of these entries.
  static void AddTags(TagResult* r, const std::vector<TagEntry>& tags) {
    TagEntry* t = nullptr;
    ASSERT_FALSE(r->AddHypothesis(static_cast<uint32_t>(tags.size()), &t));
    ASSERT_NE(t, nullptr);
    for (size_t i = 0; i < tags.size(); ++i) t[i] = tags[i];
  }
  CompositeResult* NewComposite(NBestResult* nbest, TagResult* tags) {
    CompositeResult* c = nullptr;
    EXPECT_FALSE(CompositeResult::Create(Mem(), Mem(), nbest, tags, &c));
    return c;
  }
};

TEST_F(TagResultTest, CapacityZeroHoldsNothing) {
  TagResult* r = NewTags(0);
  TagEntry* t = reinterpret_cast<TagEntry*>(8);
  ASSERT_FALSE(r->AddHypothesis(3, &t));
  EXPECT_EQ(t, nullptr);
  uint32_t n = 5;
  ASSERT_FALSE(r->GetNbrHypotheses(&n));
  EXPECT_EQ(n, 0u);
  const TagEntry* got = nullptr;
  EXPECT_EQ(r->FetchHypothesis(0, &got, &n).Kind(), static_cast<uint32_t>(VX_ERRKIND_ARG));
  EXPECT_EQ(LastText(), "n");
  EXPECT_EQ(r->BorrowSingleWordGarbage(), nullptr);
  r->DecRefCount();
}

TEST_F(TagResultTest, HypothesesThroughTheCompositeHandle) {
  std::vector<int32_t> garbage = {0, 11, 25, 40};
  TagResult* tags = NewTags(2, garbage);
  AddTags(tags, {{1, 0, 0, 0}, {3, 9, 50, 7}, {1, 9, 100, 0}});
  AddTags(tags, {{1, 4, 60, 0}});
  TagEntry* full = nullptr;
  ASSERT_FALSE(tags->AddHypothesis(1, &full));
  EXPECT_EQ(full, nullptr) << "capacity 2";
  NBestResult* nbest = NewResult(1);
  ASSERT_FALSE(AddHandHypothesis(nbest, {T("a")}));
  VX_OBJ h = Handle(NewComposite(nbest, tags), "CompositeResult");
  nbest->DecRefCount();
  tags->DecRefCount();

  uint32_t n = 0;
  ASSERT_EQ(vx_TagResultGetNbrHypotheses(h, &n), VX_OK);
  EXPECT_EQ(n, 2u);
  ASSERT_EQ(vx_NBestResultGetNbrHypotheses(h, &n), VX_OK);
  EXPECT_EQ(n, 1u) << "the N-best side counts its own hypotheses";
  const VX_TAGENTRY* entries = nullptr;
  ASSERT_EQ(vx_TagResultFetchHypothesis(h, 0, &entries, &n), VX_OK);
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(entries[1].kind, 3u);
  EXPECT_EQ(entries[1].tiedStateId, 7u);
  EXPECT_EQ(vx_TagResultReturnHypothesis(h, entries), VX_OK);
  EXPECT_EQ(Kind(vx_TagResultFetchHypothesis(h, 2, &entries, &n)), VX_ERRKIND_ARG);
  EXPECT_EQ(LastText(), "n");
  EXPECT_EQ(entries, nullptr);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(Kind(vx_TagResultFetchHypothesis(h, 0, nullptr, &n)), VX_ERRKIND_ARG);
  EXPECT_EQ(LastText(), "ppTagArray");
  EXPECT_EQ(Kind(vx_TagResultFetchHypothesis(h, 0, &entries, nullptr)), VX_ERRKIND_ARG);
  EXPECT_EQ(LastText(), "pNbrTags");
  EXPECT_EQ(Kind(vx_TagResultReturnHypothesis(h, nullptr)), VX_ERRKIND_ARG);
  EXPECT_EQ(LastText(), "pTagArray");
  EXPECT_EQ(Kind(vx_TagResultGetNbrHypotheses(h, nullptr)), VX_ERRKIND_ARG);
  EXPECT_EQ(LastText(), "pNbrHypotheses");

  // The garbage array is the result's own copy.
  ITagResult* side = nullptr;
  ASSERT_FALSE(static_cast<CompositeResult*>(vxi_HandleObject(h))
                   ->QueryInterface(VX_IID_ITAGRESULT, reinterpret_cast<void**>(&side)));
  const int32_t* g = side->BorrowSingleWordGarbage();
  ASSERT_NE(g, garbage.data());
  EXPECT_EQ(std::vector<int32_t>(g, g + 4), garbage);
  EXPECT_EQ(side->CastToIResult(), static_cast<IResult*>(static_cast<CompositeResult*>(vxi_HandleObject(h))));
  // The common result functions answer as the N-best part.
  uint32_t b = 1, e = 1;
  ASSERT_EQ(vx_ResultGetUtteranceBeginEndTime(h, &b, &e), VX_OK);
  EXPECT_EQ(b, 0u);
  VX_OBJ ctx{};
  source.object = vxi_HandleObject(h);  // any object will do as the context's
  ASSERT_EQ(vx_ResultBorrowSource(h, &ctx), VX_OK);
  EXPECT_EQ(ctx.pObj, vxi_HandleObject(h));
}

TEST_F(TagResultTest, TagResultAloneHasNoTimesAndIsNoPublicResult) {
  TagResult* tags = NewTags(1);
  uint32_t b = 0, e = 0;
  EXPECT_EQ(tags->CastToIResult()->GetUtteranceBeginEndTime(&b, &e).Kind(),
            static_cast<uint32_t>(VX_ERRKIND_NOT_SUPPORTED));
  EXPECT_EQ(LastText(), "This functionanlity is not supported for Tag result");
  EXPECT_EQ(tags->CastToIResult()->BorrowIResultSource(), &source);
  VX_OBJ h = Handle(tags, "TagResult");
  EXPECT_EQ(Kind(vx_ResultGetUtteranceBeginEndTime(h, &b, &e)), VX_ERRKIND_ARG) << "not handed out by the query";
  EXPECT_EQ(LastText(), "hResult");
  uint32_t n = 9;
  ASSERT_EQ(vx_TagResultGetNbrHypotheses(h, &n), VX_OK);
  EXPECT_EQ(n, 0u);
}

// Every N-best and result operation of a composite answers what its N-best
// part answers.
TEST_F(TagResultTest, CompositeAnswersAsItsNBestPart) {
  NBestResult* nbest = NewResult(3);
  HandWord w = TId("call", 7);
  w.beginMs = 100;
  w.endMs = 400;
  ASSERT_FALSE(AddHandHypothesis(nbest, {TagId("N", 1), w, T("home"), TagId("N", 1)}, 6000, 900));
  ASSERT_FALSE(AddHandHypothesis(nbest, {T("a"), T("")}, 2000, 1200));
  NBestHypothesis* h0 = nullptr;
  ASSERT_FALSE(nbest->FetchHypothesis(0, &h0));
  h0->startRule = Dup(Mem(), "<main>");
  TagResult* tags = NewTags(1);
  CompositeResult* comp = NewComposite(nbest, tags);
  IdPair id1{0, 1};
  auto join = [](Error e, std::initializer_list<std::string> parts) {
    std::ostringstream o;
    o << e.code;
    for (const std::string& p : parts) o << "|" << p;
    return o.str();
  };
  auto text = [](const char* s) { return std::string(s == nullptr ? "(null)" : s); };
  auto texts = [&](const char* const* t, uint32_t n) {
    std::string s;
    for (uint32_t i = 0; i < n; ++i) s += text(t[i]) + ",";
    return s;
  };
  auto u32s = [](const uint32_t* a, uint32_t n) {
    std::string s;
    for (uint32_t i = 0; i < n; ++i) s += std::to_string(a[i]) + ",";
    return s;
  };
  using Op = std::function<std::string(INBestResult*)>;
  struct Case {
    const char* name;
    Op op;
  } cases[] = {
      {"GetNbrHypotheses",
       [&](INBestResult* r) {
         uint32_t n = 0;
         Error e = r->GetNbrHypotheses(&n);
         return join(e, {std::to_string(n)});
       }},
      {"FetchHypothesis",
       [&](INBestResult* r) {
         NBestHypothesis* h = nullptr;
         Error e = r->FetchHypothesis(1, &h);
         Error e2 = r->ReturnHypothesis(h);
         return join(e, {std::to_string(h->confidence), std::to_string(e2.code)});
       }},
      {"FetchHypothesis bad",
       [&](INBestResult* r) {
         NBestHypothesis* h = nullptr;
         return join(r->FetchHypothesis(2, &h), {});
       }},
      {"FetchWords",
       [&](INBestResult* r) {
         char* t = nullptr;
         Error e = r->FetchWords(0, &t);
         std::string s = text(t);
         (void)r->ReturnWords(t);
         return join(e, {s});
       }},
      {"FetchOrthographyOfWordSequence",
       [&](INBestResult* r) {
         char* t = nullptr;
         Error e = r->FetchOrthographyOfWordSequence(0, 1, 2, &t);
         std::string s = text(t);
         (void)r->ReturnOrthographyOfWordSequence(t);
         return join(e, {s});
       }},
      {"GetType",
       [&](INBestResult* r) {
         uint32_t v = 9;
         Error e = r->GetType(&v);
         return join(e, {std::to_string(v)});
       }},
      {"IsSpeech",
       [&](INBestResult* r) {
         uint32_t v = 9;
         Error e = r->IsSpeech(&v);
         return join(e, {std::to_string(v)});
       }},
      {"IsInGrammar",
       [&](INBestResult* r) {
         uint32_t v = 9;
         Error e = r->IsInGrammar(&v);
         return join(e, {std::to_string(v)});
       }},
      {"BorrowConfLevels",
       [&](INBestResult* r) {
         const uint32_t* a = nullptr;
         uint32_t n = 0;
         Error e = r->BorrowConfLevels(&a, &n);
         return join(e, {u32s(a, n)});
       }},
      {"BorrowScores",
       [&](INBestResult* r) {
         const uint32_t* a = nullptr;
         uint32_t n = 0;
         Error e = r->BorrowScores(&a, &n);
         return join(e, {u32s(a, n)});
       }},
      {"BorrowLmScores",
       [&](INBestResult* r) {
         const uint32_t* a = nullptr;
         uint32_t n = 0;
         Error e = r->BorrowLmScores(&a, &n);
         return join(e, {u32s(a, n)});
       }},
      {"BorrowTerminalOrthographies",
       [&](INBestResult* r) {
         const char* const* t = nullptr;
         uint32_t n = 0;
         Error e = r->BorrowTerminalOrthographies(0, &t, &n);
         return join(e, {texts(t, n)});
       }},
      {"BorrowTerminalUserIDs",
       [&](INBestResult* r) {
         const IdPair* a = nullptr;
         uint32_t n = 0;
         Error e = r->BorrowTerminalUserIDs(0, &a, &n);
         return join(e, {std::to_string(n), n ? std::to_string(a[0].low) : ""});
       }},
      {"GetNbrTerminals",
       [&](INBestResult* r) {
         uint32_t n = 0;
         Error e = r->GetNbrTerminals(1, &n);
         return join(e, {std::to_string(n)});
       }},
      {"BorrowStartRule",
       [&](INBestResult* r) {
         const char* s = nullptr;
         Error e = r->BorrowStartRule(0, &s);
         return join(e, {text(s)});
       }},
      {"BorrowTags",
       [&](INBestResult* r) {
         const char* const* t = nullptr;
         const IdPair* ids = nullptr;
         uint32_t n = 0;
         Error e = r->BorrowTags(0, &t, &ids, &n);
         return join(e, {texts(t, n), std::to_string(ids[0].low)});
       }},
      {"BorrowTerminalOrthographiesInTag",
       [&](INBestResult* r) {
         const char* const* t = nullptr;
         uint32_t n = 0;
         Error e = r->BorrowTerminalOrthographiesInTag(0, "N", &id1, &t, &n);
         return join(e, {texts(t, n)});
       }},
      {"BorrowTerminalUserIDsInTag",
       [&](INBestResult* r) {
         const IdPair* a = nullptr;
         uint32_t n = 0;
         Error e = r->BorrowTerminalUserIDsInTag(0, "N", &id1, &a, &n);
         return join(e, {std::to_string(n)});
       }},
      {"ApplyExtraEventScore",
       [&](INBestResult* r) {
         Error e = r->ApplyExtraEventScore(800);
         uint32_t t = 9;
         Error e2 = r->GetType(&t);
         return join(e, {std::to_string(t), std::to_string(e2.code)});
       }},
      {"ApplyTimeout",
       [&](INBestResult* r) {
         Error e = r->ApplyTimeout(1);
         uint32_t v = 0;
         (void)r->IsInGrammar(&v);
         (void)r->ApplyTimeout(0);
         return join(e, {std::to_string(v)});
       }},
      {"ApplyTransform",
       [&](INBestResult* r) {
         FakeTransform t("t");
         return join(r->ApplyTransform(&t), {});
       }},
      {"IResult times",
       [&](INBestResult* r) {
         uint32_t b = 0, e = 0;
         Error x = r->CastToIResult()->GetUtteranceBeginEndTime(&b, &e);
         return join(x, {std::to_string(b), std::to_string(e)});
       }},
      {"IResult source",
       [&](INBestResult* r) {
         return std::to_string(r->CastToIResult()->BorrowIResultSource() == static_cast<IResultSource*>(&source));
       }},
  };
  for (const Case& c : cases) {
    std::string part = c.op(nbest);
    // Operations that change the result (extra event, time-out) leave the
    // part as the composite would find it: reset between runs.
    (void)nbest->ApplyTimeout(0);
    std::string viaComposite = c.op(comp);
    EXPECT_EQ(viaComposite, part) << c.name;
  }
  // The composite's result interface is its own.
  EXPECT_EQ(comp->CastToIResult(), static_cast<IResult*>(comp));
  EXPECT_EQ(comp->CastToIResult()->CastToIOrvexObject(), comp);
  comp->DecRefCount();
  nbest->DecRefCount();
  tags->DecRefCount();
}

TEST_F(TagResultTest, CompositeWithoutTagPart) {
  NBestResult* nbest = NewResult(1);
  CompositeResult* comp = NewComposite(nbest, nullptr);
  nbest->DecRefCount();
  void* itf = reinterpret_cast<void*>(8);
  ASSERT_FALSE(comp->QueryInterface(VX_IID_ITAGRESULT, &itf));
  EXPECT_EQ(itf, nullptr);
  VX_OBJ h = Handle(comp, "CompositeResult");
  uint32_t n = 7;
  EXPECT_EQ(Kind(vx_TagResultGetNbrHypotheses(h, &n)), VX_ERRKIND_ARG);
  EXPECT_EQ(LastText(), "hTagResult");
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(vx_NBestResultGetNbrHypotheses(h, &n), VX_OK);
  EXPECT_EQ(n, 0u);
  CompositeResult* none = nullptr;
  EXPECT_EQ(CompositeResult::Create(Mem(), Mem(), nullptr, nullptr, &none).Kind(),
            static_cast<uint32_t>(VX_ERRKIND_ARG));
}

TEST_F(TagResultTest, APartStillReferencedOutlivesItsComposite) {
  NBestResult* nbest = NewResult(1);
  ASSERT_FALSE(AddHandHypothesis(nbest, {T("kept")}));
  TagResult* tags = NewTags(1);
  VX_OBJ h = Handle(NewComposite(nbest, tags), "CompositeResult");
  tags->DecRefCount();
  EXPECT_EQ(nbest->GetRefCount(), 2u);
  ASSERT_EQ(vx_ObjClose(&h), VX_OK);
  handles.clear();
  EXPECT_EQ(nbest->GetRefCount(), 1u);
  char* words = nullptr;
  ASSERT_FALSE(nbest->FetchWords(0, &words));
  EXPECT_STREQ(words, "kept");
  ASSERT_FALSE(nbest->ReturnWords(words));
  nbest->DecRefCount();
}

TEST_F(TagResultTest, AllocationFailuresLeakNothing) {
  std::vector<int32_t> garbage = {1, 2, 3};
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    TagResult* tags = nullptr;
    VX_TRY(TagResult::Create(a, a, 2, garbage.data(), 3, &source, &tags));
    TagEntry* t = nullptr;
    Error e = tags->AddHypothesis(4, &t);
    NBestResult* nbest = nullptr;
    if (!e) e = NBestResult::Create(a, a, 1, &source, &nbest);
    CompositeResult* comp = nullptr;
    if (!e) e = CompositeResult::Create(a, a, nbest, tags, &comp);
    if (comp != nullptr) comp->DecRefCount();
    if (nbest != nullptr) nbest->DecRefCount();
    tags->DecRefCount();
    return e;
  });
}

// A real tag result adapts the speaker profile of a real model as the
// profile's own tests do with a hand-made one.
TEST(TagResultProfileTest, SpeakerProfileAdaptsFromATagResult) {
  LoadedAcMod m;
  SpeakerProfile* p = static_cast<SpeakerProfile*>(m.model->BorrowSpeakerProfile());
  ASSERT_NE(p, nullptr);
  OOCAllocator& a = m.heap.Allocator();
  constexpr uint32_t kFrames = 150, kDim = 24;
  // The word of score 100 whose reference scores give it an advantage of 5
  // per frame: accumulated (see the profile's tests).
  std::vector<int32_t> garbage(400, 0);
  garbage[kFrames - 1] = 100 + 5 * static_cast<int32_t>(kFrames - 1);
  TagResult* r = nullptr;
  ASSERT_FALSE(TagResult::Create(a, a, 1, garbage.data(), static_cast<uint32_t>(garbage.size()), nullptr, &r));
  TagEntry* t = nullptr;
  ASSERT_FALSE(r->AddHypothesis(3, &t));
  t[0] = {1, 0, 0, 0};
  t[1] = {3, kFrames - 1, 50, 3};
  t[2] = {1, kFrames - 1, 100, 0};
  std::vector<uint8_t> frames;
  for (uint32_t f = 0; f < kFrames; ++f) {
    for (uint32_t d = 0; d < kDim; ++d) frames.push_back(static_cast<uint8_t>(TinyAcModBuilder::Mean(1, 1, d) + 2));
    frames.push_back(0x80);
  }
  SpeakerFrames sf{kFrames, 0, frames.data()};
  ASSERT_FALSE(p->Update(r, &sf, 0));
  EXPECT_EQ(p->AccFrames()[0], kFrames);
  EXPECT_EQ(p->AccFrames()[1], kFrames);
  r->DecRefCount();
}

}  // namespace

}  // namespace orvex

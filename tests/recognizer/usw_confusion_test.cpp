// Confusion of an enrolled user word, from end to end on the tiny model:
// the component's own decoder factory builds the user-word decoder and its
// result builder, a word is enrolled from frames of the model's means, and
// its confusion is asked against lexical-tree contexts through the public
// functions. The re-recognition behind it runs a private recognizer over
// the result's frames and must leave the model's environment adaptation
// as it was.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "acmod/acmod_test_util.h"
#include "component/asr_component.h"
#include "context/context_params.h"
#include "context/tree/lextree_context.h"
#include "orvex/vx_acmod.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_context.h"
#include "orvex/vx_result.h"
#include "orvex/vx_spell.h"
#include "platform/handle.h"
#include "platform/param/config.h"
#include "recognizer/dynprog_factory.h"
#include "recognizer/recognizer.h"
#include "recognizer/usw_re_recognizer.h"
#include "result/user_word_result.h"
#include "support/faulty_in.h"
#include "support/test_component.h"

namespace orvex {
namespace {

constexpr uint32_t kDims = 24;
constexpr uint32_t kFrameBytes = kDims + 1;  // the features and the closing byte
// The tiny model's silence is its tied state 0; the user-word loop runs
// over the states of units 1 and 2, tied states 2, 3, 4 and 6.
constexpr uint32_t kSilence = 0;
const std::vector<uint32_t> kSpoken = {2, 3, 4, 6};
constexpr uint32_t kFramesPerState = 8;
constexpr uint32_t kPauseFrames = 15;



class UswConfusionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vx_InitAsr(fx.hBase, TestHeap::Interface(), fx.heap.Instance(), &hAsr), VX_OK);
    model = builder.Build();
    CountedIn in{{&model, model.size()}};
    ASSERT_EQ(vx_CreateAcMod(hAsr, CountedIn::Funcs(), &in, nullptr, 0, &hAcMod), VX_OK) << LastText();
    void* itf = nullptr;
    ASSERT_FALSE(vxi_ObjQueryInterface(hAcMod, VX_IID_IACMOD, "hAcMod", "", &itf));
    acmod = static_cast<IAcMod*>(itf);
    ASSERT_EQ(vx_CreateUswCtx(hAsr, hAcMod, &hUswCtx), VX_OK) << LastText();
    ASSERT_NO_FATAL_FAILURE(Enrol());
  }
  void TearDown() override {
    for (VX_OBJ& h : handles) EXPECT_EQ(vx_ObjClose(&h), VX_OK) << LastText();
    for (VX_OBJ* h : {&hResult, &hUswCtx, &hAcMod}) EXPECT_EQ(vx_ObjClose(h), VX_OK) << LastText();
    EXPECT_EQ(vx_ComponentTerminate(&hAsr), VX_OK);
  }
  OOCAllocator& Alloc() { return vxi_HandleComponent(hAsr)->BorrowAllocator(); }
  IDynProgFactory* Factory() {
    return static_cast<AsrComponent*>(vxi_HandleComponent(hAsr))->BorrowIDynProgFactory();
  }

  // Speaks pause, the word's states and pause into a recognizer of the
  // component's factory that holds the user-word context, and keeps the
  // user-word result behind a handle.
  void Enrol() {
    void* itf = nullptr;
    ASSERT_FALSE(vxi_ObjQueryInterface(hUswCtx, VX_IID_ICONTEXT, "hCtx", "", &itf));
    IContext* usw = static_cast<IContext*>(itf);
    Recognizer* rec = nullptr;
    ASSERT_FALSE(Recognizer::Create(Alloc(), Alloc(), Factory(), &rec));
    AudioType* type = nullptr;
    ASSERT_FALSE(CreateTinyFeatureType(Alloc(), kDims, &type));
    ASSERT_FALSE(rec->NotifyConnect());
    ASSERT_FALSE(rec->AddContext(usw)) << LastText();
    ASSERT_FALSE(rec->SetAudioType(type));
    ASSERT_FALSE(rec->Start()) << LastText();
    std::vector<uint32_t> plan(kPauseFrames, kSilence);
    for (uint32_t k : kSpoken) plan.insert(plan.end(), kFramesPerState, k);
    plan.insert(plan.end(), kPauseFrames, kSilence);
    std::mt19937 rng(5);
    IResult* result = nullptr;
    auto step = [&](const uint8_t* frame) {
      uint32_t finish = 0, pending = 0;
      ChainEventRecord ev{};
      EXPECT_FALSE(rec->Acquisit(frame, frame != nullptr ? kFrameBytes : 0, &finish, &ev, &pending)) << LastText();
      if ((ev.kind & kEvResult) != 0 && result == nullptr) {
        EXPECT_FALSE(rec->CreateResult(&result));
      }
    };
    for (uint32_t k : plan) {
      uint8_t frame[kFrameBytes];
      for (uint32_t d = 0; d < kDims; ++d)
        frame[d] = static_cast<uint8_t>(TinyAcModBuilder::Mean(k, 0, d) + static_cast<int>(rng() % 7) - 3);
      // The flag bit marks speech; silence frames adapt the model's
      // silence means.
      frame[kDims] = k == kSilence ? 0 : 0x80;
      step(frame);
    }
    EXPECT_FALSE(rec->SyncEvent(kSyncEndOfData));
    for (int i = 0; i < 300 && rec->GetState() != VX_RECSTATE_IDLE; ++i) step(nullptr);
    EXPECT_FALSE(rec->RemoveContext(usw));
    EXPECT_FALSE(rec->NotifyDisconnect());
    EXPECT_FALSE(OOC_PlacementDeleteObject(Alloc(), rec));
    type->DecRefCount();
    ASSERT_NE(result, nullptr);
    ASSERT_FALSE(result->CastToIOrvexObject()->QueryInterface(VX_IID_IUSWRESULT, &itf));
    usw_ = static_cast<IUswResult*>(itf);
    ASSERT_FALSE(vxi_ObjAttachLoggerAndGetHandle(hAsr, result->CastToIOrvexObject(), "UswResult", &hResult));
    uint32_t status = 9;
    ASSERT_EQ(vx_UswResultGetAcceptanceStatus(hResult, &status), VX_OK);
    ASSERT_EQ(status, 0u) << "the word is accepted";
    VX_TRANSCRIPTION* t = nullptr;
    ASSERT_FALSE(usw_->FetchTranscription(&t));
    ASSERT_NE(t, nullptr);
    const uint16_t* d = static_cast<const uint16_t*>(t->data);
    own.assign(d, d + t->size / 2);
    ASSERT_FALSE(usw_->ReturnTranscription(t));
  }

  // A lexical-tree context over the model whose slot holds the words, each
  // with one transcription of tied-state ids; behind a handle.
  VX_OBJ WordsContext(const std::map<std::string, std::vector<uint16_t>>& words, LexTreeContext** out = nullptr) {
    LexTreeContext* ctx = nullptr;
    VX_OBJ h{};
    EXPECT_FALSE(LexTreeContext::CreateEmptyContextWithSlot(Alloc(), Alloc(), acmod, "g", "<w>", 0, false, true, true,
                                                            &ctx));
    if (ctx == nullptr) return h;
    uint32_t id = 10;
    for (const auto& [name, states] : words) {
      const VX_TRANSCRIPTION t{kUswTranscriptionType, states.data(), static_cast<uint32_t>(states.size() * 2)};
      const VX_TERMINAL term{name.c_str(), id++, &t, 1};
      uint32_t status[3] = {0, 0, 0};
      EXPECT_FALSE(ctx->SlotAddTermSeq("g", "<w>", &term, 1, status)) << LastText();
      EXPECT_EQ(status[0], 1u) << name;
    }
    EXPECT_FALSE(vxi_ObjAttachLoggerAndGetHandle(hAsr, ctx, "Ctx", &h));
    handles.push_back(h);
    if (out != nullptr) *out = ctx;
    return h;
  }
  // The word's own transcription with each state s replaced by map[s].
  std::vector<uint16_t> Replaced(const std::map<uint32_t, uint32_t>& map) const {
    std::vector<uint16_t> r = own;
    for (uint16_t& e : r) {
      auto it = map.find(e & 0x7FFFu);
      if (it != map.end()) e = static_cast<uint16_t>(it->second | 0x8000u);
    }
    return r;
  }
  // The model's environment adaptation as archived bytes.
  std::vector<uint8_t> Adaptation() {
    void* itf = nullptr;
    EXPECT_FALSE(vxi_ObjQueryInterface(hAcMod, VX_IID_IENVADAPT, "hAcMod", "", &itf));
    MemOut out(Alloc());
    EXPECT_FALSE(static_cast<IEnvAdapt*>(itf)->Archive(out.Stream(), 0)) << LastText();
    return out.Bytes();
  }
  // Confusion value per word of the result behind h.
  std::map<std::string, uint32_t> Values(VX_OBJ h) {
    std::map<std::string, uint32_t> r;
    uint32_t n = 0;
    EXPECT_EQ(vx_NBestResultGetNbrHypotheses(h, &n), VX_OK);
    const uint32_t* scores = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(vx_NBestResultBorrowScores(h, &scores, &count), VX_OK);
    EXPECT_EQ(count, n);
    for (uint32_t i = 0; i < n && i < count; ++i) {
      char* words = nullptr;
      EXPECT_EQ(vx_NBestResultFetchWords(h, i, &words), VX_OK);
      const std::string w = words != nullptr ? words : "";
      EXPECT_EQ(vx_NBestResultReturnWords(h, words), VX_OK);
      // The best-scoring hypothesis of a word counts.
      if (r.count(w) == 0 || r[w] < scores[i]) r[w] = scores[i];
    }
    return r;
  }

  BaseComponentFixture fx;
  TinyAcModBuilder builder;
  std::vector<uint8_t> model;
  VX_HCOMPONENT hAsr{};
  VX_OBJ hAcMod{}, hUswCtx{}, hResult{};
  IAcMod* acmod = nullptr;
  IUswResult* usw_ = nullptr;
  std::vector<uint16_t> own;  // the enrolled transcription
  std::vector<VX_OBJ> handles;
};

TEST_F(UswConfusionTest, TheWordItselfANearWordAndADistantWord) {
  // Near: the word's last state spoken as its neighbour (tied state 7 for
  // 6); distant: its first state two tied states off (4 for 2). Words
  // further off fall out of the search's beam and are not in the result.
  LexTreeContext* ctx = nullptr;
  VX_OBJ hCtx = WordsContext({{"self", own}, {"near", Replaced({{8, 9}})}, {"far", Replaced({{4, 6}})}}, &ctx);
  const std::vector<uint8_t> before = Adaptation();
  VX_OBJ hNBest{};
  ASSERT_EQ(vx_UswResultCreateNBestResultFromConfusion(hResult, hCtx, &hNBest), VX_OK) << LastText();
  handles.push_back(hNBest);
  EXPECT_EQ(Adaptation(), before) << "the environment adaptation is put back";
  std::map<std::string, uint32_t> v = Values(hNBest);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v["self"], 100u);
  EXPECT_LT(v["near"], 100u);
  EXPECT_GT(v["near"], v["far"]);
  EXPECT_GT(v["far"], 0u);
  EXPECT_LE(v["far"], 60u);
  // The re-recognition's settings stay on the context.
  IConfig* config = ctx->CastToIConfig();
  struct Setting {
    uint32_t id, value;
  } settings[] = {{VX_CTXPARAM_MAX_NBEST, kUswNBest},
                  {VX_CTXPARAM_BUILDER_ARG, kUswNBest},
                  {VX_CTXPARAM_INIT_BEAM_WIDTH, kUswInitialBeam},
                  {VX_CTXPARAM_BACKWARD_TS, 0},
                  {VX_CTXPARAM_TS_FX, 0}};
  for (const Setting& s : settings) {
    uint32_t value = 1;
    EXPECT_FALSE(config->GetParam(s.id, &value));
    EXPECT_EQ(value, s.value) << std::hex << s.id;
  }
}

TEST_F(UswConfusionTest, AContextThatHearsNothingGivesAnEmptyResult) {
  // The slot holds no word at all.
  VX_OBJ hCtx = WordsContext({});
  VX_OBJ hNBest{};
  ASSERT_EQ(vx_UswResultCreateNBestResultFromConfusion(hResult, hCtx, &hNBest), VX_OK) << LastText();
  handles.push_back(hNBest);
  uint32_t n = 9;
  ASSERT_EQ(vx_NBestResultGetNbrHypotheses(hNBest, &n), VX_OK);
  EXPECT_EQ(n, 0u);
}

TEST_F(UswConfusionTest, ArgumentErrorsOfThePublicFunction) {
  // A spelling context and a context of a model with another version.
  const uint16_t unitA = 1;
  const VX_TRANSCRIPTION letterA{VX_TRANSTYPE_SPEECH_UNITS, &unitA, 2};
  const VX_TERMINAL letter{"A", 1, &letterA, 1};
  uint32_t status[3] = {0, 0, 0};
  VX_OBJ hSpell{};
  ASSERT_EQ(vx_CreateSpellCtxFromLetters(hAsr, hAcMod, reinterpret_cast<const ::VX_TERMINAL*>(&letter), 1, status,
                                         &hSpell),
            VX_OK)
      << LastText();
  ASSERT_FALSE(vx_ObjIsNull(hSpell));
  handles.push_back(hSpell);
  TinyAcModBuilder otherBuilder;
  otherBuilder.version = "tiny-model-2";
  const std::vector<uint8_t> otherModel = otherBuilder.Build();
  CountedIn in{{&otherModel, otherModel.size()}};
  VX_OBJ hOtherAcMod{};
  ASSERT_EQ(vx_CreateAcMod(hAsr, CountedIn::Funcs(), &in, nullptr, 0, &hOtherAcMod), VX_OK) << LastText();
  IAcMod* mine = acmod;
  void* itf = nullptr;
  ASSERT_FALSE(vxi_ObjQueryInterface(hOtherAcMod, VX_IID_IACMOD, "hAcMod", "", &itf));
  acmod = static_cast<IAcMod*>(itf);
  VX_OBJ hOther = WordsContext({{"self", own}});
  acmod = mine;
  VX_OBJ hCtx = WordsContext({{"self", own}});

  VX_OBJ taken{};
  ASSERT_EQ(vx_UswResultCreateNBestResultFromConfusion(hResult, hCtx, &taken), VX_OK) << LastText();
  handles.push_back(taken);
  struct Case {
    const char* name;
    VX_OBJ ctx;
    bool occupied;
    const char* want;
  } cases[] = {
      {"user-word context", hUswCtx, false, "hCtx"},
      {"spelling context", hSpell, false, "hCtx"},
      {"no context", VX_OBJ{}, false, "hCtx"},
      {"another model's transcription record", hOther, false, "iCtx"},
      {"occupied output", hCtx, true, "phNBestResult"},
  };
  for (const Case& c : cases) {
    VX_OBJ out = c.occupied ? taken : VX_OBJ{};
    EXPECT_EQ(vx_ErrorGetKind(vx_UswResultCreateNBestResultFromConfusion(hResult, c.ctx, &out)),
              static_cast<uint32_t>(VX_ERRKIND_ARG))
        << c.name;
    EXPECT_EQ(LastText(), c.want) << c.name;
    EXPECT_EQ(out.pObj, c.occupied ? taken.pObj : nullptr) << c.name;
  }
  EXPECT_EQ(vx_ErrorGetKind(vx_UswResultCreateNBestResultFromConfusion(hResult, hCtx, nullptr)),
            static_cast<uint32_t>(VX_ERRKIND_ARG));
  EXPECT_EQ(LastText(), "phNBestResult");
  for (VX_OBJ& h : handles)
    if (h.pObj == hOther.pObj) {
      EXPECT_EQ(vx_ObjClose(&h), VX_OK);
    }
  EXPECT_EQ(vx_ObjClose(&hOtherAcMod), VX_OK) << LastText();
}

TEST_F(UswConfusionTest, AllocationFailuresLeaveNothingBehind) {
  VX_OBJ hCtx = WordsContext({{"self", own}, {"near", Replaced({{8, 9}})}});
  // A first run makes what the context keeps for its later runs.
  VX_OBJ first{};
  ASSERT_EQ(vx_UswResultCreateNBestResultFromConfusion(hResult, hCtx, &first), VX_OK) << LastText();
  ASSERT_EQ(vx_ObjClose(&first), VX_OK);
  uint32_t unrestored = 0;
  uint64_t k = 1;
  for (;; ++k) {
    SCOPED_TRACE(::testing::Message() << "allocation " << k << " refused");
    const std::vector<uint8_t> adaptation = Adaptation();
    const size_t live = fx.heap.LiveBlocks();
    VX_OBJ out{};
    const uint64_t injectedBefore = fx.heap.FailuresInjected();
    fx.heap.FailAt(k);
    VX_ERROR e = vx_UswResultCreateNBestResultFromConfusion(hResult, hCtx, &out);
    const bool injected = fx.heap.FailuresInjected() != injectedBefore;
    fx.heap.FailAt(0);
    if (!injected) {
      ASSERT_EQ(e, VX_OK) << LastText();
      handles.push_back(out);
      break;
    }
    if (e == VX_OK) {
      // A second-pass context that cannot be built leaves the first pass's
      // result to the recognizer: a result, and nothing lost with it.
      EXPECT_FALSE(vx_ObjIsNull(out));
      EXPECT_EQ(vx_ObjClose(&out), VX_OK);
    } else {
      EXPECT_EQ(vx_ErrorGetKind(e), static_cast<uint32_t>(VX_ERRKIND_RESOURCE)) << LastText();
      EXPECT_TRUE(vx_ObjIsNull(out));
    }
    EXPECT_EQ(fx.heap.LiveBlocks(), live);
    if (Adaptation() != adaptation) ++unrestored;
  }
  EXPECT_GT(k, 300u);
  // Only a failure in the model's own reading of the kept state leaves the
  // re-recognition's adaptation: the allocations of its stream reader, in
  // each of the two re-recognitions.
  EXPECT_LE(unrestored, 4u);
}

TEST(UswSlotContextTest, TheWordAloneInTheConfusionSlot) {
  LoadedAcMod m;
  ASSERT_NE(m.model, nullptr);
  OOCAllocator& a = m.heap.Allocator();
  UswReRecognizer rr(&a);
  const uint16_t states[] = {0x8004, 0x8004, 0x8005, 0x8006};
  const char unknownPhonemes[] = "q q";
  struct Case {
    const char* name;
    VX_TRANSCRIPTION t;
    uint32_t kind;  // 0: made
  } cases[] = {
      {"states of the user word", {kUswTranscriptionType, states, sizeof states}, 0},
      {"a transcription the model cannot convert",
       {VX_TRANSTYPE_PHONETIC, unknownPhonemes, sizeof unknownPhonemes},
       VX_ERRKIND_INCONSISTENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IContext* ctx = nullptr;
    Error e = rr.CreateSlotContext(m.model, &c.t, &ctx);
    ASSERT_EQ(e.Kind(), c.kind) << LastText();
    if (c.kind != 0) {
      EXPECT_EQ(ctx, nullptr);
      EXPECT_EQ(LastText(), "The user word's transcription cannot be added");
      continue;
    }
    ASSERT_EQ(ctx->GetDpId(), VX_DPID_LEXTREE);
    LexTreeContext* lex = static_cast<LexTreeContext*>(ctx);
    // One pronunciation more than the empty grammar's own.
    LexTreeContext* empty = nullptr;
    ASSERT_FALSE(LexTreeContext::CreateEmptyContextWithSlot(a, a, m.model, "g", "<s>", 0, false, false, true, &empty));
    uint32_t emptyEnds = 0, ends = 0;
    empty->BorrowWordEnds(&emptyEnds);
    empty->DecRefCount();
    lex->BorrowWordEnds(&ends);
    EXPECT_EQ(ends, emptyEnds + 1);
    // The slot is named as the confusion names it: a further word goes in.
    const uint16_t more[] = {0x8008, 0x8008};
    const VX_TRANSCRIPTION t2{kUswTranscriptionType, more, sizeof more};
    const VX_TERMINAL word{nullptr, 2, &t2, 1};
    uint32_t status[3] = {0, 0, 0};
    EXPECT_FALSE(lex->SlotAddTermSeq("usw_confusion", "<slot>", &word, 1, status)) << LastText();
    EXPECT_EQ(status[0], 1u);
    lex->BorrowWordEnds(&ends);
    EXPECT_EQ(ends, emptyEnds + 2);
    ctx->DecRef();
  }
}

}  // namespace
}  // namespace orvex

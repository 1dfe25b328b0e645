/*
 * Drives UserWordResult over 70 synthetic feature frames and checks which audio bytes it keeps,
 * how its times move, what the public vx_ functions report and how re-recognition scores become
 * confusion values. Feature frame i is filled with the byte i, so the log of a re-recognition
 * shows where its frames start. Re-recognition itself is replaced by a script that answers with
 * chosen scores and records its calls, which lets a test check both the numbers and the order of
 * requests. A re-recognizer has to be set on the result before confusion is asked for.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/containers/element_array.h"
#include "result/user_word_result.h"
#include "result_fixture.h"
#include "support/stub_acmod.h"

namespace orvex {

namespace {

// A model with a transcription record.
class SpecAcMod : public StubAcMod {
 public:
  explicit SpecAcMod(const char* names = "sampa", const char* engine = "3.0.0") {
    plan.names = names;
    plan.modelVersion = "m1";
    plan.engineVersion = engine;
    plan.phonemeVersion = "p1";
  }
  // Lends the embedded record, so the pointer is good only while this model lives. Tests edit plan
  // directly to make two models differ in one field.
  const TransSpec* BorrowTranscriptionSpec() override { return &plan; }
  TransSpec plan;
};

// The re-recognition replaced by a script: the result against the slot
// context and the one against the other context, each given as the scores
// of its hypotheses (empty: no result at all).
class ScriptedReRecognizer : public IUswReRecognizer {
 public:
  explicit ScriptedReRecognizer(OOCAllocator& mem) : mem(mem) {}
  // Logs the transcription bytes and lends the one embedded slot context with a reference added,
  // which the caller has to release. The confusion test expects slot.refs to be back at 0
  // afterwards.
  Error CreateSlotContext(IAcMod* acmod, const VX_TRANSCRIPTION* t, IContext** out) override {
    calls.push_back("slot " + std::string(static_cast<const char*>(t->data), t->size));
    slot.acmod = acmod;
    slot.IncRef();
    *out = &slot;
    return slotError;
  }
  // Tells the two recognitions apart by the address of the context: the embedded slot is the
  // word's own, any other is the foreign one. The log entry holds frame count, frame size and
  // first byte, as in "own 70 x 320 first 0", so at least one frame must be passed.
  Error Recognize(IContext* context, const UswFrames& frames, INBestResult** out) override {
    *out = nullptr;
    const bool own = context == &slot;
    calls.push_back(std::string(own ? "own " : "other ") + std::to_string(frames.count) + " x " +
                    std::to_string(frames.frameSize) + " first " + std::to_string(frames.data[0]));
    const std::vector<int32_t>& scores = own ? ownScores : otherScores;
    // Giving no result is a successful call that leaves *out null. An empty score list with the
    // flag still true takes the other path and yields a result object without hypotheses.
    if (!(own ? ownGivesResult : otherGivesResult)) return kOk;
    NBestResult* r = nullptr;
    VX_TRY(NBestResult::Create(mem, mem, 20, context, &r));
    for (int32_t s : scores) {
      NBestHypothesis* h = nullptr;
      VX_TRY(r->AddHypothesis(0, &h));
      h->score = s;
    }
    *out = r;
    return kOk;
  }
  OOCAllocator& mem;
  FakeContext slot;
  Error slotError = kOk;
  bool ownGivesResult = true, otherGivesResult = true;
  // A raw score is a cost, lower being better; 1000 is the baseline from which the other context's
  // scores are measured.
  std::vector<int32_t> ownScores = {1000};
  std::vector<int32_t> otherScores;
  std::vector<std::string> calls;
};

class UswResultTest : public ResultFixture {
 protected:
  void SetUp() override {
    ResultFixture::SetUp();
    source.acmod = &model;
    ASSERT_FALSE(AudioType::Create(Mem(), Mem(), &features));
    ASSERT_FALSE(features->SetTypeSamples(16000, 10));  // frames of 320 bytes, 10 ms
    ASSERT_FALSE(ElementArray::Create(Mem(), Mem(), 4, features->GetFrameSizeBytes(), &frames));
    // The 70 frames reach past the words' usual end at frame 60, which leaves room to move a word
    // by 5 frames.
    for (uint32_t i = 0; i < 70; ++i) {
      std::vector<uint8_t> f(features->GetFrameSizeBytes(), static_cast<uint8_t>(i));
      ASSERT_FALSE(frames->AppendCopy(f.data()));
    }
  }
  void TearDown() override {
    // The base goes first, so whatever it still releases can refer to frames and features.
    ResultFixture::TearDown();
    ElementArray::Delete(frames);
    features->DecRefCount();
  }
  // Begin and end are frame numbers, the end exclusive. The caller owns the reference and either
  // drops it with DecRefCount or passes the object to Handle. EXPECT is used because ASSERT needs
  // a function returning void.
  UserWordResult* NewUsw(uint32_t begin, uint32_t end) {
    UserWordResult* r = nullptr;
    EXPECT_FALSE(UserWordResult::Create(Mem(), Mem(), frames, features, begin, end, &source, &r));
    return r;
  }
  SpecAcMod model;
  AudioType* features = nullptr;
  ElementArray* frames = nullptr;
};

TEST(UswConfusionTest, MappingOfScoreDifferences) {
  struct Case {
    int32_t d;
    uint32_t want;
  } cases[] = {
      {INT32_MIN, 100}, {-5, 100}, {0, 100},  {1, 99},     {334, 90},  {335, 89},  {676, 80},
      {5000, 9},        {9700, 0}, {10000, 0}, {10001, 0}, {32766, 0}, {32767, 0}, {INT32_MAX, 0},
  };
  // A difference of 0 or less means the other hypothesis scored at least as well as the word
  // itself, hence 100. The INT32 limits check that extreme differences neither overflow nor wrap.
  for (const Case& c : cases) EXPECT_EQ(ConfusionFromScoreDifference(c.d), c.want) << c.d;
  // The values fall steadily from 100 to 0 and never leave that range.
  uint32_t previous = 100;
  // Starting from 100 also bounds the first value. The result is unsigned, so a value slipping
  // below 0 would wrap to a huge number and fail the comparison too.
  for (int32_t d = 0; d <= 33000; ++d) {
    uint32_t v = ConfusionFromScoreDifference(d);
    ASSERT_LE(v, previous) << d;
    previous = v;
  }
}

TEST_F(UswResultTest, AudioIsKeptForExactlyTheWordsFrames) {
  // Frames 10..60 of 10 ms at 8000 Hz: 160 bytes a frame, bytes 1600..9600.
  std::vector<uint8_t> pcm(9600);
  // Each 160-byte frame holds its own frame number, 0 to 59, so the kept bytes reveal which frames
  // they came from.
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i / 160);
  struct Case {
    const char* name;
    uint32_t begin, end, given;
    uint32_t kind;
    uint32_t kept;
  } cases[] = {
      {"all of it", 10, 60, 9600, 0, 8000},
      // (end - begin) x b = 8000 fits, but the word ends past the audio
      {"end beyond the audio", 10, 60, 9599, VX_ERRKIND_INTERNAL, 0},
      {"less than the word", 10, 60, 7999, VX_ERRKIND_INTERNAL, 0},
      {"an empty word keeps nothing", 20, 20, 9600, 0, 0},
  };
  // The needed input is end x 160 bytes: 60 x 160 = 9600, so 9599 is refused although the word
  // alone takes only 50 x 160 = 8000.
  for (const Case& c : cases) {
    UserWordResult* r = NewUsw(c.begin, c.end);
    IUswResult* u = r;
    EXPECT_EQ(u->SetAudioBuffer(pcm.data(), c.given, 8000).Kind(), c.kind) << c.name;
    // Starting at 9 shows that the call writes its output even when the answer is 0.
    uint32_t has = 9;
    ASSERT_FALSE(u->HasAudioBuffer(&has));
    EXPECT_EQ(has, c.kept != 0 ? 1u : 0u) << c.name;
    uint32_t rate = 0, size = 0;
    const uint8_t* audio = nullptr;
    Error e = u->FetchAudioBuffer(&rate, &audio, &size);
    // The rate is reported in each row, also where the audio was refused or the fetch fails.
    EXPECT_EQ(rate, 8000u) << c.name;
    if (c.kept == 0) {
      EXPECT_EQ(e.Kind(), static_cast<uint32_t>(VX_ERRKIND_NOT_SUPPORTED)) << c.name;
      EXPECT_EQ(LastText(), "No audio buffer is available!");
    } else {
      ASSERT_FALSE(e);
      EXPECT_EQ(size, c.kept) << c.name;
      EXPECT_EQ(audio[0], c.begin) << "starts at the word's first frame";
      EXPECT_EQ(audio[size - 1], c.end - 1) << "ends with its last frame";
    }
    r->DecRefCount();
  }
}

TEST_F(UswResultTest, TimesMoveUntilAudioIsKept) {
  UserWordResult* r = NewUsw(10, 60);
  uint32_t b = 0, e = 0;
  ASSERT_FALSE(r->GetUtteranceBeginEndTime(&b, &e));
  EXPECT_EQ(b, 100u);
  EXPECT_EQ(e, 600u);
  // The shift counts frames, not milliseconds: 5 frames of 10 ms turn 100..600 into 150..650.
  ASSERT_FALSE(r->ApplyTimeTransformation(5));
  ASSERT_FALSE(r->GetUtteranceBeginEndTime(&b, &e));
  EXPECT_EQ(b, 150u);
  EXPECT_EQ(e, 650u);
  // Sized for the moved end, 65 x 160 = 10400 bytes; the 9600 that suited the old end would be too
  // short.
  std::vector<uint8_t> pcm(65 * 160);
  ASSERT_FALSE(r->SetAudioBuffer(pcm.data(), static_cast<uint32_t>(pcm.size()), 8000));
  // Kept audio was cut out at the word's current frames, so moving the word afterwards would part
  // the times from the bytes.
  EXPECT_EQ(r->ApplyTimeTransformation(1).Kind(), static_cast<uint32_t>(VX_ERRKIND_INTERNAL));
  EXPECT_EQ(r->BeginFrame(), 15u) << "a refused transformation changes nothing";
  // Counts the frames of the whole feature array, not the 50 of the word.
  EXPECT_EQ(r->NbrFrames(), 70u);
  r->DecRefCount();
}

TEST_F(UswResultTest, StatusesAndPresetsThroughThePublicFunctions) {
  UserWordResult* r = NewUsw(0, 10);
  r->SetAcceptanceStatus(3);
  VX_OBJ h = Handle(r, "UswResult");
  uint32_t v = 0;
  ASSERT_EQ(vx_UswResultGetAcceptanceStatus(h, &v), VX_OK);
  EXPECT_EQ(v, 3u);
  // A bogus non-null pointer, never dereferenced, makes it visible that the fetch writes null.
  VX_TRANSCRIPTION* t = reinterpret_cast<VX_TRANSCRIPTION*>(8);
  ASSERT_EQ(vx_UswResultFetchTranscription(h, reinterpret_cast<::VX_TRANSCRIPTION**>(&t)), VX_OK);
  EXPECT_EQ(t, nullptr) << "no transcription stored";
  ASSERT_FALSE(r->SetTranscription(8, "\x01\x02\x03", 3));
  ASSERT_EQ(vx_UswResultFetchTranscription(h, reinterpret_cast<::VX_TRANSCRIPTION**>(&t)), VX_OK);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->type, kUswTranscriptionType);
  EXPECT_EQ(t->size, 3u);
  EXPECT_EQ(static_cast<const uint8_t*>(t->data)[2], 3u);
  EXPECT_EQ(vx_UswResultReturnTranscription(h, reinterpret_cast<::VX_TRANSCRIPTION*>(t)), VX_OK);
  ASSERT_EQ(vx_UswResultHasAudioBuffer(h, &v), VX_OK);
  EXPECT_EQ(v, 0u);
  uint32_t rate = 0, size = 0;
  const uint8_t* audio = nullptr;
  EXPECT_EQ(Kind(vx_UswResultFetchAudioBuffer(h, &rate, &audio, &size)), VX_ERRKIND_NOT_SUPPORTED);
  // Returning a buffer is accepted even though the fetch before it delivered none.
  EXPECT_EQ(vx_UswResultReturnAudioBuffer(h, audio), VX_OK);
  uint32_t b = 0, e = 0;
  ASSERT_EQ(vx_ResultGetUtteranceBeginEndTime(h, &b, &e), VX_OK);
  EXPECT_EQ(e, 100u) << "frame 10 of 10 ms";
  VX_OBJ ctx{};
  ASSERT_EQ(vx_ResultBorrowSourceCtx(h, &ctx), VX_OK);
  EXPECT_EQ(ctx.compId, vxi_HandleComponent(hAsr)->GetInstanceId());

  VX_OBJ other = Handle(NewResult(1));  // an object without the user-word interface
  struct Case {
    const char* call;
    std::function<VX_ERROR()> run;
    const char* name;
    // Output variable to inspect after the refused call, or null where the missing output is
    // itself the error.
    uint32_t* out;
    uint32_t preset;
  } cases[] = {
      {"status", [&] { return vx_UswResultGetAcceptanceStatus(h, nullptr); }, "pStatus", nullptr, 0},
      {"status query", [&] { return vx_UswResultGetAcceptanceStatus(other, &v); }, "hUswResult", &v, 2},
      {"has audio query", [&] { return vx_UswResultHasAudioBuffer(other, &v); }, "hUswResult", &v, 0},
      {"has audio", [&] { return vx_UswResultHasAudioBuffer(h, nullptr); }, "pHasAudioBuffer", nullptr, 0},
      {"transcription", [&] { return vx_UswResultFetchTranscription(h, nullptr); }, "ppTranscription", nullptr, 0},
      {"frequency", [&] { return vx_UswResultFetchAudioBuffer(h, nullptr, &audio, &size); }, "pFrequency", nullptr,
       0},
      {"buffer", [&] { return vx_UswResultFetchAudioBuffer(h, &rate, nullptr, &size); }, "ppBuffer", nullptr, 0},
      {"size", [&] { return vx_UswResultFetchAudioBuffer(h, &rate, &audio, nullptr); }, "pSize", nullptr, 0},
  };
  for (const Case& c : cases) {
    // A value that is neither preset, so that a refused call has to write 2 for the status or 0
    // for the audio flag to pass.
    v = 77;
    EXPECT_EQ(Kind(c.run()), VX_ERRKIND_ARG) << c.call;
    EXPECT_EQ(LastText(), c.name) << c.call;
    if (c.out != nullptr) {
      EXPECT_EQ(*c.out, c.preset) << c.call;
    }
  }
}

TEST_F(UswResultTest, ConfusionThroughTheReRecognition) {
  ScriptedReRecognizer rr(Mem());
  UserWordResult* r = NewUsw(10, 60);
  ASSERT_FALSE(r->SetTranscription(8, "ab", 2));
  r->SetReRecognizer(&rr);
  VX_OBJ h = Handle(r, "UswResult");
  HandleContext* ctxObj = nullptr;
  ASSERT_FALSE(OOC_NewObject(Mem(), &ctxObj, &Mem()));
  // The same model as the source context, so the transcription records match and the context is
  // accepted.
  ctxObj->ctx.acmod = &model;
  VX_OBJ hCtx = Handle(ctxObj, "Ctx");

  // Own score 1000: better, equal, 334 worse and far worse.
  rr.otherScores = {900, 1000, 1334, 40000};
  VX_OBJ hNBest{};
  ASSERT_EQ(vx_UswResultCreateNBestResultFromConfusion(h, hCtx, &hNBest), VX_OK);
  // Handles made by the call go into the fixture's list along with those from Handle.
  handles.push_back(hNBest);
  const uint32_t* scores = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(vx_NBestResultBorrowScores(hNBest, &scores, &n), VX_OK);
  ASSERT_EQ(n, 4u);
  // Differences from the own score are -100, 0, 334 and 39000, giving 100, 100, 90 and 0. The
  // hypotheses keep the order in which the recognizer gave them.
  EXPECT_EQ(std::vector<uint32_t>(scores, scores + n), (std::vector<uint32_t>{100, 100, 90, 0}));
  // The slot context is built from the stored transcription first, then the other context runs
  // before the own one. Both get all 70 frames from frame 0, although the word covers only 10 to
  // 60.
  EXPECT_EQ(rr.calls, (std::vector<std::string>{"slot ab", "other 70 x 320 first 0", "own 70 x 320 first 0"}));
  EXPECT_EQ(rr.slot.refs, 0) << "the slot context is released";

  // Nothing against the other context: an empty result, not an error.
  rr.otherGivesResult = false;
  VX_OBJ hEmpty{};
  ASSERT_EQ(vx_UswResultCreateNBestResultFromConfusion(h, hCtx, &hEmpty), VX_OK);
  handles.push_back(hEmpty);
  ASSERT_EQ(vx_NBestResultGetNbrHypotheses(hEmpty, &n), VX_OK);
  EXPECT_EQ(n, 0u);

  // The word's own re-recognition gives nothing: no raw scores go out.
  struct Case {
    const char* name;
    bool ownResult;
    std::vector<int32_t> own;
  } failing[] = {{"no own result", false, {}}, {"own result without hypotheses", true, {}}};
  // Without an own score there is no baseline to subtract. Other scores are still scripted here,
  // so the error shows that they are withheld.
  for (const Case& c : failing) {
    rr.otherGivesResult = true;
    rr.ownGivesResult = c.ownResult;
    rr.ownScores = c.own;
    VX_OBJ hNone{};
    EXPECT_EQ(Kind(vx_UswResultCreateNBestResultFromConfusion(h, hCtx, &hNone)), VX_ERRKIND_INCONSISTENT) << c.name;
    EXPECT_EQ(LastText(), "The user word's own re-recognition gave no result") << c.name;
    EXPECT_TRUE(vx_ObjIsNull(hNone)) << c.name;
  }
  // The failing calls have to release the slot context as well.
  EXPECT_EQ(rr.slot.refs, 0);
}

TEST_F(UswResultTest, ConfusionRefusesOtherContexts) {
  ScriptedReRecognizer rr(Mem());
  UserWordResult* r = NewUsw(0, 10);
  ASSERT_FALSE(r->SetTranscription(8, "ab", 2));
  r->SetReRecognizer(&rr);
  VX_OBJ h = Handle(r, "UswResult");
  SpecAcMod otherEngine("sampa", "4.0.0");
  SpecAcMod otherPhonemes("sampa", "3.0.0");
  otherPhonemes.plan.phonemeVersion = "p2";  // the fourth text is not compared
  struct Case {
    const char* name;
    IAcMod* acmod;
    uint32_t extraId;
    const char* want;  // null: accepted
  } cases[] = {
      {"other engine version", &otherEngine, 0, "iCtx"},
      {"only the phoneme version differs", &otherPhonemes, 0, nullptr},
      {"spelling context", &model, VX_DPID_PASS1SPELL, "hCtx"},
      {"user-word context", &model, VX_DPID_USERWORD, "hCtx"},
  };
  // One hypothesis equal to the own score, so the accepted row has something to convert.
  rr.otherScores = {1000};
  for (const Case& c : cases) {
    HandleContext* ctxObj = nullptr;
    // The extra id makes the context stand for a spelling or user-word context; these are refused
    // by handle name, while a differing engine version is refused as iCtx.
    ASSERT_FALSE(OOC_NewObject(Mem(), &ctxObj, &Mem(), c.extraId));
    ctxObj->ctx.acmod = c.acmod;
    VX_OBJ hCtx = Handle(ctxObj, "Ctx");
    VX_OBJ out{};
    VX_ERROR e = vx_UswResultCreateNBestResultFromConfusion(h, hCtx, &out);
    if (c.want == nullptr) {
      EXPECT_EQ(e, VX_OK) << c.name;
      handles.push_back(out);
    } else {
      EXPECT_EQ(Kind(e), VX_ERRKIND_ARG) << c.name;
      EXPECT_EQ(LastText(), c.want) << c.name;
    }
  }
  // An output handle that is already set is refused before the null context is looked at, which is
  // why the error names phNBestResult.
  VX_OBJ taken = h;
  EXPECT_EQ(Kind(vx_UswResultCreateNBestResultFromConfusion(h, VX_OBJ{}, &taken)), VX_ERRKIND_ARG);
  EXPECT_EQ(LastText(), "phNBestResult");
  VX_OBJ out{};
  EXPECT_EQ(Kind(vx_UswResultCreateNBestResultFromConfusion(h, VX_OBJ{}, &out)), VX_ERRKIND_ARG);
  EXPECT_EQ(LastText(), "hCtx");
  // Without a re-recognition (before its builder sets one) the confusion is
  // not supported.
  r->SetReRecognizer(nullptr);
  INBestResult* none = nullptr;
  EXPECT_EQ(static_cast<IUswResult*>(r)->CreateNBestResultFromConfusion(&source, &none).Kind(),
            static_cast<uint32_t>(VX_ERRKIND_NOT_SUPPORTED));
}

TEST_F(UswResultTest, AllocationFailuresLeakNothing) {
  std::vector<uint8_t> pcm(70 * 160);
  // frames and features come from the fixture's allocator, so only the result's own allocations go
  // through the allocator under test.
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    UserWordResult* r = nullptr;
    VX_TRY(UserWordResult::Create(a, a, frames, features, 10, 60, &source, &r));
    Error e = r->SetTranscription(8, "abc", 3);
    // Each step runs only if the one before succeeded, but all paths after Create reach
    // DecRefCount. Returning early here would leak the result and spoil the sweep.
    if (!e) e = r->SetAudioBuffer(pcm.data(), static_cast<uint32_t>(pcm.size()), 8000);
    VX_TRANSCRIPTION* t = nullptr;
    if (!e) e = r->FetchTranscription(&t);
    if (!e) e = r->ReturnTranscription(t);
    r->DecRefCount();
    return e;
  });
}

}  // namespace

}  // namespace orvex

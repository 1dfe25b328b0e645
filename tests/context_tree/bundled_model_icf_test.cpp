// Lexical-tree and first-pass spelling contexts on the committed command
// model, through the public functions: an ICF of a digit loop (each digit's
// orthography its figure) compiled with vx_CreateLexTreeCtxFromIcf or
// vx_CreateSpellCtxFromIcf, and a spelling context from the digits given as
// letters, each recognise the committed sample "six one eight eight". An
// utterance of a lexical tree starts in the branch of the start word's
// silence: an ICF whose start word has no silence pronunciation cannot run
// and says so, and the recognizer still lets the context go.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "interfaces/icontext.h"
#include "platform/handle.h"
#include "support/icf_writer.h"
#include "orvex/vx_acmod.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_audio.h"
#include "orvex/vx_context.h"
#include "orvex/vx_fx.h"
#include "orvex/vx_result.h"
#include "orvex/vx_spell.h"
#include "orvex/vx_stream.h"
#include "platform/error.h"
#include "support/strec_pcm_feed.h"
#include "support/test_heap.h"
#include "support/wav_samples.h"

namespace orvex {
namespace {

const std::string kSpeech = VX_TEST_SOURCE_DIR "/tools/default-model/speech";
const char* const kDigits[] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
constexpr uint32_t kFirstDigitWord = 3;

std::string Text() { return err_LastInfo().text; }

// The best words of an N-best result, or the best letter of each segment of
// a spelled-letters result, joined without spaces.
struct Feed : PcmFeed {
  std::vector<std::string> heard;

 protected:
  VX_ERROR OnResult(VX_HOBJ h) override {
    VX_SPELLEDLETTERS_SEGMENT* segments = nullptr;
    uint32_t n = 0;
    if (vx_SpelledLettersResultFetchSegments(h, &segments, &n) == VX_OK) {
      std::string letters;
      for (uint32_t i = 0; i < n; ++i)
        if (segments[i].nbrLetters != 0) letters += segments[i].pLetters[0].szLetter;
      heard.push_back(letters);
      return vx_SpelledLettersResultReturnSegments(h, segments);
    }
    uint32_t hyps = 0;
    VX_ERROR e = vx_NBestResultGetNbrHypotheses(h, &hyps);
    char* w = nullptr;
    if (e == VX_OK && hyps != 0) e = vx_NBestResultFetchWords(h, 0, &w);
    if (e != VX_OK) return e;
    std::string words = w != nullptr ? w : "";
    words.erase(std::remove(words.begin(), words.end(), ' '), words.end());
    heard.push_back(words);
    return w != nullptr ? vx_NBestResultReturnWords(h, w) : VX_OK;
  }
};

class BundledModelIcfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model = ReadFileBytes(kSpeech + "/command.acmod");
    ASSERT_FALSE(model.empty());
    ASSERT_EQ(vx_CreateBaseComponent(TestHeap::Interface(), heap.Instance(), nullptr, &hBase), VX_OK);
    ASSERT_EQ(vx_InitAsr(hBase, TestHeap::Interface(), heap.Instance(), &hAsr), VX_OK);
    VX_STREAM_IN in{};
    ASSERT_EQ(vx_StreamInOpenMemory(model.data(), model.size(), TestHeap::Interface(), heap.Instance(), &in), VX_OK);
    EXPECT_EQ(vx_CreateAcMod(hAsr, in.pFuncs, in.pInst, nullptr, 0, &hAcMod), VX_OK) << Text();
    (void)vx_StreamInClose(&in);
    ASSERT_EQ(vx_AcModCreateFxConfig(hAcMod, &hCfg), VX_OK);
    ASSERT_EQ(vx_CreateAudioTypeSamples(hAsr, 16000, &hType), VX_OK);
    std::ifstream words(kSpeech + "/command.words");
    std::string line;
    while (std::getline(words, line)) {
      if (line.empty() || line[0] == '#') continue;
      const size_t tab = line.find('\t');
      phonetic[line.substr(0, tab)] = line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1);
    }
    speech = WavSamples(kSpeech + "/6188-espeak.wav");
    ASSERT_FALSE(speech.empty());
    speech.resize(speech.size() + 16000, 0);
  }
  void TearDown() override {
    for (VX_HOBJ* h : {&hType, &hCfg, &hAcMod}) EXPECT_EQ(vx_ObjClose(h), VX_OK);
    EXPECT_EQ(vx_ComponentTerminate(&hAsr), VX_OK) << Text();
    EXPECT_EQ(vx_ComponentTerminate(&hBase), VX_OK);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }

  ::VX_TRANSCRIPTION Phonetic(const char* word) {
    const std::string& p = phonetic[word];
    return ::VX_TRANSCRIPTION{VX_TRANSTYPE_PHONETIC, p.c_str(), static_cast<uint32_t>(p.size() + 1)};
  }

  // The speech units of the word's transcription.
  std::vector<uint16_t> Units(const char* word) {
    const ::VX_TRANSCRIPTION ph = Phonetic(word);
    ::VX_TRANSCRIPTION* units = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(vx_AcModFetchSpeechUnits(hAcMod, &ph, &units, &n), VX_OK) << Text();
    std::vector<uint16_t> out;
    if (n != 0) {
      const uint16_t* u = static_cast<const uint16_t*>(units[0].pData);
      out.assign(u, u + (units[0].Size & 0x1FFFFu) / 2);
    }
    EXPECT_EQ(vx_AcModReturnSpeechUnits(hAcMod, units), VX_OK);
    return out;
  }

  // Word 0 starts, word 1 stops, word 2 is the null entry of the rule
  // "<main>", words 3 to 12 are the digits in any number, each named by its
  // figure. The start word has the model's silence as its pronunciation
  // when asked.
  IcfPlan DigitLoop(bool silenceStart) {
    IcfPlan plan;
    plan.words.resize(kFirstDigitWord + 10);
    uint16_t silence = 0;
    EXPECT_EQ(vx_AcModGetSilenceSpeechUnit(hAcMod, &silence), VX_OK);
    if (silenceStart) plan.words[0].prons = {{1, {silence}}};
    plan.words[0].next = {2};
    plan.words[2].prop = 0x20;
    plan.strings = {"", "", ""};
    for (uint32_t d = 0; d < 10; ++d) {
      IcfWord& w = plan.words[kFirstDigitWord + d];
      w.prons = {{1, Units(kDigits[d])}};
      for (uint32_t next = 0; next < 10; ++next) w.next.push_back(kFirstDigitWord + next);
      w.next.push_back(1);
      plan.words[2].next.push_back(kFirstDigitWord + d);
      plan.strings.push_back(std::to_string(d));
    }
    plan.bnf = {{"digits", {}, {{"<main>", {2}}}}};
    return plan;
  }

  // The context the ICF compiles into (spelling or lexical tree), loaded.
  VX_HOBJ FromIcf(const IcfPlan& plan, bool spelling) {
    void* acmod = nullptr;
    EXPECT_FALSE(vxi_HandleObject(hAcMod)->QueryInterface(VX_IID_IACMOD, &acmod));
    const std::vector<uint8_t> icf = IcfStreamBytes(heap.Allocator(), static_cast<IAcMod*>(acmod), plan);
    VX_STREAM_IN in{};
    VX_STREAM_OUT out{};
    EXPECT_EQ(vx_StreamInOpenMemory(icf.data(), icf.size(), TestHeap::Interface(), heap.Instance(), &in), VX_OK);
    EXPECT_EQ(vx_StreamOutOpenMemory(TestHeap::Interface(), heap.Instance(), &out), VX_OK);
    const VX_ERROR compiled =
        spelling ? vx_CreateSpellCtxFromIcf(hAsr, in.pFuncs, in.pInst, nullptr, 0, hAcMod, out.pFuncs, out.pInst,
                                            nullptr, 0)
                 : vx_CreateLexTreeCtxFromIcf(hAsr, in.pFuncs, in.pInst, nullptr, 0, 0, hAcMod, out.pFuncs,
                                              out.pInst, nullptr, 0);
    EXPECT_EQ(compiled, VX_OK) << Text();
    (void)vx_StreamInClose(&in);
    const void* bytes = nullptr;
    size_t size = 0;
    EXPECT_EQ(vx_StreamOutBorrowMemory(out, &bytes, &size), VX_OK);
    VX_HOBJ h{};
    EXPECT_EQ(vx_StreamInOpenMemory(bytes, size, TestHeap::Interface(), heap.Instance(), &in), VX_OK);
    EXPECT_EQ(vx_CreateCtx(hAsr, in.pFuncs, in.pInst, nullptr, 0, hAcMod, &h), VX_OK) << Text();
    (void)vx_StreamInClose(&in);
    (void)vx_StreamOutClose(&out);
    return h;
  }

  // The digits as letters, each letter's orthography its figure.
  VX_HOBJ FromLetters() {
    std::vector<::VX_TRANSCRIPTION> trans;
    for (const char* d : kDigits) trans.push_back(Phonetic(d));
    std::vector<std::string> names;
    for (uint32_t d = 0; d < 10; ++d) names.push_back(std::to_string(d));
    std::vector<::VX_TERMINAL> letters;
    for (uint32_t d = 0; d < 10; ++d) letters.push_back({names[d].c_str(), d, &trans[d], 1});
    uint32_t status[3] = {};
    VX_HOBJ h{};
    EXPECT_EQ(vx_CreateSpellCtxFromLetters(hAsr, hAcMod, letters.data(), 10, status, &h), VX_OK) << Text();
    EXPECT_EQ(status[0], 1u);
    return h;
  }

  // One processing call over the sample on a new single-thread recognizer;
  // afterwards the context is removed and the recognizer closed.
  VX_ERROR Run(VX_HOBJ hCtx, Feed* feed) {
    VX_HOBJ hStrec{};
    EXPECT_EQ(vx_CreateSingleThreadRec(hAsr, &PcmFeed::kEvents, feed, 500, hType, &hStrec), VX_OK) << Text();
    feed->hStrec = hStrec;
    feed->Start(speech);
    feed->hasData = 1;
    EXPECT_EQ(vx_FxConfigure(hStrec, hCfg), VX_OK);
    const VX_ERROR e = vx_SingleThreadRecProcessPollCtx(hStrec, &PcmFeed::kAudio, feed, &PcmFeed::kPoll, &hCtx);
    const std::string text = Text();
    EXPECT_EQ(vx_RecRemoveCtx(hStrec, hCtx), VX_OK) << Text();
    EXPECT_EQ(vx_ObjClose(&hStrec), VX_OK) << Text();
    lastText = text;
    return e;
  }

  TestHeap heap;
  std::vector<uint8_t> model;
  std::vector<int16_t> speech;
  std::map<std::string, std::string> phonetic;
  std::string lastText;
  VX_HCOMPONENT hBase{}, hAsr{};
  VX_HOBJ hAcMod{}, hCfg{}, hType{};
};

TEST_F(BundledModelIcfTest, LexicalTreeAndSpellingContextsHearTheDigits) {
  struct Case {
    const char* name;
    bool fromIcf;
    bool spelling;
  } cases[] = {{"lexical tree from an ICF", true, false},
               {"spelling from an ICF", true, true},
               {"spelling from letters", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VX_HOBJ hCtx = c.fromIcf ? FromIcf(DigitLoop(true), c.spelling) : FromLetters();
    ASSERT_NE(hCtx.pObj, nullptr);
    Feed feed;
    EXPECT_EQ(Run(hCtx, &feed), VX_OK) << lastText;
    ASSERT_EQ(feed.heard.size(), 1u);
    EXPECT_EQ(feed.heard[0], "6188");
    EXPECT_EQ(vx_ObjClose(&hCtx), VX_OK);
  }
}

// Without the start word's silence the utterance cannot start: the call
// fails with a data error that names the missing branch, reports nothing,
// and the context can be removed and closed.
TEST_F(BundledModelIcfTest, AnIcfWithoutTheStartSilenceCannotRun) {
  for (bool spelling : {false, true}) {
    SCOPED_TRACE(spelling ? "spelling" : "lexical tree");
    VX_HOBJ hCtx = FromIcf(DigitLoop(false), spelling);
    ASSERT_NE(hCtx.pObj, nullptr);
    Feed feed;
    EXPECT_EQ(vx_ErrorGetKind(Run(hCtx, &feed)), uint32_t{VX_ERRKIND_DATA});
    EXPECT_EQ(lastText, "The lexical tree has no silence branch");
    EXPECT_TRUE(feed.heard.empty());
    EXPECT_EQ(vx_ObjClose(&hCtx), VX_OK);
  }
}

}  // namespace
}  // namespace orvex

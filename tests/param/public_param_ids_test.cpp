// The parameter ids the public headers name, on the objects an application
// sets them on (a context loaded from the bundled command grammar, and a
// single-thread recognizer, which passes recognizer and front-end ids on):
// each id's default, and both sides of each end of its stated range.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "audio/chain.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_audio.h"
#include "orvex/vx_context.h"
#include "orvex/vx_fx.h"
#include "support/public_asr.h"
#include "support/wav_samples.h"

using namespace orvex;

namespace {

// The event-kind bits of the public headers are the chain's own.
static_assert(VX_EVENT_SPEECH_START == kEvSpeechStart && VX_EVENT_PASS_END_SILENCE == kEvPassEndSilence &&
              VX_EVENT_PASS_END_SILENCE2 == kEvPassEndSilence2 && VX_EVENT_RESULT == kEvResult &&
              VX_EVENT_GAIN_REQUEST == kEvGainRequest && VX_EVENT_ABNORMAL == kEvAbnormal &&
              VX_EVENT_FRAME_HELD == kEvFrameHeld && VX_EVENT_INTERNAL == kEvInternalEvent &&
              VX_EVENT_FRAME_STORED == kEvFrameStored && VX_EVENT_READER_WAITED == kEvReaderWaited &&
              VX_EVENT_BUFFER_FULL == kEvBufferFull && VX_EVENT_POSSIBLE_SPEECH == kEvPossibleSpeech &&
              VX_EVENT_NO_SPEECH == kEvNoSpeech && VX_EVENT_TIME_MARK == kEvTimeMark &&
              VX_EVENT_PASS_ENDED == kEvPassEnded && VX_EVENT_END_OF_ACQUISITION == kEvEndOfAcquisition &&
              VX_EVENT_TIME_OUT == kEvTimeOut && VX_EVENT_SYNC_MISSING == kEvSyncMissing &&
              VX_EVENT_SIDE_INFO_SPEECH == kEvSideInfoSpeech && VX_EVENT_SIDE_INFO_SILENCE == kEvSideInfoSilence &&
              VX_EVENT_AUTO_RESTART == kEvAutoRestart && VX_EVENT_SYNC_RESULT == kEvSyncResult,
              "public event bits");

// One row of a range table. CheckRanges walks such rows, so covering another id takes a new row
// and no new code.
struct ParamRange {
  const char* name;
  uint32_t id;
  // Signed, as one default is negative: -6000 is compared in its 32-bit form, 0xFFFFE890.
  int64_t defaultValue;
  bool zeroToo;  // 0 is taken besides [lo, hi] (0: off)
  // Both ends are inclusive. With 64 bits, hi + 1 and lo - 1 can be formed without wrapping before
  // Valid narrows them.
  int64_t lo, hi;
};

// The ranges the headers state.
const ParamRange kContextParams[] = {
    {"MAX_NBEST", VX_PARAM_CTX_MAX_NBEST, 3, false, 1, 1000},
    {"MAX_NBEST_SECOND_PASS", VX_PARAM_CTX_MAX_NBEST_SECOND_PASS, 5, false, 1, 1000},
    {"TRAILING_SILENCE", VX_PARAM_CTX_TRAILING_SILENCE, 0, true, 100, 5000},
    {"BACKWARD_TRAILING_SILENCE", VX_PARAM_CTX_BACKWARD_TRAILING_SILENCE, 0, true, 100, 10000},
    {"INIT_BEAM_WIDTH", VX_PARAM_CTX_INIT_BEAM_WIDTH, 2500, false, 0, 10000},
    {"IG_CONF", VX_PARAM_CTX_IG_CONF, 5000, false, 0, 10000},
    {"LOW_CONF", VX_PARAM_CTX_LOW_CONF, 5000, false, 0, 10000},
    {"ACCURACY", VX_PARAM_CTX_ACCURACY, 10000, false, 100, 50000},
};
// FX_ABSOLUTETHRESOLD is the row with a range that crosses zero. Its lower probe, -7201, reaches
// the API as 0xFFFFE3DF, so the check passes only if the value is read back as signed.
const ParamRange kRecognizerParams[] = {
    {"REC_AUTO_RESTART", VX_PARAM_REC_AUTO_RESTART, 0, false, 0, 1},
    {"REC_SPEAKER_ADAPTATION", VX_PARAM_REC_SPEAKER_ADAPTATION, 0, false, 0, 3},
    {"REC_EXTRA_EVENT", VX_PARAM_REC_EXTRA_EVENT, 1, false, 0, 1},
    {"REC_RESULT_STRATEGY", VX_PARAM_REC_RESULT_STRATEGY, 0, false, 0, 2},
    {"REC_GARBAGE", VX_PARAM_REC_GARBAGE, 50, false, 0, 100},
    {"REC_FIRST_PASS_DIST_APPROX", VX_PARAM_REC_FIRST_PASS_DIST_APPROX, 7000, false, 0, 15000},
    {"FX_SPEECHDETECTION", VX_FX_PARAM_SPEECHDETECTION, 0, false, 0, 1},
    {"FX_TSILENCE", VX_FX_PARAM_TSILENCE, 0, true, 100, 10000},
    {"FX_SENSITIVITY", VX_FX_PARAM_SENSITIVITY, 50, false, 0, 100},
    {"FX_ABSOLUTETHRESOLD", VX_FX_PARAM_ABSOLUTETHRESOLD, -6000, false, -7200, 1800},
    {"FX_MINSPEECH", VX_FX_PARAM_MINSPEECH, 60, false, 10, 400},
    {"FX_VADOPTION", VX_FX_PARAM_VADOPTION, 1, false, 0, 1},
    {"FX_AGC", VX_FX_PARAM_AGC, 0, false, 0, 65535},
    {"FX_LSILENCE_TIMEOUT", VX_FX_PARAM_LSILENCE_TIMEOUT, 0, true, 100, 10000},
    {"FX_SPEECH_TIMEOUT", VX_FX_PARAM_SPEECH_TIMEOUT, 0, true, 100, 30000},
    {"FX_CMSOPTION", VX_FX_PARAM_CMSOPTION, 1, false, 0, 1},
    {"FX_ADAPTATION", VX_FX_PARAM_ADAPTATION, 1, false, 0, 1},
};

// Asks whether the object would take v, without setting it. The result is 1 or 0 from the API; -1
// stays if the call wrote nothing, which matches neither expectation in CheckRanges.
int Valid(VX_HOBJ h, uint32_t id, int64_t v) {
  int valid = -1;
  EXPECT_EQ(vx_ConfigIsParamValueValid(h, id, static_cast<uint32_t>(v), &valid), VX_OK);
  return valid;
}

// Must run on an object with its parameters still untouched, because the value read first is
// compared with the default. The probes go through the validity query and set nothing, so the rows
// do not influence one another.
void CheckRanges(VX_HOBJ h, const ParamRange* table, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const ParamRange& p = table[i];
    SCOPED_TRACE(p.name);
    // No default in the tables equals this filler, so a getter that reports success without
    // writing is noticed.
    uint32_t value = 0xDEADBEEFu;
    // A fatal failure here leaves this function only: the remaining rows are skipped, but the
    // calling test goes on.
    ASSERT_EQ(vx_ConfigGetParam(h, p.id, &value), VX_OK);
    EXPECT_EQ(value, static_cast<uint32_t>(p.defaultValue));
    EXPECT_EQ(Valid(h, p.id, p.lo), 1);
    EXPECT_EQ(Valid(h, p.id, p.hi), 1);
    // For MAX_NBEST this asks about 1001, one past the last accepted value.
    EXPECT_EQ(Valid(h, p.id, p.hi + 1), 0);
    // Below the range: refused; 0 taken where it means off.
    if (p.lo != 0) {
      // TRAILING_SILENCE is probed at 99 here and at 0 below: the first must be refused, the
      // second taken. Rows with lo of 0 are left out, since -1 would arrive as 0xFFFFFFFF.
      EXPECT_EQ(Valid(h, p.id, p.lo - 1), 0);
    }
    if (p.zeroToo) {
      // Such a range has a gap: for TRAILING_SILENCE 0 is valid, 1 to 99 are not, and 100 is valid
      // again.
      EXPECT_EQ(Valid(h, p.id, 0), 1);
    }
  }
}

VX_ERROR NoEvent(void*, uint32_t, uint32_t) { return VX_OK; }
// Answers 1 whenever it is asked. No audio is passed in this test, so the callbacks serve to
// complete the interface that the recognizer is created with.
VX_ERROR GoOn(void*, uint32_t* goOn) {
  *goOn = 1;
  return VX_OK;
}

}  // namespace

// The context ids are checked on the context and the REC and FX ids on the recognizer, each
// straight after its object was created.
TEST(PublicParamIds, RangesAndDefaultsOnContextAndSingleThreadRecognizer) {
  // VX_TEST_SOURCE_DIR has to come from the build; the model files are read from the source tree
  // below it.
  const std::string dir = std::string(VX_TEST_SOURCE_DIR) + "/tools/default-model/speech/";
  PublicAsr asr;
  ASSERT_EQ(asr.Start(ReadFileBytes(dir + "command.acmod")), VX_OK);
  VX_HOBJ hCtx = vx_GetNullObj(), hType = vx_GetNullObj(), hStrec = vx_GetNullObj();
  ASSERT_EQ(asr.Load(ReadFileBytes(dir + "command.ctx"), &hCtx), VX_OK);
  CheckRanges(hCtx, kContextParams, sizeof(kContextParams) / sizeof(kContextParams[0]));

  const VX_STREC_EVENT_INTERFACE events = {NoEvent, GoOn};
  ASSERT_EQ(vx_CreateAudioTypeSamples(asr.hAsr, 16000, &hType), VX_OK);
  // The audio type is an argument here, so it has to be created first.
  ASSERT_EQ(vx_CreateSingleThreadRec(asr.hAsr, &events, nullptr, 500, hType, &hStrec), VX_OK);
  CheckRanges(hStrec, kRecognizerParams, sizeof(kRecognizerParams) / sizeof(kRecognizerParams[0]));

  // Objects are closed before Stop, the recognizer ahead of the audio type it was created with.
  EXPECT_EQ(vx_ObjClose(&hStrec), VX_OK);
  EXPECT_EQ(vx_ObjClose(&hType), VX_OK);
  EXPECT_EQ(vx_ObjClose(&hCtx), VX_OK);
  EXPECT_EQ(asr.Stop(), VX_OK);
}

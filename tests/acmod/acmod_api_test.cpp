/*
 * Exercises the acoustic model's public C interface on a small model built in memory. The fixture
 * starts a component, loads the model through a memory stream and closes whatever handle a test
 * leaves open. The tests read properties, convert a transcription to speech units and states, send
 * adaptation data out and back, and check that refused calls report the right error kind and
 * parameter name. Error details come from a last-error record that a later failing call replaces,
 * so a test reads it before making the next such call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "acmod_test_util.h"
#include "orvex/vx_acmod.h"
#include "orvex/vx_audio.h"
#include "orvex/vx_stream.h"
#include "support/test_component.h"

namespace orvex {

namespace {

class AcModApiTest : public ::testing::Test {
 protected:
  // ASSERT_EQ stops a test at setup when the model cannot be built, so test bodies may rely on an
  // open hAcMod.
  void SetUp() override {
    hCAsr = fx.StartComponent(0x10410F68u);
    bytes = TinyAcModBuilder().Build();
    ASSERT_EQ(Create(bytes, &hAcMod), VX_OK) << LastText();
  }
  void TearDown() override {
    // The handle is null when a test has closed the model itself. Otherwise the close must
    // succeed, so a test that starts a recognition has to finish it before it ends.
    if (!vx_ObjIsNull(hAcMod)) {
      EXPECT_EQ(vx_ObjClose(&hAcMod), VX_OK);
    }
  }
  // The input stream is closed before returning, whether or not creation worked, so a created
  // model has to live without its stream. The error is handed back unchecked because some tests
  // expect a failure.
  VX_ERROR Create(const std::vector<uint8_t>& b, VX_HOBJ* h) {
    VX_STREAM_IN in{};
    EXPECT_EQ(vx_StreamInOpenMemory(b.data(), b.size(), TestHeap::Interface(), &heap, &in), VX_OK);
    VX_ERROR e = vx_CreateAcMod(hCAsr, in.pFuncs, in.pInst, nullptr, 0, h);
    EXPECT_EQ(vx_StreamInClose(&in), VX_OK);
    return e;
  }
  static uint32_t Kind(VX_ERROR e) { return vx_ErrorGetKind(e); }

  BaseComponentFixture fx;
  TestHeap heap;
  VX_HCOMPONENT hCAsr{};
  VX_HOBJ hAcMod{};
  std::vector<uint8_t> bytes;
};

TEST_F(AcModApiTest, PropertiesThroughTheHandle) {
  uint16_t u16 = 0;
  ASSERT_EQ(vx_AcModGetNbrSpeechUnits(hAcMod, &u16), VX_OK);
  EXPECT_EQ(u16, 5u);
  ASSERT_EQ(vx_AcModGetUnknownSpeechUnit(hAcMod, &u16), VX_OK);
  // With 5 units numbered from 0, the unknown unit is the last one and silence the first.
  EXPECT_EQ(u16, 4u);
  ASSERT_EQ(vx_AcModGetSilenceSpeechUnit(hAcMod, &u16), VX_OK);
  EXPECT_EQ(u16, 0u);
  ASSERT_EQ(vx_AcModGetSilencePhenome(hAcMod, &u16), VX_OK);
  EXPECT_EQ(u16, 0u);
  int32_t wtp = 0;
  ASSERT_EQ(vx_AcModGetRecogWTP(hAcMod, &wtp), VX_OK);
  EXPECT_EQ(wtp, -40);
  const VX_ACMOD_INFO* info = nullptr;
  ASSERT_EQ(vx_AcModBorrowInfo(hAcMod, &info), VX_OK);
  EXPECT_STREQ(info->pszNames, "tiny");
  EXPECT_EQ(info->frameShiftMs, 10u);
  const VX_TRANS_SPEC* trans = nullptr;
  ASSERT_EQ(vx_AcModBorrowTranscriptionSpec(hAcMod, &trans), VX_OK);
  EXPECT_STREQ(trans->pszEngineVersion, "3.0.0");
  uint32_t dep = 0;
  const char* depText = nullptr;
  ASSERT_EQ(vx_AcModGetDependencyInfo(hAcMod, &dep, &depText), VX_OK);
  EXPECT_EQ(dep, 0x10180010u);
  EXPECT_STREQ(depText, "tiny-model-1");
  // Starting from 9 makes the expected 0 prove that the call wrote its result.
  uint32_t t = 9;
  ASSERT_EQ(vx_AcModGetAccumSpeakerProfileAdaptTime(hAcMod, &t), VX_OK);
  EXPECT_EQ(t, 0u);
  VX_HOBJ hFx{};
  ASSERT_EQ(vx_AcModCreateFxConfig(hAcMod, &hFx), VX_OK);
  uint32_t freq = 0;
  ASSERT_EQ(vx_FxConfigGetSampleFreq(hFx, &freq), VX_OK);
  EXPECT_EQ(freq, 16000u);
  // An output handle that is already open is refused instead of overwritten. Passing a copy keeps
  // hFx itself intact for the close at the end.
  VX_HOBJ again = hFx;
  EXPECT_EQ(Kind(vx_AcModCreateFxConfig(hAcMod, &again)), uint32_t{VX_ERRKIND_ARG});
  EXPECT_STREQ(err_LastInfo().text, "phFxConfig");
  // A handle of another kind has no model interface.
  EXPECT_EQ(Kind(vx_AcModGetNbrSpeechUnits(hFx, &u16)), uint32_t{VX_ERRKIND_ARG});
  EXPECT_STREQ(err_LastInfo().text, "hAcMod");
  ASSERT_EQ(vx_ObjClose(&hFx), VX_OK);
}

TEST_F(AcModApiTest, MissingOutPointersAreNamed) {
  // The calls run while the array is being initialised, so by the time of the loop the last-error
  // record describes just the final one. The loop therefore checks error kinds, and the names
  // serve as failure labels.
  struct Case {
    const char* name;
    VX_ERROR e;
  } cases[] = {
      {"pNrSpeechUnits", vx_AcModGetNbrSpeechUnits(hAcMod, nullptr)},
      {"ppAcModInfo", vx_AcModBorrowInfo(hAcMod, nullptr)},
      {"ppTransSpec", vx_AcModBorrowTranscriptionSpec(hAcMod, nullptr)},
      {"pWTP", vx_AcModGetRecogWTP(hAcMod, nullptr)},
      {"pSilencePhenome", vx_AcModGetSilencePhenome(hAcMod, nullptr)},
      {"pUnknownSU", vx_AcModGetUnknownSpeechUnit(hAcMod, nullptr)},
      {"pSilenceSU", vx_AcModGetSilenceSpeechUnit(hAcMod, nullptr)},
      {"pAccumAdaptTime", vx_AcModGetAccumSpeakerProfileAdaptTime(hAcMod, nullptr)},
      {"phFxConfig", vx_AcModCreateFxConfig(hAcMod, nullptr)},
  };
  for (const Case& c : cases) EXPECT_EQ(Kind(c.e), uint32_t{VX_ERRKIND_ARG}) << c.name;
  std::string names[2];
  uint32_t dep = 0;
  const char* text = nullptr;
  EXPECT_EQ(Kind(vx_AcModGetDependencyInfo(hAcMod, nullptr, &text)), uint32_t{VX_ERRKIND_ARG});
  // The text is copied into a string because the next failing call replaces the record it is read
  // from.
  names[0] = err_LastInfo().text;
  EXPECT_EQ(Kind(vx_AcModGetDependencyInfo(hAcMod, &dep, nullptr)), uint32_t{VX_ERRKIND_ARG});
  names[1] = err_LastInfo().text;
  EXPECT_EQ(names[0], "pDependencyID");
  EXPECT_EQ(names[1], "pszDepencencyString");
  uint16_t u = 0;
  // A null handle is reported under the same parameter name as a handle of the wrong kind.
  EXPECT_EQ(Kind(vx_AcModGetNbrSpeechUnits(VX_HOBJ{}, &u)), uint32_t{VX_ERRKIND_ARG});
  EXPECT_STREQ(err_LastInfo().text, "hAcMod");
}

TEST_F(AcModApiTest, SpeechUnitsAndStateSequences) {
  const char* text = "ab";
  ::VX_TRANSCRIPTION ph{VX_TRANSTYPE_PHONETIC, text, 3};
  ::VX_TRANSCRIPTION* su = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(vx_AcModFetchSpeechUnits(hAcMod, &ph, &su, &n), VX_OK) << LastText();
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(su[0].type, VX_TRANSTYPE_SPEECHUNITS);
  // Size is in bytes: two 16-bit unit ids, one for each phoneme, make 4.
  ASSERT_EQ(su[0].Size, 4u);
  const uint16_t* ids = static_cast<const uint16_t*>(su[0].pData);
  EXPECT_EQ(ids[0], 1u);
  EXPECT_EQ(ids[1], 2u);
  VX_STATE_SEQUENCE* seq = nullptr;
  ASSERT_EQ(vx_AcModFetchStateSequence(hAcMod, &su[0], 0, 0, 2, &seq), VX_OK);
  ASSERT_EQ(seq->nbrStates, 5u);
  EXPECT_EQ(seq->pStates[0], 4u);
  EXPECT_EQ(seq->pStates[4], 7u);
  EXPECT_EQ(vx_AcModReturnStateSequence(hAcMod, seq), VX_OK);
  EXPECT_EQ(vx_AcModReturnSpeechUnits(hAcMod, su), VX_OK);
  // Null is accepted by both return functions, so cleanup code need not test for it first.
  EXPECT_EQ(vx_AcModReturnSpeechUnits(hAcMod, nullptr), VX_OK);
  EXPECT_EQ(vx_AcModReturnStateSequence(hAcMod, nullptr), VX_OK);

  ::VX_TRANSCRIPTION noData{VX_TRANSTYPE_PHONETIC, nullptr, 3};
  ::VX_TRANSCRIPTION noSize{VX_TRANSTYPE_PHONETIC, text, 0};
  // su and seq still hold the pointers returned above. The failing fetches must clear them, which
  // the null checks at the end of the test confirm. The last case passes a phonetic transcription
  // where speech units are required, so it is refused for its type.
  struct Case {
    const char* name;
    VX_ERROR e;
  } cases[] = {
      {"ppSpeechUnits", vx_AcModFetchSpeechUnits(hAcMod, &ph, nullptr, &n)},
      {"pNrSpeechUnits", vx_AcModFetchSpeechUnits(hAcMod, &ph, &su, nullptr)},
      {"pPhonemes", vx_AcModFetchSpeechUnits(hAcMod, nullptr, &su, &n)},
      {"pPhonemes->pData", vx_AcModFetchSpeechUnits(hAcMod, &noData, &su, &n)},
      {"pPhonemes->Size", vx_AcModFetchSpeechUnits(hAcMod, &noSize, &su, &n)},
      {"ppStateSequence", vx_AcModFetchStateSequence(hAcMod, &ph, 0, 0, 0, nullptr)},
      {"pSUTranscription", vx_AcModFetchStateSequence(hAcMod, nullptr, 0, 0, 0, &seq)},
      {"pSUTranscription->type", vx_AcModFetchStateSequence(hAcMod, &ph, 0, 0, 0, &seq)},
  };
  for (const Case& c : cases) EXPECT_EQ(Kind(c.e), uint32_t{VX_ERRKIND_ARG}) << c.name;
  // Each error's name, checked one at a time (the last error record is per call).
  EXPECT_NE(vx_AcModFetchSpeechUnits(hAcMod, &noSize, &su, &n), VX_OK);
  EXPECT_STREQ(err_LastInfo().text, "pPhonemes->Size");
  EXPECT_NE(vx_AcModFetchStateSequence(hAcMod, &ph, 0, 0, 0, &seq), VX_OK);
  EXPECT_STREQ(err_LastInfo().text, "pSUTranscription->type");
  EXPECT_EQ(su, nullptr);
  EXPECT_EQ(seq, nullptr);
}

// Both archives onto the library's own memory stream: a heap that refuses
// the stream's growth is a resource error, not a failing write callback.
TEST_F(AcModApiTest, ArchivesOntoAMemoryStreamThatCannotGrowAreResourceErrors) {
  using Archive = VX_ERROR (*)(VX_HOBJ, const VX_STREAM_OUT_FUNCS*, void*, const void*, uint32_t);
  const struct {
    const char* name;
    Archive archive;
  } cases[] = {{"vx_EnvAdaptArchive", vx_EnvAdaptArchive},
               {"vx_AcModArchiveSpeakerProfile", vx_AcModArchiveSpeakerProfile}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t refusals = 0;
    // Each round refuses a later allocation than the one before. If a complete archive needed
    // three allocations, rounds 1 to 3 would fail and round 4 would succeed and end the loop. The
    // model is reused throughout, so a failed archive must leave it able to archive again.
    for (uint64_t k = 1;; ++k) {
      SCOPED_TRACE(::testing::Message() << "allocation " << k << " of the stream refused");
      VX_STREAM_OUT out{};
      ASSERT_EQ(vx_StreamOutOpenMemory(TestHeap::Interface(), &heap, &out), VX_OK);
      const uint64_t before = heap.FailuresInjected();
      // Armed only after the stream is open, so the refusal hits the archive's growth of the
      // stream and not its opening.
      heap.FailAt(k);
      const VX_ERROR e = c.archive(hAcMod, out.pFuncs, out.pInst, nullptr, 0);
      // The failure counter runs on across rounds, so a refusal in this round shows as a change
      // from the value taken before it.
      const bool injected = heap.FailuresInjected() != before;
      heap.FailAt(0);
      ASSERT_EQ(vx_StreamOutClose(&out), VX_OK);
      if (!injected) {
        EXPECT_EQ(e, VX_OK) << LastText();
        break;
      }
      ++refusals;
      EXPECT_EQ(Kind(e), uint32_t{VX_ERRKIND_RESOURCE}) << LastText();
      // The stream was closed in between, so this also requires that a successful close leaves the
      // archive's error record alone.
      EXPECT_EQ(err_LastInfo().code, e);
      EXPECT_STRNE(err_LastInfo().text, "");
    }
    // Guards against an empty pass: without any refused allocation the loop would end at once and
    // prove nothing about resource errors.
    EXPECT_GE(refusals, 1u);
  }
}

TEST_F(AcModApiTest, EnvironmentAdaptationAndSpeakerProfile) {
  VX_STREAM_OUT out{};
  ASSERT_EQ(vx_StreamOutOpenMemory(TestHeap::Interface(), &heap, &out), VX_OK);
  ASSERT_EQ(vx_EnvAdaptArchive(hAcMod, out.pFuncs, out.pInst, nullptr, 0), VX_OK) << LastText();
  const void* data = nullptr;
  size_t size = 0;
  ASSERT_EQ(vx_StreamOutBorrowMemory(out, &data, &size), VX_OK);
  // The memory is only borrowed from the stream, so it is copied before the stream is closed.
  std::vector<uint8_t> archive(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  ASSERT_EQ(vx_StreamOutClose(&out), VX_OK);
  // Without a stream the reset is accepted as well; the call further down resets from the archive
  // instead.
  EXPECT_EQ(vx_EnvAdaptReset(hAcMod, nullptr, nullptr, nullptr, 0), VX_OK);
  VX_STREAM_IN in{};
  ASSERT_EQ(vx_StreamInOpenMemory(archive.data(), archive.size(), TestHeap::Interface(), &heap, &in), VX_OK);
  EXPECT_EQ(vx_EnvAdaptReset(hAcMod, in.pFuncs, in.pInst, nullptr, 0), VX_OK) << LastText();
  ASSERT_EQ(vx_StreamInClose(&in), VX_OK);

  // The profile goes out and comes back.
  ASSERT_EQ(vx_StreamOutOpenMemory(TestHeap::Interface(), &heap, &out), VX_OK);
  ASSERT_EQ(vx_AcModArchiveSpeakerProfile(hAcMod, out.pFuncs, out.pInst, nullptr, 0), VX_OK) << LastText();
  ASSERT_EQ(vx_StreamOutBorrowMemory(out, &data, &size), VX_OK);
  std::vector<uint8_t> profile(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  ASSERT_EQ(vx_StreamOutClose(&out), VX_OK);
  int params = 0;
  ASSERT_EQ(vx_StreamInOpenMemory(profile.data(), profile.size(), TestHeap::Interface(), &heap, &in), VX_OK);
  // Both refused calls come before the valid one on the same stream, so they must not use up its
  // data. Unlike the environment reset, setting a profile requires a parameter pointer; the
  // address of a plain int is enough here.
  EXPECT_EQ(Kind(vx_AcModSetSpeakerProfile(hAcMod, in.pFuncs, in.pInst, nullptr, 0)), uint32_t{VX_ERRKIND_ARG});
  EXPECT_STREQ(err_LastInfo().text, "pIStreamParams");
  EXPECT_EQ(Kind(vx_AcModSetSpeakerProfile(hAcMod, in.pFuncs, nullptr, &params, 0)), uint32_t{VX_ERRKIND_ARG});
  EXPECT_STREQ(err_LastInfo().text, "pIStreamInst");
  EXPECT_EQ(vx_AcModSetSpeakerProfile(hAcMod, in.pFuncs, in.pInst, &params, 0), VX_OK) << LastText();
  ASSERT_EQ(vx_StreamInClose(&in), VX_OK);

  // Objects without environment adaptation are refused by name.
  VX_HOBJ hFx{};
  ASSERT_EQ(vx_AcModCreateFxConfig(hAcMod, &hFx), VX_OK);
  EXPECT_EQ(Kind(vx_EnvAdaptReset(hFx, nullptr, nullptr, nullptr, 0)), uint32_t{VX_ERRKIND_ARG});
  EXPECT_STREQ(err_LastInfo().text, "hObject");
  ASSERT_EQ(vx_ObjClose(&hFx), VX_OK);
}

// Closing the model's handle follows the model's state: a holder keeps the
// model alive past its handle; with recognitions still running and no other
// holder, destruction is refused with the in-use state and the handle stays
// open and usable until the recognition is finished.
TEST_F(AcModApiTest, ClosingFollowsTheModelState) {
  // The object is fetched while the handle is open, because a successful close sets the handle to
  // null and leaves no way to reach the object.
  OrvexObject* obj = vxi_HandleObject(hAcMod);
  void* itf = nullptr;
  ASSERT_FALSE(obj->QueryInterface(VX_IID_IACMOD, &itf));
  IAcMod* am = static_cast<IAcMod*>(itf);
  uint32_t writeBack = 0;
  // A holder (as a context is) starts a recognition and lets go of the
  // model without finishing it.
  obj->IncRefCount();
  ASSERT_FALSE(am->Start(&writeBack));
  // This drops the count back to the handle's own reference while the recognition is still
  // running, which is the situation in which closing must be refused.
  obj->DecRefCount();
  EXPECT_EQ(Kind(vx_ObjClose(&hAcMod)), uint32_t{VX_ERRKIND_STATE});
  EXPECT_EQ(err_LastInfo().stateId, kAcModStateInUse);
  // ASSERT is needed here, since the following lines go on using the handle.
  ASSERT_FALSE(vx_ObjIsNull(hAcMod));
  uint16_t units = 0;
  EXPECT_EQ(vx_AcModGetNbrSpeechUnits(hAcMod, &units), VX_OK);
  EXPECT_EQ(units, 5u);
  ASSERT_FALSE(am->Finish());
  EXPECT_EQ(vx_ObjClose(&hAcMod), VX_OK);
  EXPECT_TRUE(vx_ObjIsNull(hAcMod));

  // A model held by another object while it runs: closing the handle gives
  // back the handle's reference only; the holder finishes and frees it.
  ASSERT_EQ(Create(bytes, &hAcMod), VX_OK) << LastText();
  obj = vxi_HandleObject(hAcMod);
  ASSERT_FALSE(obj->QueryInterface(VX_IID_IACMOD, &itf));
  am = static_cast<IAcMod*>(itf);
  obj->IncRefCount();
  ASSERT_FALSE(am->Start(&writeBack));
  EXPECT_EQ(vx_ObjClose(&hAcMod), VX_OK);
  EXPECT_TRUE(vx_ObjIsNull(hAcMod));
  // The one reference left is the holder's. The interface obtained by QueryInterface adds none of
  // its own, so am is not released separately.
  EXPECT_EQ(obj->GetRefCount(), 1u);
  // Finishing has to come before the reference is dropped: that was the last one, and neither am
  // nor obj may be used afterwards.
  ASSERT_FALSE(am->Finish());
  obj->DecRefCount();
}

TEST_F(AcModApiTest, CreationErrors) {
  VX_HOBJ h{};
  TinyAcModBuilder bad;
  // One entry is left out of the model data, so loading fails as a data error and the output
  // handle stays null.
  bad.drop = {0x10180701};
  EXPECT_EQ(Kind(Create(bad.Build(), &h)), uint32_t{VX_ERRKIND_DATA});
  EXPECT_STREQ(err_LastInfo().text, "Invalid language file");
  EXPECT_TRUE(vx_ObjIsNull(h));
  // A copy of the open handle is passed, so hAcMod still refers to the fixture's model for
  // TearDown.
  VX_HOBJ taken = hAcMod;
  EXPECT_EQ(Kind(Create(bytes, &taken)), uint32_t{VX_ERRKIND_ARG});
  EXPECT_STREQ(err_LastInfo().text, "phAcMod");
  // An invalid component gives the stream back.
  static int finished = 0;
  VX_STREAM_IN_FUNCS funcs = {[](void*, size_t, size_t, void*) -> size_t { return 0; },
                              [](void*, long, int) { return 0; }, [](void*) { return 0; },
                              [](void*, uint32_t, uint32_t) {
                                ++finished;
                                return 0;
                              }};
  EXPECT_NE(vx_CreateAcMod(VX_HCOMPONENT{}, &funcs, &finished, nullptr, 0, &h), VX_OK);
  // The stream's last callback must run exactly once even though creation fails, so the caller's
  // stream is neither left open nor finished twice.
  EXPECT_EQ(finished, 1);
}

}  // namespace

}  // namespace orvex

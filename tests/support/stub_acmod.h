// An IAcMod that answers every operation with nothing (null records, zero
// counts, success): tests derive from it and override what they need.
#ifndef ORVEX_TESTS_SUPPORT_STUB_ACMOD_H
#define ORVEX_TESTS_SUPPORT_STUB_ACMOD_H

#include "interfaces/iacmod.h"

namespace orvex {

// Answers model queries with fixed values, so a derived test class writes just the methods its
// case depends on. The methods for the info records return the addresses of the public members at
// the end, so a test sets fields there and callers see them through the interface, even through
// pointers they already hold. Setters keep nothing, so a later query gives the same answer as
// before. Out pointers that are written are not checked for null, so callers must pass real ones.
class StubAcMod : public IAcMod {
 public:
  virtual ~StubAcMod() = default;
  const char* BorrowName() override { return ""; }
  const uint8_t* BorrowSignature() override { return nullptr; }
  uint32_t BorrowDependencyInfo(uint32_t* type, const char** version) override {
    *type = 0x10180010u;
    *version = "";
    return *type;
  }
  const char* BorrowVersionString() override { return ""; }
  const char* BorrowTranscriptionLevel() override { return "Broad"; }
  const char* BorrowEngineVersion() override { return "3.0.0"; }
  const TransSpec* BorrowTranscriptionSpec() override { return nullptr; }
  IFxConfig* BorrowIFxConfig() override { return nullptr; }
  Error CreateFxConfig(OrvexObject** out) override {
    *out = nullptr;
    return kOk;
  }
  const LangInfo* BorrowLangInfo() override { return &lang; }
  const SpaInfo* BorrowSpaInfo() override { return &spa; }
  const UswInfo* BorrowUswInfo() override { return &usw; }
  const PhoneLoopInfo* BorrowPhoneLoopInfo() override { return &phoneLoop; }
  const PhoneticTreeInfo* BorrowPhoneticTreeInfo() override { return &tree; }
  const SusBufferInfo* BorrowSusBufferInfo() override { return &sus; }
  const ExtraEventInfo* BorrowExtraEventInfo() override { return &extra; }
  // A zero count tells the caller that no entry of the output array was filled; the array itself
  // keeps its old contents.
  Error FillOutStateTrans(const uint16_t*, uint32_t, uint32_t, uint16_t*, uint16_t* count) override {
    *count = 0;
    return kOk;
  }
  Error FillOutMultiTriphoneStateTrans(const uint16_t*, uint32_t, MultiContextWork* work) override {
    work->sequenceCount = 0;
    return kOk;
  }
  Error FillOutStateTransContext(const uint16_t*, const uint16_t*, uint16_t, uint16_t, uint8_t, uint16_t, uint16_t*,
                                 uint16_t* count, uint16_t*) override {
    *count = 0;
    return kOk;
  }
  Error ArchiveSpeakerProfile(const StreamOut&, uint32_t) override { return kOk; }
  Error SetSpeakerProfile(const StreamIn&, uint32_t) override { return kOk; }
  OrvexObject* CastToIOrvexObject() override { return nullptr; }
  // The count is a constant and nothing is deleted here, so the test owns the object and must keep
  // it alive while others use it; it can live on the stack.
  uint32_t DecRefCount() override { return 1; }
  uint32_t IncRefCount() override { return 1; }
  // An override that hands out real units needs a matching ReturnSpeechUnits, since the one below
  // releases nothing.
  Error FetchSpeechUnits(const VX_TRANSCRIPTION*, VX_TRANSCRIPTION** out, uint32_t* count) override {
    *out = nullptr;
    *count = 0;
    return kOk;
  }
  Error ReturnSpeechUnits(VX_TRANSCRIPTION*) override { return kOk; }
  ISpeakerProfile* BorrowSpeakerProfile() override { return nullptr; }
  uint32_t GetAccumSpeakerProfileAdaptTime() override { return 0; }
  const AcModInfo* BorrowAcModInfo() override { return &info; }
  // Success comes with a null sequence here, so kOk alone does not mean there is one to read.
  Error FetchStateSequence(const VX_TRANSCRIPTION*, uint16_t, uint16_t, uint8_t, StateSequence** out) override {
    *out = nullptr;
    return kOk;
  }
  Error ReturnStateSequence(StateSequence*) override { return kOk; }
  const uint8_t* BorrowAdaptedSilenceMeans() override { return nullptr; }
  Error UpdateAdaptedSilenceMeans(const uint8_t*) override { return kOk; }
  Error Start(uint32_t* writeBack) override {
    *writeBack = 0;
    return kOk;
  }
  Error Finish() override { return kOk; }
  Error BorrowBackendFXSessionData(const uint8_t** data, uint32_t* size, uint32_t* fresh) override {
    *data = nullptr;
    *size = 0;
    *fresh = 0;
    return kOk;
  }
  // The data is dropped: BorrowBackendFXSessionData still reports null and size 0 afterwards.
  Error SetBackendFXSessionData(const uint8_t*, uint32_t) override { return kOk; }
  Error GetCIStateIndex(uint16_t, uint16_t, uint16_t* out) override {
    *out = 0;
    return kOk;
  }
  Error FillOutLeaveStates(uint16_t, uint16_t, uint16_t*, uint16_t* count) override {
    *count = 0;
    return kOk;
  }
  // Only the distance is written; the byte buffer before it keeps what the caller had there.
  void FillBestGaussian(const uint8_t*, uint32_t, uint8_t*, uint32_t* distance) override { *distance = 0; }

  LangInfo lang{};
  SpaInfo spa;
  UswInfo usw;
  PhoneLoopInfo phoneLoop;
  PhoneticTreeInfo tree;
  SusBufferInfo sus;
  ExtraEventInfo extra;
  AcModInfo info;
};

}  // namespace orvex

#endif

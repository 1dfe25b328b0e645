// The acoustic model: the loaded language file of one language (phonetic
// alphabet, speech units, decision tree, Gaussians, unit lists, extra-event
// data, front-end configuration) and the operations that contexts,
// recognizers and scorers reach through IAcMod. Loading is in
// acmod_load.cpp, the decision-tree walks in acmod_tree.cpp, the run state
// and environment adaptation in acmod.cpp.
#ifndef ORVEX_ACMOD_ACMOD_H
#define ORVEX_ACMOD_ACMOD_H

#include <atomic>
#include <cstdint>

#include "acmod/acmod_format.h"
#include "interfaces/iacmod.h"
#include "platform/object.h"
#include "platform/param/config.h"
#include "platform/param/config_stream_info.h"
#include "platform/stream/binblock.h"

namespace orvex {

// Declares the model object, which joins several interfaces over one set of loaded tables, and a
// lighter object that describes a model stream. Create or CreateFromReader fills the private
// members through the Load functions, and the Borrow functions then lend pointers to those
// members, valid as long as the model lives. The lent records point into buffers that the model
// owns, so a buffer and its record have to change together. Run counter, silence flag and session
// flag are the state that changes between recognitions.
class FxConfig;
class P2SU;
class SpeakerProfile;

// A fetch and return pair: what FetchValue gives has to go back to the same object. AcMod lends
// its own record, while AcmodStreamInfo allocates a new one each time.
class ITransSpec {
 public:
  virtual Error FetchValue(TransSpec** out) = 0;
  virtual Error ReturnValue(TransSpec* trans) = 0;

 protected:
  // Protected and non-virtual, so nobody can delete an object through this interface.
  ~ITransSpec() = default;
};

// Reads the transcription details of a model stream into a new record from
// alloc (version string, phoneme version text, joined names);
// AcMod_FreeTransSpec gives it back.
Error AcMod_ReadTransSpec(OOCAllocator& alloc, const BinBlockStreamReader& reader, TransSpec** out);
// Accepts null and half-filled records, which AcMod_ReadTransSpec relies on when a read fails.
void AcMod_FreeTransSpec(OOCAllocator& alloc, TransSpec* trans);
// Joins count NUL-terminated strings in place with "|" (nothing below 2).
void AcMod_ConvertLangInfoBuffer(char* text, uint32_t count);

// References are counted once, in OrvexObject, whichever interface is used. Objects come from the
// static creators, since a bare constructor leaves the converter, the front-end configuration and
// the transcription record null, and many methods use those without a test.
class AcMod : public OrvexObject,
              public IAcMod,
              public IConfig,
              public IFxConfig,
              public IEnvAdapt,
              public IState,
              public ITransSpec {
 public:
  // mem is the allocator that holds the object itself, own the one for everything the model
  // allocates later; the two may differ.
  AcMod(OOCAllocator* mem, OOCAllocator* own) : OrvexObject(mem), m_pAlloc(own) {}
  ~AcMod() override;

  // Reads the model from a registered stream (finished by the caller).
  static Error Create(OOCAllocator& mem, OOCAllocator& own, const StreamIn& stream, uint32_t options,
                      AcMod** out);
  // Reads the model from an open reader.
  static Error CreateFromReader(OOCAllocator& mem, OOCAllocator& own, BinBlockStreamReader* reader, AcMod** out);

  Error CanDestroy() override;
  Error QueryInterface(uint32_t iid, void** out) override;

  // IAcMod
  const char* BorrowName() override { return m_transSpec->names; }
  // Ends in a zero byte added at load, so it can be read as text; null when the stream has no
  // signature.
  const uint8_t* BorrowSignature() override { return m_signature; }
  uint32_t BorrowDependencyInfo(uint32_t* type, const char** version) override;
  const char* BorrowVersionString() override { return m_transSpec->modelVersion; }
  const char* BorrowTranscriptionLevel() override { return kAcModTranscriptionLevel; }
  const char* BorrowEngineVersion() override { return kAcModEngineVersion; }
  const TransSpec* BorrowTranscriptionSpec() override { return m_transSpec; }
  IFxConfig* BorrowIFxConfig() override;
  Error CreateFxConfig(OrvexObject** out) override;
  const LangInfo* BorrowLangInfo() override;
  // These records are members of the model, so their addresses stay the same for its lifetime, and
  // a table that the stream lacks shows as a null pointer inside the record.
  const SpaInfo* BorrowSpaInfo() override { return &m_spa; }
  const UswInfo* BorrowUswInfo() override { return &m_usw; }
  const PhoneLoopInfo* BorrowPhoneLoopInfo() override { return &m_phoneLoop; }
  const PhoneticTreeInfo* BorrowPhoneticTreeInfo() override { return &m_tree; }
  const SusBufferInfo* BorrowSusBufferInfo() override { return &m_sus; }
  const ExtraEventInfo* BorrowExtraEventInfo() override { return &m_extra; }
  Error FillOutStateTrans(const uint16_t* units, uint32_t n, uint32_t flags, uint16_t* out,
                          uint16_t* count) override;
  Error FillOutMultiTriphoneStateTrans(const uint16_t* units, uint32_t flags, MultiContextWork* work) override;
  Error FillOutStateTransContext(const uint16_t* begin, const uint16_t* end, uint16_t left, uint16_t right,
                                 uint8_t flags, uint16_t capacity, uint16_t* out, uint16_t* count,
                                 uint16_t* unitCounts) override;
  Error ArchiveSpeakerProfile(const StreamOut& stream, uint32_t options) override;
  Error SetSpeakerProfile(const StreamIn& stream, uint32_t options) override;
  OrvexObject* CastToIOrvexObject() override { return this; }
  // IAcMod and OrvexObject both offer reference counting; forwarding keeps one count for the two.
  uint32_t DecRefCount() override { return OrvexObject::DecRefCount(); }
  uint32_t IncRefCount() override { return OrvexObject::IncRefCount(); }
  Error FetchSpeechUnits(const VX_TRANSCRIPTION* phonemes, VX_TRANSCRIPTION** out, uint32_t* count) override;
  Error ReturnSpeechUnits(VX_TRANSCRIPTION* units) override;
  ISpeakerProfile* BorrowSpeakerProfile() override;
  uint32_t GetAccumSpeakerProfileAdaptTime() override;
  const AcModInfo* BorrowAcModInfo() override { return &m_info; }
  Error FetchStateSequence(const VX_TRANSCRIPTION* units, uint16_t left, uint16_t right, uint8_t flags,
                           StateSequence** out) override;
  Error ReturnStateSequence(StateSequence* seq) override;
  // Null when silenceMeanLength is 0. Otherwise the live buffer is lent, and a later update or
  // reset changes its bytes.
  const uint8_t* BorrowAdaptedSilenceMeans() override { return m_silenceMeans; }
  Error UpdateAdaptedSilenceMeans(const uint8_t* means) override;
  Error Start(uint32_t* writeBack) override;
  Error Finish() override;
  Error BorrowBackendFXSessionData(const uint8_t** data, uint32_t* size, uint32_t* fresh) override;
  Error SetBackendFXSessionData(const uint8_t* data, uint32_t size) override;
  Error GetCIStateIndex(uint16_t unit, uint16_t state, uint16_t* out) override;
  Error FillOutLeaveStates(uint16_t unit, uint16_t state, uint16_t* out, uint16_t* count) override;
  void FillBestGaussian(const uint8_t* features, uint32_t tiedState, uint8_t* outMeans,
                        uint32_t* distance) override;

  // IConfig: the converter's database holds the model's parameters.
  Error GetParam(uint32_t id, uint32_t* value) override;
  Error SetParam(uint32_t id, uint32_t value) override;
  bool HasParam(uint32_t id) override;
  bool IsParamValueValid(uint32_t id, uint32_t value) override;
  Error FetchSupportedParams(uint32_t** ids, uint32_t* count) override;
  Error ReturnSupportedParams(uint32_t* ids) override;
  Error ResetParamToFactorySetting(uint32_t id) override;
  Error ResetAllParamsToFactorySetting() override;
  bool IsComputedParam(uint32_t id) override;
  Error UpdateComputedParam(uint32_t id) override;
  Error UpdateAllComputedParams() override;
  Error FetchAllComputableParams(uint32_t** ids, uint32_t* count) override;
  Error ReturnAllComputableParams(uint32_t* ids) override;
  // Nothing to set up here: Load creates the converter and adds the model's parameters to its
  // database.
  Error InitConfig() override { return kOk; }
  Error GetFactorySetting(uint32_t id, uint32_t* value) override;

  // IFxConfig: the model's front-end configuration.
  FxInfo* BorrowFxInfo() override;
  FxInfo* GetFxInfo() override;
  Error ReturnFxInfo(FxInfo* info) override;
  uint32_t GetSampleFreq() override;
  uint32_t GetFrameShiftMs() override;
  Error SetSampleFreq(uint32_t freq) override;

  // IEnvAdapt
  Error Archive(const StreamOut& stream, uint32_t options) override;
  Error Reset(const StreamIn* stream, uint32_t options) override;

  // IState
  uint32_t GetState() override;

  // Transcription details: the model's own record, lent.
  Error FetchValue(TransSpec** out) override {
    *out = m_transSpec;
    return kOk;
  }
  // The record was only lent, so there is nothing to free and the argument is ignored.
  Error ReturnValue(TransSpec*) override { return kOk; }

  uint32_t RunningCount() const { return m_running.load(); }
  const P2SU* BorrowConverter() const { return m_p2su; }
  // The write-back token of the shared adapted silence means.
  bool SilenceMeansFlag() const { return m_silenceFlag; }

 private:
  // Runs the loaders below in a fixed order, since later ones check their data against what
  // earlier ones stored.
  Error Load(BinBlockStreamReader& reader);
  Error LoadTransSpecAndFx(BinBlockStreamReader& reader);
  Error LoadSpaAndUnitLists(BinBlockStreamReader& reader);
  Error LoadLangInfo(BinBlockStreamReader& reader);
  Error LoadScoringTables(BinBlockStreamReader& reader);
  Error LoadTree(BinBlockStreamReader& reader);
  Error LoadSymbols(BinBlockStreamReader& reader);
  Error LoadExtraEvent(BinBlockStreamReader& reader);
  Error LoadParams(BinBlockStreamReader& reader);
  // Runs after LoadScoringTables has set the table pointers and sizes; FillBestGaussian depends on
  // it, because it indexes without further checks.
  Error CheckScoringTables();
  // Needs phonemeCount and stateCount from the language record, so LoadLangInfo has to come first.
  Error CheckTree();
  // The buffer comes from m_pAlloc and belongs to the caller; size may be null when the length is
  // of no interest.
  Error Fetch(BinBlockStreamReader& reader, uint32_t id, uint8_t** buf, uint32_t* size);
  // Leaves the record untouched when the section is absent.
  Error ReadUnitList(BinBlockStreamReader& reader, uint32_t id, UnitListInfo* out);
  void FillDefaultSilenceMeans();
  // Tests for active runs only, not for further references.
  Error ModelInUseError();

  // Tree walks.
  struct WalkContext;
  Error Walk(const WalkContext& ctx, uint32_t unit, uint32_t state, int32_t pos, const uint8_t** leaf) const;
  Error CheckUnitState(uint32_t unit, uint32_t state) const;
  Error CheckSpanUnit(uint32_t unit) const;

  // Allocates and frees all the buffers below; it must outlive the model, as the destructor still
  // uses it.
  OOCAllocator* m_pAlloc;
  // Owned section buffers.
  uint8_t* m_signature = nullptr;
  uint8_t* m_spaInfoBuf = nullptr;
  uint8_t* m_spaClassesBuf = nullptr;
  // Indexed by the TableBuf values in the loader, whose 12 entries fill the array exactly.
  uint8_t* m_bufs[12] = {};  // the fetched scoring and tree tables
  uint8_t* m_ruleBuf = nullptr;
  uint8_t* m_symbolBuf = nullptr;
  uint8_t* m_extraBuf = nullptr;
  // Owning pointers for the lists that m_usw and m_phoneLoop show as const.
  uint16_t* m_uswUnits = nullptr;
  uint16_t* m_phoneLoopUnits = nullptr;
  // Holds 512 entries for each block, with the value for difference 0 in the middle at entry 256.
  uint16_t* m_distTables = nullptr;

  // Its table pointers lead into m_bufs and m_distTables, so freeing one of those means clearing
  // the pointer here too.
  LangInfo m_lang{};
  SpaInfo m_spa;
  UswInfo m_usw;
  PhoneLoopInfo m_phoneLoop;
  PhoneticTreeInfo m_tree;
  SusBufferInfo m_sus;
  ExtraEventInfo m_extra;
  // Owned by the model; m_info.names points into it.
  TransSpec* m_transSpec = nullptr;
  AcModInfo m_info;
  uint32_t m_ruleSize = 0, m_symbolSize = 0;

  // A counted reference, dropped in the destructor, as is the one to the converter.
  FxConfig* m_fxConfig = nullptr;
  P2SU* m_p2su = nullptr;
  // Exists only when the model has silence means or SetSpeakerProfile created one; users test it
  // for null.
  SpeakerProfile* m_profile = nullptr;
  // silenceMeanLength bytes, or null when that length is 0.
  uint8_t* m_silenceMeans = nullptr;
  // True while no run holds the right to write the means back; Start clears it and
  // UpdateAdaptedSilenceMeans sets it.
  bool m_silenceFlag = false;
  uint8_t* m_session = nullptr;
  uint32_t m_sessionSize = 0;
  // Set once the current session data has been lent, so the next borrower learns that it is not
  // new.
  bool m_sessionHandedOut = false;
  // Raised by Start and lowered by Finish; any value above 0 makes GetState answer in use.
  std::atomic<uint32_t> m_running{0};
};

// Describes a model stream without loading it; answers the transcription details.
class AcmodStreamInfo : public ConfigStreamInfo, public ITransSpec {
 public:
  // Does no reading itself; the transcription details are read from the reader at each request.
  AcmodStreamInfo(OOCAllocator* mem, OOCAllocator* own, BinBlockStreamReader* reader)
      : ConfigStreamInfo(mem, own, reader) {}
  static Error Create(OOCAllocator& mem, OOCAllocator& own, BinBlockStreamReader* reader, StreamInfo** out);

  Error QueryInterface(uint32_t iid, void** out) override;
  Error GetVersion(uint32_t* version, uint32_t* incompatible) override;
  // Unlike FetchValue, lets the caller choose the allocator, and with it who frees the record.
  Error GetTransSpec(OOCAllocator& alloc, TransSpec** out);
  Error FetchValue(TransSpec** out) override;
  Error ReturnValue(TransSpec* trans) override;

 protected:
  Error InitParams() override;
};

}  // namespace orvex

#endif

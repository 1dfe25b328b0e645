// Interface of an acoustic model as the rest of the engine sees it, and the
// records a loaded model lends through it. Lent records stay valid while the
// model lives; every table size is given with its table so that readers can
// check an index before they follow it.
#ifndef ORVEX_INTERFACES_IACMOD_H
#define ORVEX_INTERFACES_IACMOD_H

#include <cstdint>

#include "audio/chain.h"
#include "interfaces/fx_info.h"
#include "interfaces/icontext.h"
#include "orvex/vx_platform.h"
#include "platform/error.h"
#include "platform/stream/stream_reg.h"

namespace orvex {

constexpr uint32_t VX_IID_IACMOD = 0x11707300u;
constexpr uint32_t VX_IID_IENVADAPT = 0x197761C8u;
constexpr uint32_t VX_IID_ITRANSSPEC = 0x482D5BA8u;

class OrvexObject;
class ITagResult;
class ISpeakerProfile;

constexpr uint32_t kLangInfoHeaderSize = 72;

// The language-info header (stored verbatim in raw) and the scoring tables.
struct LangInfo {
  uint8_t raw[kLangInfoHeaderSize];
  // Named header fields, decoded from raw at loading.
  uint16_t flags;            // offset 0: bit 15 generic algorithm, low 15 bits the kind
  uint16_t scoreBias;        // 4
  uint16_t distScale;        // 6
  uint32_t stateCount;       // 12: tied HMM states
  uint32_t classCount;       // 16 (a)
  uint32_t classMembers;     // 20 (b)
  uint32_t phonemeCount;     // 24 (c): tied-state ids count from here
  uint32_t phonemeMembers;   // 28 (d)
  uint32_t silencePhoneme;   // 32
  int16_t wordTransitionPenalty;  // 56
  uint16_t levelWord;        // 62
  uint32_t silenceMeanLength;  // 68: feature bytes per frame
  // Tables (null when their section is absent); counts in elements.
  const uint32_t* meanOffsets = nullptr;   // per tied state, into means (or quantIndex / 2)
  const uint32_t* weightOffsets = nullptr; // per tied state, into weights
  const uint8_t* gaussCounts = nullptr;    // per state and stream
  const uint8_t* means = nullptr;
  const uint8_t* scoreTable1 = nullptr;    // kept raw
  const uint8_t* weights = nullptr;
  const uint8_t* scoreTable2 = nullptr;    // kept raw
  const uint16_t* distTables = nullptr;    // expanded: blocks of 512 entries
  uint32_t reserved[2] = {0, 0};
  const int16_t* quantIndex = nullptr;
  const uint16_t* table1 = nullptr;        // classes to states, a + b + 1 entries
  const uint16_t* table2 = nullptr;        // phonemes to classes, c + d + 1 entries
  const uint16_t* table3 = nullptr;        // member offset words, the rest
  uint8_t nStreams = 1;
  const uint8_t* streamLayout = nullptr;
  const uint8_t* streamStart = nullptr;
  const uint8_t* streamLevel = nullptr;
  const uint8_t* streamWeight = nullptr;
  const uint8_t* streamSpaFlag = nullptr;
  uint32_t meansSize = 0, weightsSize = 0, gaussCountsSize = 0, quantIndexCount = 0;
  uint32_t distTableBlocks = 0, table3Count = 0, scoreTable1Size = 0, scoreTable2Size = 0;
};

struct SpaInfo {
  const uint8_t* classes = nullptr;  // [0] the class count, [i] the class of state index i
  const uint8_t* info = nullptr;     // first two u32: the range of adapted state indices
  uint32_t kind = 0;                 // 0 none, 1 short info, 2 full info
  uint32_t classesSize = 0;
  uint32_t infoSize = 0;
};

struct UnitListInfo {
  const uint16_t* units = nullptr;
  uint16_t count = 0;
};
using UswInfo = UnitListInfo;
using PhoneLoopInfo = UnitListInfo;

struct PhoneticTreeInfo {
  uint16_t unitCount = 0;       // units below this id may use word-boundary questions
  uint16_t kept = 0;
  uint16_t questionCount = 0;   // row width of the question table
  uint8_t statesPerUnit = 0;    // row width of the root table
  uint8_t kept2 = 0;
  uint16_t unknownUnit = 0;
  uint16_t silenceUnit = 0;
  const uint8_t* stateCounts = nullptr;  // one per speech unit
  const uint8_t* questions = nullptr;
  const int16_t* roots = nullptr;
  const uint8_t* nodes = nullptr;        // 6 bytes each
  uint32_t stateCountsSize = 0, questionsSize = 0, rootCount = 0, nodeCount = 0;
};

struct SusBufferInfo {
  uint16_t unitCount = 0;   // also the number of symbols
  uint16_t ruleCount = 0;
  uint16_t symbolWidth = 0;
  uint16_t ruleWidth = 0;
  const char* rules = nullptr;    // ruleCount x 2 x ruleWidth bytes
  const char* symbols = nullptr;  // unitCount x symbolWidth bytes
};

struct ExtraEventInfo {
  uint32_t w[12] = {};
  const uint8_t* data = nullptr;       // units (u16, padded to even), then entries
  const uint32_t* entries = nullptr;   // w[8] + 5 entries
  const uint32_t* entriesFrom4 = nullptr;
};

struct TransSpec {
  const char* names = nullptr;       // phoneme-set names joined by "|"
  const char* modelVersion = nullptr;
  const char* engineVersion = nullptr;
  const char* phonemeVersion = nullptr;
};

struct AcModInfo {
  const char* names = nullptr;
  uint32_t sampleFreq = 0;
  uint32_t frameShiftMs = 0;
};

// A state sequence handed out by FetchStateSequence (one allocation).
struct StateSequence {
  const uint16_t* states;
  uint16_t stateCount;
  uint16_t unitCount;
  const uint16_t* unitStateCounts;
};

// Work record of FillOutMultiTriphoneStateTrans; the caller owns it.
struct MultiContextSequence {
  uint16_t* states;
  uint16_t* candidates;
  uint16_t candidateCount;
  uint8_t stateCount;
  uint8_t splitState;
  const uint8_t* resumeNode;
};
struct MultiContextWork {
  uint16_t sequenceCount;
  uint16_t maxSequences;
  uint16_t maxStates;
  uint8_t unused;
  int8_t multiPosition;
  uint16_t* candidates;
  uint16_t candidateCount;
  MultiContextSequence* sequences;
  uint16_t* stateBuffer;
};

class IAcMod {
 public:
  virtual const char* BorrowName() = 0;
  virtual const uint8_t* BorrowSignature() = 0;
  virtual uint32_t BorrowDependencyInfo(uint32_t* type, const char** version) = 0;
  virtual const char* BorrowVersionString() = 0;
  virtual const char* BorrowTranscriptionLevel() = 0;
  virtual const char* BorrowEngineVersion() = 0;
  virtual const TransSpec* BorrowTranscriptionSpec() = 0;
  // The model's front-end configuration, lent by the model.
  virtual IFxConfig* BorrowIFxConfig() = 0;
  virtual Error CreateFxConfig(OrvexObject** out) = 0;
  virtual const LangInfo* BorrowLangInfo() = 0;
  virtual const SpaInfo* BorrowSpaInfo() = 0;
  virtual const UswInfo* BorrowUswInfo() = 0;
  virtual const PhoneLoopInfo* BorrowPhoneLoopInfo() = 0;
  virtual const PhoneticTreeInfo* BorrowPhoneticTreeInfo() = 0;
  virtual const SusBufferInfo* BorrowSusBufferInfo() = 0;
  virtual const ExtraEventInfo* BorrowExtraEventInfo() = 0;
  // Tied states of n units (context units are read around them: the caller's
  // sequence must hold every neighbour the tree asks for).
  virtual Error FillOutStateTrans(const uint16_t* units, uint32_t n, uint32_t flags, uint16_t* out,
                                  uint16_t* count) = 0;
  virtual Error FillOutMultiTriphoneStateTrans(const uint16_t* units, uint32_t flags, MultiContextWork* work) = 0;
  virtual Error FillOutStateTransContext(const uint16_t* begin, const uint16_t* end, uint16_t left, uint16_t right,
                                         uint8_t flags, uint16_t capacity, uint16_t* out, uint16_t* count,
                                         uint16_t* unitCounts) = 0;
  virtual Error ArchiveSpeakerProfile(const StreamOut& stream, uint32_t options) = 0;
  virtual Error SetSpeakerProfile(const StreamIn& stream, uint32_t options) = 0;
  virtual OrvexObject* CastToIOrvexObject() = 0;
  virtual uint32_t DecRefCount() = 0;
  virtual uint32_t IncRefCount() = 0;
  virtual Error FetchSpeechUnits(const VX_TRANSCRIPTION* phonemes, VX_TRANSCRIPTION** out,
                                 uint32_t* count) = 0;
  virtual Error ReturnSpeechUnits(VX_TRANSCRIPTION* units) = 0;
  virtual ISpeakerProfile* BorrowSpeakerProfile() = 0;
  virtual uint32_t GetAccumSpeakerProfileAdaptTime() = 0;
  virtual const AcModInfo* BorrowAcModInfo() = 0;
  virtual Error FetchStateSequence(const VX_TRANSCRIPTION* units, uint16_t left, uint16_t right, uint8_t flags,
                                   StateSequence** out) = 0;
  virtual Error ReturnStateSequence(StateSequence* seq) = 0;
  virtual const uint8_t* BorrowAdaptedSilenceMeans() = 0;
  virtual Error UpdateAdaptedSilenceMeans(const uint8_t* means) = 0;
  virtual Error Start(uint32_t* writeBack) = 0;
  virtual Error Finish() = 0;
  virtual Error BorrowBackendFXSessionData(const uint8_t** data, uint32_t* size, uint32_t* fresh) = 0;
  virtual Error SetBackendFXSessionData(const uint8_t* data, uint32_t size) = 0;
  virtual Error GetCIStateIndex(uint16_t unit, uint16_t state, uint16_t* out) = 0;
  virtual Error FillOutLeaveStates(uint16_t unit, uint16_t state, uint16_t* out, uint16_t* count) = 0;
  virtual void FillBestGaussian(const uint8_t* features, uint32_t tiedState, uint8_t* outMeans,
                                uint32_t* distance) = 0;

 protected:
  ~IAcMod() = default;
};

// IState and its id are the audio chain's (audio/chain.h).

// Environment adaptation of any object that keeps adaptive state.
class IEnvAdapt {
 public:
  virtual Error Archive(const StreamOut& stream, uint32_t options) = 0;
  // A null stream (no funcs) restores the defaults.
  virtual Error Reset(const StreamIn* stream, uint32_t options) = 0;

 protected:
  ~IEnvAdapt() = default;
};

}  // namespace orvex

#endif

// Identities of the acoustic-model stream, its sections, the environment-
// adaptation archive and the model's messages and state ids, in one place.
#ifndef ORVEX_ACMOD_ACMOD_FORMAT_H
#define ORVEX_ACMOD_ACMOD_FORMAT_H

#include <cstdint>

#include "frontend/fx_config.h"

namespace orvex {

// kAcModBlockType and kAcModBlockVersion come with the front-end configuration,
// which reads its sections from the same stream.
constexpr uint32_t kAcModSectionVersion = 0x10000u;

// Required, together with the next two: without the version string, phoneme versions or names a
// load fails.
constexpr uint32_t kAcModSecVersionString = 0x10180001u;
constexpr uint32_t kAcModSecPhonemeVersion = 0x10180110u;
constexpr uint32_t kAcModSecPhonemeNames = 0x10180100u;
// Optional; a model without it has a null signature.
constexpr uint32_t kAcModSecSignature = 0x541180c8u;
constexpr uint32_t kAcModSecSpaInfo = 0x10180502u;
// Required and not empty, whereas the section before it may be absent.
constexpr uint32_t kAcModSecSpaClasses = 0x10180503u;
constexpr uint32_t kAcModSecUswUnits = 0x10180600u;
constexpr uint32_t kAcModSecPhoneLoopUnits = 0x3e074eadu;
constexpr uint32_t kAcModSecLangInfo = 0x10180701u;
constexpr uint32_t kAcModSecClassTables = 0x10180702u;
// One 32-bit offset for each state, as in the weight offsets that follow.
constexpr uint32_t kAcModSecMeanOffsets = 0x10180703u;
constexpr uint32_t kAcModSecWeightOffsets = 0x10180704u;
constexpr uint32_t kAcModSecGaussCounts = 0x10180705u;
constexpr uint32_t kAcModSecWeights = 0x10180706u;
constexpr uint32_t kAcModSecMeans = 0x10180707u;
constexpr uint32_t kAcModSecScoreTable1 = 0x10180708u;
constexpr uint32_t kAcModSecScoreTable2 = 0x10180709u;
// When present, the means and both score tables are dropped after reading.
constexpr uint32_t kAcModSecDistTables = 0x1018070au;
constexpr uint32_t kAcModSecStreamLayout = 0x1018070bu;
// Stands in for the means in the best-Gaussian search when a model has none.
constexpr uint32_t kAcModSecQuantIndex = 0x51a7f472u;
constexpr uint32_t kAcModSecTreeHeader = 0x10180801u;
// The tree header has a version of its own because its layout grew; the older 0x10000 is still
// read.
constexpr uint32_t kAcModTreeHeaderVersion = 0x10100u;
constexpr uint32_t kAcModSecTreeStateCounts = 0x10180802u;
constexpr uint32_t kAcModSecTreeQuestions = 0x10180803u;
constexpr uint32_t kAcModSecTreeRoots = 0x10180804u;
constexpr uint32_t kAcModSecTreeNodes = 0x10180805u;
constexpr uint32_t kAcModSecSymbolHeader = 0x10180901u;
constexpr uint32_t kAcModSecRules = 0x10180902u;
constexpr uint32_t kAcModSecSymbols = 0x10180903u;
constexpr uint32_t kAcModSecExtraEvent = 0x10180a00u;
// Optional; its stored values are merged into the converter's database.
constexpr uint32_t kAcModSecParams = 0x5857c7ffu;

// The older header holds the unknown and silence units in one byte each, the newer in two, hence
// 10 and 12 bytes.
constexpr uint32_t kTreeHeaderSizeOld = 10;
constexpr uint32_t kTreeHeaderSize = 12;
// Four 16-bit words: two counts and two widths.
constexpr uint32_t kSymbolHeaderSize = 8;
constexpr uint32_t kExtraEventHeaderWords = 12;
// Byte 0 is the node kind, bytes 2 and 3 a question or tied-state number, bytes 4 and 5 the
// distances to the two children.
constexpr uint32_t kTreeNodeSize = 6;
// Entries as stored in the stream; in memory each block is mirrored to twice that.
constexpr uint32_t kDistTableEntries = 256;

// Environment-adaptation archive.
constexpr uint32_t kEnvAdaptBlockType = 0x16AD4C8Eu;
// Reset tests an archive's version against this one before opening its sections.
constexpr uint32_t kEnvAdaptBlockVersion = 0x10001u;
constexpr uint32_t kEnvAdaptSecSilenceMeans = 0x16AD4CD0u;
constexpr uint32_t kEnvAdaptSecSessionData = 0x46A92BD0u;
// Session data has its own section version, separate from the one used for the silence means.
constexpr uint32_t kEnvAdaptSessionVersion = 0x40000u;

// Parameters the model adds to its database.
constexpr uint32_t kAcModParamGenericAlgo = 0x6c55b6c4u;
// Added with value 0 when the stream holds no parameter section.
constexpr uint32_t kAcModParamGenericModel = 0x58578C88u;
// Converter parameters.
constexpr uint32_t kP2SUParamCacheSize = 0x33A14F52u;
constexpr uint32_t kP2SUParamMaxString = 0x33AE7996u;
constexpr uint32_t kP2SUParamUnitLimit = 0x5E47322Au;
// Also the value AcmodStreamInfo shows for a stream that has not been loaded.
constexpr uint32_t kP2SUDefaultCacheSize = 64000u;
constexpr uint32_t kP2SUDefaultMaxString = 20u;

// Model state ids.
constexpr uint32_t kAcModStateInUse = 0x33948DC4u;
// Further references exist but no run is active; Start, Archive and Reset are allowed in this
// state.
constexpr uint32_t kAcModStateShared = 0x33948D05u;
// The one state in which CanDestroy agrees and Start refuses.
constexpr uint32_t kAcModStateClosable = 0x33948CEDu;

constexpr const char kAcModEngineVersion[] = "3.0.0";
constexpr const char kAcModTranscriptionLevel[] = "Broad";

constexpr const char kMsgInvalidLanguageFile[] = "Invalid language file";
constexpr const char kMsgNoPhonemeVersion[] = "Invalid language file, no phoneme version info";
constexpr const char kMsgNoSpaClasses[] = "Invalid language file (no spa classes)";
constexpr const char kMsgWrongBufferType[] = "Wrong Buffer Type";
constexpr const char kMsgWrongTree[] = "Wrong PhoneticTree";
constexpr const char kMsgNoWordBoundary[] = "No word boundary info";
constexpr const char kMsgTooManySequences[] = "Too many state sequences";
constexpr const char kMsgTooManyStates[] = "Too many states";
constexpr const char kMsgExpectedEnvAdapt[] = "Expected acmod environment adaptation data!";

}  // namespace orvex

#endif

// Front-end information record shared by front-end configurations, acoustic
// models, front ends and back ends, and the interfaces of a configuration.
#ifndef ORVEX_INTERFACES_FX_INFO_H
#define ORVEX_INTERFACES_FX_INFO_H

#include <cstdint>

#include "platform/error.h"

namespace orvex {

constexpr uint32_t VX_IID_IFXCONFIG = 0x3A6CA42Au;
constexpr uint32_t VX_IID_IFXCONFIGCOMPILER = 0x3BABEB9Du;

// Value of FxInfo::magic in every valid record.
constexpr uint32_t kFxInfoMagic = 0x3BA8C97Fu;

// Largest number of VTLN groups and of entries per group.
constexpr uint16_t kVtlnMaxGroups = 4;
constexpr uint16_t kVtlnMaxEntries = 4;

// VTLN warp-selection data; the arrays point into the section buffer.
struct VtlnInfo {
  uint32_t vtlnId = 0;
  uint16_t warpMask = 0;
  uint16_t rowsA = 0;
  uint16_t rowsB = 0;
  uint16_t cols = 0;
  const uint8_t* matrixA = nullptr;     // rowsA x cols i16, little-endian
  const uint8_t* matrixB = nullptr;     // rowsB x cols i16
  const uint8_t* runLengths = nullptr;  // rowsB u16
  const uint8_t** runs = nullptr;       // rowsB pointers, each to runLengths[i] i16
  uint16_t entriesPerGroup = 0;
  uint16_t groupCount = 0;
  uint16_t entryKeys[kVtlnMaxEntries] = {};
  uint16_t groupKeys[kVtlnMaxGroups] = {};
  const uint8_t* entryData[kVtlnMaxGroups][kVtlnMaxEntries] = {};
  uint16_t entryLength[kVtlnMaxGroups][kVtlnMaxEntries] = {};  // bytes behind each entryData
};

// FMMI feature-transform data; the arrays point into the section buffer.
struct FmmiInfo {
  uint16_t fmmiDim = 0;        // N
  uint16_t fmmiGaussians = 0;  // M
  uint16_t fmmiInner = 0;      // K
  uint16_t fmmiSpan = 0;       // L
  uint16_t fmmiLevels = 0;     // P
  uint16_t fmmiIndexBits = 0;  // Q
  const uint8_t* gaussMeans = nullptr;       // N x M u8
  const uint8_t* gaussPrecisions = nullptr;  // N x M u8
  const uint8_t* gaussScales = nullptr;      // N x M u16
  const uint8_t* gaussConsts = nullptr;      // M u32
  const uint8_t* levelValues = nullptr;      // N x P i16
  const uint8_t* levelIndexes = nullptr;     // packed bytes
  const uint8_t* spreadMatrix = nullptr;     // K x L x N i16
  uint16_t scaleMeans = 0;
  uint16_t scalePrecisions = 0;
  uint16_t scaleScales = 0;
  uint16_t scaleConsts = 0;
  uint16_t scaleLevels = 0;
  uint16_t scaleSpread = 0;
  // Element counts as stored, so writers and users know each array's extent.
  uint32_t countMeans = 0;
  uint32_t countPrecisions = 0;
  uint32_t countScales = 0;
  uint32_t countConsts = 0;
  uint32_t countLevels = 0;
  uint32_t countIndexes = 0;
  uint32_t countSpread = 0;
  uint32_t fmmiId = 0;
};

class IFxConfig;
class FxConfig;

struct FxInfo {
  uint32_t sampleFreq = 0;
  uint32_t frameShift = 0;  // samples
  uint32_t frameSizeBytes = 0;
  uint32_t extraStreamFlags = 0;
  uint32_t noiseMode = 0;
  uint32_t featureVariant = 0;
  uint32_t ldaId = 0;
  uint16_t ldaRows = 0;
  uint16_t ldaCols = 0;
  uint16_t ldaProductShift = 0;
  uint16_t ldaOutputShift = 0;
  const uint8_t* ldaMatrix = nullptr;  // ldaRows x ldaCols i16, little-endian
  VtlnInfo* vtln = nullptr;
  FmmiInfo* fmmi = nullptr;
  uint32_t magic = 0;
  // Section buffers this record owns (null when borrowed or absent).
  uint8_t* ldaBuffer = nullptr;
  uint8_t* vtlnBuffer = nullptr;
  uint32_t vtlnBufferSize = 0;
  uint8_t* fmmiBuffer = nullptr;
  // Source record and interface while this record shares their data.
  FxInfo* borrowedInfo = nullptr;
  IFxConfig* borrowedConfig = nullptr;
  FxInfo* parent = nullptr;
  uint16_t refCount = 0;
  // The part of refCount handed out by GetFxInfo and not yet returned: a
  // return beyond it would take the owner's own reference (or a merged
  // copy's parent link) and free a record still in use.
  uint16_t lentCount = 0;
  FxInfo* next = nullptr;
};

class IFxConfig {
 public:
  // The current record; nothing is counted.
  virtual FxInfo* BorrowFxInfo() = 0;
  // The current record with a reference on the record and on the object.
  virtual FxInfo* GetFxInfo() = 0;
  virtual Error ReturnFxInfo(FxInfo* info) = 0;
  virtual uint32_t GetSampleFreq() = 0;
  virtual uint32_t GetFrameShiftMs() = 0;
  virtual Error SetSampleFreq(uint32_t freq) = 0;

 protected:
  ~IFxConfig() = default;
};

class IFxConfigCompiler {
 public:
  // Merges other into this configuration; *isCompatible tells whether it could.
  virtual Error Include(IFxConfig* other, uint32_t* isCompatible) = 0;

 protected:
  ~IFxConfigCompiler() = default;
};

}  // namespace orvex

#endif

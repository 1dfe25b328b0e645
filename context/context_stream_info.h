// Stream infos of the context streams: what an application can learn of a
// stored context before loading it. Each reports the stream's version and
// whether this engine reads it, its number of sections, and the stored
// parameters (read-only; the FST-kind streams keep three load settings
// that may be changed and written back with the stream).
#ifndef ORVEX_CONTEXT_CONTEXT_STREAM_INFO_H
#define ORVEX_CONTEXT_CONTEXT_STREAM_INFO_H

#include <cstdint>

#include "platform/param/config_stream_info.h"

namespace orvex {

// Context stream types.
constexpr uint32_t kCtxStreamFst20 = 0x35D6283Cu;
constexpr uint32_t kCtxStreamFst21 = 0x3506F4C8u;
constexpr uint32_t kCtxStreamList = 0x35CC4CDCu;
constexpr uint32_t kCtxStreamCbMatcher = 0x3B9E822Au;
constexpr uint32_t kCtxStreamLexTree = 0x15A9A6EFu;
constexpr uint32_t kCtxStreamPass1Spell = 0x18B34CF6u;
constexpr uint32_t kCtxStreamTree = 0x13497D2Eu;
constexpr uint32_t kCtxStreamSpellTree = 0x17AC8D77u;
constexpr uint32_t kCtxStreamSlm = 0x196C1730u;
// The version this engine writes for each (and its loaders accept).
constexpr uint32_t kCtxVersionFst20 = 0x20000u;
constexpr uint32_t kCtxVersionFst21 = 0x20100u;
constexpr uint32_t kCtxVersionList = 0x10000u;
constexpr uint32_t kCtxVersionCbMatcher = 0x20000u;
constexpr uint32_t kCtxVersionLexTree = 0x20000u;
constexpr uint32_t kCtxVersionTree = 0x20000u;
constexpr uint32_t kCtxVersionSlm = 0x20000u;
constexpr uint32_t kCtxVersionSpellTree = 0x20000u;
// The spelling tree's own parameter section.
constexpr uint32_t kSpellTreeParamsSection = 0x470D95C1u;

// Load settings of the FST-kind contexts, changeable through the stream info.
constexpr uint32_t VX_CTXPARAM_FST_MIN_CACHE = 0x2A455FD9u;
constexpr uint32_t VX_CTXPARAM_FST_ON_DEMAND = 0x2A455FDAu;
constexpr uint32_t VX_CTXPARAM_IDMAP_ON_DEMAND = 0x48FEB59Du;

// The common parameters, read-only, with the stored values.
class ContextStreamInfo : public ConfigStreamInfo {
 public:
  using ConfigStreamInfo::ConfigStreamInfo;
  static Error Create(OOCAllocator& mem, OOCAllocator& own, BinBlockStreamReader* reader, StreamInfo** out);

 protected:
  Error InitParams() override;
  Error FindAndLoadParamDBSection() override;
  // Declares the eight common parameters read-only with their defaults.
  Error DeclareCommonParams();
  // A stored word penalty becomes read-only with its stored value.
  Error FreezeWordPenalty();
};

// FST 2.0 and 2.1, list and callback-matcher streams.
class FstContextStreamInfo : public ContextStreamInfo {
 public:
  using ContextStreamInfo::ContextStreamInfo;
  static Error Create(OOCAllocator& mem, OOCAllocator& own, BinBlockStreamReader* reader, StreamInfo** out);

  // Each type is tested against the version its loader accepts.
  Error GetVersion(uint32_t* version, uint32_t* incompatible) override;
  Error _GetNbrSections(uint16_t* count) override;
  // The parameter section is written anew from the current values.
  bool IsDataSectionChanged(uint32_t sectionId) override;
  Error FetchDataSectionBuffer(uint32_t sectionId, const uint8_t** buffer, uint32_t* size) override;
  void ReturnDataSectionBuffer(uint32_t sectionId, const uint8_t* buffer) override;
  // A changed load setting also becomes its factory value, the value written back.
  Error SetParam(uint32_t id, uint32_t value) override;

 protected:
  Error InitParams() override;
  Error FindAndLoadParamDBSection() override;
};

// Lexical-tree and first-pass spelling streams.
class LexTreeContextStreamInfo : public ContextStreamInfo {
 public:
  using ContextStreamInfo::ContextStreamInfo;
  static Error Create(OOCAllocator& mem, OOCAllocator& own, BinBlockStreamReader* reader, StreamInfo** out);
  Error GetVersion(uint32_t* version, uint32_t* incompatible) override;
  Error _GetNbrSections(uint16_t* count) override;

 protected:
  // The stream's parameter section, else that of the lexical-tree stream a
  // spelling stream nests.
  Error FindAndLoadParamDBSection() override;
};

class TreeContextStreamInfo : public ContextStreamInfo {
 public:
  using ContextStreamInfo::ContextStreamInfo;
  static Error Create(OOCAllocator& mem, OOCAllocator& own, BinBlockStreamReader* reader, StreamInfo** out);
  Error GetVersion(uint32_t* version, uint32_t* incompatible) override;
  Error _GetNbrSections(uint16_t* count) override;
};

// Statistical-LM context streams.
class SlmContextStreamInfo : public ContextStreamInfo {
 public:
  using ContextStreamInfo::ContextStreamInfo;
  static Error Create(OOCAllocator& mem, OOCAllocator& own, BinBlockStreamReader* reader, StreamInfo** out);
  Error GetVersion(uint32_t* version, uint32_t* incompatible) override;
  Error _GetNbrSections(uint16_t* count) override;
};

class SpellTreeStreamInfo : public ConfigStreamInfo {
 public:
  using ConfigStreamInfo::ConfigStreamInfo;
  static Error Create(OOCAllocator& mem, OOCAllocator& own, BinBlockStreamReader* reader, StreamInfo** out);
  Error GetVersion(uint32_t* version, uint32_t* incompatible) override;
  Error _GetNbrSections(uint16_t* count) override;

 protected:
  Error InitParams() override;
};

}  // namespace orvex

#endif

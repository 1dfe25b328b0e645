// Front-end configuration: what front end an acoustic model needs (rate,
// frame shift, feature frame) and its trained LDA, VTLN and FMMI data. The
// information lives in FxInfo records shared by reference with front ends,
// back ends and other configurations.
#ifndef ORVEX_FRONTEND_FX_CONFIG_H
#define ORVEX_FRONTEND_FX_CONFIG_H

#include <cstdint>

#include "component/audio_type_archive.h"
#include "interfaces/fx_info.h"
#include "platform/allocator.h"
#include "platform/error.h"
#include "platform/object.h"

namespace orvex {


// Stream and section identities.
constexpr uint32_t kFxConfigBlockType = 0x3B344DFDu;
constexpr uint32_t kFxConfigBlockVersion = 0x10100u;
constexpr uint32_t kAcModBlockType = 0x10180010u;
constexpr uint32_t kAcModBlockVersion = 0x10300u;
constexpr uint32_t kFxHeaderSectionId = 0x10180410u;
constexpr uint32_t kFxHeaderVersion = 0x10100u;
constexpr uint32_t kFxHeaderVersionOld = 0x10000u;
constexpr uint32_t kFxLdaSectionId = 0x10180300u;
constexpr uint32_t kFxVtlnSectionId = 0x10180B00u;
constexpr uint32_t kFxFmmiSectionId = 0x4E6A7B18u;
constexpr uint32_t kFxPartSectionVersion = 0x10000u;
constexpr uint32_t kFxHeaderSize = 28;
constexpr uint32_t kFxHeaderSizeOld = 24;

// Section codecs. Parsers check every stored count against the section
// and refuse what does not fit with a data error; the record then points
// into the buffer, which the caller hands to it.
Error FxConfig_ParseHeader(const uint8_t* buf, uint32_t size, uint32_t version, FxInfo* info);
Error FxConfig_ParseLda(const uint8_t* buf, uint32_t size, FxInfo* info);
// *out stays null when rowsA is 0 (the section carries no data).
Error FxConfig_ParseVtln(OOCAllocator& alloc, const uint8_t* buf, uint32_t size, VtlnInfo** out);
Error FxConfig_ParseFmmi(OOCAllocator& alloc, const uint8_t* buf, uint32_t size, FmmiInfo** out);
void FxConfig_FreeVtln(OOCAllocator& alloc, VtlnInfo* vtln);
// Writers: each builds its section in a buffer from alloc (caller frees).
Error FxConfig_BuildHeader(OOCAllocator& alloc, const FxInfo& info, uint8_t** buf, uint32_t* size);
Error FxConfig_BuildLda(OOCAllocator& alloc, const FxInfo& info, uint8_t** buf, uint32_t* size);
Error FxConfig_BuildVtln(OOCAllocator& alloc, const VtlnInfo& vtln, uint8_t** buf, uint32_t* size);
Error FxConfig_BuildFmmi(OOCAllocator& alloc, const FmmiInfo& fmmi, uint8_t** buf, uint32_t* size);

// Stored sections of one configuration (buffers from the configuration's
// allocator; null where a section is absent).
struct FxConfigSections {
  uint8_t* header = nullptr;
  uint32_t headerSize = 0;
  uint32_t headerVersion = kFxHeaderVersion;
  uint8_t* lda = nullptr;
  uint32_t ldaSize = 0;
  uint8_t* vtln = nullptr;
  uint32_t vtlnSize = 0;
  uint8_t* fmmi = nullptr;
  uint32_t fmmiSize = 0;
};

class FxConfig : public OrvexObject, public IFxConfig, public IFxConfigCompiler, public IArchivable {
 public:
  explicit FxConfig(OOCAllocator* mem, OOCAllocator* own) : OrvexObject(mem), m_pAlloc(own) {}
  ~FxConfig() override;

  // 16000 Hz, 192 samples, 384-byte frames, variant 2, nothing else.
  static Error CreateEmpty(OOCAllocator& mem, OOCAllocator& own, FxConfig** out);
  // Copies the source's current record, sharing its data while it has any.
  static Error CreateFromIFxConfig(OOCAllocator& mem, OOCAllocator& own, IFxConfig* source, FxConfig** out);
  // Takes over the section buffers (freed here also on failure) and reads them.
  static Error CreateFromSections(OOCAllocator& mem, OOCAllocator& own, FxConfigSections* sections,
                                  FxConfig** out);
  // Reads the sections from an open reader (a configuration's or a model's block).
  static Error CreateFromStreamReader(OOCAllocator& mem, OOCAllocator& own, BinBlockStreamReader* reader,
                                      FxConfig** out);
  // Reads a configuration stream or a model stream.
  static Error CreateFromStream(OOCAllocator& mem, OOCAllocator& own, const StreamIn& stream, FxConfig** out);

  Error QueryInterface(uint32_t iid, void** out) override;

  FxInfo* BorrowFxInfo() override { return m_current; }
  FxInfo* GetFxInfo() override;
  Error ReturnFxInfo(FxInfo* info) override;
  uint32_t GetSampleFreq() override { return m_current->sampleFreq; }
  uint32_t GetFrameShiftMs() override;
  Error SetSampleFreq(uint32_t freq) override;

  Error Include(IFxConfig* other, uint32_t* isCompatible) override;

  // Writes the current record; a block is begun unless one already is.
  Error Archive(BinBlockStreamWriter& writer) override;
  bool IsReadyToArchive() override { return true; }

  // Number of records in the list (for checks of sharing).
  uint32_t RecordCount() const;

 private:
  Error AddFxInfoNode(FxInfo** out);
  Error RemoveFxInfoNode(FxInfo* info);
  void ClearLdaData(FxInfo* info);
  void ClearVtlnData(FxInfo* info);
  void ClearFmmiData(FxInfo* info);
  void CheckRemoveReferences(FxInfo* info);
  Error ReadSections(FxConfigSections* sections);

  OOCAllocator* m_pAlloc;
  FxInfo* m_head = nullptr;
  FxInfo* m_current = nullptr;
};

// Stream info of configuration streams.
class FxConfigStreamInfo : public VersionedStreamInfo {
 public:
  FxConfigStreamInfo(OOCAllocator* mem, OOCAllocator* own, BinBlockStreamReader* reader)
      : VersionedStreamInfo(mem, own, reader, kFxConfigBlockVersion) {}
  // Allocates on mem, keeps own; the constructor of the stream-info factory.
  static Error Create(OOCAllocator& mem, OOCAllocator& own, BinBlockStreamReader* reader, StreamInfo** out) {
    return CreateAs<FxConfigStreamInfo>(mem, own, reader, out);
  }
  // The header plus the LDA and VTLN sections present.
  Error _GetNbrSections(uint16_t* count) override;
};

}  // namespace orvex

#endif

// Packed3: the compressed read-only stored FST (class 25). A 72-byte header
// locates four sections: DSTA (records of the direct states), MSTA (managed
// chains: states read from the records of an equivalent chain), TBLS (typed
// tables that records name rows of) and PARM (id/value parameters). Two
// readers share the parsing and the state-id routing of FSTBasePacked3:
// FSTPacked3 over a buffer in memory and FSTStreamedPacked3, which keeps the
// small sections in memory and reads each direct record through a
// RandomReader when it is asked for. The records of a format are decoded by
// a FSTPacked3Decoder installed when the reader is made.
//
// Every offset, size and count read from the header or a section is checked
// against the section and the buffer (or stream) before it is used; a bad one
// is the data error "Wrong FST Buffer".
#ifndef ORVEX_FST_PACKED3_FST_PACKED3_H
#define ORVEX_FST_PACKED3_FST_PACKED3_H

#include <cstdint>

#include "fst/fst.h"
#include "fst/fst_state.h"
#include "platform/stream/random_reader.h"

namespace orvex {

constexpr uint32_t FSTPacked3HeaderSize = 72;
constexpr uint32_t FSTPacked3MaxVersion = 2;
constexpr uint32_t FSTPacked3EncodingVersion = 1;
// Largest state id a buffer may hold.
constexpr uint32_t FSTPacked3MaxStateId = 0x3FFFFFFEu;

// Header words (byte offsets).
enum FSTPacked3HeaderField : uint32_t {
  FSTPacked3HdrFormat = 20,
  FSTPacked3HdrEncoding = 24,
  FSTPacked3HdrParmOffset = 28,
  FSTPacked3HdrParmSize = 32,
  FSTPacked3HdrTblsOffset = 36,
  FSTPacked3HdrTblsSize = 40,
  FSTPacked3HdrTblsDirSize = 44,
  FSTPacked3HdrDstaOffset = 48,
  FSTPacked3HdrDstaSize = 52,
  FSTPacked3HdrDstaIndexSize = 56,
  FSTPacked3HdrMstaOffset = 60,
  FSTPacked3HdrMstaSize = 64,
  FSTPacked3HdrMstaDirSize = 68,
};

// Format ids (header word 20).
enum FSTPacked3Format : uint32_t {
  FSTPacked3FormatAutomatic = 0,
  FSTPacked3FormatDummy = 1,
  FSTPacked3FormatCnc = 2,
  FSTPacked3FormatSlm = 3,
  FSTPacked3FormatGeneric = 4,
  FSTPacked3FormatVde = 5,
};

// Parameter ids of the PARM section.
enum FSTPacked3Param : uint32_t {
  FSTPacked3ParamInitialState = 1,
  FSTPacked3ParamNbrStates = 2,
  FSTPacked3ParamMaxStateId = 3,
  FSTPacked3ParamOutputBase = 4,
  FSTPacked3ParamCommonWeight = 5,
  FSTPacked3ParamWeightWidth = 6,
  FSTPacked3ParamMaxBranchFactor = 7,
};

// Table types of the TBLS section that the readers here know.
constexpr uint32_t FSTPacked3TableWideArcLabel = 1;  // rows: i32 input, i32 output, i32 weight
constexpr uint32_t FSTPacked3WideArcLabelRowSize = 12;

// Managed-chain block types.
constexpr uint16_t FSTPacked3BlockClosing = 0;
constexpr uint16_t FSTPacked3BlockChains = 2;
constexpr uint32_t FSTPacked3BlockTypeDataMin = 6;

// DUMMY records: flags in the top four bits of word 0, arc count below.
constexpr uint32_t FSTPacked3DummyArcCountMask = 0x0FFFFFFFu;
constexpr uint32_t FSTPacked3DummyManagedTarget = 0x80000000u;
constexpr uint32_t FSTPacked3DummyTargetMask = 0x3FFFFFFFu;

// Format id of a name (exact match), 0 for none; and the name of an id.
uint32_t FSTBasePacked3_GetFormatFromString(const char* name);
const char* FSTBasePacked3_BorrowStringFromFormat(uint32_t format);

// One table of the TBLS section: its bytes (in the buffer or a copy), type
// and size in bytes.
struct FSTPacked3Table {
  const uint8_t* data;
  uint32_t type;
  uint32_t size;
  uint8_t* owned;  // the copy the reader frees, none when data lies in the buffer
};

// What a block descriptor of the MSTA section says.
struct FSTPacked3ManagedBlockInfo {
  uint16_t type = 0;
  uint32_t firstStateId = 0;
  uint32_t nbrChains = 0;
  uint8_t shift = 0;
  uint8_t indexWidth = 0;
  uint8_t lastStateWidth = 0;
  uint32_t indexSize = 0;
};

// Fills info from a descriptor's fields; a type other than 0 and 2, or type
// data too short for type 2, is a data error.
Error FSTPacked3ManagedBlockInfo_Init(FSTPacked3ManagedBlockInfo* info, uint16_t type, uint32_t firstStateId,
                                      uint32_t nbrChains, const uint8_t* typeData, uint32_t typeDataSize);

// A loaded block: its index and its chain records.
struct FSTPacked3ManagedBlock {
  FSTPacked3ManagedBlockInfo info;
  const uint8_t* records;
  uint32_t recordsSize;
  const uint8_t* index;
  uint8_t* owned;  // body copy of the on-demand reader
};

// The chain that answered the last managed lookup.
struct FSTPacked3ManagedChain {
  uint32_t start = FSTNoStateId;
  uint32_t end = FSTNoStateId;  // one past the last id
  uint32_t slot = FSTNoStateId;
  uint32_t base = FSTNoStateId;
  uint32_t exit = FSTNoStateId;
  uint32_t span = FSTNoStateId;
  uint32_t lastStateWidth = 0;
};

class FSTBasePacked3;

// Decodes the direct-state records of one format. States come from the
// reader's current state pool.
class FSTPacked3Decoder {
 public:
  explicit FSTPacked3Decoder(FSTBasePacked3* owner) : m_pOwner(owner) {}
  virtual ~FSTPacked3Decoder() = default;
  // None (and no error) when the state fails the query.
  virtual Error FetchDirectState(uint32_t id, uint32_t query, FSTState** out) = 0;
  virtual Error FetchDirectStateFlags(uint32_t id, uint32_t* flags) = 0;
  // 0 for a state that is not final.
  virtual Error FetchDirectStateWeight(uint32_t id, FSTWeight* weight) = 0;

 protected:
  FSTBasePacked3* m_pOwner;
};

class FSTBasePacked3 : public FST {
 public:
  FSTBasePacked3(OOCAllocator* mem, OOCAllocator* heap) : FST(mem, heap) { m_classId = FSTClassPacked3; }
  ~FSTBasePacked3() override;

  Error GetInitialStateId(uint32_t* id) override;
  Error GetStateFlags(uint32_t id, uint32_t* flags) override;
  Error GetFinalStateWeight(uint32_t id, FSTWeight* weight) override;
  Error GetMaxStateId(uint32_t* id) override;
  Error FetchState(uint32_t id, uint32_t query, FSTState** state) override;
  Error GetMaxBranchFactor(uint32_t* count) override;
  FSTMemoryInfo GetMemoryInfo() override;

  // The first pair of the PARM list with this id; false when none has it.
  bool GetParameter(uint32_t id, uint32_t* value) const;
  uint32_t Format() const { return m_format; }
  uint32_t FirstManagedStateId() const { return m_firstManaged; }
  uint32_t NbrManagedBlocks() const { return m_nbrBlocks; }

  // What the decoders read: the tables, and the records area of the direct
  // states (its start in the buffer or stream, and its length).
  const FSTPacked3Table* Tables() const { return m_pTables; }
  uint32_t NbrTables() const { return m_nbrTables; }
  uint32_t RecordsOffset() const { return m_recordsOffset; }
  uint32_t RecordsSize() const { return m_recordsSize; }
  // A pooled state with id, flags and final weight set.
  Error PopState(uint32_t id, uint32_t flags, FSTWeight weight, FSTState** out);

 protected:
  // Parses the container whose total size is `size`, loading the sections it
  // needs through Load, and installs the format's decoder.
  Error InitContainer(FSTStatePool* pool, uint32_t size);
  // Hands out `size` bytes at `offset` (checked by the caller to lie within
  // the container): a pointer into the buffer, or a copy from the heap that
  // *owned receives.
  virtual Error Load(uint32_t offset, uint32_t size, const uint8_t** data, uint8_t** owned) = 0;
  // The DUMMY decoder of this reader.
  virtual Error MakeDummyDecoder(FSTPacked3Decoder** out) = 0;
  // The decoder of this reader for CNC and the formats derived from it
  // (VDE, SLM, GENERIC).
  virtual Error MakeCncDecoder(uint32_t format, FSTPacked3Decoder** out) = 0;

 private:
  Error InitParameters(uint32_t offset, uint32_t size);
  Error InitTables(const uint8_t* header, uint32_t size);
  Error InitDirect(const uint8_t* header, uint32_t size);
  Error InitManagedStates(const uint8_t* header, uint32_t size);
  Error AddManagedStateBlock(const FSTPacked3ManagedBlockInfo& info, uint32_t bodyOffset, uint32_t bodyLength,
                             uint32_t sectionOffset);
  Error InitDecoder(const uint8_t* header);
  Error FindManagedStateBlock(uint32_t id);
  // The direct id that answers state id `id` (itself, or the equivalent
  // state of its managed chain).
  Error Route(uint32_t id, uint32_t* direct);

  const uint8_t* m_pParams = nullptr;  // PARM count word
  uint32_t m_nbrParams = 0;
  uint8_t* m_pOwnedParams = nullptr;
  uint32_t m_maxStateId = 0;
  uint32_t m_firstManaged = FSTNoStateId;
  FSTPacked3ManagedChain m_chain;
  uint32_t m_format = 0;
  FSTPacked3Decoder* m_pDecoder = nullptr;
  FSTPacked3Table* m_pTables = nullptr;
  uint32_t m_nbrTables = 0;
  uint32_t m_recordsOffset = 0;
  uint32_t m_recordsSize = 0;
  FSTPacked3ManagedBlock* m_pBlocks = nullptr;  // closing record last
  uint32_t m_nbrBlocks = 0;                     // without the closing record
  uint32_t m_nbrBlockRecords = 0;
};

// Over a whole buffer in memory.
class FSTPacked3 : public FSTBasePacked3 {
 public:
  using FSTBasePacked3::FSTBasePacked3;
  ~FSTPacked3() override;

  // With bufferAlloc the reader owns the buffer from a successful Create on.
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool, uint32_t size,
                      const uint8_t* buffer, OOCAllocator* bufferAlloc, FSTPacked3** out);
  // Converts source (format 0: the builder chooses; 1 to 5: that format)
  // and reads the result, sharing the source's state pool;
  // GetMappedStateId then maps source ids to packed3 ids.
  static Error CreateFromFST(OOCAllocator& mem, OOCAllocator& heap, FST* source, uint32_t format,
                             FSTPacked3** out);
  Error FillBuffer(uint8_t* buffer, uint32_t* size) override;
  uint32_t GetMappedStateId(uint32_t id) override {
    return id < m_mapCount ? m_pStateMap[id] : FSTNoStateId;
  }
  FSTMemoryInfo GetMemoryInfo() override;
  const uint8_t* Buffer() const { return m_pBuffer; }

 protected:
  Error Load(uint32_t offset, uint32_t size, const uint8_t** data, uint8_t** owned) override;
  Error MakeDummyDecoder(FSTPacked3Decoder** out) override;
  Error MakeCncDecoder(uint32_t format, FSTPacked3Decoder** out) override;

 private:
  Error Init(FSTStatePool* pool, uint32_t size, const uint8_t* buffer, OOCAllocator* bufferAlloc);
  const uint8_t* m_pBuffer = nullptr;
  uint32_t m_size = 0;
  OOCAllocator* m_pBufferAlloc = nullptr;
  uint32_t* m_pStateMap = nullptr;
  uint32_t m_mapCount = 0;
  OOCAllocator* m_pMapAlloc = nullptr;
};

// On demand through a random reader; the stored FST starts at its offset 0.
class FSTStreamedPacked3 : public FSTBasePacked3 {
 public:
  using FSTBasePacked3::FSTBasePacked3;
  ~FSTStreamedPacked3() override;

  // Takes a hold on the reader for the FST's life.
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool, RandomReader* reader,
                      FSTStreamedPacked3** out);
  FSTMemoryInfo GetMemoryInfo() override;
  RandomReader* Reader() const { return m_pReader; }

 protected:
  Error Load(uint32_t offset, uint32_t size, const uint8_t** data, uint8_t** owned) override;
  Error MakeDummyDecoder(FSTPacked3Decoder** out) override;
  Error MakeCncDecoder(uint32_t format, FSTPacked3Decoder** out) override;

 private:
  Error Init(FSTStatePool* pool, RandomReader* reader);
  RandomReader* m_pReader = nullptr;
};

}  // namespace orvex

#endif

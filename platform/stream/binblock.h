// Binary-block streams: the container of every stored object of the engine.
//
// Layout (all words little-endian u32, every item padded to 4 bytes):
//   header, 36 bytes: magic "VXBS", flags (bit 0: the stream carries a block
//     type), block type, version, declared section count, dependency count,
//     user-data size, section count, content size (bytes after the header);
//   content: dependencies {stream type, text length, text}, the user data,
//     sections {id, version, payload size, payload};
//   trailer: CRC-32 of header and content.
// Versions are major.minor.revision in the three low bytes. A section id may
// occur several times; occurrences are told apart by their index (see
// docs/stream-format.md for the whole format).
#ifndef ORVEX_PLATFORM_STREAM_BINBLOCK_H
#define ORVEX_PLATFORM_STREAM_BINBLOCK_H

#include <cstdint>

#include "platform/error.h"
#include "platform/object.h"
#include "platform/stream/mem_stream.h"
#include "platform/stream/stream_reg.h"

namespace orvex {

constexpr uint32_t kBinBlockMagic = 0x53425856u;  // "VXBS"
constexpr uint32_t kBinBlockHeaderSize = 36;
constexpr uint32_t kBinBlockPaddingUnit = 4;
// n rounded up to the padding unit (wraps to 0 near 2^32: callers check).
constexpr uint32_t BinBlock_Padded(uint32_t n) { return (n + kBinBlockPaddingUnit - 1) & ~(kBinBlockPaddingUnit - 1); }
constexpr uint32_t kBinBlockFlagHasType = 1u;
// Expected section version that accepts any stored version.
constexpr uint32_t kBinBlockAnyVersion = 0xFFFFFFFFu;
// Largest whole stream.
constexpr uint32_t kBinBlockMaxSize = 0x7FFFFFFFu;
// Deepest nested reader below a stream's own reader. Each nested reader
// checks its CRC over its bytes, which its parents checked already, so the
// bound keeps the cost of opening a chain linear in the stream's size.
constexpr uint32_t kBinBlockMaxNestingDepth = 64;

// A stored version is accepted for the version this engine writes when the
// majors are equal and the stored minor is not newer; revisions are free.
bool BinBlockStreamReader_IsVersionAccepted(uint32_t found, uint32_t expected);

class RandomReader;
class BinBlockStreamWriter;

// What the writer's second open (OpenSection with a kind) opens: a plain
// data section, or a section that holds a nested block stream (the form in
// which string pools are kept inside other streams).
constexpr uint32_t kBinBlockSectionData = 1;
constexpr uint32_t kBinBlockSectionNestedStream = 2;

// An open section: its bytes in the reader's memory and a read position for
// chunked reads.
struct BinBlockSection {
  uint32_t id = 0;
  uint32_t version = 0;
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  uint32_t pos = 0;
};

class BinBlockStreamReader : public RefCounted {
 public:
  BinBlockStreamReader(OOCAllocator* mem, OOCAllocator* own) : RefCounted(mem), m_own(own) {}
  ~BinBlockStreamReader() override;

  // Reads a whole stream from a registered input stream (the stream is not
  // finished here). When the stream reports an interruption the reader is
  // still made, *interrupted is set and it holds no sections.
  static Error Create(OOCAllocator& mem, OOCAllocator& own, const StreamIn& stream, uint32_t options,
                      uint32_t* interrupted, BinBlockStreamReader** out);
  // Over a caller's buffer, which must outlive the reader (not copied).
  static Error CreateFromBuffer(OOCAllocator& mem, OOCAllocator& own, const uint8_t* buffer, uint32_t size,
                                uint32_t options, BinBlockStreamReader** out);

  bool HasBlockType() const { return (m_flags & kBinBlockFlagHasType) != 0; }
  uint32_t GetBlockType() const { return m_blockType; }
  uint32_t GetVersion() const { return m_version; }
  uint32_t GetDeclaredSectionCount() const { return m_declaredSections; }
  uint32_t GetPaddingUnit() const { return kBinBlockPaddingUnit; }
  bool WasInterrupted() const { return m_interrupted; }

  uint32_t GetNbrSections() const { return m_nSections; }
  uint32_t CountSection(uint32_t id) const;
  bool HasSection(uint32_t id, uint32_t index = 0) const;
  // Id and version of the i-th section in stream order.
  Error GetSectionAt(uint32_t i, uint32_t* id, uint32_t* version, uint32_t* size) const;

  // The i-th section in stream order, in place.
  Error BorrowSectionAt(uint32_t i, BinBlockSection* out) const;
  // Records this stream's dependencies on a writer.
  Error CopyDependenciesTo(BinBlockStreamWriter& writer) const;

  // Copies a whole section into a buffer from `alloc` (the caller frees it).
  // Absent section, or an id that occurs more than once: null buffer, size
  // 0, success (loaders take either as a missing section; repeated sections
  // are read through OpenSection with their index). A present empty section
  // gives a buffer of size 0. A version not accepted for `expectedVersion`
  // is a version error. An interrupted reader sets *interrupted (when given)
  // and hands out nothing.
  Error FetchSection(OOCAllocator& alloc, uint32_t id, uint32_t index, uint32_t expectedVersion,
                     uint8_t** buffer, uint32_t* size, uint32_t* interrupted = nullptr) const;
  // Opens a section for reading in place; absent is a data error naming it.
  Error OpenSection(uint32_t id, uint32_t index, uint32_t expectedVersion, BinBlockSection* out,
                    uint32_t* interrupted = nullptr) const;
  // Chunked read from an open section: copies up to n bytes, *got says how many.
  static void ReadSection(BinBlockSection& section, void* dst, uint32_t n, uint32_t* got);
  // Reads exactly n bytes or fails with a data error "Section too short".
  static Error ReadSectionExact(BinBlockSection& section, void* dst, uint32_t n);
  // Unread bytes of a section must stay below the padding unit.
  static Error CloseSection(const BinBlockSection& section);

  // A reader over a section that holds a nested block stream; it keeps this
  // reader alive. *version is the section's version. A reader more than
  // kBinBlockMaxNestingDepth levels below the first is a data error.
  Error OpenNestedReader(uint32_t id, uint32_t index, BinBlockStreamReader** out, uint32_t* version) const;
  // A random-access reader over a section (released with DecRefCount); it
  // keeps this reader alive.
  Error OpenRandomReader(uint32_t id, uint32_t index, RandomReader** out, uint32_t* version) const;

  // Dependencies: the text recorded for a stream type must equal `text`
  // (data error when absent or different).
  Error CheckDependency(uint32_t streamType, const char* text) const;
  uint32_t GetNbrDependencies() const { return m_nDeps; }
  // Copy of the text for a type (NUL-terminated, from alloc; null when none).
  Error FetchDependency(OOCAllocator& alloc, uint32_t streamType, char** text) const;
  static void ReturnDependency(OOCAllocator& alloc, char* text) { alloc.Free(text); }

  // The stream's user data (in place; null and 0 when none).
  void BorrowUserData(const uint8_t** data, uint32_t* size) const;
  // The whole stream's bytes, header to CRC.
  void BorrowStreamBytes(const uint8_t** data, uint32_t* size) const;

 private:
  struct SectionEntry {
    uint32_t id;
    uint32_t version;
    uint32_t offset;
    uint32_t size;
  };
  Error Parse(const uint8_t* bytes, uint32_t size);
  const SectionEntry* Find(uint32_t id, uint32_t index) const;
  bool FindDependency(uint32_t streamType, const uint8_t** text, uint32_t* len) const;

  OOCAllocator* m_own;
  uint8_t* m_owned = nullptr;         // stream bytes read from an input stream
  const uint8_t* m_bytes = nullptr;   // the whole stream
  uint32_t m_size = 0;
  BinBlockStreamReader* m_parent = nullptr;  // kept alive by nested readers
  uint32_t m_depth = 0;                      // nested readers above this one
  uint32_t m_flags = 0;
  uint32_t m_blockType = 0;
  uint32_t m_version = 0;
  uint32_t m_declaredSections = 0;
  uint32_t m_nDeps = 0;
  uint32_t m_depsOffset = 0;
  uint32_t m_userOffset = 0;
  uint32_t m_userSize = 0;
  SectionEntry* m_sections = nullptr;
  uint32_t m_nSections = 0;
  bool m_interrupted = false;
};

// Makes a reader over a registered input stream (see BinBlockStreamReader::Create).
// What a reader that cannot stop part-way reports when its stream tells of
// an interruption: the data error "Stream can not be interrupted".
inline Error stm_ErrorNotInterruptible() { return err_GenerateErrorData("Stream can not be interrupted"); }

Error stm_CreateBinBlockStreamReader(OOCAllocator& mem, const StreamIn& stream, uint32_t options,
                                     uint32_t* interrupted, BinBlockStreamReader** out);

// Writes one block stream. Everything is collected in memory and written to
// the output stream with its CRC by Finish (or when the last reference goes).
// The first failure of an operation (other than a refused out-of-order
// call, which changes nothing) is kept: Finish returns it from then on and
// releasing the writer writes nothing, so a stream that lacks part of what
// was asked for never looks complete.
class BinBlockStreamWriter : public RefCounted {
 public:
  BinBlockStreamWriter(OOCAllocator* mem, OOCAllocator* own) : RefCounted(mem), m_own(own) {}
  ~BinBlockStreamWriter() override;

  static Error Create(OOCAllocator& mem, OOCAllocator& own, const StreamOut& stream, uint32_t blockType,
                      uint32_t version, uint32_t nSections, uint32_t options, BinBlockStreamWriter** out);
  // A writer with no block type yet; SetBlockType may give one later.
  static Error CreateTypeLess(OOCAllocator& mem, OOCAllocator& own, const StreamOut& stream,
                              uint32_t options, BinBlockStreamWriter** out);

  bool HasBlockType() const { return m_hasType; }
  // Opens the block when none is open yet; a second call is a state error.
  Error SetBlockType(uint32_t blockType, uint32_t version, uint32_t nSections);

  // Records dependencies (replacing earlier ones): types[i] with texts[i].
  Error AddDependencies(const uint32_t* types, const char* const* texts, uint32_t count);
  Error SetUserData(const void* data, uint32_t size);

  Error OpenSection(uint32_t id, uint32_t version);
  Error WriteSection(const void* data, uint32_t size);
  Error CloseSection();
  // Drops the open section (its record and data) as if it was never opened.
  void DropSection();
  // Second open: kBinBlockSectionData opens a data section as OpenSection
  // does (*nested null); kBinBlockSectionNestedStream opens a section holding
  // a nested block of one section, as OpenNestedBlock does. Any other kind is
  // an argument error "kind".
  Error OpenSection(uint32_t id, uint32_t version, uint32_t kind, BinBlockStreamWriter** nested);
  // Checks that what was written so far is whole: the first kept failure,
  // or a state error while a section or nested block is still open; writes
  // nothing. Archives call it once they have written their last section.
  Error Sync();
  // Convenience: open, write all, close.
  Error WriteWholeSection(uint32_t id, uint32_t version, const void* data, uint32_t size);

  // Opens a section holding a nested block; write into *nested and close it
  // with CloseNestedBlock (which releases it). When closing fails, the
  // section is dropped along with the nested writer.
  Error OpenNestedBlock(uint32_t id, uint32_t version, uint32_t nSections, BinBlockStreamWriter** nested);
  Error CloseNestedBlock(BinBlockStreamWriter* nested);

  // Writes the stream to the output; a second call does nothing, unless an
  // operation failed: then every call returns that failure.
  Error Finish();
  bool IsFinished() const { return m_finished; }
  // Gives the stream up: nothing is written, not even on release.
  void Abandon() { m_finished = true; }

 private:
  Error Init(const StreamOut* stream);
  Error Assemble(MemOutStream* target);
  // Keeps the first failure (refusals excepted) and passes e on.
  Error Keep(Error e);

  OOCAllocator* m_own;
  StreamOut m_stream;
  bool m_toParent = false;           // nested writer: the parent collects the bytes
  MemOutStream* m_deps = nullptr;    // dependency records
  MemOutStream* m_body = nullptr;    // section records
  uint8_t* m_user = nullptr;
  uint32_t m_userSize = 0;
  uint32_t m_nDeps = 0;
  uint32_t m_nSections = 0;
  bool m_hasType = false;
  uint32_t m_blockType = 0;
  uint32_t m_version = 0;
  uint32_t m_declaredSections = 0;
  bool m_sectionOpen = false;
  uint32_t m_sectionStart = 0;       // offset of the open section's record in m_body
  BinBlockStreamWriter* m_nested = nullptr;
  bool m_finished = false;
  Error m_error;                     // first kept failure
  VX_ERROR_INFO m_errorInfo{};       // its details, given again by Finish
};

}  // namespace orvex

#endif

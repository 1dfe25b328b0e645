// Stream infos describe a stored block stream without loading its object:
// type, version and whether this engine accepts it, section count, and the
// checks of CRC, dependencies and user data. Subclasses for each stream kind
// override GetVersion and _GetNbrSections (and the data-section hooks when
// a rewrite of the stream must replace sections).
#ifndef ORVEX_PLATFORM_STREAM_STREAM_INFO_H
#define ORVEX_PLATFORM_STREAM_STREAM_INFO_H

#include <cstdint>

#include "platform/object.h"
#include "platform/stream/binblock.h"

namespace orvex {

class StreamInfo : public OrvexObject {
 public:
  // Takes a reference on the reader for the stream info's life. `own` is
  // the allocator the object keeps for its own memory.
  StreamInfo(OOCAllocator* mem, OOCAllocator* own, BinBlockStreamReader* reader);
  ~StreamInfo() override;

  static Error Create(OOCAllocator& mem, OOCAllocator& own, BinBlockStreamReader* reader, StreamInfo** out);

  // Block type (0 for a stream without one).
  virtual Error GetType(uint32_t* type);
  // The block version; *incompatible is 1 when this engine cannot read it.
  // The base accepts every version.
  virtual Error GetVersion(uint32_t* version, uint32_t* incompatible);
  // Number of sections: the base counts those in the stream.
  virtual Error _GetNbrSections(uint16_t* count);

  // Hooks for rewriting: a changed section's bytes come from
  // FetchDataSectionBuffer and go back through ReturnDataSectionBuffer.
  virtual bool IsDataSectionChanged(uint32_t sectionId);
  virtual Error FetchDataSectionBuffer(uint32_t sectionId, const uint8_t** buffer, uint32_t* size);
  virtual void ReturnDataSectionBuffer(uint32_t sectionId, const uint8_t* buffer);

  // Recomputes the stream's CRC (data error when it does not match).
  Error CheckCRC() const;
  Error CheckDependency(uint32_t streamType, const char* text) const;
  // The stream's user data must equal the given bytes (data error otherwise).
  Error CheckUserData(const void* data, uint32_t size) const;

  // Writes the stream anew: header, dependencies and user data as stored,
  // each section copied, or replaced where IsDataSectionChanged says so.
  Error Write(const StreamOut& out);

  BinBlockStreamReader* _BorrowBinBlockStreamReader() const { return m_reader; }
  OOCAllocator& OwnAllocator() const { return *m_own; }

 private:
  OOCAllocator* m_own;
  BinBlockStreamReader* m_reader;
};

// Makes the stream info that fits a stream's block type.
class StreamInfoFactory : public Object {
 public:
  virtual Error Create(BinBlockStreamReader* reader, StreamInfo** out) = 0;
  virtual bool Has(uint32_t blockType) const = 0;
};

}  // namespace orvex

#endif

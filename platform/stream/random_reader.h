// Random access to stored data, for readers that fetch records on demand.
#ifndef ORVEX_PLATFORM_STREAM_RANDOM_READER_H
#define ORVEX_PLATFORM_STREAM_RANDOM_READER_H

#include <cstdint>

#include "orvex/vx_platform.h"
#include "platform/error.h"
#include "platform/object.h"

namespace orvex {

class RandomReader {
 public:
  // Moves to an absolute offset in [0, GetSize()]; beyond is a data error.
  virtual Error Seek(uint32_t offset) = 0;
  // Reads exactly n bytes at the position; fewer available is a data error.
  virtual Error Read(void* buffer, uint32_t n) = 0;
  virtual uint32_t GetSize() const = 0;
  // Reads up to n bytes; *count tells how many came.
  virtual Error ReadSome(void* buffer, uint32_t n, uint32_t* count) = 0;
  // A new reader over [offset, offset + length) of this one (length
  // 0xFFFFFFFF: to the end); released with Release.
  virtual Error CreateSubReader(uint32_t offset, uint32_t length, RandomReader** out) = 0;
  // Gives back a hold; the last one destroys the reader.
  virtual void Release() = 0;
  // Takes a further hold.
  virtual void AddHold() = 0;
  virtual uint32_t GetPosition() const = 0;

 protected:
  ~RandomReader() = default;
};

// Told when a random reader is done with the application's stream.
class IStreamFinishedListener {
 public:
  virtual void NotifyFinished() = 0;

 protected:
  ~IStreamFinishedListener() = default;
};

constexpr uint32_t kRandomReaderToEnd = 0xFFFFFFFFu;

// A RandomReader over a window [start, start + length) of an input stream
// read through its function table, or over bytes in memory that a keeper
// object holds alive.
class DataSectionRandomReader : public RefCounted, public RandomReader {
 public:
  explicit DataSectionRandomReader(OOCAllocator* mem) : RefCounted(mem) {}
  ~DataSectionRandomReader() override;

  // Over an input stream: length kRandomReaderToEnd runs to the stream's end
  // (found by probing with seeks). The listener, when given, is told once
  // when the reader is destroyed.
  static Error Create(OOCAllocator& mem, OOCAllocator& own, const VX_STREAM_IN_FUNCS* funcs, void* stream,
                      IStreamFinishedListener* listener, uint32_t start, uint32_t length, uint32_t options,
                      DataSectionRandomReader** out);
  // Over memory; keeper (may be null) gets a reference for the reader's life.
  static Error CreateOverMemory(OOCAllocator& mem, const uint8_t* data, uint32_t size, RefCounted* keeper,
                                DataSectionRandomReader** out);

  Error Seek(uint32_t offset) override;
  Error Read(void* buffer, uint32_t n) override;
  uint32_t GetSize() const override { return m_length; }
  Error ReadSome(void* buffer, uint32_t n, uint32_t* count) override;
  Error CreateSubReader(uint32_t offset, uint32_t length, RandomReader** out) override;
  void Release() override { DecRefCount(); }
  void AddHold() override { IncRefCount(); }
  uint32_t GetPosition() const override { return m_pos; }

 private:
  Error ReadRaw(void* buffer, uint32_t n, uint32_t* count);

  const VX_STREAM_IN_FUNCS* m_funcs = nullptr;
  void* m_stream = nullptr;
  IStreamFinishedListener* m_listener = nullptr;
  const uint8_t* m_data = nullptr;
  RefCounted* m_keeper = nullptr;
  uint32_t m_start = 0;
  uint32_t m_length = 0;
  uint32_t m_pos = 0;
};

}  // namespace orvex

#endif

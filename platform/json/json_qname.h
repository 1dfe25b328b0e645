// Qualified name of a position in a JSON document: a list of name segments
// (member names) and index segments (array positions), for example
// "_hypotheses" [0] "_items" [2]. Names are not copied: they must outlive
// the qualified name (cursors use static texts).
#ifndef ORVEX_PLATFORM_JSON_JSON_QNAME_H
#define ORVEX_PLATFORM_JSON_JSON_QNAME_H

#include <cstdint>

#include "platform/allocator.h"
#include "platform/error.h"

namespace orvex {

// One segment: a name segment when name is not null, else an index segment.
struct JSONQNameSegment {
  const char* name;
  uint32_t index;
};

class JSONQName {
 public:
  explicit JSONQName(OOCAllocator* alloc) : m_alloc(alloc) {}
  ~JSONQName();
  JSONQName(const JSONQName&) = delete;
  JSONQName& operator=(const JSONQName&) = delete;

  // Allocating form over a list of segments whose names are not copied.
  static Error CreateFromSegmentsNoCopyOfNames(OOCAllocator& mem, const JSONQNameSegment* segments,
                                               uint32_t count, JSONQName** out);
  // Destroys a qualified name made by CreateFromSegmentsNoCopyOfNames.
  static void Delete(JSONQName* qname);

  Error AddNameSegment(const char* name);
  Error AddIndexSegment(uint32_t index);
  // Adds 1 to the last segment, which must be an index segment.
  Error IncrementIndexSegment();
  // Removes the last segment; an empty name is an internal error.
  Error RemoveLastSegment();
  void Clear() { m_count = 0; }

  uint32_t GetNbrSegments() const { return m_count; }
  bool IsEmpty() const { return m_count == 0; }
  const JSONQNameSegment& BorrowSegment(uint32_t i) const { return m_segments[i]; }
  // True when segment i exists, is a name segment and is named name.
  bool IsSegmentNamed(uint32_t i, const char* name) const;
  bool IsLastSegmentNamed(const char* name) const;
  // True when the last segment exists and is a name segment (of any name).
  bool IsLastSegmentAName() const;
  // The index of the last segment, which must be an index segment.
  Error GetLastSegmentIndex(uint32_t* index) const;
  bool IsEqualTo(const JSONQName& other) const;
  // Makes this name a copy of other (names still not copied).
  Error CopyFrom(const JSONQName& other);

 private:
  Error Reserve(uint32_t needed);

  OOCAllocator* m_alloc;
  JSONQNameSegment* m_segments = nullptr;
  uint32_t m_count = 0;
  uint32_t m_capacity = 0;
};

}  // namespace orvex

#endif

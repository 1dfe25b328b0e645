// DUMMY, the uncompressed packed3 encoding: a record is a run of 32-bit
// words (flags and arc count, the final weight when final, then per arc a
// row of the wide arc label table and a target word) and a direct state's id
// is its record's position in 4-byte words. Two decoders read the records:
// from the buffer in memory, and through a random reader with a 16-byte
// window.
#ifndef ORVEX_FST_PACKED3_FST_PACKED3_DUMMY_H
#define ORVEX_FST_PACKED3_FST_PACKED3_DUMMY_H

#include "fst/packed3/fst_packed3.h"

namespace orvex {

// What both DUMMY decoders share: the label table and the managed-id base.
class FSTPacked3DummyBase : public FSTPacked3Decoder {
 public:
  explicit FSTPacked3DummyBase(FSTBasePacked3* owner);

 protected:
  // Decodes the record at direct id `id` from a source of words.
  template <class Source>
  Error Fetch(Source& src, uint32_t id, uint32_t query, FSTState** out);
  template <class Source>
  Error Flags(Source& src, uint32_t id, uint32_t* flags);
  template <class Source>
  Error Weight(Source& src, uint32_t id, FSTWeight* weight);

  const uint8_t* m_pTable;
  uint32_t m_nbrRows;
  uint32_t m_firstManaged;
};

class FSTPacked3DummyData : public FSTPacked3DummyBase {
 public:
  FSTPacked3DummyData(FSTBasePacked3* owner, const uint8_t* records)
      : FSTPacked3DummyBase(owner), m_pRecords(records) {}
  Error FetchDirectState(uint32_t id, uint32_t query, FSTState** out) override;
  Error FetchDirectStateFlags(uint32_t id, uint32_t* flags) override;
  Error FetchDirectStateWeight(uint32_t id, FSTWeight* weight) override;

 private:
  const uint8_t* m_pRecords;
};

class FSTStreamedPacked3DummyData : public FSTPacked3DummyBase {
 public:
  FSTStreamedPacked3DummyData(FSTBasePacked3* owner, RandomReader* reader)
      : FSTPacked3DummyBase(owner), m_pReader(reader) {}
  Error FetchDirectState(uint32_t id, uint32_t query, FSTState** out) override;
  Error FetchDirectStateFlags(uint32_t id, uint32_t* flags) override;
  Error FetchDirectStateWeight(uint32_t id, FSTWeight* weight) override;

  // The read window: unread bytes buf[pos, have) and the stream position
  // right after them.
  struct Window {
    uint8_t buf[16];
    uint32_t pos;
    uint32_t have;
    uint64_t next;
  };

 private:
  RandomReader* m_pReader;
  Window m_window{};
};

}  // namespace orvex

#endif

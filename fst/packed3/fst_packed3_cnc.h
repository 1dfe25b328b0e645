// CNC and VDE, the byte-coded packed3 encodings of transducers with weights
// 0 (CNC) or 0 and one common weight (VDE). A direct state's id is the byte
// position of its record. A full record is a lead byte (flags, arc count),
// one to two count bytes, then per arc an explicit code with delta-coded
// labels or a reference to a row of the input label, arc label or multi-arc
// table, and a target field (absolute, backward, target table entry or
// managed). A chain record holds a state with one plain arc, by default to
// the record that follows it. The two decoders read the records from the
// buffer in memory and through a random reader with a small window.
#ifndef ORVEX_FST_PACKED3_FST_PACKED3_CNC_H
#define ORVEX_FST_PACKED3_FST_PACKED3_CNC_H

#include "fst/packed3/fst_packed3.h"

namespace orvex {

// Table types of the CNC family.
constexpr uint32_t FSTPacked3TableArcLabel = 3;    // i16 input, i32 output
constexpr uint32_t FSTPacked3TableInputLabel = 4;  // i16 input
constexpr uint32_t FSTPacked3TableMultiArc = 6;    // index in 2-byte units, rows as type 3
constexpr uint32_t FSTPacked3TableTargets = 16;    // u32 packed3 ids

// Target field kinds (bits 7-6 of a target field's first byte).
enum FSTPacked3TargetKind : uint32_t {
  FSTPacked3TargetAbsolute = 0,
  FSTPacked3TargetBackward = 1,
  FSTPacked3TargetTable = 2,
  FSTPacked3TargetManaged = 3,
};

// What both decoders share: the tables, the output label base, the common
// weight (VDE) and the managed-id base.
class FSTPacked3CncBase : public FSTPacked3Decoder {
 public:
  // Fails with "Wrong FST Buffer" without an input label or arc label table.
  static Error Check(FSTBasePacked3* owner);
  FSTPacked3CncBase(FSTBasePacked3* owner, bool vde);

 protected:
  template <class Source>
  Error Fetch(Source& src, uint32_t id, uint32_t query, FSTState** out);
  template <class Source>
  Error Flags(Source& src, uint32_t id, uint32_t* flags);

 private:
  struct Table {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
  };
  Error InputRow(uint32_t row, int32_t* input) const;
  Error ArcRow(uint32_t row, int32_t* input, int32_t* output) const;
  Error Run(uint32_t row, const uint8_t** arcs, uint32_t* count) const;
  Error Target(uint32_t id, uint32_t kind, uint32_t value, uint32_t* target) const;
  template <class Source>
  Error TableIndex(Source& src, uint8_t code, uint32_t* index) const;
  template <class Source>
  Error ExplicitInput(Source& src, uint8_t code, int32_t previous, int32_t* input) const;

  bool m_vde;
  Table m_inputs, m_arcs, m_multi, m_targets;
  uint32_t m_outputBase = 0;
  FSTWeight m_common = 0;
  uint32_t m_firstManaged;
};

class FSTPacked3CncData : public FSTPacked3CncBase {
 public:
  FSTPacked3CncData(FSTBasePacked3* owner, bool vde, const uint8_t* records)
      : FSTPacked3CncBase(owner, vde), m_pRecords(records) {}
  Error FetchDirectState(uint32_t id, uint32_t query, FSTState** out) override;
  Error FetchDirectStateFlags(uint32_t id, uint32_t* flags) override;
  Error FetchDirectStateWeight(uint32_t id, FSTWeight* weight) override;

 private:
  const uint8_t* m_pRecords;
};

class FSTStreamedPacked3CncData : public FSTPacked3CncBase {
 public:
  FSTStreamedPacked3CncData(FSTBasePacked3* owner, bool vde, RandomReader* reader)
      : FSTPacked3CncBase(owner, vde), m_pReader(reader) {}
  Error FetchDirectState(uint32_t id, uint32_t query, FSTState** out) override;
  Error FetchDirectStateFlags(uint32_t id, uint32_t* flags) override;
  Error FetchDirectStateWeight(uint32_t id, FSTWeight* weight) override;

  // Unread bytes buf[pos, have); the stream offset right after them.
  struct Window {
    uint8_t buf[32];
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

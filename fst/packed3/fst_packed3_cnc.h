// CNC and the encodings derived from it: VDE (weights 0 and one common
// weight), SLM (weights in 15 bits) and GENERIC (32-bit labels, weights in W
// bytes). A direct state's id is the byte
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
constexpr uint32_t FSTPacked3TableWideInputLabel = 2;     // i32 input
constexpr uint32_t FSTPacked3TableWeightedArcLabel = 5;   // i16 input, i16 weight, i32 output
constexpr uint32_t FSTPacked3TableWeightedMultiArc = 7;   // index in 4-byte units, rows as type 5
constexpr uint32_t FSTPacked3TableWideMultiArc = 8;       // index in 4-byte units, rows as type 1

// The three tables of a format of the family, in directory order: input
// label table, arc label table, multi-arc table.
struct FSTPacked3FamilyTables {
  uint32_t input;
  uint32_t arc;
  uint32_t run;
};
FSTPacked3FamilyTables FSTPacked3_FamilyTables(uint32_t format);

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
  static Error Check(FSTBasePacked3* owner, uint32_t format);
  FSTPacked3CncBase(FSTBasePacked3* owner, uint32_t format);

 protected:
  template <class Source>
  Error Fetch(Source& src, uint32_t id, uint32_t query, FSTState** out);
  template <class Source>
  Error Flags(Source& src, uint32_t id, uint32_t* flags);
  template <class Source>
  Error FinalWeight(Source& src, uint32_t id, FSTWeight* weight);

 private:
  struct Table {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
  };
  struct Context {
    int32_t prevInput;
    int32_t prevOutput;
    int32_t saved;  // the last output that was not epsilon
    FSTWeight prevWeight;
  };
  Error InputRow(uint32_t row, int32_t* input) const;
  Error ArcRow(uint32_t row, FSTArc* arc) const;
  Error Run(uint32_t row, const uint8_t** arcs, uint32_t* count) const;
  void RunArc(const uint8_t* arcs, uint32_t i, FSTArc* arc) const;
  Error Target(uint32_t id, uint32_t kind, uint32_t value, uint32_t* target) const;
  template <class Source>
  Error TableIndex(Source& src, uint8_t code, uint32_t* index) const;
  template <class Source>
  Error Weight(Source& src, FSTWeight* weight) const;
  template <class Source>
  Error Header(Source& src, uint8_t lead, uint32_t* flags, uint32_t* count, FSTWeight* finalWeight) const;
  template <class Source>
  Error ChainRecord(Source& src, uint32_t id, uint8_t lead, FSTArc* arc) const;
  // Decodes one explicit arc, table arc or arc run (up to `room` arcs),
  // handing each arc to emit.
  template <class Source, class Emit>
  Error DecodeUnit(Source& src, uint32_t id, Context& c, uint32_t room, uint32_t* count, Emit&& emit) const;

  uint32_t m_format;
  bool m_vde;
  uint32_t m_weightWidth = 0;
  Table m_inputs, m_arcs, m_multi, m_targets;
  uint32_t m_outputBase = 0;
  FSTWeight m_common = 0;
  uint32_t m_firstManaged;
};

class FSTPacked3CncData : public FSTPacked3CncBase {
 public:
  FSTPacked3CncData(FSTBasePacked3* owner, uint32_t format, const uint8_t* records)
      : FSTPacked3CncBase(owner, format), m_pRecords(records) {}
  Error FetchDirectState(uint32_t id, uint32_t query, FSTState** out) override;
  Error FetchDirectStateFlags(uint32_t id, uint32_t* flags) override;
  Error FetchDirectStateWeight(uint32_t id, FSTWeight* weight) override;

 private:
  const uint8_t* m_pRecords;
};

class FSTStreamedPacked3CncData : public FSTPacked3CncBase {
 public:
  FSTStreamedPacked3CncData(FSTBasePacked3* owner, uint32_t format, RandomReader* reader)
      : FSTPacked3CncBase(owner, format), m_pReader(reader) {}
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

/*
 * Checks how terminals with phonetic or speech-unit transcriptions become one flat engine list, in
 * which a null pointer closes each terminal's run. Groups turns that list back into nested
 * vectors, so a test compares the ids and the terminal borders together. A sweep then repeats
 * load, build and release under failing allocations.
 */
#include <gtest/gtest.h>

#include <vector>

#include "acmod/engine_trans.h"
#include "acmod_test_util.h"

namespace orvex {

namespace {

using U16 = std::vector<uint16_t>;

// The engine list as groups of id sequences, one group per terminal.
std::vector<std::vector<U16>> Groups(const EngineTransLookUp& t) {
  // One group is open from the start and each null opens the next, so the group left open after
  // the last null is dropped at the end. An empty list gives no groups.
  std::vector<std::vector<U16>> r(1);
  const VX_TRANSCRIPTION* const* list = t.BorrowEngineTrans();
  for (uint32_t i = 0; i < t.EngineTransCount(); ++i) {
    if (list[i] == nullptr) {
      r.emplace_back();
      continue;
    }
    const uint16_t* ids = static_cast<const uint16_t*>(list[i]->data);
    // Sizes count bytes, so a size of 4 is two ids.
    r.back().emplace_back(ids, ids + list[i]->size / 2);
  }
  r.pop_back();
  return r;
}

TEST(EngineTransLookUpTest, TerminalsToEngineTranscriptions) {
  LoadedAcMod m;
  OOCAllocator& a = m.heap.Allocator();
  const U16 su = {2, 1};
  VX_TRANSCRIPTION twoWords[] = {{VX_TRANSTYPE_PHONETIC, "a_b", 4}};
  VX_TRANSCRIPTION other[] = {{4, "x", 2}};
  VX_TRANSCRIPTION mixed[] = {{VX_TRANSTYPE_PHONETIC, "axb", 4}, {VX_TRANSTYPE_SPEECH_UNITS, su.data(), 4}};
  using G = std::vector<std::vector<U16>>;
  // A rejected transcription leaves ok at 1 but records its position, as in {1, 0, 0}. A stop
  // clears ok: {0, 1, -1} means terminal 1 had no transcription to name, "x" before it keeps its
  // group and "z" is never reached.
  struct Case {
    const char* name;
    std::vector<VX_TERMINAL> terminals;
    EngineTransStatus want;
    G groups;
  } cases[] = {
      {"none", {}, {1, -1, -1}, {}},
      {"two words", {{"a b", 0, twoWords, 1}}, {1, -1, -1}, {{{0, 1, 0, 0, 2}, {0, 1, 0, 0, 0, 2}}}},
      {"unsupported type stops", {{"x", 0, other, 1}}, {0, 0, 0}, {}},
      {"rejected phonetic, kept units", {{"x", 0, mixed, 2}}, {1, 0, 0}, {{{2, 1}}}},
      {"no transcriptions stops", {{"x", 0, mixed + 1, 1}, {"y", 0, nullptr, 0}, {"z", 0, mixed + 1, 1}},
       {0, 1, -1}, {{{2, 1}}}},
  };
  for (const Case& c : cases) {
    // The sevens match no expected status, so a field left unwritten shows up.
    EngineTransStatus status{7, 7, 7};
    EngineTransLookUp* t = nullptr;
    ASSERT_FALSE(EngineTransLookUp::Create(a, a, c.terminals.data(), static_cast<uint32_t>(c.terminals.size()),
                                           &status, m.model, &t))
        << c.name;
    EXPECT_EQ(status.ok, c.want.ok) << c.name;
    EXPECT_EQ(status.terminal, c.want.terminal) << c.name;
    EXPECT_EQ(status.transcription, c.want.transcription) << c.name;
    EXPECT_EQ(Groups(*t), c.groups) << c.name;
    OOC_DeleteRaw(a, t);
  }
  // The grammar form reads the same transcriptions one word further on.
  VX_GRM_TERMINAL grm[] = {{"a b", 0, 0, twoWords, 1}};
  EngineTransStatus status;
  EngineTransLookUp* t = nullptr;
  ASSERT_FALSE(EngineTransLookUp::CreateFromGrm(a, a, grm, 1, &status, m.model, &t));
  EXPECT_EQ(Groups(*t).size(), 1u);
  EXPECT_EQ(Groups(*t)[0].size(), 2u);
  OOC_DeleteRaw(a, t);
}

TEST(EngineTransLookUpTest, BuildSurvivesEveryAllocationFailure) {
  std::vector<uint8_t> stream = TinyAcModBuilder().Build();
  VX_TRANSCRIPTION tr[] = {{VX_TRANSTYPE_PHONETIC, "a_b", 4}, {VX_TRANSTYPE_PHONETIC, "ab", 3}};
  VX_TERMINAL terms[] = {{"a b", 0, tr, 2}, {"ab", 0, tr + 1, 1}};
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    AcMod* m = nullptr;
    VX_TRY(LoadAcMod(a, stream, &m));
    Error e = m->SetParam(kP2SUParamCacheSize, 0);
    EngineTransStatus status;
    EngineTransLookUp* t = nullptr;
    if (!e) e = EngineTransLookUp::Create(a, a, terms, 2, &status, m, &t);
    // The lookup goes before the model reference is dropped, on failure as well.
    if (t != nullptr) OOC_DeleteRaw(a, t);
    m->DecRefCount();
    return e;
  });
}

}  // namespace

}  // namespace orvex

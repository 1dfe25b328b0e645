// Small grammar information built through the classes' own insertions, for
// the round-trip, lookup and stream tests.
#ifndef ORVEX_TESTS_GRAMMAR_GRAMMAR_INFO_FIXTURES_H
#define ORVEX_TESTS_GRAMMAR_GRAMMAR_INFO_FIXTURES_H

#include <cstdint>
#include <map>
#include <utility>

#include "grammar/info/ext_info.h"
#include "grammar/info/grammar_info_ids.h"
#include "grammar_bytes.h"
#include "support/block_bytes.h"

namespace orvex {

constexpr uint32_t kSampleTop = kGrammarRuleLabelBit | 0;    // start and activatable rule
constexpr uint32_t kSampleCity = kGrammarRuleLabelBit | 1;   // slot
constexpr uint32_t kSampleCmd = kGrammarRuleLabelBit | 2;    // activatable rule and export
constexpr uint32_t kSampleTag = kGrammarRuleLabelBit | 3;    // tag with user id (with tags only)
constexpr uint32_t kSampleCount = kGrammarRuleLabelBit | 4;  // slot
constexpr uint32_t kSamplePlain = kGrammarRuleLabelBit | 5;  // a name only

// A state map over a std::map, as the context compiler's would renumber.
class MapOf : public IEIStateMap {
 public:
  explicit MapOf(std::map<uint32_t, uint32_t> m) : m_map(std::move(m)) {}
  bool Lookup(uint32_t from, uint32_t* to) const override {
    auto it = m_map.find(from);
    if (it == m_map.end()) return false;
    *to = it->second;
    return true;
  }

 private:
  std::map<uint32_t, uint32_t> m_map;
};

// Names in this order: main#top, main#city, main#cmd, [tag,] main#count, plain.
inline Error MakeSampleExtInfo(OOCAllocator& a, bool withTags, ExtInfo** out) {
  ExtInfo* x = nullptr;
  *out = nullptr;
  VX_TRY(ExtInfo::Create(a, a, &x));
  const uint32_t city[] = {3, 4, 0, 5, 6, 0};
  const uint32_t count[] = {4, 3, 0};
  const uint32_t cmd[] = {8, 9};
  const uint32_t top[] = {3};
  Error e = x->AddStartRule(kSampleTop, "main#top", kGrammarInfoNone);
  if (!e) e = x->AddSlot(kSampleCity, "main#city", city, 1);
  if (!e) e = x->AddSlot(kSampleCity, nullptr, city + 3, 1);
  if (!e) e = x->AddActivatable(kSampleCmd, "main#cmd", cmd, 2);
  if (!e) e = x->AddExport(kSampleCmd, nullptr, 9);
  if (!e) e = x->AddStartRule(kSampleTop, nullptr, 77);  // keeps its first state
  if (!e && withTags) e = x->AddTag(kSampleTag, "tag", 0, 42);
  if (!e) e = x->AddSlot(kSampleCount, "main#count", count, 1);
  if (!e) e = x->AddActivatable(kSampleTop, nullptr, top, 1);
  if (!e) e = x->AddName(kSamplePlain, "plain");
  if (e) {
    (void)OOC_PlacementDeleteObject(a, x);
    return e;
  }
  *out = x;
  return kOk;
}

// A stored FieldInfo of seven fields with lists of every kind:
//   0 intro (start, activate-from)  no list
//   1 a2    (start, stop, act.)     kind 2 {10}, {11}
//   2 b1    (start, stop, further)  kind 1 {1, 20}, {3, 21}, {3, 22}
//   3 c3    (start, stop, dist. 1)  kind 3 {5, 30, 10}, {5, 31, 10}, {5, 32, 11}, {9, 33, 11}
//   4 d4    (start, stop)           kind 4 {1, 0, 40}, {1, 2, 41}, {7, 0, 42}
//   5 e5    (start, stop)           kind 5 {1, 0, 50, 40}, {1, 0, 51, 41}
//   6 end   (stop, group 1)         no list
inline Bytes SampleFieldInfoBytes(OOCAllocator& a) {
  const uint32_t v = kFieldInfoSectionVersion;
  const Bytes props = SectionBytes()
                          .W(7)
                          .W(kFieldStart | kFieldActivateFrom)
                          .W(kFieldStart | kFieldStop | kFieldActivateFrom)
                          .W(kFieldStart | kFieldStop | kFieldStartFurther)
                          .W(kFieldStart | kFieldStop | kFieldHasDistance | (1u << kFieldDistanceShift))
                          .W(kFieldStart | kFieldStop)
                          .W(kFieldStart | kFieldStop)
                          .W(kFieldStop | 0x10000);
  const Bytes names = SectionBytes().R(std::string("intro\0a2\0b1\0c3\0d4\0e5\0end\0", 25));
  const Bytes lists = SectionBytes()
                          .W(5)
                          .W(1).W(2).W(2).W(10).W(11)
                          .W(2).W(1).W(3).W(1).W(20).W(3).W(21).W(3).W(22)
                          .W(3).W(3).W(4).W(5).W(30).W(10).W(5).W(31).W(10).W(5).W(32).W(11).W(9).W(33).W(11)
                          .W(4).W(4).W(3).W(1).W(0).W(40).W(1).W(2).W(41).W(7).W(0).W(42)
                          .W(5).W(5).W(2).W(1).W(0).W(50).W(40).W(1).W(0).W(51).W(41);
  return BlockBytes(a, kFieldInfoBlockType, kFieldInfoBlockVersion,
                    {{kFieldInfoPropertiesSection, v, props},
                     {kFieldInfoNamesSection, v, names},
                     {kFieldInfoListsSection, v, lists}});
}

}  // namespace orvex

#endif

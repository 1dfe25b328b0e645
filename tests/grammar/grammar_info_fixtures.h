// Small grammar information built through the classes' own insertions, for
// the round-trip, lookup and stream tests.
#ifndef ORVEX_TESTS_GRAMMAR_GRAMMAR_INFO_FIXTURES_H
#define ORVEX_TESTS_GRAMMAR_GRAMMAR_INFO_FIXTURES_H

#include <cstdint>

#include "grammar/info/ext_info.h"
#include "grammar/info/grammar_info_ids.h"

namespace orvex {

constexpr uint32_t kSampleTop = kGrammarRuleLabelBit | 0;    // start and activatable rule
constexpr uint32_t kSampleCity = kGrammarRuleLabelBit | 1;   // slot
constexpr uint32_t kSampleCmd = kGrammarRuleLabelBit | 2;    // activatable rule and export
constexpr uint32_t kSampleTag = kGrammarRuleLabelBit | 3;    // tag with user id (with tags only)
constexpr uint32_t kSampleCount = kGrammarRuleLabelBit | 4;  // slot
constexpr uint32_t kSamplePlain = kGrammarRuleLabelBit | 5;  // a name only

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

}  // namespace orvex

#endif

// The detailed match's words on hand-made records: the variants of a
// word's first phone merge into one chain at the second phone, which takes
// the better of their exits, and the beam adaptation counts theories (one
// per first-phone variant, inner phone and last-phone variant with an
// active state), not states.
#include <gtest/gtest.h>

#include <vector>

#include "slm/decoder/detailed_match.h"

namespace orvex {
namespace {

constexpr int16_t P = kDmPruned;

// A word of phones: two first-phone variants of two states each, inner
// states behind the record (phone index per state), and last-phone
// variants.
struct HandWord {
  explicit HandWord(uint32_t phones, std::vector<uint8_t> phoneOf) : phoneOfs(std::move(phoneOf)) {
    const uint32_t states = static_cast<uint32_t>(phoneOfs.size());
    storage.assign((sizeof(DmWord) + 2 * ((states + 1) & ~1u) + 4 * states) / 8 + 2, 0);
    w = reinterpret_cast<DmWord*>(storage.data());
    w->phones = static_cast<uint8_t>(phones);
    w->states = static_cast<uint8_t>(states);
    w->highest = -1;
    w->silence = P;
    w->phoneOf = phoneOfs.data();
    innerIds.assign(states, 2);
    w->ids = innerIds.data();
    for (uint32_t x = 0; x < states; ++x) {
      w->Scores()[x] = P;
      w->Bps()[x] = 0;
    }
  }
  void Head(std::vector<uint16_t> ids, std::vector<int16_t> scores, int16_t highest, uint32_t bp) {
    headIds.push_back(std::move(ids));
    headScores.push_back(std::move(scores));
    headBps.push_back(std::vector<uint32_t>(headScores.back().size(), bp));
    DmHead h{};
    h.highest = highest;
    h.states = static_cast<uint8_t>(headScores.back().size());
    heads.push_back(h);
    Bind();
  }
  void Tail(std::vector<int16_t> scores, int16_t highest) {
    tailScores.push_back(std::move(scores));
    tailBps.push_back(std::vector<uint32_t>(tailScores.back().size(), 0));
    DmTail t{};
    t.highest = highest;
    t.states = static_cast<uint8_t>(tailScores.back().size());
    tails.push_back(t);
    Bind();
  }
  // The vectors may have moved: the records point into them anew.
  void Bind() {
    for (size_t h = 0; h < heads.size(); ++h) {
      heads[h].ids = headIds[h].data();
      heads[h].scores = headScores[h].data();
      heads[h].bps = headBps[h].data();
    }
    for (size_t v = 0; v < tails.size(); ++v) {
      tails[v].scores = tailScores[v].data();
      tails[v].bps = tailBps[v].data();
    }
    w->heads = heads.data();
    w->headCount = static_cast<uint16_t>(heads.size());
    w->tails = tails.data();
    w->tailCount = static_cast<uint16_t>(tails.size());
  }
  std::vector<uint64_t> storage;
  std::vector<uint8_t> phoneOfs;
  std::vector<uint16_t> innerIds;
  std::vector<std::vector<uint16_t>> headIds;
  std::vector<std::vector<int16_t>> headScores, tailScores;
  std::vector<std::vector<uint32_t>> headBps, tailBps;
  std::vector<DmHead> heads;
  std::vector<DmTail> tails;
  DmWord* w = nullptr;
};

// Two first-phone variants whose last states both exit this frame: the
// second phone's first state is entered once, from the better exit, with
// its backpointer; a variant whose last state dies passes nothing on. A
// two-phone word hands the better exit to its last phone.
TEST(DetailedMatchWord, FirstPhoneVariantsMergeAtTheSecondPhone) {
  // Costs: states 0 and 1 cost 10, the inner state 5, state 3 200.
  std::vector<int16_t> cache = {10, 10, 5, 200};
  SlmStateCosts costs;
  costs.cache = cache.data();
  const struct {
    const char* what;
    uint32_t phones;
    std::vector<uint16_t> idsA;
    int16_t exitA, exitB;
    int16_t inner;       // the second phone's first state after the step
    uint32_t innerBp;
    int32_t entry;       // the entry of the last phone
  } cases[] = {
      {"first variant better", 3, {0, 1}, 30, 50, 35, 7, kDmNone},
      {"second variant better", 3, {0, 1}, 50, 30, 35, 8, kDmNone},
      // Variant A's last state costs 200 and falls out of the beam of 100.
      {"better variant dies", 3, {0, 3}, 30, 50, 55, 8, kDmNone},
      {"two phones", 2, {0, 1}, 50, 30, P, 0, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HandWord hw(c.phones, c.phones == 3 ? std::vector<uint8_t>{1, 1} : std::vector<uint8_t>{});
    hw.Head(c.idsA, {P, c.exitA}, 1, 7);
    hw.Head({0, 1}, {P, c.exitB}, 1, 8);
    int32_t entry = 0;
    uint32_t entryBp = 0;
    DetailedMatch::StepFirstAndInner(costs, hw.w, 100, 0, &entry, &entryBp);
    EXPECT_EQ(entry, c.entry);
    if (c.phones == 2) {
      EXPECT_EQ(entryBp, 8u);
      continue;
    }
    EXPECT_EQ(hw.w->Scores()[0], c.inner);
    EXPECT_EQ(hw.w->Bps()[0], c.innerBp);
    EXPECT_EQ(hw.w->highest, 0);
    // Both variants stay first-phone theories of the one word.
    EXPECT_EQ(hw.w->headCount, 2u);
  }
}

// The tally counts a theory per first-phone variant, inner phone and
// last-phone variant with an active state, each in the bucket of its best
// state; the silence score lowers the best and counts in its bucket but is
// no theory.
TEST(DetailedMatchWord, TheTallyCountsTheoriesNotStates) {
  HandWord hw(4, {1, 1, 2, 2});
  hw.Head({0, 0}, {40, 70}, 1, 0);  // alive, best 40
  hw.Head({0, 0}, {P, P}, -1, 0);   // dead
  // Inner phones 1 (best 60) and 2 (20); state 3 lies above the highest.
  const int16_t inner[] = {60, 100, 20, 5};
  for (int x = 0; x < 4; ++x) hw.w->Scores()[x] = inner[x];
  hw.w->highest = 2;
  hw.Tail({128}, 0);  // the bucket past the last: counted in the last
  hw.Tail({P, 90}, 1);
  hw.Tail({P}, -1);
  hw.w->silence = 64;
  const struct {
    int16_t silence;
    std::vector<uint32_t> buckets;
    int32_t best;
  } cases[] = {{64, {1, 2, 2, 1}, 20}, {P, {1, 2, 1, 1}, 20}, {kDmInactive, {1, 2, 1, 1}, 20}, {7, {2, 2, 1, 1}, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.silence);
    hw.w->silence = c.silence;
    std::vector<uint32_t> buckets(4, 0);
    uint32_t theories = 0;
    int32_t best = kDmNone;
    DetailedMatch::TallyTheories(hw.w, buckets.data(), 4, &theories, &best);
    EXPECT_EQ(theories, 5u);
    EXPECT_EQ(buckets, c.buckets);
    EXPECT_EQ(best, c.best);
    // Without the histogram the theories are counted all the same.
    theories = 0;
    DetailedMatch::TallyTheories(hw.w, nullptr, 0, &theories, &best);
    EXPECT_EQ(theories, 5u);
  }
}

// The best active state of a word, wherever it lies: a first-phone
// variant's first state, an inner state, the last state of either
// last-phone variant.
TEST(DetailedMatchWord, TheBestStateIsTakenOverEveryTheory) {
  const struct {
    const char* what;
    int16_t head0, head1, inner0, tail0, tail1;
    int32_t score;
    uint32_t bp;
  } cases[] = {
      {"first variant", 10, 50, 50, 60, 50, 10, 1},
      {"second variant", 50, 10, 50, 60, 50, 10, 2},
      {"inner state", 50, 50, 10, 60, 50, 10, 3},
      {"first last-phone variant", 50, 50, 50, 10, 60, 10, 4},
      {"last last-phone variant", 50, 50, 50, 60, 10, 10, 5},
      {"none", P, P, P, P, P, P, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HandWord hw(3, {1});
    hw.Head({0}, {c.head0}, c.head0 == P ? -1 : 0, 1);
    hw.Head({0}, {c.head1}, c.head1 == P ? -1 : 0, 2);
    hw.w->Scores()[0] = c.inner0;
    hw.w->Bps()[0] = 3;
    hw.w->highest = c.inner0 == P ? -1 : 0;
    hw.Tail({60, c.tail0}, 1);
    hw.Tail({60, c.tail1}, 1);
    hw.tailBps[0] = {4, 4};
    hw.tailBps[1] = {5, 5};
    hw.Bind();
    if (c.tail1 == P) hw.tails[0].highest = hw.tails[1].highest = -1;
    int32_t score = 0;
    uint32_t bp = 9;
    DetailedMatch::BestState(hw.w, &score, &bp);
    EXPECT_EQ(score, c.score);
    EXPECT_EQ(bp, c.bp);
  }
}

}  // namespace
}  // namespace orvex

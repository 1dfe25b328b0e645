// A plain reference of the integer state costs, written from the scoring
// rules and the tiny model writer's parameters (not from the model tables),
// for the scorer tests and the benchmark's checks.
#ifndef ORVEX_TESTS_SCORING_SCORING_REF_H
#define ORVEX_TESTS_SCORING_SCORING_REF_H

#include <cstdint>
#include <set>
#include <vector>

#include "support/tiny_acmod.h"

namespace orvex {

struct RefComp {
  // Indexed from the start of the stream, not from the start of the feature vector.
  std::vector<uint8_t> mean;  // the stream's features
  uint8_t weight;
};

struct RefScorer {
  // Held by reference, so the builder must outlive the scorer.
  const TinyAcModBuilder& b;
  int32_t offset = 0;

  explicit RefScorer(const TinyAcModBuilder& builder) : b(builder) {}

  // Adds two likelihoods kept as costs: the smaller cost minus a bonus that shrinks with their
  // distance. For 111 and 100 the distance 11 gives 15, so the result is 85.
  static int64_t LogAdd(int64_t a, int64_t x, uint32_t size = 76) {
    static const int8_t kDiag[17] = {4, 4, 4, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1};
    int64_t diff = a - x, ad = diff < 0 ? -diff : diff, m = a < x ? a : x;
    if (ad >= size) return m;
    int64_t t = size == 17 ? kDiag[ad] : ad < 11 ? 20 : ad < 24 ? 15 : ad < 43 ? 10 : 5;
    return m - t;
  }
  int16_t Scale(int64_t acc, int64_t mult) const {
    // 64 bits are needed because the empty-state value 0x1000000 times 3670 exceeds 32 bits.
    // Clamping comes before the offset, so offset 20 turns the maximum 1020 into 1000.
    int64_t v = ((acc + b.scoreBias) * mult) >> (b.distScale + 14);
    v = v < 0 ? 0 : v > 1020 ? 1020 : v;
    return static_cast<int16_t>(v - offset);
  }
  uint32_t Streams() const { return b.streamStarts.empty() ? 1 : static_cast<uint32_t>(b.streamStarts.size()); }
  uint32_t From(uint32_t t) const { return b.streamStarts.empty() ? 0 : b.streamStarts[t]; }
  uint32_t To(uint32_t t) const { return t + 1 < Streams() ? b.streamStarts[t + 1] : b.dims; }
  std::vector<RefComp> Comps(uint32_t k, uint32_t t) const {
    std::vector<RefComp> out;
    // Each stream has its own block of components; with one per stream, stream 1 uses component 1.
    uint32_t g0 = t * b.gaussians[k];
    for (uint32_t g = 0; g < b.gaussians[k]; ++g) {
      RefComp c{{}, TinyAcModBuilder::Weight(g0 + g)};
      for (uint32_t d = From(t); d < To(t); ++d) c.mean.push_back(TinyAcModBuilder::Mean(k, g0 + g, d));
      out.push_back(c);
    }
    return out;
  }
  static int64_t Sq(const uint8_t* f, const RefComp& c, uint32_t from, uint32_t to) {
    int64_t s = 0;
    for (uint32_t i = from; i < to; ++i) s += (int64_t(f[i]) - c.mean[i]) * (int64_t(f[i]) - c.mean[i]);
    return s;
  }
  // Selection looks at the first 16 features only and stays unshifted, so a stream needs at least
  // 16.
  static int64_t Partial(const uint8_t* f, const RefComp& c) { return 80 * c.weight + Sq(f, c, 0, 16); }
  static int64_t Full(const uint8_t* f, const RefComp& c, uint32_t d) { return (Partial(f, c) + Sq(f, c, 16, d)) >> 4; }

  static int64_t Exact(const uint8_t* f, const std::vector<RefComp>& cs, uint32_t d) {
    // The start value is so large that the first component replaces it unchanged; with no
    // components it is the result.
    int64_t a = 0x1000000;
    for (const RefComp& c : cs) a = LogAdd(a, (80 * c.weight + Sq(f, c, 0, d)) >> 4);
    return a;
  }
  // The components chosen on the selection features (the slot rules).
  static std::vector<uint32_t> Choose(const uint8_t* f, const std::vector<RefComp>& cs, uint32_t slots) {
    std::vector<uint32_t> idx;
    std::vector<int64_t> p;
    for (uint32_t s = 0; s < slots; ++s) {
      idx.push_back(s);
      p.push_back(Partial(f, cs[s]));
    }
    auto worst = [&]() {
      uint32_t w = 0;
      // On a tie slot 0 counts as the worst and is replaced next.
      if (slots == 2) return p[0] < p[1] ? 1u : 0u;
      for (uint32_t s = 1; s < slots; ++s)
        if (p[s] > p[w]) w = s;
      return w;
    };
    uint32_t w = worst();
    for (uint32_t j = slots; j < cs.size(); ++j) {
      int64_t pj = Partial(f, cs[j]);
      // Strictly smaller, so an equal later component does not displace a chosen one.
      if (pj < p[w]) {
        p[w] = pj;
        idx[w] = j;
        // The search starts at the slot just filled, so on a tie that slot stays the candidate for
        // replacement.
        uint32_t c = w;
        if (slots == 2) c = worst();
        else
          for (uint32_t s = 0; s < slots; ++s)
            if (p[s] > p[c]) c = s;
        w = c;
      }
    }
    return idx;
  }
  static int64_t Combine(const uint8_t* f, const std::vector<RefComp>& cs, const std::vector<uint32_t>& idx,
                         uint32_t d) {
    if (idx.size() == 2) return LogAdd(Full(f, cs[idx[0]], d), Full(f, cs[idx[1]], d));
    // Slot order matters, since the table sum is not associative: 100, 100, 110 gives 70 but 100,
    // 110, 100 gives 65.
    int64_t a = 0x1000000;
    for (uint32_t i : idx) a = LogAdd(a, Full(f, cs[i], d));
    return a;
  }
  // One stream's value at level L; sel are the features the components were
  // chosen on (the reference frame's).
  static int64_t Level(const uint8_t* f, const uint8_t* sel, const std::vector<RefComp>& cs, uint32_t d,
                       uint32_t L, bool best4) {
    if (L == 0) return Exact(f, cs, d);
    if (L == 1) {
      if (cs.empty()) return 0x1000000;
      int64_t best = INT64_MAX;
      for (const RefComp& c : cs) best = std::min<int64_t>(best, 80 * c.weight + Sq(f, c, 0, d));
      // Only the best component counts, and the shift comes after the minimum.
      return best >> 4;
    }
    uint32_t slots = L == 4 || (L == 6 && best4) ? 4 : 2;
    // Too few components to fill the slots, so all are summed.
    if (cs.size() < slots) return Exact(f, cs, d);
    return Combine(f, cs, Choose(sel, cs, slots), d);
  }
  // The Euclidean cost of state index k at level L.
  int16_t Euclid(uint32_t k, const uint8_t* f, uint32_t L, const uint8_t* sel = nullptr, bool best4 = false) const {
    return Scale(Level(f, sel != nullptr ? sel : f, Comps(k, 0), 24, L, best4), 3670);
  }
  // The multi-stream cost with the given per-stream levels and weights.
  int16_t Stream(uint32_t k, const uint8_t* f, const std::vector<uint32_t>& levels,
                 const std::vector<uint32_t>& weights, bool best4 = false) const {
    int64_t total = 0;
    for (uint32_t t = 0; t < Streams(); ++t) {
      int64_t v = Level(f + From(t), f + From(t), Comps(k, t), To(t) - From(t), levels[t], best4);
      total += int64_t{weights[t]} * v;
    }
    // Weights are tenths: 6 and 4 on two values of 2005 give 20050 / 10 = 2005.
    return Scale(total / 10, 3670);
  }
};

}  // namespace orvex

#endif

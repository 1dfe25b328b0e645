/*
 * Translates between plain triples and the minimizer's element arrays, and reads its tables back
 * for checking. Add, Remove and Accepts drive the public calls, while Accepted and
 * ExpectInvariants walk states, arcs and both hash tables directly. Store and LoadIm carry an
 * automaton through its byte form. Failures are reported through gtest expectations, so most
 * helpers still return a value after one.
 */
#include "im_support.h"

#include <functional>
#include <map>

namespace orvex {

using IM = FSTIncrementalMinimization;

Seq Labels(std::initializer_list<int32_t> labels) {
  Seq s;
  for (int32_t l : labels) s.push_back(Triple{l, l, 0});
  return s;
}

std::vector<FSTSequenceElement> Elements(const Seq& seq) {
  std::vector<FSTSequenceElement> e;
  for (const Triple& t : seq) e.push_back(FSTSequenceElement{t[0], t[1], t[2]});
  return e;
}

// Adopt takes over the reference Create hands out, so the caller's Ref releases the automaton.
Ref<IM> MakeIm(OOCAllocator& heap) {
  IM* im = nullptr;
  EXPECT_EQ(IM::Create(heap, heap, nullptr, &im), kOk);
  return Ref<IM>::Adopt(im);
}

Ref<IM> LoadIm(OOCAllocator& heap, const std::vector<uint8_t>& bytes) {
  IM* im = nullptr;
  EXPECT_EQ(IM::CreateFromBuffer(heap, heap, nullptr, bytes.data(),
                                 static_cast<uint32_t>(bytes.size()), &im),
            kOk);
  return Ref<IM>::Adopt(im);
}

// A fatal failure here leaves this helper alone; the calling test carries on.
void Add(IM* im, const Seq& seq) {
  auto e = Elements(seq);
  ASSERT_EQ(im->AddSequence(e.data(), static_cast<uint32_t>(e.size())), kOk);
}

// Flattens the pattern into one element array plus running ends: {{a}, {b, c}} gives the elements
// a, b, c and the ends 1, 3. The returned list starts with its length and is freed here, so
// callers receive a copy. A null list leaves the labels empty.
uint32_t Remove(IM* im, const std::vector<std::vector<Triple>>& pattern, bool exact,
                std::vector<int32_t>* labels) {
  std::vector<FSTSequenceElement> elements;
  std::vector<uint32_t> ends;
  for (const auto& position : pattern) {
    for (const Triple& t : position) elements.push_back(FSTSequenceElement{t[0], t[1], t[2]});
    ends.push_back(static_cast<uint32_t>(elements.size()));
  }
  uint32_t count = 0;
  uint32_t* list = nullptr;
  EXPECT_EQ(im->RemoveSequences(elements.data(), ends.data(), static_cast<uint32_t>(ends.size()),
                                exact ? 1 : 0, &count, &list),
            kOk);
  if (labels != nullptr) {
    labels->clear();
    if (list != nullptr)
      for (uint32_t k = 0; k < list[0]; ++k) labels->push_back(static_cast<int32_t>(list[1 + k]));
  }
  im->Heap().Free(list);
  return count;
}

bool Accepts(IM* im, const Seq& seq) {
  auto e = Elements(seq);
  // One slot more than there are elements: the start state and the state after each element.
  std::vector<uint32_t> states(e.size() + 1, 0);
  // Neither 0 nor 1, so a call that leaves the result unwritten does not pass for an accepted
  // word.
  uint32_t accepted = 7;
  EXPECT_EQ(im->FillOutStateSequence(e.data(), static_cast<uint32_t>(e.size()), states.data(),
                                     &accepted),
            kOk);
  return accepted == 1;
}

SeqSet Accepted(const IM* im) {
  SeqSet out;
  Seq prefix;
  std::function<void(uint32_t)> walk = [&](uint32_t s) {
    // A path without a cycle has fewer arcs than there are states, so a longer prefix stops an
    // endless recursion.
    ASSERT_LE(prefix.size(), im->StateCount()) << "cycle";
    // The walk goes on below a final state, so (a) and (a, b) are both collected when one is a
    // prefix of the other.
    if (s == IM::kFinalSink || (im->State(s).flags & IM::kFinalBit) != 0) out.insert(prefix);
    for (uint32_t a = im->State(s).firstArc; a != IM::kNone; a = im->Arc(a).next) {
      const auto& r = im->Arc(a);
      prefix.push_back(Triple{r.input, r.output, r.weight});
      walk(r.target);
      prefix.pop_back();
    }
  };
  walk(IM::kInitialState);
  return out;
}

void ExpectInvariants(const IM* im, bool strict) {
  const uint32_t S = im->StateCount();
  std::vector<bool> reachable(S, false);
  std::vector<uint32_t> work{IM::kInitialState};
  reachable[0] = true;
  // Counts arcs out of unreachable states too, since their targets' in-degrees may still include
  // them.
  std::vector<uint32_t> entering(S, 0);
  std::map<std::pair<uint32_t, uint32_t>, int> listed;  // (source, arc)
  for (uint32_t s = 0; s < S; ++s)
    for (uint32_t a = im->State(s).firstArc; a != IM::kNone; a = im->Arc(a).next) {
      listed[{s, a}] = 0;
      ++entering[im->Arc(a).target];
    }
  while (!work.empty()) {
    uint32_t s = work.back();
    work.pop_back();
    for (uint32_t a = im->State(s).firstArc; a != IM::kNone; a = im->Arc(a).next)
      if (!reachable[im->Arc(a).target]) {
        reachable[im->Arc(a).target] = true;
        work.push_back(im->Arc(a).target);
      }
  }
  // The first two ids are exempt from the in-degree check.
  for (uint32_t s = 2; s < S; ++s) {
    const uint32_t indeg = im->State(s).flags & IM::kInDegreeMask;
    // Too high is tolerated, but too low would make a shared state look unshared and open to
    // change through one parent.
    EXPECT_GE(indeg, entering[s]) << "state " << s;
    if (!strict || !reachable[s]) continue;
    EXPECT_EQ(indeg, entering[s]) << "state " << s;
    if (indeg > 1) {
      const uint32_t a = im->State(s).firstArc;
      EXPECT_TRUE(a != IM::kNone && im->Arc(a).next == IM::kNone) << "shared state " << s;
    }
  }
  // Prefix hash: one live entry per listed arc, each in its key's bucket.
  uint32_t live = 0;
  for (uint32_t id = 0; id < im->PrefixEntryCount(); ++id) {
    const auto& e = im->Prefix(id);
    if (IM::EntryIsFree(e.chain)) continue;
    ++live;
    auto it = listed.find({e.source, e.arc});
    ASSERT_NE(it, listed.end()) << "entry " << id << " names an arc not listed";
    ++it->second;
  }
  for (const auto& [key, n] : listed) EXPECT_EQ(n, 1) << "arc " << key.second << " of " << key.first;
  // Counting along the chains catches two faults: a cycle pushes the count past the live entries,
  // and an entry missing from its bucket leaves it short.
  uint32_t chained = 0;
  for (uint32_t b = 0; b < im->PrefixBucketCount(); ++b)
    for (uint32_t id = im->PrefixBucket(b); id != IM::kNone; id = im->Prefix(id).chain) {
      ASSERT_FALSE(IM::EntryIsFree(im->Prefix(id).chain));
      EXPECT_EQ(im->PrefixKeyOf(id) % im->PrefixBucketCount(), b);
      ASSERT_LE(++chained, live);
    }
  EXPECT_EQ(chained, live);
  // Suffix register: reachable registered states are chain states.
  uint32_t liveSuffix = 0, chainedSuffix = 0;
  for (uint32_t id = 0; id < im->SuffixEntryCount(); ++id) {
    const auto& e = im->Suffix(id);
    if (IM::EntryIsFree(e.chain)) continue;
    ++liveSuffix;
    if (!reachable[e.state]) continue;
    uint32_t s = e.state;
    // A registered state has to lead to the final sink through single arcs and non-final states;
    // the step bound ends a walk caught in a loop.
    for (uint32_t steps = 0; s != IM::kFinalSink; ++steps) {
      ASSERT_LT(steps, S);
      const uint32_t a = im->State(s).firstArc;
      // Infix removal may leave a registered chain ending in a dead end
      // until garbage collection; such a chain equals no other.
      if (a == IM::kNone && !strict) break;
      ASSERT_NE(a, IM::kNone) << "registered state " << e.state;
      EXPECT_EQ(im->Arc(a).next, IM::kNone) << "registered state " << e.state;
      EXPECT_EQ(im->State(s).flags & IM::kFinalBit, 0u) << "registered state " << e.state;
      s = im->Arc(a).target;
    }
  }
  for (uint32_t b = 0; b < im->SuffixBucketCount(); ++b)
    for (uint32_t id = im->SuffixBucket(b); id != IM::kNone; id = im->Suffix(id).chain) {
      // A chain cut by an infix removal has another key until collection.
      uint32_t s = im->Suffix(id).state, steps = 0;
      // Follows first arcs to the chain's end. Stopping anywhere but the final sink means a cut
      // chain, whose bucket is checked in strict mode alone.
      while (s != IM::kFinalSink && im->State(s).firstArc != IM::kNone && ++steps < S)
        s = im->Arc(im->State(s).firstArc).target;
      if (reachable[im->Suffix(id).state] && (strict || s == IM::kFinalSink)) {
        EXPECT_EQ(im->SuffixKey(im->Suffix(id).state) % im->SuffixBucketCount(), b);
      }
      ASSERT_LE(++chainedSuffix, liveSuffix);
    }
  EXPECT_EQ(chainedSuffix, liveSuffix);
}

std::vector<uint8_t> StoreWithoutScratch(IM* im) {
  std::vector<uint8_t> bytes = Store(im);
  // The scratch arc takes the 20 bytes from offset 28, so the stored form has to be at least 48
  // bytes long.
  std::fill(bytes.begin() + 28, bytes.begin() + 48, 0);
  return bytes;
}

std::vector<uint8_t> Store(IM* im) {
  uint32_t size = 0;
  // With a null buffer the call reports the size needed; the second call has to write exactly that
  // many bytes.
  EXPECT_EQ(im->FillBuffer(nullptr, &size), kOk);
  std::vector<uint8_t> bytes(size);
  uint32_t written = size;
  EXPECT_EQ(im->FillBuffer(bytes.data(), &written), kOk);
  EXPECT_EQ(written, size);
  return bytes;
}

}  // namespace orvex

/*
 * Turns plain FST descriptions into live FST objects and back, so that tests can generate, build,
 * walk and compare them. RandomFstDesc makes a description from a seed and BuildFst loads one into
 * an FSTBuild. ReadFst, ReachableFst and EnumeratePaths go the other way, fetching states by id
 * and giving each one back through ReturnStateFn. Failing FST calls throw std::runtime_error,
 * except in ReachableFst, which records a gtest failure and carries on.
 */
#include "support/fst_testkit.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>

#include "fst/fst_state.h"

namespace orvex {

FstDesc RandomFstDesc(uint32_t seed, const RandomFstOptions& o) {
  // Every draw comes from this one generator, so a seed gives the same FST only while the order
  // and number of draws stay the same. The standard distributions may also give other values under
  // another standard library.
  std::mt19937 rng(seed);
  auto uniform = [&](int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
  };
  FstDesc desc;
  desc.type = o.acceptor ? FSTTypeAcceptor : FSTTypeTransducer;
  desc.initial = 0;
  for (uint32_t s = 0; s < o.states; ++s) {
    FstStateDesc st;
    // The last state short-circuits the test, so no ratio is drawn for it.
    bool final = s + 1 == o.states || std::uniform_real_distribution<double>(0, 1)(rng) < o.finalRatio;
    if (final) {
      st.flags = FSTFlagStateIsFinal;
      st.finalWeight = o.weights ? static_cast<FSTWeight>(uniform(-o.maxWeight, o.maxWeight)) : 0;
    }
    desc.states[s] = st;
  }
  auto label = [&]() -> int32_t {
    if (o.epsilons && uniform(0, 3) == 0) return FSTEpsilonId;
    return static_cast<int32_t>(uniform(0, o.alphabet - 1));
  };
  for (uint32_t s = 0; s < o.states; ++s) {
    uint32_t n = static_cast<uint32_t>(uniform(0, o.maxArcsPerState));
    // The last state has no higher id to point to: with 8 states and s = 7 the target range would
    // be 8 to 7, which the distribution does not allow.
    if (o.acyclic && s + 1 == o.states) n = 0;
    if (n == 0 && s + 1 < o.states) n = 1;  // keep most states connected onwards
    for (uint32_t k = 0; k < n; ++k) {
      uint32_t to;
      if (o.acyclic) {
        to = static_cast<uint32_t>(uniform(s + 1, o.states - 1));
      } else {
        do {
          to = static_cast<uint32_t>(uniform(0, o.states - 1));
        } while (to == s && !o.selfLoops);
      }
      FstArcDesc a{s, to, label(), 0, 0};
      a.output = o.acceptor ? a.input : label();
      a.weight = o.weights ? static_cast<FSTWeight>(uniform(-o.maxWeight, o.maxWeight)) : 0;
      bool duplicate = false;
      // The comparison includes the weight, so arcs that differ only in weight are both kept. A
      // duplicate is dropped without a new draw, so a state can end up with fewer than n arcs.
      for (const FstArcDesc& b : desc.arcs) duplicate = duplicate || b == a;
      if (!duplicate) desc.arcs.push_back(a);
    }
  }
  return desc;
}

Ref<FSTBuild> BuildFst(OOCAllocator& heap, const FstDesc& desc) {
  FSTBuild* fst = nullptr;
  if (FSTBuild::Create(heap, heap, nullptr, &fst)) throw std::runtime_error("FSTBuild::Create");
  Ref<FSTBuild> ref = Ref<FSTBuild>::Adopt(fst);
  fst->SetType(desc.type);
  for (const auto& [id, st] : desc.states) {
    // The last argument is 1 just for the state whose id equals desc.initial; if that id is not in
    // the map, no state is passed as initial.
    if (fst->InitializeState(id, st.flags, st.finalWeight, id == desc.initial ? 1 : 0))
      throw std::runtime_error("InitializeState");
  }
  for (const FstArcDesc& a : desc.arcs)
    if (fst->AddArc(a.from, a.input, a.output, a.weight, a.to)) throw std::runtime_error("AddArc");
  return ref;
}

FstDesc ReachableFst(FST* fst, bool dropSelfLoops) {
  // The type is not read from fst, so the result keeps the default FSTTypeTransducer.
  FstDesc d;
  uint32_t initial = FSTNoStateId;
  EXPECT_FALSE(fst->GetInitialStateId(&initial));
  // A state's new id is its position in queue, given when it is first seen. If initial state 5 has
  // arcs to 9 and then 2, the new ids are 5 -> 0, 9 -> 1 and 2 -> 2.
  std::map<uint32_t, uint32_t> ids{{initial, 0}};
  std::vector<uint32_t> queue{initial};
  d.initial = 0;
  for (size_t i = 0; i < queue.size(); ++i) {
    FSTState* st = nullptr;
    EXPECT_FALSE(fst->FetchState(queue[i], FSTQueryAny, &st));
    if (st == nullptr) break;
    d.states[uint32_t(i)] = {st->flagsWord & FSTStateFlagsMask, st->finalWeight};
    // Copied because the state goes back before the loop below uses its arcs.
    std::vector<FSTArc> arcs(st->epsilonArcs, st->epsilonArcs + st->nbrEpsilonArcs);
    arcs.insert(arcs.end(), st->arcs, st->arcs + st->nbrArcs);
    EXPECT_FALSE(FST::ReturnStateFn(st));
    for (const FSTArc& arc : arcs) {
      if (dropSelfLoops && arc.target == queue[i]) continue;
      auto it = ids.find(arc.target);
      if (it == ids.end()) {
        it = ids.emplace(arc.target, uint32_t(queue.size())).first;
        queue.push_back(arc.target);
      }
      d.arcs.push_back({uint32_t(i), it->second, arc.input, arc.output, arc.weight});
    }
  }
  return d;
}

FstDesc ReadFst(FST* fst) {
  FstDesc desc;
  desc.type = fst->GetType();
  uint32_t maxId = FSTNoStateId;
  if (fst->GetInitialStateId(&desc.initial) || fst->GetMaxStateId(&maxId))
    throw std::runtime_error("ReadFst: interface error");
  // A maxId still at FSTNoStateId means there is nothing to read. Ids without a state are skipped,
  // so gaps in the numbering survive in the description.
  for (uint32_t id = 0; maxId != FSTNoStateId && id <= maxId; ++id) {
    FSTState* s = nullptr;
    if (fst->FetchState(id, FSTQueryAny, &s)) throw std::runtime_error("ReadFst: FetchState");
    if (s == nullptr) continue;
    // The epsilon bit is masked out so that the flags compare equal to those of a description that
    // does not set it, such as one from RandomFstDesc.
    desc.states[id] = FstStateDesc{s->Flags() & ~FSTFlagStateHasEpsilon, s->finalWeight};
    for (uint32_t k = 0; k < s->nbrEpsilonArcs; ++k) {
      const FSTArc& a = s->epsilonArcs[k];
      desc.arcs.push_back({id, a.target, a.input, a.output, a.weight});
    }
    for (uint32_t k = 0; k < s->nbrArcs; ++k) {
      const FSTArc& a = s->arcs[k];
      desc.arcs.push_back({id, a.target, a.input, a.output, a.weight});
    }
    if (FST::ReturnStateFn(s)) throw std::runtime_error("ReadFst: ReturnStateFn");
  }
  return desc;
}

PathMap EnumeratePaths(FST* fst) {
  PathMap paths;
  uint32_t initial = FSTNoStateId;
  if (fst->GetInitialStateId(&initial)) throw std::runtime_error("EnumeratePaths");
  if (initial == FSTNoStateId) return paths;
  LabelString in, out;
  uint32_t depth = 0;
  // Depth-first walk in which in and out hold the labels of the current path; each push is undone
  // after the recursive call. A path may hold 64 states, and the 65th nested call throws, which
  // also ends the walk on a cycle.
  std::function<void(uint32_t, int64_t)> walk = [&](uint32_t id, int64_t cost) {
    if (++depth > 64) throw std::runtime_error("EnumeratePaths: FST is cyclic or too deep");
    FSTState* s = nullptr;
    if (fst->FetchState(id, FSTQueryAny, &s)) throw std::runtime_error("EnumeratePaths: fetch");
    if (s != nullptr) {
      std::vector<FSTArc> arcs(s->epsilonArcs, s->epsilonArcs + s->nbrEpsilonArcs);
      arcs.insert(arcs.end(), s->arcs, s->arcs + s->nbrArcs);
      if ((s->flagsWord & FSTFlagStateIsFinal) != 0) {
        auto key = std::make_pair(in, out);
        int64_t w = cost + s->finalWeight;
        auto it = paths.find(key);
        // Paths with equal strings share one entry: costs 7 and 5 leave 5.
        if (it == paths.end() || w < it->second) paths[key] = w;
      }
      // Returned before recursing, so the walk holds one state at a time, however deep it goes.
      if (FST::ReturnStateFn(s)) throw std::runtime_error("EnumeratePaths: return");
      for (const FSTArc& a : arcs) {
        if (a.input != FSTEpsilonId) in.push_back(a.input);
        if (a.output != FSTEpsilonId) out.push_back(a.output);
        walk(a.target, cost + a.weight);
        if (a.input != FSTEpsilonId) in.pop_back();
        if (a.output != FSTEpsilonId) out.pop_back();
      }
    }
    --depth;
  };
  walk(initial, 0);
  return paths;
}

std::string DescribeFst(const FstDesc& desc) {
  std::ostringstream os;
  // The cast to int32_t prints an id with its top bit set as a negative number, 0xFFFFFFFF as -1.
  os << "initial " << static_cast<int64_t>(static_cast<int32_t>(desc.initial)) << "\n";
  for (const auto& [id, st] : desc.states)
    os << "state " << id << " flags 0x" << std::hex << st.flags << std::dec << " final "
       << st.finalWeight << "\n";
  for (const FstArcDesc& a : desc.arcs)
    os << a.from << " -> " << a.to << " " << a.input << ":" << a.output << "/" << a.weight << "\n";
  return os.str();
}

}  // namespace orvex

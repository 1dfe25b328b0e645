/*
 * Builds stored buffers byte by byte and compares a stored FST with its source. The byte builders
 * append to plain vectors, so tests can patch words at known offsets afterwards. CompareFst walks
 * the source breadth first from its initial state, translates ids and weights into what the format
 * stores, and stops at the first state that differs.
 */
#include "format_kit.h"

#include <algorithm>
#include <deque>
#include <set>
#include <sstream>
#include <tuple>

#include "fst/fst_state.h"
#include "platform/stream/byte_order.h"

namespace orvex {

// Digits are taken in pairs, so spaces may stand between bytes but not inside one: "0A01" and "0A
// 01" both give two bytes. Text that is not hexadecimal makes std::stoul throw.
Bytes Hex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

void PutWords(Bytes* out, std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) {
    uint8_t b[4];
    vx_PutU32LE(b, w);
    out->insert(out->end(), b, b + 4);
  }
}

// Fixed part of 32 bytes: version at 4, class at 8, type at 12, properties at 16, initial state at
// 20, zeros at 24 and 28. The words of more start at 32.
Bytes StoredHeader(uint32_t version, uint32_t classId, uint32_t initial, std::initializer_list<uint32_t> more) {
  Bytes out = {'Q', 'F', 'S', 'T'};
  PutWords(&out, {version, classId, FSTTypeTransducer, 0, initial, 0, 0});
  PutWords(&out, more);
  return out;
}

Bytes FuzzInput(std::initializer_list<uint8_t> selector, const Bytes& stored) {
  Bytes out(selector);
  out.insert(out.end(), stored.begin(), stored.end());
  return out;
}

// The first call only asks for the size. A failure, or a second size that differs from the first,
// gives an empty vector, which then fails the caller's comparison.
Bytes FillBytes(FST* fst) {
  uint32_t size = 0;
  if (fst->FillBuffer(nullptr, &size)) return {};
  Bytes out(size);
  uint32_t given = size;
  if (fst->FillBuffer(out.data(), &given) || given != size) return {};
  return out;
}

// Whatever BuildFst throws is caught here, since a sweep expects a returned error; out is not
// assigned in that case.
Error BuildForSweep(OOCAllocator& alloc, const FstDesc& desc, Ref<FSTBuild>* out) {
  try {
    *out = BuildFst(alloc, desc);
  } catch (...) {
    return err_GenerateErrorResource();
  }
  return kOk;
}

std::string LastErrorText() { return err_LastInfo().text; }

namespace {

using ArcKey = std::tuple<int32_t, int32_t, FSTWeight, uint32_t>;

// Input leads the tuple, so sorting keys orders arcs by input first and settles ties by output,
// weight and target.
std::vector<ArcKey> Keys(const FSTArc* arcs, uint32_t n) {
  std::vector<ArcKey> keys;
  for (uint32_t k = 0; k < n; ++k) keys.emplace_back(arcs[k].input, arcs[k].output, arcs[k].weight, arcs[k].target);
  return keys;
}

std::string Show(const std::vector<ArcKey>& keys) {
  std::ostringstream os;
  for (const ArcKey& k : keys)
    os << " [" << std::get<0>(k) << ":" << std::get<1>(k) << "/" << std::get<2>(k) << " -> " << std::get<3>(k) << "]";
  return os.str();
}

}  // namespace

std::string CompareFst(FST* source, FST* stored, const StateMap& map, const FormatTraits& traits) {
  uint32_t initial = FSTNoStateId, storedInitial = FSTNoStateId;
  if (source->GetInitialStateId(&initial) || stored->GetInitialStateId(&storedInitial)) return "initial state";
  if (initial == FSTNoStateId) return storedInitial == FSTNoStateId ? "" : "stored FST has an initial state";
  if (map(initial) != storedInitial) return "initial state maps wrongly";
  // Ids enter seen when they are queued, so a state is visited once and cycles end.
  std::set<uint32_t> seen{initial};
  std::deque<uint32_t> queue{initial};
  while (!queue.empty()) {
    const uint32_t id = queue.front();
    queue.pop_front();
    FSTState* a = nullptr;
    FSTState* b = nullptr;
    if (source->FetchState(id, FSTQueryAny, &a)) return "source fetch failed";
    // An arc may lead to an id the source has no state for; there is nothing to compare then.
    if (a == nullptr) continue;
    const uint32_t mapped = map(id);
    std::ostringstream where;
    where << "state " << id << " (stored " << mapped << "): ";
    Error err = stored->FetchState(mapped, FSTQueryAny, &b);
    std::string diff;
    if (err || b == nullptr) {
      diff = where.str() + "not fetched: " + LastErrorText();
    } else {
      std::vector<ArcKey> eps = Keys(a->epsilonArcs, a->nbrEpsilonArcs);
      std::vector<ArcKey> other = Keys(a->arcs, a->nbrArcs);
      // Only the source side is translated, and before sorting, so that ties are ordered by stored
      // targets on both sides.
      for (auto* list : {&eps, &other}) {
        for (ArcKey& k : *list) {
          if (traits.arcWeight) std::get<2>(k) = traits.arcWeight(std::get<2>(k));
          std::get<3>(k) = map(std::get<3>(k));
        }
      }
      std::vector<ArcKey> storedEps = Keys(b->epsilonArcs, b->nbrEpsilonArcs);
      std::vector<ArcKey> storedOther = Keys(b->arcs, b->nbrArcs);
      if (traits.sortsArcsByInput) {
        for (auto* list : {&eps, &other, &storedEps, &storedOther}) std::sort(list->begin(), list->end());
      }
      // The epsilon flag is left out of the comparison below; the epsilon arc lists are compared
      // themselves.
      const uint32_t flagsA = a->Flags(), flagsB = b->Flags();
      const bool final = (flagsA & FSTFlagStateIsFinal) != 0;
      const FSTWeight expected = traits.keepsFinalWeight ? a->finalWeight : 0;
      if (b->stateId != mapped) {
        diff = where.str() + "wrong state id";
      } else if ((flagsA & ~FSTFlagStateHasEpsilon) != (flagsB & ~FSTFlagStateHasEpsilon)) {
        diff = where.str() + "flags differ";
      } else if (final && b->finalWeight != expected) {
        diff = where.str() + "final weight " + std::to_string(b->finalWeight) + " instead of " + std::to_string(expected);
      } else if (eps != storedEps) {
        diff = where.str() + "epsilon arcs" + Show(storedEps) + " instead of" + Show(eps);
      } else if (other != storedOther) {
        diff = where.str() + "arcs" + Show(storedOther) + " instead of" + Show(other);
      }
    }
    // Targets are collected while the source state is still held, because its arcs are read here,
    // and they are queued as source ids, not mapped ones.
    for (uint32_t k = 0; k < a->nbrEpsilonArcs + a->nbrArcs; ++k) {
      const FSTArc& arc = k < a->nbrEpsilonArcs ? a->epsilonArcs[k] : a->arcs[k - a->nbrEpsilonArcs];
      if (seen.insert(arc.target).second) queue.push_back(arc.target);
    }
    (void)FST::ReturnStateFn(a);
    // Both states go back before a difference is returned, so a failed comparison does not also
    // show up as a leak.
    if (b != nullptr) (void)FST::ReturnStateFn(b);
    if (!diff.empty()) return diff;
  }
  return "";
}

}  // namespace orvex

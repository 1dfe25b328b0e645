// The cross-word expansion transducer: an on-demand view that turns a base
// transducer whose arcs carry context-independent HMM ids into one whose
// arcs carry triphones of the same HMM dictionary. Every arc's unit gets the
// unit before it (the left context, carried by the expanded state) and the
// unit after it (found behind the arc's target, across epsilon arcs and
// word boundaries, and with mode bit 1 also across silence arcs), and is
// replaced by the HMM that the dictionary finds or adds for that triphone.
// The state behind a word boundary or a silence arc starts its word with
// the word-start unit as left context.
//
// An expanded state is a base state with a left-context unit and the unit
// its next arc must carry (none: any), so that every expanded path is the
// base path whose triphones agree with their neighbours on both sides. Ids
// below the base's state count N are base states with the context recorded
// first for them; ids from N upwards are split states (record id - N).
// Final weights and state flags are the base state's.
#ifndef ORVEX_DECODER_FST_FST_XWORD_H
#define ORVEX_DECODER_FST_FST_XWORD_H

#include <cstdint>

#include "fst/views/fst_view.h"

namespace orvex {

class hmmdict;

// The unit any arc matches, and an unknown context.
constexpr uint16_t kXWordAnyUnit = 0xFFFF;
constexpr uint32_t kXWordUnknown = 0xFFFFFFFFu;
// Word-position flags of the triphones: the arc leaves a word start, enters
// a word end.
constexpr uint16_t kXWordWordStart = 1;
constexpr uint16_t kXWordWordEnd = 2;
// Mode bit 1 asks for the silence rule (the builders pass 3): the unit
// before a silence arc (input label 0, not a self-loop) also takes the
// units behind that silence as right contexts.
constexpr uint32_t kXWordModeSilenceWalk = 2;
constexpr uint32_t kXWordModeBuilders = 3;

// A (base state, expanded state) pair of FetchMappedStatesList.
struct FSTXWordStatePair {
  uint32_t base;
  uint32_t expanded;
};

class FSTXWord : public FSTView {
 public:
  FSTXWord(OOCAllocator* mem, OOCAllocator* heap, FST* base, hmmdict* dict, uint16_t wordStart,
           uint16_t defaultUnit, uint32_t mode);
  ~FSTXWord() override;
  // dict is lent and grows while states are fetched.
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FST* base, hmmdict* dict, uint16_t wordStart,
                      uint16_t defaultUnit, uint32_t mode, FSTXWord** out);

  Error GetStateFlags(uint32_t id, uint32_t* flags) override;
  Error GetFinalStateWeight(uint32_t id, FSTWeight* weight) override;
  Error GetMaxStateId(uint32_t* id) override {
    *id = FSTNoStateId;
    return kOk;
  }
  FSTMemoryInfo GetMemoryInfo() override;
  Error Reset() override;
  Error FetchState(uint32_t id, uint32_t query, FSTState** state) override;

  // Every known expanded state with its base state: base states with a
  // known context first (paired with themselves), then the split states.
  // The array comes from the view's heap; give it back with Return.
  Error FetchMappedStatesList(FSTXWordStatePair** pairs, uint32_t* count);
  void ReturnMappedStatesList(FSTXWordStatePair* pairs);

  uint32_t BaseStateCount() const { return m_nbrBase; }
  uint32_t SplitStateCount() const { return m_nbrSplits; }

 private:
  // An expanded state's context: its left unit, the unit its next arc must
  // carry, and whether that unit lies behind a silence (then only silence
  // and epsilon arcs lead on, passing the unit to the silence's target).
  struct Context {
    uint16_t left;
    uint16_t nextUnit;
    bool viaSilence;
  };
  struct Split {
    uint32_t next;  // hash chain
    uint32_t base;
    Context context;
  };
  // A right context found behind a state; viaSilence as in Context.
  struct Right {
    uint16_t unit;
    bool viaSilence;
  };
  struct WalkItem {
    uint32_t state;
    bool viaSilence;
  };
  static uint32_t Key(uint32_t base, const Context& c) {
    return ((base * 0x905u + c.left) * 0x905u + c.nextUnit) * 0x905u + (c.viaSilence ? 1u : 0u);
  }
  Error Setup();
  Error Resolve(uint32_t id, uint32_t* base, Context* context) const;
  // The id of the expanded state (base, context), made when new.
  Error StateFor(uint32_t base, const Context& context, uint32_t* id);
  uint16_t UnitOf(int32_t label) const;
  bool Matches(uint16_t unit, uint16_t wanted) const;
  // The units of the arcs behind base state t, across epsilon arcs (and
  // silence arcs in the silence mode); the word-start unit where a path may
  // end. boundary tells whether t is a word boundary (tagged, with arcs).
  Error CollectRights(uint32_t t, bool* boundary);
  Error AddRight(uint16_t unit, bool viaSilence);
  Error AddWalk(uint32_t state, bool viaSilence);
  Error AddArc(FSTState* s, const FSTArc& arc);

  hmmdict* m_pDict;
  uint16_t m_wordStart;
  uint16_t m_default;
  uint32_t m_mode;
  uint32_t m_nbrBase = 0;
  // Context recorded per base state: left << 16 | next unit.
  uint32_t* m_pLeft = nullptr;
  Split* m_pSplits = nullptr;
  uint32_t m_nbrSplits = 0;
  uint32_t m_splitCapacity = 0;
  uint32_t* m_pHeads = nullptr;
  uint32_t m_headCapacity = 0;
  uint32_t m_nbrBuckets = 0;
  // Work lists of CollectRights.
  Right* m_pRights = nullptr;
  uint32_t m_nbrRights = 0;
  uint32_t m_rightCapacity = 0;
  WalkItem* m_pWalk = nullptr;
  uint32_t m_walkSize = 0;
  uint32_t m_walkCapacity = 0;
};

}  // namespace orvex

#endif

// Spell engine: finds the names of a spell tree that best explain a
// sequence of spelled letters, each given with alternative letters and
// their costs. A weighted edit distance is computed over the tree (match:
// the input's cost for the name letter; insertion: skipping an input letter;
// deletion: skipping a name letter), letters are consumed in blocks, and
// after each block only a beam-pruned, bounded set of tree positions (record,
// depth) survives. A band table caps how far a name may run ahead of the
// input.
#ifndef ORVEX_SPELL_ENGINE_SPELL_ENGINE_H
#define ORVEX_SPELL_ENGINE_SPELL_ENGINE_H

#include <cstdint>

#include "component/pools/nbestlist.h"
#include "interfaces/iresult.h"
#include "orvex/vx_spell.h"
#include "platform/param/config_object.h"
#include "spell/engine/spell_tree.h"

namespace orvex {

constexpr uint32_t VX_IID_ISPELLENGINE = 0x1792183Bu;

constexpr uint32_t kSpellEngStateNoTree = 0x3394AAB5u;
constexpr uint32_t kSpellEngStateReady = 0x3394AADAu;
constexpr uint32_t kSpellEngStateLetters = 0x41A12187u;

// The cost of a name letter that no alternative names (and the cap of all costs).
constexpr uint32_t kSpellMaxCost = 3000;
// Normalised score when no letters were given.
constexpr int16_t kSpellNoNormalisedScore = 32767;

// Letters with their penalties (one UTF-16 unit each).
class PenaltyMap : public Object {
 public:
  explicit PenaltyMap(OOCAllocator* own) : m_own(own) {}
  ~PenaltyMap() override;
  // No letters, no penalties or a count of 0: an empty map. A letter that is
  // not one UTF-8 letter of the Basic Multilingual Plane is the character
  // error "letters in penalty map".
  static Error Create(OOCAllocator& mem, OOCAllocator& own, const char* letters, const uint32_t* penalties,
                      uint32_t count, PenaltyMap** out);
  // Writes each letter's penalty at that letter's position in the table of
  // `units` units; letters not in the table are skipped.
  void SetPenalties(const uint16_t* table, uint32_t units, uint32_t* penalties) const;
  // Appends the letters not yet in the table (room for Count() more units)
  // and returns the new number of units.
  uint32_t AddLettersToExternalMap(uint16_t* table, uint32_t units) const;
  uint32_t Count() const { return m_count; }

 private:
  Error Init(const char* letters, const uint32_t* penalties, uint32_t count);
  OOCAllocator* m_own;
  uint32_t m_count = 0;
  uint16_t* m_letters = nullptr;
  uint32_t* m_penalties = nullptr;
};

class ISpellEngine {
 public:
  virtual Error ActivateTree(ISpellTree* tree) = 0;
  virtual Error DeactivateTree(ISpellTree* tree) = 0;
  virtual Error AddRecogResult(ISpelledLettersResult* result) = 0;
  virtual Error AddLetters(const VX_SPELL_INPUT* input) = 0;
  // *count: in, the most records wanted; out, the number returned.
  virtual Error FetchResult(bool partial, bool texts, VX_SPELL_RESULT** out, uint32_t* count) = 0;
  virtual Error ReturnResult(VX_SPELL_RESULT* results) = 0;
  virtual Error Reset() = 0;
  virtual Error SetInitialLetterSeq(const char* letters, uint32_t* isValid) = 0;
  virtual Error SetDeletionPenalties(const char* letters, const uint32_t* penalties, uint32_t count) = 0;
  virtual Error SetInsertionPenalties(const char* letters, const uint32_t* penalties, uint32_t count) = 0;

 protected:
  ~ISpellEngine() = default;
};

class SpellEngine : public ConfigOrvexObject, public ISpellEngine, public IState {
 public:
  SpellEngine(OOCAllocator* mem, OOCAllocator* own) : ConfigOrvexObject(mem, own), m_own(own) {}
  // An active tree is deactivated first, so that it is not left connected.
  ~SpellEngine() override;

  static Error Create(OOCAllocator& mem, OOCAllocator& own, SpellEngine** out);

  Error QueryInterface(uint32_t iid, void** out) override;

  Error ActivateTree(ISpellTree* tree) override;
  Error DeactivateTree(ISpellTree* tree) override;
  Error AddRecogResult(ISpelledLettersResult* result) override;
  Error AddLetters(const VX_SPELL_INPUT* input) override;
  Error FetchResult(bool partial, bool texts, VX_SPELL_RESULT** out, uint32_t* count) override;
  Error ReturnResult(VX_SPELL_RESULT* results) override;
  Error Reset() override;
  Error SetInitialLetterSeq(const char* letters, uint32_t* isValid) override;
  Error SetDeletionPenalties(const char* letters, const uint32_t* penalties, uint32_t count) override;
  Error SetInsertionPenalties(const char* letters, const uint32_t* penalties, uint32_t count) override;
  uint32_t GetState() override { return m_state; }

  // For tests and benchmarks: the band table and the reference score.
  const uint32_t* BandTable() const { return m_band; }
  uint32_t ReferenceScore() const { return m_reference; }

 protected:
  Error _CanModifyParams() override;

 private:
  struct Path {
    uint32_t score;
    uint32_t record;  // offset of the name record; kNoRecord ends an array
    uint32_t depth;
  };
  struct Candidate;
  static constexpr uint32_t kNoRecord = 0xFFFFFFFFu;

  Error Init();
  void FreeTreeBuffers();
  Error Deactivate();
  Error SetMap(PenaltyMap** map, const char* letters, const uint32_t* penalties, uint32_t count);
  Error AddLetter(const VX_SPELL_LETTER& letter, uint32_t index);
  Error ProcessBlock();
  uint32_t DepthLimit(uint32_t letters) const;
  template <class Visit>
  uint32_t WalkBelow(const Path& path, uint32_t limit, Visit&& visit) const;
  void RebuildAFromB();
  void Offer(uint32_t score, uint32_t record, uint32_t depth);
  bool FindEngineLetter(const uint16_t* units, uint32_t n, uint32_t* index) const;
  Error MakeResults(Candidate* cands, uint32_t n, bool partial, bool texts, VX_SPELL_RESULT** out,
                    uint32_t* count);
  Error GatherPartial(NBestList& list);

  OOCAllocator* m_own;
  uint32_t m_state = kSpellEngStateNoTree;
  SpellTree* m_tree = nullptr;
  PenaltyMap* m_delMap = nullptr;
  PenaltyMap* m_insMap = nullptr;
  uint32_t* m_insPenalty = nullptr;  // per engine letter unit
  uint32_t* m_delPenalty = nullptr;
  uint16_t* m_alphabet = nullptr;    // the tree's units, then the insertion map's new letters
  uint32_t m_alphabetUnits = 0;
  uint32_t m_searchSize = 5000;
  uint32_t m_defaultIns = 2750;
  uint32_t m_defaultDel = 750;
  uint32_t m_maxPaths = 0;
  uint32_t m_beam = 0;
  uint32_t m_blockLen = 0;
  bool m_added = false;
  uint32_t m_processed = 0;
  uint32_t m_buffered = 0;
  uint32_t* m_cost = nullptr;        // [engine letter][block column]
  uint32_t* m_inputIns = nullptr;    // per block column
  Path* m_a = nullptr;
  uint32_t m_nA = 0;
  Path* m_b = nullptr;
  NBestList* m_bList = nullptr;
  uint32_t m_best = 0;
  uint32_t m_workingBest = 0;
  uint32_t* m_band = nullptr;
  uint32_t m_bandSize = 0;
  uint32_t* m_rows = nullptr;        // (max name length + 1) rows of block length + 1 cells
  uint32_t m_reference = 0;
};

}  // namespace orvex

#endif

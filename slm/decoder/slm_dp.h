// SlmDp: the decoder of statistical-LM contexts. Two passes run in one
// frame loop: the prefilter searches the lexical tree on the newest frame
// with the recognizer's scores and posts word-start candidates into the
// start list, which stores every frame's features; the detailed match runs
// behind it on the frames the prefilter has declared ready, scoring the
// stored features with a distance calculator of its own, and keeps the
// backtrace. At the end the frames still held are flushed through the
// detailed match and the N-best list is extracted and rescored.
#ifndef ORVEX_SLM_DECODER_SLM_DP_H
#define ORVEX_SLM_DECODER_SLM_DP_H

#include <cstdint>

#include "acmod/dist_calc.h"
#include "decoder/dp_base.h"
#include "decoder/pass_result_builders.h"
#include "slm/decoder/detailed_match.h"
#include "slm/decoder/prefilter.h"
#include "slm/decoder/start_list.h"

namespace orvex {

class NBestResult;
struct NBestWord;

// The own calculator's first-pass distance approximation.
constexpr uint32_t kSlmDpDistApproxParam = 25;
constexpr uint32_t kSlmDpDistApproxValue = 3000;

class SlmDp : public DpBase, public ISlmDpResult {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& own, fastallo* smallBlocks, IAudioType* audioType,
                      IContext* context, const DistCalcFunc* dcf, ElementArray* frames, SlmDp** out);
  SlmDp(OOCAllocator* own, fastallo* smallBlocks, IAudioType* audioType) : DpBase(own, smallBlocks, audioType) {}
  ~SlmDp() override;

  Error QueryInterface(uint32_t iid, void** out) override;
  Error Process() override;
  Error InitNewUtterance(uint32_t startFrame) override;
  bool IsInTrailingSilence() override { return m_prefilter.SilenceBestRun() >= TrailingSilenceThreshold(); }
  Error EndUtterance() override;
  Error CreateNBestResult(uint32_t count, IResult** out) override;

  // Scores the stored frames with these entries instead of the own
  // calculator's (for callers that hold scores of their own).
  void UseDistCalcFuncs(const DistCalcFunc& dcf);

  const Prefilter& BorrowPrefilter() const { return m_prefilter; }
  const DetailedMatch& BorrowDetailedMatch() const { return m_dm; }
  const StartList& BorrowStartList() const { return m_list; }
  uint32_t DetailedFrames() const { return m_dm.FramesDone(); }

 private:
  Error Init(IContext* context, const DistCalcFunc* dcf, ElementArray* frames);
  Error ProcessAvailableDMFrames(uint32_t minimum);
  Error FlushDMFrames();
  Error GetNBest(uint32_t count, NBestResult** out);
  Error WordStates(NBestResult* result, uint32_t word, uint32_t pron, uint16_t left, uint16_t right, NBestWord* out);
  uint16_t FirstUnit(uint32_t word, uint32_t pron, uint16_t silence);
  uint32_t PronUnits(uint32_t word, uint32_t pron, uint16_t* units);
  // A path word of the N-best result being built.
  struct PathWord {
    uint16_t word, silence;
    uint8_t pron;
    int32_t score, lm;
    uint32_t begin, end;
  };
  // Grows the path storage to n entries (units and ids, words one fewer).
  Error EnsurePathCapacity(uint32_t n);
  void FreePathStorage();

  DistCalc* m_calc = nullptr;
  DistCalcFunc m_own{};
  Prefilter m_prefilter;
  DetailedMatch m_dm;
  StartList m_list;
  uint32_t m_featureBytes = 0;
  bool m_started = false;
  PathWord* m_pathWords = nullptr;
  uint32_t* m_pathUnits = nullptr;
  uint16_t* m_pathIds = nullptr;
  uint32_t m_pathCapacity = 0;
};

}  // namespace orvex

#endif

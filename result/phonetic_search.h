// Picks, among candidate phonetic transcriptions, the one whose speech
// units are closest (unit-cost edit distance) to the units the recogniser
// found for a word, a word range or the words of a tag. The candidates are
// converted by the acoustic model of the result's source context.
#ifndef ORVEX_RESULT_PHONETIC_SEARCH_H
#define ORVEX_RESULT_PHONETIC_SEARCH_H

#include <cstdint>

#include "interfaces/iresult.h"
#include "platform/object.h"

namespace orvex {

class IAcMod;
struct VX_TRANSCRIPTION;

// The confidence every successful search hands out.
constexpr uint32_t kPhoneticSearchConfidence = 5000;

class PhoneticResultSearch : public Object {
 public:
  // Holds a reference on the result and on its source's acoustic model.
  PhoneticResultSearch(OOCAllocator* own, INBestResult* result);
  ~PhoneticResultSearch() override;

  Error FindBestForWord(uint32_t hyp, uint32_t word, const VX_TRANSCRIPTION* candidates, uint32_t count,
                        uint32_t* index, uint32_t* confidence);
  Error FindBestForWordSeq(uint32_t hyp, uint32_t first, uint32_t last, const VX_TRANSCRIPTION* candidates,
                           uint32_t count, uint32_t* index, uint32_t* confidence);
  Error FindBestMatchSpeechUnitsToTranscriptions(const uint16_t* units, uint32_t nbrUnits,
                                                 const VX_TRANSCRIPTION* candidates, uint32_t count,
                                                 uint32_t* index, uint32_t* confidence);
  Error CalcEditDistanceOfSUSeqs(const uint16_t* a, uint32_t n, const uint16_t* b, uint32_t m, uint32_t* distance);

 private:
  OOCAllocator* m_pAlloc;
  INBestResult* m_pResult;
  IAcMod* m_pAcMod = nullptr;
};

}  // namespace orvex

#endif

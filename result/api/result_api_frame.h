// The frame that the public result functions share: the handle check with
// its entry and exit logs, and the interface query under the handle's name.
// Also the checks that the public records are the result's records.
#ifndef ORVEX_RESULT_API_RESULT_API_FRAME_H
#define ORVEX_RESULT_API_RESULT_API_FRAME_H

#include <cstddef>

#include "component/asr_component.h"
#include "interfaces/iresult.h"
#include "orvex/vx_result.h"
#include "platform/handle.h"

namespace orvex {

// The public frame of a result function on the handle h named handleName.
template <class Body>
VX_ERROR vxi_ResultFrame(VX_HOBJ h, const char* handleName, const char* logName, Body&& body) {
  return vxi_ObjFrame(VX_ASR_COMPONENT_TYPE, h, handleName, logName, kVxFrameDefault, body);
}

// Queries the handle h named handleName for the interface iid.
template <class T>
Error vxi_ResultQuery(VX_HOBJ h, uint32_t iid, const char* handleName, const char* iidName, T** out) {
  *out = nullptr;
  void* p = nullptr;
  VX_TRY(vxi_ObjQueryInterface(h, iid, handleName, iidName, &p));
  *out = static_cast<T*>(p);
  return kOk;
}

// The public records are the result's own records seen from C.
#define VX_SAME_FIELD(A, a, B, b)                                                    \
  static_assert(offsetof(A, a) == offsetof(B, b) && sizeof(A::a) == sizeof(B::b), \
                #A "." #a " is " #B "." #b)
VX_SAME_FIELD(VX_NBESTWORD, id, NBestWord, id);
VX_SAME_FIELD(VX_NBESTWORD, szOrthography, NBestWord, orthography);
VX_SAME_FIELD(VX_NBESTWORD, conf, NBestWord, confidence);
VX_SAME_FIELD(VX_NBESTWORD, score, NBestWord, score);
VX_SAME_FIELD(VX_NBESTWORD, beginTimeMs, NBestWord, beginMs);
VX_SAME_FIELD(VX_NBESTWORD, endTimeMs, NBestWord, endMs);
VX_SAME_FIELD(VX_NBESTWORD, beginTimeFrames, NBestWord, beginFrame);
VX_SAME_FIELD(VX_NBESTWORD, endTimeFrames, NBestWord, endFrame);
VX_SAME_FIELD(VX_NBESTWORD, kind, NBestWord, state);
VX_SAME_FIELD(VX_NBESTWORD, pStates, NBestWord, stateIds);
VX_SAME_FIELD(VX_NBESTWORD, nbrStates, NBestWord, nbrStates);
VX_SAME_FIELD(VX_NBESTWORD, pUnits, NBestWord, speechUnitIds);
VX_SAME_FIELD(VX_NBESTWORD, nbrUnits, NBestWord, nbrUnits);
VX_SAME_FIELD(VX_NBESTWORD, lmScore, NBestWord, lmScore);
VX_SAME_FIELD(VX_NBESTWORD, userIdHi, NBestWord, userIdHigh);
VX_SAME_FIELD(VX_NBESTWORD, userIdLo, NBestWord, userIdLow);
static_assert(sizeof(VX_NBESTWORD) == sizeof(NBestWord), "VX_NBESTWORD is NBestWord");
VX_SAME_FIELD(VX_NBESTHYPOTHESIS, conf, NBestHypothesis, confidence);
VX_SAME_FIELD(VX_NBESTHYPOTHESIS, score, NBestHypothesis, score);
VX_SAME_FIELD(VX_NBESTHYPOTHESIS, beginTimeMs, NBestHypothesis, beginMs);
VX_SAME_FIELD(VX_NBESTHYPOTHESIS, endTimeMs, NBestHypothesis, endMs);
VX_SAME_FIELD(VX_NBESTHYPOTHESIS, beginTimeFrames, NBestHypothesis, beginFrame);
VX_SAME_FIELD(VX_NBESTHYPOTHESIS, endTimeFrames, NBestHypothesis, endFrame);
VX_SAME_FIELD(VX_NBESTHYPOTHESIS, nbrWords, NBestHypothesis, nbrWords);
VX_SAME_FIELD(VX_NBESTHYPOTHESIS, pWords, NBestHypothesis, words);
VX_SAME_FIELD(VX_NBESTHYPOTHESIS, szGrammarName, NBestHypothesis, grammarName);
VX_SAME_FIELD(VX_NBESTHYPOTHESIS, szStartRule, NBestHypothesis, startRule);
VX_SAME_FIELD(VX_NBESTHYPOTHESIS, lmScore, NBestHypothesis, lmScore);
static_assert(sizeof(VX_NBESTHYPOTHESIS) == sizeof(NBestHypothesis), "VX_NBESTHYPOTHESIS is NBestHypothesis");
VX_SAME_FIELD(VX_USERID, high, IdPair, high);
VX_SAME_FIELD(VX_USERID, low, IdPair, low);
static_assert(sizeof(VX_USERID) == sizeof(IdPair), "VX_USERID is IdPair");
VX_SAME_FIELD(VX_TAGENTRY, kind, TagEntry, kind);
VX_SAME_FIELD(VX_TAGENTRY, tiedStateId, TagEntry, tiedStateId);
static_assert(sizeof(VX_TAGENTRY) == sizeof(TagEntry), "VX_TAGENTRY is TagEntry");
VX_SAME_FIELD(VX_SPELLEDLETTERS_LETTER, userId, SpelledLettersLetter, userId);
VX_SAME_FIELD(VX_SPELLEDLETTERS_LETTER, szLetter, SpelledLettersLetter, letter);
VX_SAME_FIELD(VX_SPELLEDLETTERS_LETTER, normalizedScore, SpelledLettersLetter, normalizedScore);
VX_SAME_FIELD(VX_SPELLEDLETTERS_LETTER, score, SpelledLettersLetter, score);
VX_SAME_FIELD(VX_SPELLEDLETTERS_SEGMENT, beginTime, SpelledLettersSegment, beginMs);
VX_SAME_FIELD(VX_SPELLEDLETTERS_SEGMENT, endTime, SpelledLettersSegment, endMs);
VX_SAME_FIELD(VX_SPELLEDLETTERS_SEGMENT, pLetters, SpelledLettersSegment, letters);
VX_SAME_FIELD(VX_SPELLEDLETTERS_SEGMENT, nbrLetters, SpelledLettersSegment, nbrLetters);
#undef VX_SAME_FIELD

}  // namespace orvex

#endif

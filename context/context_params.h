// The parameters every context carries, and the value checks that the
// contexts use for them and for parameters of their own. All ranges are
// inclusive.
#ifndef ORVEX_CONTEXT_CONTEXT_PARAMS_H
#define ORVEX_CONTEXT_CONTEXT_PARAMS_H

#include <cstdint>

#include "interfaces/icontext.h"

namespace orvex {

// The eight common parameters, in the order they are declared.
// (The recognizer knows several of them under the names of what it reads
// them for: icontext.h.)
constexpr uint32_t VX_CTXPARAM_ACCURACY = VX_CTXPARAM_SECOND_PASS_COMPUTED;  // computed
constexpr uint32_t VX_CTXPARAM_NBEST = VX_CTXPARAM_MAX_NBEST;                // first-pass N-best
constexpr uint32_t VX_CTXPARAM_NBEST_SECOND_PASS = VX_CTXPARAM_BUILDER_ARG;
constexpr uint32_t VX_CTXPARAM_TS = VX_CTXPARAM_BACKWARD_TS;                 // trailing silence, ms
constexpr uint32_t VX_CTXPARAM_INIT_BEAM_WIDTH = 0x17DF0963u;
constexpr uint32_t VX_CTXPARAM_IG_CONF = 0x5237A0A4u;
constexpr uint32_t VX_CTXPARAM_LOW_CONF = 0x5237A110u;
// Word penalty of the FST-kind and lexical-tree contexts.
constexpr uint32_t VX_CTXPARAM_WORD_PENALTY = 0x17DFE9B0u;

struct CommonContextParam {
  uint32_t id;
  uint32_t defaultValue;
  bool (*check)(uint32_t value);
};
extern const CommonContextParam kCommonContextParams[8];

// Result types a context may ask for (the interface ids of the results).
constexpr uint32_t VX_RESULTTYPE_TAG = 0x150AE3F9u;
constexpr uint32_t VX_RESULTTYPE_NBEST = 0x13D9D4AEu;
constexpr uint32_t VX_RESULTTYPE_SPELLED_LETTERS = 0x195E7BA7u;

bool ParameterCheck_Accuracy(uint32_t value);           // 100..50000
bool ParameterCheck_MaxNBest(uint32_t value);           // 1..1000
bool ParameterCheck_MaxNBest_SecondPass(uint32_t value);  // 1..1000
bool ParameterCheck_TS(uint32_t value);                 // 0, or 100..10000
bool ParameterCheck_TS_FX(uint32_t value);              // 0, or 100..5000
bool ParameterCheck_InitBeamWidth(uint32_t value);      // 0..10000
bool ParameterCheck_IG_Conf(uint32_t value);            // 0..10000
// The word penalty's range, read as a signed 32-bit value: the signed
// 16-bit values up to 3000.
constexpr int32_t kWordPenaltyMin = -32768;
constexpr int32_t kWordPenaltyMax = 3000;
bool ParameterCheck_WordPenalty(uint32_t value);        // -32768..3000 as signed
bool ParameterCheck_Bool(uint32_t value);               // 0 or 1
bool ParameterCheck_ResultType(uint32_t value);         // tag, N-best or spelled letters

}  // namespace orvex

#endif

/*
 * Checks parameter values and declares the eight common parameters in a context's database.
 * InitCommonParams makes the database, then walks the table, handing it each row's id, default and
 * check. The accuracy row is declared apart as a computed parameter, with the context itself
 * passed along to supply the value.
 */
#include "context/context_params.h"

#include "context/context.h"

namespace orvex {

namespace {
bool InRange(uint32_t v, uint32_t lo, uint32_t hi) { return v >= lo && v <= hi; }
}  // namespace

bool ParameterCheck_Accuracy(uint32_t v) { return InRange(v, 100, 50000); }
bool ParameterCheck_MaxNBest(uint32_t v) { return InRange(v, 1, 1000); }
bool ParameterCheck_MaxNBest_SecondPass(uint32_t v) { return InRange(v, 1, 1000); }
// Zero is accepted beside the range, so 0 and 100 pass while 1 to 99 fail.
bool ParameterCheck_TS(uint32_t v) { return v == 0 || InRange(v, 100, 10000); }
bool ParameterCheck_TS_FX(uint32_t v) { return v == 0 || InRange(v, 100, 5000); }
bool ParameterCheck_InitBeamWidth(uint32_t v) { return v <= 10000; }
bool ParameterCheck_IG_Conf(uint32_t v) { return v <= 10000; }
bool ParameterCheck_WordPenalty(uint32_t v) {
  // A signed penalty: the model's own is a signed 16-bit value (a negative
  // one favours word ends), and the readers take the low 16 bits as such.
  const int32_t penalty = static_cast<int32_t>(v);
  // A negative penalty must arrive sign-extended to 32 bits: 0xFFFFFF9C reads as -100 and passes,
  // while 0x0000FF9C reads as 65436 and is refused.
  return penalty >= kWordPenaltyMin && penalty <= kWordPenaltyMax;
}
bool ParameterCheck_Bool(uint32_t v) { return v <= 1; }
bool ParameterCheck_ResultType(uint32_t v) {
  return v == VX_RESULTTYPE_TAG || v == VX_RESULTTYPE_NBEST || v == VX_RESULTTYPE_SPELLED_LETTERS;
}

// Accuracy must stay in row 0, because InitCommonParams picks it by position and starts its loop
// at row 1.
const CommonContextParam kCommonContextParams[8] = {
    {VX_CTXPARAM_ACCURACY, 10000, ParameterCheck_Accuracy},
    {VX_CTXPARAM_NBEST, 3, ParameterCheck_MaxNBest},
    {VX_CTXPARAM_NBEST_SECOND_PASS, 5, ParameterCheck_MaxNBest_SecondPass},
    {VX_CTXPARAM_TS, 0, ParameterCheck_TS},
    {VX_CTXPARAM_TS_FX, 0, ParameterCheck_TS_FX},
    {VX_CTXPARAM_INIT_BEAM_WIDTH, 2500, ParameterCheck_InitBeamWidth},
    {VX_CTXPARAM_IG_CONF, 5000, ParameterCheck_IG_Conf},
    {VX_CTXPARAM_LOW_CONF, 5000, ParameterCheck_IG_Conf},
};

Error Context::InitCommonParams() {
  VX_TRY(MakeParamDB());
  const CommonContextParam& accuracy = kCommonContextParams[0];
  VX_TRY(m_params->AddComputedParam(accuracy.id, accuracy.defaultValue, accuracy.check, this));
  for (uint32_t i = 1; i < 8; ++i)
    VX_TRY(m_params->AddPublicParam(kCommonContextParams[i].id, kCommonContextParams[i].defaultValue,
                                    kCommonContextParams[i].check));
  return kOk;
}

}  // namespace orvex

// The subsampler's built-in filters: one row per supported rate pair, row 0
// the identity for equal rates. Rows 3 and 14 use the coefficients designed
// for U = 8 with one more bit of shift, which halves their gain to match U = 4.
#ifndef ORVEX_AUDIO_SUBSAMPLER_TABLES_H
#define ORVEX_AUDIO_SUBSAMPLER_TABLES_H

#include <cstdint>

#include "orvex/vx_audio_chain.h"

namespace orvex {

extern const int16_t ps16FilterCoeff_up1_down1[1];
extern const int16_t ps16FilterCoeff_up8_down11[301];
extern const int16_t ps16FilterCoeff_up1_down2[61];
extern const int16_t ps16FilterCoeff_up1_down4[121];
extern const int16_t ps16FilterCoeff_up2_down11[301];
extern const int16_t ps16FilterCoeff_up1_down6[121];
extern const int16_t ps16FilterCoeff_up11_down16[301];
extern const int16_t ps16FilterCoeff_up11_down32[641];
extern const int16_t ps16FilterCoeff_up11_down48[961];
extern const int16_t ps16FilterCoeff_up1_down3[81];

constexpr uint32_t kSubSamplerRows = 16;

inline constexpr SubSamplerFilter pAllFilters[kSubSamplerRows] = {
    {0, 0, 1, 1, 1, 1, ps16FilterCoeff_up1_down1},
    {11000, 8000, 8, 11, 301, 14, ps16FilterCoeff_up8_down11},
    {16000, 8000, 1, 2, 61, 15, ps16FilterCoeff_up1_down2},
    {22000, 8000, 4, 11, 301, 15, ps16FilterCoeff_up8_down11},
    {32000, 8000, 1, 4, 121, 15, ps16FilterCoeff_up1_down4},
    {44000, 8000, 2, 11, 301, 15, ps16FilterCoeff_up2_down11},
    {48000, 8000, 1, 6, 121, 15, ps16FilterCoeff_up1_down6},
    {16000, 11000, 11, 16, 301, 15, ps16FilterCoeff_up11_down16},
    {22000, 11000, 1, 2, 61, 15, ps16FilterCoeff_up1_down2},
    {32000, 11000, 11, 32, 641, 14, ps16FilterCoeff_up11_down32},
    {44000, 11000, 1, 4, 121, 15, ps16FilterCoeff_up1_down4},
    {48000, 11000, 11, 48, 961, 14, ps16FilterCoeff_up11_down48},
    {22000, 16000, 8, 11, 301, 14, ps16FilterCoeff_up8_down11},
    {32000, 16000, 1, 2, 61, 15, ps16FilterCoeff_up1_down2},
    {44000, 16000, 4, 11, 301, 15, ps16FilterCoeff_up8_down11},
    {48000, 16000, 1, 3, 81, 15, ps16FilterCoeff_up1_down3},
};

}  // namespace orvex

#endif

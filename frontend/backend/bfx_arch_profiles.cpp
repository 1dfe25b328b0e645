// Per-rate parameter profiles of the back end's blocks. The U32 table is the
// same at every rate; only the CMS's initial statistics differ between the
// pointer tables.
#include "frontend/backend/bfx_arch.h"
#include "frontend/fx_arch.h"

namespace orvex {

namespace {

#define BFX_U32_ROWS                                                                              \
  {1, 0, 1, 13}, {1, 0, 2, 24}, {2, 0, 1, 13}, {3, 0, 1, 13}, {4, 0, 7, 243}, {4, 0, 2, 100},     \
      {4, 0, 4, 1000}, {4, 0, 5, 500}, {4, 0, 6, 10}, {4, 0, 3, 200}, {5, 0, 1, 39}, {5, 0, 2, 24}, \
      {7, 0, 1, 192}, {7, 0, 2, 96}, {7, 0, 3, 0}, {8, 0, 1, 24}, {255, 0, 0, 0}

// Static, delta and delta-delta positions in the 39 normalised features.
const uint16_t kStaticIdx[13] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 36};
const uint16_t kDeltaIdx[13] = {12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 37};
const uint16_t kDeltaDeltaIdx[13] = {24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 38};

const int16_t kInitMeans8[39] = {473, 19, -20, -87, -64, -51, -22, -43, -21, -9, -15, -9, 0, -1,
                                 0,   0,  0,   0,   0,   0,   0,   0,   0,   0,  0,   0,  0, 0,
                                 0,   0,  0,   0,   0,   0,   0,   0,   1355, 1, -1};
const int16_t kInitMeans11[39] = {635, -177, 58, -191, 2, -87, -32, -36, -20, -41, 19, -17, 1,
                                  4,   -1,   1,  1,    2, 1,   1,   0,   1,   0,   0,  -2,  0,
                                  0,   -1,   0,  0,    0, 0,   0,   0,   0,   0,   1354, -13, 0};
const int16_t kInitMeans16[39] = {835, -633, 219, -344, -146, -212, -52, -122, -5, -98, 56, -68, 6,
                                  -5,  2,    1,   -1,   -4,   -3,   -2,  -1,   -1, -1,  0,  -9,  9,
                                  -8,  1,    4,   0,    1,    1,    1,   0,    0,  0,   1785, 16, -16};
const uint32_t kInitMoments8[39] = {
    729627, 256825, 145991, 88981, 69198, 51205, 39177, 36149, 28985, 25312, 22126, 19622, 310358,
    151219, 105717, 70396,  62557, 47852, 40497, 36845, 31236, 27620, 24669, 21802, 353237, 167953,
    129330, 95485,  88456,  72531, 63402, 58523, 51160, 45665, 41093, 36413, 1946242, 284587, 274655};
const uint32_t kInitMoments11[39] = {
    780692, 245349, 131293, 132590, 54455, 59402, 34101, 30406, 24854, 24765, 19047, 17460, 207309,
    80540,  72003,  48504,  40042,  40966, 30157, 27384, 24297, 22676, 20002, 18238, 225472, 98750,
    86969,  66882,  58182,  57875,  47951, 44193, 40355, 37812, 34360, 31709, 1905142, 119725, 108398};
const uint32_t kInitMoments16[39] = {
    1440161, 803547, 368923, 282719, 118397, 131799, 78747, 69339, 48649, 54503, 41510, 37378, 471989,
    200069,  142990, 89128,  65371,  61136,  59020,  41201, 38580, 33965, 29977, 27574, 444968, 198514,
    136200,  98096,  75906,  71406,  69615,  53709,  50437, 45506, 41123, 38552, 3247342, 210361, 169821};

#define BFX_PTR_TABLE(name, means, moments)                                                        \
  const TosPtrProfileEntry name[] = {{4, 0, kCmsKeyInitMeans, means},                               \
                                     {4, 0, kCmsKeyInitMoments, moments},                           \
                                     {4, 0, kCmsKeyStaticIdx, kStaticIdx},                          \
                                     {4, 0, kCmsKeyDeltaIdx, kDeltaIdx},                            \
                                     {4, 0, kCmsKeyDeltaDeltaIdx, kDeltaDeltaIdx},                  \
                                     {255, 0, 0, nullptr}};

BFX_PTR_TABLE(PtrKeyValsBFX_fs_8, kInitMeans8, kInitMoments8)
BFX_PTR_TABLE(PtrKeyValsBFX_fs_11, kInitMeans11, kInitMoments11)
BFX_PTR_TABLE(PtrKeyValsBFX_fs_16, kInitMeans16, kInitMoments16)

#undef BFX_PTR_TABLE

}  // namespace

const TosProfileEntry ext_U32KeyValsBFX_fs_8[] = {BFX_U32_ROWS};
const TosProfileEntry ext_U32KeyValsBFX_fs_11[] = {BFX_U32_ROWS};
const TosProfileEntry ext_U32KeyValsBFX_fs_16[] = {BFX_U32_ROWS};

#undef BFX_U32_ROWS

const TosPtrProfileEntry* getBFxPtrKeyVals_fs_8(OOCAllocator*) { return PtrKeyValsBFX_fs_8; }
const TosPtrProfileEntry* getBFxPtrKeyVals_fs_11(OOCAllocator*) { return PtrKeyValsBFX_fs_11; }
const TosPtrProfileEntry* getBFxPtrKeyVals_fs_16(OOCAllocator*) { return PtrKeyValsBFX_fs_16; }
// The tables are static: nothing to free.
void clearBFxPtrKeyVals_fs_8(OOCAllocator*) {}
void clearBFxPtrKeyVals_fs_11(OOCAllocator*) {}
void clearBFxPtrKeyVals_fs_16(OOCAllocator*) {}

uint32_t bfxCheckSampleFreq(uint32_t rate) { return fxCheckSampleFreq(rate); }

namespace {

struct RateProfiles {
  uint32_t rate;
  const TosProfileEntry* u32;
  const TosPtrProfileEntry* (*getPtr)(OOCAllocator*);
  void (*clearPtr)(OOCAllocator*);
};

const RateProfiles kRates[] = {
    {ext_u16SampleFreq_fs_8, ext_U32KeyValsBFX_fs_8, getBFxPtrKeyVals_fs_8, clearBFxPtrKeyVals_fs_8},
    {ext_u16SampleFreq_fs_11, ext_U32KeyValsBFX_fs_11, getBFxPtrKeyVals_fs_11, clearBFxPtrKeyVals_fs_11},
    {ext_u16SampleFreq_fs_16, ext_U32KeyValsBFX_fs_16, getBFxPtrKeyVals_fs_16, clearBFxPtrKeyVals_fs_16},
};

const RateProfiles* FindRate(uint32_t rate) {
  for (const RateProfiles& r : kRates)
    if (r.rate == rate) return &r;
  return nullptr;
}

}  // namespace

Error bfxGetKeyVals(OOCAllocator* alloc, uint32_t rate, const TosProfileEntry** u32,
                    const TosPtrProfileEntry** ptr) {
  const RateProfiles* r = FindRate(rate);
  *u32 = r != nullptr ? r->u32 : nullptr;
  *ptr = r != nullptr ? r->getPtr(alloc) : nullptr;
  if (*u32 == nullptr || *ptr == nullptr) return err_GenerateErrorInternal();
  return kOk;
}

void bfxClearKeyVals(OOCAllocator* alloc, uint32_t rate) {
  if (const RateProfiles* r = FindRate(rate)) r->clearPtr(alloc);
}

}  // namespace orvex

// Per-rate parameter profiles of the back end's blocks. The U32 table is the
// same at every rate; only the CMS's initial statistics (cms_tables.cpp)
// differ between the pointer tables.
#include "frontend/backend/bfx_arch.h"
#include "frontend/backend/cms.h"
#include "frontend/fx_arch.h"

namespace orvex {

namespace {

// The first number of a row is the block it is for and the third is the key. The row that starts
// with 255 marks the end, so new rows belong before it. One edit here changes the profile of all
// three rates.
#define BFX_U32_ROWS                                                                              \
  {1, 0, 1, 13}, {1, 0, 2, 24}, {2, 0, 1, 13}, {3, 0, 1, 13}, {4, 0, 7, 243}, {4, 0, 2, 100},     \
      {4, 0, 4, 1000}, {4, 0, 5, 500}, {4, 0, 6, 10}, {4, 0, 3, 200}, {5, 0, 1, 39}, {5, 0, 2, 24}, \
      {7, 0, 1, 192}, {7, 0, 2, 96}, {7, 0, 3, 0}, {8, 0, 1, 24}, {255, 0, 0, 0}

// Both statistics arguments end up in rows of block 4, the CMS. The index tables are named in the
// macro body, so the rates share them, and CMSInit refuses to start without the static one.
#define BFX_PTR_TABLE(name, means, moments)                                                        \
  const TosPtrProfileEntry name[] = {{4, 0, kCmsKeyInitMeans, means},                               \
                                     {4, 0, kCmsKeyInitMoments, moments},                           \
                                     {4, 0, kCmsKeyStaticIdx, kCmsStaticIdx},                          \
                                     {4, 0, kCmsKeyDeltaIdx, kCmsDeltaIdx},                            \
                                     {4, 0, kCmsKeyDeltaDeltaIdx, kCmsDeltaDeltaIdx},                  \
                                     {255, 0, 0, nullptr}};

BFX_PTR_TABLE(PtrKeyValsBFX_fs_8, kCmsInitMeans8, kCmsInitMoments8)
BFX_PTR_TABLE(PtrKeyValsBFX_fs_11, kCmsInitMeans11, kCmsInitMoments11)
BFX_PTR_TABLE(PtrKeyValsBFX_fs_16, kCmsInitMeans16, kCmsInitMoments16)

#undef BFX_PTR_TABLE

}  // namespace

const TosProfileEntry ext_U32KeyValsBFX_fs_8[] = {BFX_U32_ROWS};
const TosProfileEntry ext_U32KeyValsBFX_fs_11[] = {BFX_U32_ROWS};
const TosProfileEntry ext_U32KeyValsBFX_fs_16[] = {BFX_U32_ROWS};

#undef BFX_U32_ROWS

// The allocator parameter has no name because nothing is built here; it is kept so that the
// function fits the getter column of kRates.
const TosPtrProfileEntry* getBFxPtrKeyVals_fs_8(OOCAllocator*) { return PtrKeyValsBFX_fs_8; }
const TosPtrProfileEntry* getBFxPtrKeyVals_fs_11(OOCAllocator*) { return PtrKeyValsBFX_fs_11; }
const TosPtrProfileEntry* getBFxPtrKeyVals_fs_16(OOCAllocator*) { return PtrKeyValsBFX_fs_16; }
// The tables are static: nothing to free.
void clearBFxPtrKeyVals_fs_8(OOCAllocator*) {}
void clearBFxPtrKeyVals_fs_11(OOCAllocator*) {}
void clearBFxPtrKeyVals_fs_16(OOCAllocator*) {}

// The front end's check decides, so a rate accepted there also needs a row in kRates before its
// profiles can be found.
uint32_t bfxCheckSampleFreq(uint32_t rate) { return fxCheckSampleFreq(rate); }

namespace {

// Ties a rate to its two tables and to its get and clear functions. A further rate needs a new row
// here; kRateCount follows from the array size.
const ArchRateProfiles kRates[] = {
    {ext_u16SampleFreq_fs_8, ext_U32KeyValsBFX_fs_8, getBFxPtrKeyVals_fs_8, clearBFxPtrKeyVals_fs_8},
    {ext_u16SampleFreq_fs_11, ext_U32KeyValsBFX_fs_11, getBFxPtrKeyVals_fs_11, clearBFxPtrKeyVals_fs_11},
    {ext_u16SampleFreq_fs_16, ext_U32KeyValsBFX_fs_16, getBFxPtrKeyVals_fs_16, clearBFxPtrKeyVals_fs_16},
};
constexpr size_t kRateCount = sizeof(kRates) / sizeof(kRates[0]);

}  // namespace

Error bfxGetKeyVals(OOCAllocator* alloc, uint32_t rate, const TosProfileEntry** u32,
                    const TosPtrProfileEntry** ptr) {
  return ArchGetKeyVals(kRates, kRateCount, alloc, rate, u32, ptr);
}

void bfxClearKeyVals(OOCAllocator* alloc, uint32_t rate) { ArchClearKeyVals(kRates, kRateCount, alloc, rate); }

}  // namespace orvex

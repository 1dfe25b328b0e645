// Per-rate parameter profiles of the front end's blocks and queues. Each row
// gives (owner, key) and the values at 8000, 11000 and 16000 Hz; the three
// tables list the same owners and keys in the same order. Block 26 (FMMI)
// has no entries.
#include "frontend/backend/cms.h"
#include "frontend/blocks/fx_blocks.h"
#include "frontend/blocks/lpc_voicing.h"
#include "frontend/fx_arch.h"

namespace orvex {

// Holds the front end's tuning data as two static tables per sample rate, one of integers and one
// of pointers, and hands them out by rate. Row macros list each integer once with its three values
// side by side, and a selector macro picks one column per table. The pointer tables come from
// macros that paste the rate into the names of the blocks' coefficient arrays. `kRates` ties each
// rate to its tables, and the lookup and clear functions at the end pass it to the shared host
// helpers. A new rate therefore touches the row columns, the selectors, the pasted names, `kRates`
// and the rate check.
const uint16_t ext_u16SampleFreq_fs_8 = 8000;
const uint16_t ext_u16SampleFreq_fs_11 = 11000;
const uint16_t ext_u16SampleFreq_fs_16 = 16000;

namespace {

// Mel filterbank blocks 4 to 8 share their entries, as do the spectral
// subtraction blocks 9 to 13 and the DCT blocks 17 to 21.
#define FX_MEL(X, b) \
  X(b, 1, 129, 129, 129) X(b, 2, 24, 30, 34) X(b, 3, 1000, 1000, 1000) X(b, 4, 5, 5, 4) \
  X(b, 9, 5, 5, 4) X(b, 14, 5, 5, 4) X(b, 19, 5, 5, 4)

// Keys 15, 16, 18 and 19 are missing here because `FX_SPECSUB_PTR` supplies them as pointers. Key
// 1 repeats the 24, 30, 34 of key 2 in `FX_MEL` and key 1 in `FX_DCT`. These are separate
// literals, so an edit to one leaves the others as they were.
#define FX_SPECSUB(X, b)                                                                        \
  X(b, 1, 24, 30, 34) X(b, 2, 1, 1, 1) X(b, 3, 1, 1, 1) X(b, 4, 5, 5, 5) X(b, 5, 5, 5, 5)        \
  X(b, 6, 1, 1, 1) X(b, 7, 231785790, 231785790, 231785790)                                     \
  X(b, 8, -100507809, -100507809, -100507809) X(b, 9, 8494551, 8494551, 8494551)                \
  X(b, 10, 13626990, 13626990, 13626990) X(b, 11, -13417262, -13417262, -13417262)              \
  X(b, 12, -37217430, -37217430, -37217430) X(b, 13, 147062619, 147062619, 147062619)           \
  X(b, 14, -77249649, -77249649, -77249649) X(b, 17, 2, 3, 3)                                   \
  X(b, 20, 669194077, 682615850, 702748509) X(b, 21, 92714316, 92714316, 92714316)              \
  X(b, 22, 8000, 11000, 16000) X(b, 23, 96, 110, 192) X(b, 50, 4, 4, 4)

#define FX_DCT(X, b) X(b, 1, 24, 30, 34) X(b, 2, 12, 12, 12) X(b, 3, 1, 2, 1) X(b, 5, 15, 15, 15)

// Each X row yields an entry in all three tables, so a 0 in one column is a stored value and not
// an absent key. For example, X(2, 2, 200, 256, 400) becomes {2, 0, 2, 200} at 8000 Hz and {2, 0,
// 2, 400} at 16000 Hz.
#define FX_U32_ROWS(X)                                                                          \
  X(1, 1, 96, 110, 192) X(1, 2, 1, 1, 1) X(1, 4, 40000, 55000, 80000)                           \
  X(2, 1, 96, 110, 192) X(2, 2, 200, 256, 400) X(2, 3, 256, 256, 256)                           \
  X(3, 1, 6, 0, 0) X(3, 2, 119, 126, 126) X(3, 3, 256, 256, 256) X(3, 4, 40000, 40000, 40000)   \
  X(3, 5, 24, 24, 24) X(3, 6, 0, 0, 0) X(3, 7, 862348902, 875770675, 895903334)                 \
  X(3, 8, 309047740, 332226320, 355404901) X(3, 10, 1455843604, 1455843604, 1455843604)         \
  X(3, 11, 1409363745, 1401941390, 1410074128) X(3, 12, 739193390, 739193390, 739193390)        \
  X(3, 13, 646160750, 646160750, 646160750)                                                     \
  FX_MEL(X, 4) FX_MEL(X, 5) FX_MEL(X, 6) FX_MEL(X, 7) FX_MEL(X, 8)                              \
  FX_SPECSUB(X, 9) FX_SPECSUB(X, 10) FX_SPECSUB(X, 11) FX_SPECSUB(X, 12) FX_SPECSUB(X, 13)      \
  X(14, 1, 862348902, 875770675, 895903334) X(14, 5, 82338470, 82338470, 82338470)              \
  X(14, 7, 6, 6, 6)                                                                             \
  X(15, 1, 9, 9, 9)                                                                             \
  X(16, 1, 8000, 11000, 16000) X(16, 2, 96, 110, 192) X(16, 4, 862348902, 875770675, 895903334) \
  X(16, 10, 180, 180, 180) X(16, 15, 4, 4, 4) X(16, 17, 6, 6, 6) X(16, 18, 12, 12, 12)          \
  X(16, 23, 20, 20, 20) X(16, 24, 100, 100, 100) X(16, 26, 22, 30, 22) X(16, 27, 115, 159, 115) \
  X(16, 28, 6554, 6554, 6554) X(16, 29, 12, 12, 12) X(16, 30, 24, 30, 34) X(16, 31, 3, 3, 3)    \
  X(16, 32, 8, 8, 8) X(16, 33, 99, 99, 99) X(16, 34, 0, 0, 0) X(16, 35, 16, 16, 16)             \
  X(16, 36, 17, 17, 17) X(16, 37, 1825361101, 1825361101, 1825361101)                           \
  FX_DCT(X, 17) FX_DCT(X, 18) FX_DCT(X, 19) FX_DCT(X, 20) FX_DCT(X, 21)                         \
  X(22, 1, 13, 13, 13)                                                                          \
  X(23, 1, 13, 13, 13)                                                                          \
  X(24, 2, 100, 100, 100) X(24, 3, 200, 200, 200) X(24, 4, 1000, 1000, 1000)                    \
  X(24, 5, 500, 500, 500) X(24, 6, 10, 10, 10) X(24, 7, 243, 243, 243)                          \
  X(25, 1, 39, 39, 39) X(25, 2, 24, 24, 24)                                                     \
  X(27, 1, 192, 192, 192) X(27, 2, 96, 96, 96)                                                  \
  X(28, 1, 96, 110, 192) X(28, 2, 1, 1, 1) X(28, 3, 0, 0, 1)                                    \
  X(29, 1, 96, 110, 192) X(29, 2, 1, 1, 2) X(29, 3, 88, 110, 88) X(29, 4, 16, 22, 16)           \
  X(29, 5, 115, 158, 115) X(29, 6, 10000, 10000, 10000) X(29, 7, 27853, 27853, 27853)           \
  X(29, 8, 15, 15, 15) X(29, 9, 10, 10, 10) X(29, 10, -40398624, -40398624, -40398624)          \
  X(29, 11, 171, 124, 171) X(29, 12, 16, 16, 16)                                                \
  X(30, 1, 10, 10, 10) X(30, 2, 7, 7, 7) X(30, 3, 16384, 16384, 16384) X(30, 5, 8000, 11000, 8000) \
  X(31, 101, 12, 12, 12) X(31, 102, 42, 42, 42) X(31, 103, 39, 39, 39) X(31, 104, 9, 9, 9)      \
  X(31, 105, 10, 10, 10) X(31, 106, 11, 11, 11) X(31, 107, 12, 12, 12) X(31, 108, 13, 13, 13)   \
  X(70, 4, 8, 8, 8)

// Pointer entries; the rate macros name the blocks' own tables. The warp
// selector's classifier tables exist at 8000 and 16000 Hz; at 11000 Hz its
// entry is present and null.
#define FX_SPECSUB_PTR(b, r)                                                                  \
  {b, 0, 15, pSpecSubLnLambda}, {b, 0, 16, pSpecSubLn1mLambda}, {b, 0, 18, pSpecSubBandEnd_fs_##r}, \
      {b, 0, 19, pSpecSubBandLnWidth_fs_##r},
#define FX_RATE_PTRS_MID(r) \
  FX_SPECSUB_PTR(9, r) FX_SPECSUB_PTR(10, r) FX_SPECSUB_PTR(11, r) FX_SPECSUB_PTR(12, r) FX_SPECSUB_PTR(13, r)
// `FX_PTR_TABLE` pastes the rate onto `FX_VTLN_PTR_`, so a variant must exist for each rate, even
// where the pointer is null. Without it the pasted name would stay in the table as an undeclared
// identifier.
#define FX_VTLN_PTR_8 {22, 0, 2, &VTLNInfo_fs_8},
#define FX_VTLN_PTR_11 {22, 0, 2, nullptr},
#define FX_VTLN_PTR_16 {22, 0, 2, &VTLNInfo_fs_16},
// The cepstral mean block's initial statistics and feature positions.
#define FX_CMS_PTRS(r)                                                                           \
  {24, 0, 9, kCmsInitMeans##r}, {24, 0, 10, kCmsInitMoments##r}, {24, 0, 11, kCmsStaticIdx},      \
      {24, 0, 12, kCmsDeltaIdx}, {24, 0, 13, kCmsDeltaDeltaIdx},

// One warp's bank of a mel block: coefficients, shifts, start bins, lengths.
#define FX_MEL_WARP(b, k, w, r)                                                        \
  {b, 0, k, p##w##MelCoeff_fs_##r}, {b, 0, k + 1, pScaleOf##w##MelCoeff_fs_##r},        \
      {b, 0, k + 2, pStartIndxOf##w##MelCoeff_fs_##r}, {b, 0, k + 3, pLengthOf##w##MelCoeff_fs_##r},
// Each warp takes four consecutive keys from its base: 5 to 8, 10 to 13, 15 to 18 and 20 to 23.
// The gaps at 9, 14 and 19 are filled by integer entries in `FX_MEL`. With base 10, Male and rate
// 8, key 11 is `pScaleOfMaleMelCoeff_fs_8`.
#define FX_MEL_BANKS(b, r) \
  FX_MEL_WARP(b, 5, Neutral, r) FX_MEL_WARP(b, 10, Male, r) FX_MEL_WARP(b, 15, Female, r) FX_MEL_WARP(b, 20, Child, r)
#define FX_RATE_PTRS_HEAD(r)                                                                             \
  {1, 0, 3, pFilterSections_fs_##r}, {2, 0, 4, pWindowCoeff_fs_##r}, {3, 0, 9, pNoiseWindow},             \
      FX_MEL_BANKS(4, r) FX_MEL_BANKS(5, r) FX_MEL_BANKS(6, r) FX_MEL_BANKS(7, r) FX_MEL_BANKS(8, r)
#define FX_RATE_PTRS_DCT(r)                                                                     \
  {17, 0, 4, pDCTCoeff_fs_##r}, {18, 0, 4, pDCTCoeff_fs_##r}, {19, 0, 4, pDCTCoeff_fs_##r},     \
      {20, 0, 4, pDCTCoeff_fs_##r}, {21, 0, 4, pDCTCoeff_fs_##r},
// The argument must be a bare 8, 11 or 16, since it is pasted into names; a named constant would
// paste its own name instead. The row macros end in a comma themselves, so none is written after
// them, while the single rows carry their own. Owner 255 lies outside the block and queue numbers
// and closes the table.
#define FX_PTR_TABLE(r) \
  {FX_RATE_PTRS_HEAD(r) FX_RATE_PTRS_MID(r) {16, 0, 16, pSubsamFilterCoeff}, FX_RATE_PTRS_DCT(r) FX_VTLN_PTR_##r FX_CMS_PTRS(r) \
   {29, 0, 13, pToneNCCF_VoicingBiasCosts}, {30, 0, 4, pToneDP_TransCosts}, {255, 0, 0, nullptr}}

// The cast lets negative rows sit in an unsigned table, where a brace initializer would reject
// them as narrowing. The value wraps modulo 2^32, so -100507809 is stored as 4194459487 with its
// bit pattern unchanged.
#define FX_AT_8(o, k, v8, v11, v16) {o, 0, k, static_cast<uint32_t>(v8)},
#define FX_AT_11(o, k, v8, v11, v16) {o, 0, k, static_cast<uint32_t>(v11)},
#define FX_AT_16(o, k, v8, v11, v16) {o, 0, k, static_cast<uint32_t>(v16)},

// These arrays are local to this source file and reached through the getters below.
const TosPtrProfileEntry PtrKeyValsFX_fs_8[] = FX_PTR_TABLE(8);
const TosPtrProfileEntry PtrKeyValsFX_fs_11[] = FX_PTR_TABLE(11);
const TosPtrProfileEntry PtrKeyValsFX_fs_16[] = FX_PTR_TABLE(16);

}  // namespace

// The rows are expanded here, so the selector macros must stay defined until after the third
// table. A namespace-scope const is local to its source file by default; the extern declarations
// in fx_arch.h are what make these tables visible elsewhere.
const TosProfileEntry ext_U32KeyValsFX_fs_8[] = {FX_U32_ROWS(FX_AT_8){255, 0, 0, 0}};
const TosProfileEntry ext_U32KeyValsFX_fs_11[] = {FX_U32_ROWS(FX_AT_11){255, 0, 0, 0}};
const TosProfileEntry ext_U32KeyValsFX_fs_16[] = {FX_U32_ROWS(FX_AT_16){255, 0, 0, 0}};

#undef FX_AT_8
#undef FX_AT_11
#undef FX_AT_16

// The allocator is ignored because the table is static. The parameter stays so that the getter
// fits the function column of `kRates`.
const TosPtrProfileEntry* getFxPtrKeyVals_fs_8(OOCAllocator*) { return PtrKeyValsFX_fs_8; }
const TosPtrProfileEntry* getFxPtrKeyVals_fs_11(OOCAllocator*) { return PtrKeyValsFX_fs_11; }
const TosPtrProfileEntry* getFxPtrKeyVals_fs_16(OOCAllocator*) { return PtrKeyValsFX_fs_16; }
// The tables are static: nothing to free.
void clearFxPtrKeyVals_fs_8(OOCAllocator*) {}
void clearFxPtrKeyVals_fs_11(OOCAllocator*) {}
void clearFxPtrKeyVals_fs_16(OOCAllocator*) {}

uint32_t fxCheckSampleFreq(uint32_t rate) {
  // The match is exact and made at 32 bits, so 11025 gives 0, and 73536 also gives 0 although its
  // low 16 bits equal 8000. Since 0 is not a supported rate, it is unambiguous as the answer for a
  // rejected one.
  return rate == ext_u16SampleFreq_fs_8 || rate == ext_u16SampleFreq_fs_11 || rate == ext_u16SampleFreq_fs_16
             ? rate
             : 0;
}

namespace {

// Each row must keep the rate, integer table, getter and clear function of one rate together, as a
// mixed row would still compile. The rates are listed separately in `fxCheckSampleFreq`, so both
// places must agree on what is supported.
const ArchRateProfiles kRates[] = {
    {ext_u16SampleFreq_fs_8, ext_U32KeyValsFX_fs_8, getFxPtrKeyVals_fs_8, clearFxPtrKeyVals_fs_8},
    {ext_u16SampleFreq_fs_11, ext_U32KeyValsFX_fs_11, getFxPtrKeyVals_fs_11, clearFxPtrKeyVals_fs_11},
    {ext_u16SampleFreq_fs_16, ext_U32KeyValsFX_fs_16, getFxPtrKeyVals_fs_16, clearFxPtrKeyVals_fs_16},
};
// `kRates` has no closing row, unlike the profile tables, so its length is passed along with it.
// It is computed from the array and follows added or removed rows.
constexpr size_t kRateCount = sizeof(kRates) / sizeof(kRates[0]);

}  // namespace

Error fxGetKeyVals(OOCAllocator* alloc, uint32_t rate, const TosProfileEntry** u32,
                   const TosPtrProfileEntry** ptr) {
  // Both tables are looked up in one call with one rate, so a caller gets integers and pointers
  // that belong together.
  return ArchGetKeyVals(kRates, kRateCount, alloc, rate, u32, ptr);
}

// The clear functions in `kRates` have empty bodies and the tables have static storage, so
// pointers obtained earlier from `fxGetKeyVals` still refer to live rows afterwards.
void fxClearKeyVals(OOCAllocator* alloc, uint32_t rate) { ArchClearKeyVals(kRates, kRateCount, alloc, rate); }

}  // namespace orvex

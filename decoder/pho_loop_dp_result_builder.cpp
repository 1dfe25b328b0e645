/*
 * Turns the decoder's per-frame start frames into a list of spans and reports them in one of two
 * forms, chosen by the decoder's ResultKind. Build walks the best path from the last frame back,
 * then fills either one hypothesis with a word per non-pause span, or a letter segment per such
 * span by re-scoring the loop units over it. Spans are held last first, so both forms are filled
 * from their end towards index 0. The builder holds a reference to the result, and a new Build
 * drops the previous one first.
 */
#include "decoder/pho_loop_dp_result_builder.h"

#include <cstring>

#include "decoder/pho_loop_dp.h"
#include "result/nbest_result.h"
#include "result/spelled_letters_result.h"

namespace orvex {

// The values never rise with d, and the last entry, for d = 739, is still 1, so a letter gets
// weight 0 only from a distance of 740 up.
const uint16_t u16Exp[kU16ExpSize] = {
    65535, 64559, 63598, 62651, 61718, 60799, 59894, 59002, 58124, 57258, 56406, 55566,
    54739, 53924, 53121, 52330, 51551, 50784, 50028, 49283, 48549, 47826, 47114, 46413,
    45722, 45041, 44370, 43710, 43059, 42418, 41786, 41164, 40551, 39948, 39353, 38767,
    38190, 37621, 37061, 36509, 35966, 35430, 34903, 34383, 33871, 33367, 32870, 32381,
    31899, 31424, 30956, 30495, 30041, 29594, 29153, 28719, 28292, 27870, 27455, 27047,
    26644, 26247, 25857, 25472, 25092, 24719, 24351, 23988, 23631, 23279, 22933, 22591,
    22255, 21924, 21597, 21276, 20959, 20647, 20339, 20037, 19738, 19444, 19155, 18870,
    18589, 18312, 18039, 17771, 17506, 17246, 16989, 16736, 16487, 16241, 15999, 15761,
    15527, 15295, 15068, 14843, 14622, 14405, 14190, 13979, 13771, 13566, 13364, 13165,
    12969, 12776, 12585, 12398, 12214, 12032, 11853, 11676, 11502, 11331, 11162, 10996,
    10832, 10671, 10512, 10356, 10202, 10050, 9900, 9753, 9607, 9464, 9323, 9185,
    9048, 8913, 8780, 8650, 8521, 8394, 8269, 8146, 8025, 7905, 7788, 7672,
    7557, 7445, 7334, 7225, 7117, 7011, 6907, 6804, 6703, 6603, 6505, 6408,
    6312, 6218, 6126, 6035, 5945, 5856, 5769, 5683, 5598, 5515, 5433, 5352,
    5272, 5194, 5117, 5040, 4965, 4891, 4819, 4747, 4676, 4607, 4538, 4470,
    4404, 4338, 4274, 4210, 4147, 4086, 4025, 3965, 3906, 3848, 3790, 3734,
    3678, 3624, 3570, 3516, 3464, 3412, 3362, 3312, 3262, 3214, 3166, 3119,
    3072, 3027, 2981, 2937, 2893, 2850, 2808, 2766, 2725, 2684, 2644, 2605,
    2566, 2528, 2490, 2453, 2417, 2381, 2345, 2310, 2276, 2242, 2209, 2176,
    2143, 2111, 2080, 2049, 2018, 1988, 1959, 1930, 1901, 1873, 1845, 1817,
    1790, 1764, 1737, 1711, 1686, 1661, 1636, 1612, 1588, 1564, 1541, 1518,
    1495, 1473, 1451, 1429, 1408, 1387, 1366, 1346, 1326, 1306, 1287, 1268,
    1249, 1230, 1212, 1194, 1176, 1159, 1141, 1124, 1108, 1091, 1075, 1059,
    1043, 1027, 1012, 997, 982, 968, 953, 939, 925, 911, 898, 884,
    871, 858, 845, 833, 820, 808, 796, 784, 773, 761, 750, 739,
    728, 717, 706, 695, 685, 675, 665, 655, 645, 636, 626, 617,
    608, 599, 590, 581, 572, 564, 555, 547, 539, 531, 523, 515,
    507, 500, 492, 485, 478, 471, 464, 457, 450, 443, 437, 430,
    424, 417, 411, 405, 399, 393, 387, 381, 376, 370, 365, 359,
    354, 349, 343, 338, 333, 328, 323, 319, 314, 309, 305, 300,
    295, 291, 287, 282, 278, 274, 270, 266, 262, 258, 254, 250,
    247, 243, 239, 236, 232, 229, 225, 222, 219, 216, 212, 209,
    206, 203, 200, 197, 194, 191, 188, 185, 183, 180, 177, 175,
    172, 169, 167, 164, 162, 160, 157, 155, 152, 150, 148, 146,
    144, 141, 139, 137, 135, 133, 131, 129, 127, 125, 124, 122,
    120, 118, 116, 115, 113, 111, 109, 108, 106, 105, 103, 102,
    100, 99, 97, 96, 94, 93, 91, 90, 89, 87, 86, 85,
    83, 82, 81, 80, 79, 77, 76, 75, 74, 73, 72, 71,
    70, 69, 68, 67, 66, 65, 64, 63, 62, 61, 60, 59,
    58, 57, 56, 55, 55, 54, 53, 52, 51, 51, 50, 49,
    48, 48, 47, 46, 46, 45, 44, 44, 43, 42, 42, 41,
    40, 40, 39, 39, 38, 37, 37, 36, 36, 35, 35, 34,
    34, 33, 33, 32, 32, 31, 31, 30, 30, 29, 29, 28,
    28, 28, 27, 27, 26, 26, 26, 25, 25, 24, 24, 24,
    23, 23, 23, 22, 22, 22, 21, 21, 21, 20, 20, 20,
    19, 19, 19, 19, 18, 18, 18, 17, 17, 17, 17, 16,
    16, 16, 16, 15, 15, 15, 15, 14, 14, 14, 14, 14,
    13, 13, 13, 13, 13, 12, 12, 12, 12, 12, 11, 11,
    11, 11, 11, 11, 10, 10, 10, 10, 10, 10, 9, 9,
    9, 9, 9, 9, 9, 8, 8, 8, 8, 8, 8, 8,
    8, 7, 7, 7, 7, 7, 7, 7, 7, 7, 6, 6,
    6, 6, 6, 6, 6, 6, 6, 6, 5, 5, 5, 5,
    5, 5, 5, 5, 5, 5, 5, 5, 5, 4, 4, 4,
    4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 3,
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
    3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1,};

namespace {

constexpr uint32_t kNoId = 0xFFFFFFFFu;
// Weights are ten-thousandths of the segment's sum. The largest product, 65535 x 10000 =
// 655350000, fits in 32 bits.
constexpr uint32_t kWeightScale = 10000;
constexpr uint32_t kMinWeightSum = 100;

// One unit of the best path over frames [begin, end); its begin is the end of the span before it
// in time.
struct Span {
  uint32_t unit, begin, end;
};

}  // namespace

Error PhoLoopDpResultBuilder::Create(OOCAllocator& mem, OOCAllocator& own, PhoLoopDpResultBuilder** out) {
  return OOC_NewObject(mem, out, &own);
}

PhoLoopDpResultBuilder::~PhoLoopDpResultBuilder() { ReleaseResults(); }

// Clearing the pointers makes repeated calls harmless: Build calls this at its start and on
// failure, the destructor once more.
void PhoLoopDpResultBuilder::ReleaseResults() {
  if (m_pNBest != nullptr) m_pNBest->DecRefCount();
  if (m_pLetters != nullptr) m_pLetters->DecRefCount();
  m_pNBest = nullptr;
  m_pLetters = nullptr;
}

// Build leaves at most one of the two results set. No reference is added for the caller, so the
// pointer is good only until the next Build or the builder's destruction.
IResult* PhoLoopDpResultBuilder::BorrowResult() {
  if (m_pNBest != nullptr) return m_pNBest;
  if (m_pLetters != nullptr) return m_pLetters;
  return nullptr;
}

Error PhoLoopDpResultBuilder::Build(IDynProg* decoder, uint32_t) {
  ReleaseResults();
  void* found = nullptr;
  if (decoder == nullptr || decoder->CastToObject()->QueryInterface(VX_IID_PHOLOOPDP, &found) != kOk ||
      found == nullptr)
    return err_GenerateErrorArg("decoder");
  PhoLoopDp* dp = static_cast<PhoLoopDp*>(found);
  // The best sequence, from the last frame back; spans of unit 0 are pauses.
  const uint32_t frames = dp->FramesProcessed();
  uint32_t nbrSpans = 0, nbrWords = 0;
  if (dp->BestEndScore() != kPlNoScore) {
    // The start frame of the unit ending at frame f - 1 becomes the next f. With 100 frames, a
    // start of 60 at frame 99 and of 0 at frame 59 gives spans [60, 100) and [0, 60). The start >=
    // f test makes f shrink on each pass, so the loop ends; a missing start or unit stops it early
    // and keeps the spans counted so far.
    for (uint32_t f = frames; f > 0;) {
      const uint32_t start = dp->StartFrame(f - 1);
      if (start == kPlNoFrame || start >= f || dp->BestUnit(f - 1) >= dp->UnitCount()) break;
      ++nbrSpans;
      if (dp->BestUnit(f - 1) != 0) ++nbrWords;
      f = start;
    }
  }
  Span* spans = nullptr;  // last first
  VX_TRY(m_pAlloc->MallocArray(nbrSpans + size_t{1}, &spans));
  uint32_t i = 0;
  // Repeats the walk above without its checks, which works only because nbrSpans counts exactly
  // the steps that passed them.
  for (uint32_t f = frames; i < nbrSpans; ++i) {
    const uint32_t start = dp->StartFrame(f - 1);
    spans[i] = Span{dp->BestUnit(f - 1), start, f};
    f = start;
  }
  const int32_t score = dp->BestEndScore();
  Error e = kOk;
  if (dp->ResultKind() == 0) {
    // A path of pauses only, or no path at all, still gives a result, with room for no hypothesis.
    e = NBestResult::Create(*m_pAlloc, *m_pAlloc, nbrWords > 0 ? 1 : 0, dp->BorrowContext(), &m_pNBest);
    NBestHypothesis* h = nullptr;
    if (!e && nbrWords > 0) e = m_pNBest->AddHypothesis(nbrWords, &h);
    if (!e && h != nullptr) {
      h->confidence = 0;
      h->score = score;
      h->beginFrame = 0;
      h->endFrame = frames;
      // Spans run backwards in time, so words are filled from the last index down; w ends at 0
      // because nbrWords counted these same non-pause spans.
      uint32_t w = nbrWords;
      for (uint32_t k = 0; !e && k < nbrSpans; ++k) {
        if (spans[k].unit == 0) continue;
        NBestWord& word = h->words[--w];
        word.id = kNoId;
        word.userIdHigh = kNoId;
        word.userIdLow = kNoId;
        word.state = 0;
        word.beginFrame = spans[k].begin;
        word.endFrame = spans[k].end;
        const char* name = dp->UnitName(spans[k].unit);
        const size_t len = std::strlen(name);
        char* copy = nullptr;
        e = m_pNBest->Allocator().MallocArray(len + 1, &copy);
        if (!e) {
          std::memcpy(copy, name, len + 1);
          word.orthography = copy;
        }
      }
    }
  } else {
    const uint32_t nbrLetters = dp->UnitCount() - 1;
    e = SpelledLettersResult::Create(*m_pAlloc, *m_pAlloc, nbrWords, 0, static_cast<uint32_t>(score),
                                     dp->BorrowContext(), &m_pLetters);
    SpelledLettersLetter* letters = nullptr;
    int32_t* scores = nullptr;
    if (!e && nbrWords > 0) e = m_pAlloc->MallocArray(nbrLetters + size_t{1}, &letters);
    if (!e && nbrWords > 0) e = m_pAlloc->MallocArray(nbrLetters + size_t{1}, &scores);
    uint32_t segment = nbrWords;
    for (uint32_t k = 0; !e && nbrWords > 0 && k < nbrSpans; ++k) {
      const Span& s = spans[k];
      if (s.unit == 0) continue;
      int32_t low = INT32_MAX;
      // Scoring uses up the stored costs of the unit's states in the segment, so each unit is
      // scored once per segment. Spans do not overlap, so later segments still find their costs.
      for (uint32_t u = 1; u <= nbrLetters; ++u) {
        scores[u - 1] = dp->GetViterbiScore(s.begin, s.end, dp->FirstStateOf(u), static_cast<uint16_t>(u));
        if (scores[u - 1] < low) low = scores[u - 1];
      }
      uint32_t sum = 0;
      for (uint32_t u = 0; u < nbrLetters; ++u) {
        // low is the smallest score, so d is never negative and the best letter gets 65535. Scores
        // 100 and 146 give d = 0 and 46, table values 65535 and 32870, sum 98405, and final
        // weights 6659 and 3340; rounding down can leave the total under 10000.
        const int32_t d = scores[u] - low;
        letters[u].normalizedScore = d < static_cast<int32_t>(kU16ExpSize) ? u16Exp[d] : 0;
        sum += letters[u].normalizedScore;
      }
      // Needs the complete sum, hence a loop of its own. Each table value is read before its entry
      // is overwritten, and the letter id is the loop unit's index.
      for (uint32_t u = 0; u < nbrLetters; ++u) {
        const uint32_t w = sum < kMinWeightSum ? kMinWeightSum / nbrLetters
                                               : letters[u].normalizedScore * kWeightScale / sum;
        letters[u] = SpelledLettersLetter{static_cast<int32_t>(u + 1), dp->UnitName(u + 1), w, w};
      }
      e = m_pLetters->AddLettersToSegment(--segment, letters, nbrLetters, s.begin, s.end);
    }
    if (!e) m_pLetters->Complete();
    m_pAlloc->Free(letters);
    m_pAlloc->Free(scores);
  }
  m_pAlloc->Free(spans);
  // A partly filled result is dropped here, so BorrowResult returns null after a failed Build.
  if (e) ReleaseResults();
  return e;
}

}  // namespace orvex

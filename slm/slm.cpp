/*
 * Joins the answers of a static and a user-adapted model into one cost. Queries use the static
 * model alone until m_combining is set, by DoAdaptation or by restoring a saved state; from then
 * on both models are asked and their weighted costs are log-added. AdaptLMFromOrthography only
 * collects words in m_pending, and DoAdaptation hands that window to the user model. Added words
 * go to both models even before combining starts. GetModificationBuffer and AddModificationBuffer
 * share one byte layout and must be changed together.
 */
#include "slm/slm.h"

#include <cstring>

#include "platform/stream/byte_order.h"
#include "slm/slm_prob.h"

namespace orvex {

// Indexed by the difference of two costs. Equal costs give 14, the rounded 20 ln 2, and the last
// entries are already 0, so ending the table at 80 causes no jump.
const uint16_t kCombineScoreTable[kSlmCombineEntries] = {
    14, 13, 13, 12, 12, 12, 11, 11, 10, 10, 9, 9, 9, 8, 8, 8, 7, 7, 7, 7, 6, 6, 6, 6, 5, 5, 5, 5, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0};

namespace {
constexpr const char* kTooSmall = "The buffer presented to this function is too small.";
constexpr const char* kCorrupted = "Input buffer is corrupted";
uint64_t Pad4(uint64_t n) { return (n + 3) & ~uint64_t{3}; }
}  // namespace

LmScore SLM_CombineScores(LmScore a, LmScore b) {
  // The tests for "no score" look at the weighted values, as the scores
  // arrive here.
  if (a != kLmScoreMissing && b != kLmScoreMissing && a != 0 && b != 0) {
    // The lower cost is the likelier one, and the other can only lower it further. For 100 and
    // 105, d is 5, the table gives 12 and the result is 88; from a difference of 80 on the lower
    // cost is returned unchanged.
    const uint16_t d = static_cast<uint16_t>(a > b ? a - b : b - a);
    const LmScore m = a < b ? a : b;
    return d >= kSlmCombineEntries ? m : static_cast<LmScore>(m - kCombineScoreTable[d]);
  }
  // Reached when at least one side has no score. A score passes through only when the other side
  // is exactly 0; beside the missing marker the result is 0.
  const bool aScore = a != 0 && a != kLmScoreMissing, bScore = b != 0 && b != kLmScoreMissing;
  if (b == 0 && aScore) return a;
  if (a == 0 && bScore) return b;
  return 0;
}

Error SLM::ConFromBuffer(OOCAllocator& mem, OOCAllocator& alloc, const uint8_t* buffer, size_t size,
                         OOCAllocator* bufferOwner, SLM** out) {
  return SlmCreateOverBuffer(mem, buffer, size, bufferOwner, out, alloc);
}

SLM::~SLM() {
  // Either pointer can still be null here when Init was not run or stopped early.
  if (m_static != nullptr) OOC_DeleteRaw(m_alloc, m_static);
  if (m_user != nullptr) OOC_DeleteRaw(m_alloc, m_user);
  m_alloc.Free(m_pending);
}

Error SLM::Init(const uint8_t* buffer, size_t size, OOCAllocator* bufferOwner) {
  VX_TRY(SLMStatic::ConFromBuffer(m_alloc, m_alloc, buffer, size, bufferOwner, &m_static));
  // The user model is built on the static model's word map and LM id count, so the static model
  // has to be created first.
  return SLMModif::Create(m_alloc, m_alloc, m_static->BorrowWordIdToLmId(), m_static->Data().LmIdCount(), &m_user);
}

LmScore SLM::Combine(LmScore s, LmScore u) const {
  // Adding a weight in the cost domain multiplies the probability by that model's share.
  return SLM_CombineScores(static_cast<LmScore>(s + m_staticWeight), static_cast<LmScore>(u + m_userWeight));
}

Error SLM::GetProb(uint32_t word, LmScore* out) {
  LmScore s = 0;
  VX_TRY(m_static->GetProb(word, &s));
  if (!m_combining) {
    *out = s;
    return kOk;
  }
  LmScore u = 0;
  VX_TRY(m_user->GetProb(word, &u));
  *out = Combine(s, u);
  return kOk;
}

Error SLM::GetProbWithHistory(uint32_t word, const uint32_t* history, int32_t n, LmScore* out) {
  LmScore s = 0;
  // The history is passed on as given; the reduction to two words that SetHistory makes is not
  // applied here.
  VX_TRY(m_static->GetProbWithHistory(word, history, n, &s));
  if (!m_combining) {
    *out = s;
    return kOk;
  }
  LmScore u = 0;
  VX_TRY(m_user->GetProbWithHistory(word, history, n, &u));
  *out = Combine(s, u);
  return kOk;
}

Error SLM::SetHistory(const uint32_t* history, int32_t n, uint32_t* changed) {
  // At most the last two words; a word 0 cuts what is older.
  uint32_t reduced[2] = {0, 0};
  int32_t len = 0;
  if (history != nullptr && n > 0) {
    // The reduced history is stored older word first. {5, 0, 7} becomes {7}, and {5, 7, 0} becomes
    // empty because the newest word is 0.
    const uint32_t newer = history[n - 1], older = n >= 2 ? history[n - 2] : 0;
    if (newer != 0) {
      if (older != 0) reduced[len++] = older;
      reduced[len++] = newer;
    }
  }
  uint32_t a = 0, b = 0;
  VX_TRY(m_static->SetHistory(reduced, len, &a));
  // The user model gets no history from here while combining is off. After combining is switched
  // on, the history must be set again before GetProb can use it in both models.
  if (m_combining) VX_TRY(m_user->SetHistory(reduced, len, &b));
  if (changed != nullptr) *changed = a != 0 || b != 0 ? 1 : 0;
  return kOk;
}

Error SLM::AddWord(uint32_t word, uint32_t classId) {
  uint32_t mapped = 0;
  VX_TRY(m_static->MapWordOfClassToWordId(classId, &mapped));
  return AddWordByWordId(word, mapped);
}

Error SLM::AddWordByWordId(uint32_t word, uint32_t templateWord) {
  // If the user model refuses the word, the static model already has it; RemoveAddedWord takes it
  // out of both.
  VX_TRY(m_static->AddWordByWordId(word, templateWord));
  return m_user->AddWordByWordId(word, templateWord);
}

Error SLM::AdaptLMFromOrthography(const uint32_t* words, uint32_t count) {
  if (words == nullptr || count == 0) return kOk;
  if (count > kSlmPendingCapacity)
    return err_GenerateErrorLimit("Can not adapt orthography since the buffer is full. Call SLM_Adapt and then try again.");
  const uint64_t want = static_cast<uint64_t>(m_pendingCount) + count;
  // With 65000 words waiting and 1000 new ones, keep is 65535 - 1000 = 64535, so the oldest 465
  // words drop out and the window is exactly full.
  const uint32_t keep = want <= kSlmPendingCapacity ? m_pendingCount : kSlmPendingCapacity - count;
  const uint32_t need = keep + count;
  if (need > m_pendingAlloc) {
    // The array grows through a copy of the pointer, so that m_pending is not overwritten when the
    // allocation fails.
    uint32_t* grown = m_pending;
    VX_TRY(m_alloc.ReallocArray(&grown, need));
    m_pending = grown;
    m_pendingAlloc = need;
  }
  // The window keeps the newest words: the oldest move out at the front.
  if (keep < m_pendingCount)
    std::memmove(m_pending, m_pending + (m_pendingCount - keep), keep * sizeof(uint32_t));
  std::memcpy(m_pending + keep, words, count * sizeof(uint32_t));
  m_pendingCount = need;
  return kOk;
}

Error SLM::DoAdaptation() {
  if (m_pendingCount == 0) return kOk;
  // The window is not emptied afterwards, so the next call passes the same words again together
  // with any newer ones. Weights and flag change only after success; an empty window returns above
  // without switching combining on.
  VX_TRY(m_user->PerformAdaptation(m_pending, m_pendingCount));
  m_staticWeight = SlmProbWeight_GetLogProb(CountToProb(2, 3));
  m_userWeight = SlmProbWeight_GetLogProb(CountToProb(1, 3));
  m_combining = true;
  return kOk;
}

Error SLM::GetModificationBuffer(uint8_t* buffer, uint32_t* size) {
  if (size == nullptr) return err_GenerateErrorArg("size");
  const uint64_t s = m_static->ModificationSize(), u = m_user->ModificationSize();
  // Header, window words, static part and user part follow one another, both parts padded to 4
  // bytes. With 3 words and parts of 10 and 8 bytes this is 24 + 12 + 12 + 8 = 56.
  const uint64_t total = kSlmModHeaderBytes + 4 * uint64_t{m_pendingCount} + Pad4(s) + Pad4(u);
  if (total > 0xFFFFFFFFu) return err_GenerateErrorLimit("Modification buffer too large");
  const uint32_t have = *size;
  *size = static_cast<uint32_t>(total);
  // The needed size has already been stored in *size, so a call with a null buffer serves as a
  // size query although it returns an error.
  if (buffer == nullptr || have < total) return err_GenerateErrorData(kTooSmall);
  vx_PutU32LE(buffer, static_cast<uint32_t>(s));
  vx_PutU32LE(buffer + 4, static_cast<uint32_t>(u));
  vx_PutU32LE(buffer + 8, static_cast<uint16_t>(m_staticWeight));
  vx_PutU32LE(buffer + 12, static_cast<uint16_t>(m_userWeight));
  vx_PutU32LE(buffer + 16, m_combining ? 1 : 0);
  vx_PutU32LE(buffer + 20, m_pendingCount);
  uint8_t* p = buffer + kSlmModHeaderBytes;
  for (uint32_t i = 0; i < m_pendingCount; ++i, p += 4) vx_PutU32LE(p, m_pending[i]);
  uint32_t part = static_cast<uint32_t>(s);
  VX_TRY(m_static->GetModificationBuffer(p, &part));
  std::memset(p + s, 0, static_cast<size_t>(Pad4(s) - s));
  p += Pad4(s);
  part = static_cast<uint32_t>(u);
  VX_TRY(m_user->GetModificationBuffer(p, &part));
  return kOk;
}

Error SLM::AddModificationBuffer(const uint8_t* buffer, uint32_t size) {
  if (buffer == nullptr) return err_GenerateErrorArg("buffer");
  if (size < kSlmModHeaderBytes) return err_GenerateErrorData(kCorrupted);
  const uint32_t s = vx_GetU32LE(buffer), u = vx_GetU32LE(buffer + 4);
  const uint32_t pending = vx_GetU32LE(buffer + 20);
  // Sizes in 64 bits, so that no stored count wraps them past the size.
  const uint64_t total = kSlmModHeaderBytes + 4 * uint64_t{pending} + Pad4(s) + Pad4(u);
  // Bytes beyond the total are accepted. The limit on pending keeps the restored window within the
  // capacity that AdaptLMFromOrthography relies on when it computes keep.
  if (total > size || pending > kSlmPendingCapacity) return err_GenerateErrorData(kCorrupted);
  const uint8_t* staticPart = buffer + kSlmModHeaderBytes + 4 * size_t{pending};
  const uint8_t* userPart = staticPart + Pad4(s);
  // Both parts are checked before anything changes.
  VX_TRY(SLMStatic::CheckModificationBuffer(staticPart, s));
  VX_TRY(m_user->CheckModificationBuffer(userPart, u));
  uint32_t* words = nullptr;
  // Allocating the window before either model is touched means that running out of memory changes
  // nothing.
  if (pending != 0) VX_TRY(m_alloc.MallocArray(pending, &words));
  for (uint32_t i = 0; i < pending; ++i) words[i] = vx_GetU32LE(buffer + kSlmModHeaderBytes + 4 * size_t{i});
  Error e = m_static->AddModificationBuffer(staticPart, s);
  if (!e) e = m_user->AddModificationBuffer(userPart, u);
  if (e) {
    m_alloc.Free(words);
    return e;
  }
  // The object's own weights, flag and window are replaced only after both models have taken their
  // parts. Each weight sits in the low 16 bits of its 32-bit field, as it was written.
  m_staticWeight = static_cast<LmScore>(vx_GetU32LE(buffer + 8) & 0xFFFF);
  m_userWeight = static_cast<LmScore>(vx_GetU32LE(buffer + 12) & 0xFFFF);
  m_combining = vx_GetU32LE(buffer + 16) != 0;
  m_alloc.Free(m_pending);
  m_pending = words;
  m_pendingCount = m_pendingAlloc = pending;
  return kOk;
}

}  // namespace orvex

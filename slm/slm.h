// The statistical language model the decoder queries: the static model of
// the buffer joined with the user-adaptation model. Until an adaptation has
// been made it answers with the static model alone; afterwards with the
// linear interpolation of both (static 2/3, user 1/3), formed in the cost
// domain through a log-add table. Adaptation words collect in a window over
// the newest 65535 words. The modification buffer saves user words, the
// adapted model and the window, so that a fresh model over the same buffer
// can be restored.
#ifndef ORVEX_SLM_SLM_H
#define ORVEX_SLM_SLM_H

#include <cstddef>
#include <cstdint>

#include "platform/allocator.h"
#include "platform/error.h"
#include "platform/object.h"
#include "slm/islm.h"
#include "slm/slm_modif.h"
#include "slm/slm_static.h"

namespace orvex {

inline constexpr uint32_t kSlmPendingCapacity = 65535;
inline constexpr uint32_t kSlmCombineEntries = 80;
// round(20 ln(1 + e^(-d / 20))) for d = 0..79.
extern const uint16_t kCombineScoreTable[kSlmCombineEntries];
inline constexpr uint32_t kSlmModHeaderBytes = 24;

// Log-add of two weighted costs; 0 and the missing marker stand for no score.
LmScore SLM_CombineScores(LmScore a, LmScore b);

class SLM : public Object, public ISLM {
 public:
  static Error ConFromBuffer(OOCAllocator& mem, OOCAllocator& alloc, const uint8_t* buffer, size_t size,
                             OOCAllocator* bufferOwner, SLM** out);
  explicit SLM(OOCAllocator& alloc) : m_alloc(alloc) {}
  ~SLM() override;
  Error Init(const uint8_t* buffer, size_t size, OOCAllocator* bufferOwner);

  Error GetProb(uint32_t word, LmScore* out) override;
  Error GetProbWithHistory(uint32_t word, const uint32_t* history, int32_t n, LmScore* out) override;
  Error SetHistory(const uint32_t* history, int32_t n, uint32_t* changed) override;
  Error AddWord(uint32_t word, uint32_t classId) override;
  Error AddWordByWordId(uint32_t word, uint32_t templateWord) override;
  Error AdaptLMFromOrthography(const uint32_t* words, uint32_t count) override;
  Error DoAdaptation() override;
  Error GetModificationBuffer(uint8_t* buffer, uint32_t* size) override;
  Error AddModificationBuffer(const uint8_t* buffer, uint32_t size) override;

  // Forgets an added word in both models (undoing a failed addition).
  void RemoveAddedWord(uint32_t word) {
    m_static->RemoveAddedWord(word);
    m_user->RemoveAddedWord(word);
  }

  bool Combining() const { return m_combining; }
  LmScore StaticWeight() const { return m_staticWeight; }
  LmScore UserWeight() const { return m_userWeight; }
  uint32_t PendingCount() const { return m_pendingCount; }
  const uint32_t* PendingWords() const { return m_pending; }
  SLMStatic& Static() { return *m_static; }
  SLMModif& User() { return *m_user; }

 private:
  LmScore Combine(LmScore s, LmScore u) const;

  OOCAllocator& m_alloc;
  SLMStatic* m_static = nullptr;
  SLMModif* m_user = nullptr;
  LmScore m_staticWeight = 0, m_userWeight = 0;
  bool m_combining = false;
  uint32_t* m_pending = nullptr;
  uint32_t m_pendingCount = 0, m_pendingAlloc = 0;
};

}  // namespace orvex

#endif

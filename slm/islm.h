// The operation table shared by the language models: the static model, the
// user model and the joined model that answers with both. Histories are word
// ids oldest first; word id 0 stands for no word and cuts the history.
#ifndef ORVEX_SLM_ISLM_H
#define ORVEX_SLM_ISLM_H

#include <cstdint>

#include "platform/error.h"
#include "slm/slm_data.h"

namespace orvex {

// First index in [0, n) whose key is not below key, for ascending keys
// given by keyAt(i).
template <class KeyAt>
uint32_t SlmLowerBound(uint32_t n, uint32_t key, KeyAt keyAt) {
  uint32_t lo = 0, hi = n;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (keyAt(mid) < key)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

class ISLM {
 public:
  // Score of a word after the current history.
  virtual Error GetProb(uint32_t word, LmScore* out) = 0;
  // Score after an explicit history; the current history is not touched.
  virtual Error GetProbWithHistory(uint32_t word, const uint32_t* history, int32_t n, LmScore* out) = 0;
  // Makes a history current; *changed (may be null) is 1 when it changed.
  virtual Error SetHistory(const uint32_t* history, int32_t n, uint32_t* changed) = 0;
  virtual Error AddWord(uint32_t word, uint32_t classId) = 0;
  virtual Error AddWordByWordId(uint32_t word, uint32_t templateWord) = 0;
  virtual Error AdaptLMFromOrthography(const uint32_t* words, uint32_t count) = 0;
  virtual Error DoAdaptation() = 0;
  // With a null buffer or a too small *size, reports the size needed.
  virtual Error GetModificationBuffer(uint8_t* buffer, uint32_t* size) = 0;
  virtual Error AddModificationBuffer(const uint8_t* buffer, uint32_t size) = 0;

 protected:
  ~ISLM() = default;
};

}  // namespace orvex

#endif

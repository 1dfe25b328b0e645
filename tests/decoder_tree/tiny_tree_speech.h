// Speech for the tree-context recognizer tests over the tiny model: frames
// from the model's means plus seeded noise along "sil w sil", where w is
// spoken as two of the model's tied states, then closing frames of
// trailing silence until the recognizer has stopped.
#ifndef ORVEX_TESTS_DECODER_TREE_TINY_TREE_SPEECH_H
#define ORVEX_TESTS_DECODER_TREE_TINY_TREE_SPEECH_H

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "acmod/acmod_test_util.h"
#include "recognizer/recognizer.h"

namespace orvex {

inline void SpeakSilWordSil(Recognizer* rec, const std::vector<uint32_t>& silK, uint32_t k0, uint32_t k1) {
  constexpr uint32_t kDims = 24;
  std::mt19937 rng(5);
  auto acquire = [&](uint32_t k, uint8_t closing) {
    uint8_t frame[kDims + 1];
    for (uint32_t d = 0; d < kDims; ++d)
      frame[d] = static_cast<uint8_t>(TinyAcModBuilder::Mean(k, 0, d) + static_cast<int>(rng() % 7) - 3);
    frame[kDims] = closing;
    uint32_t finish = 0, pending = 0;
    ChainEventRecord ev{};
    EXPECT_FALSE(rec->Acquisit(frame, kDims + 1, &finish, &ev, &pending)) << err_LastInfo().text;
  };
  for (uint32_t k : silK)
    for (int f = 0; f < 3; ++f) acquire(k, 0x80);
  for (uint32_t k : {k0, k1})
    for (int f = 0; f < 5; ++f) acquire(k, 0x80);
  for (uint32_t k : silK)
    for (int f = 0; f < 3; ++f) acquire(k, 0x80);
  for (int f = 0; f < 200 && rec->GetState() == VX_RECSTATE_RECOGNIZING; ++f) acquire(silK.back(), 2);
}

}  // namespace orvex

#endif

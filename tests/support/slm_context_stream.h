// Statistical-LM context streams for tests: a toy lexicon (words with their
// pronunciations as speech units; words without any are the category words
// at the tail), a unigram language model over its words, prefilter rows, the
// tree's word lists and the dictionary, written with the project's own
// writers into one context stream over a given acoustic model. Broken
// streams come from the plan's overrides.
#ifndef ORVEX_TESTS_SUPPORT_SLM_CONTEXT_STREAM_H
#define ORVEX_TESTS_SUPPORT_SLM_CONTEXT_STREAM_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "interfaces/iacmod.h"

namespace orvex {

struct SlmCtxWord {
  std::string text;
  std::vector<std::vector<uint16_t>> prons;  // none: a category word
};

struct SlmCtxPlan {
  std::vector<SlmCtxWord> words;  // by word id; word 0 is the silence word
  uint32_t treeType = 0;
  uint16_t rootUnit = 0, boundaryUnit = 0, wordStartUnit = 0;
  uint32_t categories = 2;                 // prefilter width K
  uint8_t contextFlag = 0;                 // the tree's HMMs are context-dependent
  std::map<uint32_t, uint32_t> params;     // the parameter section
  bool strings = true;                     // a flat strings section
  std::string poolSignature;               // non-empty: depends on that string pool
  uint32_t blockType = 0x196C1730u, version = 0x20000u;
  std::vector<uint32_t> omit, twice;       // sections left out or written twice
  // Replaces a section's bytes (for out-of-range contents).
  std::map<uint32_t, std::vector<uint8_t>> replace;
};

// Invented non-zero decoder values: the stored defaults (mostly 0) would
// collapse every beam.
std::map<uint32_t, uint32_t> SlmCtxTestParams();

// Five ordinary words and two categories: "<sil>", "a", "ab", "ba", "bb"
// (two pronunciations, one shared with "ab"), then "$NAME" and "$CITY".
SlmCtxPlan SmallSlmPlan();

// The cost the unigram model gives every word of the plan (ARPA log10 of
// 1 / (word count - 1), as a cost).
int16_t SlmCtxUnigramCost(const SlmCtxPlan& plan);

std::vector<uint8_t> SlmContextStreamBytes(IAcMod* acmod, const SlmCtxPlan& plan);

}  // namespace orvex

#endif

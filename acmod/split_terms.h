// Splitting of terminals into word terminals: the orthography is cut at
// splitting characters (or blanks), each phonetic transcription at its word
// markers ("__", "##", then "_"), and when both give the same number of
// words every word becomes a terminal with its share of each transcription.
// Also deep copies of terminal sequences.
//
// An output sequence is one block: a leading record that holds the number
// of terminals, then the terminals; every orthography, transcription array
// and transcription text is a separate allocation owned by the block.
#ifndef ORVEX_ACMOD_SPLIT_TERMS_H
#define ORVEX_ACMOD_SPLIT_TERMS_H

#include <cstdint>

#include "interfaces/icontext.h"
#include "platform/object.h"

namespace orvex {

// Decides about a word whose phonetic share is empty or only a boundary
// marker: 1 keeps the share, 0 drops it.
using SplitCallback = int (*)(const char* word, void* data);

constexpr uint32_t kSplitDropDuplicates = 1u;
constexpr uint32_t kSplitDropEmptyTerminals = 2u;

class SplitTerms : public Object {
 public:
  explicit SplitTerms(OOCAllocator* own) : m_pAlloc(own) {}
  ~SplitTerms() override = default;

  Error FetchSplitTermSeq2(const VX_TERMINAL* terminals, uint32_t count, const char* splitChars, uint32_t flags,
                           SplitCallback callback, void* data, VX_TERMINAL** out, uint32_t* outCount);
  // Flags 1 and a callback that drops such shares when dropUnsure is set,
  // else flags 0 and one that keeps them.
  Error FetchSplitTermSeq(const VX_TERMINAL* terminals, uint32_t count, const char* splitChars, bool dropUnsure,
                          VX_TERMINAL** out, uint32_t* outCount);
  Error CopyTermSeq(const VX_TERMINAL* terminals, uint32_t count, VX_TERMINAL** out, uint32_t* outCount);
  void ReturnSplitTermSeq(VX_TERMINAL* records);

  struct Fragment {
    char* text;
    uint32_t size;  // with its NUL
    uint32_t word;
  };
  struct Words;
  struct Output;

 private:
  Error SplitOne(const VX_TERMINAL& t, const char* splitChars, uint32_t flags, SplitCallback callback, void* data,
                 Output& out);
  Error CopyOne(const VX_TERMINAL& t, Output& out);
  Error OrthographicWords(const char* orth, const char* splitChars, Words* w);
  Error Cut(const char* text, uint32_t len, bool secondCut, Fragment** parts, uint32_t* n);

  OOCAllocator* m_pAlloc;
};

}  // namespace orvex

#endif

// ARPA-to-SLM writer for tests and tools: reads a back-off model of order
// <= 3 in ARPA text form and writes the language-model buffer the reader
// loads in place. Word ids and LM ids follow the order of the unigrams (the
// i-th unigram is word id i + 1 and LM id i + 1; word id 0 is outside the
// model). Scores are costs round(-20 ln p); bigram and trigram scores and
// trigram back-off weights go through code tables of at most 255 values,
// exact when the distinct values fit. Every context that has trigrams gets
// a trigram back-off code (0 when the file omits it), and a history without
// bigrams gets back-off 0.
#ifndef ORVEX_TESTS_SUPPORT_SLM_WRITER_H
#define ORVEX_TESTS_SUPPORT_SLM_WRITER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "slm_index_writer.h"

namespace orvex {

struct ArpaModel {
  std::vector<std::string> words;  // unigram order
  std::map<std::string, uint32_t> ids;
  // Log10 probabilities and back-off weights by LM-id tuple.
  std::map<std::vector<uint16_t>, double> prob, backoff;
  int order = 0;
};

// Parses ARPA text; throws std::runtime_error on malformed input.
ArpaModel ParseArpa(const std::string& text);

// Cost of a log10 value, clamped below the missing-entry marker.
int16_t SlmCostOfLog10(double log10p);

// A class model beside the word n-grams: where a word bigram is missing the
// reader estimates P(class of w | class of h) P(w | class of w). Log10
// values; classes are numbered from 1.
struct SlmClassModel {
  std::vector<uint32_t> classToWord;  // word id of each class id (block 0x10041)
  std::vector<uint16_t> wordClass;    // class of each word id (0: none)
  std::vector<double> inClass;        // P(w | class of w) per word id (NAN: none)
  std::vector<double> classUnigram, classBackoff;  // per class, index class - 1
  std::map<SlmKey<2>, double> classBigram;         // (history class, word class)
};

struct SlmWriterOptions {
  bool bigramMatrix = false;  // bigram index as a matrix instead of compressed
  SlmIndexOptions bigram, backoff, trigram;
  uint32_t maxCodes = 255;  // values per code table
  const SlmClassModel* classes = nullptr;  // a class model; null: a word model
};

std::vector<uint8_t> SlmWriteBuffer(const ArpaModel& m, const SlmWriterOptions& opt = {});

// N-grams by word tuple: log10 probability and back-off weight (NAN: none).
using SlmGrams = std::map<std::vector<int>, std::pair<double, double>>;
std::string SlmArpaText(const SlmGrams (&g)[3], const std::function<std::string(int)>& name);

// A random back-off model of n words w1..wn in ARPA text. Some bigram
// contexts get no back-off weight although they have trigrams, some words
// have no bigrams at all.
std::string SlmRandomArpa(uint32_t seed, int n);

// Three words a, b, c with the bigrams (a, b), (b, c) and the trigram
// (a, b, c); a and b have back-off weights, so does the context (a, b).
extern const char* const kSlmSmallArpa;

// Offset of the header (id, size) of block id in a buffer; throws when the
// buffer has no such block.
size_t SlmBlockAt(const std::vector<uint8_t>& b, uint32_t id);

}  // namespace orvex

#endif

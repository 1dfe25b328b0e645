// The first pass's outcome as the matcher's application reads it: a
// spelled-letters result and an N-best result of the first pass's word
// sequence. The give-results adapter of the public matcher callbacks
// hands both to the application under handles of their own.
#ifndef ORVEX_SECONDPASS_MATCHER_CB_MATCHER_RESULTS_H
#define ORVEX_SECONDPASS_MATCHER_CB_MATCHER_RESULTS_H

#include "platform/allocator.h"
#include "platform/error.h"

namespace orvex {

class IContext;
class IResult;
class NBestResult;
struct FSTNBestResult;

// Letter scores of the segments made from an N-best first pass.
constexpr uint32_t kMatcherLetterScore = 10000;

// The spelled-letters form of a first-pass result, with one reference for
// the caller. An N-best result gives a new spelled-letters result from its
// best hypothesis, one segment per word, whose one letter is the word's
// id (as the letter's user id) and orthography, scored kMatcherLetterScore,
// over the word's frames; a spelled-letters result is itself, with one
// more reference. Any other result is an argument error "firstPass".
Error MakeMatcherLettersResult(OOCAllocator& mem, IResult* firstPass, IResult** out);

// An N-best result of one hypothesis with one word per record of the
// sequence (id the record's label, its frames as times in both units, its
// kind as the word's marker state; the sequence's total cost as score),
// then given the application's terms by the FST transform of
// transformArg (skipped when that is null). One reference for the caller.
Error MakeMatcherNBestResult(OOCAllocator& mem, const FSTNBestResult* sequence, IContext* transformArg,
                             NBestResult** out);

}  // namespace orvex

#endif

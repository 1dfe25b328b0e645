/* What the example programs share: the application's heap (counted, so that
 * each program can check that the engine gave every block back), starting
 * and stopping the components, loading a model or a context from a file,
 * reading a 16-bit mono WAV file, and one recognition of samples held in
 * memory through a single-thread recognizer. Each example is a complete
 * program over the public headers alone. */
#ifndef EXAMPLE_COMMON_H
#define EXAMPLE_COMMON_H

#include <stddef.h>
#include <stdint.h>

#include "orvex/vx_platform.h"

/* The heap every example hands the engine, and its count of blocks out. */
extern const VX_HEAP_INTERFACE ex_heap;
extern long ex_heap_live;

/* Prints "FN failed: <kind>: <text>" from the last error's details and
 * returns err, so that a caller can write return ex_fail("vx_X", err). */
VX_ERROR ex_fail(const char* fn, VX_ERROR err);

/* The base and speech-recognition components of one session. */
typedef struct ExSession {
  VX_HCOMPONENT hBase;
  VX_HCOMPONENT hAsr;
} ExSession;
VX_ERROR ex_start(ExSession* s);
/* Terminates both components (closing what is left open on them) and
 * returns 1 when the heap got every block back, else 0. */
int ex_stop(ExSession* s);

/* An acoustic model, and a context for it, read from files. */
VX_ERROR ex_load_acmod(const ExSession* s, const char* path, VX_HOBJ* phAcMod);
VX_ERROR ex_load_ctx(const ExSession* s, const char* path, VX_HOBJ hAcMod, VX_HOBJ* phCtx);

/* A word file: lines "orthography TAB transcription [TAB transcription...]"
 * ('#' starts a comment), transcriptions in the model's alphabet, such as
 * tools/default-model/speech/command.words. The first transcription of each
 * word is kept. */
#define EX_MAX_WORDS 64
#define EX_MAX_TEXT 64
typedef struct ExLexicon {
  char orthography[EX_MAX_WORDS][EX_MAX_TEXT];
  char transcription[EX_MAX_WORDS][EX_MAX_TEXT];
  int n;
} ExLexicon;
/* Returns 0 when the file cannot be read or holds no word. */
int ex_read_lexicon(const char* path, ExLexicon* lex);
/* The word's index in the lexicon, or -1 (and a message) when it is not in
 * it. */
int ex_find_word(const ExLexicon* lex, const char* word);
/* Adds the words of the blank-separated text to the word list as one
 * alternative, the user id userId on its last word. */
VX_ERROR ex_list_add_phrase(VX_HOBJ hList, const ExLexicon* lex, const char* text, uint32_t userId);

/* A 16-bit PCM mono WAV file: its samples (free() them) and rate. Returns 0
 * and prints why when the file cannot be taken. */
int ex_read_wav(const char* path, int16_t** pSamples, size_t* pCount, uint32_t* pRate);

/* Called once per result, inside the event callback that announced it, with
 * the recognizer (for calls such as vx_RecSetAdaptationResult); the result
 * handle is closed after the call unless the callback keeps it (takes it
 * and leaves the null handle). Returns 0 to go on. */
typedef VX_ERROR (*ExResultFn)(void* user, VX_HOBJ hRec, VX_HOBJ* phResult);

/* Recognises the samples with the contexts: a single-thread recognizer for
 * the rate, its front end configured for the model, the contexts added,
 * one Process call, the contexts removed and the recognizer closed.
 * params holds nbrParams pairs (id, value) set on the recognizer first. */
VX_ERROR ex_recognize(const ExSession* s, VX_HOBJ hAcMod, const VX_HOBJ* ctxs, uint32_t nbrCtxs,
                      const int16_t* samples, size_t count, uint32_t rate, const uint32_t* params,
                      uint32_t nbrParams, ExResultFn onResult, void* user);

/* The best hypothesis' words of an N-best result into buf ("" when it has
 * none). */
VX_ERROR ex_best_words(VX_HOBJ hNBestResult, char* buf, size_t size);

#endif

// asr-recognize: audio files in, the engine's N-best JSON out. Built on the
// installed C API alone (include/orvex/*.h and the shared library) and
// libsndfile, so that it shows what an application needs to do: start the
// components, load an acoustic model and a context, create a single-thread
// recognizer for the file's rate, add the context, hand it the audio block
// by block from the audio-in callbacks and take each result inside the event
// callback.
//
// Exit codes: 0 success, 2 usage error (also an option value the context
// refuses), 3 input error (a file that cannot be read, is too large, or whose
// rate or format the model cannot take; a model the recognizer cannot run),
// 4 engine error (a vx_ function failed; stderr names it and gives the
// engine's text).
#include <sndfile.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "orvex/vx_acmod.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_audio.h"
#include "orvex/vx_context.h"
#include "orvex/vx_fx.h"
#include "orvex/vx_platform.h"
#include "orvex/vx_result.h"
#include "orvex/vx_stream.h"
#include "modelkit/pronounce.h"

#ifdef VX_HAVE_DEFAULT_MODEL
#include "default_model_data.h"
#endif

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;
constexpr int kExitInput = 3;
constexpr int kExitEngine = 4;

// The histogram limit of a word list. The engine's own estimate for a
// context allows ten hypotheses per branch of its widest state, which for a
// list is every word: past a hundred words or so it hardly prunes, and a
// frame costs more the longer the list. Five hundred finds the same words
// on lists of 26 to 50,000 words (104 single words of four espeak-ng voices;
// one more at 50,000) in a fraction of the time (bench/list_eval.md).
constexpr uint32_t kListHistogram = 500;
// Samples per block handed to the recognizer, and per read from the file.
constexpr uint32_t kBlockFrames = 1024;
// The most the tool reads of a model, a context and a word list: a larger
// one is refused (a device such as /dev/zero would never end).
constexpr size_t kMaxModelBytes = size_t{64} << 20;
constexpr size_t kMaxContextBytes = size_t{64} << 20;
constexpr size_t kMaxWordListBytes = size_t{4} << 20;

const char kHelp[] =
    "usage: asr-recognize [--model F] [--context F | --words F [--units F]]\n"
    "                     [--nbest N] [--trailing-silence MS] [--param ID=VALUE]...\n"
    "                     [--ctx-param ID=VALUE]... [--channel N] FILE...\n"
    "\n"
    "Recognises each audio FILE ('-' reads standard input) and prints one JSON\n"
    "object per file: {\"file\", \"rate\", \"duration\" (ms), \"results\": [the\n"
    "engine's N-best JSON documents]}: one result for the file, or with\n"
    "--trailing-silence one per utterance.\n"
    "\n"
    "  --model F      acoustic model stream (default: the built-in model)\n"
    "  --context F    compiled context stream (default: the built-in grammar)\n"
    "  --words F      word list: UTF-8 lines 'orthography TAB transcription\n"
    "                 [TAB another]', '#' starts a comment (but '#' TAB is\n"
    "                 the word '#'); with --units also lines of a plain word\n"
    "  --units F      the model's unit table ('SYMBOLS TAB espeak-ng phoneme'\n"
    "                 lines): plain words of --words are pronounced by\n"
    "                 espeak-ng (US English) in the model's units, and a word\n"
    "                 with a phoneme the model lacks is refused with it\n"
    "  --nbest N      keep at most N hypotheses (the context says how many it\n"
    "                 can keep: 1 to 1000 for its usual kinds)\n"
    "  --trailing-silence MS\n"
    "                 continuous listening: an utterance ends after MS (100 to\n"
    "                 5000) of trailing silence and the next one starts, so a\n"
    "                 long file gives one result per utterance\n"
    "  --param ID=V   set parameter ID (hex) to V on the recognizer (its own\n"
    "                 and its front end's, VX_PARAM_REC_* and VX_FX_PARAM_*)\n"
    "  --ctx-param ID=V\n"
    "                 set parameter ID (hex) to V on the context (VX_PARAM_CTX_*)\n"
    "  --channel N    take channel N (from 1) of a multi-channel file instead\n"
    "                 of mixing all channels down\n"
    "  --help         this text\n"
    "\n"
    "The built-in model knows the listed commands only, in US English, and\n"
    "was trained on synthetic voices only (espeak-ng, flite's awb, festival's\n"
    "ked_diphone): one word of zero ... nine, oh, yes, no, stop, go, up, down,\n"
    "on, off, left, right, next, back, start, cancel, help, or a string of 3\n"
    "to 7 digits (zero ... nine, oh).\n"
    "Rejection: take a file's result as said when .results[0]._hypotheses[0]\n"
    "._conf is at least 5854 (no hypothesis: nothing said). With the built-in\n"
    "model that keeps 95% of held-out in-grammar utterances and lets 79% of\n"
    "the out-of-grammar input through (other speech, tones, noise).\n"
    "The keypad-tone model (DTMF keys 0-9, *, #, A-D) is a sample of the\n"
    "build: --model <build>/tools/default-model/keypad.acmod --context\n"
    "<build>/tools/default-model/keypad.ctx.\n"
    "Files are read with libsndfile (WAV, FLAC, Ogg/Vorbis, AIFF, ...) and\n"
    "converted to 16-bit; the model's rate and the higher rates 22050, 32000,\n"
    "44100 and 48000 Hz (down to a 16 kHz model) are taken, any other is\n"
    "refused with a sox command that converts the file.\n"
    "A model or a context may have at most 64 MiB, a word list 4 MiB.\n"
    "\n"
    "Exit codes: 0 success, 2 usage error (also an option value the context\n"
    "refuses), 3 input error (a file that cannot be read or used, a model the\n"
    "recognizer cannot run), 4 engine error.\n";

// ---- errors ----------------------------------------------------------------

struct Failure {
  int code = kExitOk;
  std::string message;
};

Failure Usage(const std::string& m) { return {kExitUsage, m}; }
Failure Input(const std::string& m) { return {kExitInput, m}; }

// The engine's failure of the named function, with its last error's text.
Failure Engine(const char* function, VX_ERROR err) {
  VX_ERROR_INFO info;
  std::memset(&info, 0, sizeof(info));
  (void)vx_ErrorGetLastInfo(&info);
  static const char* const kKinds[] = {"error",          "argument error", "data error",      "state error",
                                       "in-use error",   "version error",  "internal error",  "not supported",
                                       "limit reached",  "out of memory",  "inconsistency",   "callback error",
                                       "character error"};
  const uint32_t kind = vx_ErrorGetKind(err);
  const char* kindName = kind < sizeof(kKinds) / sizeof(kKinds[0]) ? kKinds[kind] : "error";
  char line[600];
  const bool details = info.code == err;
  std::snprintf(line, sizeof(line), "%s failed: %s%s%s (error 0x%08" PRIX32 ")", function, kindName,
                details && info.text[0] != 0 ? ": " : "", details ? info.text : "", static_cast<uint32_t>(err));
  if (details && info.stateId != 0) {
    const size_t used = std::strlen(line);
    std::snprintf(line + used, sizeof(line) - used, " in state 0x%08" PRIX32, info.stateId);
  }
  return {kExitEngine, line};
}

#define VX_CALL(fn, args)                   \
  do {                                      \
    VX_ERROR vx_call_err_ = fn args;        \
    if (vx_call_err_ != VX_OK) return Engine(#fn, vx_call_err_); \
  } while (0)

// ---- heap ------------------------------------------------------------------

// The process heap, counted: the engine must give every block back. For
// tests, ASR_RECOGNIZE_HEAP_FAIL_AT=N makes the N-th request (from 1) fail,
// so that a sweep over N reaches every allocation; ASR_RECOGNIZE_HEAP_COUNT
// prints the number of requests at the end.
struct Heap {
  uint64_t calls = 0, failAt = 0;
  long live = 0;
  bool Refuse() { return ++calls == failAt; }
};
Heap gHeap;

void* HeapMalloc(void* inst, size_t size) {
  Heap* h = static_cast<Heap*>(inst);
  if (h->Refuse()) return nullptr;
  void* p = std::malloc(size);
  if (p != nullptr) ++h->live;
  return p;
}
void* HeapCalloc(void* inst, size_t count, size_t size) {
  Heap* h = static_cast<Heap*>(inst);
  if (h->Refuse()) return nullptr;
  void* p = std::calloc(count, size);
  if (p != nullptr) ++h->live;
  return p;
}
void* HeapRealloc(void* inst, void* old, size_t size) {
  Heap* h = static_cast<Heap*>(inst);
  if (h->Refuse()) return nullptr;
  void* p = std::realloc(old, size);
  if (p != nullptr && old == nullptr) ++h->live;
  return p;
}
void HeapFree(void* inst, void* p) {
  if (p != nullptr) --static_cast<Heap*>(inst)->live;
  std::free(p);
}
const VX_HEAP_INTERFACE kHeap = {HeapMalloc, HeapCalloc, HeapRealloc, HeapFree};

// ---- options ---------------------------------------------------------------

struct Options {
  std::string model, context, words, units;
  uint32_t nbest = 0;  // 0: the context's own
  std::vector<std::pair<uint32_t, uint32_t>> params, ctxParams;
  uint32_t trailingSilence = 0;  // 0: one utterance per file
  uint32_t channel = 0;          // 0: mix down
  std::vector<std::string> files;
  bool help = false;
};

bool ParseU32(const std::string& s, int base, uint32_t* out) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(s.c_str(), &end, base);
  if (errno != 0 || end == nullptr || *end != 0 || v > 0xFFFFFFFFull || s[0] == '-') return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

Failure ParseArgs(int argc, char** argv, Options* o) {
  bool onlyFiles = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (onlyFiles || a == "-" || a.empty() || a[0] != '-') {
      o->files.push_back(a);
      continue;
    }
    if (a == "--") {
      onlyFiles = true;
      continue;
    }
    if (a == "--help" || a == "-h") {
      o->help = true;
      continue;
    }
    std::string name = a, value;
    size_t eq = a.find('=');
    bool inlineValue = a.compare(0, 2, "--") == 0 && eq != std::string::npos && a.compare(0, 8, "--param=") != 0 &&
                       a.compare(0, 12, "--ctx-param=") != 0;
    if (inlineValue) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
    }
    const bool known = name == "--model" || name == "--context" || name == "--words" || name == "--nbest" ||
                       name == "--param" || name == "--ctx-param" || name == "--trailing-silence" ||
                       name == "--channel" || name == "--units";
    if (!known) return Usage("unknown option '" + a + "'");
    if (!inlineValue) {
      if (i + 1 >= argc) return Usage("option '" + name + "' needs a value");
      value = argv[++i];
    }
    if (name == "--model") {
      o->model = value;
    } else if (name == "--context") {
      o->context = value;
    } else if (name == "--words") {
      o->words = value;
    } else if (name == "--units") {
      o->units = value;
    } else if (name == "--nbest") {
      if (!ParseU32(value, 10, &o->nbest) || o->nbest == 0) return Usage("--nbest takes a positive number");
    } else if (name == "--channel") {
      if (!ParseU32(value, 10, &o->channel) || o->channel == 0) return Usage("--channel takes a channel number from 1");
    } else if (name == "--trailing-silence") {
      // The context checks the range; 0 would mean no limit at all.
      if (!ParseU32(value, 10, &o->trailingSilence) || o->trailingSilence == 0)
        return Usage("--trailing-silence takes milliseconds, 100 to 5000");
    } else {
      size_t at = value.find('=');
      uint32_t id = 0, v = 0;
      std::string idText = at == std::string::npos ? "" : value.substr(0, at);
      if (idText.compare(0, 2, "0x") == 0 || idText.compare(0, 2, "0X") == 0) idText = idText.substr(2);
      if (at == std::string::npos || !ParseU32(idText, 16, &id) || !ParseU32(value.substr(at + 1), 0, &v))
        return Usage(name + " takes ID=VALUE with a hexadecimal id, for example " + name +
                     (name == "--param" ? " 2B7CEBF1=1" : " 214C4D1A=500"));
      (name == "--param" ? o->params : o->ctxParams).emplace_back(id, v);
    }
  }
  if (o->help) return {};
  if (!o->context.empty() && !o->words.empty()) return Usage("give --context or --words, not both");
  if (!o->units.empty() && o->words.empty()) return Usage("--units goes with --words");
  if (o->files.empty()) return Usage("no audio file given");
  return {};
}

// ---- JSON output -----------------------------------------------------------

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof(esc), "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// ---- audio -----------------------------------------------------------------

// One open audio file: libsndfile converts every format to 16-bit samples;
// a multi-channel file gives one channel or the mean of all.
struct AudioFile {
  SNDFILE* file = nullptr;
  SF_INFO info{};
  uint32_t channel = 0;            // 0: mix
  std::vector<float> interleaved;    // one read's samples, in [-1, 1]
  std::vector<int16_t> block;        // the block lent to the recognizer
  uint64_t framesRead = 0;
  bool ended = false;
  Failure failure;  // an input error found while reading

  ~AudioFile() {
    if (file != nullptr) sf_close(file);
  }
};

// The rates the recognizer takes for a model of rate modelRate: the model's
// own (11025 is taken as 11000) and the higher rates the subsampler converts
// from (22050 and 44100 as 22000 and 44000). 0: refused.
uint32_t NominalRate(uint32_t fileRate, uint32_t modelRate) {
  static const uint32_t kHigher[] = {16000, 22000, 32000, 44000, 48000};
  uint32_t nominal = fileRate == 11025 ? 11000 : fileRate == 22050 ? 22000 : fileRate == 44100 ? 44000 : fileRate;
  if (nominal == modelRate) return nominal;
  for (uint32_t r : kHigher)
    if (r == nominal && r > modelRate) return nominal;
  return 0;
}

Failure OpenAudio(const std::string& path, uint32_t channel, AudioFile* a) {
  a->info = SF_INFO{};
  if (path == "-") {
    a->file = sf_open_fd(0, SFM_READ, &a->info, 0);
  } else {
    a->file = sf_open(path.c_str(), SFM_READ, &a->info);
  }
  if (a->file == nullptr) return Input(path + ": cannot be read as audio: " + sf_strerror(nullptr));
  // libsndfile reads what is there of a file whose header claims more (or
  // less) than the file holds, and notes it in its log: such a file is
  // damaged, whatever could be read of it.
  char log[4096] = {0};
  sf_command(a->file, SFC_GET_LOG_INFO, log, sizeof(log));
  for (const char* line = log; *line != 0;) {
    const char* end = std::strchr(line, '\n');
    const std::string text(line, end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line));
    if (text.find("should be") != std::string::npos)
      return Input(path + ": the header does not match the file (damaged or truncated): " + text);
    line = end != nullptr ? end + 1 : line + text.size();
  }
  if (a->info.channels <= 0) return Input(path + ": the file has no channels");
  if (a->info.samplerate <= 0) return Input(path + ": the file has no sample rate");
  if (channel > static_cast<uint32_t>(a->info.channels))
    return Input(path + ": --channel " + std::to_string(channel) + " but the file has " +
                 std::to_string(a->info.channels) + " channel(s)");
  if (a->info.seekable && a->info.frames == 0) return Input(path + ": the file holds no audio");
  a->channel = channel;
  a->interleaved.resize(static_cast<size_t>(kBlockFrames) * static_cast<size_t>(a->info.channels));
  a->block.resize(kBlockFrames);
  return {};
}

// Reads the next block of mono samples into a->block; 0 at the end. A read
// error, or an end before the frame count the header claims, is an input
// error kept in a->failure.
uint32_t ReadBlock(AudioFile* a, const std::string& path) {
  if (a->ended) return 0;
  // Read as normalised floats and converted here: libsndfile's own float to
  // 16-bit conversion of floating-point files gave silence.
  sf_count_t n = sf_readf_float(a->file, a->interleaved.data(), kBlockFrames);
  if (n < 0) n = 0;
  const int err = sf_error(a->file);
  if (err != SF_ERR_NO_ERROR) {
    a->failure = Input(path + ": read error: " + sf_strerror(a->file));
    a->ended = true;
    return 0;
  }
  if (n == 0) {
    a->ended = true;
    // A seekable file knows its frame count: ending before it is a truncation.
    if (a->info.seekable && a->info.frames > 0 && static_cast<sf_count_t>(a->framesRead) < a->info.frames) {
      a->failure = Input(path + ": the file is truncated: " + std::to_string(a->framesRead) + " of " +
                         std::to_string(static_cast<long long>(a->info.frames)) + " frames could be read");
    }
    return 0;
  }
  const int ch = a->info.channels;
  for (sf_count_t i = 0; i < n; ++i) {
    const float* f = &a->interleaved[static_cast<size_t>(i) * static_cast<size_t>(ch)];
    double v = 0;
    if (a->channel != 0) {
      v = f[a->channel - 1];
    } else {
      for (int c = 0; c < ch; ++c) v += f[c];
      v /= ch;
    }
    // 16-bit samples come back exactly (libsndfile scales them by 1/32768).
    v = std::nearbyint(v * 32768.0);
    a->block[static_cast<size_t>(i)] = static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
  }
  a->framesRead += static_cast<uint64_t>(n);
  return static_cast<uint32_t>(n);
}

// ---- the recognition of one file --------------------------------------------

struct Run {
  AudioFile* audio = nullptr;
  const std::string* path = nullptr;
  VX_HOBJ hStrec{};
  VX_HCOMPONENT hAsr{};
  std::vector<std::string> results;
  Failure failure;  // the first failure inside a callback
};

VX_ERROR OnEvent(void* user, uint32_t kind, uint32_t) {
  Run* r = static_cast<Run*>(user);
  if ((kind & VX_EVENT_RESULT) == 0 || r->failure.code != kExitOk) return VX_OK;
  VX_HOBJ hResult = vx_GetNullObj();
  VX_ERROR err = vx_RecCreateResult(r->hStrec, &hResult);
  if (err != VX_OK) {
    r->failure = Engine("vx_RecCreateResult", err);
    return err;
  }
  const char* text = nullptr;
  err = vx_ResultFetchJSONText(hResult, &text);
  if (err != VX_OK) {
    r->failure = Engine("vx_ResultFetchJSONText", err);
  } else {
    r->results.emplace_back(text != nullptr ? text : "null");
    err = vx_ResultReturnJSONText(hResult, text);
    if (err != VX_OK) r->failure = Engine("vx_ResultReturnJSONText", err);
  }
  VX_ERROR closed = vx_ObjClose(&hResult);
  if (err == VX_OK && closed != VX_OK) {
    r->failure = Engine("vx_ObjClose", closed);
    err = closed;
  }
  return err;
}

VX_ERROR OnAdvance(void*, uint32_t* goOn) {
  *goOn = 1;
  return VX_OK;
}

const VX_STREC_EVENT_INTERFACE kEvents = {OnEvent, OnAdvance};

VX_ERROR OnStart(void*) { return VX_OK; }
VX_ERROR OnStop(void*) { return VX_OK; }
VX_ERROR OnHasData(void*, uint32_t* has) {
  *has = 1;
  return VX_OK;
}
// Reading fails: the audio ends here and the run reports the input error.
constexpr VX_ERROR kAudioReadFailed = 0x7FFF0001u;
VX_ERROR OnFetch(void* user, const void** frame, uint32_t* size) {
  Run* r = static_cast<Run*>(user);
  uint32_t n = ReadBlock(r->audio, *r->path);
  if (r->audio->failure.code != kExitOk) {
    *frame = nullptr;
    *size = 0;
    return kAudioReadFailed;
  }
  *frame = n != 0 ? static_cast<const void*>(r->audio->block.data()) : nullptr;
  *size = n * 2u;
  return VX_OK;
}
VX_ERROR OnReturn(void*, const void*) { return VX_OK; }
const VX_STREC_AUDIO_IN_INTERFACE kAudioIn = {OnStart, OnStop, OnHasData, OnFetch, OnReturn};

// ---- the engine -------------------------------------------------------------

struct Session {
  VX_HCOMPONENT hBase = vx_GetNullObj(), hAsr = vx_GetNullObj();
  VX_HOBJ hAcMod = vx_GetNullObj(), hCtx = vx_GetNullObj(), hFxConfig = vx_GetNullObj();
  uint32_t modelRate = 0;
  // The model's speaker profile as loaded (empty for a model without one):
  // it is put back before every file.
  std::vector<unsigned char> speakerProfile;

  ~Session() {
    (void)vx_ObjClose(&hFxConfig);
    (void)vx_ObjClose(&hCtx);
    (void)vx_ObjClose(&hAcMod);
    if (!vx_ComponentIsNull(hAsr)) (void)vx_ComponentTerminate(&hAsr);
    if (!vx_ComponentIsNull(hBase)) (void)vx_ComponentTerminate(&hBase);
  }
};

// Reads a whole file of at most cap bytes: a directory, a read error and a
// larger file (or a device that gives more) are input errors.
Failure ReadFileCapped(const std::string& path, size_t cap, const char* what, std::vector<unsigned char>* bytes) {
  bytes->clear();
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return Input(path + ": cannot be opened: " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return Input(path + ": is a directory, not a " + what);
  const Failure tooLarge = Input(path + ": larger than the " + std::to_string(cap >> 20) + " MiB a " + what +
                                 " may have");
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > cap) return tooLarge;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return Input(path + ": cannot be opened: " + std::strerror(errno));
  std::vector<unsigned char> chunk(size_t{1} << 16);
  Failure failure;
  for (;;) {
    const size_t n = std::fread(chunk.data(), 1, chunk.size(), f);
    if (n > cap - bytes->size()) {
      failure = tooLarge;
      break;
    }
    bytes->insert(bytes->end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    if (n < chunk.size()) {
      if (std::ferror(f) != 0) failure = Input(path + ": read error: " + std::strerror(errno));
      break;
    }
  }
  std::fclose(f);
  if (failure.code != kExitOk) bytes->clear();
  return failure;
}

// Opens a stream over a file's bytes (read into storage, which must outlive
// the stream) or, for an empty path, over the built-in bytes.
Failure OpenStream(const std::string& path, const unsigned char* builtIn, size_t builtInSize, const char* what,
                   size_t cap, std::vector<unsigned char>* storage, VX_STREAM_IN* in) {
  if (path.empty()) {
    if (builtIn == nullptr) return Usage(std::string("no built-in ") + what + " in this build: give --" + what);
    VX_CALL(vx_StreamInOpenMemory, (builtIn, builtInSize, &kHeap, &gHeap, in));
    return {};
  }
  Failure f = ReadFileCapped(path, cap, what, storage);
  if (f.code != kExitOk) return f;
  VX_CALL(vx_StreamInOpenMemory, (storage->data(), storage->size(), &kHeap, &gHeap, in));
  return {};
}

// The plain words of a word list given their units through the model's unit
// table (no table: the list as it is).
Failure PronounceWords(const std::string& path, const std::string& unitsPath, std::vector<unsigned char>* bytes) {
  if (unitsPath.empty()) return {};
  orvex::UnitTable units;
  std::string what, out;
  if (!orvex::ReadUnitTable(unitsPath, &units, &what) ||
      !orvex::PronouncePlainLines(std::string(bytes->begin(), bytes->end()), units, orvex::EspeakPhonemes, path, &out,
                                  &what))
    return Input(what);
  bytes->assign(out.begin(), out.end());
  return {};
}

// A word list: UTF-8 lines "orthography TAB transcription [TAB another]"
// in the model's alphabet, '#' comments and blank lines; each line is one
// word of the list. A line of '#' and a TAB is a word (the keypad's '#'
// key), not a comment. A line that cannot be used is reported by number.
Failure LoadWords(const std::string& path, const std::string& unitsPath, Session* e) {
  std::vector<unsigned char> bytes;
  Failure f = ReadFileCapped(path, kMaxWordListBytes, "word list", &bytes);
  if (f.code != kExitOk) return f;
  f = PronounceWords(path, unitsPath, &bytes);
  if (f.code != kExitOk) return f;
  std::vector<std::string> lines;
  std::string line;
  for (unsigned char c : bytes) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(c);
    }
  }
  if (!line.empty()) lines.push_back(line);
  VX_CALL(vx_CreateEmptyListCtx, (e->hAsr, e->hAcMod, VX_LISTCTX_STRINGS_NO_IDS, VX_USERID_RANGE_32, &e->hCtx));
  uint32_t words = 0;
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string text = lines[n];
    if (!text.empty() && text.back() == '\r') text.pop_back();
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos || (text[first] == '#' && text.compare(first, 2, "#\t") != 0)) continue;
    std::vector<std::string> fields;
    for (size_t at = 0;;) {
      const size_t tab = text.find('\t', at);
      fields.push_back(text.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    const std::string where = path + ":" + std::to_string(n + 1) + ": ";
    if (fields.size() < 2 || fields[0].empty()) return Input(where + "expected 'orthography TAB transcription'");
    std::vector<VX_TRANSCRIPTION> trans;
    for (size_t i = 1; i < fields.size(); ++i) {
      if (fields[i].empty()) return Input(where + "transcription " + std::to_string(i) + " is empty");
      trans.push_back(VX_TRANSCRIPTION{1, fields[i].c_str(), static_cast<uint32_t>(fields[i].size() + 1)});
    }
    VX_GRM_TERMINAL term{fields[0].c_str(), 0, words + 1, trans.data(), static_cast<uint32_t>(trans.size())};
    VX_GRM_ADD_STATUS status{};
    VX_ERROR err = vx_ListCtxAddTermSeq(e->hCtx, &term, 1, &status);
    if (err != VX_OK) {
      Failure failed = Engine("vx_ListCtxAddTermSeq", err);
      failed.message = where + failed.message;
      return failed;
    }
    if (status.valid == 0) {
      return Input(where + (status.transcription == 0xFFFFFFFFu
                                ? std::string("the word cannot be used")
                                : "transcription " + std::to_string(status.transcription + 1) +
                                      " is not in the model's alphabet"));
    }
    ++words;
  }
  if (words == 0) return Input(path + ": the list holds no word");
  VX_CALL(vx_ListCtxCommit, (e->hCtx));
  VX_CALL(vx_ConfigSetParam, (e->hCtx, VX_PARAM_CTX_ACCURACY, kListHistogram));
  return {};
}

// --nbest on the context, which says which counts it takes: one it refuses
// is a usage error.
// Sets a parameter that an option gave: one the object does not have or
// whose value it refuses is a usage error naming the option.
Failure SetOptionParam(VX_HOBJ h, uint32_t id, uint32_t value, const std::string& option, const char* object) {
  int valid = 0;
  VX_CALL(vx_ConfigIsParamValueValid, (h, id, value, &valid));
  if (valid == 0) return Usage(option + ": the " + object + " has no such parameter or refuses the value");
  VX_ERROR err = vx_ConfigSetParam(h, id, value);
  if (err != VX_OK) {
    char what[64];
    std::snprintf(what, sizeof(what), "vx_ConfigSetParam(%08" PRIX32 ")", id);
    return Engine(what, err);
  }
  return {};
}

std::string ParamOption(const char* option, uint32_t id, uint32_t value) {
  char text[64];
  std::snprintf(text, sizeof(text), "%s %08" PRIX32 "=%" PRIu32, option, id, value);
  return text;
}

// The context's options: --nbest, --trailing-silence, then --ctx-param.
Failure SetContextOptions(const Options& o, Session* e) {
  if (o.nbest != 0) {
    int valid = 0;
    VX_CALL(vx_ConfigIsParamValueValid, (e->hCtx, VX_PARAM_CTX_MAX_NBEST, o.nbest, &valid));
    if (valid == 0)
      return Usage("--nbest " + std::to_string(o.nbest) + ": the context cannot keep that many hypotheses");
    VX_CALL(vx_ConfigSetParam, (e->hCtx, VX_PARAM_CTX_MAX_NBEST, o.nbest));
  }
  Failure f;
  if (o.trailingSilence != 0) {
    f = SetOptionParam(e->hCtx, VX_PARAM_CTX_TRAILING_SILENCE, o.trailingSilence,
                       "--trailing-silence " + std::to_string(o.trailingSilence), "context");
    if (f.code != kExitOk) return f;
  }
  for (const auto& p : o.ctxParams) {
    f = SetOptionParam(e->hCtx, p.first, p.second, ParamOption("--ctx-param", p.first, p.second), "context");
    if (f.code != kExitOk) return f;
  }
  return {};
}

// The speaker profile adapts after every utterance and lives in the model,
// outside the environment that vx_EnvAdaptReset restores: the profile as
// loaded is kept here and put back before each file.
Failure KeepSpeakerProfile(Session* e) {
  VX_STREAM_OUT out{};
  VX_CALL(vx_StreamOutOpenMemory, (&kHeap, &gHeap, &out));
  VX_ERROR err = vx_AcModArchiveSpeakerProfile(e->hAcMod, out.pFuncs, out.pInst, nullptr, 0);
  const void* data = nullptr;
  size_t size = 0;
  if (err == VX_OK) err = vx_StreamOutBorrowMemory(out, &data, &size);
  if (err == VX_OK) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    e->speakerProfile.assign(bytes, bytes + size);
  }
  VX_ERROR closed = vx_StreamOutClose(&out);
  // A model without a profile has nothing that adapts to the speaker.
  if (vx_ErrorGetKind(err) == VX_ERRKIND_NOT_SUPPORTED) err = VX_OK;
  if (err != VX_OK) return Engine("vx_AcModArchiveSpeakerProfile", err);
  if (closed != VX_OK) return Engine("vx_StreamOutClose", closed);
  return {};
}

// Puts the model back to its state as loaded: the stored environment and
// the speaker profile.
Failure ResetAdaptation(Session& e) {
  VX_CALL(vx_EnvAdaptReset, (e.hAcMod, nullptr, nullptr, nullptr, 0));
  if (e.speakerProfile.empty()) return {};
  VX_STREAM_IN in{};
  VX_CALL(vx_StreamInOpenMemory, (e.speakerProfile.data(), e.speakerProfile.size(), &kHeap, &gHeap, &in));
  // A memory stream takes no parameters; any non-null pointer stands for them.
  VX_ERROR err = vx_AcModSetSpeakerProfile(e.hAcMod, in.pFuncs, in.pInst, &e.speakerProfile, 0);
  (void)vx_StreamInClose(&in);
  if (err != VX_OK) return Engine("vx_AcModSetSpeakerProfile", err);
  return {};
}

Failure StartEngine(const Options& o, Session* e) {
  VX_CALL(vx_CreateBaseComponent, (&kHeap, &gHeap, nullptr, &e->hBase));
  VX_CALL(vx_InitAsr, (e->hBase, &kHeap, &gHeap, &e->hAsr));
  const unsigned char* model = nullptr;
  const unsigned char* context = nullptr;
  size_t modelSize = 0, contextSize = 0;
#ifdef VX_HAVE_DEFAULT_MODEL
  model = vx_default_acmod;
  modelSize = vx_default_acmod_size;
  context = vx_default_context;
  contextSize = vx_default_context_size;
#endif
  VX_STREAM_IN in{};
  std::vector<unsigned char> bytes;
  Failure f = OpenStream(o.model, model, modelSize, "model", kMaxModelBytes, &bytes, &in);
  if (f.code != kExitOk) return f;
  VX_ERROR err = vx_CreateAcMod(e->hAsr, in.pFuncs, in.pInst, nullptr, 0, &e->hAcMod);
  (void)vx_StreamInClose(&in);
  if (err != VX_OK) return Engine("vx_CreateAcMod", err);
  const VX_ACMOD_INFO* info = nullptr;
  VX_CALL(vx_AcModBorrowInfo, (e->hAcMod, &info));
  e->modelRate = info->sampleFreq == 11025 ? 11000 : info->sampleFreq;
  // The front end is configured for the model (polled contexts bring no
  // configuration of their own).
  VX_CALL(vx_AcModCreateFxConfig, (e->hAcMod, &e->hFxConfig));
  f = KeepSpeakerProfile(e);
  if (f.code != kExitOk) return f;

  if (!o.words.empty()) {
    f = LoadWords(o.words, o.units, e);
    return f.code != kExitOk ? f : SetContextOptions(o, e);
  }
  // A model given without a context has no built-in grammar to go with it.
  if (o.context.empty() && !o.model.empty()) return Usage("--model needs --context or --words");
  f = OpenStream(o.context, context, contextSize, "context", kMaxContextBytes, &bytes, &in);
  if (f.code != kExitOk) return f;
  err = vx_CreateCtx(e->hAsr, in.pFuncs, in.pInst, nullptr, 0, e->hAcMod, &e->hCtx);
  (void)vx_StreamInClose(&in);
  if (err != VX_OK) return Engine("vx_CreateCtx", err);
  if (vx_ObjIsNull(e->hCtx)) return Input(o.context + ": the context stream ends early");
  return SetContextOptions(o, e);
}

Failure RecognizeFile(const Options& o, Session& e, const std::string& path, std::string* json) {
  AudioFile audio;
  Failure f = OpenAudio(path, o.channel, &audio);
  if (f.code != kExitOk) return f;
  const uint32_t fileRate = static_cast<uint32_t>(audio.info.samplerate);
  const uint32_t rate = NominalRate(fileRate, e.modelRate);
  if (rate == 0) {
    return Input(path + ": " + std::to_string(fileRate) + " Hz cannot be taken by a " + std::to_string(e.modelRate) +
                 " Hz model; convert it with: sox '" + path + "' -r " + std::to_string(e.modelRate) +
                 " -b 16 -c 1 converted.wav");
  }
  if (audio.info.channels > 1) {
    if (o.channel != 0) {
      std::fprintf(stderr, "asr-recognize: %s: %d channels, taking channel %u\n", path.c_str(), audio.info.channels,
                   o.channel);
    } else {
      std::fprintf(stderr, "asr-recognize: %s: %d channels, mixed down to one\n", path.c_str(), audio.info.channels);
    }
  }

  // Every file starts from the model as loaded: the back end and the
  // speaker profile keep their adaptation in the model, so that the words of
  // a file would otherwise depend on the files before it.
  f = ResetAdaptation(e);
  if (f.code != kExitOk) return f;
  Run run;
  run.audio = &audio;
  run.path = &path;
  run.hAsr = e.hAsr;
  VX_HOBJ hType = vx_GetNullObj();
  VX_CALL(vx_CreateAudioTypeSamples, (e.hAsr, rate, &hType));
  VX_HOBJ hStrec = vx_GetNullObj();
  VX_ERROR err = vx_CreateSingleThreadRec(e.hAsr, &kEvents, &run, 500, hType, &hStrec);
  (void)vx_ObjClose(&hType);
  if (err != VX_OK) return Engine("vx_CreateSingleThreadRec", err);
  run.hStrec = hStrec;
  // Continuous listening: the recognizer starts the next utterance itself
  // when the context's trailing silence ends one (--param may still say
  // otherwise).
  if (o.trailingSilence != 0) f = SetOptionParam(hStrec, VX_PARAM_REC_AUTO_RESTART, 1, "--trailing-silence", "recognizer");
  for (size_t i = 0; f.code == kExitOk && i < o.params.size(); ++i) {
    const auto& p = o.params[i];
    f = SetOptionParam(hStrec, p.first, p.second, ParamOption("--param", p.first, p.second), "recognizer");
  }
  if (f.code != kExitOk) {
    (void)vx_ObjClose(&hStrec);
    return f;
  }
  err = vx_FxConfigure(hStrec, e.hFxConfig);
  if (err != VX_OK) {
    f = Engine("vx_FxConfigure", err);
    (void)vx_ObjClose(&hStrec);
    return f;
  }
  // The recognizer's back end takes the model when the context is added: a
  // model it cannot run is refused there, before any audio.
  err = vx_RecAddCtx(hStrec, e.hCtx);
  if (err != VX_OK) {
    f = Engine("vx_RecAddCtx", err);
    if (vx_ErrorGetKind(err) == VX_ERRKIND_INTERNAL) {
      f = Input((o.model.empty() ? std::string("the built-in model") : o.model) +
                ": the recognizer cannot run this model (its back end does not take the model's front-end "
                "configuration): " + f.message);
    }
    (void)vx_ObjClose(&hStrec);
    return f;
  }
  err = vx_SingleThreadRecProcess(hStrec, &kAudioIn, &run);
  if (audio.failure.code != kExitOk) {
    f = audio.failure;
  } else if (run.failure.code != kExitOk) {
    f = run.failure;
  } else if (err != VX_OK) {
    f = Engine("vx_SingleThreadRecProcess", err);
  }
  // The context is taken off before the recognizer closes (it is kept for
  // the next file); only a failed removal after a successful call counts.
  VX_ERROR removed = vx_RecRemoveCtx(hStrec, e.hCtx);
  if (f.code == kExitOk && removed != VX_OK) f = Engine("vx_RecRemoveCtx", removed);
  else if (removed != VX_OK) f.message += "; then " + Engine("vx_RecRemoveCtx", removed).message;
  VX_ERROR closed = vx_ObjClose(&hStrec);
  if (closed != VX_OK && f.code != kExitOk) f.message += "; then " + Engine("vx_ObjClose", closed).message;
  if (f.code != kExitOk) return f;
  if (closed != VX_OK) return Engine("vx_ObjClose", closed);

  const uint64_t durationMs = audio.framesRead * 1000u / fileRate;
  std::string out = "{\"file\": " + JsonString(path) + ", \"rate\": " + std::to_string(fileRate) +
                    ", \"duration\": " + std::to_string(durationMs) + ", \"results\": [";
  for (size_t i = 0; i < run.results.size(); ++i) out += (i ? ", " : "") + run.results[i];
  *json = out + "]}";
  return {};
}

int Report(const Failure& f) {
  if (f.code != kExitOk) {
    std::fprintf(stderr, "asr-recognize: %s\n", f.message.c_str());
    if (f.code == kExitUsage) std::fprintf(stderr, "asr-recognize --help lists the options\n");
  }
  return f.code;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  Failure f = ParseArgs(argc, argv, &o);
  if (o.help) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  if (f.code != kExitOk) return Report(f);
  if (const char* at = std::getenv("ASR_RECOGNIZE_HEAP_FAIL_AT")) gHeap.failAt = std::strtoull(at, nullptr, 10);
  int rc = kExitOk;
  {
    Session e;
    f = StartEngine(o, &e);
    if (f.code != kExitOk) rc = Report(f);
    // Every file is tried; the exit code is that of the first failure.
    for (const std::string& path : rc != kExitOk ? std::vector<std::string>() : o.files) {
      std::string json;
      f = RecognizeFile(o, e, path, &json);
      if (f.code != kExitOk) {
        Report(f);
        if (rc == kExitOk) rc = f.code;
        continue;
      }
      std::printf("%s\n", json.c_str());
      std::fflush(stdout);
    }
  }
  if (std::getenv("ASR_RECOGNIZE_HEAP_COUNT") != nullptr)
    std::fprintf(stderr, "asr-recognize: %llu heap requests\n", static_cast<unsigned long long>(gHeap.calls));
  if (gHeap.live != 0) {
    std::fprintf(stderr, "asr-recognize: the engine kept %ld blocks of memory\n", gHeap.live);
    if (rc == kExitOk) rc = kExitEngine;
  }
  return rc;
}

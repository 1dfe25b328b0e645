// vxslm: developer commands over the statistical language model.
//   vxslm build IN.arpa OUT.slm [--matrix] [--block N] [--kind K] [--no-expand]
//     writes the language-model buffer of an ARPA back-off model (order <= 3)
//   vxslm eval IN.arpa MODEL.slm TEXT
//     scores every word of every sentence of TEXT (one per line, words of the
//     ARPA file) after its two predecessors, printing each cost and log10
//     probability, then the perplexity
//   vxslm context MODEL.acmod IN.arpa WORDS OUT.ctx [--param ID=VALUE]...
//     writes a statistical-LM context stream for asr-recognize --context: the
//     ARPA model's words with their pronunciations from WORDS (lines
//     "orthography TAB transcription [TAB another]", '#' comments) over the
//     acoustic model; --param sets a decoder parameter (hexadecimal id)
// Exit status 0 on success, 1 on bad input, 2 on a usage error.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "interfaces/iacmod.h"
#include "orvex/vx_acmod.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_stream.h"
#include "modelkit/tool_engine.h"
#include "platform/handle.h"
#include "slm/slm_static.h"
#include "slm_context_writer.h"
#include "slm_writer.h"

using namespace orvex;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitBadInput = 1;
constexpr int kExitUsage = 2;

// Adapters from the C heap to the engine's heap interface. The first argument is the interface's
// context pointer, which they ignore; Eval passes null for it.
void* HeapMalloc(void*, size_t size) { return std::malloc(size); }
void* HeapCalloc(void*, size_t count, size_t size) { return std::calloc(count, size); }
void* HeapRealloc(void*, void* p, size_t size) { return std::realloc(p, size); }
void HeapFree(void*, void* p) { std::free(p); }
const VX_HEAP_INTERFACE kHeap = {HeapMalloc, HeapCalloc, HeapRealloc, HeapFree};

// Returns the exit status so that a caller can print the help and leave in one statement.
int Usage() {
  std::fprintf(stderr,
               "usage: vxslm build IN.arpa OUT.slm [--matrix] [--block N] [--kind K] [--no-expand]\n"
               "       vxslm eval IN.arpa MODEL.slm TEXT\n"
               "       vxslm context MODEL.acmod IN.arpa WORDS OUT.ctx [--param ID=VALUE]...\n");
  return kExitUsage;
}

// Binary mode keeps model bytes unchanged, but also leaves carriage returns in text files for the
// caller to handle. An empty file gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

int Build(int argc, char** argv) {
  if (argc < 4) return Usage();
  SlmWriterOptions opt;
  for (int i = 4; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--matrix") {
      opt.bigramMatrix = true;
    } else if (a == "--no-expand") {
      // The back-off options keep their own setting here, unlike with --block and --kind.
      opt.bigram.expandable = opt.trigram.expandable = false;
    } else if ((a == "--block" || a == "--kind") && i + 1 < argc) {
      char* end = nullptr;
      const long v = std::strtol(argv[++i], &end, 10);
      // Accepts 0 to 6 for --kind and 1 to 1000 for --block. Trailing characters are refused, and
      // a number too large for long is clamped by strtol and then fails the range test.
      if (*end != '\0' || v < (a == "--kind" ? 0 : 1) || v > (a == "--kind" ? 6 : 1000)) return Usage();
      if (a == "--block") {
        opt.bigram.maxPerBlock = opt.backoff.maxPerBlock = opt.trigram.maxPerBlock = static_cast<uint32_t>(v);
      } else {
        // Bigram kinds stop at 5; the trigram index has one more.
        opt.bigram.forceKind = opt.backoff.forceKind = v > 5 ? 5 : static_cast<int>(v);
        opt.trigram.forceKind = static_cast<int>(v);
      }
    } else {
      return Usage();
    }
  }
  // The buffer is complete before the output is opened, so an ARPA file that fails to parse leaves
  // an existing output file untouched.
  const auto bytes = SlmWriteBuffer(ParseArpa(ReadFile(argv[2])), opt);
  std::ofstream out(argv[3], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error(std::string("cannot write ") + argv[3]);
  std::printf("%zu bytes\n", bytes.size());
  return kExitOk;
}

// Word ids are looked up in the ARPA file but scored against the binary buffer, so both must
// number their words alike.
int Eval(int argc, char** argv) {
  if (argc != 5) return Usage();
  const ArpaModel arpa = ParseArpa(ReadFile(argv[2]));
  const std::string model = ReadFile(argv[3]);
  std::vector<uint8_t> bytes(model.begin(), model.end());
  OOCAllocator alloc(&kHeap, nullptr);
  SLMStatic* slm = nullptr;
  if (SLMStatic::ConFromBuffer(alloc, alloc, bytes.data(), bytes.size(), nullptr, &slm)) {
    std::fprintf(stderr, "vxslm: %s: %s\n", argv[3], err_LastInfo().text);
    return kExitBadInput;
  }
  std::istringstream text(ReadFile(argv[4]));
  std::string line;
  double total = 0;
  uint64_t words = 0;
  int status = kExitOk;
  // Errors inside set status and break instead of returning, so that control reaches the deletion
  // of the model below. History starts anew on each line, and no markers are inserted: <s> and
  // </s> count only where the text contains them.
  while (status == kExitOk && std::getline(text, line)) {
    std::istringstream in(line);
    std::vector<uint32_t> ids;
    std::string w;
    while (in >> w) {
      const auto it = arpa.ids.find(w);
      if (it == arpa.ids.end()) {
        std::fprintf(stderr, "vxslm: word not in the model: %s\n", w.c_str());
        status = kExitBadInput;
        break;
      }
      ids.push_back(it->second);
      // The first word is the context of the sentence, not scored.
      if (ids.size() < 2) continue;
      // The history is the run of at most two ids before the current one, oldest first. With ids
      // {5, 7} it is {5}; with {5, 7, 9, 4}, from is 1 and the count 4 - 1 - 1 = 2, giving {7, 9}.
      const size_t from = ids.size() >= 3 ? ids.size() - 3 : 0;
      LmScore s = 0;
      if (slm->GetProbWithHistory(ids.back(), &ids[from], static_cast<int32_t>(ids.size() - 1 - from), &s)) {
        std::fprintf(stderr, "vxslm: %s\n", err_LastInfo().text);
        status = kExitBadInput;
        break;
      }
      // A score is a cost of -20 times the natural logarithm of the probability. Dividing by 20 ln
      // 10, about 46.05, converts it: a cost of 46 prints as -0.9989, a probability of about 0.1.
      std::printf("%s\t%d\t%.4f\n", w.c_str(), s, -s / (20.0 * std::log(10.0)));
      total += s;
      ++words;
    }
  }
  // The perplexity is the exponential of the mean negative log probability: two words of cost 46
  // give exp(92 / 20 / 2), about 9.97. Text without a scored word prints no summary, which avoids
  // a division by zero.
  if (status == kExitOk && words != 0) std::printf("words %llu perplexity %.4f\n",
                                                   static_cast<unsigned long long>(words),
                                                   std::exp(total / 20.0 / static_cast<double>(words)));
  (void)OOC_PlacementDeleteObject(alloc, slm);
  return status;
}

// The pronunciation list: one word a line, its transcriptions after TABs.
std::vector<SlmLexiconWord> ReadLexicon(const std::string& path) {
  std::istringstream in(ReadFile(path));
  std::vector<SlmLexiconWord> words;
  std::string line;
  // n also counts skipped lines, so an error names the line as an editor shows it.
  for (int n = 1; std::getline(in, line); ++n) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Used only to detect blank and comment lines, so a comment may be indented. The orthography
    // is not trimmed and keeps leading spaces, which then have to match the ARPA word.
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    SlmLexiconWord w;
    std::istringstream fields(line);
    std::string field;
    std::getline(fields, w.orthography, '\t');
    while (std::getline(fields, field, '\t')) w.transcriptions.push_back(field);
    // A doubled TAB, as in "a TAB TAB x", produces an empty transcription and is refused, while a
    // single TAB after the last transcription adds no field.
    const bool empty = std::any_of(w.transcriptions.begin(), w.transcriptions.end(),
                                   [](const std::string& t) { return t.empty(); });
    if (w.orthography.empty() || w.transcriptions.empty() || empty)
      throw std::runtime_error(path + ":" + std::to_string(n) + ": expected 'orthography TAB transcription'");
    words.push_back(std::move(w));
  }
  return words;
}

int Context(int argc, char** argv) {
  if (argc < 6) return Usage();
  std::map<uint32_t, uint32_t> params;
  for (int i = 6; i < argc; ++i) {
    if (std::strcmp(argv[i], "--param") != 0 || i + 1 >= argc) return Usage();
    char* end = nullptr;
    // "1000101=80" and "0x1000101=80" both give id 0x1000101 and value 80; parsing the id must
    // stop exactly at the equals sign.
    const unsigned long id = std::strtoul(argv[++i], &end, 16);
    if (*end != '=') return Usage();
    const char* value = end + 1;
    const long v = std::strtol(value, &end, 10);
    // end == value catches a missing number after the equals sign. The lower limit of -1 is stored
    // as 0xFFFFFFFF by the cast below, and a repeated id keeps its last value.
    if (end == value || *end != '\0' || v < -1 || v > 0x7FFFFFFFL) return Usage();
    params[static_cast<uint32_t>(id)] = static_cast<uint32_t>(v);
  }
  const std::string model = ReadFile(argv[2]);
  const ArpaModel arpa = ParseArpa(ReadFile(argv[3]));
  const std::vector<SlmLexiconWord> lexicon = ReadLexicon(argv[4]);
  std::vector<uint8_t> bytes;
  {
    // The engine exists only within this block, and the acoustic model is used only here. The
    // stream is therefore returned into bytes, declared outside, and model outlives the engine
    // that loaded from it.
    ToolEngine e;
    IAcMod* acmod = nullptr;
    const std::string failed =
        e.LoadModel(reinterpret_cast<const uint8_t*>(model.data()), model.size(), argv[2], &acmod);
    // LoadModel reports through its returned text; an empty string means success.
    if (!failed.empty()) throw std::runtime_error(failed);
    bytes = WriteSlmContextStream(acmod, arpa, lexicon, params);
  }
  std::ofstream out(argv[5], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error(std::string("cannot write ") + argv[5]);
  // Counts every ARPA word, including the sentence markers, but not the added silence word.
  std::printf("%zu words, %zu bytes\n", arpa.words.size(), bytes.size());
  return kExitOk;
}

}  // namespace

// Exceptions from the commands end here as bad input, status 1. An unknown command matches none of
// the tests and falls through to the usage text, status 2.
int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  try {
    if (std::strcmp(argv[1], "build") == 0) return Build(argc, argv);
    if (std::strcmp(argv[1], "eval") == 0) return Eval(argc, argv);
    if (std::strcmp(argv[1], "context") == 0) return Context(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vxslm: %s\n", e.what());
    return kExitBadInput;
  }
  return Usage();
}

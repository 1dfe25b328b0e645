// asr-compile-words: compiles a word list into a phrase grammar over an
// acoustic model, archived as a context stream for asr-recognize --context.
//
//   asr-compile-words MODEL WORDS OUT.ctx [--sequence MIN-MAX:WORD,WORD,...]...
//                     [--word-penalty N] [--units F]
//
// WORDS has the lines of asr-recognize --words ("orthography TAB
// transcription [TAB another]", '#' comments); with --units F (the model's
// unit table) a line may also hold a plain word, pronounced by espeak-ng. The grammar takes any one
// word of the list and, for each --sequence, MIN to MAX words of its set
// (for example --sequence 3-7:zero,one,two,... for digit strings), with
// optional silence between words and around the phrase, or silence alone:
// a file without speech then gets a result with no hypothesis. Each word
// costs N on entry (default: the model's word transition penalty).
//
// Exit codes: 0 done, 2 usage, 3 a bad word list or rule, 4 refused by the
// engine.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "interfaces/iacmod.h"
#include "modelkit/block_bytes.h"
#include "modelkit/pronounce.h"
#include "modelkit/tool_engine.h"
#include "modelkit/word_grammar.h"
#include "orvex/vx_acmod.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_stream.h"
#include "platform/handle.h"

using namespace orvex;

namespace {

constexpr int kExitUsage = 2, kExitInput = 3, kExitEngine = 4;

const char kUsage[] =
    "usage: asr-compile-words MODEL WORDS OUT.ctx [--sequence MIN-MAX:WORD,WORD,...]... [--word-penalty N]\n"
    "                         [--units F]\n"
    "The grammar takes one word of WORDS, MIN to MAX words of each --sequence set,\n"
    "or silence alone (no word: no hypothesis). Each word costs N on entry\n"
    "(default: the model's word transition penalty).\n"
    "WORDS: lines 'orthography TAB transcription [TAB another]' in the model's\n"
    "units, '#' comments; with --units F (the model's unit table, 'SYMBOLS TAB\n"
    "espeak-ng phoneme' lines) also lines of a plain word, pronounced by\n"
    "espeak-ng (US English) in the model's units; a word with a phoneme the\n"
    "model lacks is refused with that phoneme.\n";

int Fail(int code, const std::string& what) {
  std::fprintf(stderr, "asr-compile-words: %s\n", what.c_str());
  if (code == kExitUsage) std::fputs(kUsage, stderr);
  return code;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  bytes->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return !f.bad();
}

// The list's text, its plain words pronounced through the unit table of
// unitsPath (none: the text as it is).
bool PronouncedList(const std::string& path, const std::string& unitsPath, std::stringstream* list,
                    std::string* what) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream text;
  if (!f || !(text << f.rdbuf())) {
    *what = path + ": cannot be read";
    return false;
  }
  UnitTable units;
  std::string out = text.str();
  if (!unitsPath.empty() && (!ReadUnitTable(unitsPath, &units, what) ||
                             !PronouncePlainLines(text.str(), units, EspeakPhonemes, path, &out, what)))
    return false;
  list->str(out);
  return true;
}

// The word list's lines; *what names the first bad one.
bool ReadWords(const std::string& path, const std::string& unitsPath, std::vector<GrammarWord>* words,
               std::string* what) {
  std::stringstream f;
  if (!PronouncedList(path, unitsPath, &f, what)) return false;
  // The orthographies seen so far: a duplicate is found in constant time, so
  // the check stays linear in the list's length.
  std::unordered_set<std::string> seen;
  std::string line;
  for (int n = 1; std::getline(f, line); ++n) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    std::vector<std::string> fields;
    for (size_t at = 0;;) {
      const size_t tab = line.find('\t', at);
      fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    const std::string where = path + ":" + std::to_string(n) + ": ";
    if (fields.size() < 2 || fields[0].empty()) {
      *what = where + "expected 'orthography TAB transcription'";
      return false;
    }
    GrammarWord w;
    w.orthography = fields[0];
    for (size_t i = 1; i < fields.size(); ++i) {
      if (fields[i].empty()) {
        *what = where + "transcription " + std::to_string(i) + " is empty";
        return false;
      }
      w.transcriptions.push_back(fields[i]);
    }
    if (!seen.insert(w.orthography).second) {
      *what = where + "'" + w.orthography + "' is listed twice";
      return false;
    }
    words->push_back(std::move(w));
  }
  if (words->empty()) {
    *what = path + ": the list holds no word";
    return false;
  }
  return true;
}

bool ParseCount(const std::string& s, uint32_t* v) {
  if (s.empty() || s.size() > 3 || s.find_first_not_of("0123456789") != std::string::npos) return false;
  *v = static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 10));
  return true;
}

// "MIN-MAX:WORD,WORD,..." over the list: 0, or the exit code of the fault
// (a malformed argument is a usage error, a word not in the list a bad rule).
int ParseSequence(const std::string& arg, const std::vector<GrammarWord>& words, GrammarSequence* s,
                   std::string* what) {
  const size_t colon = arg.find(':'), dash = arg.find('-');
  if (colon == std::string::npos || dash == std::string::npos || dash > colon ||
      !ParseCount(arg.substr(0, dash), &s->min) || !ParseCount(arg.substr(dash + 1, colon - dash - 1), &s->max) ||
      s->min < 1 || s->min > s->max || s->max > kGrammarMaxSequence) {
    *what = "--sequence takes MIN-MAX:WORD,WORD,... with 1 <= MIN <= MAX <= " + std::to_string(kGrammarMaxSequence);
    return kExitUsage;
  }
  std::string rest = arg.substr(colon + 1);
  for (size_t at = 0; at <= rest.size();) {
    size_t comma = rest.find(',', at);
    if (comma == std::string::npos) comma = rest.size();
    const std::string word = rest.substr(at, comma - at);
    uint32_t i = 0;
    while (i < words.size() && words[i].orthography != word) ++i;
    if (i == words.size()) {
      *what = "--sequence: '" + word + "' is not in the word list";
      return kExitInput;
    }
    s->words.push_back(i);
    at = comma + 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::vector<std::string> files, sequenceArgs;
  std::string unitsPath;
  int32_t penalty = kGrammarModelPenalty;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--sequence") {
      if (i + 1 >= argc) return Fail(kExitUsage, "--sequence needs a value");
      sequenceArgs.push_back(argv[++i]);
    } else if (a == "--units") {
      if (i + 1 >= argc) return Fail(kExitUsage, "--units needs a value");
      unitsPath = argv[++i];
    } else if (a == "--word-penalty") {
      char* end = nullptr;
      const long v = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : 0;
      if (i + 1 >= argc || end == argv[i + 1] || *end != 0 || v < -32768 || v > 32767)
        return Fail(kExitUsage, "--word-penalty takes a number from -32768 to 32767");
      penalty = static_cast<int32_t>(v);
      ++i;
    } else if (a.size() > 1 && a[0] == '-') {
      return Fail(kExitUsage, "unknown option '" + a + "'");
    } else {
      files.push_back(a);
    }
  }
  if (files.size() != 3) return Fail(kExitUsage, "expected MODEL, WORDS and OUT.ctx");

  std::vector<GrammarWord> words;
  std::string what;
  if (!ReadWords(files[1], unitsPath, &words, &what)) return Fail(kExitInput, what);
  std::vector<GrammarSequence> sequences;
  for (const std::string& arg : sequenceArgs) {
    GrammarSequence s;
    if (const int code = ParseSequence(arg, words, &s, &what)) return Fail(code, what);
    sequences.push_back(s);
  }
  std::vector<uint8_t> model;
  if (!ReadFile(files[0], &model)) return Fail(kExitInput, files[0] + ": cannot be read");

  std::vector<uint8_t> context;
  {
    ToolEngine e;
    IAcMod* acmod = nullptr;
    const std::string failed = e.LoadModel(model.data(), model.size(), files[0], &acmod);
    if (!failed.empty()) return Fail(kExitEngine, failed);
    const Error err = CompileWordGrammar(ToolAllocator(), acmod, words, sequences, penalty, &context);
    if (err) return Fail(err.Kind() == VX_ERRKIND_DATA ? kExitInput : kExitEngine, err_LastInfo().text);
  }
  FILE* out = std::fopen(files[2].c_str(), "wb");
  bool written = out != nullptr && std::fwrite(context.data(), 1, context.size(), out) == context.size();
  if (out != nullptr && std::fclose(out) != 0) written = false;
  if (!written) return Fail(kExitInput, files[2] + ": cannot be written");
  std::printf("asr-compile-words: %s: %zu words, %zu sequence rules, %zu bytes\n", files[2].c_str(), words.size(),
              sequences.size(), context.size());
  return 0;
}

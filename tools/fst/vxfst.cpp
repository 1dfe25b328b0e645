// vxfst: developer commands over FSTs named by a source string: text dump,
// dot graph, C source, conversion between stored classes, information
// report and path listing. Exit status 0 on success, 1 on bad input, 2 on a
// usage error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fst/fst.h"
#include "fst/packed3/fst_packed3.h"
#include "fst/tools/fst_convert.h"
#include "fst/tools/fst_expand.h"
#include "fst/tools/fst_input.h"
#include "fst/tools/fst_writers.h"
#include "platform/error.h"

using namespace orvex;

namespace {

constexpr int kExitOk = 0;
// Also the status when the output cannot be opened or written, not just when the source is bad.
constexpr int kExitBadInput = 1;
constexpr int kExitUsage = 2;
constexpr uint32_t kDefaultDepth = 100;

// The wrappers ignore their first argument and keep no state, so memory from one call can go to
// any of the others as on the C heap.
void* HeapMalloc(void*, size_t size) { return std::malloc(size); }
void* HeapCalloc(void*, size_t count, size_t size) { return std::calloc(count, size); }
void* HeapRealloc(void*, void* p, size_t size) { return std::realloc(p, size); }
void HeapFree(void*, void* p) { std::free(p); }
const VX_HEAP_INTERFACE kHeap = {HeapMalloc, HeapCalloc, HeapRealloc, HeapFree};

// One row of the command table. Name is compared again as text in ParseArgs and Run, and the last
// else in Run takes every name not matched before it as paths, so a new row needs its own branch
// there.
struct Command {
  const char* name;
  const char* synopsis;
  const char* help;
};

const Command kCommands[] = {
    {"print", "print [--type=T] SOURCE [OUT]", "Writes the text dump of the FST (standard output by default)."},
    {"draw", "draw [--type=T] SOURCE [OUT]", "Writes the FST as a Graphviz dot graph."},
    {"source", "source [--type=T] SOURCE [OUT]", "Writes the FST as C source of constant state and arc tables."},
    {"convert", "convert --to=CLASS [--format=F] [--type=T] SOURCE OUT",
     "Converts the FST into a stored class and writes it to OUT.\n"
     "CLASS is one of: static, compact, packed, packed2, packed3, fieldsyntax.\n"
     "--format=F chooses the packed3 encoding: automatic (the first of cnc, vde, slm and generic that\n"
     "can hold the FST), dummy, cnc, slm, generic or vde. Without --format a transducer gets the\n"
     "automatic choice and an acceptor, which only dummy holds, gets dummy (said on stderr)."},
    {"info", "info [--type=T] SOURCE", "Prints the information report: class, type, properties, counts, memory."},
    {"paths", "paths [--type=T] [--depth=N] [--max-paths=M] SOURCE",
     "Lists the paths from the initial state, one per line (input:output:weight per arc, \".\" after a\n"
     "path that ends in a final state); arcs back into the path are not followed; N states at most\n"
     "(default 100). The listing stops with an error after M paths (default 100000)."},
};

const char* kSourceHelp =
    "SOURCE is a file name with an optional prefix: bin: (a stored FST, the default), txt: (the text\n"
    "format), odl: (a stored FST of class static, compact, packed2, packed3 or fieldsyntax read on\n"
    "demand from the file) or mem: (the same from a copy in memory; its access statistics are\n"
    "printed to standard output when the FST is released). - (or txt:-) reads text\n"
    "from standard input; OUT - or none writes to standard output.\n"
    "--type=acceptor|transducer sets the FST type (for text: how a fourth item on an arc line is read;\n"
    "by default it is detected).\n";

void GeneralHelp(FILE* f) {
  std::fputs("usage: vxfst COMMAND [OPTIONS] ARGS\n\ncommands:\n", f);
  for (const Command& c : kCommands) {
    const char* end = std::strchr(c.help, '.');
    std::fprintf(f, "  %s\n      %.*s\n", c.synopsis, static_cast<int>(end != nullptr ? end - c.help + 1 : 0), c.help);
  }
  std::fputs("\n", f);
  std::fputs(kSourceHelp, f);
  std::fputs("\nvxfst COMMAND --help describes a command.\n", f);
}

// Returns the exit status so that a caller can report and leave in one statement.
int Usage(const std::string& message) {
  std::fprintf(stderr, "vxfst: %s\n(vxfst --help lists the commands)\n", message.c_str());
  return kExitUsage;
}

// A failed library call: one line naming the file and, for text, the line.
// A source that FSTRead refuses carries the source string itself.
int Fail(const std::string& file, uint32_t line, const std::string& source = "") {
  // These are the details left by the call that just failed, so Fail has to run before another
  // library call can replace them.
  const VX_ERROR_INFO& info = err_LastInfo();
  std::string what = info.text[0] != '\0' ? info.text : "error";
  // A message that merely repeats the source says nothing of the cause, so it is replaced by one
  // judged from the prefix. Only the load step in Run passes a source; other callers keep the
  // library's text.
  if (info.kind == VX_ERRKIND_ARG && !source.empty() && what == source) {
    size_t colon = source.find(':');
    // With txt:a.txt the colon is at 3 and a name follows, giving "cannot open file", as does a
    // plain name without a colon. foo:a, or bin: with nothing after it, gives "unknown source".
    bool known = colon == std::string::npos ||
                 (colon == 3 && source.size() > 4 &&
                  (source.compare(0, 4, "bin:") == 0 || source.compare(0, 4, "odl:") == 0 ||
                   source.compare(0, 4, "mem:") == 0 || source.compare(0, 4, "txt:") == 0));
    what = known ? "cannot open file" : "unknown source (bin:, odl:, mem:, txt: or a file name)";
  }
  if (line > 0)
    std::fprintf(stderr, "vxfst: %s:%u: %s\n", file.c_str(), line, what.c_str());
  else
    std::fprintf(stderr, "vxfst: %s: %s\n", file.c_str(), what.c_str());
  return kExitBadInput;
}

// The FST and what must live with it.
struct Loaded {
  FST* fst = nullptr;
  uint8_t* buffer = nullptr;
  OOCAllocator* alloc = nullptr;
  // The FST goes before the buffer, because it may still refer to those bytes while it is being
  // released.
  ~Loaded() {
    if (fst != nullptr) fst->DecRefCount();
    if (buffer != nullptr) alloc->Free(buffer);
  }
};

Error Load(OOCAllocator& alloc, const std::string& source, uint32_t type, Loaded* out, uint32_t* line) {
  // Set before anything can fail, since the destructor of Loaded frees a buffer through this
  // pointer.
  out->alloc = &alloc;
  if (source == "-" || source == "txt:-") {
    FSTInput* input = nullptr;
    Error err = FSTReadText(alloc, nullptr, stdin, type, &input, line);
    // Stored before the caller looks at the error, so that an object handed back along with a
    // failure is still released by Loaded.
    out->fst = input;
    return err;
  }
  return FSTRead(alloc, nullptr, source.c_str(), type, &out->fst, &out->buffer, line);
}

// The file name of a source, for messages.
std::string FileOf(const std::string& source) {
  if (source == "-" || source == "txt:-") return "<stdin>";
  size_t colon = source.find(':');
  // txt:a.txt gives a.txt and a name without a colon stays whole. A colon at index 3 guarantees at
  // least four characters, so substr(4) cannot throw, though it may return an empty string.
  return colon == 3 ? source.substr(4) : source;
}

struct Args {
  std::vector<std::string> positional;
  std::string to;
  std::string format;
  uint32_t type = FSTTextDetect;
  uint32_t depth = kDefaultDepth;
  uint32_t maxPaths = FSTExpandDefaultPathLimit;
  bool help = false;
};

// Fills args from the words after the command and returns 0 or the usage status. Options and
// positionals may be mixed, and a repeated option keeps its last value. An option belonging to
// another command falls through to the unknown-option branch, so print --depth=5 is refused.
int ParseArgs(const Command& cmd, int argc, char** argv, Args* args) {
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      // Parsing goes on, so a bad option later on the line still ends in a usage error instead of
      // the help.
      args->help = true;
    } else if (a.rfind("--type=", 0) == 0) {
      std::string v = a.substr(7);
      if (v == "acceptor") args->type = FSTTypeAcceptor;
      else if (v == "transducer") args->type = FSTTypeTransducer;
      else return Usage("unknown type '" + v + "'");
    } else if (a.rfind("--to=", 0) == 0 && std::strcmp(cmd.name, "convert") == 0) {
      args->to = a.substr(5);
    } else if (a.rfind("--format=", 0) == 0 && std::strcmp(cmd.name, "convert") == 0) {
      args->format = a.substr(9);
      // The library reads an unknown name as the automatic choice; here it is a mistake.
      if (args->format != "automatic" && FSTBasePacked3_GetFormatFromString(args->format.c_str()) == 0)
        return Usage("unknown packed3 format '" + args->format + "'");
    } else if ((a.rfind("--depth=", 0) == 0 || a.rfind("--max-paths=", 0) == 0) &&
               std::strcmp(cmd.name, "paths") == 0) {
      // Both names start with two dashes, so the third character, d or m, tells them apart.
      const bool depth = a[2] == 'd';
      std::string v = a.substr(a.find('=') + 1);
      char* end = nullptr;
      unsigned long long n = std::strtoull(v.c_str(), &end, 10);
      // The end check refuses 12x, and the upper bound refuses 4294967296 as well as overflow,
      // which strtoull reports as its maximum. The minus test is needed because strtoull negates
      // modulo 2^64: -18446744073709551615 would come back as 1.
      if (v.empty() || *end != '\0' || v[0] == '-' || n > 0xFFFFFFFFull)
        return Usage(std::string(depth ? "bad depth '" : "bad path limit '") + v + "'");
      (depth ? args->depth : args->maxPaths) = static_cast<uint32_t>(n);
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      return Usage(std::string("unknown option '") + a + "' for " + cmd.name);
    } else {
      args->positional.push_back(a);
    }
  }
  return kExitOk;
}

// Output file: standard output for none or "-"; closed (and checked) by Close.
struct Output {
  FILE* file = stdout;
  std::string name = "<stdout>";
  bool own = false;
  bool Open(const std::string& path, const char* mode) {
    if (path.empty() || path == "-") return true;
    name = path;
    // Opened into a local so that on failure file still points at stdout and own stays false; name
    // already holds the path for the message.
    FILE* f = std::fopen(path.c_str(), mode);
    if (f == nullptr) return false;
    file = f;
    own = true;
    return true;
  }
  // False when anything written was lost.
  bool Close() {
    // Buffered data may fail only when flushed, while ferror remembers a write that failed
    // earlier.
    bool ok = std::fflush(file) == 0 && !std::ferror(file);
    // fclose stands first in the condition so that the file is closed even when ok is already
    // false. Clearing own afterwards keeps the destructor from closing it twice.
    if (own) ok = std::fclose(file) == 0 && ok;
    own = false;
    return ok;
  }
  ~Output() {
    if (own) std::fclose(file);
  }
};

int WriteFailure(const std::string& name) {
  std::fprintf(stderr, "vxfst: %s: cannot write\n", name.c_str());
  return kExitBadInput;
}

// Checks the arguments, loads the FST, then either converts it or opens the output and runs one
// writer. Usage errors are thus found before any file is touched.
int Run(const Command& cmd, const Args& args, OOCAllocator& alloc) {
  const std::string name = cmd.name;
  // 0 stands for "one or two": print, draw and source take SOURCE and an optional OUT, convert
  // needs both, info and paths take SOURCE alone.
  size_t wanted = name == "convert" ? 2 : (name == "info" || name == "paths") ? 1 : 0;
  const auto& pos = args.positional;
  if (wanted == 0 ? (pos.empty() || pos.size() > 2) : pos.size() != wanted)
    return Usage(std::string("usage: vxfst ") + cmd.synopsis);
  uint32_t classId = 0;
  if (name == "convert") {
    if (args.to.empty()) return Usage("convert needs --to=CLASS");
    static const char* const kStored[] = {"static", "compact", "packed", "packed2", "packed3", "fieldsyntax"};
    for (const char* c : kStored)
      if (args.to == c) classId = FST::GetClassFromString(c);
    if (classId == 0) return Usage("unknown class '" + args.to + "'");
    if (!args.format.empty() && classId != FSTClassPacked3) return Usage("--format applies to --to=packed3 only");
  }
  Loaded loaded;
  uint32_t line = 0;
  if (Load(alloc, pos[0], args.type, &loaded, &line)) return Fail(FileOf(pos[0]), line, pos[0]);
  FST* fst = loaded.fst;

  if (name == "convert") {
    // The automatic packed3 choice takes transducers only; without a
    // format named, an acceptor goes to the one encoding that holds it.
    std::string format = args.format;
    // Only a missing --format is replaced here; an explicit --format=automatic is not empty and
    // reaches FSTConvert as given.
    if (classId == FSTClassPacked3 && format.empty() && fst->GetType() == FSTTypeAcceptor) {
      format = "dummy";
      std::fprintf(stderr, "vxfst: %s: an acceptor: packed3 format dummy (the only one that holds an acceptor)\n",
                   pos[0].c_str());
    }
    FST* converted = nullptr;
    if (FSTConvert(alloc, fst, classId, format.empty() ? nullptr : format.c_str(), pos[1].c_str(), &converted))
      return Fail(pos[1], 0);
    // Only the written file is wanted, so the returned reference is dropped at once; the source
    // FST is released by loaded.
    converted->DecRefCount();
    return kExitOk;
  }
  Output out;
  // Opened only after the source has loaded, because mode "w" empties an existing file and a bad
  // source would otherwise destroy earlier output.
  if (!out.Open(pos.size() > 1 ? pos[1] : "", "w")) {
    std::fprintf(stderr, "vxfst: %s: cannot open file for writing\n", pos[1].c_str());
    return kExitBadInput;
  }
  Error err;
  if (name == "print") err = FSTPrint(alloc, fst, out.file);
  else if (name == "draw") err = FSTDraw(alloc, fst, out.file);
  else if (name == "source") err = FSTSource(alloc, fst, out.file);
  else if (name == "info") err = FSTInfo(alloc, fst, out.file);
  else err = FSTExpand(alloc, fst, args.depth, args.maxPaths, out.file);
  if (err) {
    const VX_ERROR_INFO& info = err_LastInfo();
    // A callback error is reported against the output name, whereas the remaining kinds are blamed
    // on the source.
    if (info.kind == VX_ERRKIND_CALLBACK) return WriteFailure(out.name);
    if (name == "paths" && info.kind == VX_ERRKIND_LIMIT) {
      std::fprintf(stderr, "vxfst: %s: more than %u paths; listing stopped (raise --max-paths)\n",
                   FileOf(pos[0]).c_str(), args.maxPaths);
      return kExitBadInput;
    }
    return Fail(FileOf(pos[0]), 0);
  }
  // Closed explicitly because the destructor discards the result of fclose, and a lost write would
  // then end with status 0.
  if (!out.Close()) return WriteFailure(out.name);
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    GeneralHelp(stderr);
    return kExitUsage;
  }
  std::string first = argv[1];
  if (first == "--help" || first == "-h" || first == "help") {
    GeneralHelp(stdout);
    return kExitOk;
  }
  const Command* cmd = nullptr;
  for (const Command& c : kCommands)
    if (first == c.name) cmd = &c;
  if (cmd == nullptr) return Usage("unknown command '" + first + "'");
  Args args;
  if (int rc = ParseArgs(*cmd, argc, argv, &args)) return rc;
  // Tested before Run counts the positionals, so vxfst print --help works without a SOURCE.
  if (args.help) {
    std::printf("usage: vxfst %s\n\n%s\n\n%s", cmd->synopsis, cmd->help, kSourceHelp);
    return kExitOk;
  }
  // Lives in main so that it outlasts the Loaded inside Run, whose destructor still frees through
  // it.
  OOCAllocator alloc(&kHeap, nullptr);
  return Run(*cmd, args, alloc);
}

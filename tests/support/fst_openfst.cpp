/*
 * Writes FST descriptions as OpenFst text, runs the command-line tools over them and turns the
 * output back into descriptions, maps or yes/no answers. Operations on one FST pass its text
 * through Run, which stores it in the file named by $IN; operations on two write both into a
 * TempDir and start their pipeline with a cd to it. State numbers in a result are those the tools
 * print, so compare results by language or relation rather than by state id. FromText leaves the
 * type at its default, and a caller that needs it must set it.
 */
#include "support/fst_openfst.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace orvex {

namespace openfst {
namespace {

// The shift by one keeps label 0 apart from epsilon: 0 is written as 1 and 2 as 3. A negative
// label other than epsilon throws.
long long ToLabel(int32_t l) {
  if (l == FSTEpsilonId) return 0;
  if (l < 0) throw std::invalid_argument("OpenFst cannot express label " + std::to_string(l));
  return static_cast<long long>(l) + 1;
}

int32_t FromLabel(long long l) { return l == 0 ? FSTEpsilonId : static_cast<int32_t>(l - 1); }

// Success is remembered, a missing tool is not, so every later call checks again and throws again.
// Tools outside this list show up through the exit status of the pipeline.
void RequireTools() {
  static bool checked = false;
  if (checked) return;
  for (const char* tool : {"fstcompile", "fstinfo", "fstconnect", "fsttopsort", "fstprint"}) {
    std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0)
      throw std::runtime_error(std::string("OpenFst tool missing: ") + tool +
                               " (install libfst-tools)");
  }
  checked = true;
}

}  // namespace

std::string ToText(const FstDesc& desc) {
  std::ostringstream os;
  auto init = desc.states.find(desc.initial);
  if (init == desc.states.end()) return "";
  auto writeArc = [&](const FstArcDesc& a) {
    os << a.from << '\t' << a.to << '\t' << ToLabel(a.input) << '\t'
       << ToLabel(desc.type == FSTTypeAcceptor ? a.input : a.output) << '\t' << a.weight << '\n';
  };
  auto writeFinal = [&](uint32_t id, const FstStateDesc& st) {
    if ((st.flags & FSTFlagStateIsFinal) != 0) os << id << '\t' << st.finalWeight << '\n';
  };
  bool first = false;
  // fstcompile takes the source state of the first line as the start state, so the arcs of the
  // initial state, or its final line if it has none, must come before everything else.
  for (const FstArcDesc& a : desc.arcs)
    if (a.from == desc.initial) {
      writeArc(a);
      first = true;
    }
  if (!first && (init->second.flags & FSTFlagStateIsFinal) == 0) return "";
  writeFinal(desc.initial, init->second);
  // Arcs leaving a state that has no entry in states are left out.
  for (const FstArcDesc& a : desc.arcs)
    if (a.from != desc.initial && desc.states.count(a.from) != 0) writeArc(a);
  for (const auto& [id, st] : desc.states)
    if (id != desc.initial) writeFinal(id, st);
  return os.str();
}

FstDesc FromText(const std::string& text) {
  FstDesc desc;
  std::istringstream is(text);
  std::string line;
  bool first = true;
  while (std::getline(is, line)) {
    std::istringstream ls(line);
    std::vector<std::string> f;
    for (std::string w; ls >> w;) f.push_back(w);
    if (f.empty()) continue;
    uint32_t from = static_cast<uint32_t>(std::stoul(f[0]));
    if (first) desc.initial = from;
    first = false;
    desc.states[from];
    // One or two fields describe a final state and its optional weight, more describe an arc: "3
    // 5" makes state 3 final with weight 5, and "3" gives it weight 0.
    if (f.size() <= 2) {
      // fstunion and others may print a non-final state with the weight
      // Zero ("Infinity").
      if (f.size() == 2 && f[1] == "Infinity") continue;
      desc.states[from].flags |= FSTFlagStateIsFinal;
      desc.states[from].finalWeight =
          f.size() == 2 ? static_cast<FSTWeight>(std::lround(std::stod(f[1]))) : 0;
      continue;
    }
    // A line with three fields has a single label, used for input and output; a missing weight is
    // 0. Printed weights are floats and are rounded to the nearest integer.
    FstArcDesc a{from, static_cast<uint32_t>(std::stoul(f[1])), FromLabel(std::stoll(f[2])),
                 FromLabel(std::stoll(f[f.size() >= 4 ? 3 : 2])), 0};
    if (f.size() >= 5) a.weight = static_cast<FSTWeight>(std::lround(std::stod(f[4])));
    // Creates the target's entry, so that a state without a line of its own is still in the
    // description.
    desc.states[a.to];
    desc.arcs.push_back(a);
  }
  return desc;
}

std::string Run(const std::string& pipeline, const std::string& input) {
  RequireTools();
  char path[] = "/tmp/vx_openfst_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  close(fd);
  {
    std::ofstream f(path);
    f << input;
  }
  // pipefail makes a failure in an early stage count, not just one in the last, and is why bash is
  // called by name. Standard error is joined to the output, which puts tool messages into the
  // exception text and lets TopSortSaysCyclic find its message. The command is wrapped in single
  // quotes, so a pipeline must not contain one.
  std::string cmd = "IN=" + std::string(path) + "; set -o pipefail; { " + pipeline + "; } 2>&1";
  FILE* p = popen(("bash -c '" + cmd + "'").c_str(), "r");
  if (p == nullptr) throw std::runtime_error("popen failed");
  std::string out;
  std::array<char, 4096> buf;
  for (size_t n; (n = fread(buf.data(), 1, buf.size(), p)) > 0;) out.append(buf.data(), n);
  int rc = pclose(p);
  // Removed before the status check, so a failed pipeline leaves no input file behind.
  std::remove(path);
  if (rc != 0) throw std::runtime_error("OpenFst pipeline failed: " + pipeline + "\n" + out);
  return out;
}

std::map<std::string, std::string> Info(const FstDesc& desc, const std::string& filters) {
  // filters is pasted between two stages and so has to begin with a pipe, as in "| fstconnect".
  std::string out = Run("fstcompile --keep_state_numbering $IN " + filters + " | fstinfo", ToText(desc));
  std::map<std::string, std::string> info;
  std::istringstream is(out);
  std::string line;
  while (std::getline(is, line)) {
    size_t end = line.find_last_not_of(' ');
    if (end == std::string::npos) continue;
    // Names contain single spaces, so the first double space ends the name: "# of states      3"
    // gives the key "# of states" and the value "3".
    size_t gap = line.find("  ");
    if (gap == std::string::npos) continue;
    size_t value = line.find_first_not_of(' ', gap);
    info[line.substr(0, gap)] = line.substr(value, end + 1 - value);
  }
  return info;
}

FstDesc Connect(const FstDesc& desc) {
  FstDesc out = FromText(Run("fstcompile --keep_state_numbering $IN | fstconnect | fstprint", ToText(desc)));
  out.type = desc.type;
  return out;
}

bool TopSortSaysCyclic(const FstDesc& desc) {
  // Only the binary result is discarded; the message arrives through the standard error that Run
  // captures.
  std::string out = Run("fstcompile --keep_state_numbering $IN | fsttopsort >/dev/null", ToText(desc));
  return out.find("Input FST is cyclic") != std::string::npos;
}

namespace {

// A directory of its own for pipelines over two FSTs; removed on scope exit.
struct TempDir {
  std::string path;
  TempDir() {
    char name[] = "/tmp/vx_openfst_dir_XXXXXX";
    if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = name;
  }
  ~TempDir() { (void)std::system(("rm -rf '" + path + "'").c_str()); }
  // The temporary stream closes at the end of the statement, so the file is complete before a
  // pipeline reads it.
  void Write(const std::string& file, const std::string& text) const { std::ofstream(path + "/" + file) << text; }
};

}  // namespace

FstDesc LexiconTransducer(const std::vector<std::vector<uint16_t>>& words, FSTWeight wtp) {
  FstDesc d;
  d.initial = 0;
  d.states[0] = {FSTFlagStateIsFinal, 0};
  uint32_t next = 1;
  for (uint32_t w = 0; w < words.size(); ++w) {
    uint32_t from = 0;
    for (uint32_t k = 0; k < words[w].size(); ++k) {
      const bool last = k + 1 == words[w].size();
      // The last arc of a word returns to state 0, the others open a new state. Words {2, 3} and
      // {5} give 0 to 1 (2, word 0, wtp), 1 to 0 (3, epsilon, 0) and 0 to 0 (5, word 1, wtp).
      const uint32_t to = last ? 0 : next++;
      if (!last) d.states[to] = {0, 0};
      d.arcs.push_back({from, to, words[w][k], k == 0 ? int32_t(w) : FSTEpsilonId, k == 0 ? wtp : 0});
      from = to;
    }
  }
  return d;
}

FstDesc Compose(const FstDesc& a, const FstDesc& b) {
  TempDir dir;
  dir.Write("a.txt", ToText(a));
  dir.Write("b.txt", ToText(b));
  // fstcompose matches a's outputs with b's inputs and needs them sorted, hence the two different
  // sort types.
  return FromText(Run("cd " + dir.path + " && fstcompile a.txt | fstarcsort --sort_type=olabel > a.fst && "
                      "fstcompile b.txt | fstarcsort --sort_type=ilabel > b.fst && fstcompose a.fst b.fst | fstprint",
                      ""));
}

FstDesc Replace(const FstDesc& root, int32_t nonterminal, const FstDesc& guest) {
  TempDir dir;
  dir.Write("root.txt", ToText(root));
  dir.Write("guest.txt", ToText(guest));
  // Labels as written: ours + 1; the root's own label only needs to differ.
  const std::string nt = std::to_string(int64_t(nonterminal) + 1), rootLabel = std::to_string(int64_t(nonterminal) + 2);
  return FromText(Run("cd " + dir.path + " && fstcompile root.txt > root.fst && fstcompile guest.txt > guest.fst && "
                      "fstreplace --call_arc_labeling=neither --return_arc_labeling=neither root.fst " + rootLabel +
                      " guest.fst " + nt + " | fstprint",
                      ""));
}

FstDesc Union(const FstDesc& a, const FstDesc& b) {
  TempDir dir;
  dir.Write("a.txt", ToText(a));
  dir.Write("b.txt", ToText(b));
  return FromText(
      Run("cd " + dir.path + " && fstcompile a.txt > a.fst && fstcompile b.txt > b.fst && fstunion a.fst b.fst | fstprint",
          ""));
}

namespace {
// fstequivalent of a and b as acceptors of label pairs; `prepare` runs on
// each compiled FST before its labels are encoded.
bool SamePairs(const FstDesc& a, const FstDesc& b, const std::string& prepare) {
  TempDir dir;
  dir.Write("a.txt", ToText(a));
  dir.Write("b.txt", ToText(b));
  // The second encoding reuses the codex written by the first, so it must run after it; only then
  // does an equal label pair get an equal code. fstequivalent needs deterministic inputs, hence
  // the determinization. It reports a difference by a non-zero status, which Run would turn into
  // an exception, so the shell's if turns it into a word.
  const std::string out =
      Run("cd " + dir.path + " && fstcompile a.txt" + prepare + " | fstencode --encode_labels - codex a.enc && "
          "fstcompile b.txt" + prepare + " | fstencode --encode_labels --encode_reuse - codex b.enc && "
          "fstrmepsilon a.enc | fstdeterminize > a.det && fstrmepsilon b.enc | fstdeterminize > b.det && "
          "if fstequivalent a.det b.det; then echo same; else echo differ; fi",
          "");
  return out == "same\n";
}
}  // namespace

// Alignment counts here: 1:5 followed by 2:epsilon differs from 1:epsilon followed by 2:5,
// although both map 1 2 to 5. SameRelation treats those two as equal.
bool SameLanguage(const FstDesc& a, const FstDesc& b) { return SamePairs(a, b, ""); }

// Epsilon pairs removed before and after synchronizing: the encoder would
// give an epsilon pair a code of its own.
bool SameRelation(const FstDesc& a, const FstDesc& b) {
  return SamePairs(a, b, " | fstrmepsilon | fstsynchronize | fstrmepsilon");
}

}  // namespace openfst

}  // namespace orvex

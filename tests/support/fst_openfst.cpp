#include "support/fst_openfst.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace openfst {
namespace {

long long ToLabel(int32_t l) {
  if (l == FSTEpsilonId) return 0;
  if (l < 0) throw std::invalid_argument("OpenFst cannot express label " + std::to_string(l));
  return static_cast<long long>(l) + 1;
}

int32_t FromLabel(long long l) { return l == 0 ? FSTEpsilonId : static_cast<int32_t>(l - 1); }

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

std::string ToText(const FstSpec& spec) {
  std::ostringstream os;
  auto init = spec.states.find(spec.initial);
  if (init == spec.states.end()) return "";
  auto writeArc = [&](const FstArcSpec& a) {
    os << a.from << '\t' << a.to << '\t' << ToLabel(a.input) << '\t'
       << ToLabel(spec.type == FSTTypeAcceptor ? a.input : a.output) << '\t' << a.weight << '\n';
  };
  auto writeFinal = [&](uint32_t id, const FstStateSpec& st) {
    if ((st.flags & FSTFlagStateIsFinal) != 0) os << id << '\t' << st.finalWeight << '\n';
  };
  bool first = false;
  for (const FstArcSpec& a : spec.arcs)
    if (a.from == spec.initial) {
      writeArc(a);
      first = true;
    }
  if (!first && (init->second.flags & FSTFlagStateIsFinal) == 0) return "";
  writeFinal(spec.initial, init->second);
  for (const FstArcSpec& a : spec.arcs)
    if (a.from != spec.initial && spec.states.count(a.from) != 0) writeArc(a);
  for (const auto& [id, st] : spec.states)
    if (id != spec.initial) writeFinal(id, st);
  return os.str();
}

FstSpec FromText(const std::string& text) {
  FstSpec spec;
  std::istringstream is(text);
  std::string line;
  bool first = true;
  while (std::getline(is, line)) {
    std::istringstream ls(line);
    std::vector<std::string> f;
    for (std::string w; ls >> w;) f.push_back(w);
    if (f.empty()) continue;
    uint32_t from = static_cast<uint32_t>(std::stoul(f[0]));
    if (first) spec.initial = from;
    first = false;
    spec.states[from];
    if (f.size() <= 2) {
      spec.states[from].flags |= FSTFlagStateIsFinal;
      spec.states[from].finalWeight =
          f.size() == 2 ? static_cast<FSTWeight>(std::lround(std::stod(f[1]))) : 0;
      continue;
    }
    FstArcSpec a{from, static_cast<uint32_t>(std::stoul(f[1])), FromLabel(std::stoll(f[2])),
                 FromLabel(std::stoll(f[f.size() >= 4 ? 3 : 2])), 0};
    if (f.size() >= 5) a.weight = static_cast<FSTWeight>(std::lround(std::stod(f[4])));
    spec.states[a.to];
    spec.arcs.push_back(a);
  }
  return spec;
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
  std::string cmd = "IN=" + std::string(path) + "; set -o pipefail; { " + pipeline + "; } 2>&1";
  FILE* p = popen(("bash -c '" + cmd + "'").c_str(), "r");
  if (p == nullptr) throw std::runtime_error("popen failed");
  std::string out;
  std::array<char, 4096> buf;
  for (size_t n; (n = fread(buf.data(), 1, buf.size(), p)) > 0;) out.append(buf.data(), n);
  int rc = pclose(p);
  std::remove(path);
  if (rc != 0) throw std::runtime_error("OpenFst pipeline failed: " + pipeline + "\n" + out);
  return out;
}

std::map<std::string, std::string> Info(const FstSpec& spec, const std::string& filters) {
  std::string out = Run("fstcompile --keep_state_numbering $IN " + filters + " | fstinfo", ToText(spec));
  std::map<std::string, std::string> info;
  std::istringstream is(out);
  std::string line;
  while (std::getline(is, line)) {
    size_t end = line.find_last_not_of(' ');
    if (end == std::string::npos) continue;
    size_t gap = line.find("  ");
    if (gap == std::string::npos) continue;
    size_t value = line.find_first_not_of(' ', gap);
    info[line.substr(0, gap)] = line.substr(value, end + 1 - value);
  }
  return info;
}

FstSpec Connect(const FstSpec& spec) {
  FstSpec out = FromText(Run("fstcompile --keep_state_numbering $IN | fstconnect | fstprint", ToText(spec)));
  out.type = spec.type;
  return out;
}

bool TopSortSaysCyclic(const FstSpec& spec) {
  std::string out = Run("fstcompile --keep_state_numbering $IN | fsttopsort >/dev/null", ToText(spec));
  return out.find("Input FST is cyclic") != std::string::npos;
}

}  // namespace openfst

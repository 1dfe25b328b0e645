// Stored FST formats: bytes per arc of each of our formats against OpenFst's
// const and compact files of the same FSTs (made with fstcompile and
// fstconvert), printed as a table first, and the time to load a stored
// buffer and walk every state, against OpenFst reading its own file from
// memory. Two fixtures: a lexicon (chains of unweighted phone arcs ending in
// a word output) and a weighted random graph.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fst/formats/fst_compact.h"
#include "fst/formats/fst_factory.h"
#include "fst/formats/fst_flat.h"
#include "fst/formats/fst_packed.h"
#include "fst/formats/fst_packed2.h"
#include "fst/fst_build.h"
#include "fst/fst_state.h"
#include "openfst/stored_fst_bench.h"

using namespace orvex;

namespace {

void* HeapMalloc(void*, size_t n) { return std::malloc(n); }
void* HeapCalloc(void*, size_t c, size_t n) { return std::calloc(c, n); }
void* HeapRealloc(void*, void* p, size_t n) { return std::realloc(p, n); }
void HeapFree(void*, void* p) { std::free(p); }
const VX_HEAP_INTERFACE kHeap = {HeapMalloc, HeapCalloc, HeapRealloc, HeapFree};
OOCAllocator g_alloc(&kHeap, nullptr);

void Check(Error err, const char* what) {
  if (!err) return;
  std::fprintf(stderr, "%s failed: %s\n", what, err_LastInfo().text);
  std::abort();
}

struct Arc {
  uint32_t from, to;
  int32_t in, out, weight;
};
struct Fixture {
  uint32_t states = 0;
  std::vector<Arc> arcs;
  std::vector<uint32_t> finals;
};

// 20000 words of 3 to 9 phones (of 50) in a prefix tree from the start
// state; each word's last phone state has an arc that outputs the word into
// one shared final state.
Fixture Lexicon() {
  Fixture f;
  std::mt19937 rng(7);
  f.states = 2;  // 0 start, 1 final
  f.finals = {1};
  std::map<std::pair<uint32_t, int32_t>, uint32_t> children;
  for (int32_t word = 0; word < 20000; ++word) {
    const int n = 3 + static_cast<int>(rng() % 7);
    uint32_t cur = 0;
    for (int k = 0; k < n; ++k) {
      const int32_t phone = static_cast<int32_t>(1 + rng() % 50);
      auto [it, added] = children.emplace(std::make_pair(cur, phone), f.states);
      if (added) {
        f.arcs.push_back({cur, f.states, phone, FSTEpsilonId, 0});
        ++f.states;
      }
      cur = it->second;
    }
    f.arcs.push_back({cur, 1, FSTEpsilonId, 100 + word, 0});
  }
  return f;
}

// 50000 states with 4 arcs each, labels below 1000 and weights below 100.
Fixture Graph() {
  Fixture f;
  f.states = 50000;
  for (uint32_t s = 0; s < f.states; s += 10) f.finals.push_back(s);
  for (uint32_t s = 0; s < f.states; ++s)
    for (uint32_t k = 0; k < 4; ++k) {
      const int32_t l = static_cast<int32_t>((s + 7 * k) % 1000);
      f.arcs.push_back({s, (s * 2654435761u + k * 40503u) % f.states, l, l, static_cast<int32_t>((s + k) % 100)});
    }
  return f;
}

FSTBuild* Build(const Fixture& f) {
  FSTBuild* fst = nullptr;
  Check(FSTBuild::Create(g_alloc, g_alloc, nullptr, &fst), "FSTBuild");
  for (uint32_t s = 0; s < f.states; ++s) Check(fst->InitializeState(s, 0, 0, s == 0 ? 1 : 0), "InitializeState");
  for (uint32_t s : f.finals) {
    Check(fst->SetStateFlags(s, FSTFlagStateIsFinal), "SetStateFlags");
    Check(fst->SetFinalStateWeight(s, 0), "SetFinalStateWeight");
  }
  for (const Arc& a : f.arcs) Check(fst->AddArc(a.from, a.in, a.out, a.weight, a.to), "AddArc");
  return fst;
}

std::string Bytes(FST* fst) {
  uint32_t size = 0;
  Check(fst->FillBuffer(nullptr, &size), "FillBuffer");
  std::string out(size, '\0');
  Check(fst->FillBuffer(reinterpret_cast<uint8_t*>(&out[0]), &size), "FillBuffer");
  return out;
}

template <class Reader>
std::string Encoded(FST* source) {
  Reader* r = nullptr;
  Check(Reader::CreateFromFST(g_alloc, g_alloc, source, &r), "encoding");
  std::string out = Bytes(r);
  r->DecRefCount();
  return out;
}

// OpenFst's file of the fixture in the given type, "" when the tools are
// missing or the type does not take the FST. Labels are shifted by one
// (OpenFst's epsilon is 0).
std::string OpenFstFile(const Fixture& f, const std::string& type) {
  const std::string dir = "/tmp/vx_bench_fst_formats";
  if (std::system(("mkdir -p " + dir).c_str()) != 0) return "";
  const std::string text = dir + "/fst.txt", out = dir + "/fst." + type;
  {
    std::ofstream t(text);
    auto label = [](int32_t l) { return l == FSTEpsilonId ? 0 : l + 1; };
    for (const Arc& a : f.arcs)
      if (a.from == 0) t << a.from << '\t' << a.to << '\t' << label(a.in) << '\t' << label(a.out) << '\t' << a.weight << '\n';
    for (const Arc& a : f.arcs)
      if (a.from != 0) t << a.from << '\t' << a.to << '\t' << label(a.in) << '\t' << label(a.out) << '\t' << a.weight << '\n';
    for (uint32_t s : f.finals) t << s << "\t0\n";
  }
  const std::string cmd = "fstcompile --keep_state_numbering " + text + " | fstconvert --fst_type=" + type + " - " +
                          out + " 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return "";
  std::ifstream in(out, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Stored {
  std::string name;
  std::string bytes;
  bool ours;
};
std::map<std::string, std::vector<Stored>> g_stored;
std::map<std::string, size_t> g_arcs;

void Prepare() {
  const std::pair<const char*, Fixture> fixtures[] = {{"lexicon", Lexicon()}, {"graph", Graph()}};
  std::printf("%-8s %-18s %12s %14s\n", "fixture", "format", "bytes", "bytes per arc");
  for (const auto& [name, f] : fixtures) {
    FSTBuild* src = Build(f);
    std::vector<Stored>& list = g_stored[name];
    list.push_back({"build", Bytes(src), true});
    list.push_back({"flat", Encoded<FSTFlat>(src), true});
    list.push_back({"compact", Encoded<FSTCompact>(src), true});
    list.push_back({"packed", Encoded<FSTPacked>(src), true});
    list.push_back({"packed2", Encoded<FSTPacked2>(src), true});
    src->DecRefCount();
    for (const char* type : {"const", "compact_unweighted"}) {
      std::string file = OpenFstFile(f, type);
      if (!file.empty()) list.push_back({std::string("openfst-") + type, file, false});
    }
    g_arcs[name] = f.arcs.size();
    for (const Stored& s : list)
      std::printf("%-8s %-18s %12zu %14.2f\n", name, s.name.c_str(), s.bytes.size(),
                  static_cast<double>(s.bytes.size()) / static_cast<double>(f.arcs.size()));
  }
  std::fflush(stdout);
}

// Every state reachable from the initial one, each fetched once.
uint64_t Walk(FST* fst, uint32_t idBound) {
  uint32_t initial = FSTNoStateId;
  if (fst->GetInitialStateId(&initial) || initial == FSTNoStateId) std::abort();
  std::vector<uint8_t> seen(idBound, 0);
  std::vector<uint32_t> stack{initial};
  seen[initial] = 1;
  uint64_t sum = 0;
  while (!stack.empty()) {
    const uint32_t id = stack.back();
    stack.pop_back();
    FSTState* s = nullptr;
    Check(fst->FetchState(id, FSTQueryAny, &s), "FetchState");
    if (s == nullptr) std::abort();
    for (uint32_t k = 0; k < s->nbrEpsilonArcs + s->nbrArcs; ++k) {
      const uint32_t t = k < s->nbrEpsilonArcs ? s->epsilonArcs[k].target : s->arcs[k - s->nbrEpsilonArcs].target;
      sum += t;
      if (t < idBound && !seen[t]) {
        seen[t] = 1;
        stack.push_back(t);
      }
    }
    (void)FST::ReturnStateFn(s);
  }
  return sum;
}

void BM_LoadAndWalk(benchmark::State& state, const std::string& fixture, size_t index) {
  const Stored& stored = g_stored[fixture][index];
  uint64_t sum = 0;
  for (auto _ : state) {
    if (stored.ours) {
      FST* fst = nullptr;
      Check(FSTCreateFromBuffer(g_alloc, nullptr, static_cast<uint32_t>(stored.bytes.size()),
                                reinterpret_cast<const uint8_t*>(stored.bytes.data()), nullptr, &fst),
            "FSTCreateFromBuffer");
      uint32_t maxId = 0;
      (void)fst->GetMaxStateId(&maxId);
      // Offset ids (packed, packed2) stay below the buffer size.
      const uint32_t bound = maxId < stored.bytes.size() ? maxId + 1 : static_cast<uint32_t>(stored.bytes.size());
      sum += Walk(fst, bound);
      fst->DecRefCount();
    } else {
      sum += openfst_bench::ReadAndWalk(stored.bytes);
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * g_arcs[fixture]));
  state.counters["bytes_per_arc"] =
      static_cast<double>(stored.bytes.size()) / static_cast<double>(g_arcs[fixture]);
}

}  // namespace

int main(int argc, char** argv) {
  Prepare();
  for (auto& [fixture, list] : g_stored)
    for (size_t i = 0; i < list.size(); ++i)
      benchmark::RegisterBenchmark(("LoadAndWalk/" + fixture + "/" + list[i].name).c_str(), BM_LoadAndWalk,
                                   fixture, i)
          ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

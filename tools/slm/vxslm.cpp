// vxslm: developer commands over the statistical language model.
//   vxslm build IN.arpa OUT.slm [--matrix] [--block N] [--kind K] [--no-expand]
//     writes the language-model buffer of an ARPA back-off model (order <= 3)
//   vxslm eval IN.arpa MODEL.slm TEXT
//     scores every word of every sentence of TEXT (one per line, words of the
//     ARPA file) after its two predecessors, printing each cost and log10
//     probability, then the perplexity
// Exit status 0 on success, 1 on bad input, 2 on a usage error.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "slm/slm_static.h"
#include "slm_writer.h"

using namespace orvex;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitBadInput = 1;
constexpr int kExitUsage = 2;

void* HeapMalloc(void*, size_t size) { return std::malloc(size); }
void* HeapCalloc(void*, size_t count, size_t size) { return std::calloc(count, size); }
void* HeapRealloc(void*, void* p, size_t size) { return std::realloc(p, size); }
void HeapFree(void*, void* p) { std::free(p); }
const VX_HEAP_INTERFACE kHeap = {HeapMalloc, HeapCalloc, HeapRealloc, HeapFree};

int Usage() {
  std::fprintf(stderr,
               "usage: vxslm build IN.arpa OUT.slm [--matrix] [--block N] [--kind K] [--no-expand]\n"
               "       vxslm eval IN.arpa MODEL.slm TEXT\n");
  return kExitUsage;
}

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
      opt.bigram.expandable = opt.trigram.expandable = false;
    } else if ((a == "--block" || a == "--kind") && i + 1 < argc) {
      char* end = nullptr;
      const long v = std::strtol(argv[++i], &end, 10);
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
  const auto bytes = SlmWriteBuffer(ParseArpa(ReadFile(argv[2])), opt);
  std::ofstream out(argv[3], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error(std::string("cannot write ") + argv[3]);
  std::printf("%zu bytes\n", bytes.size());
  return kExitOk;
}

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
      const size_t from = ids.size() >= 3 ? ids.size() - 3 : 0;
      LmScore s = 0;
      if (slm->GetProbWithHistory(ids.back(), &ids[from], static_cast<int32_t>(ids.size() - 1 - from), &s)) {
        std::fprintf(stderr, "vxslm: %s\n", err_LastInfo().text);
        status = kExitBadInput;
        break;
      }
      std::printf("%s\t%d\t%.4f\n", w.c_str(), s, -s / (20.0 * std::log(10.0)));
      total += s;
      ++words;
    }
  }
  if (status == kExitOk && words != 0) std::printf("words %llu perplexity %.4f\n",
                                                   static_cast<unsigned long long>(words),
                                                   std::exp(total / 20.0 / static_cast<double>(words)));
  (void)OOC_PlacementDeleteObject(alloc, slm);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  try {
    if (std::strcmp(argv[1], "build") == 0) return Build(argc, argv);
    if (std::strcmp(argv[1], "eval") == 0) return Eval(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vxslm: %s\n", e.what());
    return kExitBadInput;
  }
  return Usage();
}

#include "slm_writer.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

#include "platform/stream/byte_order.h"
#include "slm/slm_data.h"

namespace orvex {

ArpaModel ParseArpa(const std::string& text) {
  ArpaModel m;
  std::istringstream in(text);
  std::string line;
  int section = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line == "\\data\\" || line.rfind("ngram ", 0) == 0) continue;
    if (line == "\\end\\") break;
    if (line[0] == '\\') {
      section = std::atoi(line.c_str() + 1);
      if (section < 1 || section > 3) throw std::runtime_error("ARPA: only orders 1 to 3: " + line);
      m.order = std::max(m.order, section);
      continue;
    }
    if (section == 0) throw std::runtime_error("ARPA: entry outside a section: " + line);
    std::istringstream f(line);
    double lp = 0;
    if (!(f >> lp)) throw std::runtime_error("ARPA: bad line: " + line);
    std::vector<uint16_t> key;
    for (int i = 0; i < section; ++i) {
      std::string w;
      if (!(f >> w)) throw std::runtime_error("ARPA: short line: " + line);
      if (section == 1) {
        if (m.ids.count(w)) throw std::runtime_error("ARPA: repeated unigram " + w);
        m.words.push_back(w);
        m.ids[w] = static_cast<uint32_t>(m.words.size());
      }
      auto it = m.ids.find(w);
      if (it == m.ids.end()) throw std::runtime_error("ARPA: unknown word " + w);
      key.push_back(static_cast<uint16_t>(it->second));
    }
    m.prob[key] = lp;
    double bo = 0;
    if (f >> bo) m.backoff[key] = bo;
  }
  return m;
}

int16_t SlmCostOfLog10(double log10p) {
  const double c = std::round(-20.0 * std::log(10.0) * log10p);
  return static_cast<int16_t>(std::max(-32767.0, std::min(c, static_cast<double>(kLmScoreMissing - 1))));
}

namespace {

void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}

// A code table: values in at most maxCodes groups, exact when they fit.
struct CodeTable {
  std::vector<uint8_t> block;  // 256 i16 entries, entry 0 unused
  std::map<int16_t, uint8_t> code;
};

CodeTable Quantize(const std::vector<int16_t>& values, uint32_t maxCodes) {
  std::set<int16_t> distinct(values.begin(), values.end());
  std::vector<int16_t> v(distinct.begin(), distinct.end());
  std::vector<int16_t> rep(1, 0);
  CodeTable t;
  const size_t groups = std::min<size_t>(maxCodes, v.size());
  for (size_t g = 0; g < groups; ++g) {
    const size_t b = v.size() * g / groups, e = v.size() * (g + 1) / groups;
    double sum = 0;
    for (size_t i = b; i < e; ++i) sum += v[i];
    rep.push_back(static_cast<int16_t>(std::lround(sum / static_cast<double>(e - b))));
    for (size_t i = b; i < e; ++i) t.code[v[i]] = static_cast<uint8_t>(g + 1);
  }
  rep.resize(kSlmScoreTableEntries, 0);
  for (int16_t r : rep) Put16(t.block, static_cast<uint16_t>(r));
  return t;
}

// A matrix index: the range block (first and last row, first and last
// column) and the cells, rows by the first key field.
void PutMatrix(std::vector<uint8_t>& out, uint32_t id, const std::map<SlmKey<2>, uint8_t>& codes) {
  uint32_t fh = 0xFFFF, lh = 0, fw = 0xFFFF, lw = 0;
  for (const auto& e : codes) {
    fh = std::min<uint32_t>(fh, e.first[0]);
    lh = std::max<uint32_t>(lh, e.first[0]);
    fw = std::min<uint32_t>(fw, e.first[1]);
    lw = std::max<uint32_t>(lw, e.first[1]);
  }
  if (codes.empty()) fh = fw = 1;  // an empty range: last below first
  std::vector<uint8_t> range, cells;
  Put16(range, fh);
  Put16(range, lh);
  Put16(range, fw);
  Put16(range, lw);
  const uint32_t rows = lh >= fh ? lh - fh + 1 : 0, cols = lw >= fw ? lw - fw + 1 : 0;
  cells.assign(static_cast<size_t>(rows) * cols, 0);
  for (const auto& e : codes) cells[(e.first[0] - fh) * cols + (e.first[1] - fw)] = e.second;
  SlmPutBlock(out, id, range);
  SlmPutBlock(out, id + 1, cells);
}

}  // namespace

std::vector<uint8_t> SlmWriteBuffer(const ArpaModel& m, const SlmWriterOptions& opt) {
  const uint32_t n = static_cast<uint32_t>(m.words.size());
  std::vector<uint8_t> out(12);
  vx_PutU32LE(&out[0], kSlmBufferVersion);
  vx_PutU32LE(&out[4], 1);
  vx_PutU32LE(&out[8], kSlmAlignment);
  SlmPutU32Block(out, kSlmBlockType, opt.classes != nullptr ? kSlmClassModel : kSlmWordModel);

  std::vector<uint8_t> uni, wordToLm, bo2;
  Put16(wordToLm, 0);
  for (uint32_t id = 1; id <= n; ++id) {
    Put16(uni, static_cast<uint16_t>(SlmCostOfLog10(m.prob.at({static_cast<uint16_t>(id)}))));
    Put16(wordToLm, id);
    auto b = m.backoff.find({static_cast<uint16_t>(id)});
    Put16(bo2, b == m.backoff.end() ? 0 : static_cast<uint16_t>(SlmCostOfLog10(b->second)));
  }
  SlmPutBlock(out, kSlmBlockUnigram, uni);
  SlmPutBlock(out, kSlmBlockWordToLmId, wordToLm);
  SlmPutBlock(out, kSlmBlockBigramBackoff, bo2);

  // Bigrams, trigrams and the trigram contexts with their costs.
  std::map<SlmKey<2>, int16_t> bi, ctx;
  std::map<SlmKey<3>, int16_t> tri;
  for (const auto& [k, lp] : m.prob) {
    if (k.size() == 2) bi[{k[0], k[1]}] = SlmCostOfLog10(lp);
    if (k.size() == 3) {
      tri[{k[0], k[1], k[2]}] = SlmCostOfLog10(lp);
      auto b = m.backoff.find({k[0], k[1]});
      ctx[{k[0], k[1]}] = b == m.backoff.end() ? 0 : SlmCostOfLog10(b->second);
    }
  }
  for (const auto& [k, bo] : m.backoff)
    if (k.size() == 2) ctx[{k[0], k[1]}] = SlmCostOfLog10(bo);
  auto codes = [&](const auto& entries, CodeTable* t) {
    std::vector<int16_t> v;
    for (const auto& e : entries) v.push_back(e.second);
    *t = Quantize(v, opt.maxCodes);
    std::map<typename std::decay_t<decltype(entries)>::key_type, uint8_t> c;
    for (const auto& e : entries) c[e.first] = t->code.at(e.second);
    return c;
  };
  CodeTable biT, ctxT, triT;
  const auto biC = codes(bi, &biT);
  const auto ctxC = codes(ctx, &ctxT);
  const auto triC = codes(tri, &triT);

  SlmPutBlock(out, kSlmBlockBigramScores, biT.block);
  SlmPutU32Block(out, kSlmBlockBigramIsMatrix, opt.bigramMatrix ? 1 : 0);
  if (opt.bigramMatrix) {
    PutMatrix(out, kSlmBlockBigramMatrix, biC);
  } else {
    SlmIndexOptions o = opt.bigram;
    o.historyTable = true;
    o.historyCount = n + 1;
    SlmWriteBigramIndex(out, kBigramIndexBase, biC, o);
  }
  SlmPutBlock(out, kSlmBlockTrigramBackoffScores, ctxT.block);
  SlmPutBlock(out, kSlmBlockTrigramScores, triT.block);
  SlmIndexOptions bo = opt.backoff;
  bo.historyTable = false;
  SlmWriteBigramIndex(out, kBackoffIndexBase, ctxC, bo);
  SlmIndexOptions to = opt.trigram;
  to.historyTable = true;
  to.historyCount = n + 1;
  SlmWriteTrigramIndex(out, kTrigramIndexBase, triC, to);
  const SlmClassModel* c = opt.classes;
  std::vector<uint8_t> classToWord;
  if (c != nullptr)
    for (uint32_t w : c->classToWord) {
      Put16(classToWord, w & 0xFFFF);
      Put16(classToWord, w >> 16);
    }
  SlmPutBlock(out, kSlmBlockClassToWord, classToWord);
  if (c == nullptr) return out;
  // Per word id (0 .. n): the 1-based index of its in-class score and its
  // class; per class: unigram and back-off; the class bigrams by code.
  std::vector<uint8_t> inIndex, inScores, wordClass, classUni, classBo;
  uint32_t in = 0;
  for (uint32_t id = 0; id <= n; ++id) {
    const bool has = id < c->inClass.size() && !std::isnan(c->inClass[id]);
    Put16(inIndex, has ? ++in : 0);
    if (has) Put16(inScores, static_cast<uint16_t>(SlmCostOfLog10(c->inClass[id])));
    Put16(wordClass, id < c->wordClass.size() ? c->wordClass[id] : 0);
  }
  for (double v : c->classUnigram) Put16(classUni, static_cast<uint16_t>(SlmCostOfLog10(v)));
  for (double v : c->classBackoff) Put16(classBo, static_cast<uint16_t>(SlmCostOfLog10(v)));
  std::map<SlmKey<2>, int16_t> cb;
  for (const auto& [k, v] : c->classBigram) cb[k] = SlmCostOfLog10(v);
  CodeTable cbT;
  const auto cbC = codes(cb, &cbT);
  SlmPutBlock(out, kSlmBlockInClassIndex, inIndex);
  SlmPutBlock(out, kSlmBlockInClassScores, inScores);
  SlmPutBlock(out, kSlmBlockWordClass, wordClass);
  SlmPutBlock(out, kSlmBlockClassUnigram, classUni);
  SlmPutBlock(out, kSlmBlockClassBackoff, classBo);
  SlmPutBlock(out, kSlmBlockClassBigramScores, cbT.block);
  PutMatrix(out, kSlmBlockClassMatrix, cbC);
  return out;
}

// N-grams by word tuple: log10 probability and back-off weight (NAN: none).
using SlmGrams = std::map<std::vector<int>, std::pair<double, double>>;

std::string SlmArpaText(const SlmGrams (&g)[3], const std::function<std::string(int)>& name) {
  std::ostringstream o;
  o.precision(17);
  o << "\\data\\\n";
  for (int k = 0; k < 3; ++k) o << "ngram " << k + 1 << "=" << g[k].size() << "\n";
  for (int k = 0; k < 3; ++k) {
    o << "\n\\" << k + 1 << "-grams:\n";
    for (auto& [key, val] : g[k]) {
      o << val.first;
      for (int w : key) o << " " << name(w);
      if (k < 2 && !std::isnan(val.second)) o << " " << val.second;
      o << "\n";
    }
  }
  o << "\n\\end\\\n";
  return o.str();
}

// A random back-off model of n words in ARPA text. Some bigram contexts get
// no back-off weight although they have trigrams, some words have no
// bigrams at all.
std::string SlmRandomArpa(uint32_t seed, int n) {
  std::mt19937 rng(seed);
  auto lp = [&] { return -0.05 - (rng() % 3000) / 1000.0; };
  SlmGrams grams[3];
  for (int w = 1; w <= n; ++w) grams[0][{w}] = {lp(), rng() % 4 ? -static_cast<double>(rng() % 800) / 1000.0 : NAN};
  for (int i = 0; i < 6 * n; ++i) {
    const int h = 1 + static_cast<int>(rng() % (n - 3)), w = 1 + static_cast<int>(rng() % n);
    grams[1][{h, w}] = {lp(), rng() % 3 ? -static_cast<double>(rng() % 600) / 1000.0 : NAN};
  }
  std::vector<std::vector<int>> bis;
  for (auto& g : grams[1]) bis.push_back(g.first);
  for (int i = 0; i < 8 * n; ++i) {
    const auto& b = bis[rng() % bis.size()];
    grams[2][{b[0], b[1], 1 + static_cast<int>(rng() % n)}] = {lp(), NAN};
  }
  return SlmArpaText(grams, [](int w) { return "w" + std::to_string(w); });
}

size_t SlmBlockAt(const std::vector<uint8_t>& b, uint32_t id) {
  size_t pos = 12;
  while (pos + 8 <= b.size()) {
    if (vx_GetU32LE(&b[pos]) == id) return pos;
    pos += 8 + ((vx_GetU32LE(&b[pos + 4]) + 3) & ~3u);
  }
  throw std::runtime_error("no block of that id in the buffer");
}

extern const char* const kSlmSmallArpa;
const char* const kSlmSmallArpa = R"(\data\
\1-grams:
-1.0 a -0.3
-0.7 b -0.2
-0.8 c
\2-grams:
-0.3 a b -0.1
-0.6 b c
\3-grams:
-0.1 a b c
\end\
)";

}  // namespace orvex

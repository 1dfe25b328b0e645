// The static back-off model against a python3 back-off evaluator over the
// same ARPA text, for every (older, newer, word) of a seeded random model;
// the history rules, clones and the clone modification buffer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/stream/byte_order.h"
#include "slm/slm_static.h"
#include "support/fuzz_seed.h"
#include "support/py_oracle.h"
#include "support/slm_irstlm.h"
#include "support/slm_writer.h"
#include "support/test_heap.h"

using namespace orvex;

namespace {

// Plain ARPA back-off, each term turned into its rounded cost as the buffer
// stores it: trigram; else back-off(older, newer) + bigram; else
// back-off(older, newer) + back-off(newer) + unigram. Words are w1..wN in
// unigram order; id 0 cuts the history.
const char* const kEvaluator = R"(
import math
def cost(l):
    x = -20.0 * math.log(10.0) * l
    c = math.copysign(math.floor(abs(x) + 0.5), x)
    return int(max(-32767, min(c, 4095)))
prob = {}; bo = {}; ids = {}; sec = 0
for line in ARPA.splitlines():
    line = line.strip()
    if not line or line.startswith('ngram') or line == '\\data\\': continue
    if line == '\\end\\': break
    if line.startswith('\\'): sec = int(line[1]); continue
    t = line.split()
    ws = t[1:1 + sec]
    if sec == 1: ids[ws[0]] = len(ids) + 1
    k = tuple(ids[w] for w in ws)
    prob[k] = float(t[0])
    if len(t) > 1 + sec: bo[k] = float(t[1 + sec])
for h2, h1, w in zip(X[0], X[1], X[2]):
    h2, h1, w = int(h2), int(h1), int(w)
    if w == 0: print(0); continue
    if h1 == 0: print(cost(prob[(w,)])); continue
    b3 = 0
    if h2 != 0:
        if (h2, h1, w) in prob: print(cost(prob[(h2, h1, w)])); continue
        b3 = cost(bo.get((h2, h1), 0.0))
    if (h1, w) in prob: print(b3 + cost(prob[(h1, w)])); continue
    print(b3 + cost(bo.get((h1,), 0.0)) + cost(prob[(w,)]))
)";

// Keeps a model together with what it was built from. The buffer is copied, so a caller may pass a
// temporary, and the destructor body runs before the members go, so slm is deleted while bytes and
// heap still exist.
struct Model {
  std::vector<uint8_t> bytes;
  SLMStatic* slm = nullptr;
  TestHeap heap;
  explicit Model(const std::vector<uint8_t>& b) : bytes(b) {
    // A fatal assertion cannot be used in a constructor, so a failure is only recorded here. Tests
    // therefore check slm with ASSERT_NE before they dereference it.
    EXPECT_FALSE(SLMStatic::ConFromBuffer(heap.Allocator(), heap.Allocator(), bytes.data(), bytes.size(), nullptr, &slm));
  }
  ~Model() {
    if (slm != nullptr) {
      EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), slm));
    }
    // Both the object and its clones have come from this heap, so a count other than zero after
    // the deletion means that something was leaked.
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
};

// Runs the same 15 * 15 * 14 = 3150 triples through both bigram layouts. Since one reference
// serves both, the layouts must also agree with each other. Ids 0 to 14 stand in the history,
// where 0 cuts it; the scored word starts at 1.
TEST(SlmStatic, EqualsBackoffEvaluatorOverEveryHistory) {
  const int n = 14;
  const std::string arpa = SlmRandomArpa(7, n);
  for (bool matrix : {false, true}) {
    SlmWriterOptions opt;
    opt.bigramMatrix = matrix;
    opt.bigram.maxPerBlock = 5;
    opt.trigram.maxPerBlock = 4;
    Model m(SlmWriteBuffer(ParseArpa(arpa), opt));
    ASSERT_NE(m.slm, nullptr);
    WriteFuzzSeed("slm_buffer", matrix ? "random_matrix" : "random_compressed", m.bytes);
    // Three parallel columns: entry i of each forms one query. The evaluator reads them as X[0],
    // X[1] and X[2], older word first, and prints one number per query in the same order.
    std::vector<double> h2, h1, w;
    for (int a = 0; a <= n; ++a)
      for (int b = 0; b <= n; ++b)
        for (int c = 1; c <= n; ++c) {
          h2.push_back(a);
          h1.push_back(b);
          w.push_back(c);
        }
    // The ARPA text goes into a raw Python string so that the backslashes of its section lines
    // survive, and it must come before the evaluator, which reads ARPA at once. The evaluator
    // rounds each term by itself: back-off -0.1 and unigram -0.25 cost 5 + 12 = 17, while rounding
    // their sum -0.35 would give 16.
    const auto ref = PyOracle("ARPA = r'''" + arpa + "'''\n" + kEvaluator, {h2, h1, w});
    ASSERT_EQ(ref.size(), w.size());
    for (size_t i = 0; i < w.size(); ++i) {
      // Histories are passed with the oldest word first and the newest last.
      const uint32_t hist[2] = {static_cast<uint32_t>(h2[i]), static_cast<uint32_t>(h1[i])};
      LmScore direct = 0, current = 0;
      ASSERT_FALSE(m.slm->GetProbWithHistory(static_cast<uint32_t>(w[i]), hist, 2, &direct));
      // The stored history is a second way to the same score; comparing it with the direct result
      // ties the two ways together for every triple.
      ASSERT_FALSE(m.slm->SetHistory(hist, 2, nullptr));
      ASSERT_FALSE(m.slm->GetProb(static_cast<uint32_t>(w[i]), &current));
      ASSERT_EQ(direct, static_cast<LmScore>(ref[i])) << h2[i] << " " << h1[i] << " " << w[i];
      ASSERT_EQ(current, direct);
    }
  }
}

// A class model: where the word bigram is missing, the class estimate
// replaces the unigram, by class bigram or by class unigram and class
// back-off; a word without in-class score or a history without class falls
// back to the unigram. The reference adds the rounded cost of every term.
TEST(SlmStatic, ClassBackoffAgainstReference) {
  const int n = 14;
  const ArpaModel arpa = ParseArpa(SlmRandomArpa(9, n));
  std::mt19937 rng(4);
  SlmClassModel c;
  // Indexed from zero, as the mapping calls below show: class 2 gives word 7, and 0xFFFFFFFF marks
  // class 1 as having no word. The classes in wordClass count from 1 instead, because 0 there
  // means no class, hence the "- 1" when classUnigram and classBackoff are read.
  c.classToWord = {3, 0xFFFFFFFFu, 7};
  c.wordClass.assign(n + 1, 0);
  // NAN marks a word without in-class score. Entry 0 is unused since word ids start at 1.
  c.inClass.assign(n + 1, NAN);
  for (int w = 1; w <= n; ++w) {
    c.wordClass[w] = static_cast<uint16_t>(w == 4 ? 0 : 1 + rng() % 3);  // word 4: no class
    if (w != 6) c.inClass[w] = -static_cast<double>(rng() % 900) / 1000.0;  // word 6: no in-class score
  }
  c.classUnigram = {-0.4, -0.5, -0.7};
  c.classBackoff = {-0.1, -0.25, 0};
  // The keys are {class of the history, class of the word}. Only three of the nine pairs exist, so
  // both the class bigram and the class back-off come into play.
  c.classBigram = {{{1, 2}, -0.3}, {{2, 2}, -0.2}, {{3, 1}, -0.6}};
  for (bool matrix : {false, true}) {
    SlmWriterOptions opt;
    opt.classes = &c;
    opt.bigramMatrix = matrix;
    Model m(SlmWriteBuffer(arpa, opt));
    ASSERT_NE(m.slm, nullptr);
    EXPECT_EQ(m.slm->Data().ModelType(), kSlmClassModel);
    uint32_t word = 0;
    ASSERT_FALSE(m.slm->MapWordOfClassToWordId(0x50002, &word));  // the low 16 bits name the class
    EXPECT_EQ(word, 7u);
    EXPECT_TRUE(m.slm->MapWordOfClassToWordId(1, &word));
    EXPECT_TRUE(m.slm->MapWordOfClassToWordId(3, &word));
    int classUsed = 0;
    // The ids are uint16_t so that {h, w} builds a key of the ARPA maps without narrowing. With a
    // single history word no trigram is involved.
    for (uint16_t h = 1; h <= n; ++h)
      for (uint16_t w = 1; w <= n; ++w) {
        auto cost = [](double v) { return static_cast<int>(SlmCostOfLog10(v)); };
        // An absent entry takes the given default; for a back-off weight that is log10 0, which
        // adds no cost.
        auto find = [&](const std::map<std::vector<uint16_t>, double>& mp, std::vector<uint16_t> k, double dflt) {
          auto it = mp.find(k);
          return it == mp.end() ? dflt : it->second;
        };
        int expect;
        // A word bigram in the model settles the score alone; classes count only when it is
        // missing.
        if (arpa.prob.count({h, w})) {
          expect = cost(arpa.prob.at({h, w}));
        } else {
          int cls;
          const uint16_t ch = c.wordClass[h], cw = c.wordClass[w];
          if (std::isnan(c.inClass[w]) || cw == 0 || ch == 0) {
            cls = cost(arpa.prob.at({w}));
          } else {
            ++classUsed;
            // For classes (1, 2) the bigram -0.3 exists and the in-class score is added to it. For
            // (1, 1) there is none, so class unigram -0.4, the in-class score and class back-off
            // -0.1 are added instead.
            auto cb = c.classBigram.find({ch, cw});
            cls = cb != c.classBigram.end() ? cost(cb->second) + cost(c.inClass[w])
                                            : cost(c.classUnigram[cw - 1]) + cost(c.inClass[w]) + cost(c.classBackoff[ch - 1]);
          }
          // The word back-off of the history is charged whether the class estimate or the plain
          // unigram follows.
          expect = cost(find(arpa.backoff, {h}, 0)) + cls;
        }
        const uint32_t hist = h;
        LmScore got = 0, cached = 0;
        ASSERT_FALSE(m.slm->GetProbWithHistory(w, &hist, 1, &got));
        ASSERT_EQ(got, expect) << h << " " << w;
        ASSERT_FALSE(m.slm->SetHistory(&hist, 1, nullptr));
        ASSERT_FALSE(m.slm->GetProb(w, &cached));
        ASSERT_EQ(cached, got);
      }
    // Guards against a pass that hardly touches the classes. Word 4 drops out on both sides and
    // word 6 as the scored word, which leaves at most 13 * 12 = 156 pairs, less those with a word
    // bigram.
    EXPECT_GT(classUsed, 50);
  }
}

TEST(SlmStatic, HistoryRules) {
  Model m(SlmWriteBuffer(ParseArpa(kSlmSmallArpa)));
  ASSERT_NE(m.slm, nullptr);
  ASSERT_FALSE(m.slm->AddWordByWordId(100, 9));  // a clone outside the table: LM id 0
  // Scores w after an explicit history, oldest word first. It returns a value, so it can only use
  // the non-fatal EXPECT.
  auto score = [&](std::vector<uint32_t> h, uint32_t w) {
    LmScore s = 0;
    EXPECT_FALSE(m.slm->GetProbWithHistory(w, h.data(), static_cast<int32_t>(h.size()), &s));
    return s;
  };
  EXPECT_EQ(score({1, 2}, 3), SlmCostOfLog10(-0.1));                   // trigram
  EXPECT_EQ(score({100, 2}, 3), SlmCostOfLog10(-0.6));                 // older cut: bigram
  EXPECT_EQ(score({0, 2}, 3), SlmCostOfLog10(-0.6));                   // word 0 cuts too
  EXPECT_EQ(score({1, 100}, 3), SlmCostOfLog10(-0.8));                 // newer cut: unigram
  EXPECT_EQ(score({3, 3, 1, 2}, 3), SlmCostOfLog10(-0.1));             // the last two count
  EXPECT_EQ(score({}, 2), SlmCostOfLog10(-0.7));
  EXPECT_EQ(score({2}, 1), SlmCostOfLog10(-0.2) + SlmCostOfLog10(-1.0));  // back-off + unigram
  EXPECT_EQ(score({3}, 1), SlmCostOfLog10(-1.0));  // no back-off weight: 0
  // Two back-offs in a row: the weight of (1, 2), then the weight of word 2, then the unigram of
  // word 1, each rounded before the sum.
  EXPECT_EQ(score({1, 2}, 1), SlmCostOfLog10(-0.1) + SlmCostOfLog10(-0.2) + SlmCostOfLog10(-1.0));
  EXPECT_EQ(score({1}, 100), 0);  // a clone whose template is outside scores 0
  // Starts at a value that is neither 0 nor 1, so the check also shows that SetHistory writes the
  // flag.
  uint32_t changed = 9;
  const uint32_t h[2] = {1, 2};
  ASSERT_FALSE(m.slm->SetHistory(h, 2, &changed));
  EXPECT_EQ(changed, 1u);
  ASSERT_FALSE(m.slm->SetHistory(h, 2, &changed));
  EXPECT_EQ(changed, 0u);
  LmScore s = 0;
  // Word 55 was not added as a clone, so the lookup is an error. Clone 100 is known but has LM id
  // 0, and so scores 0 instead.
  Error e = m.slm->GetProb(55, &s);
  ASSERT_TRUE(e);
  EXPECT_STREQ(err_LastInfo().text, "WordId not found");
  // An unknown word in a history is an error too; it does not cut the history as word 0 does.
  const uint32_t bad[1] = {55};
  EXPECT_TRUE(m.slm->SetHistory(bad, 1, nullptr));
  EXPECT_STREQ(err_LastInfo().text, "WordId not found");
  uint32_t word = 0;
  EXPECT_TRUE(m.slm->MapWordOfClassToWordId(0, &word));
  EXPECT_STREQ(err_LastInfo().text, "Either class is illegal or the class is not supported by static buffer.");
}

TEST(SlmStatic, ClonesAndUnsupportedOperations) {
  Model m(SlmWriteBuffer(ParseArpa(kSlmSmallArpa)));
  ASSERT_NE(m.slm, nullptr);
  ASSERT_FALSE(m.slm->AddWordByWordId(50, 2));
  ASSERT_FALSE(m.slm->AddWordByWordId(40, 3));
  ASSERT_FALSE(m.slm->AddWordByWordId(50, 2));  // the same pair again
  EXPECT_EQ(m.slm->CloneCount(), 2u);
  // Repeating a pair is harmless, but giving the same word id another template is refused.
  Error e = m.slm->AddWordByWordId(50, 3);
  EXPECT_EQ(e.Kind(), VX_ERRKIND_INCONSISTENT);
  EXPECT_STREQ(err_LastInfo().text, "WordId already added, but the LmId is inconsistent.");
  LmScore a = 0, b = 0;
  // Word 50 stands for 2 and word 40 for 3, so both queries below come down to the trigram (1, 2,
  // 3).
  const uint32_t h1[2] = {1, 50}, h2[2] = {1, 2};
  ASSERT_FALSE(m.slm->GetProbWithHistory(40, h1, 2, &a));
  ASSERT_FALSE(m.slm->GetProbWithHistory(3, h2, 2, &b));
  EXPECT_EQ(a, b);  // clones behave as their templates, also in histories
  // The braces are evaluated from left to right, and the last-error record holds one text at a
  // time. So each kind is checked from its own Error, but only the text of the last call can be
  // checked afterwards.
  struct {
    Error e;
    const char* text;
  } unsupported[] = {
      {m.slm->AddWord(1, 1), "Function SLMStatic_AddWord not implemented"},
      {m.slm->AdaptLMFromOrthography(h2, 2), "Function SLMStatic_AdaptLMFromOrthography not implemented"},
      {m.slm->DoAdaptation(), "Function SLMStatic_DoAdaptation not implemented"},
  };
  for (auto& u : unsupported) EXPECT_EQ(u.e.Kind(), VX_ERRKIND_NOT_SUPPORTED) << u.text;
  EXPECT_STREQ(err_LastInfo().text, "Function SLMStatic_DoAdaptation not implemented");
}

TEST(SlmStatic, ModificationBufferRoundTrip) {
  const auto bytes = SlmWriteBuffer(ParseArpa(kSlmSmallArpa));
  std::vector<uint8_t> mod;
  {
    // The first model lives in its own scope and is gone before the second is built, so the clones
    // can reach the second only through mod.
    Model m(bytes);
    ASSERT_FALSE(m.slm->AddWordByWordId(70, 1));
    ASSERT_FALSE(m.slm->AddWordByWordId(60, 2));
    uint32_t size = 0;
    EXPECT_TRUE(m.slm->GetModificationBuffer(nullptr, &size));
    // Version and count take 8 bytes, then come two word ids and two templates of 4 bytes each: 8
    // + 8 + 8 = 24.
    EXPECT_EQ(size, 24u);
    mod.resize(size);
    // One byte short. The refusal has to write the needed 24 back into size, since the next call
    // passes the same variable and must succeed.
    size = 23;
    EXPECT_TRUE(m.slm->GetModificationBuffer(mod.data(), &size));
    EXPECT_STREQ(err_LastInfo().text, "The buffer presented to this function is too small.");
    ASSERT_FALSE(m.slm->GetModificationBuffer(mod.data(), &size));
    // Word 70 was added first, yet 60 comes first in the buffer. The ids lie at offsets 8 and 12,
    // their templates in the same order at 16 and 20.
    EXPECT_EQ(vx_GetU32LE(&mod[8]), 60u);  // ascending word ids, then templates
    EXPECT_EQ(vx_GetU32LE(&mod[16]), 2u);
  }
  Model fresh(bytes);
  ASSERT_FALSE(fresh.slm->AddModificationBuffer(mod.data(), static_cast<uint32_t>(mod.size())));
  uint32_t t = 0;
  ASSERT_FALSE(fresh.slm->GetClonedWordId(70, &t));
  EXPECT_EQ(t, 1u);
  // Each row has one fault. The version row has a size that fits its count of 0. For count
  // 0x20000000, (N + 1) * 8 is 0x100000008, which would wrap to 8 and seem to fit into 24 bytes.
  struct Case {
    uint32_t version, count, size;
    const char* text;
  } cases[] = {
      {2, 0, 8, "Input modification buffer is corrupted (version)"},
      {1, 2, 23, "Input modification buffer is corrupted (size)"},
      {1, 0x20000000u, 24, "Input modification buffer is corrupted (size)"},  // (N + 1) * 8 wraps in 32 bits
      {1, 0, 7, "Input modification buffer is corrupted (size)"},
  };
  for (const Case& c : cases) {
    // A new copy for each row, so faults do not add up. The storage keeps its 24 bytes even when a
    // smaller size is passed, so writing the two header fields stays in bounds.
    std::vector<uint8_t> b = mod;
    vx_PutU32LE(&b[0], c.version);
    vx_PutU32LE(&b[4], c.count);
    EXPECT_TRUE(fresh.slm->AddModificationBuffer(b.data(), c.size)) << c.text;
    EXPECT_STREQ(err_LastInfo().text, c.text);
  }
  // The refused buffers have left the two clones from the first load in place.
  EXPECT_EQ(fresh.slm->CloneCount(), 2u);
}

TEST(SlmStatic, AllocationFailuresLeaveNothing) {
  const auto bytes = SlmWriteBuffer(ParseArpa(kSlmSmallArpa));
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    SLMStatic* s = nullptr;
    // If creation fails, the error is returned here, before there is an object to use or delete.
    VX_TRY(SLMStatic::ConFromBuffer(a, a, bytes.data(), bytes.size(), nullptr, &s));
    Error e;
    // Stops at the first failed addition, so the count below covers just the clones that went in:
    // four without an error, fewer with one.
    for (uint32_t w = 10; w < 14 && !e; ++w) e = s->AddWordByWordId(w, 1);
    if (!e) {
      EXPECT_EQ(s->CloneCount(), 4u);
    } else {
      EXPECT_LT(s->CloneCount(), 4u);
    }
    // Deletes the model after a failed addition as well, since that leaves a live object behind,
    // and does so before the error is returned.
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, s));
    return e;
  });
}

}  // namespace

namespace {

// IRSTLM's evaluator over the same ARPA file: per-word log10 probabilities of
// in-vocabulary sentences with explicit <s> ... </s>. The ARPA values are
// log10 = -k / (20 ln 10) for integer k, so every engine cost is a sum of
// exact integers, and IRSTLM's printed value (two decimals) is within one
// cost unit of it.
TEST(SlmStatic, EqualsIrstlmOnSentences) {
  if (!IrstlmAvailable()) GTEST_SKIP() << "irstlm is not installed (scripts/install-deps.sh)";
  const SlmSentenceModel model = SlmIntegerArpa(21, 30);
  const std::string& arpa = model.arpa;
  std::string text;
  // Gives the sentences as word ids for the engine and the same sentences as text for IRSTLM, so
  // that both score the same words in the same order.
  const auto sentences = SlmSentences(model, 22, 40, &text);
  const std::string dir = std::string(VX_TEST_BINARY_DIR) + "/slm_irstlm";
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  {
    // Each stream is a temporary that ends with its statement, which flushes and closes the file
    // before the tool reads it.
    std::ofstream(dir + "/model.arpa") << arpa;
    std::ofstream(dir + "/text.txt") << text;
  }
  const std::vector<double> ref = IrstlmWordValues(dir, "compile-lm model.arpa --eval=text.txt --debug=2");

  Model m(SlmWriteBuffer(ParseArpa(arpa)));
  ASSERT_NE(m.slm, nullptr);
  size_t k = 0;
  for (const auto& s : sentences) {
    // Starts at 1 because the sentence start has no score of its own and serves only as history.
    for (size_t i = 1; i < s.size(); ++i) {
      // At most the two preceding words form the history: i = 1 gives s[0] alone, i = 5 gives s[3]
      // and s[4].
      const size_t from = i >= 2 ? i - 2 : 0;
      LmScore score = 0;
      ASSERT_FALSE(m.slm->GetProbWithHistory(s[i], &s[from], static_cast<int32_t>(i - from), &score));
      ASSERT_LT(k, ref.size());
      // The reference is a log10 value, so it is first turned into cost units of 1/20 nat.
      // Rounding to two decimals shifts it by up to 0.005, about 0.23 units, well inside the
      // tolerance.
      EXPECT_LE(std::abs(score - (-20.0 * std::log(10.0) * ref[k])), 1.0) << "word " << k;
      ++k;
    }
  }
  // Values left over would mean that the two sides split the text differently and that words were
  // paired wrongly.
  EXPECT_EQ(k, ref.size());
}

}  // namespace

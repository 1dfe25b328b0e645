// The command model's intermediate and packed stream: a small trained-like
// model packs into a stream the engine loads, whose back end computes the
// LDA the intermediate holds (the trainer's features), and whose tree gives
// every unit its states; each way the intermediate can break the scorer's
// assumptions is refused with its line.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "acmod/acmod_test_util.h"
#include "acmod/dist_calc.h"
#include "modelkit/command_model.h"
#include "modelkit/features.h"
#include "modelkit/keypad.h"
#include "platform/stream/byte_order.h"
#include "support/py_oracle.h"

namespace orvex {

namespace {

// Silence and one unit "a", three states each, two components per state;
// an LDA that takes byte r of the 39 with gain 2 around 128 (bias -128).
std::string Intermediate(const std::string& edit = "", const std::string& replace = "") {
  std::ostringstream s;
  s << "orvex-command-model 1\n# a comment\ndims 24\nunit # 3\nunit a 3\nlda 24 40 8 0\n";
  for (int r = 0; r < 24; ++r) {
    s << "row";
    // Each row holds 39 factors and then the bias, which makes the 40 columns of the lda line. The
    // 512 on the diagonal works with that line's 8 as a gain of 2, since 512 / 2^8 = 2.
    for (int j = 0; j < 39; ++j) s << ' ' << (j == r ? 512 : 0);
    s << " -128\n";
  }
  // Six states serve the two units of three: 0 to 2 are the silence's and 3 to 5 those of "a". An
  // edit that changes the units' state total without changing these blocks makes the text
  // inconsistent.
  for (int k = 0; k < 6; ++k) {
    s << "state " << k << " 2\n";
    for (int g = 0; g < 2; ++g) {
      s << "comp " << 3 + g;
      // The largest value is 5 * 30 + 9 + 23 = 182, so the modulo never wraps here and every state
      // and component keeps a mean of its own.
      for (int d = 0; d < 24; ++d) s << ' ' << (k * 30 + g * 9 + d) % 256;
      s << '\n';
    }
  }
  std::string text = s.str();
  if (!edit.empty()) {
    const size_t at = text.find(edit);
    EXPECT_NE(at, std::string::npos) << edit;
    if (at != std::string::npos) text.replace(at, edit.size(), replace);
  }
  return text;
}

// The same PCM goes through the packed model and through the identity model, whose 39 bytes are
// then put through the LDA by hand. Agreement shows that the rows survived both the parsing and
// the packing.
TEST(CommandModel, PacksIntoAStreamTheEngineLoadsWithItsLda) {
  std::istringstream in(Intermediate());
  CommandModel m;
  int line = -1;
  std::string what;
  ASSERT_TRUE(ParseCommandModel(in, &m, &line, &what)) << line << ": " << what;
  ASSERT_EQ(m.means.size(), 6u);
  EXPECT_EQ(m.means[5][1][23], (5 * 30 + 9 + 23) % 256);
  const std::vector<uint8_t> stream = CommandModelLayout(m).Build();

  FeatureDump packed, normalised;
  std::string error;
  ASSERT_TRUE(packed.Load(stream, &error)) << error;
  ASSERT_TRUE(normalised.Load(NormalisedFeatureModel(), &error)) << error;
  EXPECT_EQ(packed.FeatureBytes(), 24u);
  EXPECT_EQ(packed.FrameShift(), 192u);
  // The frames are the intermediate's LDA of the normalised bytes.
  uint32_t seed = 3;
  // Each dump takes this signal as its first file. The cepstral-mean state carries over from file
  // to file, so running another recording through only one of them beforehand would make the
  // frames differ.
  const std::vector<int16_t> pcm = KeypadSignal(KeypadSequence("19", 200, 150, 80, 5000), 16000, 20.0, &seed);
  std::vector<std::vector<uint8_t>> x, y;
  ASSERT_TRUE(normalised.Frames(pcm, 16000, &x, &error)) << error;
  ASSERT_TRUE(packed.Frames(pcm, 16000, &y, &error)) << error;
  ASSERT_EQ(x.size(), y.size());
  // The section is rebuilt from the parsed rows with the numbers of the "lda 24 40 8 0" line; if
  // that line changes in Intermediate, these arguments must follow.
  const std::vector<uint8_t> lda = LdaSectionBytes(24, 8, 0, m.lda);
  for (size_t i = 0; i < x.size(); ++i) {
    ASSERT_EQ(ApplyLda(lda, x[i].data()), y[i]) << i;
    for (uint32_t r = 0; r < 24; ++r) {
      // This repeats the LDA in plain arithmetic, so that an error shared by ApplyLda and the
      // engine would still show. A byte of 100 gives 72, 50 gives -28 and is held at 0, and 200
      // gives 272 and is held at 255.
      const int v = 2 * x[i][r] - 128;
      ASSERT_EQ(y[i][r], v < 0 ? 0 : v > 255 ? 255 : v) << i << " " << r;
    }
  }
}

// The user-word decoder loops over the stream's user-word units: every
// trained unit after silence, never the pause "," or the garbage "?".
TEST(CommandModel, UserWordUnitsAreTheTrainedSpeechUnits) {
  // The three one-state units replace the one of three states, so the total stays 3 + 1 + 1 + 1 =
  // 6 and the six state blocks still fit.
  std::istringstream in(Intermediate("unit a 3\n", "unit a 1\nunit b 1\nunit c 1\n"));
  CommandModel m;
  int line = -1;
  std::string what;
  ASSERT_TRUE(ParseCommandModel(in, &m, &line, &what)) << line << ": " << what;
  const TinyAcModBuilder b = CommandModelLayout(m);
  // The layout appends "," and "?" after the trained units. By position in this list the silence
  // is 0 and the two additions are 4 and 5, which leaves 1, 2 and 3 for the user-word units
  // checked below.
  ASSERT_EQ(b.symbols, (std::vector<std::string>{"#", "a", "b", "c", ",", "?"}));
  LoadedAcMod model{b};
  ASSERT_NE(model.model, nullptr);
  const UswInfo* usw = model.model->BorrowUswInfo();
  ASSERT_NE(usw, nullptr);
  EXPECT_EQ(std::vector<uint16_t>(usw->units, usw->units + usw->count), (std::vector<uint16_t>{1, 2, 3}));
}

// A garbage mixture block of n components, means apart from the states'.
std::string GarbageBlock(const std::string& name, int n) {
  std::ostringstream s;
  s << "garbage " << name << ' ' << n << '\n';
  for (int g = 0; g < n; ++g) {
    // The weights run 1, 3, 5 and so on; the modulo keeps them within a byte for blocks of more
    // than 128 components, where component 128 starts again at 1.
    s << "comp " << (2 * g + 1) % 256;
    for (int d = 0; d < 24; ++d) s << ' ' << (name == "speech" ? 40 : 200) + (g * 11 + d * 5) % 50;
    s << '\n';
  }
  return s.str();
}

// A component that is well formed in itself, so that where it is refused the reason is its place
// or the count, not its values.
std::string ExtraComponent() {
  std::string c = "comp 3";
  for (int d = 0; d < 24; ++d) c += " 0";
  return c + "\n";
}

// The engine's costs of the packed model for real frames are the ones the
// trainer's own cost function gives from the intermediate.
// The default cost bias and scale, and ones of the intermediate's own.
// With trained garbage mixtures, their states are the language info's
// hypothesis reference (speech, byte 44) and word reference (noise, byte 40)
// and cost what the trainer computes; without, one mean state serves both.
TEST(CommandModel, PackedCostsAreTheTrainersForSampleFrames) {
  struct Case {
    const char* costs;
    std::string garbage;
  } cases[] = {{"", ""},
               {"costs 300 2\n", ""},
               {"costs 0 3\n", ""},
               {"", GarbageBlock("speech", 4) + GarbageBlock("noise", 3)},
               {"costs 0 3\n", GarbageBlock("noise", 1) + GarbageBlock("speech", 2)}};
  for (const Case& k : cases) {
    const char* costs = k.costs;
    SCOPED_TRACE(std::string(costs) + k.garbage.substr(0, 20));
    // The costs line goes in right after dims, and an empty one leaves the text as it was. Garbage
    // blocks are appended after the last state.
    const std::string text = Intermediate("dims 24\n", std::string("dims 24\n") + costs) + k.garbage;
    const std::string path = std::string(VX_TEST_BINARY_DIR) + "/command_model_costs.txt";
    {
      // The inner scope closes the file, so the whole text is written out before the Python side
      // opens it by path.
      std::ofstream f(path);
      f << text;
    }
    std::istringstream in(text);
    CommandModel m;
    int line = 0;
    std::string what;
    ASSERT_TRUE(ParseCommandModel(in, &m, &line, &what)) << what;
    const TinyAcModBuilder b = CommandModelLayout(m);
    FeatureDump dump;
    std::string error;
    ASSERT_TRUE(dump.Load(b.Build(), &error)) << error;
    uint32_t seed = 9;
    std::vector<std::vector<uint8_t>> frames;
    ASSERT_TRUE(dump.Frames(KeypadSignal(KeypadSequence("5D0", 150, 120, 60, 6000), 16000, 15.0, &seed), 16000, &frames,
                            &error))
        << error;
    ASSERT_GT(frames.size(), 40u);

    // The extra states follow the trained ones. With six trained states and garbage mixtures,
    // speech is state 6 and noise state 7, whichever block the intermediate names first; without
    // them state 6 is both references.
    const uint32_t trained = static_cast<uint32_t>(m.means.size());
    const bool garbage = !k.garbage.empty();
    ASSERT_EQ(b.StateCount(), trained + (garbage ? 2u : 1u));
    EXPECT_EQ(b.garbage2, b.phonemes + trained);
    EXPECT_EQ(b.garbage1, b.phonemes + trained + (garbage ? 1u : 0u));
    EXPECT_EQ(b.silencePhoneme, b.phonemes);

    LoadedAcMod model{b};
    ASSERT_NE(model.model, nullptr);
    const LangInfo* lang = model.model->BorrowLangInfo();
    ASSERT_NE(lang, nullptr);
    EXPECT_EQ(vx_GetU32LE(lang->raw + 40), b.garbage1);
    EXPECT_EQ(vx_GetU32LE(lang->raw + 44), b.garbage2);
    OOCAllocator& a = model.heap.Allocator();
    DistCalc* calc = nullptr;
    DistCalcFunc rec{};
    ASSERT_FALSE(CreateRealDistCalc(a, model.model, &calc, &rec)) << LastText();
    std::vector<double> flat, engine;
    // Costs are collected frame by frame with all states of a frame together, the same order as
    // the flattened matrix the trainer prints. The frame has to be set up by
    // InitCalculateDistances before its states are asked for.
    for (uint32_t i = 0; i < frames.size(); ++i) {
      uint32_t ready = 0;
      ASSERT_FALSE(rec.InitCalculateDistances(rec.distObject, rec.GetpCachedDistances(rec.distObject), frames[i].data(),
                                              1, 0, i, 0, &ready));
      ASSERT_EQ(ready, 1u);
      flat.insert(flat.end(), frames[i].begin(), frames[i].end());
      // State ids start after the phonemes, so state s is asked for as b.phonemes + s; the loop
      // also covers the garbage states.
      for (uint32_t s = 0; s < b.StateCount(); ++s) engine.push_back(rec.CalculateDistance(rec.distObject, b.phonemes + s));
    }
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, calc));
    // The script appends the extra states in the layout's order, speech before noise. Without
    // garbage it builds one state of weight 0 from the rounded average of each state's first
    // component: for byte d that is (0 + 30 + 60 + 90 + 120 + 150) / 6 + d = 75 + d.
    const std::vector<double> trainer = PyOracle(
        "import sys\nsys.path.insert(0, '" + std::string(VX_TEST_SOURCE_DIR) + "/scripts/speech')\nimport train\n"
        "M, bias, means, weights = train.read_model('" + path + "')\n"
        "b, s = train.read_costs('" + path + "')\n"
        "g = train.read_garbage('" + path + "')\n"
        "if g:\n"
        "    means += [g['speech'][0], g['noise'][0]]\n"
        "    weights += [g['speech'][1], g['noise'][1]]\n"
        "else:\n"
        "    means.append(np.rint(np.mean([m[0] for m in means], axis=0)).astype(np.int64)[None, :])\n"
        "    weights.append([0])\n"
        "c = train.engine_costs(X[0].reshape(-1, 24).astype(np.int64), means, weights, b, s)\n"
        "print(' '.join(str(int(v)) for v in c.ravel()))",
        {flat});
    ASSERT_EQ(trainer.size(), engine.size());
    uint32_t unclamped = 0;
    for (size_t i = 0; i < engine.size(); ++i) {
      ASSERT_EQ(engine[i], trainer[i]) << "frame " << i / b.StateCount() << " state " << i % b.StateCount();
      unclamped += engine[i] > 0 && engine[i] < 1020;
    }
    EXPECT_GT(unclamped, engine.size() / 2);  // the comparison is not of clamped values
  }
}

TEST(CommandModel, RefusedIntermediates) {
  struct Case {
    const char* name;
    std::string text;
    int line;  // 0: the file as a whole
  } cases[] = {
      {"not an intermediate", Intermediate("orvex-command-model 1", "something 1"), 1},
      {"other version", Intermediate("orvex-command-model 1", "orvex-command-model 2"), 1},
      {"23 feature bytes", Intermediate("dims 24", "dims 23"), 3},
      {"silence not first", Intermediate("unit # 3\nunit a 3", "unit a 3\nunit # 3"), 4},
      {"a unit the converter reads as a comma", Intermediate("unit a 3", "unit , 3"), 5},
      {"a unit of two symbols", Intermediate("unit a 3", "unit ab 3"), 5},
      {"a unit twice", Intermediate("unit a 3", "unit # 3"), 5},
      {"four states", Intermediate("unit a 3", "unit a 4"), 5},
      {"LDA 24 x 39", Intermediate("lda 24 40", "lda 24 39"), 6},
      {"LDA value past 16 bits", Intermediate(" 512 0", " 32768 0"), 7},
      {"state without components", Intermediate("state 0 2", "state 0 0"), 31},
      {"state with 256 components", Intermediate("state 0 2", "state 0 256"), 31},
      {"weight past a byte", Intermediate("comp 3 0 1", "comp 256 0 1"), 32},
      {"mean byte negative", Intermediate("comp 3 0 1", "comp 3 -1 1"), 32},
      {"a component too many", Intermediate("state 1 2", ExtraComponent() + "state 1 2"), 34},
      {"states out of order", Intermediate("state 1 2", "state 2 2"), 34},
      {"a state of the units missing", Intermediate("unit a 3", "unit a 3\nunit b 1"), 0},
      {"components of a commented-out state", Intermediate("state 5 2", "# state 5 2"), 47},
      {"unknown line", Intermediate("dims 24", "dims 24\nmixtures 8"), 4},
      {"trailing value", Intermediate("dims 24", "dims 24 1"), 3},
      {"costs without a scale", Intermediate("dims 24\n", "dims 24\ncosts 10\n"), 4},
      {"cost scale past 16", Intermediate("dims 24\n", "dims 24\ncosts 10 17\n"), 4},
      {"cost bias past 16 bits", Intermediate("dims 24\n", "dims 24\ncosts 65536 2\n"), 4},
      {"a garbage model of another name", Intermediate() + GarbageBlock("music", 1), 49},
      {"a garbage model twice", Intermediate() + GarbageBlock("noise", 1) + GarbageBlock("noise", 1), 51},
      {"a garbage model of no component", Intermediate() + "garbage speech 0\n", 49},
      {"a garbage model of 256 components", Intermediate() + "garbage speech 256\n", 49},
      {"a garbage component too many", Intermediate() + GarbageBlock("speech", 1) + ExtraComponent(), 51},
      {"a garbage model lacking a component", Intermediate() + "garbage noise 2\n" + ExtraComponent(), 0},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.text);
    CommandModel m;
    // Starting at -1 rather than 0 makes a refusal that leaves the line unset fail, even in the
    // cases that expect 0.
    int line = -1;
    std::string what;
    EXPECT_FALSE(ParseCommandModel(in, &m, &line, &what)) << c.name;
    EXPECT_EQ(line, c.line) << c.name << ": " << what;
    EXPECT_FALSE(what.empty()) << c.name;
  }
  // The unchanged text passes, with 1 and 255 garbage components too: the
  // table's refusals come from their edits.
  for (const std::string& text :
       {Intermediate(), Intermediate() + GarbageBlock("speech", 1) + GarbageBlock("noise", 255)}) {
    std::istringstream in(text);
    CommandModel m;
    int line = 0;
    std::string what;
    EXPECT_TRUE(ParseCommandModel(in, &m, &line, &what)) << what;
    // The two blocks add up to 1 + 255 = 256 components, and the plain text must leave both
    // mixtures empty.
    EXPECT_EQ(m.speech.means.size() + m.noise.means.size(), text == Intermediate() ? 0u : 256u);
  }
}

// A garbage line has to end the collecting of components for the last state; otherwise the two
// speech components would be added to state 5 or refused as too many.
TEST(CommandModel, GarbageMixturesComeAfterTheStatesComponents) {
  std::istringstream in(Intermediate() + GarbageBlock("speech", 2));
  CommandModel m;
  int line = 0;
  std::string what;
  ASSERT_TRUE(ParseCommandModel(in, &m, &line, &what)) << what;
  ASSERT_EQ(m.speech.weights, (std::vector<uint8_t>{1, 3}));
  // Component 1, byte 2 of the speech block is 40 + (1 * 11 + 2 * 5) % 50 = 61.
  EXPECT_EQ(m.speech.means[1][2], 40 + (11 + 10) % 50);
  EXPECT_EQ(m.means.back().size(), 2u);  // the last state keeps its own two
  EXPECT_EQ(m.noise.components, 0u);
}

}  // namespace

}  // namespace orvex

/*
 * Reads the text intermediate line by line into a CommandModel and turns that into the settings,
 * tree and sections of a TinyAcModBuilder. ParseCommandModel checks values as they come and, once
 * the file ends, whether the parts fit together. CommandModelLayout does not repeat those checks
 * and indexes by the counts they settled, so it needs a model the parser accepted. State numbers
 * tie the two: the order of the state lines is also the order of the trained units' states, of
 * their leaves and of the component bytes.
 */
#include "modelkit/command_model.h"

#include <cstring>
#include <sstream>

#include "frontend/fx_config.h"
#include "modelkit/features.h"
#include "platform/stream/byte_order.h"

namespace orvex {

namespace {

constexpr uint32_t kDims = 24;
constexpr uint32_t kLdaCols = kNormalisedBytes + 1;
// The layout stores each state's component count in one byte.
constexpr uint32_t kMaxComponents = 255;
// The scorer shifts a cost right by the scale and 14 more bits: past 16
// every cost is 0.
constexpr long kMaxDistScale = 16;

// Reads one integer and accepts lo to hi, both included. A missing, malformed or overflowing
// number fails the extraction, and the range is then not looked at.
bool Number(std::istringstream& in, long lo, long hi, long* v) {
  return static_cast<bool>(in >> *v) && *v >= lo && *v <= hi;
}

// Symbols the phonetic converter reads as something else than a unit.
bool SpecialSymbol(const std::string& s) {
  // The size test comes first, so the empty string that a missing symbol leaves is refused before
  // s[0] is read. Bytes above '~' are refused whether char is signed (negative, so below the
  // space) or unsigned.
  return s.size() != 1 || s[0] <= ' ' || s[0] > '~' || std::strchr("#,_()|'\"%=!?", s[0]) != nullptr;
}

}  // namespace

// Values are appended to m, so it has to come in fresh; after a failure it holds what was read up
// to the fault.
bool ParseCommandModel(std::istream& file, CommandModel* m, int* faultLine, std::string* what) {
  std::string line;
  int n = 0;
  // n is captured by reference, so a fault carries the number of the line being read at that
  // moment.
  auto bad = [&](const std::string& text) {
    *faultLine = n;
    *what = text;
    return false;
  };
  bool header = false;
  // Where comp lines go: the last state, or the last garbage mixture.
  GarbageMixture* garbage = nullptr;
  while (std::getline(file, line)) {
    ++n;
    // Skipped lines still count in n, so reported numbers match the file. Only a "#" in the first
    // column makes a comment.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::string key;
    in >> key;
    long v = 0;
    if (!header) {
      if (key != "orvex-command-model" || !Number(in, 1, 1, &v)) return bad("not a command-model intermediate of version 1");
      header = true;
    } else if (key == "dims") {
      if (!Number(in, 0, 1 << 16, &v) || v != kDims) return bad("the scorer takes 24 feature bytes per frame");
      m->dims = static_cast<uint32_t>(v);
    } else if (key == "unit") {
      std::string sym;
      in >> sym;
      // SpecialSymbol refuses "#", so silence has to be let through apart from it, as the first
      // unit; a second "#" then falls to that test.
      if (m->units.empty() ? sym != "#" : SpecialSymbol(sym))
        return bad(m->units.empty() ? "the first unit must be silence \"#\""
                                    : "unit \"" + sym + "\" is not one printable symbol the converter takes as a unit");
      for (const std::string& u : m->units)
        if (u == sym) return bad("unit \"" + sym + "\" twice");
      if (!Number(in, 1, 3, &v)) return bad("a unit has 1 to 3 states");
      m->units.push_back(sym);
      m->unitStates.push_back(static_cast<uint32_t>(v));
    } else if (key == "lda") {
      long r = 0, c = 0, p = 0, o = 0;
      if (!Number(in, 0, 65535, &r) || !Number(in, 0, 65535, &c) || !Number(in, 0, 31, &p) || !Number(in, 0, 31, &o))
        return bad("lda ROWS COLS PRODUCTSHIFT OUTPUTSHIFT");
      if (r != kDims || c != kLdaCols) return bad("the LDA must be 24 x 40");
      m->ldaRows = static_cast<uint32_t>(r);
      m->ldaCols = static_cast<uint32_t>(c);
      m->productShift = static_cast<uint32_t>(p);
      m->outputShift = static_cast<uint32_t>(o);
    } else if (key == "costs") {
      long bias = 0, scale = 0;
      if (!Number(in, 0, 65535, &bias) || !Number(in, 0, kMaxDistScale, &scale))
        return bad("costs BIAS SCALE: a 16-bit bias and a scale of 0 to " + std::to_string(kMaxDistScale));
      m->scoreBias = static_cast<uint16_t>(bias);
      m->distScale = static_cast<uint16_t>(scale);
    } else if (key == "row") {
      // ldaCols is 0 until the lda line has come. Accepted rows go in whole, so the size grows by
      // 40 and a 25th row finds it at 960.
      if (m->ldaCols == 0 || m->lda.size() >= static_cast<size_t>(m->ldaRows) * m->ldaCols)
        return bad("an LDA row outside the lda's rows");
      for (uint32_t j = 0; j < m->ldaCols; ++j) {
        if (!Number(in, -32768, 32767, &v)) return bad("an LDA row holds 40 values of 16 bits");
        m->lda.push_back(static_cast<int16_t>(v));
      }
    } else if (key == "state") {
      long index = 0, count = 0;
      // The number of states so far is the next index, so gaps, repeats and swapped states are
      // refused here.
      if (!Number(in, 0, 1 << 20, &index) || index != static_cast<long>(m->means.size()))
        return bad("states are numbered from 0 in order");
      if (!Number(in, 1, kMaxComponents, &count)) return bad("a state has 1 to 255 components");
      m->means.emplace_back();
      m->weights.emplace_back();
      m->components.push_back(static_cast<size_t>(count));
      // Comp lines that follow belong to this state, not to a garbage mixture before it.
      garbage = nullptr;
    } else if (key == "garbage") {
      std::string name;
      in >> name;
      GarbageMixture* g = name == "speech" ? &m->speech : name == "noise" ? &m->noise : nullptr;
      if (g == nullptr) return bad("a garbage model is \"speech\" or \"noise\"");
      // An accepted garbage line sets at least 1, so 0 means the mixture has not been seen.
      if (g->components != 0) return bad("garbage model \"" + name + "\" twice");
      long count = 0;
      if (!Number(in, 1, kMaxComponents, &count)) return bad("a garbage model has 1 to 255 components");
      g->components = static_cast<size_t>(count);
      garbage = g;
    } else if (key == "comp") {
      std::vector<std::vector<uint8_t>>* means = garbage != nullptr ? &garbage->means
                                                 : m->means.empty()  ? nullptr
                                                                     : &m->means.back();
      const size_t count = garbage != nullptr ? garbage->components : m->means.empty() ? 0 : m->components.back();
      // The holder is full when as many means are stored as it announced: after "state 0 2" a
      // third comp line is refused. Too few show only at the end of the file.
      if (means == nullptr || means->size() == count) return bad("a component outside its state's count");
      if (!Number(in, 0, 255, &v)) return bad("a weight is a byte");
      (garbage != nullptr ? garbage->weights : m->weights.back()).push_back(static_cast<uint8_t>(v));
      std::vector<uint8_t> mean;
      for (uint32_t d = 0; d < m->dims; ++d) {
        if (!Number(in, 0, 255, &v)) return bad("a mean is 24 bytes");
        mean.push_back(static_cast<uint8_t>(v));
      }
      means->push_back(mean);
    } else {
      return bad("unknown line \"" + key + "\"");
    }
    std::string rest;
    // Trailing spaces pass, since only a further word makes this extraction succeed.
    if (in >> rest) return bad("more values than the line takes");
  }
  n = 0;
  if (!header) return bad("empty intermediate");
  if (m->dims == 0) return bad("no dims line");
  if (m->lda.size() != static_cast<size_t>(kDims) * kLdaCols) return bad("the LDA rows are missing");
  // The layout hands out state numbers by running through the units, so the sums must agree: units
  // of 3, 2 and 2 states need exactly 7 state lines.
  uint32_t states = 0;
  for (uint32_t s : m->unitStates) states += s;
  if (states != m->means.size()) return bad("the states do not match the units'");
  for (size_t k = 0; k < m->means.size(); ++k)
    if (m->means[k].size() != m->components[k]) return bad("state " + std::to_string(k) + " lacks components");
  // An absent mixture passes as 0 of 0.
  if (m->speech.means.size() != m->speech.components) return bad("garbage model \"speech\" lacks components");
  if (m->noise.means.size() != m->noise.components) return bad("garbage model \"noise\" lacks components");
  return true;
}

// The stream: units "#", the trained ones, "," and "?"; tied state k of the
// intermediate is state index k, the garbage states come after them (speech
// or the mean state, then noise when trained).
TinyAcModBuilder CommandModelLayout(const CommandModel& m) {
  TinyAcModBuilder b;
  b.version = "command-model-1";
  b.names = {"espeak-ng-commands"};
  b.frameShift = 192;
  b.dims = kDims;
  b.scoreBias = m.scoreBias;
  b.distScale = m.distScale;
  // The 28 bytes start as zeros, and offsets 16 to 23 are left so.
  b.replace[0x10180410] = [] {
    std::vector<uint8_t> h(28, 0);
    vx_PutU32LE(&h[0], 16000);
    vx_PutU32LE(&h[4], 192);
    vx_PutU32LE(&h[8], kDims + 1);
    vx_PutU32LE(&h[12], kCommandModelLdaId);
    vx_PutU32LE(&h[24], 1);
    return h;
  }();
  b.replace[kFxLdaSectionId] =
      LdaSectionBytes(m.ldaRows, static_cast<uint16_t>(m.productShift), static_cast<uint16_t>(m.outputShift), m.lda);

  const uint32_t trained = static_cast<uint32_t>(m.means.size());
  const bool noise = m.noise.components != 0;
  // With 10 trained states and a noise mixture, garbage is 10, noiseState 11 and states 12.
  // Without noise both names mean state 10 and states is 11.
  const uint32_t garbage = trained, noiseState = noise ? trained + 1 : garbage;
  const uint32_t states = noiseState + 1;
  b.symbols = m.units;
  b.symbols.push_back(",");
  b.symbols.push_back("?");
  const uint16_t units = static_cast<uint16_t>(b.symbols.size());
  b.cdUnits = units;
  b.questions = 1;
  // "?" was pushed last, so it has the highest index; the parser makes silence unit 0.
  b.unknownUnit = static_cast<uint16_t>(units - 1);
  b.silenceUnit = 0;
  b.statesPerUnit = 3;
  // The two added units keep one state each; the trained ones take their own 1 to 3.
  b.stateCounts.assign(units, 1);
  for (size_t u = 0; u < m.unitStates.size(); ++u) b.stateCounts[u] = static_cast<uint8_t>(m.unitStates[u]);
  b.questionTable.assign(units, 0);
  b.rules = {};
  // Every unit has three root slots whatever its state count, and the slots past the count stay 0.
  b.roots.assign(static_cast<size_t>(units) * b.statesPerUnit, 0);
  b.nodes.clear();
  const uint16_t base = static_cast<uint16_t>(b.phonemes);
  uint32_t k = 0;
  for (uint16_t u = 0; u < units; ++u) {
    for (uint32_t j = 0; j < b.stateCounts[u]; ++j) {
      // Trained units take the next state in file order, "?" the garbage state, and "," silence's
      // state 1, or 0 when silence has a single state. For "#" with 3 states and "a" with 2, "#"
      // gets 0 to 2, "a" 3 and 4, "," 1 and "?" 5.
      uint32_t id = u < m.units.size() ? k++ : u + 1 == units ? garbage : (m.unitStates[0] > 1 ? 1 : 0);
      // The root is the index the leaf is about to get, so it is taken before the push.
      b.roots[static_cast<size_t>(u) * b.statesPerUnit + j] = static_cast<int16_t>(b.nodes.size());
      b.nodes.push_back(TinyTreeNode::Leaf(static_cast<uint16_t>(base + id)));
    }
  }
  b.silencePhoneme = base + 0;
  // A user word is a free sequence of the trained speech units: all of them
  // but silence, without the pause "," and the garbage "?".
  b.uswUnits.clear();
  for (uint16_t u = 1; u < m.units.size(); ++u) b.uswUnits.push_back(u);
  // Words are measured against noise, hypotheses against any speech.
  b.garbage1 = base + noiseState;
  b.garbage2 = base + garbage;

  // Components: as trained; without a trained speech mixture the garbage
  // state is the mean of the states' first components.
  std::vector<uint8_t> means, weights;
  // One component is already right for a garbage state made from the mean; the other states'
  // counts are set below.
  b.gaussians.assign(states, 1);
  std::vector<uint32_t> sum(kDims, 0);
  for (uint32_t s = 0; s < trained; ++s) {
    b.gaussians[s] = static_cast<uint8_t>(m.means[s].size());
    for (size_t g = 0; g < m.means[s].size(); ++g) {
      weights.push_back(m.weights[s][g]);
      // Components lie end to end in state order with no mark between states, so this order has to
      // match that of the counts in gaussians.
      means.insert(means.end(), m.means[s][g].begin(), m.means[s][g].end());
    }
    for (uint32_t d = 0; d < kDims; ++d) sum[d] += m.means[s][0][d];
  }
  auto mixture = [&](const GarbageMixture& g, uint32_t state) {
    b.gaussians[state] = static_cast<uint8_t>(g.means.size());
    weights.insert(weights.end(), g.weights.begin(), g.weights.end());
    for (const std::vector<uint8_t>& mean : g.means) means.insert(means.end(), mean.begin(), mean.end());
  };
  if (m.speech.components != 0) {
    mixture(m.speech, garbage);
  } else {
    weights.push_back(0);
    // Adding half the divisor rounds to nearest: first components of 10, 11 and 11 sum to 32, and
    // (32 + 1) / 3 gives 11 where plain division gives 10.
    for (uint32_t d = 0; d < kDims; ++d) means.push_back(static_cast<uint8_t>((sum[d] + trained / 2) / trained));
  }
  // Noise is appended last because noiseState is the highest state number.
  if (noise) mixture(m.noise, noiseState);
  b.replace[0x10180707] = means;
  b.replace[0x10180706] = weights;
  b.spaClasses.assign(states, 1);
  // Silence's first state gets a class apart from the other trained states, and the garbage states
  // get 0.
  b.spaClasses[0] = 2;
  for (uint32_t s = garbage; s < states; ++s) b.spaClasses[s] = 0;
  return b;
}

}  // namespace orvex

// Makes the keypad-tone sample model of asr-recognize from audio it
// generates itself:
// the sixteen keypad tone pairs with light noise, separated by low noise.
// The features come from the engine's own front end and back end through
// FeatureDump: first the back end's 39 normalised bytes, from which a
// Fisher discriminant (LDA) over the states the frames are aligned to gives
// the model's 24 bytes per frame; each state's Gaussian is the mean of its
// frames. Each key is an HMM of four states, silence one of three; the
// frames of a segment go to its states in time order. Plain arithmetic, no
// randomness: the output is the same on every run and host. A key-sequence
// grammar (keys with optional silences between them) is assembled over the
// loaded model and archived as an FST context stream.
//
// usage: make_default_model OUTDIR
// writes OUTDIR/keypad.acmod, keypad.ctx, keypad.words, the samples
// 4711-16k.wav and 4711-48k.wav.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "acmod/hmmdict.h"
#include "component/audio_type.h"
#include "context/fst/fst_context.h"
#include "fst/fst_build.h"
#include "fst/packed3/fst_packed3_builder.h"
#include "fst/formats/fst_factory.h"
#include "frontend/fx_config.h"
#include "interfaces/iacmod.h"
#include "modelkit/block_bytes.h"
#include "modelkit/features.h"
#include "modelkit/tiny_acmod.h"
#include "modelkit/keypad.h"
#include "orvex/vx_acmod.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_audio.h"
#include "orvex/vx_fx.h"
#include "orvex/vx_stream.h"
#include "platform/handle.h"
#include "platform/stream/byte_order.h"

using namespace orvex;

namespace {

constexpr uint32_t kRate = 16000;
constexpr uint32_t kDims = 24;
constexpr uint32_t kStatesPerKey = 4;
constexpr uint32_t kSilenceStates = 3;
constexpr uint32_t kTrainingFiles = 384;
// The grammar weight of a key. With the trained features the acoustic
// scores alone tell keys from pauses and noise; any weight per key makes
// short keys after short gaps lose against the pause.
constexpr int32_t kKeyPenalty = 0;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "make_default_model: %s: %s\n", what.c_str(), err_LastInfo().text);
  std::exit(1);
}
void Check(Error e, const char* what) {
  if (e) Die(what);
}
void CheckVx(VX_ERROR e, const char* what) {
  if (e != VX_OK) Die(what);
}


// ---- the model layout ------------------------------------------------------

// Tied-state index of state j of key i; silence takes 0..2, the garbage
// state (the centroid of everything, for confidences) comes last.
uint32_t KeyState(uint32_t key, uint32_t j) { return kSilenceStates + key * kStatesPerKey + j; }
constexpr uint32_t kGarbageState = kSilenceStates + kKeypadKeys * kStatesPerKey;
constexpr uint32_t kStates = kGarbageState + 1;

// Units: 0 silence, 1..16 the keys, 17 the unknown unit (the garbage state).
TinyAcModBuilder Layout(const std::vector<uint8_t>& lda, const std::vector<std::vector<uint8_t>>& means) {
  TinyAcModBuilder b;
  b.version = "keypad-tones-1";
  b.names = {"keypad"};
  b.frameShift = 192;
  b.replace[kFxLdaSectionId] = lda;
  b.replace[kFxVtlnSectionId] = NeutralWarpVtlnSection();
  b.gaussians.assign(kStates, 1);
  b.spaClasses.assign(kStates, 1);
  b.spaClasses[0] = 2;
  b.spaClasses[kStates - 1] = 0;
  b.symbols = {"_"};
  for (uint32_t k = 0; k < kKeypadKeys; ++k) b.symbols.push_back(KeypadSymbol(k));
  b.symbols.push_back("?");
  const uint16_t units = static_cast<uint16_t>(b.symbols.size());
  b.cdUnits = units;
  b.questions = 1;
  b.unknownUnit = static_cast<uint16_t>(units - 1);
  b.silenceUnit = 0;
  b.statesPerUnit = kStatesPerKey;
  b.stateCounts.assign(units, kStatesPerKey);
  b.stateCounts[0] = kSilenceStates;
  b.stateCounts[units - 1] = 1;
  b.questionTable.assign(units, 0);
  b.rules = {};
  b.uswUnits = {1, 2};
  // One leaf per (unit, state): the roots point at them in order.
  b.roots.assign(static_cast<size_t>(units) * kStatesPerKey, 0);
  b.nodes.clear();
  const uint16_t base = static_cast<uint16_t>(b.phonemes);
  for (uint16_t u = 0; u < units; ++u) {
    for (uint32_t j = 0; j < b.stateCounts[u]; ++j) {
      uint32_t k = u == 0 ? j : u + 1 == units ? kGarbageState : KeyState(u - 1u, j);
      b.roots[static_cast<size_t>(u) * kStatesPerKey + j] = static_cast<int16_t>(b.nodes.size());
      b.nodes.push_back(TinyTreeNode::Leaf(static_cast<uint16_t>(base + k)));
    }
  }
  b.silencePhoneme = base + 0;
  b.garbage1 = b.garbage2 = base + kGarbageState;
  for (uint32_t k = 0; k < means.size(); ++k) b.means[k] = means[k];
  return b;
}

// ---- features through the engine's front end and back end ------------------

struct Engine {
  VX_HCOMPONENT hBase{}, hAsr{};
  Engine() {
    CheckVx(vx_CreateBaseComponent(ToolHeap(), nullptr, nullptr, &hBase), "vx_CreateBaseComponent");
    CheckVx(vx_InitAsr(hBase, ToolHeap(), nullptr, &hAsr), "vx_InitAsr");
  }
  ~Engine() {
    (void)vx_ComponentTerminate(&hAsr);
    (void)vx_ComponentTerminate(&hBase);
  }
  VX_HOBJ LoadModel(const std::vector<uint8_t>& bytes) {
    VX_STREAM_IN in{};
    CheckVx(vx_StreamInOpenMemory(bytes.data(), bytes.size(), ToolHeap(), nullptr, &in), "vx_StreamInOpenMemory");
    VX_HOBJ h = vx_GetNullObj();
    CheckVx(vx_CreateAcMod(hAsr, in.pFuncs, in.pInst, nullptr, 0, &h), "vx_CreateAcMod");
    (void)vx_StreamInClose(&in);
    return h;
  }
};

template <class T>
T* Query(VX_HOBJ h, uint32_t iid) {
  void* p = nullptr;
  Check(vxi_ObjQueryInterface(h, iid, "h", "iid", &p), "query");
  return static_cast<T*>(p);
}

// The frames of the PCM through a freshly loaded model (the back end keeps
// its cepstral-mean adaptation in the model, and a recognizer starts every
// file from the stored state).
std::vector<std::vector<uint8_t>> Features(FeatureDump& dump, const std::vector<uint8_t>& model,
                                           const std::vector<int16_t>& pcm, uint32_t rate) {
  std::string error;
  std::vector<std::vector<uint8_t>> frames;
  if (!dump.Load(model, &error) || !dump.Frames(pcm, rate, &frames, &error)) {
    std::fprintf(stderr, "make_default_model: %s\n", error.c_str());
    std::exit(1);
  }
  return frames;
}

// ---- state means -----------------------------------------------------------

using Vec = std::vector<double>;

double Dist2(const Vec& a, const std::vector<uint8_t>& b) {
  double s = 0;
  for (size_t d = 0; d < a.size(); ++d) s += (a[d] - b[d]) * (a[d] - b[d]);
  return s;
}

Vec Mean(const std::vector<std::vector<uint8_t>>& frames, size_t dims) {
  Vec m(dims, 0);
  for (const auto& f : frames)
    for (size_t d = 0; d < dims; ++d) m[d] += f[d];
  for (double& x : m) x /= frames.empty() ? 1.0 : static_cast<double>(frames.size());
  return m;
}

std::vector<uint8_t> Bytes(const Vec& v) {
  std::vector<uint8_t> b(v.size());
  for (size_t d = 0; d < v.size(); ++d) b[d] = static_cast<uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, v[d]))));
  return b;
}

// ---- the LDA ---------------------------------------------------------------

// A symmetric matrix of n x n doubles, row by row.
struct Matrix {
  uint32_t n;
  std::vector<double> v;
  explicit Matrix(uint32_t size) : n(size), v(static_cast<size_t>(size) * size, 0.0) {}
  double& at(uint32_t i, uint32_t j) { return v[static_cast<size_t>(i) * n + j]; }
  double at(uint32_t i, uint32_t j) const { return v[static_cast<size_t>(i) * n + j]; }
};

// Eigenvalues and eigenvectors (columns of *vectors) of a symmetric matrix
// by cyclic Jacobi rotations: plain arithmetic and square roots only, so the
// result is the same on every IEEE host.
void JacobiEigen(Matrix a, std::vector<double>* values, Matrix* vectors) {
  const uint32_t n = a.n;
  for (uint32_t i = 0; i < n; ++i) vectors->at(i, i) = 1.0;
  for (int sweep = 0; sweep < 64; ++sweep) {
    double off = 0;
    for (uint32_t p = 0; p < n; ++p)
      for (uint32_t q = p + 1; q < n; ++q) off += a.at(p, q) * a.at(p, q);
    if (off < 1e-22) break;
    for (uint32_t p = 0; p < n; ++p) {
      for (uint32_t q = p + 1; q < n; ++q) {
        const double apq = a.at(p, q);
        if (std::fabs(apq) < 1e-300) continue;
        const double theta = (a.at(q, q) - a.at(p, p)) / (2 * apq);
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), s = t * c;
        for (uint32_t k = 0; k < n; ++k) {
          const double akp = a.at(k, p), akq = a.at(k, q);
          a.at(k, p) = c * akp - s * akq;
          a.at(k, q) = s * akp + c * akq;
        }
        for (uint32_t k = 0; k < n; ++k) {
          const double apk = a.at(p, k), aqk = a.at(q, k);
          a.at(p, k) = c * apk - s * aqk;
          a.at(q, k) = s * apk + c * aqk;
        }
        for (uint32_t k = 0; k < n; ++k) {
          const double vkp = vectors->at(k, p), vkq = vectors->at(k, q);
          vectors->at(k, p) = c * vkp - s * vkq;
          vectors->at(k, q) = s * vkp + c * vkq;
        }
      }
    }
  }
  values->resize(n);
  for (uint32_t i = 0; i < n; ++i) (*values)[i] = a.at(i, i);
}

// A Fisher discriminant over the normalised bytes: the directions w that
// maximise between-class over within-class scatter of the classes (the
// states the frames were aligned to), the top kDims of them, each scaled so
// that a class's spread along it is kWithinBytes bytes (at most as much as
// keeps every class mean inside the byte range) and centred on 128, packed
// as an LDA section of kDims x 40 i16 with a common product shift.
constexpr double kWithinBytes = 24.0;
std::vector<uint8_t> TrainLda(const std::vector<std::vector<std::vector<uint8_t>>>& classes) {
  const uint32_t n = kNormalisedBytes;
  Vec total(n, 0);
  std::vector<Vec> mean;
  size_t count = 0;
  Matrix within(n), between(n);
  for (const auto& frames : classes) {
    if (frames.empty()) continue;
    Vec m(n, 0);
    for (const auto& f : frames)
      for (uint32_t d = 0; d < n; ++d) m[d] += f[d];
    for (uint32_t d = 0; d < n; ++d) m[d] /= static_cast<double>(frames.size());
    for (const auto& f : frames)
      for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = 0; j < n; ++j) within.at(i, j) += (f[i] - m[i]) * (f[j] - m[j]);
    for (uint32_t d = 0; d < n; ++d) total[d] += m[d];
    mean.push_back(m);
    count += frames.size();
  }
  for (uint32_t d = 0; d < n; ++d) total[d] /= static_cast<double>(mean.size());
  for (const Vec& m : mean)
    for (uint32_t i = 0; i < n; ++i)
      for (uint32_t j = 0; j < n; ++j) between.at(i, j) += (m[i] - total[i]) * (m[j] - total[j]) / mean.size();
  // Within-class covariance, kept invertible for bytes that never vary.
  for (double& x : within.v) x /= static_cast<double>(count);
  for (uint32_t i = 0; i < n; ++i) within.at(i, i) += 0.25;
  // Whitening by the within-class eigenbasis: W = V diag(1/sqrt(l)).
  std::vector<double> wl;
  Matrix wv(n);
  JacobiEigen(within, &wl, &wv);
  Matrix white(n);  // column k: the k-th whitening direction
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t k = 0; k < n; ++k) white.at(i, k) = wv.at(i, k) / std::sqrt(wl[k]);
  Matrix b2(n);  // W^T B W
  for (uint32_t p = 0; p < n; ++p)
    for (uint32_t q = 0; q < n; ++q) {
      double s = 0;
      for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = 0; j < n; ++j) s += white.at(i, p) * between.at(i, j) * white.at(j, q);
      b2.at(p, q) = s;
    }
  std::vector<double> bl;
  Matrix bv(n);
  JacobiEigen(b2, &bl, &bv);
  std::vector<uint32_t> order(n);
  for (uint32_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&bl](uint32_t x, uint32_t y) { return bl[x] > bl[y]; });
  // The directions in byte space, each of unit within-class spread, with
  // the sign that makes its largest coefficient positive.
  std::vector<Vec> dir(kDims, Vec(n, 0));
  std::vector<double> gain(kDims, kWithinBytes), centre(kDims, 0);
  for (uint32_t r = 0; r < kDims; ++r) {
    for (uint32_t i = 0; i < n; ++i)
      for (uint32_t k = 0; k < n; ++k) dir[r][i] += white.at(i, k) * bv.at(k, order[r]);
    uint32_t big = 0;
    for (uint32_t i = 1; i < n; ++i)
      if (std::fabs(dir[r][i]) > std::fabs(dir[r][big])) big = i;
    if (dir[r][big] < 0)
      for (double& x : dir[r]) x = -x;
    double lo = 1e300, hi = -1e300;
    for (const Vec& m : mean) {
      double y = 0;
      for (uint32_t i = 0; i < n; ++i) y += dir[r][i] * m[i];
      lo = std::fmin(lo, y), hi = std::fmax(hi, y);
    }
    centre[r] = (lo + hi) / 2;
    // Class means within 24..232, room for a few spreads on either side.
    if (hi > lo) gain[r] = std::fmin(gain[r], 208.0 / (hi - lo));
  }
  double largest = 0;
  for (uint32_t r = 0; r < kDims; ++r)
    for (uint32_t i = 0; i < n; ++i) largest = std::fmax(largest, std::fabs(gain[r] * dir[r][i]));
  uint16_t shift = 0;
  while (shift < 14 && largest * static_cast<double>(1u << (shift + 1)) < 32767.0) ++shift;
  const uint32_t cols = n + 1;
  std::vector<int16_t> matrix(static_cast<size_t>(kDims) * cols, 0);
  for (uint32_t r = 0; r < kDims; ++r) {
    for (uint32_t i = 0; i < n; ++i)
      matrix[static_cast<size_t>(r) * cols + i] =
          static_cast<int16_t>(std::lround(gain[r] * dir[r][i] * static_cast<double>(1u << shift)));
    matrix[static_cast<size_t>(r) * cols + n] = static_cast<int16_t>(std::lround(128.0 - gain[r] * centre[r]));
  }
  std::printf("make_default_model: LDA over %u classes, product shift %u, gains %.2f..%.2f\n",
              static_cast<unsigned>(mean.size()), shift, *std::min_element(gain.begin(), gain.end()),
              *std::max_element(gain.begin(), gain.end()));
  return LdaSectionBytes(kDims, shift, 0, matrix);
}

// ---- the grammar -----------------------------------------------------------

// Keys with silences between them: 0 -sil-> 1, 0|1 -key-> 2, 2 -sil-> 1;
// 1 and 2 are final. Silence alone is a path of its own: on a file without
// keys it beats every key path, and a best path without a key gives no
// hypothesis.
std::vector<uint8_t> ContextBytes(VX_HOBJ hAcMod) {
  OOCAllocator& a = ToolAllocator();
  IAcMod* acmod = Query<IAcMod>(hAcMod, VX_IID_IACMOD);
  BuilderContext* ctx = nullptr;
  Check(BuilderContext::Create(a, a, acmod, &ctx), "BuilderContext::Create");
  hmmdict* dict = nullptr;
  Check(hmmdict::Create(a, acmod, 0, 4, 64, &dict), "hmmdict::Create");
  ctx->SetHmmDict(dict, true);
  // The HMMs are the units of the keys and of silence (their states come
  // from the model's tree, which asks no questions of the neighbours), so
  // that a second pass can expand them across words.
  const PhoneticTreeInfo* tree = acmod->BorrowPhoneticTreeInfo();
  const uint16_t none = tree->unknownUnit;
  uint16_t silHmm = 0;
  Check(dict->InsertTriphone(Triphone{none, tree->silenceUnit, none, 0}, &silHmm), "InsertTriphone");
  std::vector<uint16_t> keyHmm(kKeypadKeys);
  for (uint32_t k = 0; k < kKeypadKeys; ++k)
    Check(dict->InsertTriphone(Triphone{none, static_cast<uint16_t>(k + 1), none, 0}, &keyHmm[k]), "InsertTriphone");
  FSTBuild* g = nullptr;
  Check(FSTBuild::Create(a, a, nullptr, &g), "FSTBuild::Create");
  g->SetType(FSTTypeTransducer);
  for (uint32_t s = 0; s < 3; ++s)
    Check(g->InitializeState(s, FSTFlagStateIsTagged | (s >= 1 ? FSTFlagStateIsFinal : 0), 0, s == 0 ? 1 : 0),
          "InitializeState");
  Check(g->AddArc(0, silHmm, FSTEpsilonId, 0, 1), "AddArc");
  for (uint32_t k = 0; k < kKeypadKeys; ++k) {
    Check(g->AddArc(0, keyHmm[k], static_cast<int32_t>(k + 1), kKeyPenalty, 2), "AddArc");
    Check(g->AddArc(1, keyHmm[k], static_cast<int32_t>(k + 1), kKeyPenalty, 2), "AddArc");
  }
  Check(g->AddArc(2, silHmm, FSTEpsilonId, 0, 1), "AddArc");
  // Stored as packed3 and read back, as a compiled context holds it.
  FSTPacked3Builder* packer = nullptr;
  Check(FSTPacked3Builder::Create(a, a, &packer), "FSTPacked3Builder::Create");
  Check(packer->ConvertFST(g), "ConvertFST");
  const uint8_t* packed = nullptr;
  uint32_t size = 0;
  Check(packer->BorrowBuffer(&packed, &size), "BorrowBuffer");
  uint8_t* copy = nullptr;
  Check(a.MallocArray(size, &copy), "MallocArray");
  std::memcpy(copy, packed, size);
  FST* stored = nullptr;
  Check(FSTCreateFromBuffer(a, nullptr, size, copy, &a, &stored), "FSTCreateFromBuffer");
  (void)OOC_PlacementDeleteObject(a, packer);
  g->DecRefCount();
  Check(ctx->SetFst(stored), "SetFst");
  stored->DecRefCount();
  Check(ctx->CreateStringPool(kContextFlatStrings), "CreateStringPool");
  Check(ctx->BorrowFlatStrings()->AddWord(""), "AddWord");
  for (uint32_t k = 0; k < kKeypadKeys; ++k) Check(ctx->BorrowFlatStrings()->AddWord(KeypadWord(k)), "AddWord");
  std::vector<uint8_t> bytes;
  Check(WriteBlockBytes(a, [&](BinBlockStreamWriter& w) { return ctx->Archive(w); }, &bytes), "Archive");
  ctx->DecRefCount();
  return bytes;
}

// ---- files -----------------------------------------------------------------

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "make_default_model: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

void WriteText(const std::string& path, const std::string& text) {
  WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_default_model OUTDIR\n");
    return 2;
  }
  const std::string out = argv[1];
  Engine e;

  // Training audio: short recordings like the ones the model is for, each
  // through a fresh front and back end (their noise and cepstral-mean
  // tracking start anew with every file): 3 to 8 keys of 70-250 ms at
  // varied levels, 50-410 ms gaps, 200-400 ms of noise at either end, at 40,
  // 30, 20 and 12 dB.
  // The labels of the frames follow from the layout; frames within 24 ms of
  // a boundary are left out.
  // The frames are first the back end's 39 normalised bytes (a model whose
  // LDA section passes them through); the trained LDA then makes the
  // model's 24 bytes of them, as the back end will.
  // Tones through the neutral warp class only, in training as in use.
  const std::vector<uint8_t> normalised = NormalisedFeatureModel(true);
  FeatureDump dump;
  std::vector<std::vector<std::vector<uint8_t>>> byClass(kKeypadKeys + 1), byState(kStates - 1);
  uint32_t seed = 1, pick = 12345, nbrFrames = 0;
  auto next = [&pick](uint32_t n) {
    pick = pick * 1103515245u + 12345u;
    return (pick >> 16) % n;
  };
  std::vector<int16_t> checkPcm;
  uint32_t checkRate = 0;
  for (uint32_t file = 0; file < kTrainingFiles; ++file) {
    std::vector<KeypadSegment> plan = {{-1, 200 + 50 * next(5), 0}};
    const uint32_t keys = 3 + next(6);
    for (uint32_t i = 0; i < keys; ++i) {
      // Every key comes first in turn, the others at random.
      const uint32_t key = i == 0 ? file % kKeypadKeys : next(kKeypadKeys);
      if (i != 0) plan.push_back({-1, 50 + 60 * next(7), 0});
      plan.push_back({static_cast<int>(key), 70 + 30 * next(7), 1500u + 1500u * next(6)});
    }
    plan.push_back({-1, 200 + 50 * next(5), 0});
    // A third of the files at 48 kHz, through the subsampler.
    const uint32_t rate = file % 3 == 2 ? 48000 : kRate;
    static const double kSnr[] = {30.0, 20.0, 12.0, 40.0, 60.0, 90.0};
    const std::vector<int16_t> pcm = KeypadSignal(plan, rate, kSnr[(file / 3) % 6], &seed);
    if (file == 2) checkPcm = pcm, checkRate = rate;
    const std::vector<std::vector<uint8_t>> frames = Features(dump, normalised, pcm, rate);
    nbrFrames += static_cast<uint32_t>(frames.size());
    // Each segment's frames go in time order to the states of its HMM: a
    // key's first quarter to its first state, and so on; a gap's first
    // third (the tone's decay) to silence state 0, its last (the next
    // onset) to state 2.
    uint32_t atMs = 0;
    const uint32_t frameMs = 12;
    for (const KeypadSegment& s : plan) {
      const uint32_t from = (atMs + frameMs - 1) / frameMs, to = (atMs + s.ms) / frameMs;
      const uint32_t n = s.key < 0 ? kSilenceStates : kStatesPerKey;
      for (uint32_t t = from; t < to && t < frames.size(); ++t) {
        const uint32_t j = (t - from) * n / (to - from);
        byState[s.key < 0 ? j : KeyState(static_cast<uint32_t>(s.key), j)].push_back(frames[t]);
        // The check below takes the frames away from the boundaries.
        if (t * frameMs >= atMs + 24 && (t + 1) * frameMs + 24 <= atMs + s.ms)
          byClass[s.key < 0 ? kKeypadKeys : static_cast<uint32_t>(s.key)].push_back(frames[t]);
      }
      atMs += s.ms;
    }
  }
  const std::vector<uint8_t> lda = TrainLda(byState);
  for (auto& frames : byClass)
    for (auto& f : frames) f = ApplyLda(lda, f.data());
  {
    // The back end computes the same features with the trained section.
    const std::vector<std::vector<uint8_t>> fromModel = Features(dump, Layout(lda, {}).Build(), checkPcm, checkRate);
    const std::vector<std::vector<uint8_t>> raw = Features(dump, normalised, checkPcm, checkRate);
    bool same = fromModel.size() == raw.size();
    for (size_t t = 0; same && t < raw.size(); ++t) same = ApplyLda(lda, raw[t].data()) == fromModel[t];
    if (!same) {
      std::fprintf(stderr, "make_default_model: the back end's LDA differs from the trainer's\n");
      return 1;
    }
  }
  std::vector<std::vector<uint8_t>> all;
  std::vector<std::vector<uint8_t>> means(kStates);
  for (uint32_t k = 0; k + 1 < kStates; ++k) {
    for (auto& f : byState[k]) f = ApplyLda(lda, f.data());
    means[k] = Bytes(Mean(byState[k], kDims));
    all.insert(all.end(), byState[k].begin(), byState[k].end());
  }
  means[kGarbageState] = Bytes(Mean(all, kDims));

  // How well the nearest state's class tells the frames apart: a check that
  // the features separate the keys at all.
  uint32_t right = 0, total = 0;
  for (uint32_t c = 0; c <= kKeypadKeys; ++c) {
    for (const auto& f : byClass[c]) {
      double best = 1e300;
      uint32_t bestClass = 0;
      for (uint32_t k = 0; k + 1 < kStates; ++k) {
        Vec m(means[k].begin(), means[k].end());
        double d = Dist2(m, f);
        if (d < best) best = d, bestClass = k < kSilenceStates ? kKeypadKeys : (k - kSilenceStates) / kStatesPerKey;
      }
      right += bestClass == c;
      ++total;
    }
  }
  std::printf("make_default_model: %u frames, %u labelled, %.1f%% nearest-state class right\n",
              static_cast<unsigned>(nbrFrames), total, total ? 100.0 * right / total : 0.0);

  const std::vector<uint8_t> model = Layout(lda, means).Build();
  VX_HOBJ hModel = e.LoadModel(model);
  const std::vector<uint8_t> context = ContextBytes(hModel);
  (void)vx_ObjClose(&hModel);

  WriteFile(out + "/keypad.acmod", model);
  WriteFile(out + "/keypad.ctx", context);
  std::string words = "# The keys of the default keypad-tone model: orthography TAB transcription.\n";
  for (uint32_t k = 0; k < kKeypadKeys; ++k) words += std::string(KeypadWord(k)) + "\t" + KeypadSymbol(k) + "\n";
  WriteText(out + "/keypad.words", words);

  // The samples: keys 4 7 1 1 at 16 and 48 kHz.
  const std::vector<KeypadSegment> sample = KeypadSequence("4711", 300, 180, 120, 6000);
  for (uint32_t rate : {16000u, 48000u}) {
    uint32_t s = 4711;
    WriteFile(out + "/4711-" + std::to_string(rate / 1000) + "k.wav", WavBytes(KeypadSignal(sample, rate, 30.0, &s), rate));
  }

  return 0;
}

// Makes the default model of asr-recognize from audio it generates itself:
// the sixteen keypad tone pairs with light noise, separated by low noise.
// The features come from the engine's own front end and back end (an LDA
// section gives 24 bytes per frame); the Gaussians are found by k-means
// over the frames of each key and of the silence between keys (fixed
// seeds, a few iterations, so the output is the same on every run). Each
// key is an HMM of three states, silence one of three too; a key-sequence
// grammar (keys with optional silences between them) is assembled over the
// loaded model and archived as an FST context stream.
//
// usage: make_default_model OUTDIR
// writes OUTDIR/keypad.acmod, keypad.ctx, keypad.words, the samples
// 4711-16k.wav and 4711-48k.wav, and default_model_data.c/.h (the model and
// context as byte arrays for the executable).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "acmod/hmmdict.h"
#include "acmod/iacmod.h"
#include "component/audio_type.h"
#include "context/fst/fst_context.h"
#include "fst/fst_build.h"
#include "fst/packed3/fst_packed3_builder.h"
#include "fst/formats/fst_factory.h"
#include "frontend/audio/chain.h"
#include "frontend/backend/backend_fx.h"
#include "frontend/fx_config.h"
#include "modelkit/block_bytes.h"
#include "modelkit/tiny_acmod.h"
#include "modelkit/keypad.h"
#include "orvex/vx_acmod.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_audio.h"
#include "orvex/vx_audio_chain.h"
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
constexpr uint32_t kTrainingFiles = 96;
// The grammar weight of a key: keeps the front end's first frames and
// short bursts of noise from turning into keys. (At 900 or more the second
// pass over the rescoring lattice finds no path through the grammar.)
constexpr int32_t kKeyPenalty = 600;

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

// The LDA section: 24 rows over the back end's 39 normalised bytes (and a
// bias column), each row picking one input byte with gain kLdaGain around
// the middle of the byte range.
constexpr int kLdaGain = 2;
std::vector<uint8_t> LdaSection() {
  const uint32_t rows = kDims, cols = 40;
  std::vector<uint8_t> lda(8 + 2 * rows * cols, 0);
  vx_PutU16LE(&lda[0], static_cast<uint16_t>(rows));
  vx_PutU16LE(&lda[2], static_cast<uint16_t>(cols));
  vx_PutU16LE(&lda[4], 8);  // product shift
  vx_PutU16LE(&lda[6], 0);  // output shift
  for (uint32_t r = 0; r < rows; ++r) {
    uint8_t* row = &lda[8 + 2 * r * cols];
    vx_PutU16LE(row + 2 * r, static_cast<uint16_t>(256 * kLdaGain));
    vx_PutU16LE(row + 2 * (cols - 1), static_cast<uint16_t>(static_cast<int16_t>(-128 * (kLdaGain - 1))));
  }
  return lda;
}

// Units: 0 silence, 1..16 the keys, 17 the unknown unit (the garbage state).
TinyAcModBuilder Layout(const std::vector<std::vector<uint8_t>>& means) {
  TinyAcModBuilder b;
  b.version = "keypad-tones-1";
  b.names = {"keypad"};
  b.frameShift = 192;
  b.replace[kFxLdaSectionId] = LdaSection();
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

class FrameCapture : public OrvexObject, public IConsumer {
 public:
  explicit FrameCapture(OOCAllocator* a) : OrvexObject(a) {}
  Error SetAudioType(IAudioType*) override { return kOk; }
  Error Start() override { return kOk; }
  Error Acquisit(const void* data, uint32_t size, uint32_t* finished, ChainEventRecord* ev, uint32_t* pending) override {
    *finished = 0;
    ChainEvent_Clear(ev);
    *pending = 0;
    if (data != nullptr && size >= kDims) {
      const uint8_t* p = static_cast<const uint8_t*>(data);
      frames.emplace_back(p, p + kDims);
    }
    return kOk;
  }
  Error Break() override { return kOk; }
  Error SetIndexFirstFrame(uint32_t) override { return kOk; }
  Error NotifyConnect() override { return kOk; }
  Error NotifyDisconnect() override { return kOk; }
  Error SyncEvent(uint32_t) override { return kOk; }
  std::vector<std::vector<uint8_t>> frames;
};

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

// The back end's 24-byte features of the PCM, one per 12 ms frame.
std::vector<std::vector<uint8_t>> Features(Engine& e, VX_HOBJ hAcMod, const std::vector<int16_t>& pcm, uint32_t rate) {
  VX_HOBJ hCfg{}, hType{}, hSource{}, hFx{}, hSink{}, hOut{}, hSub{};
  CheckVx(vx_AcModCreateFxConfig(hAcMod, &hCfg), "vx_AcModCreateFxConfig");
  CheckVx(vx_CreateAudioTypeSamples(e.hAsr, rate, &hType), "vx_CreateAudioTypeSamples");
  CheckVx(vx_CreateAudioSource(e.hAsr, &hSource), "vx_CreateAudioSource");
  CheckVx(vx_CreateFx(e.hAsr, &hFx), "vx_CreateFx");
  CheckVx(vx_CreateAudioSink(e.hAsr, &hSink), "vx_CreateAudioSink");
  CheckVx(vx_FxConfigure(hFx, hCfg), "vx_FxConfigure");
  if (rate != kRate) {
    CheckVx(vx_CreateSubSampler(e.hAsr, kRate, nullptr, &hSub), "vx_CreateSubSampler");
    CheckVx(vx_ProducerSetConsumer(hSource, hSub), "vx_ProducerSetConsumer");
    CheckVx(vx_ProducerSetConsumer(hSub, hFx), "vx_ProducerSetConsumer");
  } else {
    CheckVx(vx_ProducerSetConsumer(hSource, hFx), "vx_ProducerSetConsumer");
  }
  CheckVx(vx_ProducerSetConsumer(hFx, hSink), "vx_ProducerSetConsumer");
  CheckVx(vx_AudioSourceSetAudioType(hSource, hType), "vx_AudioSourceSetAudioType");
  CheckVx(vx_AudioSourceStart(hSource), "vx_AudioSourceStart");
  CheckVx(vx_AudioSinkCreateOutputAudioType(hSink, &hOut), "vx_AudioSinkCreateOutputAudioType");

  OOCAllocator& a = ToolAllocator();
  FrameCapture capture(&a);
  BackendFeatureExtractor* bfx = nullptr;
  Check(BackendFeatureExtractor::Create(a, a, &bfx), "BackendFeatureExtractor::Create");
  Check(bfx->SetConsumer(&capture), "SetConsumer");
  Check(bfx->NotifyConnect(), "NotifyConnect");
  Check(bfx->SetAudioType(Query<IAudioType>(hOut, VX_IID_IAUDIOTYPE)), "SetAudioType");
  Check(bfx->LoadAcMod(Query<IAcMod>(hAcMod, VX_IID_IACMOD)), "LoadAcMod");
  Check(bfx->Start(), "Start");

  CheckVx(vx_AudioSourceSupplyData(hSource, pcm.data(), static_cast<uint32_t>(pcm.size() * 2)), "supply");
  CheckVx(vx_AudioSourceNoMoreData(hSource), "vx_AudioSourceNoMoreData");
  uint32_t finished = 0, supply = 0, pending = 0;
  ChainEvent ev;
  ChainEventRecord rec;
  while (finished == 0) {
    CheckVx(vx_AudioSourceAdvance(hSource, &ev, &finished, &supply), "vx_AudioSourceAdvance");
    const void* buf = nullptr;
    uint32_t size = 0;
    CheckVx(vx_AudioSinkBorrowData(hSink, &buf, &size), "vx_AudioSinkBorrowData");
    if (buf != nullptr && size != 0) {
      uint32_t done = 0;
      Check(bfx->Acquisit(buf, size, &done, &rec, &pending), "Acquisit");
    }
  }
  // The back end holds the last frames until the utterance ends.
  uint32_t done = 0;
  Check(bfx->Acquisit(nullptr, 0, &done, &rec, &pending), "Acquisit (end)");
  (void)bfx->Break();
  (void)bfx->UnloadAcMod();
  (void)bfx->ReleaseConsumer();
  (void)bfx->NotifyDisconnect();
  (void)OOC_PlacementDeleteObject(a, bfx);
  (void)vx_ProducerReleaseConsumer(hSource);
  if (rate != kRate) (void)vx_ProducerReleaseConsumer(hSub);
  (void)vx_ProducerReleaseConsumer(hFx);
  for (VX_HOBJ* h : {&hOut, &hSink, &hFx, &hSub, &hSource, &hType, &hCfg}) (void)vx_ObjClose(h);
  return capture.frames;
}

// ---- k-means ---------------------------------------------------------------

using Vec = std::vector<double>;

double Dist2(const Vec& a, const std::vector<uint8_t>& b) {
  double s = 0;
  for (size_t d = 0; d < a.size(); ++d) s += (a[d] - b[d]) * (a[d] - b[d]);
  return s;
}

// k centroids of the frames after a few Lloyd iterations, started from
// frames spread evenly through the (time-ordered) set.
std::vector<Vec> KMeans(const std::vector<std::vector<uint8_t>>& frames, uint32_t k, int iterations) {
  std::vector<Vec> c(k, Vec(kDims, 0));
  if (frames.empty()) return c;
  for (uint32_t i = 0; i < k; ++i) {
    const auto& f = frames[(frames.size() * (2 * i + 1)) / (2 * k)];
    c[i].assign(f.begin(), f.end());
  }
  std::vector<uint32_t> label(frames.size(), 0);
  for (int it = 0; it < iterations; ++it) {
    for (size_t n = 0; n < frames.size(); ++n) {
      double best = 1e300;
      for (uint32_t i = 0; i < k; ++i) {
        double d = Dist2(c[i], frames[n]);
        if (d < best) best = d, label[n] = i;
      }
    }
    std::vector<Vec> sum(k, Vec(kDims, 0));
    std::vector<uint32_t> count(k, 0);
    for (size_t n = 0; n < frames.size(); ++n) {
      ++count[label[n]];
      for (uint32_t d = 0; d < kDims; ++d) sum[label[n]][d] += frames[n][d];
    }
    for (uint32_t i = 0; i < k; ++i)
      if (count[i] != 0)
        for (uint32_t d = 0; d < kDims; ++d) c[i][d] = sum[i][d] / count[i];
  }
  return c;
}

std::vector<uint8_t> Bytes(const Vec& v) {
  std::vector<uint8_t> b(v.size());
  for (size_t d = 0; d < v.size(); ++d) b[d] = static_cast<uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, v[d]))));
  return b;
}

// ---- the grammar -----------------------------------------------------------

// Keys with silences between them: 0 -sil-> 1, 0|1 -key-> 2, 2 -sil-> 1,
// 2 -sil-> 3; 2 and 3 are final, so a silence alone is no hypothesis.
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
  for (uint32_t s = 0; s < 4; ++s)
    Check(g->InitializeState(s, FSTFlagStateIsTagged | (s >= 2 ? FSTFlagStateIsFinal : 0), 0, s == 0 ? 1 : 0),
          "InitializeState");
  Check(g->AddArc(0, silHmm, FSTEpsilonId, 0, 1), "AddArc");
  for (uint32_t k = 0; k < kKeypadKeys; ++k) {
    Check(g->AddArc(0, keyHmm[k], static_cast<int32_t>(k + 1), kKeyPenalty, 2), "AddArc");
    Check(g->AddArc(1, keyHmm[k], static_cast<int32_t>(k + 1), kKeyPenalty, 2), "AddArc");
  }
  Check(g->AddArc(2, silHmm, FSTEpsilonId, 0, 1), "AddArc");
  Check(g->AddArc(2, silHmm, FSTEpsilonId, 0, 3), "AddArc");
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

std::string CArray(const char* name, const std::vector<uint8_t>& bytes) {
  std::string s = "const unsigned char " + std::string(name) + "[] = {";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) s += "\n ";
    s += " " + std::to_string(bytes[i]) + ",";
  }
  s += "\n};\nconst size_t " + std::string(name) + "_size = sizeof(" + name + ");\n";
  return s;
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
  // tracking start anew with every file): 4 keys of 100-220 ms at varied
  // levels, 80-240 ms gaps, 300 ms of noise at either end, at 50, 30 and
  // 15 dB.
  // The labels of the frames follow from the layout; frames within 24 ms of
  // a boundary are left out.
  const std::vector<uint8_t> draft = Layout({}).Build();
  std::vector<std::vector<std::vector<uint8_t>>> byClass(kKeypadKeys + 1);
  std::vector<std::vector<uint8_t>> all;
  uint32_t seed = 1, pick = 12345, nbrFrames = 0;
  auto next = [&pick](uint32_t n) {
    pick = pick * 1103515245u + 12345u;
    return (pick >> 16) % n;
  };
  for (uint32_t file = 0; file < kTrainingFiles; ++file) {
    std::vector<KeypadSegment> plan = {{-1, 300, 0}};
    for (uint32_t i = 0; i < 4; ++i) {
      // Every key comes first in turn, the others at random.
      const uint32_t key = i == 0 ? file % kKeypadKeys : next(kKeypadKeys);
      if (i != 0) plan.push_back({-1, 80 + 40 * next(5), 0});
      plan.push_back({static_cast<int>(key), 100 + 30 * next(5), 1500u + 1500u * next(5)});
    }
    plan.push_back({-1, 300, 0});
    // A third of the files at 48 kHz, through the subsampler.
    const uint32_t rate = file % 3 == 2 ? 48000 : kRate;
    static const double kSnr[] = {30.0, 15.0, 50.0};
    const std::vector<int16_t> pcm = KeypadSignal(plan, rate, kSnr[file % 3 == 2 ? (file / 3) % 3 : file % 2], &seed);
    // A fresh model per file: the back end keeps its cepstral-mean
    // adaptation in the model, and a recognizer starts from the stored one.
    VX_HOBJ hFresh = e.LoadModel(draft);
    const std::vector<std::vector<uint8_t>> frames = Features(e, hFresh, pcm, rate);
    (void)vx_ObjClose(&hFresh);
    nbrFrames += static_cast<uint32_t>(frames.size());
    uint32_t atMs = 0;
    const double frameMs = 12.0;
    for (const KeypadSegment& s : plan) {
      const uint32_t from = atMs + 24, to = atMs + s.ms - 24;
      for (uint32_t t = static_cast<uint32_t>(std::ceil(from / frameMs)); t * frameMs < to && t < frames.size(); ++t)
        byClass[s.key < 0 ? kKeypadKeys : static_cast<uint32_t>(s.key)].push_back(frames[t]);
      atMs += s.ms;
    }
  }
  const std::vector<std::vector<uint8_t>> frames(nbrFrames);
  std::vector<std::vector<uint8_t>> means(kStates);
  for (uint32_t c = 0; c <= kKeypadKeys; ++c) {
    const uint32_t n = c == kKeypadKeys ? kSilenceStates : kStatesPerKey;
    std::vector<Vec> centroids = KMeans(byClass[c], n, 8);
    for (uint32_t j = 0; j < n; ++j) means[c == kKeypadKeys ? j : KeyState(c, j)] = Bytes(centroids[j]);
    all.insert(all.end(), byClass[c].begin(), byClass[c].end());
  }
  means[kGarbageState] = Bytes(KMeans(all, 1, 1)[0]);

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
              static_cast<unsigned>(frames.size()), total, total ? 100.0 * right / total : 0.0);

  const std::vector<uint8_t> model = Layout(means).Build();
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

  WriteText(out + "/default_model_data.h",
            "/* The default keypad-tone model and grammar of asr-recognize (generated). */\n"
            "#include <stddef.h>\n#ifdef __cplusplus\nextern \"C\" {\n#endif\n"
            "extern const unsigned char vx_default_acmod[];\nextern const size_t vx_default_acmod_size;\n"
            "extern const unsigned char vx_default_context[];\nextern const size_t vx_default_context_size;\n"
            "#ifdef __cplusplus\n}\n#endif\n");
  WriteText(out + "/default_model_data.c", "/* Generated by make_default_model. */\n#include \"default_model_data.h\"\n" +
                                               CArray("vx_default_acmod", model) +
                                               CArray("vx_default_context", context));
  return 0;
}

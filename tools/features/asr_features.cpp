// asr-features: the feature frames of audio files through the engine's own
// front end and back end.
//
//   asr-features [--model F] [--continue] --out DIR FILE...
//
// Without --model each frame is the back end's 39 normalised bytes (what an
// LDA section takes); with a model, the frames its recognizer receives (its
// feature bytes, the closing byte left out). Every file starts from the
// model's stored cepstral-mean state, as asr-recognize takes each file;
// with --continue the files go through one loaded model in the order given,
// each from the state the previous one left. For FILE the tool writes DIR/NAME.feat (the frames,
// one after another) and DIR/NAME.json (what they are), NAME being FILE's
// name without its directory and extension.
//
// Exit codes: 0 done, 2 usage, 3 an input file, 4 the engine.
#include <sndfile.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "modelkit/features.h"

using namespace orvex;

namespace {

constexpr int kExitUsage = 2, kExitInput = 3, kExitEngine = 4;

const char kUsage[] =
    "usage: asr-features [--model F] [--continue] --out DIR FILE...\n"
    "  Writes DIR/NAME.feat (the feature frames, one after another) and\n"
    "  DIR/NAME.json for every audio FILE (16-bit mono at the model's rate or a\n"
    "  rate the subsampler takes).\n"
    "  --model F  the frames F's recognizer receives; without it, the back\n"
    "             end's 39 normalised bytes per frame (the input of an LDA)\n"
    "  --continue each file from the cepstral-mean state the previous one left\n"
    "             (default: every file from the model's stored state)\n";

bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  uint8_t buf[65536];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) != 0) bytes->insert(bytes->end(), buf, buf + n);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

bool WriteFile(const std::string& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

// The samples of a mono file, read block by block.
bool ReadAudio(const std::string& path, std::vector<int16_t>* pcm, uint32_t* rate, std::string* error) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) {
    *error = sf_strerror(nullptr);
    return false;
  }
  bool ok = true;
  if (info.channels != 1) {
    *error = "has " + std::to_string(info.channels) + " channels; the features are of mono audio";
    ok = false;
  } else if (info.samplerate <= 0) {
    *error = "has no sample rate";
    ok = false;
  }
  short block[4096];
  sf_count_t n = 0;
  while (ok && (n = sf_readf_short(f, block, 4096)) > 0) pcm->insert(pcm->end(), block, block + n);
  if (ok && sf_error(f) != SF_ERR_NO_ERROR) {
    *error = sf_strerror(f);
    ok = false;
  }
  *rate = static_cast<uint32_t>(info.samplerate);
  sf_close(f);
  return ok;
}

std::string Json(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string Stem(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

int main(int argc, char** argv) {
  std::string modelPath, out;
  bool fresh = true;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if ((a == "--model" || a == "--out") && i + 1 < argc) {
      (a == "--model" ? modelPath : out) = argv[++i];
    } else if (a == "--continue") {
      fresh = false;
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "asr-features: unknown option %s\n%s", a.c_str(), kUsage);
      return kExitUsage;
    } else {
      files.push_back(a);
    }
  }
  if (out.empty() || files.empty()) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  std::set<std::string> stems;
  for (const std::string& f : files) {
    if (!stems.insert(Stem(f)).second) {
      std::fprintf(stderr, "asr-features: two inputs are named %s; their outputs would overwrite each other\n",
                   Stem(f).c_str());
      return kExitUsage;
    }
  }
  std::vector<uint8_t> model;
  if (modelPath.empty()) {
    model = NormalisedFeatureModel();
  } else if (!ReadFile(modelPath, &model)) {
    std::fprintf(stderr, "asr-features: cannot read %s: %s\n", modelPath.c_str(), std::strerror(errno));
    return kExitInput;
  }
  FeatureDump fx;
  std::string error;
  if (!fx.Load(model, &error)) {
    std::fprintf(stderr, "asr-features: %s: %s\n", modelPath.empty() ? "features model" : modelPath.c_str(),
                 error.c_str());
    return kExitEngine;
  }
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& path = files[i];
    if (fresh && i != 0 && !fx.Load(model, &error)) {
      std::fprintf(stderr, "asr-features: %s: %s\n", modelPath.c_str(), error.c_str());
      return kExitEngine;
    }
    std::vector<int16_t> pcm;
    uint32_t rate = 0;
    if (!ReadAudio(path, &pcm, &rate, &error)) {
      std::fprintf(stderr, "asr-features: %s: %s\n", path.c_str(), error.c_str());
      return kExitInput;
    }
    std::vector<std::vector<uint8_t>> frames;
    if (!fx.Frames(pcm, rate, &frames, &error)) {
      std::fprintf(stderr, "asr-features: %s (%u Hz): %s\n", path.c_str(), rate, error.c_str());
      return kExitEngine;
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(frames.size() * fx.FeatureBytes());
    for (const auto& f : frames) bytes.insert(bytes.end(), f.begin(), f.end());
    const std::string base = out + "/" + Stem(path);
    const std::string json =
        "{\"file\": " + Json(path) + ", \"rate\": " + std::to_string(rate) +
        ", \"samples\": " + std::to_string(pcm.size()) + ", \"frames\": " + std::to_string(frames.size()) +
        ", \"bytes\": " + std::to_string(fx.FeatureBytes()) + ", \"features\": " +
        (modelPath.empty() ? "\"normalised\"" : "\"model\"") + ", \"model\": " + Json(fx.ModelVersion()) +
        ", \"sampleFreq\": " + std::to_string(fx.SampleFreq()) + ", \"frameShift\": " +
        std::to_string(fx.FrameShift()) + ", \"state\": " + (fresh || i == 0 ? "\"stored\"" : "\"continued\"") +
        ", \"data\": " + Json(Stem(path) + ".feat") + "}\n";
    if (!WriteFile(base + ".feat", bytes.data(), bytes.size()) || !WriteFile(base + ".json", json.data(), json.size())) {
      std::fprintf(stderr, "asr-features: cannot write %s.feat or .json: %s\n", base.c_str(), std::strerror(errno));
      return kExitInput;
    }
  }
  return 0;
}

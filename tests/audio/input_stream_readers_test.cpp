// Every public function that reads an application's input stream finishes it
// exactly once on every path, success or failure, and reports an
// interruption of the stream as the error of a reader that cannot stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "audio/fx_sections.h"
#include "component/audio_type.h"
#include "component/audio_type_archive.h"
#include "orvex/vx_acmod.h"
#include "orvex/vx_audio.h"
#include "orvex/vx_stream.h"
#include "support/block_bytes.h"
#include "support/test_component.h"
#include "support/test_heap.h"
#include "support/tiny_acmod.h"

namespace orvex {

namespace {

constexpr uint32_t kAsrType = 0x10410F68u;

// An input stream over bytes that counts its pffinished calls; it can
// report an interruption instead of its bytes, and fail its finish.
struct CountingStream {
  std::vector<uint8_t> bytes;
  size_t pos = 0;
  bool interrupt = false;
  bool failFinish = false;
  int finished = 0;
  uint32_t status = 0;

  static size_t Read(void* p, size_t size, size_t count, void* inst) {
    auto* s = static_cast<CountingStream*>(inst);
    if (s->interrupt) return 0;
    size_t n = std::min(size * count, s->bytes.size() - s->pos);
    if (n != 0) std::memcpy(p, s->bytes.data() + s->pos, n);
    s->pos += n;
    return size == 0 ? 0 : n / size;
  }
  static int Seek(void*, long, int) { return 0; }
  static int Error(void* inst) { return static_cast<CountingStream*>(inst)->interrupt ? VX_STREAM_INTERRUPTED : 0; }
  static int Finished(void* inst, uint32_t status, uint32_t) {
    auto* s = static_cast<CountingStream*>(inst);
    ++s->finished;
    s->status = status;
    return s->failFinish ? -1 : 0;
  }
};

const VX_STREAM_IN_FUNCS kCounting = {CountingStream::Read, CountingStream::Seek, CountingStream::Error,
                                      CountingStream::Finished};
// A table without its read function: an argument error, and still finished.
const VX_STREAM_IN_FUNCS kNoRead = {nullptr, CountingStream::Seek, CountingStream::Error, CountingStream::Finished};

// How a path feeds the reader: its valid bytes, garbage or nothing, or an
// interruption, through a table with or without its read function.
struct StreamPath {
  const char* what;
  int which;  // 0 valid bytes, 1 garbage, 2 empty
  bool interrupt;
  const VX_STREAM_IN_FUNCS* funcs;
};

// Runs one reader call on a fresh counting stream fed as the path says and
// checks the result's kind, that the stream was finished exactly once with
// the result as its status, and how an interruption is reported.
template <class Call>
VX_ERROR RunPath(const std::string& label, const StreamPath& p, const std::vector<uint8_t>& valid, uint32_t kind,
                 Call&& call) {
  CountingStream s;
  s.bytes = p.which == 0 ? valid : p.which == 1 ? std::vector<uint8_t>(64, 0x5A) : std::vector<uint8_t>();
  s.interrupt = p.interrupt;
  VX_ERROR e = call(p.funcs, &s);
  EXPECT_EQ(vx_ErrorGetKind(e), kind) << label << ": " << p.what << " " << err_LastInfo().text;
  EXPECT_EQ(s.finished, 1) << label << ": " << p.what;
  EXPECT_EQ(s.status, e) << label << ": " << p.what << " the result is the status";
  if (p.interrupt) {
    EXPECT_STREQ(err_LastInfo().text, "Stream can not be interrupted") << label;
  }
  return e;
}

using Reader = VX_ERROR (*)(VX_HCOMPONENT, const VX_STREAM_IN_FUNCS*, void*, const void*, VX_HOBJ*);

struct ReaderCase {
  const char* name;
  Reader call;
  std::vector<uint8_t> valid;  // a stream the reader accepts
};

std::vector<ReaderCase> Readers(OOCAllocator& a) {
  AudioType at{&a};
  EXPECT_FALSE(at.SetTypeSamples(8000, 12));
  std::vector<uint8_t> archive = BlockBytes(a, [&](BinBlockStreamWriter& w) { EXPECT_FALSE(at.Archive(w)); });
  std::vector<uint8_t> fx = BlockBytes(a, kFxConfigBlockType, kFxConfigBlockVersion,
                                       {{kFxHeaderSectionId, kFxHeaderVersion, FxHeader(11000, 110, 27, 0, 0, 0, 1)}});
  Reader createAcMod = [](VX_HCOMPONENT h, const VX_STREAM_IN_FUNCS* f, void* inst, const void* params,
                          VX_HOBJ* out) { return vx_CreateAcMod(h, f, inst, params, 0, out); };
  return {{"vx_CreateAudioTypeFromArchive", vx_CreateAudioTypeFromArchive, archive},
          {"vx_CreateFxConfig", vx_CreateFxConfig, fx},
          {"vx_CreateAcMod", createAcMod, TinyAcModBuilder().Build()}};
}

struct InputStreamReadersTest : ::testing::Test {
  BaseComponentFixture fx;
  VX_HCOMPONENT hCAsr = fx.StartComponent(kAsrType);
  TestHeap heap;
  std::vector<ReaderCase> readers = Readers(heap.Allocator());
};

TEST_F(InputStreamReadersTest, EveryPathFinishesTheStreamOnce) {
  struct PathCase {
    StreamPath stream;
    int out;  // 0 empty handle, 1 null out-pointer, 2 occupied handle
    bool badComponent;
    uint32_t kind;  // of the result
  };
  const PathCase paths[] = {
      {{"valid stream", 0, false, &kCounting}, 0, false, VX_ERRKIND_NONE},
      {{"garbage", 1, false, &kCounting}, 0, false, VX_ERRKIND_DATA},
      {{"empty stream", 2, false, &kCounting}, 0, false, VX_ERRKIND_DATA},
      {{"interrupted", 0, true, &kCounting}, 0, false, VX_ERRKIND_DATA},
      {{"null out-handle", 0, false, &kCounting}, 1, false, VX_ERRKIND_ARG},
      {{"occupied out-handle", 0, false, &kCounting}, 2, false, VX_ERRKIND_ARG},
      {{"invalid component", 0, false, &kCounting}, 0, true, VX_ERRKIND_ARG},
      {{"table without pfread", 0, false, &kNoRead}, 0, false, VX_ERRKIND_ARG},
  };
  for (const ReaderCase& r : readers) {
    for (const PathCase& p : paths) {
      VX_HOBJ h = p.out == 2 ? fx.hBase : VX_HOBJ{};
      RunPath(r.name, p.stream, r.valid, p.kind, [&](const VX_STREAM_IN_FUNCS* f, CountingStream* s) {
        return r.call(p.badComponent ? fx.hBase : hCAsr, f, s, nullptr, p.out == 1 ? nullptr : &h);
      });
      if (p.out == 0 && h.pObj != nullptr) {
        EXPECT_EQ(vx_ObjClose(&h), VX_OK) << r.name << ": " << p.stream.what;
      }
    }
  }
}

// A finish that fails after the object was made is the callback error
// "pffinished"; the handle stays set and must still be closed.
TEST_F(InputStreamReadersTest, FailingFinishIsACallbackErrorWithTheHandleSet) {
  for (const ReaderCase& r : readers) {
    CountingStream s;
    s.bytes = r.valid;
    s.failFinish = true;
    VX_HOBJ h{};
    VX_ERROR e = r.call(hCAsr, &kCounting, &s, nullptr, &h);
    EXPECT_EQ(vx_ErrorGetKind(e), static_cast<uint32_t>(VX_ERRKIND_CALLBACK)) << r.name;
    EXPECT_STREQ(err_LastInfo().text, "pffinished") << r.name;
    EXPECT_EQ(s.finished, 1) << r.name;
    EXPECT_TRUE(vx_ComponentIsInErrorState(hCAsr)) << r.name;
    ASSERT_FALSE(vx_ObjIsNull(h)) << r.name;
    EXPECT_EQ(vx_ObjClose(&h), VX_OK) << r.name;
  }
}

// Readers of an input stream on an acoustic-model handle: the streams they
// accept are those the model writes.
using ModelReader = VX_ERROR (*)(VX_HOBJ, const VX_STREAM_IN_FUNCS*, void*, const void*, uint32_t);
using ModelWriter = VX_ERROR (*)(VX_HOBJ, const VX_STREAM_OUT_FUNCS*, void*, const void*, uint32_t);

std::vector<uint8_t> Written(VX_HOBJ hAcMod, ModelWriter write) {
  TestHeap heap;
  VX_STREAM_OUT out{};
  EXPECT_EQ(vx_StreamOutOpenMemory(TestHeap::Interface(), &heap, &out), VX_OK);
  EXPECT_EQ(write(hAcMod, out.pFuncs, out.pInst, nullptr, 0), VX_OK) << err_LastInfo().text;
  const void* data = nullptr;
  size_t size = 0;
  EXPECT_EQ(vx_StreamOutBorrowMemory(out, &data, &size), VX_OK);
  std::vector<uint8_t> bytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  EXPECT_EQ(vx_StreamOutClose(&out), VX_OK);
  return bytes;
}

TEST_F(InputStreamReadersTest, ModelReadersFinishTheStreamOnce) {
  VX_HOBJ hAcMod{};
  CountingStream model;
  model.bytes = TinyAcModBuilder().Build();
  ASSERT_EQ(vx_CreateAcMod(hCAsr, &kCounting, &model, nullptr, 0, &hAcMod), VX_OK) << err_LastInfo().text;
  struct ModelReaderCase {
    const char* name;
    ModelReader call;
    std::vector<uint8_t> valid;
  } modelReaders[] = {
      {"vx_AcModSetSpeakerProfile", vx_AcModSetSpeakerProfile, Written(hAcMod, vx_AcModArchiveSpeakerProfile)},
      {"vx_EnvAdaptReset", vx_EnvAdaptReset, Written(hAcMod, vx_EnvAdaptArchive)},
  };
  struct PathCase {
    StreamPath stream;
    int handle;  // 0 the model, 1 the base component, 2 a null handle
    uint32_t kind;
  };
  const PathCase paths[] = {
      {{"valid stream", 0, false, &kCounting}, 0, VX_ERRKIND_NONE},
      {{"garbage", 1, false, &kCounting}, 0, VX_ERRKIND_DATA},
      {{"empty stream", 2, false, &kCounting}, 0, VX_ERRKIND_DATA},
      {{"interrupted", 0, true, &kCounting}, 0, VX_ERRKIND_DATA},
      {{"not a model handle", 0, false, &kCounting}, 1, VX_ERRKIND_ARG},
      {{"null handle", 0, false, &kCounting}, 2, VX_ERRKIND_ARG},
      {{"table without pfread", 0, false, &kNoRead}, 0, VX_ERRKIND_ARG},
  };
  int params = 0;
  for (const ModelReaderCase& r : modelReaders) {
    for (const PathCase& p : paths) {
      VX_HOBJ h = p.handle == 0 ? hAcMod : p.handle == 1 ? fx.hBase : VX_HOBJ{};
      RunPath(r.name, p.stream, r.valid, p.kind,
              [&](const VX_STREAM_IN_FUNCS* f, CountingStream* s) { return r.call(h, f, s, &params, 0); });
    }
  }
  // An argument refused after the stream was given: still finished once.
  RunPath("vx_AcModSetSpeakerProfile", {"null parameters", 0, false, &kCounting}, modelReaders[0].valid,
          VX_ERRKIND_ARG, [&](const VX_STREAM_IN_FUNCS* f, CountingStream* s) {
            return vx_AcModSetSpeakerProfile(hAcMod, f, s, nullptr, 0);
          });
  EXPECT_STREQ(err_LastInfo().text, "pIStreamParams");
  // A finish that fails after a successful read is the callback error.
  for (const ModelReaderCase& r : modelReaders) {
    CountingStream s;
    s.bytes = r.valid;
    s.failFinish = true;
    VX_ERROR e = r.call(hAcMod, &kCounting, &s, &params, 0);
    EXPECT_EQ(vx_ErrorGetKind(e), static_cast<uint32_t>(VX_ERRKIND_CALLBACK)) << r.name;
    EXPECT_STREQ(err_LastInfo().text, "pffinished") << r.name;
    EXPECT_EQ(s.finished, 1) << r.name;
  }
  EXPECT_EQ(vx_ObjClose(&hAcMod), VX_OK);
}

}  // namespace

}  // namespace orvex

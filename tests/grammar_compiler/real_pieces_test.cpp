// The compiler over real pieces: a tiny acoustic model turns phonetic words
// into state sequences, the HMM dictionary gives each unit's states an id,
// a transcription table is filled from those ids, and the compiled grammar
// is written by the flat writer, read by the vxfst tool, and converted to
// packed3.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "acmod/acmod_test_util.h"
#include "acmod/hmmdict.h"
#include "compiler_support.h"
#include "fst/formats/fst_factory.h"
#include "fst/formats/fst_stream_builders.h"
#include "fst/packed3/fst_packed3_builder.h"
#include "grammar/compiler/fst_compiler.h"

#ifndef VX_TOOL_EMULATOR
#define VX_TOOL_EMULATOR ""
#endif

namespace orvex {

namespace {

std::string RunVxfst(const std::string& args) {
  char out[] = "/tmp/vx_grammar_compiler_XXXXXX";
  int fd = mkstemp(out);
  EXPECT_GE(fd, 0);
  close(fd);
  std::string cmd = std::string(VX_TOOL_EMULATOR) + " " VX_TEST_BINARY_DIR "/tools/fst/vxfst " + args + " >'" + out + "' 2>&1";
  int rc = std::system(cmd.c_str());
  std::ifstream f(out);
  std::stringstream ss;
  ss << f.rdbuf();
  std::remove(out);
  EXPECT_TRUE(rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << cmd << "\n" << ss.str();
  return ss.str();
}

// The HMM ids of a phonetic word: one dictionary entry per unit's states.
Labels Spell(AcMod* model, hmmdict* dict, const char* phonetic) {
  VX_TRANSCRIPTION ph{VX_TRANSTYPE_PHONETIC, phonetic, uint32_t(std::strlen(phonetic) + 1)};
  VX_TRANSCRIPTION* su = nullptr;
  uint32_t n = 0;
  Labels ids;
  EXPECT_EQ(model->FetchSpeechUnits(&ph, &su, &n).code, 0u) << err_LastInfo().text;
  if (su == nullptr) return ids;
  StateSequence* seq = nullptr;
  EXPECT_EQ(model->FetchStateSequence(&su[0], 0, 0, 2, &seq).code, 0u) << err_LastInfo().text;
  if (seq != nullptr) {
    uint32_t at = 0;
    for (uint32_t u = 0; u < seq->unitCount; ++u) {
      uint16_t id = 0;
      EXPECT_EQ(dict->InsertStateSequence(seq->states + at, seq->unitStateCounts[u], &id).code, 0u);
      ids.push_back(id);
      at += seq->unitStateCounts[u];
    }
    EXPECT_EQ(model->ReturnStateSequence(seq).code, 0u);
  }
  EXPECT_EQ(model->ReturnSpeechUnits(su).code, 0u);
  return ids;
}

}  // namespace

TEST(CompilerWithRealPieces, PhoneticWordsCompileIntoAStoredSearchNetwork) {
  LoadedAcMod model;
  ASSERT_NE(model.model, nullptr);
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  hmmdict* dict = nullptr;
  ASSERT_EQ(hmmdict::Create(a, model.model, 0, 4, 64, &dict).code, 0u);
  const char* words[] = {"ab", "ba", "a"};
  std::vector<Labels> spelled;
  for (const char* w : words) spelled.push_back(Spell(model.model, dict, w));
  ASSERT_EQ(spelled[0].size(), 2u);
  EXPECT_EQ(spelled[0][0], spelled[2][0]);  // "a" is the first unit of "ab"
  {
    auto table = MakeTable(a, spelled);
    // 0 -ab-> 1 -ba-> 2 (final), 0 -a-> 2; outputs are word ids + 1.
    Ref<FSTBuild> g = BuildFst(a, Desc({{0, {}}, {1, {}}, {2, {FSTFlagStateIsFinal, 0}}},
                                       {{0, 1, 0, 1, 0}, {1, 2, 1, 2, 0}, {0, 2, 2, 3, 0}}));
    FSTCompiler* c = nullptr;
    ASSERT_EQ(FSTCompiler::Create(a, a, g.Get(), table.Get(), 0, &c).code, 0u);
    Ref<FSTCompiler> compiler = Ref<FSTCompiler>::Adopt(c);
    const PathMap expected = EnumeratePaths(c);
    const int32_t A0 = int16_t(spelled[0][0]), A1 = int16_t(spelled[0][1]);
    const int32_t B0 = int16_t(spelled[1][0]), B1 = int16_t(spelled[1][1]);
    PathMap want{{{{A0, A1, B0, B1}, {1, 2}}, 0}, {{{A0}, {3}}, 0}};
    EXPECT_EQ(expected, want);

    // The flat writer's file, read by the tool.
    FSTFlatBuilder* flat = nullptr;
    ASSERT_EQ(FSTFlatBuilder::Create(a, a, &flat).code, 0u);
    ASSERT_EQ(flat->ConvertFST(c).code, 0u);
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(flat->BorrowBuffer(&bytes, &size).code, 0u);
    char path[] = "/tmp/vx_grammar_flat_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes, size), ssize_t(size));
    close(fd);
    ASSERT_EQ(OOC_PlacementDeleteObject(a, flat).code, 0u);
    const std::string info = RunVxfst(std::string("info 'bin:") + path + "'");
    EXPECT_NE(info.find("static"), std::string::npos) << info;
    const std::string paths = RunVxfst(std::string("paths 'bin:") + path + "'");
    std::remove(path);
    std::ostringstream p1, p2;
    // Each word's output rides on the arc where it leaves what it shares:
    // "ab" leaves "a" at once, so its output is on its first arc.
    p1 << A0 << ":1:0 " << A1 << ":-2:0 " << B0 << ":2:0 " << B1 << ":-2:0.";
    p2 << A0 << ":3:0.";
    EXPECT_NE(paths.find(p1.str()), std::string::npos) << paths;
    EXPECT_NE(paths.find(p2.str()), std::string::npos) << paths;

    // Converted to packed3, the same network reads back.
    FSTPacked3Builder* p3 = nullptr;
    ASSERT_EQ(FSTPacked3Builder::Create(a, a, &p3).code, 0u);
    ASSERT_EQ(p3->ConvertFST(c).code, 0u);
    const uint8_t* pb = nullptr;
    uint32_t psize = 0;
    ASSERT_EQ(p3->BorrowBuffer(&pb, &psize).code, 0u);
    std::vector<uint8_t> packed(pb, pb + psize);
    ASSERT_EQ(OOC_PlacementDeleteObject(a, p3).code, 0u);
    FST* back = nullptr;
    ASSERT_EQ(FSTCreateFromBuffer(a, nullptr, psize, packed.data(), nullptr, &back).code, 0u) << err_LastInfo().text;
    EXPECT_EQ(back->GetClassId(), uint32_t(FSTClassPacked3));
    EXPECT_EQ(EnumeratePaths(back), expected);
    back->DecRefCount();
  }
  hmmdict::Free(dict);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

}  // namespace orvex

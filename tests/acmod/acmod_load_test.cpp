/*
 * Drives LoadAcMod with small streams from TinyAcModBuilder, whose fields and its drop, replace
 * and versions entries shape the bytes, and checks either the records borrowed from the loaded
 * model or the way the load is refused. Error is true on failure, so EXPECT_FALSE around a call
 * means that it succeeded. Tests with their own TestHeap release what they load and then count the
 * blocks still live. The last test reads the transcription spec from a stream through
 * AcmodStreamInfo, without loading a model.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "acmod/acmod.h"
#include "acmod/speaker_profile.h"
#include "acmod_test_util.h"
#include "support/fuzz_seed.h"

namespace orvex {

namespace {

TEST(AcModLoadTest, TinyModelLoadsItsRecords) {
  TinyAcModBuilder b;
  b.names = {"alpha", "beta", "gamma"};
  // Three parts are packed one byte each: 0x010203 comes back as 1.2.3 and 0x000001 as 0.0.1.
  // Names and versions are joined with a bar in the same order, so an entry of one list belongs to
  // the entry at the same place in the other.
  b.phonemeVersions = {0x010203, 0x020000, 0x000001};
  b.writePhoneLoop = true;
  b.phoneLoopUnits = {1, 2, 3};
  LoadedAcMod m(b);
  ASSERT_NE(m.model, nullptr);
  WriteFuzzSeed("acmod_loader", "tiny.bin", m.bytes);
  const TransSpec* trans = m->BorrowTranscriptionSpec();
  EXPECT_STREQ(trans->names, "alpha|beta|gamma");
  EXPECT_STREQ(trans->modelVersion, "tiny-model-1");
  EXPECT_STREQ(trans->engineVersion, "3.0.0");
  EXPECT_STREQ(trans->phonemeVersion, "1.2.3|2.0.0|0.0.1");
  EXPECT_STREQ(m->BorrowName(), "alpha|beta|gamma");
  EXPECT_STREQ(m->BorrowTranscriptionLevel(), "Broad");
  uint32_t type = 0;
  const char* dep = nullptr;
  EXPECT_EQ(m->BorrowDependencyInfo(&type, &dep), 0x10180010u);
  EXPECT_STREQ(dep, "tiny-model-1");
  EXPECT_EQ(m->BorrowAcModInfo()->sampleFreq, 16000u);
  EXPECT_EQ(m->BorrowAcModInfo()->frameShiftMs, 10u);

  const LangInfo& L = *m->BorrowLangInfo();
  EXPECT_EQ(L.stateCount, 10u);
  EXPECT_EQ(L.phonemeCount, 2u);
  EXPECT_EQ(L.wordTransitionPenalty, -40);
  EXPECT_EQ(L.silenceMeanLength, 24u);
  EXPECT_EQ(L.nStreams, 1u);
  EXPECT_EQ(L.streamLayout, nullptr);
  ASSERT_NE(L.table1, nullptr);
  // Subtracting the pointers counts elements, so table2 must begin 13 elements after table1 and
  // table3 five after table2. A table of the wrong length shows here although no element is read.
  EXPECT_EQ(L.table2 - L.table1, 2 + 10 + 1);
  EXPECT_EQ(L.table3 - L.table2, 2 + 2 + 1);
  EXPECT_EQ(m->BorrowSpaInfo()->kind, 1u);
  EXPECT_EQ(m->BorrowUswInfo()->count, 2u);
  EXPECT_EQ(m->BorrowUswInfo()->units[1], 2u);
  EXPECT_EQ(m->BorrowPhoneLoopInfo()->count, 3u);
  const PhoneticTreeInfo& T = *m->BorrowPhoneticTreeInfo();
  EXPECT_EQ(T.unknownUnit, 4u);
  EXPECT_EQ(T.questionCount, 3u);
  EXPECT_EQ(m->BorrowSusBufferInfo()->unitCount, 5u);
  const ExtraEventInfo& X = *m->BorrowExtraEventInfo();
  // The default event section: penalty 7 in word 4, offsets 0 2 0 0 1.
  EXPECT_EQ(X.w[4], 7u);
  EXPECT_EQ(X.entries[1], 2u);
  EXPECT_EQ(X.entriesFrom4[0], 1u);
  // The default silence means are the silence phoneme's first state's.
  const uint8_t* sil = m->BorrowAdaptedSilenceMeans();
  ASSERT_NE(sil, nullptr);
  for (uint32_t d = 0; d < 24; ++d) EXPECT_EQ(sil[d], TinyAcModBuilder::Mean(0, 0, d)) << d;
  ASSERT_NE(m->BorrowSpeakerProfile(), nullptr);
  EXPECT_EQ(m->BorrowSpeakerProfile()->BorrowScalingFactors()[0], 0x4000u);
  EXPECT_EQ(m->GetAccumSpeakerProfileAdaptTime(), 0u);
  // The fixture holds the one reference, so the model is closable; a second reference would make
  // it shared.
  EXPECT_EQ(m->GetState(), kAcModStateClosable);
  uint32_t v = 0;
  // The stream stores neither parameter, so these are the fallback values. Because v is reused,
  // the second check also proves that 0 is written over the 64000.
  EXPECT_FALSE(m->GetParam(kP2SUParamCacheSize, &v));
  EXPECT_EQ(v, 64000u);
  EXPECT_FALSE(m->GetParam(kAcModParamGenericAlgo, &v));
  EXPECT_EQ(v, 0u);
}

TEST(AcModLoadTest, VariantsOfTheStream) {
  {  // 1.0.0 tree header: single-byte units.
    TinyAcModBuilder b;
    b.oldTreeHeader = true;
    b.unknownUnit = 4;
    b.silenceUnit = 0;
    LoadedAcMod m(b);
    ASSERT_NE(m.model, nullptr);
    EXPECT_EQ(m->BorrowPhoneticTreeInfo()->unknownUnit, 4u);
  }
  {  // Distance tables: the means go and the silence means start at zero.
    TinyAcModBuilder b;
    b.diagonal = true;
    b.flags = 1;
    LoadedAcMod m(b);
    ASSERT_NE(m.model, nullptr);
    const LangInfo& L = *m->BorrowLangInfo();
    EXPECT_EQ(L.means, nullptr);
    ASSERT_EQ(L.distTableBlocks, 1u);
    // Index 256 stands for a difference of zero, so a signed difference can be added to it without
    // taking the absolute value first. The entries checked are three times the distance from that
    // centre: 7 gives 21 on either side, and 255 gives 765.
    EXPECT_EQ(L.distTables[256], 0u);
    EXPECT_EQ(L.distTables[256 + 7], 21u);
    EXPECT_EQ(L.distTables[256 - 7], 21u);
    EXPECT_EQ(L.distTables[256 + 255], 765u);
    for (uint32_t d = 0; d < 24; ++d) EXPECT_EQ(m->BorrowAdaptedSilenceMeans()[d], 0u);
  }
  {  // No features: no profile, no adapted means.
    TinyAcModBuilder b;
    b.dims = 0;
    b.writeGaussians = false;
    LoadedAcMod m(b);
    ASSERT_NE(m.model, nullptr);
    EXPECT_EQ(m->BorrowSpeakerProfile(), nullptr);
    EXPECT_EQ(m->BorrowAdaptedSilenceMeans(), nullptr);
  }
  {  // Stored parameters and the generic-algorithm bit.
    TinyAcModBuilder b;
    b.flags = 0x8001;
    // An entry holds the id, the factory value and the current value: for the first one
    // GetFactorySetting gives 5 and GetParam gives 7. The second shows that a stored current value
    // of 0 wins over the 64000 default instead of being taken as unset.
    b.params = {{0x12345678u, 5, 7}, {kP2SUParamCacheSize, 64000, 0}};
    LoadedAcMod m(b);
    ASSERT_NE(m.model, nullptr);
    uint32_t v = 0;
    EXPECT_FALSE(m->GetParam(0x12345678u, &v));
    EXPECT_EQ(v, 7u);
    EXPECT_FALSE(m->GetFactorySetting(0x12345678u, &v));
    EXPECT_EQ(v, 5u);
    EXPECT_FALSE(m->GetParam(kP2SUParamCacheSize, &v));
    EXPECT_EQ(v, 0u);
    EXPECT_FALSE(m->GetParam(kAcModParamGenericAlgo, &v));
    EXPECT_EQ(v, 1u);
    EXPECT_TRUE(m->BorrowLangInfo()->flags & 0x8000u);
    // The parameter is backed by bit 0x8000 of the language flags. Setting it to 0 turns 0x8001
    // into 1 and leaves the low flag alone; the raw bytes are checked as well, so both views have
    // to agree.
    EXPECT_FALSE(m->SetParam(kAcModParamGenericAlgo, 0));
    EXPECT_EQ(m->BorrowLangInfo()->flags, 1u);
    EXPECT_EQ(m->BorrowLangInfo()->raw[1], 0u);
  }
}

// Each way a stream can be refused, with the message or error it gives.
TEST(AcModLoadTest, RefusedStreams) {
  // Gives a braced list the vector type so that a case can write its bytes inline. Edits that use
  // it or short72 capture by reference, which holds because they run before this test returns.
  auto bytes = [](const std::vector<uint8_t>& v) { return v; };
  std::vector<uint8_t> short72(71, 0);
  struct Case {
    const char* name;
    // Applied to a fresh default builder, so a case differs from the default stream only by what
    // its edit changes.
    std::function<void(TinyAcModBuilder&)> edit;
    // Zero skips the check of the kind; the load must still fail.
    uint32_t kind;
    const char* text;  // null: any text
  } cases[] = {
      {"block type", [](TinyAcModBuilder& b) { b.blockType = 0x10180011; }, VX_ERRKIND_DATA, "Wrong Buffer Type"},
      {"stream version", [](TinyAcModBuilder& b) { b.blockVersion = 0x20000; }, VX_ERRKIND_VERSION, nullptr},
      {"version string", [](TinyAcModBuilder& b) { b.drop = {0x10180001}; }, VX_ERRKIND_DATA, "Invalid language file"},
      {"unterminated version", [&](TinyAcModBuilder& b) { b.replace[0x10180001] = bytes({'v', '1'}); }, VX_ERRKIND_DATA,
       "Invalid language file"},
      {"phoneme versions", [](TinyAcModBuilder& b) { b.drop = {0x10180110}; }, VX_ERRKIND_DATA,
       "Invalid language file, no phoneme version info"},
      {"names", [](TinyAcModBuilder& b) { b.drop = {0x10180100}; }, VX_ERRKIND_DATA, "Invalid language file"},
      {"fewer names than versions", [](TinyAcModBuilder& b) { b.phonemeVersions = {1, 2}; }, VX_ERRKIND_DATA,
       "Invalid language file"},
      {"spa classes", [](TinyAcModBuilder& b) { b.drop = {0x10180503}; }, VX_ERRKIND_DATA,
       "Invalid language file (no spa classes)"},
      {"empty spa classes", [](TinyAcModBuilder& b) { b.spaClasses.clear(); }, VX_ERRKIND_DATA,
       "Invalid language file (no spa classes)"},
      {"unit list 4 bytes long", [&](TinyAcModBuilder& b) { b.replace[0x10180600] = bytes({2, 0, 1, 0, 2, 0, 0, 0, 0, 0}); },
       VX_ERRKIND_DATA, "Invalid language file"},
      {"unit list short", [&](TinyAcModBuilder& b) { b.replace[0x10180600] = bytes({2, 0, 1, 0}); }, VX_ERRKIND_DATA,
       "Invalid language file"},
      {"language info", [](TinyAcModBuilder& b) { b.drop = {0x10180701}; }, VX_ERRKIND_DATA, "Invalid language file"},
      {"language info short", [&](TinyAcModBuilder& b) { b.replace[0x10180701] = short72; }, VX_ERRKIND_DATA,
       "Invalid language file"},
      {"language info long", [&](TinyAcModBuilder& b) { b.replace[0x10180701] = std::vector<uint8_t>(76, 0); },
       VX_ERRKIND_DATA, "Invalid language file"},
      {"language info version", [](TinyAcModBuilder& b) { b.versions[0x10180701] = 0x20000; }, VX_ERRKIND_VERSION,
       nullptr},
      {"tree header", [](TinyAcModBuilder& b) { b.drop = {0x10180801}; }, VX_ERRKIND_DATA, "Invalid language file"},
      {"symbol header", [](TinyAcModBuilder& b) { b.drop = {0x10180901}; }, VX_ERRKIND_DATA, "Invalid language file"},
      {"extra event", [](TinyAcModBuilder& b) { b.drop = {0x10180a00}; }, VX_ERRKIND_DATA, "Invalid language file"},
      {"extra event count past its block", [](TinyAcModBuilder& b) { b.replace[0x10180a00] = std::vector<uint8_t>(68, 0xFF); },
       VX_ERRKIND_DATA, "Invalid language file"},
      {"front end", [](TinyAcModBuilder& b) { b.drop = {0x10180410}; }, 0, nullptr},
      // Stored tables that do not hold what their headers say.
      {"features wider than the front end's frame", [](TinyAcModBuilder& b) { b.frameSize = 24; }, VX_ERRKIND_DATA,
       "Invalid language file"},
      {"class tables short", [](TinyAcModBuilder& b) { b.replace[0x10180702] = std::vector<uint8_t>(20, 0); },
       VX_ERRKIND_DATA, "Invalid language file"},
      {"class list member out of range",
       [](TinyAcModBuilder& b) {
         // Starts from the default class tables and changes one byte, so the section keeps its
         // length and the refusal has to come from checking the member, not the size.
         for (const BlockSection& s : TinyAcModBuilder().Sections()) {
           if (s.id != 0x10180702) continue;
           std::vector<uint8_t> t = s.bytes;
           t[6] = 0xFF;  // the first class list's member
           b.replace[0x10180702] = t;
         }
       },
       VX_ERRKIND_DATA, "Invalid language file"},
      {"mean offset past the means",
       [](TinyAcModBuilder& b) {
         // Forty bytes are ten four-byte little-endian offsets, one for each state. Bytes 36 and
         // 37 make the last one 0xFFFF, or 65535, so the section has its full length and only a
         // range check can refuse it.
         std::vector<uint8_t> o(40, 0);
         o[36] = 0xFF;
         o[37] = 0xFF;
         b.replace[0x10180703] = o;
       },
       VX_ERRKIND_DATA, "Invalid language file"},
      {"gaussian count past the means",
       [](TinyAcModBuilder& b) { b.replace[0x10180705] = std::vector<uint8_t>(10, 9); }, VX_ERRKIND_DATA,
       "Invalid language file"},
      {"stream layout short", [](TinyAcModBuilder& b) { b.replace[0x1018070b] = {2, 0, 12}; }, VX_ERRKIND_DATA,
       "Invalid language file"},
      {"root past the nodes", [](TinyAcModBuilder& b) { b.roots[2] = 40; }, VX_ERRKIND_DATA, "Invalid language file"},
      {"negative root", [](TinyAcModBuilder& b) { b.roots[2] = -1; }, VX_ERRKIND_DATA, "Invalid language file"},
      {"child distance 0", [](TinyAcModBuilder& b) { b.nodes[1].no = 0; }, VX_ERRKIND_DATA, "Invalid language file"},
      {"child past the nodes", [](TinyAcModBuilder& b) { b.nodes[6].no = 200; }, VX_ERRKIND_DATA,
       "Invalid language file"},
      {"position beyond the neighbours", [](TinyAcModBuilder& b) { b.nodes[1].kind = 2; }, VX_ERRKIND_DATA,
       "Invalid language file"},
      {"question column", [](TinyAcModBuilder& b) { b.nodes[1].value = 3; }, VX_ERRKIND_DATA, "Invalid language file"},
      {"leaf id", [](TinyAcModBuilder& b) { b.nodes[0].value = 12; }, VX_ERRKIND_DATA, "Invalid language file"},
      {"question rows", [](TinyAcModBuilder& b) { b.questionTable.assign(6, 0); }, VX_ERRKIND_DATA,
       "Invalid language file"},
      {"states per unit", [](TinyAcModBuilder& b) { b.stateCounts[1] = 3; }, VX_ERRKIND_DATA, "Invalid language file"},
      {"symbol table short", [](TinyAcModBuilder& b) { b.symbolWidth = 3; b.replace[0x10180903] = std::vector<uint8_t>(10, 'a'); },
       VX_ERRKIND_DATA, "Invalid language file"},
      {"rule table short", [](TinyAcModBuilder& b) { b.replace[0x10180902] = std::vector<uint8_t>(8, ' '); },
       VX_ERRKIND_DATA, "Invalid language file"},
      {"rule repeating itself", [](TinyAcModBuilder& b) { b.rules = {{" a ", " b a "}}; }, VX_ERRKIND_DATA, nullptr},
  };
  for (const Case& c : cases) {
    TinyAcModBuilder b;
    c.edit(b);
    std::vector<uint8_t> stream = b.Build();
    TestHeap heap;
    AcMod* m = nullptr;
    Error e = LoadAcMod(heap.Allocator(), stream, &m);
    EXPECT_TRUE(e) << c.name;
    EXPECT_EQ(m, nullptr) << c.name;
    if (c.kind != 0) {
      EXPECT_EQ(e.Kind(), c.kind) << c.name << ": " << LastText();
    }
    if (c.text != nullptr) {
      EXPECT_EQ(LastText(), c.text) << c.name;
    }
    // The refusals come at different stages of loading, so an empty heap shows that a partly built
    // model is taken down completely.
    EXPECT_EQ(heap.LiveBlocks(), 0u) << c.name;
    // The loop variable must stay a reference: its address minus the start of the array is the
    // case's index, which numbers the seed file. Inserting a case in the middle renumbers the
    // seeds that follow it.
    WriteFuzzSeed("acmod_loader", std::string("bad_") + std::to_string(&c - cases) + ".bin", stream);
  }
}

// The Gaussian-count table holds one count per tied state and stream: one
// entry short of that is refused before any count is read, exactly that
// many loads (with one and with two streams).
TEST(AcModLoadTest, GaussianCountTableBoundedByItsSection) {
  for (bool twoStreams : {false, true}) {
    // With ten states this tries 9, 10 and 11 counts for one stream, then 19, 20 and 21 for two. A
    // spare entry is accepted; only the short table is refused.
    for (int32_t change : {-1, 0, 1}) {
      TinyAcModBuilder b;
      if (twoStreams) b.streamStarts = {0, 10};
      const size_t need = b.StateCount() * (twoStreams ? 2u : 1u);
      for (const BlockSection& s : b.Sections()) {
        if (s.id != 0x10180705) continue;
        ASSERT_EQ(s.bytes.size(), need);
        std::vector<uint8_t> t = s.bytes;
        // For -1 the unsigned sum wraps round to need - 1 and the last count is cut off; for 1 an
        // extra count of 1 is appended.
        t.resize(need + change, 1);
        b.replace[0x10180705] = t;
      }
      const std::string what = std::string(twoStreams ? "two streams" : "one stream") + ", " +
                               std::to_string(need + change) + " of " + std::to_string(need) + " counts";
      TestHeap heap;
      AcMod* m = nullptr;
      const std::vector<uint8_t> stream = b.Build();
      Error e = LoadAcMod(heap.Allocator(), stream, &m);
      if (change < 0) {
        EXPECT_EQ(e.Kind(), VX_ERRKIND_DATA) << what;
        EXPECT_EQ(LastText(), "Invalid language file") << what;
        EXPECT_EQ(m, nullptr) << what;
      } else {
        EXPECT_FALSE(e) << what << ": " << LastText();
        // Dropping the only reference destroys the model, which the live-block check below depends
        // on.
        if (m != nullptr) m->DecRefCount();
      }
      EXPECT_EQ(heap.LiveBlocks(), 0u) << what;
    }
  }
}

// A list is a 16-bit little-endian count followed by its units. Two units need (2 + 1) x 2 = 6
// bytes, and 8 bytes pass too, while RefusedStreams shows that 4 and 10 bytes do not.
TEST(AcModLoadTest, UnitListSizes) {
  // (n + 1) x 2 and two bytes more are accepted.
  for (std::vector<uint8_t> list : {std::vector<uint8_t>{2, 0, 5, 0, 6, 0}, std::vector<uint8_t>{2, 0, 5, 0, 6, 0, 0, 0}}) {
    TinyAcModBuilder b;
    b.replace[0x10180600] = list;
    LoadedAcMod m(b);
    ASSERT_NE(m.model, nullptr);
    EXPECT_EQ(m->BorrowUswInfo()->count, 2u);
    EXPECT_EQ(m->BorrowUswInfo()->units[0], 5u);
  }
}

TEST(AcModLoadTest, LoadingSurvivesEveryAllocationFailure) {
  TinyAcModBuilder b;
  b.params = {{0x12345678u, 5, 7}};
  // Built once outside the swept function, so the runs load identical bytes and only the loader
  // draws on the swept allocator.
  std::vector<uint8_t> stream = b.Build();
  uint64_t points = AllocFailureSweep([&](OOCAllocator& a) -> Error {
    AcMod* m = nullptr;
    // An early return needs no cleanup, because a failed load leaves m null and frees its own
    // blocks.
    VX_TRY(LoadAcMod(a, stream, &m));
    m->DecRefCount();
    return kOk;
  });
  // Guards the sweep itself: a low count would mean that the load hardly used the allocator it was
  // given.
  EXPECT_GT(points, 20u);
}

TEST(AcModLoadTest, StreamInfoReadsTheTranscriptionSpec) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  TinyAcModBuilder b;
  b.names = {"x", "y"};
  b.phonemeVersions = {0x10000, 0x10001};
  std::vector<uint8_t> stream = b.Build();
  BinBlockStreamReader* r = nullptr;
  ASSERT_FALSE(BinBlockStreamReader::CreateFromBuffer(a, a, stream.data(), static_cast<uint32_t>(stream.size()), 0, &r));
  StreamInfo* info = nullptr;
  ASSERT_FALSE(AcmodStreamInfo::Create(a, a, r, &info));
  uint32_t version = 0, incompatible = 9;
  ASSERT_FALSE(info->GetVersion(&version, &incompatible));
  EXPECT_EQ(version, 0x10300u);
  EXPECT_EQ(incompatible, 0u);
  void* itf = nullptr;
  ASSERT_FALSE(info->QueryInterface(VX_IID_ITRANSSPEC, &itf));
  // Neither interface pointer is released by itself; the single DecRefCount on info below is
  // enough to leave the heap empty.
  ITransSpec* ts = static_cast<ITransSpec*>(itf);
  TransSpec* trans = nullptr;
  ASSERT_FALSE(ts->FetchValue(&trans));
  EXPECT_STREQ(trans->names, "x|y");
  EXPECT_STREQ(trans->phonemeVersion, "1.0.0|1.0.1");
  // A fetched value has to go back to the interface it came from, before info is released.
  ASSERT_FALSE(ts->ReturnValue(trans));
  ASSERT_FALSE(info->QueryInterface(VX_IID_ICONFIG, &itf));
  uint32_t cache = 0;
  EXPECT_FALSE(static_cast<IConfig*>(itf)->GetParam(kP2SUParamCacheSize, &cache));
  EXPECT_EQ(cache, 64000u);
  // This IConfig answers with the default cache size but refuses to change it, unlike the one of a
  // loaded model.
  EXPECT_TRUE(static_cast<IConfig*>(itf)->SetParam(kP2SUParamCacheSize, 1));
  info->DecRefCount();
  r->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

}  // namespace

}  // namespace orvex

/*
 * Tests front-end configurations built from raw section bytes, read from block streams, copied,
 * merged and used through the C API. A set of byte vectors is the common input: it is edited,
 * copied into a counting heap and loaded as sections, or wrapped into a block stream and read
 * back. The checks then look at the decoded record, the error kind and text, and the reference
 * counts that tie lent, merged and copied records to their configurations. Tests end by releasing
 * what they made and expecting no live heap blocks, so each loan and each object must be given
 * back first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "frontend/fx_config.h"
#include "audio/fx_sections.h"
#include "support/test_heap.h"
#include "support/block_bytes.h"
#include "orvex/vx_audio.h"
#include "platform/stream/mem_stream.h"
#include "support/fuzz_seed.h"
#include "support/test_component.h"

namespace orvex {

namespace {

// Input bytes for one configuration. The default is a current-version header with LDA id 5 and no
// other section; an empty vector stands for a section that is left out.
struct FxSet {
  std::vector<uint8_t> header = FxHeader(16000, 160, 27, 5, 0, 0, 2);
  uint32_t headerVersion = kFxHeaderVersion;
  std::vector<uint8_t> lda, vtln, fmmi;
};

// Copies the vectors into blocks of the given allocator and loads them. Once CreateFromSections
// has been called nothing is freed here, whether it succeeds or fails; the leak checks on refused
// input rely on the blocks being released by then.
Error MakeFromSet(OOCAllocator& a, const FxSet& set, FxConfig** out) {
  FxConfigSections s;
  s.header = FxCopy(a, set.header);
  s.headerSize = static_cast<uint32_t>(set.header.size());
  s.headerVersion = set.headerVersion;
  s.lda = FxCopy(a, set.lda);
  s.ldaSize = static_cast<uint32_t>(set.lda.size());
  s.vtln = FxCopy(a, set.vtln);
  s.vtlnSize = static_cast<uint32_t>(set.vtln.size());
  s.fmmi = FxCopy(a, set.fmmi);
  s.fmmiSize = static_cast<uint32_t>(set.fmmi.size());
  // A null copy counts as an allocation failure only if its vector had bytes, since an empty
  // section may be null. The load has not started at this point, so the copies that did succeed
  // must be released here.
  if ((!set.header.empty() && s.header == nullptr) || (!set.lda.empty() && s.lda == nullptr) ||
      (!set.vtln.empty() && s.vtln == nullptr) || (!set.fmmi.empty() && s.fmmi == nullptr)) {
    a.Free(s.header), a.Free(s.lda), a.Free(s.vtln), a.Free(s.fmmi);
    return err_GenerateErrorResource();
  }
  return FxConfig::CreateFromSections(a, a, &s, out);
}

// A set with all four sections: a 3x4 LDA matrix, a VTLN part with 2 groups of 3 entries, and an
// FMMI part. The sizes differ from each other so that swapped dimensions show up in the checks.
FxSet FullSet() {
  FxSet s;
  s.lda = FxLda(3, 4);
  s.vtln = FxVtln(2, 3, 4, 2, 3, 0xCAFE0001u);
  s.fmmi = FxFmmi(3, 2, 2, 3, 4, 3, 0xF0F0u);
  return s;
}

// The allocator reference is bound to the heap declared just above it, so the heap must stay first
// in member order. Each test gets a fresh heap, which lets a live-block count of 0 mean that this
// test leaked nothing.
struct FxConfigTest : ::testing::Test {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  FxConfig* Make(const FxSet& set) {
    FxConfig* cfg = nullptr;
    Error e = MakeFromSet(a, set, &cfg);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function that
    // returns a value. A failed load therefore returns null, and callers must check for it before
    // using the pointer.
    EXPECT_FALSE(e) << err_LastInfo().text;
    return cfg;
  }
};

TEST_F(FxConfigTest, EmptyConfiguration) {
  FxConfig* cfg = nullptr;
  ASSERT_FALSE(FxConfig::CreateEmpty(a, a, &cfg));
  EXPECT_EQ(cfg->GetSampleFreq(), 16000u);
  // The defaults agree with each other: 12 ms at 16000 Hz is 192 samples, and at two bytes each
  // that gives the 384 bytes expected for the frame size.
  EXPECT_EQ(cfg->GetFrameShiftMs(), 12u);
  const FxInfo* i = cfg->BorrowFxInfo();
  EXPECT_EQ(i->frameSizeBytes, 384u);
  EXPECT_EQ(i->featureVariant, 2u);
  EXPECT_EQ(i->magic, kFxInfoMagic);
  EXPECT_EQ(i->ldaMatrix, nullptr);
  ASSERT_FALSE(cfg->SetSampleFreq(8000));
  EXPECT_EQ(cfg->GetSampleFreq(), 8000u);
  void* itf = nullptr;
  // The interface pointer comes without a reference of its own: the single DecRefCount below
  // already brings the count to 0.
  EXPECT_FALSE(cfg->QueryInterface(VX_IID_IFXCONFIGCOMPILER, &itf));
  EXPECT_EQ(itf, static_cast<IFxConfigCompiler*>(cfg));
  EXPECT_EQ(cfg->DecRefCount(), 0u);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// The header stores the shift in samples and the getter gives whole milliseconds. For example 8
// samples at 16000 Hz are 0.5 ms and give 1, while 265 samples at 22050 Hz are about 12.02 ms and
// give 12.
TEST_F(FxConfigTest, FrameShiftRoundsHalfUp) {
  const uint32_t cases[][3] = {{11000, 110, 10}, {8000, 96, 12}, {16000, 160, 10}, {16000, 8, 1}, {22050, 265, 12}};
  for (const auto& c : cases) {
    FxSet s;
    s.header = FxHeader(c[0], c[1], 27, 0, 0, 0, 2);
    FxConfig* cfg = Make(s);
    ASSERT_NE(cfg, nullptr);
    EXPECT_EQ(cfg->GetFrameShiftMs(), c[2]) << c[0] << " " << c[1];
    cfg->DecRefCount();
  }
}

// An old header is 24 bytes and has no feature variant, so 1 is taken; the current one is 28 bytes
// and brings its own. One byte less is a data error in both, and an unsupported version is a
// version error even when the size is right.
TEST_F(FxConfigTest, HeaderVersionsAndSizes) {
  std::vector<uint8_t> h = FxHeader(16000, 160, 27, 5, 1, 2, 2);
  struct Case {
    uint32_t version;
    size_t size;
    uint32_t kind;
    uint32_t variant;
  } cases[] = {{kFxHeaderVersionOld, 24, 0, 1},
               {kFxHeaderVersionOld, 23, VX_ERRKIND_DATA, 0},
               {kFxHeaderVersion, 28, 0, 2},
               {kFxHeaderVersion, 27, VX_ERRKIND_DATA, 0},
               {kFxHeaderVersion, 4, VX_ERRKIND_DATA, 0},
               {0x10200, 28, VX_ERRKIND_VERSION, 0},
               {0x20000, 28, VX_ERRKIND_VERSION, 0}};
  for (const Case& c : cases) {
    FxSet s;
    // Cuts the same 28-byte header to the size under test, so the old-version case loses exactly
    // the last four bytes and must not report the variant 2 that was stored there.
    s.header.assign(h.begin(), h.begin() + c.size);
    s.headerVersion = c.version;
    FxConfig* cfg = nullptr;
    Error e = MakeFromSet(a, s, &cfg);
    EXPECT_EQ(e.Kind(), c.kind) << std::hex << c.version << " " << c.size;
    // A version error carries both numbers: the current header version as expected and the one
    // from the input as found.
    if (c.kind == VX_ERRKIND_VERSION) {
      EXPECT_EQ(err_LastInfo().expected, kFxHeaderVersion);
      EXPECT_EQ(err_LastInfo().found, c.version);
    }
    if (c.kind == VX_ERRKIND_DATA) {
      EXPECT_NE(std::strstr(err_LastInfo().text, "header section 0x10180410"), nullptr) << err_LastInfo().text;
    }
    if (cfg != nullptr) {
      const FxInfo* i = cfg->BorrowFxInfo();
      EXPECT_EQ(i->featureVariant, c.variant);
      EXPECT_EQ(i->extraStreamFlags, 1u);
      EXPECT_EQ(i->noiseMode, 2u);
      EXPECT_EQ(i->ldaId, 0u);  // no LDA section: no LDA id
      cfg->DecRefCount();
    }
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// Checks decoded fields against the arguments given to the section builders, then turns the record
// back into bytes.
TEST_F(FxConfigTest, FullConfigurationPointsIntoItsSections) {
  FxSet s = FullSet();
  FxConfig* cfg = Make(s);
  ASSERT_NE(cfg, nullptr);
  const FxInfo* i = cfg->BorrowFxInfo();
  EXPECT_EQ(i->ldaId, 5u);
  EXPECT_EQ(i->ldaRows, 3);
  EXPECT_EQ(i->ldaCols, 4);
  EXPECT_EQ(i->ldaProductShift, 12);
  EXPECT_EQ(i->ldaOutputShift, 3);
  // The matrix starts after 8 header bytes and takes 3 * 4 values of two bytes, 24 in all.
  EXPECT_EQ(0, std::memcmp(i->ldaMatrix, s.lda.data() + 8, 24));
  ASSERT_NE(i->vtln, nullptr);
  const VtlnInfo& v = *i->vtln;
  EXPECT_EQ(v.vtlnId, 0xCAFE0001u);
  EXPECT_EQ(v.rowsA, 2);
  EXPECT_EQ(v.rowsB, 3);
  EXPECT_EQ(v.cols, 4);
  EXPECT_EQ(v.groupCount, 2);
  EXPECT_EQ(v.entriesPerGroup, 3);
  // The builder numbers group keys from 100 and entry keys from 200, so index 1 is 101 and index 2
  // is 202.
  EXPECT_EQ(v.groupKeys[1], 101);
  EXPECT_EQ(v.entryKeys[2], 202);
  EXPECT_EQ(v.runs[2] - v.runs[0], 2 * (1 + 2));
  ASSERT_NE(i->fmmi, nullptr);
  EXPECT_EQ(i->fmmi->fmmiId, 0xF0F0u);
  EXPECT_EQ(i->fmmi->countSpread, 2u * 3 * 3);
  EXPECT_EQ(i->fmmi->scaleSpread, 7);
  // Each section written back from the record gives the stored bytes.
  struct Back {
    Error (*build)(OOCAllocator&, const FxInfo&, uint8_t**, uint32_t*);
    const std::vector<uint8_t>* want;
  } backs[] = {
      {FxConfig_BuildLda, &s.lda},
      {[](OOCAllocator& al, const FxInfo& x, uint8_t** b, uint32_t* n) { return FxConfig_BuildVtln(al, *x.vtln, b, n); },
       &s.vtln},
      {[](OOCAllocator& al, const FxInfo& x, uint8_t** b, uint32_t* n) { return FxConfig_BuildFmmi(al, *x.fmmi, b, n); },
       &s.fmmi},
      {FxConfig_BuildHeader, &s.header},
  };
  for (const Back& b : backs) {
    uint8_t* buf = nullptr;
    uint32_t size = 0;
    ASSERT_FALSE(b.build(a, *i, &buf, &size));
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + size), *b.want);
    // The builders hand out a block from the allocator that was passed in, and the caller has to
    // free it or the leak check below fails.
    a.Free(buf);
  }
  cfg->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// Zero rows in matrix A is accepted input, not an error. The record then shows no VTLN transform
// but still holds the section buffer, which must be released with the configuration.
TEST_F(FxConfigTest, VtlnWithoutRowsKeepsNoData) {
  FxSet s;
  s.vtln = Bytes().u16(5).u16(0).u16(4).b;
  FxConfig* cfg = Make(s);
  ASSERT_NE(cfg, nullptr);
  EXPECT_EQ(cfg->BorrowFxInfo()->vtln, nullptr);
  EXPECT_NE(cfg->BorrowFxInfo()->vtlnBuffer, nullptr);
  cfg->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// Each case damages one part of an otherwise loadable full set. A refusal must be a data error,
// leave the output pointer null and release the sections that had already been accepted.
TEST_F(FxConfigTest, BadSectionsAreRefused) {
  struct Case {
    const char* name;
    // Edits a fresh copy of the full set in place. Offsets into the VTLN bytes follow its layout:
    // 6 header bytes, matrix A with 2 * 4 * 2 = 16 bytes, 4 bytes of row and column counts for B,
    // matrix B with 3 * 4 * 2 = 24 bytes, then the runs. So byte 50 lies at the start of the runs,
    // and byte 24 is the low byte of B's column count.
    void (*edit)(FxSet&);
  } cases[] = {
      {"sample rate 0", [](FxSet& s) { s.header = FxHeader(0, 160, 27, 0, 0, 0, 2); }},
      {"frame shift 0", [](FxSet& s) { s.header = FxHeader(16000, 0, 27, 0, 0, 0, 2); }},
      {"LDA header short", [](FxSet& s) { s.lda.resize(7); }},
      {"LDA matrix short", [](FxSet& s) { s.lda.pop_back(); }},
      {"LDA rows too many", [](FxSet& s) { s.lda[0] = 4; }},
      {"VTLN matrix A short", [](FxSet& s) { s.vtln = Bytes().u16(5).u16(2).u16(4).fill(15, 0).b; }},
      {"VTLN without end", [](FxSet& s) { s.vtln.resize(s.vtln.size() - 2); }},
      {"VTLN entry past end", [](FxSet& s) { s.vtln.resize(s.vtln.size() - 4); }},
      {"VTLN runs past end", [](FxSet& s) { s.vtln = FxVtln(2, 3, 4, 1, 1, 1); s.vtln[6 + 16 + 4 + 24] = 200; }},
      {"VTLN 5 groups", [](FxSet& s) { s.vtln = FxVtln(2, 3, 4, 5, 1, 1); }},
      {"VTLN 5 entries", [](FxSet& s) { s.vtln = FxVtln(2, 3, 4, 1, 5, 1); }},
      {"VTLN entry too short", [](FxSet& s) { s.vtln = FxVtln(1, 1, 4, 1, 1, 1); }},
      {"VTLN no entries", [](FxSet& s) { s.vtln = FxVtln(2, 3, 4, 0, 0, 1); }},
      {"VTLN matrix B of other columns", [](FxSet& s) { s.vtln[6 + 2 * 2 * 4 + 2] = 5; }},
      {"FMMI truncated", [](FxSet& s) { s.fmmi.resize(s.fmmi.size() - 1); }},
      {"FMMI dims beyond arrays", [](FxSet& s) { s.fmmi[0] = 4; }},
      {"FMMI header only", [](FxSet& s) { s.fmmi.resize(12); }},
      // The index size these dimensions give is 2^64 + 467874 bytes: a
      // stored count of 467874 must not pass for it.
      {"FMMI index size beyond 64 bits", [](FxSet& s) {
         // 62973 * 10 = 629730 elements, the count given for each of the first three arrays. The
         // arrays are really filled to that size, so the section is not refused just for being cut
         // short before the index.
         const uint32_t nm = 62973u * 10u;
         Bytes b;
         b.u16(62973).u16(10).u16(61755).u16(0).u16(0).u16(60259);
         b.u16(1).u16(0).u32(nm).fill(nm, 0).pad4();
         b.u16(1).u16(0).u32(nm).fill(nm, 0).pad4();
         // This array has two bytes per element where the two before it have one.
         b.u16(1).u16(0).u32(nm).fill(2u * nm, 0).pad4();
         b.u16(1).u16(0).u32(10).fill(40, 0);
         b.u16(1).u16(0).u32(0);
         // The stored index count equals the true size modulo 2^64. A size computed in 64 bits
         // without an overflow check would match it exactly.
         b.u32(467874).fill(467874, 0).pad4();
         b.u16(1).u16(0).u32(0);
         b.u32(1);
         s.fmmi = b.b;
       }},
  };
  for (const Case& c : cases) {
    FxSet s = FullSet();
    c.edit(s);
    FxConfig* cfg = nullptr;
    Error e = MakeFromSet(a, s, &cfg);
    EXPECT_EQ(e.Kind(), uint32_t{VX_ERRKIND_DATA}) << c.name;
    EXPECT_EQ(cfg, nullptr) << c.name;
    // Checked inside the loop so that a leak is reported under the name of the case that caused
    // it.
    EXPECT_EQ(heap.LiveBlocks(), 0u) << c.name;
  }
}

TEST_F(FxConfigTest, VtlnEntriesShorterThanTheRowsAreRefused) {
  // Two rows of A and three of B need entries of at least 5 bytes.
  std::vector<uint8_t> base = FxVtln(2, 3, 4, 1, 1, 1);
  // The entry is three 16-bit numbers (group key, entry key, length) and 5 data bytes, followed by
  // a 16-bit end mark: 6 + 5 + 2 = 13 bytes.
  base.resize(base.size() - (6 + 5 + 2));  // drop the entry and the end mark
  struct Case {
    uint16_t len;
    bool ok;
  } cases[] = {{5, true}, {6, true}, {4, false}};
  for (const Case& c : cases) {
    FxSet s;
    s.vtln = base;
    Bytes tail;
    // Writes one entry of the length under test, with as many data bytes as it announces. Length 4
    // is thus refused for being below 2 + 3 rows and not for running past the end, and length 6
    // shows that a longer entry loads.
    tail.u16(100).u16(200).u16(c.len).fill(c.len, 1).u16(0);
    s.vtln.insert(s.vtln.end(), tail.b.begin(), tail.b.end());
    FxConfig* cfg = nullptr;
    Error e = MakeFromSet(a, s, &cfg);
    EXPECT_EQ(!e, c.ok) << c.len;
    if (e) {
      EXPECT_STREQ(err_LastInfo().text, "Front-end configuration: VTLN entry too short");
    } else {
      EXPECT_EQ(cfg->BorrowFxInfo()->vtln->entryLength[0][0], c.len);
      cfg->DecRefCount();
    }
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// Every VTLN group must hold as many entries as the first: a shorter or
// longer group anywhere in the list is refused, equal groups load.
TEST_F(FxConfigTest, VtlnGroupsOfUnequalSizeAreRefused) {
  // With no entries the builder's output stops at the runs and the end mark, which makes it a
  // prefix to which a hand-made entry list can be added.
  const std::vector<uint8_t> noEntries = FxVtln(2, 3, 4, 0, 0, 1);  // matrices, runs, end mark
  struct Case {
    std::vector<uint16_t> groupSizes;
    bool ok;
  } cases[] = {
      {{2, 2, 2}, true}, {{2, 1}, false}, {{1, 2}, false}, {{2, 1, 2}, false}, {{3, 3, 3, 2}, false},
  };
  for (const Case& c : cases) {
    FxSet s;
    // Drops the two-byte end mark, because entries placed after it would come after the end of the
    // list.
    s.vtln.assign(noEntries.begin(), noEntries.end() - 2);
    Bytes entries;
    for (size_t g = 0; g < c.groupSizes.size(); ++g) {
      // Entries with the same group key form one group. Sizes {2, 1} give the key pairs (100,200),
      // (100,201), (101,200), so the second group comes out one short.
      for (uint16_t e = 0; e < c.groupSizes[g]; ++e) entries.u16(100 + g).u16(200 + e).u16(5).fill(5, 1);
    }
    // A zero where the next group key would stand ends the list.
    entries.u16(0);
    s.vtln.insert(s.vtln.end(), entries.b.begin(), entries.b.end());
    FxConfig* cfg = nullptr;
    Error e = MakeFromSet(a, s, &cfg);
    EXPECT_EQ(!e, c.ok) << c.groupSizes.size() << " groups";
    if (e) {
      EXPECT_EQ(e.Kind(), uint32_t{VX_ERRKIND_DATA});
      EXPECT_STREQ(err_LastInfo().text, "Front-end configuration: VTLN groups of different sizes");
      EXPECT_EQ(cfg, nullptr);
    } else {
      EXPECT_EQ(cfg->BorrowFxInfo()->vtln->groupCount, c.groupSizes.size());
      EXPECT_EQ(cfg->BorrowFxInfo()->vtln->entriesPerGroup, c.groupSizes[0]);
      cfg->DecRefCount();
    }
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
}

// Loads a full set and makes a copy that borrows from it, under an allocator whose allocations are
// made to fail. The lambda must release what it holds on every path, or the failure would be its
// own and not the code's.
TEST_F(FxConfigTest, FailedAllocationsLeakNothing) {
  FxSet s = FullSet();
  uint64_t points = AllocFailureSweep([&](OOCAllocator& al) -> Error {
    FxConfig* cfg = nullptr;
    // Returning at once is correct here: if the load fails there is no configuration to release.
    VX_TRY(MakeFromSet(al, s, &cfg));
    FxConfig* copy = nullptr;
    // Not wrapped in VX_TRY, since the source configuration must still be released when the copy
    // fails.
    Error e = FxConfig::CreateFromIFxConfig(al, al, cfg, &copy);
    if (!e) copy->DecRefCount();
    cfg->DecRefCount();
    return e;
  });
  // Guards against a sweep that ends early and so tests almost nothing.
  EXPECT_GT(points, 5u);
}

// Merge table: this configuration's and the other's header fields and data.
struct Side {
  uint32_t shift = 160, noise = 0, extra = 0, variant = 2, ldaId = 0, vtlnId = 0, fmmiId = 0;
};

FxSet SetOf(const Side& d) {
  FxSet s;
  // The header builder takes the extra streams before the noise mode, the reverse of their order
  // in Side. The LDA id is stored in the header, while the VTLN and FMMI ids go into their own
  // sections.
  s.header = FxHeader(16000, d.shift, 27, d.ldaId, d.extra, d.noise, d.variant);
  if (d.ldaId != 0) s.lda = FxLda(2, 2);
  if (d.vtlnId != 0) s.vtln = FxVtln(2, 3, 4, 1, 2, d.vtlnId);
  if (d.fmmiId != 0) s.fmmi = FxFmmi(2, 2, 1, 1, 2, 2, d.fmmiId);
  return s;
}

// A different frame shift or noise mode makes the two incompatible, which is reported through the
// flag and not as an error, and leaves this side's values as they were. Otherwise extra stream
// flags and variants are or-ed (1 and 2 give 3), and a transform stays only if both sides have it
// with the same id.
TEST_F(FxConfigTest, IncludeMergeTable) {
  struct Case {
    const char* name;
    Side self, other;
    uint32_t compatible;
    uint32_t extra, variant, ldaId;
    bool vtln, fmmi;
  } cases[] = {
      {"other frame shift", {}, {192}, 0, 0, 2, 0, false, false},
      {"other noise mode", {160, 0, 0, 2, 5}, {160, 2, 0, 2, 5}, 0, 0, 2, 5, false, false},
      {"identical", {160, 0, 0, 2, 5, 7, 9}, {160, 0, 0, 2, 5, 7, 9}, 1, 0, 2, 5, true, true},
      {"plain takes nothing", {}, {160, 0, 0, 2, 5, 7, 9}, 1, 0, 2, 0, false, false},
      {"variants 1 and 2", {160, 0, 0, 1}, {160, 0, 0, 2}, 1, 0, 3, 0, false, false},
      {"extra streams or", {}, {160, 0, 1, 2}, 1, 1, 2, 0, false, false},
      {"other LDA", {160, 0, 0, 2, 5, 7, 9}, {160, 0, 0, 2, 6, 7, 9}, 1, 0, 2, 0, true, true},
      {"other VTLN", {160, 0, 0, 2, 5, 7, 9}, {160, 0, 0, 2, 5, 8, 9}, 1, 0, 2, 5, false, true},
      {"other FMMI", {160, 0, 0, 2, 5, 7, 9}, {160, 0, 0, 2, 5, 7, 10}, 1, 0, 2, 5, true, false},
      {"none shared", {160, 0, 0, 1, 5, 7, 9}, {160, 0, 0, 2}, 1, 0, 3, 0, false, false},
  };
  for (const Case& c : cases) {
    FxConfig* self = Make(SetOf(c.self));
    FxConfig* other = Make(SetOf(c.other));
    ASSERT_TRUE(self != nullptr && other != nullptr) << c.name;
    // Starts at a value that is neither 0 nor 1, so the check fails if Include does not write the
    // flag.
    uint32_t compatible = 7;
    ASSERT_FALSE(self->Include(other, &compatible)) << c.name;
    EXPECT_EQ(compatible, c.compatible) << c.name;
    const FxInfo* i = self->BorrowFxInfo();
    EXPECT_EQ(i->extraStreamFlags, c.extra) << c.name;
    EXPECT_EQ(i->featureVariant, c.variant) << c.name;
    EXPECT_EQ(i->ldaId, c.ldaId) << c.name;
    EXPECT_EQ(i->ldaMatrix != nullptr, c.ldaId != 0) << c.name;
    EXPECT_EQ(i->vtln != nullptr, c.vtln) << c.name;
    EXPECT_EQ(i->fmmi != nullptr, c.fmmi) << c.name;
    // No record was lent out, so the merge leaves just one record behind.
    EXPECT_EQ(self->RecordCount(), 1u) << c.name;
    self->DecRefCount();
    other->DecRefCount();
    EXPECT_EQ(heap.LiveBlocks(), 0u) << c.name;
  }
}

// While a record is lent, a merge must not change it under its holder. The configuration moves to
// a new record, and the old one keeps its LDA data until it is returned.
TEST_F(FxConfigTest, IncludeOnSharedRecordLeavesHoldersTheOldOne) {
  FxConfig* self = Make(SetOf({160, 0, 0, 2, 5, 7, 0}));
  FxConfig* other = Make(SetOf({160, 0, 0, 2, 6, 7, 0}));
  ASSERT_TRUE(self != nullptr && other != nullptr);
  FxInfo* lent = self->GetFxInfo();  // as a front end holds it
  uint32_t compatible = 0;
  ASSERT_FALSE(self->Include(other, &compatible));
  EXPECT_EQ(compatible, 1u);
  EXPECT_NE(self->BorrowFxInfo(), lent);
  EXPECT_EQ(lent->ldaId, 5u);
  EXPECT_NE(lent->ldaMatrix, nullptr);
  EXPECT_EQ(self->BorrowFxInfo()->ldaId, 0u);
  // The copy still shares VTLN data with its parent.
  EXPECT_EQ(self->BorrowFxInfo()->vtln, lent->vtln);
  // The old record stays in the list both for its holder and because the new one uses its VTLN
  // data.
  EXPECT_EQ(self->RecordCount(), 2u);
  // GetFxInfo also took a reference on the configuration, so this call does not destroy it. The
  // return on the next line drops the last one, after which neither pointer may be used.
  self->DecRefCount();  // the holder's reference keeps the object alive
  ASSERT_FALSE(self->ReturnFxInfo(lent));
  other->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// A record handed back to a configuration that does not hold it is refused
// with no count changed, whether or not it would reach 0; its own
// configuration then takes it back and nothing leaks.
TEST_F(FxConfigTest, RecordReturnedToAnotherConfigurationIsRefused) {
  FxConfig* self = Make(SetOf({160, 0, 0, 2, 5}));
  FxConfig* other = Make(SetOf({160, 0, 0, 2, 6}));
  FxConfig* stranger = Make(SetOf({160, 0, 0, 2}));
  ASSERT_TRUE(self != nullptr && other != nullptr && stranger != nullptr);
  FxInfo* lent = self->GetFxInfo();
  // One count is the configuration's own use of the record, the other is the loan.
  EXPECT_EQ(lent->refCount, 2);
  EXPECT_EQ(stranger->ReturnFxInfo(lent).Kind(), uint32_t{VX_ERRKIND_INTERNAL});
  EXPECT_EQ(lent->refCount, 2);
  EXPECT_EQ(self->GetRefCount(), 2u);
  EXPECT_EQ(stranger->GetRefCount(), 1u);
  // After a merge only the holder keeps the old record: handing it to the
  // wrong configuration would take its count to 0.
  uint32_t compatible = 0;
  ASSERT_FALSE(self->Include(other, &compatible));
  ASSERT_NE(self->BorrowFxInfo(), lent);
  // The LDA ids 5 and 6 differ and there is no other transform, so the merged record shares
  // nothing with the old one and does not keep it as a parent. Only the loan is left.
  EXPECT_EQ(lent->refCount, 1);
  EXPECT_EQ(stranger->ReturnFxInfo(lent).Kind(), uint32_t{VX_ERRKIND_INTERNAL});
  EXPECT_EQ(lent->refCount, 1);
  EXPECT_EQ(self->GetRefCount(), 2u);
  EXPECT_EQ(stranger->GetRefCount(), 1u);
  // Ends the loan and with it the old record. The configuration's count falls from 2 to 1, leaving
  // just the reference from its creation.
  ASSERT_FALSE(self->ReturnFxInfo(lent));
  EXPECT_EQ(self->GetRefCount(), 1u);
  self->DecRefCount();
  other->DecRefCount();
  stranger->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// A record handed back more often than it was lent is refused with nothing
// changed: the extra return would otherwise take the configuration's own
// reference to its current record, or a merged copy's link to its parent.
TEST_F(FxConfigTest, ReturnBeyondWhatWasLentIsRefused) {
  struct Case {
    const char* name;
    bool mergeFirst;  // the lent record is then the parent of the new current one
  } cases[] = {{"current record", false}, {"parent of a merged copy", true}};
  for (const Case& c : cases) {
    // Both sides have VTLN id 7 but different LDA ids. The merge therefore makes a new record that
    // still needs the old one's VTLN data, which keeps the old record alive after its loan ends
    // and lets it be inspected below.
    FxConfig* self = Make(SetOf({160, 0, 0, 2, 5, 7, 0}));
    FxConfig* other = Make(SetOf({160, 0, 0, 2, 6, 7, 0}));
    ASSERT_TRUE(self != nullptr && other != nullptr) << c.name;
    FxInfo* lent = self->GetFxInfo();
    if (c.mergeFirst) {
      uint32_t compatible = 0;
      ASSERT_FALSE(self->Include(other, &compatible)) << c.name;
      ASSERT_NE(self->BorrowFxInfo(), lent) << c.name;
    }
    ASSERT_FALSE(self->ReturnFxInfo(lent)) << c.name;
    FxInfo* current = self->BorrowFxInfo();
    // The one remaining count is not a loan: it is the configuration's own reference in the first
    // case and the merged record's parent link in the second.
    const uint16_t before = lent->refCount;
    EXPECT_EQ(before, 1) << c.name;
    EXPECT_EQ(self->ReturnFxInfo(lent).Kind(), uint32_t{VX_ERRKIND_INTERNAL}) << c.name;
    EXPECT_EQ(lent->refCount, before) << c.name;
    EXPECT_EQ(lent->magic, kFxInfoMagic) << c.name;
    EXPECT_EQ(self->BorrowFxInfo(), current) << c.name;
    EXPECT_EQ(self->GetRefCount(), 1u) << c.name;
    EXPECT_EQ(self->RecordCount(), c.mergeFirst ? 2u : 1u) << c.name;
    EXPECT_EQ(current->vtln, lent->vtln) << c.name;
    // Lent again, the record comes back normally.
    ASSERT_EQ(self->GetFxInfo(), current) << c.name;
    ASSERT_FALSE(self->ReturnFxInfo(current)) << c.name;
    EXPECT_EQ(self->DecRefCount(), 0u) << c.name;
    other->DecRefCount();
    EXPECT_EQ(heap.LiveBlocks(), 0u) << c.name;
  }
}

// A copy points at the source's transform data instead of duplicating it. It therefore holds a
// loan on the source, which raises both the object count and the record count to 2.
TEST_F(FxConfigTest, CopiedConfigurationBorrowsItsSource) {
  FxConfig* src = Make(FullSet());
  ASSERT_NE(src, nullptr);
  FxConfig* copy = nullptr;
  ASSERT_FALSE(FxConfig::CreateFromIFxConfig(a, a, src, &copy));
  EXPECT_EQ(copy->BorrowFxInfo()->ldaMatrix, src->BorrowFxInfo()->ldaMatrix);
  EXPECT_EQ(src->GetRefCount(), 2u);
  EXPECT_EQ(src->BorrowFxInfo()->refCount, 2);
  // Merging away every transform gives the source back.
  FxConfig* plain = Make(SetOf({160, 0, 0, 2}));
  uint32_t compatible = 0;
  ASSERT_FALSE(copy->Include(plain, &compatible));
  EXPECT_EQ(src->GetRefCount(), 1u);
  EXPECT_EQ(src->BorrowFxInfo()->refCount, 1);
  // A record on the stack that this configuration never lent; returning it must be refused.
  FxInfo bogus;
  EXPECT_EQ(src->ReturnFxInfo(&bogus).Kind(), uint32_t{VX_ERRKIND_INTERNAL});
  copy->DecRefCount();
  plain->DecRefCount();
  src->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

}  // namespace

namespace {

// Lists the sections in the order header, LDA, VTLN, FMMI, and the byte-for-byte write-back check
// depends on that order. The header is put in even if empty; the others only when they have bytes.
std::vector<BlockSection> SectionsOf(const FxSet& s) {
  std::vector<BlockSection> v = {{kFxHeaderSectionId, s.headerVersion, s.header}};
  if (!s.lda.empty()) v.push_back({kFxLdaSectionId, kFxPartSectionVersion, s.lda});
  if (!s.vtln.empty()) v.push_back({kFxVtlnSectionId, kFxPartSectionVersion, s.vtln});
  if (!s.fmmi.empty()) v.push_back({kFxFmmiSectionId, kFxPartSectionVersion, s.fmmi});
  return v;
}

// Reads a configuration through a temporary memory stream. The stream is deleted before returning
// on success and on failure alike, so a configuration made here must work without it.
Error ReadStream(OOCAllocator& a, const std::vector<uint8_t>& bytes, FxConfig** out) {
  MemInStream* in = nullptr;
  VX_TRY(MemInStream::Create(a, bytes.data(), static_cast<uint32_t>(bytes.size()), &in));
  StreamIn stream{in->Funcs(), in->StreamContext(), nullptr};
  // The error is kept until the stream is deleted, and it is this one that is returned, not the
  // result of the deletion.
  Error e = FxConfig::CreateFromStream(a, a, stream, out);
  (void)OOC_PlacementDeleteObject(a, in);
  return e;
}

TEST_F(FxConfigTest, StreamsWriteBackByteIdentically) {
  // Streams as the writer makes them: an LDA id only with LDA data.
  FxSet plain;
  // LDA id 0 matters here: without an LDA section an id would be read back as 0, and the rewritten
  // header would differ from the input.
  plain.header = FxHeader(16000, 160, 27, 0, 1, 3, 2);
  FxSet lda;
  lda.lda = FxLda(3, 4);
  FxSet vtln = plain;
  vtln.vtln = FxVtln(2, 3, 4, 2, 3, 0xCAFE0001u);
  const FxSet sets[] = {plain, lda, vtln, FullSet()};
  int n = 0;
  for (const FxSet& set : sets) {
    std::vector<BlockSection> sections = SectionsOf(set);
    std::vector<uint8_t> bytes = BlockBytes(a, kFxConfigBlockType, kFxConfigBlockVersion, sections);
    WriteFuzzSeed("fx_config", "config" + std::to_string(n++) + ".bin", bytes);
    FxConfig* cfg = nullptr;
    ASSERT_FALSE(ReadStream(a, bytes, &cfg)) << err_LastInfo().text;
    std::vector<uint8_t> back = BlockBytes(a, [&](BinBlockStreamWriter& w) { EXPECT_FALSE(cfg->Archive(w)); });
    EXPECT_EQ(back, bytes);
    // The stream info counts the header, LDA and VTLN sections, not FMMI.
    BinBlockStreamReader* r = nullptr;
    ASSERT_FALSE(BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), static_cast<uint32_t>(bytes.size()), 0, &r));
    StreamInfo* info = nullptr;
    ASSERT_FALSE(FxConfigStreamInfo::Create(a, a, r, &info));
    uint16_t count = 0;
    // The second value starts at 9 so that the 0 expected below must really have been written.
    uint32_t version = 0, incompatible = 9;
    ASSERT_FALSE(info->_GetNbrSections(&count));
    ASSERT_FALSE(info->GetVersion(&version, &incompatible));
    // The sets give 1, 2, 2 and 3; the full set has four sections in its stream, but its FMMI
    // section is left out of the count.
    EXPECT_EQ(count, 1 + !set.lda.empty() + !set.vtln.empty());
    EXPECT_EQ(version, kFxConfigBlockVersion);
    EXPECT_EQ(incompatible, 0u);
    info->DecRefCount();
    r->DecRefCount();
    cfg->DecRefCount();
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// A configuration can be read from a configuration block or from a model block, and each type has
// its own newest version. Older versions load, newer ones are version errors that report the limit
// for that type, and another block type is a data error.
TEST_F(FxConfigTest, StreamTypesAndVersions) {
  FxSet set = FullSet();
  struct Case {
    const char* name;
    uint32_t type, version;
    uint32_t kind;
    uint32_t expected;
  } cases[] = {
      {"configuration", kFxConfigBlockType, kFxConfigBlockVersion, 0, 0},
      {"older configuration", kFxConfigBlockType, 0x10000, 0, 0},
      {"model", kAcModBlockType, kAcModBlockVersion, 0, 0},
      {"newer configuration", kFxConfigBlockType, 0x10200, VX_ERRKIND_VERSION, kFxConfigBlockVersion},
      {"newer model", kAcModBlockType, 0x10400, VX_ERRKIND_VERSION, kAcModBlockVersion},
      {"other type", 0x12345678u, kFxConfigBlockVersion, VX_ERRKIND_DATA, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = BlockBytes(a, c.type, c.version, SectionsOf(set));
    FxConfig* cfg = nullptr;
    Error e = ReadStream(a, bytes, &cfg);
    EXPECT_EQ(e.Kind(), c.kind) << c.name;
    if (c.kind == VX_ERRKIND_VERSION) {
      EXPECT_EQ(err_LastInfo().expected, c.expected) << c.name;
    }
    if (c.kind == VX_ERRKIND_DATA) {
      EXPECT_STREQ(err_LastInfo().text, "Wrong Buffer Type");
    }
    if (cfg != nullptr) cfg->DecRefCount();
  }
  // Streams without a header section or with two are data errors naming the
  // section; so is one with a header of another version.
  std::vector<BlockSection> twoHeaders = SectionsOf(set);
  // Repeats the header at the end of the list, so the stream is well formed apart from the
  // duplicate.
  twoHeaders.push_back(twoHeaders.front());
  const std::vector<BlockSection> headerCounts[] = {
      {{kFxLdaSectionId, kFxPartSectionVersion, set.lda}},
      twoHeaders,
  };
  FxConfig* cfg = nullptr;
  for (const std::vector<BlockSection>& sections : headerCounts) {
    EXPECT_EQ(ReadStream(a, BlockBytes(a, kFxConfigBlockType, kFxConfigBlockVersion, sections), &cfg).Kind(),
              uint32_t{VX_ERRKIND_DATA});
    EXPECT_NE(std::strstr(err_LastInfo().text, "header section 0x10180410"), nullptr) << err_LastInfo().text;
    EXPECT_EQ(cfg, nullptr);
  }
  set.headerVersion = 0x10200;
  EXPECT_EQ(ReadStream(a, BlockBytes(a, kFxConfigBlockType, kFxConfigBlockVersion, SectionsOf(set)), &cfg).Kind(),
            uint32_t{VX_ERRKIND_VERSION});
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(FxConfigApiTest, CreateQueryAndInclude) {
  BaseComponentFixture fx;
  VX_HCOMPONENT hCAsr = fx.StartComponent(0x10410F68u);
  TestHeap heap;
  // Creates a configuration handle from a set. The ASSERT macros return only from this lambda, so
  // the calling test carries on after a failure here. The stream is deleted once the handle
  // exists, and the later calls work without it.
  auto make = [&](const FxSet& set, VX_HOBJ* h) {
    std::vector<uint8_t> bytes = BlockBytes(heap.Allocator(), kFxConfigBlockType, kFxConfigBlockVersion, SectionsOf(set));
    MemInStream* in = nullptr;
    ASSERT_FALSE(MemInStream::Create(heap.Allocator(), bytes.data(), static_cast<uint32_t>(bytes.size()), &in));
    ASSERT_EQ(vx_CreateFxConfig(hCAsr, in->Funcs(), in->StreamContext(), nullptr, h), VX_OK) << err_LastInfo().text;
    ASSERT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), in));
  };
  FxSet s1;
  s1.header = FxHeader(11000, 110, 27, 0, 0, 0, 1);
  FxSet s2;
  s2.header = FxHeader(11000, 110, 27, 0, 0, 0, 2);
  VX_HOBJ h1{}, h2{};
  make(s1, &h1);
  make(s2, &h2);
  uint32_t v = 9;
  ASSERT_EQ(vx_FxConfigGetSampleFreq(h1, &v), VX_OK);
  EXPECT_EQ(v, 11000u);
  ASSERT_EQ(vx_FxConfigGetFrameShift(h1, &v), VX_OK);
  EXPECT_EQ(v, 10u);
  // A null output pointer is an argument error whose text is the name of the parameter.
  EXPECT_EQ(vx_ErrorGetKind(vx_FxConfigGetFrameShift(h1, nullptr)), uint32_t{VX_ERRKIND_ARG});
  EXPECT_STREQ(err_LastInfo().text, "pFrameShift");
  ASSERT_EQ(vx_FxConfigCompilerInclude(h1, h2, &v), VX_OK);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(vx_ErrorGetKind(vx_FxConfigCompilerInclude(h1, h2, nullptr)), uint32_t{VX_ERRKIND_ARG});
  EXPECT_STREQ(err_LastInfo().text, "pIsCompatible");
  // A copy of the handle goes to the failing call, so h1 itself cannot be overwritten and can
  // still be closed below.
  VX_HOBJ again = h1;
  EXPECT_EQ(vx_ErrorGetKind(vx_CreateFxConfig(hCAsr, nullptr, nullptr, nullptr, &again)), uint32_t{VX_ERRKIND_ARG});
  ASSERT_EQ(vx_ObjClose(&h1), VX_OK);
  ASSERT_EQ(vx_ObjClose(&h2), VX_OK);
}

}  // namespace

namespace {

// Passed as the stream pointer, because the callbacks are plain function pointers and cannot
// capture a counter.
struct FinishCount {
  int calls = 0;
};

// The finish callback must run exactly once even when the component handle is invalid and nothing
// was read. A caller can then leave the release of its stream to that callback whatever the
// outcome.
TEST(FxConfigApiTest, InvalidComponentGivesTheStreamBack) {
  static FinishCount count;
  VX_STREAM_IN_FUNCS funcs = {[](void*, size_t, size_t, void*) -> size_t { return 0; },
                              [](void*, long, int) { return 0; }, [](void*) { return 0; },
                              [](void* s, uint32_t, uint32_t) {
                                ++static_cast<FinishCount*>(s)->calls;
                                return 0;
                              }};
  VX_HOBJ h{};
  EXPECT_NE(vx_CreateFxConfig(VX_HCOMPONENT{}, &funcs, &count, nullptr, &h), VX_OK);
  EXPECT_EQ(count.calls, 1);
  EXPECT_TRUE(vx_ObjIsNull(h));
}

// The lent record forces the merge to allocate a new one, which gives the sweep allocations to
// fail in the middle of a merge.
TEST_F(FxConfigTest, IncludeOnSharedRecordLeaksNothingWhenMemoryRunsOut) {
  FxSet mine = SetOf({160, 0, 0, 2, 5, 7, 0});
  FxSet theirs = SetOf({160, 0, 0, 2, 6, 7, 0});
  AllocFailureSweep([&](OOCAllocator& al) -> Error {
    FxConfig* self = nullptr;
    FxConfig* other = nullptr;
    VX_TRY(MakeFromSet(al, mine, &self));
    // From here on errors are carried in a variable and not returned at once, because the first
    // configuration and later the loan must be given back on every path.
    Error e = MakeFromSet(al, theirs, &other);
    if (!e) {
      FxInfo* lent = self->GetFxInfo();
      uint32_t compatible = 0;
      // The check that follows uses ADD_FAILURE because an ASSERT cannot return from a lambda
      // whose result is an Error. The loan is returned whether or not the merge worked, since it
      // was taken before.
      e = self->Include(other, &compatible);
      // A failed merge changes nothing: the lent record stays current.
      if (e && self->BorrowFxInfo() != lent) ADD_FAILURE() << "current record changed";
      (void)self->ReturnFxInfo(lent);
      other->DecRefCount();
    }
    self->DecRefCount();
    return e;
  });
}

}  // namespace

}  // namespace orvex

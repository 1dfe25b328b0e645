// The ICF record reader and the FST context builder: one record through the
// builder, its byte-swapped twin, the refusals of bad streams and records,
// the network shapes the builder makes, and the archive of the result.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>

#include "acmod/acmod_test_util.h"
#include "acmod/hmmdict.h"
#include "context/builders/fst_context_builder.h"
#include "context/builders/icf_format.h"
#include "context/fst/fst_context.h"
#include "context/fst/ictx_fst.h"
#include "fst/fst_state.h"
#include "grammar/info/ext_info.h"
#include "grammar/info/grammar_info_ids.h"
#include "platform/stream/binblock.h"
#include "platform/stream/byte_order.h"
#include "support/fst_grammar_stream.h"
#include "support/fst_openfst.h"
#include "support/fst_testkit.h"
#include "support/icf_writer.h"
#include "support/test_heap.h"

namespace orvex {
namespace {

std::string Text() { return err_LastInfo().text; }

constexpr int32_t kMain = int32_t(kGrammarRuleLabelBit);

// Builds the stream with a builder on a; the builder (and its context) is
// handed to check when the build succeeds.
Error BuildFromBytes(OOCAllocator& a, IAcMod* acmod, const std::vector<uint8_t>& bytes,
                     const std::function<void(FstContextBuilder&)>& check = nullptr) {
  BinBlockStreamReader* r = nullptr;
  VX_TRY(BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), uint32_t(bytes.size()), 0, &r));
  Error e;
  {
    FstContextBuilder b(&a, acmod);
    e = b.Build(*r);
    if (!e && check) check(b);
  }
  r->DecRefCount();
  return e;
}

// The paths of a search FST without its tag loops (label 0 on tagged states).
PathMap PathsOfFst(FST* fst) {
  TestHeap scratch;
  Ref<FSTBuild> walked = BuildFst(scratch.Allocator(), ReachableFst(fst, true));
  return EnumeratePaths(walked.Get());
}

PathMap PathsOf(BuilderContext* ctx) {
  Error e;
  FST* fst = ctx->BorrowAndResetFst(&e);
  EXPECT_FALSE(e) << Text();
  return fst != nullptr ? PathsOfFst(fst) : PathMap{};
}

// The targets of the arcs of a state of the search FST with that output.
std::vector<uint32_t> TargetsByOutput(BuilderContext* ctx, uint32_t state, int32_t output) {
  std::vector<uint32_t> targets;
  FSTState* st = nullptr;
  EXPECT_FALSE(ctx->BorrowSearchFst()->FetchState(state, FSTQueryAny, &st));
  if (st == nullptr) return targets;
  std::vector<FSTArc> arcs(st->epsilonArcs, st->epsilonArcs + st->nbrEpsilonArcs);
  arcs.insert(arcs.end(), st->arcs, st->arcs + st->nbrArcs);
  for (const FSTArc& arc : arcs)
    if (arc.output == output) targets.push_back(arc.target);
  EXPECT_FALSE(FST::ReturnStateFn(st));
  return targets;
}

// The packed search FST keeps weights of 0 to 127 on acyclic parts: the
// model's penalty is a small positive one.
TinyAcModBuilder PenaltyModel() {
  TinyAcModBuilder b;
  b.wordTransitionPenalty = 30;
  return b;
}

class FstBuilderTest : public ::testing::Test {
 protected:
  LoadedAcMod model{PenaltyModel()};
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  int32_t Penalty() { return model->BorrowLangInfo()->wordTransitionPenalty; }
  PathMap Build(const IcfPlan& plan, std::function<void(FstContextBuilder&)> more = nullptr) {
    PathMap paths;
    Error e = BuildFromBytes(a, model.model, IcfStreamBytes(a, model.model, plan), [&](FstContextBuilder& b) {
      paths = PathsOf(b.BorrowBuilderContext());
      if (more) more(b);
    });
    EXPECT_FALSE(e) << Text();
    return paths;
  }
  void TearDown() override { EXPECT_EQ(heap.LiveBlocks(), 0u); }
};

TEST_F(FstBuilderTest, R3RecordGivesTheComposedNetworkWithItsRuleLabelAndUserIds) {
  const int32_t p = Penalty();
  // Word 3: one HMM of states {10, 11}; word 4: {12, 13} and {14}.
  const PathMap expected = {{{{0}, {kMain, 3}}, p}, {{{1, 2}, {kMain, 4}}, p}};
  EXPECT_EQ(Build(R3Plan(), [&](FstContextBuilder& b) {
              BuilderContext* ctx = b.BorrowBuilderContext();
              EXPECT_TRUE(ctx->HasUserIDTable());
              uint32_t high = 1, low = 0;
              EXPECT_FALSE(ctx->GetUserID(4, &high, &low));
              EXPECT_EQ(low, 104u);
              EXPECT_EQ(high, 0u);
              EXPECT_NE(ctx->BorrowEINameInfo(), nullptr);
              EXPECT_EQ(ctx->BorrowHmmDict()->Count(), 3u);
              // The start rule names the state that the rule's arc from the
              // initial state reaches in the packed FST.
              const EIRuleRecord* rule = nullptr;
              ASSERT_FALSE(ctx->BorrowIExtInfo()->BorrowStartRuleByIndex(0, &rule)) << Text();
              uint32_t initial = 0;
              ASSERT_FALSE(ctx->BorrowSearchFst()->GetInitialStateId(&initial));
              EXPECT_EQ(TargetsByOutput(ctx, initial, kMain), std::vector<uint32_t>{rule->state});
              // The null word's record ended with the build.
              EXPECT_EQ(b.GetNbrNullWords(), 0u);
            }),
            expected);
}

// A word list (start -> every word -> stop) builds the search network that
// OpenFst's composition of its lexicon with the word list gives.
TEST_F(FstBuilderTest, WordListNetworkEqualsOpenFstComposition) {
  const int32_t p = Penalty();
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const uint32_t words = 3 + rng() % 5;
    IcfPlan s;
    s.words.resize(words + 2);
    s.wordIds.assign(words + 2, 0);
    s.bnf = {{"g", {}, {{"<r>", {}}}}};
    // The HMM ids the dictionary gives: state pairs in order of first use.
    std::map<std::vector<uint16_t>, uint16_t> hmms;
    std::vector<std::vector<uint16_t>> lexicon(words + 2, std::vector<uint16_t>{999});
    FstDesc grammar;
    grammar.initial = 0;
    grammar.states[0] = {};
    grammar.states[1] = {FSTFlagStateIsFinal, 0};
    for (uint32_t w = 2; w < words + 2; ++w) {
      std::vector<uint16_t> units(1 + rng() % 4);
      for (uint16_t& u : units) u = uint16_t(1 + rng() % 3);
      s.words[0].next.push_back(w);
      s.words[w].prons = {{2, units}};
      s.words[w].next = {1};
      lexicon[w].clear();
      for (size_t i = 0; i < units.size(); i += 2) {
        std::vector<uint16_t> group(units.begin() + i, units.begin() + std::min(units.size(), i + 2));
        auto it = hmms.emplace(group, uint16_t(hmms.size())).first;
        lexicon[w].push_back(it->second);
      }
      grammar.arcs.push_back({0, 1, int32_t(w), int32_t(w), 0});
    }
    const FstDesc composed = openfst::Compose(openfst::LexiconTransducer(lexicon, p), grammar);
    Ref<FSTBuild> composedFst = BuildFst(a, composed);
    const PathMap expected = EnumeratePaths(composedFst.Get());
    EXPECT_EQ(expected.size(), words);
    EXPECT_EQ(Build(s), expected);
  }
}

TEST_F(FstBuilderTest, ByteSwappedTwinBuildsTheSameNetwork) {
  IcfPlan swapped = R3Plan();
  swapped.bigEndian = true;
  EXPECT_EQ(Build(swapped), Build(R3Plan()));
}

TEST_F(FstBuilderTest, IdMappingGivesMappedOutputsAndNoUserIdTable) {
  IcfPlan s = R3Plan();
  s.wordIds.clear();
  s.idMapping = {0, 0, 0, 7003, 7004};
  const int32_t p = Penalty();
  const PathMap expected = {{{{0}, {kMain, 7003}}, p}, {{{1, 2}, {kMain, 7004}}, p}};
  EXPECT_EQ(Build(s, [](FstContextBuilder& b) { EXPECT_FALSE(b.BorrowBuilderContext()->HasUserIDTable()); }),
            expected);
}

TEST_F(FstBuilderTest, StringsComeFromTheStreamPool) {
  IcfPlan s = R3Plan();
  s.wordIds.clear();
  s.strings = {"", "", "<main>", "three", "four"};
  Build(s, [](FstContextBuilder& b) {
    BuilderContext* ctx = b.BorrowBuilderContext();
    ASSERT_TRUE(ctx->HasStrings());
    const char* text = nullptr;
    ASSERT_FALSE(ctx->FetchString(3, &text)) << Text();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "three");
    EXPECT_FALSE(ctx->ReturnString(text));
  });
}

TEST_F(FstBuilderTest, ParallelPronunciationsAndStateGroups) {
  // Word 2 with three pronunciations, reached from the initial state; word
  // 3 (after 2) with five state ids: HMMs of 2, 2 and 1 states.
  IcfPlan s;
  s.words.resize(4);
  s.words[0].next = {2};
  s.words[2].prons = {{2, {1}}, {2, {2}}, {2, {3}}};
  s.words[2].next = {3, 1};
  s.words[3].prons = {{2, {4, 5, 6, 7, 8}}};
  s.words[3].next = {1};
  s.wordIds = {0, 0, 2, 3};
  s.bnf = {{"g", {}, {{"<r>", {}}}}};
  const int32_t p = Penalty();
  const PathMap expected = {{{{0}, {2}}, p},      {{{1}, {2}}, p},      {{{2}, {2}}, p},
                            {{{0, 3, 4, 5}, {2, 3}}, 2 * p}, {{{1, 3, 4, 5}, {2, 3}}, 2 * p},
                            {{{2, 3, 4, 5}, {2, 3}}, 2 * p}};
  EXPECT_EQ(Build(s, [](FstContextBuilder& b) {
              EXPECT_EQ(b.BorrowBuilderContext()->BorrowHmmDict()->Count(), 6u);
            }),
            expected);
}

// 0 -> 2 (null, <main>) -> 3 (word) -> 4 (null) -> 5 (word) -> stop.
IcfPlan NullWordPlan() {
  IcfPlan s;
  s.words.resize(6);
  s.words[0].next = {2};
  s.words[2].next = {3};
  s.words[3].prons = {{2, {1}}};
  s.words[3].next = {4};
  s.words[4].next = {5};
  s.words[5].prons = {{2, {2}}};
  s.words[5].next = {1};
  s.wordIds = {0, 0, 2, 3, 4, 5};
  s.bnf = {{"g", {}, {{"<main>", {2}}}}};
  return s;
}

TEST_F(FstBuilderTest, NullWordAwayFromTheStartKeepsItsWordIdUnlessInASlot) {
  IcfPlan s = NullWordPlan();
  const int32_t p = Penalty();
  EXPECT_EQ(Build(s), (PathMap{{{{0, 1}, {kMain, 3, 4, 5}}, 2 * p}}));
  // In a slot, the same null word gets the slot's label: the rule list
  // holds the grammar's slots first, so <s> is entry 0 and <main> entry 1.
  s.bnf[0].slots = {{"<s>", {{4, 4}}}};
  EXPECT_EQ(Build(s, [](FstContextBuilder& b) {
              // The slot's states are those of the packed FST: its arc leaves
              // the closing state and reaches the opening one.
              BuilderContext* ctx = b.BorrowBuilderContext();
              const EISlotRecord* slot = nullptr;
              ASSERT_FALSE(ctx->BorrowIExtInfo()->BorrowSlotByIndex(0, &slot)) << Text();
              ASSERT_EQ(slot->nbrOccurrences, 1u);
              EXPECT_EQ(TargetsByOutput(ctx, slot->occurrences[1], kMain),
                        std::vector<uint32_t>{slot->occurrences[0]});
            }),
            (PathMap{{{{0, 1}, {kMain + 1, 3, kMain, 5}}, 2 * p}}));
}

TEST_F(FstBuilderTest, EmptySlotsBuildIncludingOneOpenedByTheStartWord) {
  // Word 4 closes a slot that word 3 opens after the start; nothing leads
  // to 4, so the slot gets an entry state of its own: an arc of input -1
  // from 3's state and an epsilon arc to 4's, both with the slot's label.
  IcfPlan s;
  s.words.resize(6);
  s.words[0].next = {2};
  s.words[2].next = {3};
  s.words[4].next = {5};
  s.words[5].prons = {{2, {1}}};
  s.words[5].next = {1};
  s.wordIds = {0, 0, 2, 3, 4, 5};
  s.bnf = {{"g", {{"<s>", {{3, 4}}}}, {{"<main>", {2}}}}};
  const int32_t p = Penalty();
  // The compiler counts the entry arc's label as a word: two penalties.
  EXPECT_EQ(Build(s), (PathMap{{{{-1, 0}, {kMain + 1, kMain, kMain, kMain, 5}}, 2 * p}}));
  // Opened by the start word itself: the entry arc leaves the initial state.
  s.words[0].next = {2};
  s.words[2].next = {};
  s.bnf = {{"g", {{"<s>", {{0, 4}}}}, {{"<main>", {2}}}}};
  EXPECT_EQ(Build(s), (PathMap{{{{-1, 0}, {kMain, kMain, 5}}, 2 * p}}));
}

TEST_F(FstBuilderTest, SecondBuildDropsTheFirstContextButNotAReferenceTakenOfIt) {
  const std::vector<uint8_t> bytes = IcfStreamBytes(a, model.model, R3Plan());
  BinBlockStreamReader* r = nullptr;
  ASSERT_FALSE(BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), uint32_t(bytes.size()), 0, &r));
  IContext* first = nullptr;
  {
    FstContextBuilder b(&a, model.model);
    ASSERT_FALSE(b.Build(*r)) << Text();
    first = b.GetContext();
    ASSERT_FALSE(b.Build(*r)) << Text();
    EXPECT_NE(b.BorrowBuilderContext(), static_cast<void*>(first));
  }
  EXPECT_TRUE(first->HasUserIDTable());
  first->DecRef();
  r->DecRefCount();
}

struct Refusal {
  const char* name;
  std::function<std::vector<uint8_t>(OOCAllocator&, IAcMod*)> stream;
  uint32_t kind;
  const char* text;  // null: any
};

std::vector<uint8_t> WithRecord(OOCAllocator& a, IAcMod* m, const std::function<void(std::vector<uint8_t>&)>& edit,
                                bool keepRecord = true) {
  IcfPlan s = R3Plan();
  std::vector<uint8_t> record = IcfRecordBytes(s);
  edit(record);
  // The record replaced by the edited one: written as an extra section of
  // a stream without its own.
  std::vector<uint8_t> bytes = IcfStreamBytes(a, m, s, kIcfBlockType, kIcfStreamVersion,
                                              {{0x7E570001u, {}}});
  BinBlockStreamReader* r = nullptr;
  EXPECT_FALSE(BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), uint32_t(bytes.size()), 0, &r));
  std::vector<BlockSection> sections;
  for (uint32_t i = 0; i < r->GetNbrSections(); ++i) {
    BinBlockSection sec;
    EXPECT_FALSE(r->BorrowSectionAt(i, &sec));
    if (sec.id == 0x7E570001u) continue;
    BlockSection out{sec.id, sec.version, std::vector<uint8_t>(sec.data, sec.data + sec.size)};
    if (sec.id == BINBLOCKCTXICF_SECTIONID_CONTEXT && !keepRecord) continue;
    if (sec.id == BINBLOCKCTXICF_SECTIONID_CONTEXT) out.bytes = record;
    sections.push_back(out);
  }
  r->DecRefCount();
  return AssembleStream(a, m, sections, kIcfBlockType, kIcfStreamVersion);
}

void PutU32(std::vector<uint8_t>& r, uint32_t offset, uint32_t v) { vx_PutU32LE(r.data() + offset, v); }

TEST_F(FstBuilderTest, RefusalsOfStreamsAndRecords) {
  auto plan = [](const std::function<void(IcfPlan&)>& edit) {
    return [edit](OOCAllocator& al, IAcMod* m) {
      IcfPlan s = R3Plan();
      edit(s);
      return IcfStreamBytes(al, m, s);
    };
  };
  // W = 5, P = 2, units = 5: the lexicon takes 8 u16, the begin-of-words
  // table starts at 200.
  const std::vector<Refusal> cases = {
      {"wrong block type", [](OOCAllocator& al, IAcMod* m) { return IcfStreamBytes(al, m, R3Plan(), 0x35D6283Cu); },
       VX_ERRKIND_DATA, "Context is not in icf format"},
      {"newer stream version",
       [](OOCAllocator& al, IAcMod* m) { return IcfStreamBytes(al, m, R3Plan(), kIcfBlockType, 0x30000u); },
       VX_ERRKIND_VERSION, nullptr},
      {"no model dependency", [](OOCAllocator& al, IAcMod*) { return IcfStreamBytes(al, nullptr, R3Plan()); },
       VX_ERRKIND_DATA, nullptr},
      {"string keys without pool",
       [](OOCAllocator& al, IAcMod* m) {
         return IcfStreamBytes(al, m, R3Plan(), kIcfBlockType, kIcfStreamVersion,
                               {{BINBLOCKCONTEXT_SECTIONID_STRINGKEYS, std::vector<uint8_t>(20, 0)}});
       },
       VX_ERRKIND_DATA, "Missing string pool section!"},
      {"no ids, strings or mapping", plan([](IcfPlan& s) { s.wordIds.clear(); }), VX_ERRKIND_DATA,
       "ID mapping is missing from ICF stream!"},
      {"word-id section of 4 bytes",
       [](OOCAllocator& al, IAcMod* m) {
         IcfPlan s = R3Plan();
         s.wordIds.clear();
         return IcfStreamBytes(al, m, s, kIcfBlockType, kIcfStreamVersion,
                               {{BINBLOCKCTXICF_SECTIONID_WORDIDS, std::vector<uint8_t>(4, 0)}});
       },
       VX_ERRKIND_DATA, "the word id section in the icf is invalid"},
      {"id-mapping section of 4 bytes",
       [](OOCAllocator& al, IAcMod* m) {
         return IcfStreamBytes(al, m, R3Plan(), kIcfBlockType, kIcfStreamVersion,
                               {{BINBLOCKCTXICF_SECTIONID_IDMAPPING, std::vector<uint8_t>(4, 0)}});
       },
       VX_ERRKIND_DATA, "the word id section in the icf is invalid"},
      {"id mapping shorter than the words",
       plan([](IcfPlan& s) {
         s.wordIds.clear();
         s.idMapping = {0, 0};
       }),
       VX_ERRKIND_DATA, "the icf id mapping has no entry for a word"},
      {"no BNF+ section", plan([](IcfPlan& s) { s.withBnf = false; }), VX_ERRKIND_DATA,
       "Buffer is missing section BINBLOCKCTXICF_SECTIONID_BNFINFO or section occurs more than once"},
      {"no record",
       [](OOCAllocator& al, IAcMod* m) {
         return WithRecord(al, m, [](std::vector<uint8_t>& r) { r.clear(); });
       },
       VX_ERRKIND_DATA, "the icf context record is truncated"},
      {"record version 7",
       [](OOCAllocator& al, IAcMod* m) {
         return WithRecord(al, m, [](std::vector<uint8_t>& r) { PutU32(r, 0, 7); });
       },
       VX_ERRKIND_VERSION, nullptr},
      {"size word past the section",
       [](OOCAllocator& al, IAcMod* m) {
         return WithRecord(al, m, [](std::vector<uint8_t>& r) { PutU32(r, 4, uint32_t(r.size()) + 4); });
       },
       VX_ERRKIND_DATA, "the icf context record does not fit its size"},
      {"word count past the record",
       [](OOCAllocator& al, IAcMod* m) {
         return WithRecord(al, m, [](std::vector<uint8_t>& r) { PutU32(r, kAsrSpiOffWords, 0x40000000u); });
       },
       VX_ERRKIND_DATA, "the icf context record does not fit its size"},
      {"swapped record whose counts overrun",
       [](OOCAllocator& al, IAcMod* m) {
         IcfPlan s = R3Plan();
         s.bigEndian = true;
         std::vector<uint8_t> record = IcfRecordBytes(s);
         return WithRecord(al, m, [&](std::vector<uint8_t>& r) {
           r = record;
           r[kAsrSpiOffProns] = 0x10;  // big-endian P = 0x10000002
         });
       },
       VX_ERRKIND_DATA, "the icf context record does not fit its size"},
      {"begin-of-words table not starting at W + 1",
       [](OOCAllocator& al, IAcMod* m) {
         return WithRecord(al, m, [](std::vector<uint8_t>& r) { PutU32(r, 200, 5); });
       },
       VX_ERRKIND_DATA, "the icf begin-of-words table is invalid"},
      {"pronunciation offset past the lexicon",
       [](OOCAllocator& al, IAcMod* m) {
         return WithRecord(al, m, [](std::vector<uint8_t>& r) { PutU32(r, 200 + 4 * 8, 40); });
       },
       VX_ERRKIND_DATA, "the icf pronunciation offsets are invalid"},
      {"successor past the words",
       plan([](IcfPlan& s) { s.words[2].next = {3, 5}; }), VX_ERRKIND_DATA,
       "the icf syntax names a word that does not exist"},
      {"syntax offsets falling",
       [](OOCAllocator& al, IAcMod* m) {
         // Syntax at 200 + 36 (bow) + 12 (properties); entry 1 set below entry 0.
         return WithRecord(al, m, [](std::vector<uint8_t>& r) { PutU32(r, 248 + 4, 2); });
       },
       VX_ERRKIND_DATA, "the icf syntax is invalid"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = c.stream(a, model.model);
    ASSERT_FALSE(bytes.empty());
    Error e = BuildFromBytes(a, model.model, bytes);
    EXPECT_EQ(vx_ErrorGetKind(e.code), uint32_t(c.kind)) << Text();
    if (c.text != nullptr) {
      EXPECT_STREQ(Text().c_str(), c.text);
    }
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
}

// A stream without its context record is refused before anything is built;
// the same stream with the record builds.
TEST_F(FstBuilderTest, AStreamWithoutItsRecordIsRefused) {
  for (const bool keep : {true, false}) {
    const std::vector<uint8_t> bytes = WithRecord(a, model.model, [](std::vector<uint8_t>&) {}, keep);
    Error e = BuildFromBytes(a, model.model, bytes);
    if (keep) {
      EXPECT_FALSE(e) << Text();
    } else {
      EXPECT_EQ(vx_ErrorGetKind(e.code), uint32_t(VX_ERRKIND_DATA));
      EXPECT_STREQ(Text().c_str(), "the icf context does not contain BINBLOCKCTXICF_SECTIONID_CONTEXT");
    }
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
}

TEST_F(FstBuilderTest, RecordWithoutPropertiesOrWithoutLinksHasNoSyntax) {
  IcfPlan s = R3Plan();
  s.wordProps = false;
  std::vector<uint8_t> record = IcfRecordBytes(s);
  ContextV2Table t;
  ASSERT_FALSE(Asr_CheckASRSPIContext(record.data(), uint32_t(record.size()), &t)) << Text();
  EXPECT_FALSE(t.HasWordProp());
  EXPECT_FALSE(t.HasSyntax());
  for (IcfWord& w : s.words) w.next.clear();
  s.wordProps = true;
  record = IcfRecordBytes(s);
  ASSERT_FALSE(Asr_CheckASRSPIContext(record.data(), uint32_t(record.size()), &t)) << Text();
  EXPECT_TRUE(t.HasWordProp());
  EXPECT_FALSE(t.HasSyntax());
}

TEST_F(FstBuilderTest, SwapTurnsARecordBackAndForthAndRefusesAForeignVersion) {
  IcfPlan big = R3Plan();
  big.bigEndian = true;
  const std::vector<uint8_t> native = IcfRecordBytes(R3Plan());
  std::vector<uint8_t> r = IcfRecordBytes(big);
  ASSERT_EQ(Asr_SwapASRSPIContext(r.data(), uint32_t(r.size())), kAsrSpiSwapOk);
  EXPECT_EQ(r, native);
  ASSERT_EQ(Asr_SwapASRSPIContext(r.data(), uint32_t(r.size())), kAsrSpiSwapOk);
  EXPECT_EQ(r, IcfRecordBytes(big));
  PutU32(r, 0, 5);
  EXPECT_EQ(Asr_SwapASRSPIContext(r.data(), uint32_t(r.size())), kAsrSpiSwapBadVersion);
}

TEST_F(FstBuilderTest, ArchivedContextLoadsOnItsModelAndNotOnAnother) {
  std::vector<uint8_t> archived;
  const PathMap built = Build(R3Plan(), [&](FstContextBuilder& b) { archived = ArchiveToBytes(*b.BorrowBuilderContext()); });
  ASSERT_FALSE(archived.empty());
  FstContext* loaded = LoadGrammarContext(a, model.model, archived);
  ASSERT_NE(loaded, nullptr);
  Error e;
  FST* fst = loaded->BorrowAndResetFst(&e);
  ASSERT_NE(fst, nullptr);
  EXPECT_EQ(PathsOfFst(fst), built);
  loaded->DecRefCount();

  TinyAcModBuilder other = PenaltyModel();
  other.version = "another-tiny-model";
  LoadedAcMod second(other);
  BinBlockStreamReader* r = nullptr;
  ASSERT_FALSE(BinBlockStreamReader::CreateFromBuffer(a, a, archived.data(), uint32_t(archived.size()), 0, &r));
  FstContext* refused = nullptr;
  uint32_t cut = 0;
  e = FstContext::Create(a, a, second.model, *r, nullptr, nullptr, &cut, &refused);
  EXPECT_EQ(vx_ErrorGetKind(e.code), uint32_t(VX_ERRKIND_DATA));
  r->DecRefCount();
}

TEST_F(FstBuilderTest, AllocationFailuresLeaveNothingBehind) {
  IcfPlan s = R3Plan();
  s.strings = {"", "", "<main>", "three", "four"};
  std::vector<uint8_t> bytes = IcfStreamBytes(a, model.model, s);
  EXPECT_GT(AllocFailureSweep([&](OOCAllocator& al) { return BuildFromBytes(al, model.model, bytes); }), 10u);
}

}  // namespace
}  // namespace orvex

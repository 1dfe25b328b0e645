// The callback-matcher context as a guest: filled into a grammar's slot and
// merged beside it, its 10,000 advertised ids take one range of the host's,
// the utterance FST it builds for the host's slot carries ids, strings and
// user ids that the host traces back to it; the refusals that concern a
// matcher guest; a closed guest handle leaves no dangling guest. Also the
// matcher stream over the application's string pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "acmod/acmod_test_util.h"
#include "acmod/hmmdict.h"
#include "context/fst/fst_context.h"
#include "context/fst/fst_ctx_merge.h"
#include "decoder/fst/fst_nbest.h"
#include "frontend/fx_config.h"
#include "orvex/vx_acmod.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_context.h"
#include "platform/handle.h"
#include "platform/stream/binblock.h"
#include "platform/stream/byte_order.h"
#include "secondpass/matcher/cb_matcher_context.h"
#include "support/fake_string_pool.h"
#include "support/fst_grammar_stream.h"
#include "support/fst_testkit.h"
#include "support/fuzz_seed.h"
#include "support/public_asr.h"
#include "support/recognizer_doubles.h"
#include "support/test_heap.h"

namespace orvex {
namespace {

std::string Text() { return err_LastInfo().text; }
constexpr uint32_t kNone = 0xFFFFFFFFu;

// The small grammar with user ids, so that the matcher's terminals keep
// theirs: words "", "one", "two" (first matcher id 3); with acmod its whole
// network exported as "<r>".
GrammarPlan MatcherGrammar(OOCAllocator* a = nullptr, IAcMod* acmod = nullptr) {
  GrammarPlan plan = SmallGrammar();
  plan.userIds = {0, 11, 12};
  if (acmod != nullptr) plan.exports = {{"<r>", StoredInitialState(*a, acmod, plan)}};
  return plan;
}

std::vector<uint8_t> MatcherStream(OOCAllocator& a, IAcMod* acmod) {
  return AssembleStream(a, acmod, StreamSections(a, GrammarStreamBytes(a, acmod, MatcherGrammar(&a, acmod))),
                        kCbMatcherContextStream, kCbMatcherContextVersion);
}

// Matcher callbacks that give one matcher result: a terminal of one speech
// unit per (orthography, user id).
struct OneResult {
  std::vector<std::pair<const char*, uint32_t>> terminals;
  uint16_t unit = 1;
  ::VX_TRANSCRIPTION trans{8, &unit, 2};
  std::vector<VX_CBMATCHER_ITEM> items;
  bool given = false;

  static OneResult* Of(void* inst) { return static_cast<OneResult*>(inst); }
  static Error Give(void*, IResult*, const FSTNBestResult*, IContext*) { return kOk; }
  static int Borrow(void* inst, const VX_CBMATCHER_ITEM** out, uint32_t* count) {
    OneResult* r = Of(inst);
    r->items.clear();
    for (const auto& t : r->terminals)
      r->items.push_back(VX_CBMATCHER_ITEM{0, ::VX_TERMINAL{t.first, t.second, &r->trans, 1}});
    *out = r->items.data();
    *count = uint32_t(r->items.size());
    return 0;
  }
  static int Advance(void*, uint32_t* advance, uint32_t) {
    *advance = 1;
    return 0;
  }
  static int Finished(void*) { return 0; }
  static int HasNext(void* inst, uint32_t* hasNext) {
    *hasNext = Of(inst)->given ? 0 : 1;
    return 0;
  }
  static int Next(void* inst) {
    Of(inst)->given = true;
    return 0;
  }
  CbMatcherCallbacks Table() { return CbMatcherCallbacks{Give, Borrow, Advance, Finished, HasNext, Next}; }
};

// Seeds of the matcher-item fuzz target: model size, model, stream size,
// matcher stream, then the script (fuzz/context_matcher_items.cpp).
void WriteItemSeeds(const std::vector<uint8_t>& model, const std::vector<uint8_t>& stream) {
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> scripts = {
      // Two terminals of speech units.
      {"terminals.bin", {0, 2, 0, 0, 1, 1, 1, 1, 1, 0, 1, 2, 1, 1, 2, 1, 2}},
      // A tag with content, a terminal of state ids, the export, then a
      // closing tag and a terminal.
      {"tags_and_export.bin",
       {0, 3, 2, 3, 0, 0, 0, 2, 3, 1, 0, 2, 1, 2, 4, 5, 0, 0, 2, 3, 4, 0, 0, 0, 0, 1, 1, 1, 1, 1}},
  };
  for (const auto& s : scripts) {
    std::vector<uint8_t> seed(8 + model.size() + stream.size());
    vx_PutU32LE(seed.data(), uint32_t(model.size()));
    std::copy(model.begin(), model.end(), seed.begin() + 4);
    vx_PutU32LE(seed.data() + 4 + model.size(), uint32_t(stream.size()));
    std::copy(stream.begin(), stream.end(), seed.begin() + 8 + long(model.size()));
    seed.insert(seed.end(), s.second.begin(), s.second.end());
    WriteFuzzSeed("context_matcher_items", s.first, seed);
  }
}

class CbMatcherGuestTest : public ::testing::Test {
 protected:
  CbMatcherContext* Matcher(IAcMod* acmod = nullptr) {
    if (acmod == nullptr) acmod = model.model;
    const std::vector<uint8_t> bytes = MatcherStream(a, acmod);
    BinBlockStreamReader* r = nullptr;
    EXPECT_FALSE(BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), uint32_t(bytes.size()), 0, &r));
    CbMatcherContext* m = nullptr;
    EXPECT_FALSE(CbMatcherContext::Create(a, a, acmod, *r, &m)) << Text();
    r->DecRefCount();
    return m;
  }
  FstContext* Host(uint32_t slots) {
    return LoadGrammarContext(a, model.model, GrammarStreamBytes(a, model.model, SlotGrammar(a, model.model, slots)));
  }
  // A plain grammar guest: "one" and "two" with user ids 11 and 12.
  FstContext* Grammar() { return LoadGrammarContext(a, model.model, GrammarStreamBytes(a, model.model, MatcherGrammar())); }
  static IHostCtx* HostOf(FstContext* c) {
    void* itf = nullptr;
    EXPECT_FALSE(c->QueryInterface(VX_IID_IHOSTCTX, &itf));
    return static_cast<IHostCtx*>(itf);
  }
  static IMergeCtx* MergeOf(FstContext* c) {
    void* itf = nullptr;
    EXPECT_FALSE(c->QueryInterface(VX_IID_IMERGECTX, &itf));
    return static_cast<IMergeCtx*>(itf);
  }
  // What a context answers for an id: its string ("(none)" without one)
  // and the low word of its user id.
  static std::pair<std::string, uint32_t> Answer(IContext* c, uint32_t id) {
    const char* t = nullptr;
    EXPECT_FALSE(c->FetchString(id, &t));
    std::string s = t != nullptr ? t : "(none)";
    EXPECT_FALSE(c->ReturnString(t));
    uint32_t high = 0, low = 0;
    EXPECT_FALSE(c->GetUserID(id, &high, &low));
    return {s, low};
  }

  LoadedAcMod model;
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
};

// The matcher in the first slot, a grammar in the second: the matcher's
// range is its 10,000 advertised ids, the grammar's starts right after. The
// utterance FST built for the slot (with the slot's label map and the
// host's dictionary, as the second pass does) carries the matcher's own
// terminal ids; moved by the slot's offset they are the host's ids of the
// terminals.
TEST_F(CbMatcherGuestTest, TheHostAnswersForTheMatchersIds) {
  FstContext* c = Host(2);
  IHostCtx* host = HostOf(c);
  const uint32_t own = c->GetNbrStrings();
  const uint32_t grammarDpId = c->GetDpId();
  CbMatcherContext* m = Matcher();
  FstContext* grammar = Grammar();
  ASSERT_FALSE(host->SetCtx("names", m)) << Text();
  ASSERT_FALSE(host->SetCtx("more", grammar)) << Text();
  EXPECT_EQ(m->GetState(), kCbMatcherStateConnected);
  EXPECT_EQ(c->GetDpId(), VX_DPID_CBMATCHER) << "a matcher guest makes the host a matcher's";
  EXPECT_EQ(c->GetNbrStrings(), own + kCbMatcherIdCount + grammar->GetNbrStrings());

  // "names" is slot id 11 (the start rule is 10).
  HostSlotInfo info{};
  ASSERT_FALSE(host->FillSlotInfo(11, &info));
  ASSERT_EQ(info.context, static_cast<IContext*>(m));
  EXPECT_EQ(info.idOffset, own);
  void* itf = nullptr;
  ASSERT_FALSE(info.context->CastToIOrvexObject()->QueryInterface(VX_IID_ICTXCBMATCHER, &itf));
  auto* matcher = static_cast<ICtxCbMatcher*>(itf);
  OneResult script;
  script.terminals = {{"alpha", 7}, {"beta", 8}};
  ASSERT_FALSE(m->SetCallbacks(script.Table(), &script, nullptr));
  FakeResult* first = nullptr;
  ASSERT_FALSE(OOC_NewObject(a, &first, &a, FakeResult::kNBest, "first", nullptr));
  first->hyps.resize(1);
  FSTNBestWord word{};
  FSTNBestResult sequence{0, 0, 1, &word};
  ASSERT_FALSE(matcher->InitBuildMatcherFst());
  FST* fst = nullptr;
  ASSERT_FALSE(matcher->BuildMatcherFst(first, &sequence, c, c->BorrowHmmDict(), info.map, &fst)) << Text();
  first->DecRefCount();
  ASSERT_NE(fst, nullptr);
  const FstDesc d = ReadFst(fst);
  fst->DecRefCount();
  std::set<std::pair<std::string, uint32_t>> words;
  for (const FstArcDesc& arc : d.arcs) {
    if (arc.output <= 0) continue;
    words.insert(Answer(c, info.idOffset + uint32_t(arc.output)));
    EXPECT_LT(uint32_t(arc.input), c->BorrowHmmDict()->Count()) << "the terminals' HMMs are the host's";
  }
  EXPECT_EQ(words, (std::set<std::pair<std::string, uint32_t>>{{"alpha", 7}, {"beta", 8}}));
  WriteItemSeeds(model.bytes, MatcherStream(a, model.model));

  // Every range of ids, on both sides of its bounds.
  const uint32_t next = own + kCbMatcherIdCount;
  struct Case {
    const char* what;
    uint32_t id;
    std::string text;
    uint32_t user;
  } cases[] = {
      {"the host's last word", own - 1, "two", kNone},
      {"the matcher's word 0", own, "", kNone},
      {"the matcher's own last word", own + 2, "two", kNone},
      {"the first terminal", own + 3, "alpha", 7},
      {"the second terminal", own + 4, "beta", 8},
      {"past the terminals", own + 5, "", kNone},
      {"the matcher's last id", next - 1, "", kNone},
      {"the grammar's word 0", next, "", 0},
      {"the grammar's word", next + 1, "one", 11},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(Answer(c, k.id), std::make_pair(k.text, k.user));
  }
  // A new utterance forgets the terminals, for the host too.
  ASSERT_FALSE(matcher->InitBuildMatcherFst());
  EXPECT_EQ(Answer(c, own + 3), std::make_pair(std::string(""), kNone));

  // Loading the host loads the matcher; let go, it is connected again.
  ASSERT_FALSE(c->NotifyLoaded(nullptr));
  EXPECT_EQ(m->GetState(), kCbMatcherStateLoaded);
  EXPECT_EQ(m->NotifyLoaded(nullptr).Kind(), uint32_t(VX_ERRKIND_STATE)) << "on one recognizer at a time";
  ASSERT_FALSE(c->NotifyUnloaded(nullptr));
  EXPECT_EQ(m->GetState(), kCbMatcherStateConnected);
  // Emptied, the slot gives the matcher back and the host its decoder.
  ASSERT_FALSE(host->ClearCtx("names"));
  EXPECT_EQ(m->GetState(), kCbMatcherStateIdle);
  EXPECT_EQ(c->GetDpId(), grammarDpId);
  ASSERT_FALSE(host->ClearCtx("more"));
  m->DecRefCount();
  grammar->DecRefCount();
  c->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// Merging needs the same decoder on both sides: a matcher goes beside a
// grammar whose slot holds a matcher, not beside a plain one; a merged
// matcher's ids follow the host's.
TEST_F(CbMatcherGuestTest, AMatcherMergesBesideAMatchersHostOnly) {
  FstContext* c = Host(1);
  CbMatcherContext* inSlot = Matcher();
  CbMatcherContext* merged = Matcher();
  IMergeCtx* merge = MergeOf(c);
  uint32_t can = 7;
  ASSERT_FALSE(merge->CanMergeCtx(merged, &can));
  EXPECT_EQ(can, 0u);
  EXPECT_EQ(merge->MergeCtx(merged).Kind(), uint32_t(VX_ERRKIND_DATA));
  EXPECT_EQ(Text(), "hGuestCtx, has different decoder!");
  EXPECT_EQ(merged->GetState(), kCbMatcherStateIdle);

  ASSERT_FALSE(HostOf(c)->SetCtx("names", inSlot)) << Text();
  const uint32_t offset = c->GetNbrStrings();
  ASSERT_FALSE(merge->MergeCtx(merged)) << Text();
  EXPECT_EQ(merge->GetNbrMergedCtxs(), 1u);
  EXPECT_EQ(merged->GetState(), kCbMatcherStateConnected);
  EXPECT_EQ(c->GetNbrStrings(), offset + kCbMatcherIdCount);
  EXPECT_EQ(c->GetDpId(), VX_DPID_CBMATCHER);
  // A plain grammar is now the other decoder.
  FstContext* grammar = Grammar();
  EXPECT_EQ(merge->MergeCtx(grammar).Kind(), uint32_t(VX_ERRKIND_DATA));
  EXPECT_EQ(Text(), "hGuestCtx, has different decoder!");
  uint32_t id = 0;
  ASSERT_FALSE(merged->GetTerminalId("gamma", 9, 0, &id));
  EXPECT_EQ(Answer(c, offset + id), std::make_pair(std::string("gamma"), 9u));
  EXPECT_EQ(Answer(c, offset + 1), std::make_pair(std::string("one"), kNone));
  ASSERT_FALSE(merge->ClearMerges());
  EXPECT_EQ(merged->GetState(), kCbMatcherStateIdle);
  EXPECT_EQ(c->GetDpId(), VX_DPID_CBMATCHER) << "the slot's matcher stays";
  ASSERT_FALSE(HostOf(c)->ClearCtx("names"));
  grammar->DecRefCount();
  inSlot->DecRefCount();
  merged->DecRefCount();
  c->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// A matcher that cannot be connected leaves the host as it was: loaded on
// a recognizer (its state is the error's), and under a host that has
// neither strings nor ids (the matcher advertises its ids always).
TEST_F(CbMatcherGuestTest, RefusedMatchersLeaveTheHostAsItWas) {
  FstContext* c = Host(1);
  const uint32_t own = c->GetNbrStrings(), dpId = c->GetDpId();
  CbMatcherContext* m = Matcher();
  ASSERT_FALSE(m->NotifyLoaded(nullptr));
  EXPECT_EQ(HostOf(c)->SetCtx("names", m).Kind(), uint32_t(VX_ERRKIND_STATE));
  EXPECT_EQ(err_LastInfo().stateId, kCbMatcherStateLoaded);
  EXPECT_EQ(HostOf(c)->GetNbrGuestCtxs(), 0u);
  EXPECT_EQ(c->GetNbrStrings(), own);
  EXPECT_EQ(c->GetDpId(), dpId);
  ASSERT_FALSE(m->NotifyUnloaded(nullptr));
  EXPECT_EQ(m->GetState(), kCbMatcherStateIdle);
  c->DecRefCount();

  GrammarPlan bare = SlotGrammar(a, model.model, 1);
  bare.words.clear();
  FstContext* plain = LoadGrammarContext(a, model.model, GrammarStreamBytes(a, model.model, bare));
  EXPECT_EQ(HostOf(plain)->SetCtx("names", m).Kind(), uint32_t(VX_ERRKIND_DATA));
  EXPECT_EQ(Text(), "When using no strings and no ids, it must be for both guests and host contexts!");
  EXPECT_EQ(m->GetState(), kCbMatcherStateIdle);
  plain->DecRefCount();
  m->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// Filling a slot with a matcher, asking the host for the matcher's strings
// (copied twice: by the matcher, then by the host) and emptying the slot
// leave nothing behind when any allocation fails.
TEST_F(CbMatcherGuestTest, AllocationFailuresLeaveNothingBehind) {
  const std::vector<uint8_t> hostBytes = GrammarStreamBytes(a, model.model, SlotGrammar(a, model.model, 1));
  const std::vector<uint8_t> matcherBytes = MatcherStream(a, model.model);
  auto reader = [](OOCAllocator& al, const std::vector<uint8_t>& bytes, BinBlockStreamReader** r) {
    return BinBlockStreamReader::CreateFromBuffer(al, al, bytes.data(), uint32_t(bytes.size()), 0, r);
  };
  AllocFailureSweep([&](OOCAllocator& al) -> Error {
    BinBlockStreamReader* r = nullptr;
    VX_TRY(reader(al, hostBytes, &r));
    uint32_t cut = 0;
    FstContext* host = nullptr;
    Error e = FstContext::Create(al, al, model.model, *r, nullptr, nullptr, &cut, &host);
    r->DecRefCount();
    CbMatcherContext* m = nullptr;
    if (!e) e = reader(al, matcherBytes, &r);
    if (!e) {
      e = CbMatcherContext::Create(al, al, model.model, *r, &m);
      r->DecRefCount();
    }
    const uint32_t own = host != nullptr ? host->GetNbrStrings() : 0;
    if (!e) e = HostOf(host)->SetCtx("names", m);
    uint32_t id = 0;
    if (!e) e = m->GetTerminalId("alpha", 7, 0, &id);
    for (uint32_t local : {1u, id}) {
      const char* t = nullptr;
      if (!e) e = host->FetchString(own + local, &t);
      if (!e) e = host->ReturnString(t);
    }
    if (!e) e = HostOf(host)->ClearCtx("names");
    if (m != nullptr) m->DecRefCount();
    if (host != nullptr) host->DecRefCount();
    return e;
  });
}

// Through the public functions, on contexts loaded by vx_CreateCtx.
class CbMatcherGuestApiTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(asr.Start(writer.bytes), VX_OK) << Text(); }
  void TearDown() override { EXPECT_EQ(asr.Stop(), VX_OK); }
  VX_ERROR Load(const std::vector<uint8_t>& bytes, VX_HOBJ* h) { return asr.Load(bytes, h); }
  VX_ERROR LoadWithPool(const std::vector<uint8_t>& bytes, FakeStringPool& pool, VX_HOBJ* h) {
    return asr.LoadWithPool(bytes, pool, h);
  }
  static BaseFstContext* Ctx(VX_HOBJ h) { return static_cast<BaseFstContext*>(vxi_HandleObject(h)); }

  PublicAsr asr;
  LoadedAcMod writer{RecognizerTinyAcMod(kFxLdaSectionId)};
  OOCAllocator& a = writer.heap.Allocator();
};

// Slots and merges hold their guests: the matcher handles close first, the
// host still answers for them, and closing the host frees everything.
TEST_F(CbMatcherGuestApiTest, ClosedMatcherHandlesLeaveNoDanglingGuest) {
  const std::vector<uint8_t> matcher = MatcherStream(a, writer.model);
  const std::vector<uint8_t> grammar = GrammarStreamBytes(a, writer.model, SlotGrammar(a, writer.model, 1));
  const size_t before = asr.fx.heap.LiveBlocks();
  VX_HOBJ hHost{}, hSlot{}, hMerged{};
  ASSERT_EQ(Load(grammar, &hHost), VX_OK) << Text();
  ASSERT_EQ(Load(matcher, &hSlot), VX_OK) << Text();
  ASSERT_EQ(Load(matcher, &hMerged), VX_OK) << Text();
  EXPECT_EQ(vx_ErrorGetKind(vx_MergeCtxMergeCtx(hHost, hMerged)), uint32_t(VX_ERRKIND_DATA));
  EXPECT_EQ(Text(), "hGuestCtx, has different decoder!");
  ASSERT_EQ(vx_HostCtxSetCtx(hHost, "names", hSlot), VX_OK) << Text();
  ASSERT_EQ(vx_MergeCtxMergeCtx(hHost, hMerged), VX_OK) << Text();
  // A matcher is no host.
  const char** names = nullptr;
  uint32_t n = 0;
  EXPECT_EQ(vx_ErrorGetKind(vx_HostCtxFetchSlots(hSlot, &names, &n)), uint32_t(VX_ERRKIND_ARG));
  EXPECT_EQ(Text(), "hHostCtx");
  EXPECT_EQ(vx_ObjClose(&hSlot), VX_OK);
  EXPECT_EQ(vx_ObjClose(&hMerged), VX_OK);
  BaseFstContext* host = Ctx(hHost);
  const uint32_t own = 3;
  EXPECT_EQ(host->GetNbrStrings(), own + 2 * kCbMatcherIdCount);
  for (uint32_t offset : {own, own + kCbMatcherIdCount}) {
    const char* t = nullptr;
    ASSERT_FALSE(host->FetchString(offset + 1, &t));
    EXPECT_STREQ(t, "one") << offset;
    ASSERT_FALSE(host->ReturnString(t));
  }
  VX_HOBJ hRec{};
  ASSERT_EQ(vx_CreateRec(asr.hAsr, &hRec), VX_OK) << Text();
  uint32_t can = 0;
  EXPECT_EQ(vx_RecCanAddCtx(hRec, hHost, &can), VX_OK) << Text();
  EXPECT_EQ(can, 1u);
  EXPECT_EQ(vx_ObjClose(&hRec), VX_OK);
  // Closing the host lets both matchers go.
  EXPECT_EQ(vx_ObjClose(&hHost), VX_OK);
  EXPECT_EQ(asr.fx.heap.LiveBlocks(), before);
}

// A matcher stream whose strings are keys of the application's pool loads
// through the decoder factory like the other kinds: its words and its
// terminals answer, it archives keys only and loads again; refused without
// the pool, with a pool that does not know the signature, and when it has
// a pool of its own.
TEST_F(CbMatcherGuestApiTest, MatcherStreamOverTheApplicationsStringPool) {
  GrammarPlan plan = MatcherGrammar();
  plan.words.clear();
  BuilderContext* b = nullptr;
  ASSERT_FALSE(BuildGrammarContext(a, writer.model, plan, &b)) << Text();
  ASSERT_FALSE(b->CreateStringPool(0));
  FakeStringPool pool;
  for (const char* w : {"", "one", "two"}) {
    uint32_t key = 0;
    ASSERT_FALSE(b->AddString(w, &key)) << Text();
    if (pool.strings.size() <= key) pool.strings.resize(key + 1, "?");
    pool.strings[key] = w;
  }
  const std::vector<uint8_t> built = ArchiveToBytes(*b);
  b->DecRefCount();
  const std::vector<BlockSection> sections = StreamSections(a, built);
  // With its own pool (and its dependencies), and without: keys and the
  // application pool's signature.
  auto stream = [&](bool ownPool) {
    return BlockBytes(a, [&](BinBlockStreamWriter& w) {
      uint32_t n = 0;
      for (const BlockSection& s : sections) n += ownPool || s.id != BINBLOCKCONTEXT_SECTIONID_STRINGPOOL;
      EXPECT_FALSE(w.SetBlockType(kCbMatcherContextStream, kCbMatcherContextVersion, n));
      if (ownPool) {
        BinBlockStreamReader* r = nullptr;
        EXPECT_FALSE(BinBlockStreamReader::CreateFromBuffer(a, a, built.data(), uint32_t(built.size()), 0, &r));
        EXPECT_FALSE(r->CopyDependenciesTo(w));
        r->DecRefCount();
      } else {
        uint32_t types[2] = {0, kContextStringPoolDependency};
        const char* texts[2] = {nullptr, "pool-A"};
        writer.model->BorrowDependencyInfo(&types[0], &texts[0]);
        EXPECT_FALSE(w.AddDependencies(types, texts, 2));
      }
      for (const BlockSection& s : sections) {
        if (!ownPool && s.id == BINBLOCKCONTEXT_SECTIONID_STRINGPOOL) continue;
        EXPECT_FALSE(w.WriteWholeSection(s.id, s.version, s.bytes.data(), uint32_t(s.bytes.size())));
      }
    });
  };
  const std::vector<uint8_t> keyed = stream(false), owning = stream(true);
  auto words = [](VX_HOBJ h, uint32_t count) {
    std::vector<std::string> r;
    for (uint32_t id = 0; id < count; ++id) {
      const char* t = nullptr;
      EXPECT_FALSE(Ctx(h)->FetchString(id, &t));
      r.push_back(t != nullptr ? t : "(none)");
      EXPECT_FALSE(Ctx(h)->ReturnString(t));
    }
    return r;
  };

  VX_HOBJ h{};
  ASSERT_EQ(LoadWithPool(keyed, pool, &h), VX_OK) << Text();
  EXPECT_EQ(Ctx(h)->GetDpId(), VX_DPID_CBMATCHER);
  auto* m = static_cast<CbMatcherContext*>(vxi_HandleObject(h));
  EXPECT_EQ(m->GetFirstMatcherId(), 3u);
  EXPECT_EQ(pool.listeners.size(), 1u);
  uint32_t id = 0;
  ASSERT_FALSE(m->GetTerminalId("alpha", 7, 0, &id));
  EXPECT_EQ(words(h, 5), (std::vector<std::string>{"", "one", "two", "alpha", "(none)"}));
  EXPECT_EQ(pool.loans, 0);
  const std::vector<uint8_t> again = ArchiveToBytes(*m);
  bool hasOwnPool = false, hasKeys = false;
  for (const BlockSection& s : StreamSections(a, again)) {
    hasOwnPool = hasOwnPool || s.id == BINBLOCKCONTEXT_SECTIONID_STRINGPOOL;
    hasKeys = hasKeys || s.id == BINBLOCKCONTEXT_SECTIONID_STRINGKEYS;
  }
  EXPECT_FALSE(hasOwnPool);
  EXPECT_TRUE(hasKeys);
  VX_HOBJ back{};
  ASSERT_EQ(LoadWithPool(again, pool, &back), VX_OK) << Text();
  EXPECT_EQ(words(back, 3), (std::vector<std::string>{"", "one", "two"}));
  EXPECT_EQ(vx_ObjClose(&back), VX_OK);
  EXPECT_EQ(vx_ObjClose(&h), VX_OK);
  EXPECT_EQ(pool.listeners.size(), 0u);
  EXPECT_EQ(pool.loans, 0);

  // Its own pool loads without the application's.
  ASSERT_EQ(Load(owning, &h), VX_OK) << Text();
  EXPECT_EQ(words(h, 3), (std::vector<std::string>{"", "one", "two"}));
  EXPECT_EQ(vx_ObjClose(&h), VX_OK);
  EXPECT_EQ(vx_ErrorGetKind(Load(keyed, &h)), uint32_t(VX_ERRKIND_DATA));
  EXPECT_EQ(h.pObj, nullptr);
  FakeStringPool other;
  other.valid = {"pool-B"};
  other.strings = pool.strings;
  EXPECT_EQ(vx_ErrorGetKind(LoadWithPool(keyed, other, &h)), uint32_t(VX_ERRKIND_DATA));
  EXPECT_EQ(Text(), "Buffer not compatible (invalid internal strigpool signature)");
  EXPECT_EQ(vx_ErrorGetKind(LoadWithPool(owning, pool, &h)), uint32_t(VX_ERRKIND_DATA));
  EXPECT_EQ(Text(), "Unexpected internal string pool section exists in the buffer!");
  EXPECT_EQ(h.pObj, nullptr);
  EXPECT_EQ(other.listeners.size(), 0u);
  EXPECT_EQ(pool.listeners.size(), 0u);
}

}  // namespace
}  // namespace orvex

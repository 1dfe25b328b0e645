// Word lists in the slots of a grammar and merged beside it: the host's network reaches the
// list's words through the slot, its ids, strings and user ids come back
// from the list, id ranges are reused only for the last filled slot, a
// filled slot keeps its guest alive, and the public host functions' state
// rules.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "acmod/acmod_test_util.h"
#include "acmod/hmmdict.h"
#include "context/fst/fst_context.h"
#include "context/fst/fst_ctx_merge.h"
#include "context/fst/list_context.h"
#include "context/fst/slot_archive.h"
#include "component/audio_type.h"
#include "decoder/matcher_dp.h"
#include "decoder/scripted_costs.h"
#include "platform/containers/element_array.h"
#include "platform/stream/byte_order.h"
#include "platform/logger.h"
#include "support/block_bytes.h"
#include "support/capture_log.h"
#include "support/fuzz_seed.h"
#include "fst/fst_state.h"
#include "grammar/info/ei_interfaces.h"
#include "orvex/vx_context.h"
#include "support/fst_grammar_stream.h"
#include "support/fst_openfst.h"
#include "support/hmm_codes.h"
#include "support/fst_testkit.h"

namespace orvex {
namespace {

using Outputs = std::set<LabelString>;

class HostTest : public ::testing::Test {
 protected:
  GrammarPlan HostGrammar(uint32_t slots) { return SlotGrammar(a, model.model, slots); }
  FstContext* Host(uint32_t slots) {
    return LoadGrammarContext(a, model.model, GrammarStreamBytes(a, model.model, HostGrammar(slots)));
  }
  ListContext* List(const std::vector<std::pair<const char*, uint32_t>>& words) {
    ListContext* c = nullptr;
    EXPECT_FALSE(ListContext::CreateEmpty(a, a, model.model, 3, 32, &c));
    const uint16_t units[] = {1, 2};
    const VX_TRANSCRIPTION tr{VX_TRANSTYPE_SPEECH_UNITS, units, 4};
    for (const auto& w : words) {
      const VX_GRM_TERMINAL t{w.first, 0, w.second, &tr, 1};
      EngineTransStatus st;
      EXPECT_FALSE(c->AddTermSeq(&t, 1, &st));
    }
    EXPECT_FALSE(c->Commit());
    return c;
  }
  static IHostCtx* HostOf(FstContext* c) {
    void* itf = nullptr;
    EXPECT_FALSE(c->QueryInterface(VX_IID_IHOSTCTX, &itf));
    return static_cast<IHostCtx*>(itf);
  }
  // The sections of a one-slot grammar archived with a list in its slot.
  std::vector<BlockSection> FilledSlotSections() {
    FstContext* c = Host(1);
    ListContext* list = List({{"ab", 21}});
    EXPECT_FALSE(HostOf(c)->SetCtx("names", list));
    EXPECT_FALSE(c->SetParam(VX_FSTCTXPARAM_ARCHIVABLE, 1));
    Error e;
    const std::vector<uint8_t> good = ArchiveToBytes(*c, &e);
    EXPECT_FALSE(e);
    list->DecRefCount();
    c->DecRefCount();
    return e ? std::vector<BlockSection>{} : StreamSections(a, good);
  }
  // A grammar context loaded from the bytes, or the error.
  Error LoadGrammar(const std::vector<uint8_t>& bytes, FstContext** out) {
    BinBlockStreamReader* r = nullptr;
    VX_TRY(BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), uint32_t(bytes.size()), 0, &r));
    uint32_t cut = 0;
    Error e = FstContext::Create(a, a, model.model, *r, nullptr, nullptr, &cut, out);
    r->DecRefCount();
    return e;
  }
  Outputs Searched(FstContext* c) {
    Error e;
    FST* fst = c->BorrowAndResetFst(&e);
    EXPECT_FALSE(e) << LastText();
    Outputs out;
    if (fst != nullptr)
      for (const auto& p : EnumeratePaths(BuildFst(a, ReachableFst(fst, true)).Get())) out.insert(p.first.second);
    return out;
  }

  LoadedAcMod model;
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
};

TEST_F(HostTest, AGrammarWithoutSlotsRefusesGuests) {
  GrammarPlan g = HostGrammar(0);
  g.startRules = {{"main", 0xFFFFFFFFu}};
  FstContext* c = LoadGrammarContext(a, model.model, GrammarStreamBytes(a, model.model, g));
  IHostCtx* host = HostOf(c);
  ListContext* list = List({{"x", 5}});
  EXPECT_EQ(host->SetCtx("names", list).Kind(), uint32_t(VX_ERRKIND_ARG));
  EXPECT_STREQ(err_LastInfo().text, "szSlotName, no slots defined");
  EXPECT_EQ(host->ClearCtx("names").Kind(), uint32_t(VX_ERRKIND_ARG));
  const char** names = nullptr;
  uint32_t n = 9;
  ASSERT_FALSE(host->FetchSlots(&names, &n));
  EXPECT_EQ(n, 0u);
  ASSERT_FALSE(host->ReturnSlots(names));
  EXPECT_EQ(Searched(c), (Outputs{{2}})) << "state 1 leads nowhere without a guest";
  list->DecRefCount();
  c->DecRefCount();
  // Without grammar information there is no host.
  FstContext* plain = LoadGrammarContext(a, model.model, GrammarStreamBytes(a, model.model, HostGrammar(0)));
  void* itf = nullptr;
  EXPECT_TRUE(plain->QueryInterface(VX_IID_IHOSTCTX, &itf));
  plain->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// The matcher decoder looks through the guests of a real host for its
// matcher guest (through the host interface of the host decorator): a host
// whose slot holds a word list has none, which is the argument error.
TEST_F(HostTest, AMatcherDecoderFindsNoMatcherAmongARealHostsGuests) {
  FstContext* c = Host(1);
  ListContext* list = List({{"ab", 21}});
  ASSERT_FALSE(HostOf(c)->SetCtx("names", list)) << LastText();
  ScriptedCosts costs;
  const DistCalcFunc dcf = costs.Funcs();
  ElementArray* frames = nullptr;
  ASSERT_FALSE(ElementArray::Create(a, a, 8, 28, &frames));
  AudioType* type = nullptr;
  ASSERT_FALSE(AudioType::Create(a, a, &type));
  ASSERT_FALSE(type->SetTypeSamples(16000, 10));
  MatcherDp* dp = nullptr;
  EXPECT_EQ(MatcherDp::Create(a, a, nullptr, type, c, &dcf, frames, &dp).Kind(), uint32_t(VX_ERRKIND_ARG));
  EXPECT_EQ(dp, nullptr);
  type->DecRefCount();
  ElementArray::Delete(frames);
  ASSERT_FALSE(HostOf(c)->ClearCtx("names"));
  list->DecRefCount();
  c->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST_F(HostTest, AFilledSlotIsSearchedAndAnswersForItsGuest) {
  FstContext* c = Host(1);
  IHostCtx* host = HostOf(c);
  EXPECT_EQ(host->GetNbrSlots(), 1u);
  const uint32_t own = c->GetNbrStrings();
  ListContext* list = List({{"ab", 21}, {"ba", 22}});
  EXPECT_EQ(host->SetCtx("unknown", list).Kind(), uint32_t(VX_ERRKIND_ARG));
  EXPECT_STREQ(err_LastInfo().text, "szSlotName");
  EXPECT_EQ(list->GetState(), kListCtxStateCommitted0) << "a refused fill leaves the guest alone";
  ASSERT_FALSE(host->SetCtx("names", list)) << LastText();
  EXPECT_EQ(list->GetState(), kListCtxStateConnected);
  EXPECT_EQ(host->GetNbrGuestCtxs(), 1u);
  EXPECT_EQ(host->BorrowGuestCtx(0), static_cast<IGuestCtx*>(list));
  EXPECT_EQ(c->GetNbrStrings(), own + 3) << "the list's three entries follow the host's";
  // The list's words through the slot; "two" beside them.
  const int32_t ab = int32_t(own + 1), ba = int32_t(own + 2);
  EXPECT_EQ(Searched(c), (Outputs{{1, ab}, {1, ba}, {2}}));
  const char* text = nullptr;
  ASSERT_FALSE(c->FetchString(uint32_t(ab), &text));
  EXPECT_STREQ(text, "ab");
  ASSERT_FALSE(c->ReturnString(text));
  ASSERT_FALSE(c->FetchString(1, &text));
  EXPECT_STREQ(text, "one");
  ASSERT_FALSE(c->ReturnString(text));
  uint32_t high = 0, low = 0;
  ASSERT_FALSE(c->GetUserID(uint32_t(ba), &high, &low));
  EXPECT_EQ(low, 22u);
  // The guest cannot change or go while it fills the slot.
  EXPECT_EQ(list->Commit().Kind(), uint32_t(VX_ERRKIND_STATE));
  EXPECT_EQ(list->CanDestroy().Kind(), uint32_t(VX_ERRKIND_STATE));
  // Loading the host loads the guest too.
  ASSERT_FALSE(c->NotifyLoaded(nullptr));
  EXPECT_EQ(list->GetState(), kListCtxStateLoaded);
  ASSERT_FALSE(c->NotifyUnloaded(nullptr));
  EXPECT_EQ(list->GetState(), kListCtxStateConnected);
  ASSERT_FALSE(host->ClearCtx("names"));
  EXPECT_EQ(list->GetState(), kListCtxStateCommitted0);
  EXPECT_EQ(Searched(c), (Outputs{{2}}));
  EXPECT_EQ(c->GetNbrStrings(), own);
  list->DecRefCount();
  c->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// The host's network against OpenFst: a filled slot is fstreplace of the
// slot by the guest, a merged guest fstunion with the grammar, each with
// the guest's labels moved by its offsets; loops and weights included.
TEST_F(HostTest, SlotAndMergeEqualOpenFstReplaceAndUnion) {
  FstContext* c = Host(1);
  const uint32_t own = c->GetNbrStrings();
  ListContext* list = List({{"ab", 21}, {"ba", 22}});
  Error e;
  HmmCodes codes;
  const FstDesc guest = ReachableFst(list->BorrowAndResetFst(&e));
  ASSERT_FALSE(e);
  const FstDesc moved = codes.Recode(guest, *list->BorrowHmmDict(), int32_t(own));
  const FstDesc misplaced = codes.Recode(guest, *list->BorrowHmmDict(), int32_t(own) + 1);
  // The grammar as planned, its slot (state 1 to 2) as a nonterminal arc.
  constexpr int32_t kSlot = 1000;
  FstDesc grammar = HostGrammar(0).fst;
  FstDesc root = grammar;
  root.arcs.push_back({1, 2, FSTEpsilonId, kSlot, 0});
  root = codes.Recode(root, *c->BorrowHmmDict(), 0);
  grammar = codes.Recode(grammar, *c->BorrowHmmDict(), 0);

  ASSERT_FALSE(HostOf(c)->SetCtx("names", list)) << LastText();
  FstDesc filled = codes.Recode(ReachableFst(c->BorrowAndResetFst(&e)), *c->BorrowHmmDict(), 0);
  EXPECT_TRUE(openfst::SameRelation(filled, openfst::Replace(root, kSlot, moved))) << DescribeFst(filled);
  // The oracle tells a wrong offset apart.
  EXPECT_FALSE(openfst::SameRelation(filled, openfst::Replace(root, kSlot, misplaced)));
  ASSERT_FALSE(HostOf(c)->ClearCtx("names"));

  void* itf = nullptr;
  ASSERT_FALSE(c->QueryInterface(VX_IID_IMERGECTX, &itf));
  IMergeCtx* merge = static_cast<IMergeCtx*>(itf);
  ASSERT_FALSE(merge->MergeCtx(list)) << LastText();
  FstDesc merged = codes.Recode(ReachableFst(c->BorrowAndResetFst(&e)), *c->BorrowHmmDict(), 0);
  EXPECT_TRUE(openfst::SameRelation(merged, openfst::Union(grammar, moved))) << DescribeFst(merged);
  EXPECT_FALSE(openfst::SameRelation(merged, openfst::Union(grammar, misplaced)));
  ASSERT_FALSE(merge->ClearMerges());
  list->DecRefCount();
  c->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST_F(HostTest, OnlyTheLastRangeIsGivenOutAgain) {
  FstContext* c = Host(3);
  IHostCtx* host = HostOf(c);
  const uint32_t own = c->GetNbrStrings();
  ListContext* l1 = List({{"a", 1}});
  ListContext* l2 = List({{"b", 2}, {"c", 3}});
  ListContext* l3 = List({{"d", 4}});
  HostSlotInfo info{};
  ASSERT_FALSE(host->SetCtx("names", l1));
  ASSERT_FALSE(host->SetCtx("more", l2));
  // Ids from 10: the start rule 10, then "names" 11, "more" 12, "third" 13.
  ASSERT_FALSE(host->FillSlotInfo(12, &info));
  EXPECT_EQ(info.idOffset, own + 2);
  // Emptying the last filled slot gives its range back.
  ASSERT_FALSE(host->ClearCtx("more"));
  ASSERT_FALSE(host->SetCtx("third", l3));
  ASSERT_FALSE(host->FillSlotInfo(13, &info));
  EXPECT_EQ(info.idOffset, own + 2);
  EXPECT_EQ(info.guest, static_cast<IGuestCtx*>(l3));
  // Emptying an earlier one leaves its range free for good.
  ASSERT_FALSE(host->ClearCtx("names"));
  ASSERT_FALSE(host->SetCtx("more", l2));
  ASSERT_FALSE(host->FillSlotInfo(12, &info));
  EXPECT_EQ(info.idOffset, own + 4);
  const char* text = nullptr;
  ASSERT_FALSE(c->FetchString(own + 4 + 2, &text));
  EXPECT_STREQ(text, "c");
  ASSERT_FALSE(c->ReturnString(text));
  ASSERT_FALSE(host->FillSlotInfo(11, &info));
  EXPECT_EQ(info.guest, nullptr);
  ASSERT_FALSE(host->FillSlotInfo(99, &info));
  EXPECT_EQ(info.guest, nullptr);
  for (ListContext* l : {l1, l2, l3}) l->DecRefCount();
  c->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST_F(HostTest, AFilledSlotKeepsItsGuestAlive) {
  FstContext* c = Host(1);
  ListContext* list = List({{"ab", 21}});
  ASSERT_FALSE(HostOf(c)->SetCtx("names", list));
  // The application lets its reference go; the slot's keeps the list.
  list->DecRefCount();
  EXPECT_EQ(Searched(c).size(), 2u);
  const char* text = nullptr;
  ASSERT_FALSE(c->FetchString(c->GetNbrStrings() - 1, &text));
  EXPECT_STREQ(text, "ab");
  ASSERT_FALSE(c->ReturnString(text));
  // Emptying the slot (or closing the host) releases it.
  ASSERT_FALSE(HostOf(c)->ClearCtx("names"));
  c->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST_F(HostTest, GuestsAreCheckedBeforeTheyFill) {
  FstContext* c = Host(1);
  IHostCtx* host = HostOf(c);
  uint32_t can = 7;
  ASSERT_FALSE(host->CanSetCtx(c, &can));
  EXPECT_EQ(can, 0u) << "itself";
  EXPECT_EQ(host->SetCtx("names", c).Kind(), uint32_t(VX_ERRKIND_ARG));
  EXPECT_STREQ(err_LastInfo().text, "hGuestCtx, can not embed itself.");
  ListContext* plain = nullptr;
  ASSERT_FALSE(ListContext::CreateEmpty(a, a, model.model, 0, 32, &plain));
  // A list without strings: the host has strings.
  ASSERT_FALSE(host->CanSetCtx(plain, &can));
  EXPECT_EQ(can, 0u);
  ListContext* list = List({{"x", 1}});
  ASSERT_FALSE(host->CanSetCtx(list, &can));
  EXPECT_EQ(can, 1u);
  plain->DecRefCount();
  list->DecRefCount();
  c->DecRefCount();
}

// Each reason for refusing a guest is logged once on the context's logger
// (which the host and merge members follow), and only when asked with an
// answer to fill; a failing log ends the check with its error.
TEST_F(HostTest, RefusalsAreLoggedOnTheContextsLogger) {
  CaptureLog cap;
  LogSink sink;
  sink.output = cap.Output();
  sink.allEnabled = true;
  EventLogger* logger = nullptr;
  ASSERT_FALSE(EventLogger::Create(a, "Ctx", &sink, &logger));
  FstContext* c = Host(1);
  c->SetLogger(logger);
  EXPECT_EQ(logger->GetRefCount(), 4u) << "the context, its host and merge members";
  // A list on another model without strings or ids fails two checks of the
  // host and three of the merge.
  TinyAcModBuilder otherModel;
  otherModel.version = "another-model";
  LoadedAcMod other(otherModel);
  ListContext* stranger = nullptr;
  ASSERT_FALSE(ListContext::CreateEmpty(a, a, other.model, 0, 32, &stranger));
  uint32_t can = 7;
  ASSERT_FALSE(HostOf(c)->CanSetCtx(stranger, &can));
  EXPECT_EQ(can, 0u);
  EXPECT_EQ(cap.Lines(), (std::vector<std::string>{
                             "Ctx: Wrong buffers, acmod versions do not match.",
                             "Ctx: When using no strings and no ids, it must be for both guests and host contexts."}));
  cap.Clear();
  void* itf = nullptr;
  ASSERT_FALSE(c->QueryInterface(VX_IID_IMERGECTX, &itf));
  IMergeCtx* merge = static_cast<IMergeCtx*>(itf);
  ASSERT_FALSE(merge->CanMergeCtx(stranger, &can));
  EXPECT_EQ(can, 0u);
  EXPECT_EQ(cap.Lines(), (std::vector<std::string>{
                             "Ctx: Wrong buffers, acmod versions do not match.", "Ctx: Guest context has no strings.",
                             "Ctx: When using no strings and no ids, it must be for both guests and host contexts."}));
  cap.Clear();
  // Without an answer to fill the first refusal is the error, not logged.
  EXPECT_EQ(HostOf(c)->CanSetCtx(stranger, nullptr).Kind(), uint32_t(VX_ERRKIND_DATA));
  EXPECT_STREQ(err_LastInfo().text, "Wrong buffers, acmod versions do not match!");
  EXPECT_EQ(merge->CanMergeCtx(c, nullptr).Kind(), uint32_t(VX_ERRKIND_ARG));
  EXPECT_EQ(cap.Text(), "");
  ASSERT_FALSE(HostOf(c)->CanSetCtx(c, &can));
  EXPECT_EQ(cap.Lines(), (std::vector<std::string>{"Ctx: Guest context is the same as host context."}));
  cap.Clear();
  cap.SetFailing(true);
  EXPECT_EQ(merge->CanMergeCtx(stranger, &can).Kind(), uint32_t(VX_ERRKIND_CALLBACK));
  cap.SetFailing(false);
  // A context without a logger logs nothing.
  c->SetLogger(nullptr);
  EXPECT_EQ(logger->GetRefCount(), 1u);
  ASSERT_FALSE(HostOf(c)->CanSetCtx(stranger, &can));
  EXPECT_EQ(can, 0u);
  EXPECT_EQ(cap.Text(), "");
  c->SetLogger(logger);
  stranger->DecRefCount();
  c->DecRefCount();
  EXPECT_EQ(logger->GetRefCount(), 1u);
  logger->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// The names of a grammar guest's rules come back from the host under the
// guest's rule ids moved by its rule-id offset, in a slot and merged, and
// go when the guest goes.
TEST_F(HostTest, GuestRuleNamesAreTracedToTheirGuest) {
  FstContext* c = Host(1);
  GrammarPlan g = SmallGrammar();
  g.activatables = {{"cmd", {0}}};  // rule id 10
  g.startRules = {{"top", 0}};
  FstContext* guest = LoadGrammarContext(a, model.model, GrammarStreamBytes(a, model.model, g));
  ASSERT_NE(guest, nullptr);
  auto rule = [](FstContext* ctx, uint32_t id) {
    IEINameInfo* names = ctx->BorrowEINameInfo();
    if (names == nullptr) return std::string("(no names)");
    const char* grammar = nullptr;
    const char* name = nullptr;
    EXPECT_FALSE(names->FindActivatableRule(id, &grammar, &name));
    return std::string(grammar != nullptr ? grammar : "-") + "/" + (name != nullptr ? name : "-");
  };
  const std::string own = rule(guest, 10);
  ASSERT_NE(own, "-/-");
  const std::string none = rule(c, 10);
  ASSERT_FALSE(HostOf(c)->SetCtx("names", guest)) << LastText();
  HostSlotInfo info{};
  ASSERT_FALSE(HostOf(c)->FillSlotInfo(11, &info));
  ASSERT_NE(info.ruleOffset, 0u);
  EXPECT_EQ(rule(c, 10 + info.ruleOffset), own);
  EXPECT_EQ(rule(c, 10), none) << "the host's own ids stay its own";
  ASSERT_FALSE(HostOf(c)->ClearCtx("names"));
  EXPECT_EQ(rule(c, 10 + info.ruleOffset), "-/-");

  void* itf = nullptr;
  ASSERT_FALSE(c->QueryInterface(VX_IID_IMERGECTX, &itf));
  IMergeCtx* merge = static_cast<IMergeCtx*>(itf);
  const uint32_t firstRule = c->Head()->GetMaxRuleID();
  ASSERT_FALSE(merge->MergeCtx(guest)) << LastText();
  const uint32_t offset = (firstRule & ~0x40000000u) + 1;
  EXPECT_EQ(rule(c, 10 + offset), own);
  ASSERT_FALSE(merge->ClearMerges());
  EXPECT_EQ(rule(c, 10 + offset), "-/-");
  guest->DecRefCount();
  c->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST_F(HostTest, AMergedListIsAnAlternativeToTheGrammar) {
  FstContext* c = Host(1);
  void* itf = nullptr;
  ASSERT_FALSE(c->QueryInterface(VX_IID_IMERGECTX, &itf));
  IMergeCtx* merge = static_cast<IMergeCtx*>(itf);
  const uint32_t own = c->GetNbrStrings();
  ListContext* list = List({{"ab", 21}});
  EXPECT_EQ(merge->MergeCtx(c).Kind(), uint32_t(VX_ERRKIND_ARG));
  EXPECT_STREQ(err_LastInfo().text, "hGuestCtx, can not merge itself.");
  ASSERT_FALSE(merge->MergeCtx(list)) << LastText();
  EXPECT_EQ(merge->GetNbrMergedCtxs(), 1u);
  EXPECT_EQ(merge->BorrowMergedCtx(0), static_cast<IGuestCtx*>(list));
  EXPECT_EQ(merge->BorrowMergedCtx(1), nullptr);
  EXPECT_EQ(list->GetState(), kListCtxStateConnected);
  // The union: the grammar's "two" and the list's word, shifted; the list's
  // silence loop at its start becomes an arc of the union's start, its
  // word 0 (silence) left as it is.
  EXPECT_EQ(Searched(c), (Outputs{{2}, {int32_t(own + 1)}, {0, int32_t(own + 1)}}));
  const char* text = nullptr;
  ASSERT_FALSE(c->FetchString(own + 1, &text));
  EXPECT_STREQ(text, "ab");
  ASSERT_FALSE(c->ReturnString(text));
  uint32_t high = 0, low = 0;
  ASSERT_FALSE(c->GetUserID(own + 1, &high, &low));
  EXPECT_EQ(low, 21u);
  // The grammar's information is hidden while anything is merged.
  EXPECT_EQ(c->Head()->BorrowIExtInfo(), nullptr);
  list->DecRefCount();  // the merge keeps it
  ASSERT_FALSE(merge->ClearMerges());
  EXPECT_NE(c->Head()->BorrowIExtInfo(), nullptr);
  EXPECT_EQ(c->GetNbrStrings(), own);
  EXPECT_EQ(Searched(c), (Outputs{{2}}));
  c->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// Records the update flags that reach it and passes them on outwards.
class FlagSpy : public FstCtxNullDecorator {
 public:
  FlagSpy(IFstCtxDecorator* inner, IFstCtxDecorator* outer) : FstCtxNullDecorator(inner) { SetNext(outer); }
  Error NotifyUpdate(uint32_t flags) override {
    seen.push_back(flags);
    return FstCtxNullDecorator::NotifyUpdate(flags);
  }
  std::vector<uint32_t> seen;
};

// Merging and clearing tell the context that the FST and the names changed
// (0x05); a guest that needs the FST second pass makes the host use it until
// the merges are cleared; a guest whose choice cannot be read is refused
// before anything changes.
TEST_F(HostTest, MergesNotifyFstAndNamesAndCarryTheSecondPassChoice) {
  FstContext* c = Host(1);
  void* itf = nullptr;
  ASSERT_FALSE(c->QueryInterface(VX_IID_IMERGECTX, &itf));
  IMergeCtx* merge = static_cast<IMergeCtx*>(itf);
  FstCtxMergeDecorator* top = c->BorrowMergeDecorator();
  FlagSpy spy(top, c->BorrowOwnMember());
  ASSERT_FALSE(c->SetParam(VX_CTXPARAM_SECOND_PASS_FST, 0));
  auto hostChoice = [&] {
    uint32_t v = 99;
    EXPECT_FALSE(c->GetParam(VX_CTXPARAM_SECOND_PASS_FST, &v));
    return v;
  };
  ListContext* broken = List({{"ab", 21}});
  ASSERT_FALSE(broken->BorrowParamDB()->RemoveParam(VX_CTXPARAM_SECOND_PASS_FST));
  EXPECT_TRUE(merge->MergeCtx(broken));
  EXPECT_EQ(merge->GetNbrMergedCtxs(), 0u);
  EXPECT_NE(broken->GetState(), kListCtxStateConnected);
  EXPECT_TRUE(spy.seen.empty());

  ListContext* list = List({{"ab", 21}});
  uint32_t guest = 0;
  ASSERT_FALSE(list->GetParam(VX_CTXPARAM_SECOND_PASS_FST, &guest));
  ASSERT_EQ(guest, 2u);
  ASSERT_FALSE(merge->MergeCtx(list)) << LastText();
  EXPECT_EQ(hostChoice(), 2u);
  ASSERT_FALSE(merge->ClearMerges());
  EXPECT_EQ(hostChoice(), 0u);
  EXPECT_EQ(spy.seen, (std::vector<uint32_t>{0x05, 0x05}));
  // A guest that keeps the host's choice leaves it.
  ASSERT_FALSE(list->SetParam(VX_CTXPARAM_SECOND_PASS_FST, 1));
  ASSERT_FALSE(merge->MergeCtx(list)) << LastText();
  EXPECT_EQ(hostChoice(), 0u);
  ASSERT_FALSE(merge->ClearMerges());
  top->SetNext(c->BorrowOwnMember());
  list->DecRefCount();
  broken->DecRefCount();
  c->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// The steps of a merge that can fail come before it changes anything,
// except the making of the union and of the names: a merge that fails at an
// earlier allocation leaves nothing merged and the guest unconnected; one
// that fails later keeps the guest merged, and clearing brings the grammar
// back alone. The same merge succeeds afterwards.
TEST_F(HostTest, AFailedMergeLeavesNothingMergedOrClearsBack) {
  FstContext* c = Host(1);
  void* itf = nullptr;
  ASSERT_FALSE(c->QueryInterface(VX_IID_IMERGECTX, &itf));
  IMergeCtx* merge = static_cast<IMergeCtx*>(itf);
  const Outputs alone = Searched(c);
  ListContext* list = List({{"ab", 21}});
  uint32_t early = 0, late = 0;
  for (uint64_t k = 1;; ++k) {
    heap.FailAt(k);
    Error e = merge->MergeCtx(list);
    const bool failed = heap.FailuresInjected() != 0 && e;
    heap.FailAt(0);
    if (!e) break;
    ASSERT_TRUE(failed) << k;
    if (merge->GetNbrMergedCtxs() == 0) {
      ++early;
      EXPECT_EQ(list->GetState(), kListCtxStateCommitted0) << k;
    } else {
      ++late;
      EXPECT_EQ(merge->GetNbrMergedCtxs(), 1u) << k;
      ASSERT_FALSE(merge->ClearMerges()) << k;
      EXPECT_EQ(list->GetState(), kListCtxStateCommitted0) << k;
    }
    EXPECT_EQ(Searched(c), alone) << k;
  }
  EXPECT_NE(early, 0u);
  EXPECT_NE(late, 0u);
  EXPECT_EQ(merge->GetNbrMergedCtxs(), 1u);
  EXPECT_NE(Searched(c), alone);
  ASSERT_FALSE(merge->ClearMerges());
  list->DecRefCount();
  c->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// A merged guest must have strings and user ids where the host has them:
// a list without either is refused with its own message, one with both
// merges.
TEST_F(HostTest, MergedGuestsNeedTheHostsStringsAndIds) {
  GrammarPlan plan = HostGrammar(1);
  plan.userIds = {0, 5, 6};
  FstContext* c = LoadGrammarContext(a, model.model, GrammarStreamBytes(a, model.model, plan));
  ASSERT_NE(c, nullptr);
  void* itf = nullptr;
  ASSERT_FALSE(c->QueryInterface(VX_IID_IMERGECTX, &itf));
  IMergeCtx* merge = static_cast<IMergeCtx*>(itf);
  ASSERT_TRUE(c->HasStrings());
  ASSERT_TRUE(c->HasUserIDs());
  const uint16_t units[] = {1, 2};
  const VX_TRANSCRIPTION tr{VX_TRANSTYPE_SPEECH_UNITS, units, 4};
  const struct {
    uint32_t kind;  // bit 0 strings, bit 1 user ids
    const char* text;  // null: merges
  } cases[] = {
      {kListKindUserIdTable, "hGuestCtx, guest context has no strings!"},
      {kListKindStrings, "hGuestCtx, guest context has no IDs!"},
      {kListKindStrings | kListKindUserIdTable, nullptr},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.kind);
    ListContext* list = nullptr;
    ASSERT_FALSE(ListContext::CreateEmpty(a, a, model.model, k.kind, 32, &list));
    const VX_GRM_TERMINAL t{"ab", 0, 21, &tr, 1};
    EngineTransStatus st;
    ASSERT_FALSE(list->AddTermSeq(&t, 1, &st)) << LastText();
    ASSERT_FALSE(list->Commit()) << LastText();
    uint32_t can = 7;
    ASSERT_FALSE(merge->CanMergeCtx(list, &can));
    EXPECT_EQ(can, k.text == nullptr ? 1u : 0u);
    const Error e = merge->MergeCtx(list);
    if (k.text == nullptr) {
      EXPECT_FALSE(e) << LastText();
      ASSERT_FALSE(merge->ClearMerges());
    } else {
      EXPECT_EQ(e.Kind(), uint32_t(VX_ERRKIND_DATA));
      EXPECT_STREQ(err_LastInfo().text, k.text);
      EXPECT_EQ(merge->GetNbrMergedCtxs(), 0u);
    }
    list->DecRefCount();
  }
  c->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST_F(HostTest, AGrammarArchivedWithFilledSlotsReloadsWithThemFilled) {
  FstContext* c = Host(2);
  IHostCtx* host = HostOf(c);
  ListContext* list = List({{"ab", 21}, {"ba", 22}});
  ASSERT_FALSE(host->SetCtx("names", list));
  ASSERT_FALSE(host->SetCtx("more", list));
  const Outputs before = Searched(c);
  ASSERT_FALSE(c->SetParam(VX_FSTCTXPARAM_ARCHIVABLE, 1));
  Error e;
  const std::vector<uint8_t> bytes = ArchiveToBytes(*c, &e);
  ASSERT_FALSE(e) << LastText();
  // The fuzz target's input: model size, model, grammar stream.
  std::vector<uint8_t> seed(4 + model.bytes.size() + bytes.size());
  vx_PutU32LE(seed.data(), uint32_t(model.bytes.size()));
  std::memcpy(seed.data() + 4, model.bytes.data(), model.bytes.size());
  std::memcpy(seed.data() + 4 + model.bytes.size(), bytes.data(), bytes.size());
  WriteFuzzSeed("context_slot_archive", "two_slots.bin", seed);
  EXPECT_FALSE(list->BorrowParamDB()->HasParam(VX_FSTCTXPARAM_ARCHIVABLE)) << "the guest's flag is put back";
  EXPECT_EQ(list->GetState(), kListCtxStateConnected);
  // One guest filling two slots is stored once.
  const std::vector<BlockSection> sections = StreamSections(a, bytes);
  const BlockSection* slots = nullptr;
  for (const BlockSection& s : sections)
    if (s.id == BINBLOCKFSTCONTEXT_SECTIONID_SLOTARCHIVE) slots = &s;
  ASSERT_NE(slots, nullptr);
  std::vector<BlockSection> inner = StreamSections(a, slots->bytes);
  ASSERT_EQ(inner.size(), 2u);
  const std::vector<uint8_t> table = {2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                      'n', 'a', 'm', 'e', 's', 0, 'm', 'o', 'r', 'e', 0};
  EXPECT_EQ(inner[0].id, kSlotArchiveTable);
  EXPECT_EQ(inner[0].bytes, table);
  EXPECT_EQ(inner[1].id, kSlotArchiveContext);
  list->DecRefCount();
  c->DecRefCount();

  FstContext* back = LoadGrammarContext(a, model.model, bytes);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(HostOf(back)->GetNbrGuestCtxs(), 2u);
  EXPECT_EQ(HostOf(back)->BorrowGuestCtx(0), HostOf(back)->BorrowGuestCtx(1));
  EXPECT_EQ(Searched(back), before);
  const char* text = nullptr;
  ASSERT_FALSE(back->FetchString(back->GetNbrStrings() - 1, &text));
  EXPECT_STREQ(text, "ba");
  ASSERT_FALSE(back->ReturnString(text));
  back->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// Merged contexts are stored in the merge archive, one stream per distinct
// guest, and merged again at load: the reloaded grammar searches the same
// words and answers their strings and user ids.
TEST_F(HostTest, AGrammarArchivedWithMergedContextsReloadsWithThemMerged) {
  FstContext* c = Host(1);
  void* itf = nullptr;
  ASSERT_FALSE(c->QueryInterface(VX_IID_IMERGECTX, &itf));
  IMergeCtx* merge = static_cast<IMergeCtx*>(itf);
  ListContext* first = List({{"ab", 21}});
  ListContext* second = List({{"ba", 22}, {"aa", 23}});
  ASSERT_FALSE(merge->MergeCtx(first)) << LastText();
  ASSERT_FALSE(merge->MergeCtx(second)) << LastText();
  const Outputs before = Searched(c);
  const uint32_t strings = c->GetNbrStrings();
  ASSERT_FALSE(c->SetParam(VX_FSTCTXPARAM_ARCHIVABLE, 1));
  Error e;
  const std::vector<uint8_t> bytes = ArchiveToBytes(*c, &e);
  ASSERT_FALSE(e) << LastText();
  EXPECT_EQ(first->GetState(), kListCtxStateConnected);
  const std::vector<BlockSection> sections = StreamSections(a, bytes);
  const BlockSection* merged = nullptr;
  for (const BlockSection& s : sections) {
    EXPECT_NE(s.id, BINBLOCKFSTCONTEXT_SECTIONID_SLOTARCHIVE) << "no slot is filled";
    if (s.id == BINBLOCKFSTCONTEXT_SECTIONID_MERGEARCHIVE) merged = &s;
  }
  ASSERT_NE(merged, nullptr);
  const std::vector<BlockSection> inner = StreamSections(a, merged->bytes);
  ASSERT_EQ(inner.size(), 3u);
  const std::vector<uint8_t> table = {2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
  EXPECT_EQ(inner[0].bytes, table);
  first->DecRefCount();
  second->DecRefCount();
  ASSERT_FALSE(merge->ClearMerges());
  c->DecRefCount();

  FstContext* back = LoadGrammarContext(a, model.model, bytes);
  ASSERT_NE(back, nullptr);
  ASSERT_FALSE(back->QueryInterface(VX_IID_IMERGECTX, &itf));
  EXPECT_EQ(static_cast<IMergeCtx*>(itf)->GetNbrMergedCtxs(), 2u);
  EXPECT_EQ(Searched(back), before);
  ASSERT_EQ(back->GetNbrStrings(), strings);
  const char* text = nullptr;
  ASSERT_FALSE(back->FetchString(strings - 1, &text));
  EXPECT_STREQ(text, "aa");
  ASSERT_FALSE(back->ReturnString(text));
  uint32_t high = 0, low = 0;
  ASSERT_FALSE(back->GetUserID(strings - 1, &high, &low));
  EXPECT_EQ(low, 23u);
  back->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST_F(HostTest, BadSlotArchivesAreRefused) {
  const std::vector<BlockSection> sections = FilledSlotSections();
  ASSERT_FALSE(sections.empty());
  Error e;
  // Rewrites the slot archive's table (and keeps its context streams).
  auto withTable = [&](const std::vector<uint8_t>& table, bool dropContexts) {
    std::vector<BlockSection> s = sections;
    for (BlockSection& b : s) {
      if (b.id != BINBLOCKFSTCONTEXT_SECTIONID_SLOTARCHIVE) continue;
      std::vector<BlockSection> inner = StreamSections(a, b.bytes);
      inner[0].bytes = table;
      if (dropContexts) inner.resize(1);
      b.bytes = BlockBytes(a, kSlotArchiveStream, kSlotArchiveVersion, inner);
    }
    return AssembleStream(a, model.model, s, kFstContextStream20, kFstContextVersion20);
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> table;
    bool dropContexts;
    const char* text;
  } cases[] = {
      {"index beyond the contexts", {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 'n', 0}, false,
       "SlotArchive entry names a context that is not stored"},
      {"more entries than the table holds", {9, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'n', 0}, false,
       "SlotArchive entry count exceeds the table"},
      {"name without its end", {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'n', 'a'}, false,
       "SlotArchive slot name exceeds the table"},
      {"short table", {1, 0, 0}, false, "SlotArchive info table section too short"},
      {"contexts missing", {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'n', 0}, true,
       "Context data for prefilled slot not found in buffer"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::vector<uint8_t> bytes = withTable(k.table, k.dropContexts);
    FstContext* back = nullptr;
    e = LoadGrammar(bytes, &back);
    EXPECT_EQ(e.Kind(), uint32_t(VX_ERRKIND_DATA));
    EXPECT_STREQ(err_LastInfo().text, k.text);
    EXPECT_EQ(back, nullptr);
  }
  // An entry without a context fills nothing.
  const std::vector<uint8_t> none = withTable({1, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 'n', 0}, false);
  FstContext* back = LoadGrammarContext(a, model.model, none);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(HostOf(back)->GetNbrGuestCtxs(), 0u);
  back->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// The slot archive's stream must be of its type and hold its table, once
// and not empty.
TEST_F(HostTest, SlotArchiveStreamNeedsItsTypeAndTable) {
  const std::vector<BlockSection> sections = FilledSlotSections();
  ASSERT_FALSE(sections.empty());
  Error e;
  const char* const kNoTable = "SlotArchive info table section not found in buffer";
  struct Case {
    const char* what;
    std::function<void(std::vector<BlockSection>&)> change;
    uint32_t type;
    const char* text;  // null: loads
  } cases[] = {
      {"as written", [](std::vector<BlockSection>&) {}, kSlotArchiveStream, nullptr},
      {"another block type", [](std::vector<BlockSection>&) {}, kSlotArchiveStream + 1, "Wrong Buffer Type"},
      {"no table", [](std::vector<BlockSection>& in) { in.erase(in.begin()); }, kSlotArchiveStream, kNoTable},
      {"empty table", [](std::vector<BlockSection>& in) { in[0].bytes.clear(); }, kSlotArchiveStream, kNoTable},
      {"table twice", [](std::vector<BlockSection>& in) { in.push_back(in[0]); }, kSlotArchiveStream, kNoTable},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<BlockSection> s = sections;
    for (BlockSection& b : s) {
      if (b.id != BINBLOCKFSTCONTEXT_SECTIONID_SLOTARCHIVE) continue;
      std::vector<BlockSection> inner = StreamSections(a, b.bytes);
      ASSERT_EQ(inner[0].id, kSlotArchiveTable);
      k.change(inner);
      b.bytes = BlockBytes(a, k.type, kSlotArchiveVersion, inner);
    }
    const std::vector<uint8_t> bytes = AssembleStream(a, model.model, s, kFstContextStream20, kFstContextVersion20);
    FstContext* back = nullptr;
    e = LoadGrammar(bytes, &back);
    if (k.text == nullptr) {
      ASSERT_FALSE(e) << LastText();
      EXPECT_EQ(HostOf(back)->GetNbrGuestCtxs(), 1u);
      back->DecRefCount();
      continue;
    }
    EXPECT_EQ(e.Kind(), uint32_t(VX_ERRKIND_DATA));
    EXPECT_STREQ(err_LastInfo().text, k.text);
    EXPECT_EQ(back, nullptr);
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

}  // namespace
}  // namespace orvex

// The decorator chain of the grammar context: its shape per stream
// content, forwarding and notifications, and the syntax-to-search member
// that compiles a word-level syntax FST into the network the decoder sees.
#include <gtest/gtest.h>

#include "acmod/acmod_test_util.h"
#include "context/context_params.h"
#include "context/fst/fst_context.h"
#include "grammar/compiler/fst_compiler.h"
#include "grammar/compiler/fst_transcriptions.h"
#include "grammar_compiler/compiler_support.h"
#include "support/block_bytes.h"
#include "support/fst_grammar_stream.h"

namespace orvex {
namespace {

class ChainTest : public ::testing::Test {
 protected:
  // The sections of the small grammar's stream with its search FST swapped
  // for a word-level syntax FST and its transcription table.
  std::vector<uint8_t> SyntaxStream(const FstDesc& syntax, const std::vector<Labels>& words) {
    std::vector<uint8_t> base = GrammarStreamBytes(a, model.model, SmallGrammar());
    BinBlockStreamReader* r = nullptr;
    EXPECT_FALSE(BinBlockStreamReader::CreateFromBuffer(a, a, base.data(), uint32_t(base.size()), 0, &r));
    Ref<FSTTranscriptions> table = MakeTable(a, words);
    uint8_t* trns = nullptr;
    uint32_t trnsSize = 0;
    EXPECT_FALSE(table->FetchBuffer(&trns, &trnsSize));
    std::vector<uint8_t> out = BlockBytes(a, [&](BinBlockStreamWriter& w) {
      EXPECT_FALSE(w.SetBlockType(kFstContextStream20, kFstContextVersion20, r->GetNbrSections() + 1));
      EXPECT_FALSE(r->CopyDependenciesTo(w));
      for (uint32_t i = 0; i < r->GetNbrSections(); ++i) {
        BinBlockSection s;
        EXPECT_FALSE(r->BorrowSectionAt(i, &s));
        if (s.id == BINBLOCKFSTCONTEXT_SECTIONID_FST) continue;
        EXPECT_FALSE(w.WriteWholeSection(s.id, s.version, s.data, s.size));
      }
      const std::vector<uint8_t> stored = StoredFstBytes(syntax);
      EXPECT_FALSE(w.WriteWholeSection(BINBLOCKFSTCONTEXT_SECTIONID_FSTSYNTAX, kFstContextSectionVersion,
                                       stored.data(), uint32_t(stored.size())));
      EXPECT_FALSE(w.WriteWholeSection(BINBLOCKFSTCONTEXT_SECTIONID_TRANSCRIPTIONS, kFstContextSectionVersion, trns,
                                       trnsSize));
    });
    table->Heap().Free(trns);
    r->DecRefCount();
    return out;
  }
  FstContext* Load(const std::vector<uint8_t>& bytes) {
    return LoadGrammarContext(a, model.model, bytes);
  }

  LoadedAcMod model;
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
};

// Word 1 then word 2, or word 2 alone.
FstDesc WordGrammar() {
  FstDesc d;
  d.initial = 0;
  d.states = {{0, {}}, {1, {}}, {2, {FSTFlagStateIsFinal, 0}}};
  d.arcs = {{0, 1, 1, 1, 0}, {1, 2, 2, 2, 0}, {0, 2, 2, 2, 3}};
  return d;
}
const std::vector<Labels> kWords = {{}, {0, 1}, {2}};

TEST_F(ChainTest, APlainGrammarIsAnsweredByTheContextItself) {
  FstContext* c = Load(GrammarStreamBytes(a, model.model, SmallGrammar()));
  ASSERT_NE(c, nullptr);
  // Only the merge member, outermost in every chain, wraps the context's own.
  EXPECT_EQ(c->Head(), c->BorrowMergeDecorator());
  EXPECT_EQ(c->BorrowMergeDecorator()->BorrowInner(), c->BorrowOwnMember());
  EXPECT_EQ(c->BorrowSyntaxDecorator(), nullptr);
  EXPECT_EQ(c->Head()->BorrowFst(), c->BorrowSearchFst());
  EXPECT_EQ(c->Head()->BorrowFstTranscriptions(), nullptr);
  EXPECT_EQ(c->Head()->GetMaxRuleID(), 1u);
  EXPECT_EQ(c->BorrowIExtInfo(), nullptr);
  // No host or rule-activation member: their ids reach the context's own
  // lookup, which has none.
  void* itf = nullptr;
  EXPECT_TRUE(c->QueryInterface(0x35983BAAu, &itf));
  EXPECT_FALSE(c->QueryInterface(VX_IID_ISTATE, &itf));
  // A notification from the top reaches the context.
  EXPECT_FALSE(c->Head()->NotifyUpdate(kFstCtxUpdateContent));
  c->DecRefCount();
}

TEST_F(ChainTest, NullDecoratorForwardsInwardsAndNotifiesOutwards) {
  FstContext* c = Load(GrammarStreamBytes(a, model.model, SmallGrammar()));
  ASSERT_NE(c, nullptr);
  FstCtxNullDecorator inner(c->BorrowOwnMember());
  FstCtxNullDecorator outer(&inner);
  EXPECT_EQ(c->BorrowOwnMember()->BorrowNext(), &inner);
  EXPECT_EQ(inner.BorrowNext(), &outer);
  EXPECT_EQ(outer.BorrowNext(), nullptr);
  EXPECT_FALSE(outer.NotifyUpdate(kFstCtxUpdateAll));  // nobody outside: nothing to do
  EXPECT_EQ(outer.BorrowFst(), c->BorrowSearchFst());
  EXPECT_EQ(outer.BorrowHmmDict(), c->BaseFstContext::BorrowHmmDict());
  EXPECT_EQ(outer.GetDpId(), VX_DPID_FST);
  EXPECT_EQ(outer.GetNbrStrings(), 3u);
  const char* text = nullptr;
  ASSERT_FALSE(outer.FetchString(1, &text));
  EXPECT_STREQ(text, "one");
  EXPECT_FALSE(outer.NotifyLoaded());
  EXPECT_TRUE(c->IsLoaded());
  EXPECT_FALSE(outer.NotifyUnloaded());
  EXPECT_FALSE(c->IsLoaded());
  EXPECT_EQ(inner.GetDecoratorState(), 0u);
  // The members are the test's: the context's own member points at them
  // until it is released.
  c->BorrowOwnMember()->SetNext(nullptr);
  c->DecRefCount();
}

TEST_F(ChainTest, SyntaxGrammarIsSearchedThroughItsCompiledNetwork) {
  FstContext* c = Load(SyntaxStream(WordGrammar(), kWords));
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->BorrowSyntaxDecorator(), nullptr);
  EXPECT_EQ(c->Head(), c->BorrowMergeDecorator());
  EXPECT_EQ(c->BorrowMergeDecorator()->BorrowInner(), c->BorrowSyntaxDecorator());
  EXPECT_EQ(c->BorrowOwnMember()->BorrowNext(), c->BorrowSyntaxDecorator());
  EXPECT_EQ(c->BorrowSyntaxDecorator()->BorrowNext(), c->BorrowMergeDecorator());
  EXPECT_EQ(c->BorrowMergeDecorator()->BorrowNext(), c->BorrowOwnMember());
  // The outer members never see the syntax FST or its table.
  EXPECT_EQ(c->Head()->BorrowFstTranscriptions(), nullptr);
  EXPECT_NE(c->Head()->BorrowFst(), c->BorrowSyntaxFst());
  EXPECT_EQ(c->BorrowSearchFst(), nullptr);
  uint32_t accuracy = 0;
  ASSERT_FALSE(c->Compute(VX_CTXPARAM_ACCURACY, &accuracy));
  EXPECT_EQ(accuracy, 5000u);

  // The network equals the compiler's over the same grammar and table.
  Ref<FSTBuild> grammar = BuildFst(a, WordGrammar());
  Ref<FSTTranscriptions> table = MakeTable(a, kWords);
  FSTCompiler* direct = nullptr;
  ASSERT_FALSE(FSTCompiler::Create(a, a, grammar.Get(), table.Get(),
                                   FSTWeight(model.model->BorrowLangInfo()->wordTransitionPenalty), &direct));
  Error e;
  FST* searched = c->BorrowAndResetFst(&e);
  ASSERT_FALSE(e) << LastText();
  const PathMap want = EnumeratePaths(direct);
  EXPECT_FALSE(want.empty());
  EXPECT_EQ(EnumeratePaths(searched), want);
  direct->DecRefCount();

  // An FST change notified at the top compiles anew and reaches the
  // context.
  ASSERT_FALSE(c->NotifyLoaded(nullptr));
  ASSERT_FALSE(c->BorrowSyntaxDecorator()->NotifyUpdate(kFstCtxUpdateFst));
  ASSERT_NE(c->Head()->BorrowFst(), nullptr);
  EXPECT_EQ(EnumeratePaths(c->BorrowAndResetFst(&e)), want);
  EXPECT_EQ(c->GetState(), kFstCtxStateLoaded);
  ASSERT_FALSE(c->NotifyUnloaded(nullptr));
  // Archived again, the syntax FST and its table are written back.
  ASSERT_FALSE(c->SetParam(VX_FSTCTXPARAM_ARCHIVABLE, 1));
  const std::vector<uint8_t> again = ArchiveToBytes(*c);
  c->DecRefCount();
  FstContext* back = Load(again);
  ASSERT_NE(back, nullptr);
  EXPECT_NE(back->BorrowSyntaxDecorator(), nullptr);
  EXPECT_EQ(EnumeratePaths(back->BorrowAndResetFst(&e)), want);
  back->DecRefCount();
}

}  // namespace
}  // namespace orvex

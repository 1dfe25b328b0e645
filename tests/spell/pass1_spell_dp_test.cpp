// The first-pass spelling decoder over a spelling context from letters: it
// reports the spelling context, its inner lexical-tree decoder searches the
// context's lexical-tree context, and the spelling builder reaches that
// decoder through it. A context without a lexical-tree context is refused.
#include <gtest/gtest.h>

#include "acmod/acmod_test_util.h"
#include "component/audio_type.h"
#include "component/pools/fastallo.h"
#include "context_tree/tree_context_util.h"
#include "decoder/tree/lextree_dp.h"
#include "platform/containers/element_array.h"
#include "secondpass/lextree_dp_spell_ctx_builder.h"
#include "spell/pass1_spell_context.h"
#include "spell/pass1_spell_dp.h"
#include "support/test_heap.h"

namespace orvex {
namespace {

constexpr uint32_t kFrameBytes = 25;

struct DpKit {
  LoadedAcMod m;
  Pass1SpellContext* ctx = nullptr;
  ElementArray* frames = nullptr;
  AudioType* type = nullptr;
  fastallo blocks{};
  DistCalcFunc dcf{};

  OOCAllocator& A() { return m.heap.Allocator(); }
  // Two letters, or none (which leaves the context without inner contexts).
  explicit DpKit(bool empty = false) {
    Terms t = empty ? Terms({}, {}) : Terms({{{8, {1}}}, {{8, {2}}}}, {"A", "B"}, {1, 2});
    uint32_t status[3];
    EXPECT_FALSE(Pass1SpellContext::CreateFromLetters(A(), A(), m.model, t.terms.data(), t.Count(), status, &ctx))
        << err_LastInfo().text;
    EXPECT_EQ(status[0], empty ? 0u : 1u);
    EXPECT_FALSE(ElementArray::Create(A(), A(), 8, kFrameBytes, &frames));
    EXPECT_FALSE(AudioType::Create(A(), A(), &type));
    EXPECT_FALSE(type->SetTypeSamples(16000, 10));
    fastallo_Init(&blocks, &A(), 1024);
  }
  ~DpKit() {
    fastallo_Terminate(&blocks);
    type->DecRefCount();
    ElementArray::Delete(frames);
    if (ctx != nullptr) ctx->DecRefCount();
  }
};

TEST(Pass1SpellDpTest, ReportsTheSpellingContextAndSearchesItsLexicalTree) {
  DpKit k;
  ASSERT_NE(k.ctx, nullptr);
  IContext* lex = k.ctx->BorrowLexTreeContext();
  ASSERT_NE(lex, nullptr);
  const uint32_t lexRefs = k.ctx->BorrowLexTree()->GetRefCount();
  Pass1SpellDp* dp = nullptr;
  ASSERT_FALSE(Pass1SpellDp::Create(k.A(), k.A(), &k.blocks, k.type, k.ctx, &k.dcf, k.frames, &dp))
      << err_LastInfo().text;
  ASSERT_NE(dp, nullptr);
  EXPECT_EQ(dp->BorrowContext(), static_cast<IContext*>(k.ctx));
  ASSERT_NE(dp->BorrowLexTreeDp(), nullptr);
  EXPECT_EQ(dp->BorrowLexTreeDp()->BorrowContext(), lex);
  EXPECT_EQ(k.ctx->BorrowLexTree()->GetRefCount(), lexRefs + 1) << "the inner decoder holds one";
  EXPECT_EQ(dp->IsInTrailingSilence(), dp->BorrowLexTreeDp()->IsInTrailingSilence());

  // An utterance without frames: no letter sequence, so the builder makes
  // no context and says so with success.
  EXPECT_FALSE(dp->InitNewUtterance(0)) << err_LastInfo().text;
  EXPECT_FALSE(dp->EndUtterance()) << err_LastInfo().text;
  LexTreeDpSpellCtxBuilder* b = nullptr;
  ASSERT_FALSE(LexTreeDpSpellCtxBuilder::Create(k.A(), k.A(), &b));
  EXPECT_FALSE(b->Build(dp, 100)) << err_LastInfo().text;
  EXPECT_EQ(b->BorrowContext(), nullptr);
  EXPECT_EQ(b->BorrowResult(), nullptr);
  // The inner decoder alone is not a spelling pass.
  EXPECT_EQ(b->Build(dp->BorrowLexTreeDp(), 100).Kind(), static_cast<uint32_t>(VX_ERRKIND_INTERNAL));
  EXPECT_EQ(b->Build(nullptr, 100).Kind(), static_cast<uint32_t>(VX_ERRKIND_ARG));
  EXPECT_FALSE(OOC_PlacementDeleteObject(k.A(), b));

  EXPECT_FALSE(OOC_PlacementDeleteObject(k.A(), dp));
  EXPECT_EQ(k.ctx->BorrowLexTree()->GetRefCount(), lexRefs);
}

TEST(Pass1SpellDpTest, ConstructionRefusesAnEmptyContextAndFreesAllOnFailure) {
  {
    DpKit k(true);
    ASSERT_NE(k.ctx, nullptr);
    EXPECT_EQ(k.ctx->BorrowLexTreeContext(), nullptr);
    Pass1SpellDp* dp = reinterpret_cast<Pass1SpellDp*>(&k);
    EXPECT_EQ(Pass1SpellDp::Create(k.A(), k.A(), &k.blocks, k.type, k.ctx, &k.dcf, k.frames, &dp).Kind(),
              static_cast<uint32_t>(VX_ERRKIND_ARG));
    EXPECT_EQ(dp, nullptr);
  }
  DpKit k;
  ASSERT_NE(k.ctx, nullptr);
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    fastallo small{};
    fastallo_Init(&small, &a, 1024);
    Pass1SpellDp* dp = nullptr;
    Error e = Pass1SpellDp::Create(a, a, &small, k.type, k.ctx, &k.dcf, k.frames, &dp);
    if (!e) e = OOC_PlacementDeleteObject(a, dp);
    fastallo_Terminate(&small);
    return e;
  });
}

}  // namespace
}  // namespace orvex

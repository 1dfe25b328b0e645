// The tree context over real pieces: a stream written over a loaded tiny
// model, loaded through vx_CreateCtx onto a model made by vx_CreateAcMod,
// grown through vx_TreeCtxAddTermSeq (phonetic transcriptions through the
// model), archived and reloaded, and added to recognizers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "acmod/acmod_test_util.h"
#include "context/tree/lextree_context.h"
#include "context/tree/tree_context.h"
#include "frontend/fx_config.h"
#include "orvex/vx_acmod.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_context.h"
#include "platform/handle.h"
#include "support/fake_string_pool.h"
#include "platform/stream/byte_order.h"
#include "support/fst_grammar_stream.h"
#include "support/fuzz_seed.h"
#include "support/public_asr.h"
#include "support/recognizer_doubles.h"
#include "tree_context_util.h"

namespace orvex {
namespace {

// Two copies of one tiny model are used side by side: SetUp starts the public engine on one and
// builds a context stream over the other, so a stream written apart must load against the engine's
// model. The tests then drive the context through public handles and look inside it, comparing its
// paths with those Unrolled works out. The string-pool tests turn such a stream into one whose
// strings are in a FakeStringPool, by copying the keyed strings over and dropping the pool
// section. Handles are closed before the engine stops.
TinyAcModBuilder ModelBuilder() {
  // With a 24-row LDA section and 12 ms frames a recognizer accepts the model.
  TinyAcModBuilder b;
  b.frameShift = 192;
  b.replace[kFxLdaSectionId] = TinyLdaSection();
  return b;
}

// Only relabels the pointer from the engine's own VX_TERMINAL to the public one, so the two
// structs must keep the same layout.
const ::VX_TERMINAL* Public(const VX_TERMINAL* t) { return reinterpret_cast<const ::VX_TERMINAL*>(t); }

class TreeContextRealPiecesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model = ModelBuilder().Build();
    ASSERT_EQ(asr.Start(model), VX_OK) << LastText();
    // The same model loaded apart writes the stream: one word with a
    // string and a user id.
    LoadedAcMod writer(ModelBuilder());
    // The writer and its heap last only for this SetUp, so the context has to be released before
    // they go; the stream is a plain byte vector and stays.
    OOCAllocator& a = writer.heap.Allocator();
    TreeContext* ctx = nullptr;
    ASSERT_FALSE(TreeContext::CreateForBuilder(a, a, writer.model, 0, true, &ctx));
    ASSERT_FALSE(ctx->CreateStringPool(kContextFlatStrings));
    // One sequence of one terminal with the units {1, 2}: word 0, string "ab", user id 5. The
    // first test's expected words and paths start with these values.
    AddAll(*ctx, {{{{8, {1, 2}}}}}, {{"ab"}}, {{5}});
    stream = ArchiveToBytes(*ctx);
    ctx->DecRefCount();
    ASSERT_FALSE(stream.empty());
    // The fuzz target's input: model size, model, context stream.
    std::vector<uint8_t> seed(4 + model.size() + stream.size());
    vx_PutU32LE(seed.data(), uint32_t(model.size()));
    std::memcpy(seed.data() + 4, model.data(), model.size());
    std::memcpy(seed.data() + 4 + model.size(), stream.data(), stream.size());
    WriteFuzzSeed("context_tree_stream", "one_word_tree.bin", seed);
  }
  void TearDown() override { EXPECT_EQ(asr.Stop(), VX_OK); }
  VX_ERROR Load(const std::vector<uint8_t>& bytes, VX_HOBJ* h) { return asr.Load(bytes, h); }
  VX_ERROR LoadWithPool(const std::vector<uint8_t>& bytes, FakeStringPool& pool, VX_HOBJ* h) {
    return asr.LoadWithPool(bytes, pool, h);
  }
  // The cast is unchecked, so use it only on handles of a TreeContext; the LexTreeContext test
  // makes its own cast. No reference is added for the returned pointer.
  static TreeContext* Tree(VX_HOBJ h) { return static_cast<TreeContext*>(vxi_HandleObject(h)); }

  PublicAsr asr;
  VX_OBJ& hAsr = asr.hAsr;
  std::vector<uint8_t> model, stream;
};

TEST_F(TreeContextRealPiecesTest, AddsThroughThePublicFunctionArchivesAndReloads) {
  VX_HOBJ hCtx{};
  ASSERT_EQ(Load(stream, &hCtx), VX_OK) << LastText();
  ASSERT_NE(hCtx.pObj, nullptr);
  uint32_t can = 0;
  EXPECT_EQ(vx_CtxHasStrings(hCtx, &can), VX_OK);
  EXPECT_EQ(can, 1u);

  Terms good({{{1, "ab"}, {8, {2, 1}}}, {{1, "ba"}}}, {"ab", "ba"}, {6, 7});
  Terms noOrth({{{1, "ab"}}});
  Terms bare({{}}, {"x"});
  uint32_t status[3];
  struct Case {
    const char* name;
    const VX_TERMINAL* terms;
    uint32_t count;
    uint32_t* status;
    uint32_t kind;
    std::string text;
  } errors[] = {
      {"no status", good.terms.data(), 2, nullptr, VX_ERRKIND_ARG, "pStatus"},
      {"no terminals", nullptr, 2, status, VX_ERRKIND_ARG, "pTerminals"},
      {"no count", good.terms.data(), 0, status, VX_ERRKIND_ARG, "nbrTerminals"},
      {"orthography needed with strings", noOrth.terms.data(), 1, status, VX_ERRKIND_ARG,
       "pTerminals[i].szOrthography"},
  };
  for (const Case& c : errors) {
    EXPECT_EQ(vx_ErrorGetKind(vx_TreeCtxAddTermSeq(hCtx, Public(c.terms), c.count, c.status)), c.kind) << c.name;
    EXPECT_EQ(LastText(), c.text) << c.name;
  }
  // A terminal without transcriptions is named in the status, no error.
  ASSERT_EQ(vx_TreeCtxAddTermSeq(hCtx, Public(bare.terms.data()), 1, status), VX_OK) << LastText();
  // The flag 0 says nothing was added, and the 0 after it is the index of the terminal at fault;
  // kTermNone means no index.
  EXPECT_EQ(std::vector<uint32_t>(status, status + 3), (std::vector<uint32_t>{0, 0, kTermNone}));
  // The refused sequence leaves no word behind, so the next one starts at word 1.
  EXPECT_EQ(Tree(hCtx)->BorrowInfo()->wordCount, 1u);

  ASSERT_EQ(vx_TreeCtxAddTermSeq(hCtx, Public(good.terms.data()), 2, status), VX_OK) << LastText();
  EXPECT_EQ(std::vector<uint32_t>(status, status + 3), (std::vector<uint32_t>{1, kTermNone, kTermNone}));
  TreeContext* ctx = Tree(hCtx);
  // The order matters: Unrolled numbers words by it, giving the loaded sequence word 0 and the
  // added one word 1.
  const Seqs all = {{{{8, {1, 2}}}}, good.seq};
  EXPECT_EQ(TreePaths(*ctx), Unrolled(*ctx, all));
  // One path from the loaded word, and 2 x 1 from the added sequence, whose first terminal has two
  // transcriptions and whose second has one. The count keeps two equal but incomplete sets from
  // passing.
  EXPECT_EQ(TreePaths(*ctx).size(), 1u + 2);

  // Archived and loaded again through the public function.
  std::vector<uint8_t> again = ArchiveToBytes(*ctx);
  VX_HOBJ hBack{};
  ASSERT_EQ(Load(again, &hBack), VX_OK) << LastText();
  // Paths hold HMM ids, so equality also shows that the reloaded dictionary numbers the entries on
  // them as before.
  EXPECT_EQ(TreePaths(*Tree(hBack)), TreePaths(*ctx));
  // Word 0 comes from the stream and words 1 and 2 from the call: the second "ab" is a word of its
  // own, not merged with the first.
  EXPECT_EQ(Strings(*Tree(hBack)), (std::vector<std::string>{"ab", "ab", "ba"}));
  EXPECT_EQ(UserIds(*Tree(hBack)), (std::vector<uint32_t>{5, 6, 7}));

  VX_HOBJ hRec{};
  ASSERT_EQ(vx_CreateRec(hAsr, &hRec), VX_OK) << LastText();
  EXPECT_EQ(vx_RecCanAddCtx(hRec, hBack, &can), VX_OK) << LastText();
  EXPECT_EQ(can, 1u);
  EXPECT_EQ(vx_ObjClose(&hRec), VX_OK);
  EXPECT_EQ(vx_ObjClose(&hBack), VX_OK);
  EXPECT_EQ(vx_ObjClose(&hCtx), VX_OK);
}

// The recognizers are test doubles on a heap of their own and share one trace. The context is held
// by rec1, refused by rec2 and refused for growth, then taken off rec1 and grown. The removal
// comes before the recognizers are released and the handle is closed.
TEST_F(TreeContextRealPiecesTest, OneRecognizerHoldsItAndChangesAreRefusedMeanwhile) {
  VX_HOBJ hCtx{};
  ASSERT_EQ(Load(stream, &hCtx), VX_OK) << LastText();
  TreeContext* ctx = Tree(hCtx);
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  CallTrace trace;
  FakeDynProgFactory factory(&a, &trace);
  FakeDistCalc dist(&trace);
  TestRecognizer* rec1 = nullptr;
  TestRecognizer* rec2 = nullptr;
  ASSERT_FALSE(TestRecognizer::Create(a, &factory, &dist, &trace, &rec1));
  ASSERT_FALSE(TestRecognizer::Create(a, &factory, &dist, &trace, &rec2));
  ASSERT_FALSE(rec1->AddContext(ctx)) << LastText();
  EXPECT_FALSE(ctx->IsReadyToArchive());
  EXPECT_FALSE(ctx->IsReadyForMerge());
  // Only FST contexts go on two recognizers.
  uint32_t can = 1;
  // It starts at 1, so the 0 has to come from the call; asking the question is no error in itself.
  ASSERT_FALSE(rec2->CanAddContext(ctx, &can));
  EXPECT_EQ(can, 0u);
  Error e = rec2->AddContext(ctx);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Kind(), uint32_t(VX_ERRKIND_ARG));
  EXPECT_EQ(LastText(), "hCtx: Only Fst contexts are allowed to be added on multiple recognizers.");
  Terms good({{{1, "ab"}}}, {"ab"});
  uint32_t status[3];
  // The same call with the same arguments succeeds after RemoveContext, which pins the refusal on
  // the recognizer holding the context.
  EXPECT_EQ(vx_ErrorGetKind(vx_TreeCtxAddTermSeq(hCtx, Public(good.terms.data()), 1, status)),
            uint32_t(VX_ERRKIND_STATE_IN_USE));
  ASSERT_FALSE(rec1->RemoveContext(ctx));
  EXPECT_TRUE(ctx->IsReadyToArchive());
  EXPECT_EQ(vx_TreeCtxAddTermSeq(hCtx, Public(good.terms.data()), 1, status), VX_OK) << LastText();
  EXPECT_EQ(status[0], 1u);
  rec1->DecRefCount();
  rec2->DecRefCount();
  EXPECT_EQ(vx_ObjClose(&hCtx), VX_OK);
}

// A stream of a context whose strings live in the application's pool: the
// context's own stream without its pool section, with its keys and the
// pool's signature as a dependency.
std::vector<uint8_t> OverAppPool(OOCAllocator& a, const std::vector<uint8_t>& own) {
  // The change is null and block type and version are 0, so the sections that remain are carried
  // over unchanged. PRONS stands here only to reach the two dependency arguments behind it.
  return Rewrite(a, own, BINBLOCKCONTEXT_SECTIONID_STRINGPOOL, nullptr, 0, 0, BINBLOCKTREECONTEXT_SECTIONID_PRONS,
                 kContextStringPoolDependency, "pool-A");
}

// Puts each (key, text) of a context's owned pool at the same key of the
// application's pool.
void CopyKeys(Context& c, const std::vector<uint32_t>& keys, FakeStringPool& pool) {
  for (uint32_t key : keys) {
    const char* text = nullptr;
    ASSERT_FALSE(c.FetchString(key, &text));
    // Gaps are filled with "?": the key 3 put into an empty pool makes 4 slots, of which 0 to 2
    // hold the filler. A lookup by a wrong key can then show up as "?".
    if (pool.strings.size() <= key) pool.strings.resize(key + 1, "?");
    pool.strings[key] = text;
    ASSERT_FALSE(c.ReturnString(text));
  }
}

bool HasSection(OOCAllocator& a, const std::vector<uint8_t>& bytes, uint32_t id) {
  BinBlockStreamReader* r = nullptr;
  EXPECT_FALSE(BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), uint32_t(bytes.size()), 0, &r));
  const bool has = r->HasSection(id);
  r->DecRefCount();
  return has;
}

TEST_F(TreeContextRealPiecesTest, TreeStreamOverTheApplicationsStringPool) {
  LoadedAcMod writer(ModelBuilder());
  OOCAllocator& a = writer.heap.Allocator();
  TreeContext* own = nullptr;
  ASSERT_FALSE(TreeContext::CreateForBuilder(a, a, writer.model, 0, true, &own));
  ASSERT_FALSE(own->CreateStringPool(0));
  AddAll(*own, {{{{8, {1, 2}}}}, {{{8, {2}}}}}, {{"ab"}, {"b"}}, {{5}, {6}});
  FakeStringPool pool;
  // The keys in the stream are not rewritten, so the application's pool must answer to the same
  // numbers the owned pool used.
  CopyKeys(*own, {own->BorrowStringKeys()->MapID(0), own->BorrowStringKeys()->MapID(1)}, pool);
  const std::vector<uint8_t> ownBytes = ArchiveToBytes(*own);
  own->DecRefCount();
  const std::vector<uint8_t> bytes = OverAppPool(a, ownBytes);

  VX_HOBJ h{};
  ASSERT_EQ(LoadWithPool(bytes, pool, &h), VX_OK) << LastText();
  EXPECT_EQ(Strings(*Tree(h)), (std::vector<std::string>{"ab", "b"}));
  EXPECT_EQ(UserIds(*Tree(h)), (std::vector<uint32_t>{5, 6}));
  // The loaded context registers one listener; after both handles are closed the count must be
  // back at 0.
  EXPECT_EQ(pool.listeners.size(), 1u);
  // A word added now puts its string into the application's pool.
  Terms more({{{8, {2, 1}}}}, {"ba"}, {7});
  uint32_t status[3];
  ASSERT_EQ(vx_TreeCtxAddTermSeq(h, Public(more.terms.data()), 1, status), VX_OK) << LastText();
  EXPECT_EQ(pool.strings.back(), "ba");
  // Archived, it holds keys and the pool's signature, not the strings.
  const std::vector<uint8_t> again = ArchiveToBytes(*Tree(h));
  EXPECT_FALSE(HasSection(a, again, BINBLOCKCONTEXT_SECTIONID_STRINGPOOL));
  EXPECT_TRUE(HasSection(a, again, BINBLOCKCONTEXT_SECTIONID_STRINGKEYS));
  VX_HOBJ back{};
  // Both contexts now use the one pool at the same time, and the word added later is found through
  // its archived key.
  ASSERT_EQ(LoadWithPool(again, pool, &back), VX_OK) << LastText();
  EXPECT_EQ(Strings(*Tree(back)), (std::vector<std::string>{"ab", "b", "ba"}));
  EXPECT_EQ(TreePaths(*Tree(back)), TreePaths(*Tree(h)));
  EXPECT_EQ(vx_ObjClose(&back), VX_OK);
  EXPECT_EQ(vx_ObjClose(&h), VX_OK);
  EXPECT_EQ(pool.listeners.size(), 0u);
  EXPECT_EQ(pool.loans, 0);

  // Refusals: no pool for a stream that needs one; a pool that does not
  // know the signature; a stream with its own pool given an application's.
  EXPECT_EQ(vx_ErrorGetKind(Load(bytes, &h)), uint32_t(VX_ERRKIND_DATA));
  EXPECT_EQ(h.pObj, nullptr);
  FakeStringPool other;
  // The strings are the same and the signature differs, so only the signature can cause the
  // refusal.
  other.valid = {"pool-B"};
  other.strings = pool.strings;
  EXPECT_EQ(vx_ErrorGetKind(LoadWithPool(bytes, other, &h)), uint32_t(VX_ERRKIND_DATA));
  EXPECT_EQ(LastText(), "Buffer not compatible (invalid internal strigpool signature)");
  EXPECT_EQ(vx_ErrorGetKind(LoadWithPool(ownBytes, pool, &h)), uint32_t(VX_ERRKIND_DATA));
  EXPECT_EQ(LastText(), "Internal stringpool buffer exist in the buffer!");
  EXPECT_EQ(h.pObj, nullptr);
  EXPECT_EQ(other.listeners.size(), 0u);
  EXPECT_EQ(pool.listeners.size(), 0u);
}

TEST_F(TreeContextRealPiecesTest, LexTreeStreamOverTheApplicationsStringPool) {
  LoadedAcMod writer(ModelBuilder());
  OOCAllocator& a = writer.heap.Allocator();
  LexTreeContext* own = nullptr;
  ASSERT_FALSE(LexTreeContext::CreateEmptyContextWithSlot(a, a, writer.model, "g", "<s>", 0, true, true, true, &own));
  Terms two({{{8, {1, 2}}}, {{8, {2}}}}, {"ab", "b"}, {5, 6});
  uint32_t status[3];
  ASSERT_FALSE(own->SlotAddTermSeq("g", "<s>", two.terms.data(), 2, status)) << LastText();
  // Every node's text, by node id.
  auto texts = [](LexTreeContext& c) {
    std::vector<std::string> r;
    fsm& g = *c.BorrowFsm();
    for (uint32_t id = 0; id < g.GetNbrNodeIDs(); ++id) {
      const char* s = nullptr;
      EXPECT_FALSE(c.FetchString(g.StringId(*g.GetNode(id)), &s));
      r.push_back(s != nullptr ? s : "?");
      if (s != nullptr) {
        EXPECT_FALSE(c.ReturnString(s));
      }
    }
    return r;
  };
  // One key per node, in node order. A key that occurs twice only makes CopyKeys write the same
  // slot again.
  std::vector<uint32_t> keys;
  for (uint32_t id = 0; id < own->BorrowFsm()->GetNbrNodeIDs(); ++id)
    keys.push_back(own->BorrowFsm()->StringId(*own->BorrowFsm()->GetNode(id)));
  FakeStringPool pool;
  CopyKeys(*own, keys, pool);
  const std::vector<std::string> want = texts(*own);
  const std::vector<uint8_t> bytes = OverAppPool(a, ArchiveToBytes(*own));
  own->DecRefCount();

  VX_HOBJ h{};
  ASSERT_EQ(LoadWithPool(bytes, pool, &h), VX_OK) << LastText();
  LexTreeContext* ctx = static_cast<LexTreeContext*>(vxi_HandleObject(h));
  EXPECT_EQ(texts(*ctx), want);
  // An alternative added now brings its string to the application's pool.
  Terms more({{{8, {2, 1}}}}, {"ba"}, {7});
  ASSERT_FALSE(ctx->SlotAddTermSeq("g", "<s>", more.terms.data(), 1, status)) << LastText();
  EXPECT_EQ(pool.strings.back(), "ba");
  // The new node gets the highest id, so its text comes last.
  EXPECT_EQ(texts(*ctx).back(), "ba");
  const std::vector<uint8_t> again = ArchiveToBytes(*ctx);
  EXPECT_FALSE(HasSection(a, again, BINBLOCKCONTEXT_SECTIONID_STRINGPOOL));
  VX_HOBJ back{};
  ASSERT_EQ(LoadWithPool(again, pool, &back), VX_OK) << LastText();
  EXPECT_EQ(texts(*static_cast<LexTreeContext*>(vxi_HandleObject(back))), texts(*ctx));
  EXPECT_EQ(vx_ObjClose(&back), VX_OK);
  EXPECT_EQ(vx_ObjClose(&h), VX_OK);
  // The keys alone cannot give the strings, so loading without a pool is a data error.
  EXPECT_EQ(vx_ErrorGetKind(Load(bytes, &h)), uint32_t(VX_ERRKIND_DATA));
  EXPECT_EQ(pool.listeners.size(), 0u);
  EXPECT_EQ(pool.loans, 0);
}

}  // namespace
}  // namespace orvex

// The decoder factory's transform for lexical-tree contexts, over a real
// grammar graph and its BNF information: word nodes give the words' names
// and user ids, tag nodes on the paths between them become markers, and the
// first word's outermost null node names the start rule, also on a path
// over more null nodes than the transform's fixed array holds.
#include <map>
#include <string>
#include <vector>

#include "context/tree/fsm.h"
#include "context/tree/fsm_bnf_info.h"
#include "context/tree/ictx_tree.h"
#include "recognizer/dynprog_factory.h"
#include "result/nbest_transforms.h"
#include "result_fixture.h"

namespace orvex {
namespace {

// A lexical-tree context lending a graph and its BNF information.
class GraphContext : public SourceContext, public ICtxLexTree {
 public:
  GraphContext() { dpId = VX_DPID_LEXTREE; }
  void* GetDpInterface() override { return static_cast<ICtxLexTree*>(this); }
  Error FetchString(uint32_t id, const char** text) override {
    auto it = strings.find(id);
    *text = it != strings.end() ? it->second.c_str() : nullptr;
    return kOk;
  }
  hmmdict* BorrowHmmDict() override { return nullptr; }
  lextree* BorrowLexTree() override { return nullptr; }
  fsm* BorrowFsm() override { return graph; }
  fsmbnfinfo* BorrowFsmBnfInfo() override { return info; }
  uint32_t CalcAccuracy() override { return 0; }
  Error ArchiveBinBlockStreamWriter(BinBlockStreamWriter&) override { return err_GenerateErrorInternal(); }
  std::map<uint32_t, std::string> strings;
  fsm* graph = nullptr;
  fsmbnfinfo* info = nullptr;
};

class LexTreeFactoryTransformTest : public ResultFixture {
 protected:
  void SetUp() override {
    ResultFixture::SetUp();
    ASSERT_FALSE(fsm::Create(Mem(), true, true, &ctx.graph));
    ASSERT_FALSE(fsmbnfinfo::Create(Mem(), ctx.graph, &ctx.info));
    ASSERT_FALSE(DynProgFactory::Create(Mem(), Mem(), &factory));
  }
  void TearDown() override {
    EXPECT_FALSE(OOC_PlacementDeleteObject(Mem(), factory));
    fsmbnfinfo::Free(ctx.info);
    fsm::Free(ctx.graph);
    ResultFixture::TearDown();
  }
  // A node with string id 100 + its id; null nodes without a user id.
  fsmnode* Node(bool null, uint32_t userId, const char* text) {
    const uint32_t id = ctx.graph->GetNbrNodeIDs();
    fsmnode* n = nullptr;
    EXPECT_FALSE(ctx.graph->CreateNode(100 + id, null ? kFsmNoUserId : userId, &n));
    if (null) n->word |= kFsmNull;
    if (text != nullptr) ctx.strings[100 + id] = text;
    return n;
  }
  void Follow(fsmnode* from, fsmnode* to) {
    if (to->IsNull()) {
      EXPECT_FALSE(ctx.graph->FollowerListAddNullNode(to, &from->followers));
    } else {
      EXPECT_FALSE(ctx.graph->FollowerListPushBack(to, &from->followers));
    }
  }
  std::string Words(NBestResult* r) {
    NBestHypothesis* h = nullptr;
    EXPECT_FALSE(r->FetchHypothesis(0, &h));
    std::string s;
    for (uint32_t i = 0; i < h->nbrWords; ++i) {
      const NBestWord& w = h->words[i];
      s += (i ? " " : "") + std::string(w.state ? "<" : "") + (w.orthography ? w.orthography : "~") +
           (w.state ? ">" : "") + "#" + std::to_string(int32_t(w.id));
    }
    return s;
  }
  GraphContext ctx;
  DynProgFactory* factory = nullptr;
};

TEST_F(LexTreeFactoryTransformTest, NamesWordsMarksTagsAndFindsTheStartRule) {
  // start -> R (rule entry) -> n2 .. n12 (null chain) -> A -> T (tag) -> B
  fsmnode* start = Node(false, kFsmNoUserId, nullptr);
  ctx.graph->SetStartNode(start);
  fsmnode* prev = start;
  std::vector<fsmnode*> chain;
  for (uint32_t i = 1; i <= 12; ++i) {
    fsmnode* n = Node(true, 0, ("t" + std::to_string(i)).c_str());
    if (i == 5 || i == 9) n->word |= kGraphNodeTag;
    Follow(prev, n);
    chain.push_back(n);
    prev = n;
  }
  fsmnode* a = Node(false, 7, "a");
  Follow(prev, a);
  fsmnode* tag = Node(true, 0, "t14");
  tag->word |= kGraphNodeTag;
  fsmnode* b = Node(false, kFsmNoUserId, "b");
  Follow(a, tag);
  Follow(tag, b);
  ASSERT_FALSE(ctx.info->AddGrammar("g"));
  ASSERT_FALSE(ctx.info->AddActivatableRuleToGrammar("g", "<main>", fsmnodelist{1, {chain[0]}}));

  INBestTransform* t = nullptr;
  ASSERT_FALSE(factory->CreateNBestResultExtraTransform(&ctx, &t)) << err_LastInfo().text;
  ASSERT_NE(t, nullptr);
  NBestResult* r = NewResult(1);
  NBestHypothesis* h = nullptr;
  ASSERT_FALSE(r->AddHypothesis(2, &h));
  h->words[0].id = a->Id();
  h->words[1].id = b->Id();
  ASSERT_FALSE(r->ApplyTransform(t)) << err_LastInfo().text;
  // Tags outermost first; the first word's path passes twelve null nodes.
  EXPECT_EQ(Words(r), "<t5>#-1 <t9>#-1 a#7 <t14>#-1 b#-1");
  ASSERT_FALSE(r->FetchHypothesis(0, &h));
  EXPECT_STREQ(h->grammarName, "g");
  EXPECT_STREQ(h->startRule, "<main>");
  EXPECT_FALSE(OOC_PlacementDeleteObject(Mem(), t->CastToObject()));
  r->DecRefCount();
}

TEST_F(LexTreeFactoryTransformTest, AContextWithoutAGraphHasNoTransform) {
  INBestTransform* t = nullptr;
  fsm* graph = ctx.graph;
  ctx.graph = nullptr;
  Error e = factory->CreateNBestResultExtraTransform(&ctx, &t);
  ctx.graph = graph;
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Kind(), uint32_t(VX_ERRKIND_INTERNAL));
  EXPECT_EQ(t, nullptr);
}

}  // namespace
}  // namespace orvex

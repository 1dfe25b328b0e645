// The first-pass spelling context over a loaded tiny model: the derived
// word-pair network, parameters, rejected letters, archive and reload, and
// the public constructor.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "acmod/acmod_test_util.h"
#include "context/context_params.h"
#include "context/tree/fsm.h"
#include "context_tree/tree_context_util.h"
#include "orvex/vx_acmod.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_context.h"
#include "platform/handle.h"
#include "orvex/vx_spell.h"
#include "platform/stream/byte_order.h"
#include "spell/pass1_spell_context.h"
#include "support/faulty_in.h"
#include "support/test_heap.h"
#include "support/fuzz_seed.h"
#include "support/test_component.h"
#include "support/tiny_acmod.h"

namespace orvex {
namespace {

// Builds a context from the letters on the model's own heap. The caller owns the reference
// returned and must drop it with DecRefCount. A failed creation is recorded here and returns null,
// which is why the tests assert on the pointer before using it.
Pass1SpellContext* FromLetters(LoadedAcMod& m, Terms& t, uint32_t status[3]) {
  OOCAllocator& a = m.heap.Allocator();
  Pass1SpellContext* c = nullptr;
  EXPECT_FALSE(Pass1SpellContext::CreateFromLetters(a, a, m.model, t.terms.data(), t.Count(), status, &c))
      << LastText();
  return c;
}

// The silence's state ids as the model gives them.
std::vector<uint16_t> Silence(LoadedAcMod& m) {
  // The units are passed as a half-open range, so the address of the single silence unit and the
  // address one past it make a sequence of one. The call sets n to the number of ids, and only
  // that part of the buffer is returned.
  const PhoneticTreeInfo* p = m.model->BorrowPhoneticTreeInfo();
  uint16_t out[64], n = 0;
  EXPECT_FALSE(m.model->FillOutStateTransContext(&p->silenceUnit, &p->silenceUnit + 1, p->unknownUnit,
                                                 p->unknownUnit, 3, 64, out, &n, nullptr));
  return std::vector<uint16_t>(out, out + n);
}
// The same lookup for a pronunciation of several units, again with the unknown unit for both
// context arguments, so the expected ids come from the model and not from numbers written into the
// test.
std::vector<uint16_t> States(LoadedAcMod& m, std::vector<uint16_t> units) {
  const PhoneticTreeInfo* p = m.model->BorrowPhoneticTreeInfo();
  uint16_t out[64], n = 0;
  EXPECT_FALSE(m.model->FillOutStateTransContext(units.data(), units.data() + units.size(), p->unknownUnit,
                                                 p->unknownUnit, 3, 64, out, &n, nullptr));
  return std::vector<uint16_t>(out, out + n);
}

// One pronunciation's run in the state dictionary: its ids (the last with
// bit 14) and the word index as two halves, low first.
void AppendRun(std::vector<uint16_t>& d, std::vector<uint16_t> ids, uint32_t word) {
  // Keeps the low 14 bits of an id, so that bit 14 can mark the end of the run. Ids {5, 9} of word
  // 2 become 0x0005, 0x4009, 2, 0.
  for (uint16_t& i : ids) i &= 0x3FFF;
  ids.back() |= 0x4000;
  d.insert(d.end(), ids.begin(), ids.end());
  d.push_back(static_cast<uint16_t>(word));
  d.push_back(static_cast<uint16_t>(word >> 16));
}

// A copy of the arrays of a word-pair context, held by value so that two networks can be compared
// by content although their contexts own separate memory.
struct Network {
  std::vector<uint32_t> syntax, bow;
  std::vector<uint16_t> props, penalties, dict;
  std::vector<uint32_t> map;
};
// Finds the array lengths from the arrays themselves, because both index tables start with W + 1
// heads whose last one closes the table. A wrong head would therefore make these copies run too
// far or stop short.
Network Read(WordPairContext& w) {
  Network n;
  const uint32_t W = w.BorrowInfo()->wordCount;
  const uint32_t* s = w.BorrowSyntax();
  // The head at index W is the end of the last word's follower list and so the length of the whole
  // array: 12 for the five words of the first test.
  n.syntax.assign(s, s + s[W]);
  const uint32_t* b = w.BorrowBeginOfWords();
  // The head at index W points at the entry that holds the dictionary's total length, so the table
  // is one longer than that index: with b[5] = 12 it has 13 entries, and b[12] is the number of
  // 16-bit values in the dictionary.
  const uint32_t bowLen = b[W] + 1;
  n.bow.assign(b, b + bowLen);
  n.props.assign(w.BorrowWordProp(), w.BorrowWordProp() + W);
  n.penalties.assign(w.BorrowWordPenalties(), w.BorrowWordPenalties() + W);
  const uint16_t* d = static_cast<const uint16_t*>(w.BorrowStateDict());
  n.dict.assign(d, d + b[bowLen - 1]);
  for (uint32_t i = 0; i < w.BorrowTranslationIdMap()->GetNbrIDs(); ++i) n.map.push_back(w.BorrowTranslationIdMap()->MapID(i));
  return n;
}

TEST(Pass1SpellContextTest, ThreeLettersGiveTheSilenceLetterSilenceNetwork) {
  LoadedAcMod m;
  // B has two pronunciations.
  Terms t({{{8, {1}}}, {{8, {2}}, {8, {2, 3}}}, {{8, {3}}}}, {"A", "B", "C"}, {1, 2, 3});
  uint32_t status[3];
  Pass1SpellContext* c = FromLetters(m, t, status);
  ASSERT_NE(c, nullptr);
  // The first value is 1 for an accepted list; the other two then stay at 0xFFFFFFFF, as there is
  // no rejected letter to point at.
  EXPECT_EQ(std::vector<uint32_t>(status, status + 3), (std::vector<uint32_t>{1, 0xFFFFFFFFu, 0xFFFFFFFFu}));
  EXPECT_EQ(c->GetDpId(), VX_DPID_PASS1SPELL);
  WordPairContext* w = c->BorrowWordPair();
  ASSERT_NE(w, nullptr);
  // Three letters plus a silence at each end. The second pronunciation of B adds no word, only
  // another run in the dictionary.
  EXPECT_EQ(w->BorrowInfo()->wordCount, 5u);
  const Network n = Read(*w);
  // Six heads, then the follower lists. Word 0 owns entries 6 to 8 and leads to letters 1, 2 and
  // 3; words 1 to 3 own one entry each and lead to the closing silence 4; word 4 has the empty
  // range from 12 to 12.
  EXPECT_EQ(n.syntax, (std::vector<uint32_t>{6, 9, 10, 11, 12, 12, 1, 2, 3, 4, 4, 4}));
  EXPECT_EQ(n.props, (std::vector<uint16_t>{1, 0x82, 0x82, 0x82, 2}));
  EXPECT_EQ(n.penalties, (std::vector<uint16_t>{0, 0, 0, 0, 0}));
  // The state dictionary: silence, A, B twice, C, silence.
  std::vector<uint16_t> dict;
  std::vector<uint32_t> offsets;
  // Notes where a run starts before appending it, since these offsets are the second half of the
  // expected begin-of-word table. The calls must follow word order, with the pronunciations of a
  // word next to each other.
  auto run = [&](std::vector<uint16_t> ids, uint32_t word) {
    offsets.push_back(static_cast<uint32_t>(dict.size()));
    AppendRun(dict, ids, word);
  };
  run(Silence(m), 0);
  run(States(m, {1}), 1);
  run(States(m, {2}), 2);
  run(States(m, {2, 3}), 2);
  run(States(m, {3}), 3);
  run(Silence(m), 4);
  EXPECT_EQ(n.dict, dict);
  // Heads, then one entry per pronunciation, then the total.
  std::vector<uint32_t> bow = {6, 7, 8, 10, 11, 12};
  bow.insert(bow.end(), offsets.begin(), offsets.end());
  bow.push_back(static_cast<uint32_t>(dict.size()));
  EXPECT_EQ(n.bow, bow);
  // Words map to themselves at the ends and to their grammar nodes between.
  ASSERT_EQ(n.map.size(), 5u);
  EXPECT_EQ(n.map[0], 0u);
  EXPECT_EQ(n.map[4], 4u);
  const fsm& g = *c->BorrowLexTree()->BorrowFsm();
  // The node found through the map carries the id that the test gave the letter in its terms, so a
  // recognised word can be traced back to its letter.
  for (uint32_t k = 1; k <= 3; ++k) {
    const fsmnode* node = g.GetNode(n.map[k]);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(g.UserId(*node), k);
  }
  uint32_t acc = 0;
  ASSERT_FALSE(w->GetParam(VX_CTXPARAM_ACCURACY, &acc));
  EXPECT_EQ(acc, kPass1SpellWordPairAccuracy);
  // The word-pair network names the lexical tree it was derived from as its source.
  EXPECT_EQ(w->BorrowSourceIContext(), static_cast<IContext*>(c->BorrowLexTree()));
  c->DecRefCount();
}

TEST(Pass1SpellContextTest, ParametersAreTheLexicalTreeContextsWithSpellingSettings) {
  LoadedAcMod m;
  Terms t({{{8, {1}}}, {{8, {2}}}}, {"A", "B"}, {1, 2});
  uint32_t status[3];
  Pass1SpellContext* c = FromLetters(m, t, status);
  ASSERT_NE(c, nullptr);
  // The plain n-best parameter is hidden. The second-pass one can be read but not set, and its
  // value is fixed at 100.
  EXPECT_FALSE(c->HasParam(VX_CTXPARAM_NBEST));
  uint32_t v = 0;
  ASSERT_FALSE(c->GetParam(VX_CTXPARAM_NBEST_SECOND_PASS, &v));
  EXPECT_EQ(v, 100u);
  EXPECT_EQ(c->SetParam(VX_CTXPARAM_NBEST_SECOND_PASS, 5).Kind(), VX_ERRKIND_NOT_SUPPORTED);
  ASSERT_FALSE(c->GetParam(VX_CTXPARAM_RESULT_TYPE, &v));
  EXPECT_EQ(v, VX_RESULTTYPE_SPELLED_LETTERS);
  ASSERT_FALSE(c->GetFactoryParam(VX_CTXPARAM_RESULT_TYPE, &v));
  EXPECT_EQ(v, VX_RESULTTYPE_SPELLED_LETTERS);
  // The word penalty is the model's spelling one (byte 58), not the plain one.
  ASSERT_FALSE(c->UpdateComputedParam(VX_CTXPARAM_WORD_PENALTY));
  ASSERT_FALSE(c->GetParam(VX_CTXPARAM_WORD_PENALTY, &v));
  const uint8_t* raw = m.model->BorrowLangInfo()->raw;
  // The two bytes are a signed 16-bit number, and the casts extend its sign before the value
  // becomes unsigned: 0xFFEC is -20 and must read as 0xFFFFFFEC, not as 0x0000FFEC.
  EXPECT_EQ(v, static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(vx_GetU16LE(raw + 58)))));
  // Set on the spelling context, read on the lexical-tree one.
  ASSERT_FALSE(c->SetParam(VX_CTXPARAM_TS, 300));
  ASSERT_FALSE(c->BorrowLexTree()->GetParam(VX_CTXPARAM_TS, &v));
  EXPECT_EQ(v, 300u);
  c->DecRefCount();
}

TEST(Pass1SpellContextTest, ARejectedLetterLeavesNoInnerContexts) {
  LoadedAcMod m;
  uint32_t status[3];
  // An empty list is not an error either: creation succeeds, and only the status and the missing
  // inner contexts show that there is nothing to recognise.
  Terms none({}, {});
  Pass1SpellContext* c = FromLetters(m, none, status);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(std::vector<uint32_t>(status, status + 3), (std::vector<uint32_t>{0, 0xFFFFFFFFu, 0xFFFFFFFFu}));
  EXPECT_EQ(c->BorrowLexTreeContext(), nullptr);
  EXPECT_EQ(c->BorrowWordPairContext(), nullptr);
  c->DecRefCount();
  // The second of five has only a transcription the model cannot look up.
  Terms bad({{{8, {1}}}, {{4, "x"}}, {{8, {3}}}, {{8, {1}}}, {{8, {2}}}}, {"A", "B", "C", "D", "E"});
  c = FromLetters(m, bad, status);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(status[0], 0u);
  // The zero-based index of the refused letter, here B. The good letters after it do not rescue
  // the list, which is refused as a whole.
  EXPECT_EQ(status[1], 1u);
  EXPECT_EQ(status[2], 0u);
  EXPECT_EQ(c->BorrowLexTreeContext(), nullptr);
  c->DecRefCount();
}

TEST(Pass1SpellContextTest, ArchiveAndReloadRebuildTheSameNetwork) {
  LoadedAcMod m;
  OOCAllocator& a = m.heap.Allocator();
  Terms t({{{8, {1}}}, {{8, {2}}, {8, {2, 3}}}, {{8, {3}}}}, {"A", "B", "C"}, {1, 2, 3});
  uint32_t status[3];
  Pass1SpellContext* c = FromLetters(m, t, status);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->IsReadyToArchive());
  MemOut out(a);
  BinBlockStreamWriter* w = nullptr;
  // The writer starts without a block type; Archive sets it, and the reader below finds the
  // spelling type and version in the stream.
  ASSERT_FALSE(BinBlockStreamWriter::CreateTypeLess(a, a, out.Stream(), 0, &w));
  ASSERT_FALSE(c->Archive(*w)) << LastText();
  // The stream has to be finished before its bytes are taken.
  ASSERT_FALSE(w->Finish());
  w->DecRefCount();
  const std::vector<uint8_t> bytes = out.Bytes();
  // The fuzz target's input: model size, model, context stream.
  std::vector<uint8_t> seed(4 + m.bytes.size() + bytes.size());
  vx_PutU32LE(seed.data(), uint32_t(m.bytes.size()));
  std::memcpy(seed.data() + 4, m.bytes.data(), m.bytes.size());
  std::memcpy(seed.data() + 4 + m.bytes.size(), bytes.data(), bytes.size());
  WriteFuzzSeed("context_pass1_spell_stream", "three_letters.bin", seed);
  BinBlockStreamReader* r = nullptr;
  ASSERT_FALSE(BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), bytes.size(), 0, &r));
  EXPECT_EQ(r->GetBlockType(), kPass1SpellStream);
  EXPECT_EQ(r->GetVersion(), kPass1SpellVersion);
  Pass1SpellContext* back = nullptr;
  uint32_t cut = 0;
  ASSERT_FALSE(Pass1SpellContext::Create(a, a, m.model, *r, &cut, &back)) << LastText();
  r->DecRefCount();
  // The reader has been released by now, so the reloaded context has to stand without it. It
  // shares the model with the first context, which is what makes the state ids comparable.
  const Network n1 = Read(*c->BorrowWordPair()), n2 = Read(*back->BorrowWordPair());
  EXPECT_EQ(n1.syntax, n2.syntax);
  EXPECT_EQ(n1.bow, n2.bow);
  EXPECT_EQ(n1.props, n2.props);
  EXPECT_EQ(n1.dict, n2.dict);
  EXPECT_EQ(n1.map, n2.map);
  uint32_t v = 0;
  ASSERT_FALSE(back->GetParam(VX_CTXPARAM_NBEST_SECOND_PASS, &v));
  // The spelling settings hold for a reloaded context as well, not only for one made from letters.
  EXPECT_EQ(v, 100u);
  EXPECT_FALSE(back->HasParam(VX_CTXPARAM_NBEST));
  back->DecRefCount();
  // The lexical-tree context's own stream is not a spelling stream.
  MemOut lexOut(a);
  ASSERT_FALSE(BinBlockStreamWriter::CreateTypeLess(a, a, lexOut.Stream(), 0, &w));
  // The inner context writes its own block type. The loader must refuse it by that type, although
  // the grammar inside is the very one that a spelling stream carries.
  ASSERT_FALSE(c->BorrowLexTree()->Archive(*w));
  ASSERT_FALSE(w->Finish());
  w->DecRefCount();
  const std::vector<uint8_t> lexBytes = lexOut.Bytes();
  ASSERT_FALSE(BinBlockStreamReader::CreateFromBuffer(a, a, lexBytes.data(), lexBytes.size(), 0, &r));
  Error e = Pass1SpellContext::Create(a, a, m.model, *r, &cut, &back);
  r->DecRefCount();
  EXPECT_EQ(e.Kind(), VX_ERRKIND_DATA);
  EXPECT_STREQ(err_LastInfo().text, "Wrong Buffer Type");
  c->DecRefCount();
}

// A stored grammar that is not a letter loop (here: a slot without letters)
// is a data error, not a walk through missing lists.
TEST(Pass1SpellContextTest, AStoredGrammarWithoutLettersIsADataError) {
  LoadedAcMod m;
  OOCAllocator& a = m.heap.Allocator();
  LexTreeContext* lex = nullptr;
  ASSERT_FALSE(LexTreeContext::CreateEmptyContextWithSlot(a, a, m.model, "spelling", "<letter>", 0, true, true, true,
                                                          &lex));
  MemOut out(a);
  BinBlockStreamWriter* w = nullptr;
  ASSERT_FALSE(BinBlockStreamWriter::CreateTypeLess(a, a, out.Stream(), 0, &w));
  // Writes the spelling header by hand in front of the lexical tree's content. With a matching
  // type the load gets past the check for a wrong buffer, so the error below comes from the
  // grammar itself.
  ASSERT_FALSE(w->SetBlockType(kPass1SpellStream, kPass1SpellVersion, kPass1SpellSections));
  ASSERT_FALSE(lex->ArchiveDependencies(*w));
  ASSERT_FALSE(lex->ArchiveBinBlockStreamWriter(*w));
  ASSERT_FALSE(w->Finish());
  w->DecRefCount();
  // The bytes are already in the stream, so the source context can go before the load.
  lex->DecRefCount();
  const std::vector<uint8_t> bytes = out.Bytes();
  BinBlockStreamReader* r = nullptr;
  ASSERT_FALSE(BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), bytes.size(), 0, &r));
  Pass1SpellContext* c = nullptr;
  uint32_t cut = 0;
  Error e = Pass1SpellContext::Create(a, a, m.model, *r, &cut, &c);
  r->DecRefCount();
  EXPECT_EQ(e.Kind(), VX_ERRKIND_DATA);
  EXPECT_STREQ(err_LastInfo().text, "spelling grammar is not a letter loop");
  EXPECT_EQ(c, nullptr);
}

TEST(Pass1SpellContextTest, ConstructionLeavesNothingBehindWhenAllocationsFail) {
  LoadedAcMod m;
  Terms t({{{8, {1}}}, {{8, {2}}, {8, {2, 3}}}}, {"A", "B"}, {1, 2});
  // The model and the terms are made outside the lambda and not from its allocator, so the
  // failures hit only the construction of the context. On an error VX_TRY returns at once with
  // nothing to release here, which leaves the clean-up of a half-built context to
  // CreateFromLetters.
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    uint32_t status[3];
    Pass1SpellContext* c = nullptr;
    VX_TRY(Pass1SpellContext::CreateFromLetters(a, a, m.model, t.terms.data(), t.Count(), status, &c));
    c->DecRefCount();
    return kOk;
  }, true);
}

TEST(Pass1SpellContextTest, ThePublicConstructorHandsOutAcceptedContextsOnly) {
  BaseComponentFixture fx;
  VX_OBJ hAsr{}, hAcMod{}, hCtx{};
  ASSERT_EQ(vx_InitAsr(fx.hBase, TestHeap::Interface(), fx.heap.Instance(), &hAsr), VX_OK);
  const std::vector<uint8_t> model = TinyAcModBuilder().Build();
  CountedIn in{{&model, model.size()}};
  ASSERT_EQ(vx_CreateAcMod(hAsr, CountedIn::Funcs(), &in, nullptr, 0, &hAcMod), VX_OK);
  Terms t({{{8, {1}}}, {{8, {2}}}}, {"A", "B"}, {1, 2});
  // The public function takes the public terminal type. The cast relies on the internal terms
  // having the same layout.
  const auto* letters = reinterpret_cast<const ::VX_TERMINAL*>(t.terms.data());
  // Filled with 7, a value that no expected result contains, so an entry left unwritten would show
  // up.
  uint32_t status[3] = {7, 7, 7};
  ASSERT_EQ(vx_CreateSpellCtxFromLetters(hAsr, hAcMod, letters, 2, status, &hCtx), VX_OK) << LastText();
  EXPECT_FALSE(vx_ObjIsNull(hCtx));
  EXPECT_EQ(status[0], 1u);
  EXPECT_EQ(vx_ObjClose(&hCtx), VX_OK);
  Terms bad({{{8, {1}}}, {{4, "x"}}}, {"A", "B"});
  const auto* badLetters = reinterpret_cast<const ::VX_TERMINAL*>(bad.terms.data());
  // Refused letters are not a call error: the result is VX_OK with a null handle, so a caller has
  // to look at the handle or the status and not at the return code alone.
  ASSERT_EQ(vx_CreateSpellCtxFromLetters(hAsr, hAcMod, badLetters, 2, status, &hCtx), VX_OK);
  EXPECT_TRUE(vx_ObjIsNull(hCtx));
  EXPECT_EQ(std::vector<uint32_t>(status, status + 3), (std::vector<uint32_t>{0, 1, 0}));
  // The calls run while the array is being initialised, in the order written, and the loop below
  // only looks at their results. Each row spoils the one argument it names; the last passes the
  // recogniser's handle where an acoustic model belongs.
  struct Case {
    const char* arg;
    VX_ERROR e;
  } cases[] = {
      {"phSpellCtx", vx_CreateSpellCtxFromLetters(hAsr, hAcMod, letters, 2, status, nullptr)},
      {"pStatus", vx_CreateSpellCtxFromLetters(hAsr, hAcMod, letters, 2, nullptr, &hCtx)},
      {"aLetters", vx_CreateSpellCtxFromLetters(hAsr, hAcMod, nullptr, 2, status, &hCtx)},
      {"nbrLetters", vx_CreateSpellCtxFromLetters(hAsr, hAcMod, letters, 0, status, &hCtx)},
      {"hAcMod", vx_CreateSpellCtxFromLetters(hAsr, hAsr, letters, 2, status, &hCtx)},
  };
  for (const Case& c : cases) EXPECT_EQ(vx_ErrorGetKind(c.e), VX_ERRKIND_ARG) << c.arg;
  // A stored spelling context loads through the context functions.
  std::vector<uint8_t> stored;
  {
    // A second copy of the model, used only to produce the bytes. It is gone at the end of the
    // block, so the load below has to work with the model behind hAcMod alone.
    LoadedAcMod m;
    OOCAllocator& a = m.heap.Allocator();
    uint32_t st[3];
    Pass1SpellContext* c = FromLetters(m, t, st);
    ASSERT_NE(c, nullptr);
    MemOut out(a);
    BinBlockStreamWriter* w = nullptr;
    ASSERT_FALSE(BinBlockStreamWriter::CreateTypeLess(a, a, out.Stream(), 0, &w));
    ASSERT_FALSE(c->Archive(*w));
    ASSERT_FALSE(w->Finish());
    w->DecRefCount();
    stored = out.Bytes();
    // Released before the block ends, because the context was allocated on the heap that belongs
    // to m.
    c->DecRefCount();
  }
  CountedIn ctxIn{{&stored, stored.size()}};
  ASSERT_EQ(vx_CreateCtx(hAsr, CountedIn::Funcs(), &ctxIn, nullptr, 0, hAcMod, &hCtx), VX_OK) << LastText();
  // The input stream is finished exactly once.
  EXPECT_EQ(ctxIn.finished, 1);
  EXPECT_EQ(static_cast<Pass1SpellContext*>(vxi_HandleObject(hCtx))->GetDpId(), VX_DPID_PASS1SPELL);
  // The context is closed before its model, and the recogniser component goes last.
  EXPECT_EQ(vx_ObjClose(&hCtx), VX_OK);
  EXPECT_EQ(vx_ObjClose(&hAcMod), VX_OK);
  EXPECT_EQ(vx_ComponentTerminate(&hAsr), VX_OK);
}

}  // namespace
}  // namespace orvex

namespace orvex {
namespace {

// The compiled-grammar path: word nodes that share a follower list give it
// up once (the heap checks that nothing leaks and nothing is freed twice),
// every word node ends up followed by one null node alone, and failed
// allocations leave nothing behind.
TEST(Pass1SpellContextTest, ForTheBuilderTheGrammarBecomesALetterLoop) {
  LoadedAcMod m;
  bool shared = false;
  // Makes a grammar of three words and forces two of them to share a follower list. On success the
  // caller owns the context; on failure nothing is handed out. The sweep at the end runs it again
  // with allocations that fail, so every error path has to release what it holds.
  auto lexWithSharedLists = [&](OOCAllocator& a, LexTreeContext** out) -> Error {
    *out = nullptr;
    LexTreeContext* lex = nullptr;
    VX_TRY(LexTreeContext::CreateEmptyContextWithSlot(a, a, m.model, "g", "<w>", 0, true, true, true, &lex));
    Terms t({{{8, {1}}}, {{8, {2}}}, {{8, {3}}}}, {"A", "B", "C"}, {1, 2, 3});
    uint32_t status[3];
    Error e = kOk;
    // Adds each letter as a word of its own, a sequence of one term, and stops at the first error
    // so that the error is not overwritten.
    for (uint32_t i = 0; !e && i < t.Count(); ++i) e = lex->SlotAddTermSeq("g", "<w>", &t.terms[i], 1, status);
    if (e) {
      lex->DecRefCount();
      return e;
    }
    fsm* g = lex->BorrowFsm();
    std::vector<fsmnode*> words;
    for (uint32_t id = 0; id < g->GetNbrNodeIDs(); ++id) {
      fsmnode* n = g->GetNode(id);
      // What remains are the word nodes: neither null nodes nor the start or stop node. One
      // without followers has no list to share and is left out.
      if (n != nullptr && !n->IsNull() && n != g->StartNode() && n != g->StopNode() && n->followers != nullptr)
        words.push_back(n);
    }
    // The last two word nodes share one list (unless they already do).
    if (words.size() >= 3 && words.back()->followers == words[words.size() - 2]->followers) {
      shared = true;
    } else if (words.size() >= 3) {
      // The node's own list must be freed before the pointer is replaced, since nothing else would
      // lead to it afterwards and it would leak.
      g->FreeFollowerList(words.back()->followers);
      words.back()->followers = words[words.size() - 2]->followers;
      shared = true;
    }
    *out = lex;
    return kOk;
  };
  OOCAllocator& a = m.heap.Allocator();
  LexTreeContext* lex = nullptr;
  ASSERT_FALSE(lexWithSharedLists(a, &lex)) << LastText();
  EXPECT_TRUE(shared) << "two word nodes share a list";
  fsm* g = lex->BorrowFsm();
  uint32_t wordNodes = 0;
  // Has to be taken before CreateForBuilder, which replaces the followers of the word nodes.
  const uint32_t* firstList = nullptr;  // the first word node's: what the loop leads to
  for (uint32_t id = 0; id < g->GetNbrNodeIDs(); ++id) {
    const fsmnode* n = g->GetNode(id);
    if (n == nullptr || n->IsNull() || n == g->StartNode() || n == g->StopNode()) continue;
    if (wordNodes++ == 0) firstList = n->followers;
  }
  ASSERT_GE(wordNodes, 3u);
  Pass1SpellContext* c = nullptr;
  // Takes over the reference to the lexical tree: the test never releases lex itself, and dropping
  // the spelling context below frees both. The sweep relies on the same when the call fails, as it
  // does not release l either.
  ASSERT_FALSE(Pass1SpellContext::CreateForBuilder(a, a, lex, &c)) << LastText();
  // This path only reshapes the grammar; no word-pair network is derived from it.
  EXPECT_EQ(c->BorrowWordPairContext(), nullptr);
  EXPECT_EQ(c->BorrowLexTreeContext(), static_cast<IContext*>(lex));
  void* itf = nullptr;
  EXPECT_FALSE(c->QueryInterface(VX_IID_IARCHIVABLE, &itf));
  const fsmnode* loop = nullptr;
  for (uint32_t id = 0; id < g->GetNbrNodeIDs(); ++id) {
    const fsmnode* n = g->GetNode(id);
    if (n == nullptr || n->IsNull() || n == g->StartNode() || n == g->StopNode()) continue;
    ASSERT_NE(n->followers, nullptr);
    // The first element of a follower list holds the count in its masked bits, and the node ids
    // start at index 1.
    ASSERT_EQ(n->followers[0] & kFslCountMask, 1u);
    const fsmnode* f = g->GetNode(n->followers[1]);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->IsNull());
    if (loop == nullptr) loop = f;
    EXPECT_EQ(f, loop);
  }
  ASSERT_NE(loop, nullptr);
  // Compares pointers, not contents: the loop node takes over the first word node's list itself
  // instead of a copy.
  EXPECT_EQ(loop->followers, firstList);
  uint32_t nbest = 0;
  EXPECT_FALSE(c->CastToIConfig()->GetParam(VX_CTXPARAM_NBEST_SECOND_PASS, &nbest));
  EXPECT_EQ(nbest, kPass1SpellSecondPassNBest);
  c->DecRefCount();

  // Covers the grammar and the conversion together. If the first step fails there is no context
  // yet; if the second fails, s was never handed out.
  AllocFailureSweep([&](OOCAllocator& fa) -> Error {
    LexTreeContext* l = nullptr;
    VX_TRY(lexWithSharedLists(fa, &l));
    Pass1SpellContext* s = nullptr;
    VX_TRY(Pass1SpellContext::CreateForBuilder(fa, fa, l, &s));
    s->DecRefCount();
    return kOk;
  });
}

}  // namespace
}  // namespace orvex

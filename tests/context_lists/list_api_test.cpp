// The public word-list functions over real pieces: a model made by
// vx_CreateAcMod, empty lists from the decoder factory, phonetic terms
// through the model, commits, user ids, a recognizer that takes the list,
// the list's stream loaded back by vx_CreateCtx, and the argument checks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "acmod/acmod_test_util.h"
#include "acmod/hmmdict.h"
#include "context/fst/fst_context.h"
#include "context/fst/list_context.h"
#include "frontend/fx_config.h"
#include "orvex/vx_acmod.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_context.h"
#include "orvex/vx_stream.h"
#include "platform/handle.h"
#include "platform/stream/mem_stream.h"
#include "platform/stream/byte_order.h"
#include "support/faulty_in.h"
#include "support/fuzz_seed.h"
#include "support/fst_grammar_stream.h"
#include "support/test_component.h"
#include "support/tiny_acmod.h"
#include "support/vxfst_run.h"

namespace orvex {
namespace {

// Copies the text of the last error, so it has to be read right after the failing call, before
// another library call can replace that record.
std::string Text() { return err_LastInfo().text; }
uint32_t Kind(VX_ERROR e) { return vx_ErrorGetKind(e); }

// The fixture's model and the one that writes the grammar in the slot test both come from this
// builder, so the grammar's bytes fit the model that later loads them.
TinyAcModBuilder ModelBuilder() { return RecognizerTinyAcMod(kFxLdaSectionId); }

// Gives each test a fresh component handle and model handle. Tests make recognizers and contexts
// from these two and close them on their own, before TearDown closes the model and then ends the
// component.
class ListApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vx_InitAsr(fx.hBase, TestHeap::Interface(), fx.heap.Instance(), &hAsr), VX_OK);
    model = ModelBuilder().Build();
    // The stream reads from the member vector, which also outlives SetUp because the round-trip
    // test copies the same bytes into its fuzz seed.
    FaultyIn in{&model, model.size()};
    ASSERT_EQ(vx_CreateAcMod(hAsr, &FaultyIn::Funcs(), &in, nullptr, 0, &hAcMod), VX_OK) << Text();
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so the model handle may still
    // be null here. The model goes first because it was created from hAsr.
    if (hAcMod.pObj != nullptr) { EXPECT_EQ(vx_ObjClose(&hAcMod), VX_OK); }
    EXPECT_EQ(vx_ComponentTerminate(&hAsr), VX_OK);
  }
  // Uses EXPECT because the ASSERT macros need a function returning void. A failed creation is
  // therefore reported, but the test goes on with whatever h holds.
  VX_HOBJ NewList(uint32_t flags, uint32_t range = 32) {
    VX_HOBJ h{};
    EXPECT_EQ(vx_CreateEmptyListCtx(hAsr, hAcMod, flags, range, &h), VX_OK) << Text();
    return h;
  }
  BaseComponentFixture fx;
  VX_OBJ hAsr{}, hAcMod{};
  std::vector<uint8_t> model;
};

// The sizes count the terminating null: "ab" takes 3 bytes and "b" takes 2.
const ::VX_TRANSCRIPTION kPhonAb[] = {{VX_TRANSTYPE_PHONETIC, "ab", 3}};
const ::VX_TRANSCRIPTION kPhonB[] = {{VX_TRANSTYPE_PHONETIC, "b", 2}};

// Follows one list through its life: additions, refusal while uncommitted, commit, use on a
// recognizer, refusal of changes while in use, removal, queries, and a round trip through its
// stream. Each step relies on the state the one before it left.
TEST_F(ListApiTest, PhoneticWordsGoOnARecognizerAndThroughTheStream) {
  VX_HOBJ hList = NewList(VX_LISTCTX_STRINGS_KEEP_IDS);
  ASSERT_NE(hList.pObj, nullptr);
  const ::VX_GRM_TERMINAL words[] = {{"ab", 0, 21, kPhonAb, 1}, {"b", 0, 22, kPhonB, 1}};
  VX_GRM_ADD_STATUS st{};
  // Adds the alternative "ab"; the next call adds "ab b". The word "ab" with id 21 occurs in both
  // but is one entry, which is why the fetch further down gives two ids and not three.
  ASSERT_EQ(vx_ListCtxAddTermSeq(hList, &words[0], 1, &st), VX_OK) << Text();
  EXPECT_EQ(st.valid, 1u);
  ASSERT_EQ(vx_ListCtxAddTermSeq(hList, words, 2, &st), VX_OK) << Text();
  EXPECT_EQ(st.valid, 1u);
  VX_HOBJ hRec{};
  ASSERT_EQ(vx_CreateRec(hAsr, &hRec), VX_OK) << Text();
  // An uncommitted list does not go on a recognizer.
  EXPECT_NE(vx_RecAddCtx(hRec, hList), VX_OK);
  ASSERT_EQ(vx_ListCtxCommit(hList), VX_OK) << Text();
  // Starts at 7, a value the call does not give, so the 1 checked below must have been written by
  // it.
  uint32_t can = 7;
  ASSERT_EQ(vx_RecCanAddCtx(hRec, hList, &can), VX_OK) << Text();
  EXPECT_EQ(can, 1u);
  ASSERT_EQ(vx_RecAddCtx(hRec, hList), VX_OK) << Text();
  // In use: no changes.
  VX_GRM_ADD_STATUS busy{};
  EXPECT_EQ(Kind(vx_ListCtxAddTermSeq(hList, &words[0], 1, &busy)), uint32_t(VX_ERRKIND_STATE));
  EXPECT_EQ(err_LastInfo().stateId, kListCtxStateLoaded);
  // The list has to leave the recognizer first: a loaded list refuses changes and destruction, and
  // it is closed at the end of this test.
  ASSERT_EQ(vx_RecRemoveCtx(hRec, hList), VX_OK) << Text();
  uint32_t has = 0;
  // The user id is passed as high and low word, here 0 and 22. The absent id 23 shows that the
  // answer is not simply 1 for any id.
  ASSERT_EQ(vx_ListCtxHasUserID(hList, 0, 22, &has), VX_OK);
  EXPECT_EQ(has, 1u);
  ASSERT_EQ(vx_ListCtxHasUserID(hList, 0, 23, &has), VX_OK);
  EXPECT_EQ(has, 0u);
  ASSERT_EQ(vx_CtxHasStrings(hList, &has), VX_OK);
  EXPECT_EQ(has, 1u);
  VX_USERID* ids = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(vx_ListCtxFetchUserIDs(hList, &ids, &n), VX_OK);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(ids[0].low, 21u);
  EXPECT_EQ(ids[1].low, 22u);
  // The id array belongs to the list that handed it out and goes back to that same list.
  EXPECT_EQ(vx_ListCtxReturnUserIDs(hList, ids), VX_OK);

  // The list archived and loaded again through vx_CreateCtx.
  void* itf = nullptr;
  // Internal calls return an Error that converts to true on failure, so ASSERT_FALSE demands
  // success here, while the public functions are compared with VX_OK.
  ASSERT_FALSE(vxi_HandleObject(hList)->QueryInterface(VX_IID_IARCHIVABLE, &itf));
  Error e;
  std::vector<uint8_t> bytes = ArchiveToBytes(*static_cast<IArchivable*>(itf), &e);
  ASSERT_FALSE(e) << Text();
  // The fuzz target's input: model size, model, list stream.
  std::vector<uint8_t> seed(4 + model.size() + bytes.size());
  // The model's size is stored as four little-endian bytes because the model is followed directly
  // by the list. The list needs no length of its own: it fills the rest after 4 + model.size()
  // bytes.
  vx_PutU32LE(seed.data(), uint32_t(model.size()));
  std::memcpy(seed.data() + 4, model.data(), model.size());
  std::memcpy(seed.data() + 4 + model.size(), bytes.data(), bytes.size());
  WriteFuzzSeed("context_list_stream", "two_words.bin", seed);
  FaultyIn in{&bytes, bytes.size()};
  VX_HOBJ hBack{};
  // The general creation function gets no hint that the stream holds a list. That the list
  // functions accept hBack afterwards shows it came back as one.
  ASSERT_EQ(vx_CreateCtx(hAsr, &FaultyIn::Funcs(), &in, nullptr, 0, hAcMod, &hBack), VX_OK) << Text();
  ASSERT_EQ(vx_ListCtxHasUserID(hBack, 0, 21, &has), VX_OK) << Text();
  EXPECT_EQ(has, 1u);
  // No commit is made on hBack: the committed state came with the stream, so the recognizer can
  // take the list at once.
  ASSERT_EQ(vx_RecCanAddCtx(hRec, hBack, &can), VX_OK) << Text();
  EXPECT_EQ(can, 1u);
  EXPECT_EQ(vx_ObjClose(&hBack), VX_OK);
  EXPECT_EQ(vx_ObjClose(&hRec), VX_OK);
  EXPECT_EQ(vx_ObjClose(&hList), VX_OK);
}

// One path of `vxfst paths`: each arc's HMM given by its states (ids
// differ between dictionaries), and the output labels without epsilons.
using StatePath = std::pair<std::vector<std::vector<uint16_t>>, std::vector<int32_t>>;
// Reads one path per line, ended by a dot, with arcs written as input:output:weight. "5:1:0
// 6:2:0." gives the states of HMMs 5 and 6 and the outputs {1, 2}. Weights are parsed but dropped,
// so paths that differ only in weight become one element of the set.
std::set<StatePath> ParsePaths(const std::string& text, hmmdict& dict) {
  std::set<StatePath> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // The test for an empty line comes first because back() on an empty string is undefined.
    if (line.empty() || line.back() != '.') {
      ADD_FAILURE() << "not a path: " << line;
      continue;
    }
    line.pop_back();
    StatePath p;
    std::istringstream arcs(line);
    std::string arc;
    while (arcs >> arc) {
      int in = 0, o = 0, w = 0;
      if (std::sscanf(arc.c_str(), "%d:%d:%d", &in, &o, &w) != 3) {
        ADD_FAILURE() << "not an arc: " << arc;
        continue;
      }
      // A negative label would turn into some large id in the cast to uint16_t (-1 becomes 65535),
      // so it is kept from the lookup. Such an arc adds no states but may still add an output.
      const HmmEntry* e = in >= 0 ? dict.Entry(uint16_t(in)) : nullptr;
      if (e != nullptr) p.first.emplace_back(e->states, e->states + e->stateCount);
      if (o != FSTEpsilonId) p.second.push_back(o);
    }
    out.insert(p);
  }
  return out;
}

// A list from the real factory filled into the slot of a grammar read from
// a file: the host's network, read back by vxfst, holds the grammar's paths
// and, after "one", the list's words with their own HMMs and shifted ids.
TEST_F(ListApiTest, AFactoryListFillsTheSlotOfAGrammarReadFromAFile) {
  VX_HOBJ hList = NewList(VX_LISTCTX_STRINGS_KEEP_IDS);
  const ::VX_GRM_TERMINAL words[] = {{"ab", 0, 21, kPhonAb, 1}, {"b", 0, 22, kPhonB, 1}};
  VX_GRM_ADD_STATUS st{};
  // Each word goes in by a call of its own and so forms an alternative of its own; a single call
  // with both would make the one alternative "ab b".
  for (const ::VX_GRM_TERMINAL& w : words) {
    ASSERT_EQ(vx_ListCtxAddTermSeq(hList, &w, 1, &st), VX_OK) << Text();
    EXPECT_EQ(st.valid, 1u);
  }
  ASSERT_EQ(vx_ListCtxCommit(hList), VX_OK) << Text();

  std::vector<uint8_t> grammar;
  {
    // The writer's model and heap live only in this block. Just the plain bytes leave it, so the
    // host context below cannot lean on the writer's objects.
    LoadedAcMod writer(ModelBuilder());
    OOCAllocator& w = writer.heap.Allocator();
    grammar = GrammarStreamBytes(w, writer.model, SlotGrammar(w, writer.model, 1));
  }
  const std::string path = VxTempPath();
  VxWriteFile(path, grammar.data(), grammar.size());
  VX_STREAM_IN in{};
  ASSERT_EQ(vx_StreamInOpenFile(path.c_str(), TestHeap::Interface(), fx.heap.Instance(), &in), VX_OK);
  VX_HOBJ hHost{};
  ASSERT_EQ(vx_CreateCtx(hAsr, in.pFuncs, in.pInst, nullptr, 0, hAcMod, &hHost), VX_OK) << Text();
  // Stream and file are gone before the context is used, so the context must have taken all it
  // needs by the time vx_CreateCtx returned.
  EXPECT_EQ(vx_StreamInClose(&in), VX_OK);
  std::remove(path.c_str());
  FstContext* host = static_cast<FstContext*>(vxi_HandleObject(hHost));
  // Has to be read before the list goes into the slot, while it counts the grammar's own strings
  // alone. It is the amount by which the list's word ids are shifted in the host.
  const uint32_t own = host->GetNbrStrings();
  ASSERT_EQ(vx_HostCtxSetCtx(hHost, "names", hList), VX_OK) << Text();

  auto pathsOf = [](VX_HOBJ h) {
    void* p = nullptr;
    EXPECT_FALSE(vxi_HandleObject(h)->QueryInterface(VX_IID_ICTXFST, &p));
    ICtxFst* ctx = static_cast<ICtxFst*>(p);
    Error e;
    // The FST and the dictionary are borrowed from the context and not released here. Each
    // context's paths are read with its own dictionary, since HMM ids mean nothing outside it.
    FST* fst = ctx->BorrowAndResetFst(&e);
    EXPECT_FALSE(e) << Text();
    // Without the silence self-loops of the list's word boundaries.
    return ParsePaths(VxfstPathsOf(fst, true), *ctx->BorrowHmmDict());
  };
  const std::set<StatePath> list = pathsOf(hList), combined = pathsOf(hHost);
  // The list's own paths give its words 1 and 2.
  std::set<StatePath> want;
  std::vector<std::vector<uint16_t>> one, two;
  // Takes the HMMs of the grammar's own words from the combined network: the path with output {2}
  // alone, and the first HMM of a path whose output starts with 1.
  for (const StatePath& p : combined) {
    if (p.second == std::vector<int32_t>{2}) two = p.first;
    if (!p.second.empty() && p.second[0] == 1) one.assign(p.first.begin(), p.first.begin() + 1);
  }
  ASSERT_FALSE(one.empty());
  ASSERT_FALSE(two.empty());
  want.insert({two, {2}});
  for (const StatePath& p : list) {
    ASSERT_EQ(p.second.size(), 1u);
    // Builds the path expected for each list word: the HMM of "one", then the word's HMMs, with
    // the list's id moved up by own. Were own 3, the list's ids 1 and 2 would become 4 and 5.
    // Comparing whole sets also catches paths too many.
    StatePath q{one, {1, int32_t(own) + p.second[0]}};
    q.first.insert(q.first.end(), p.first.begin(), p.first.end());
    want.insert(q);
  }
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(combined, want);
  const char* text = nullptr;
  // The same shift holds for strings: the list's string 1 is the host's string own + 1. The text
  // is returned to the host that gave it.
  ASSERT_FALSE(host->FetchString(own + 1, &text));
  EXPECT_STREQ(text, "ab");
  ASSERT_FALSE(host->ReturnString(text));

  VX_HOBJ hRec{};
  ASSERT_EQ(vx_CreateRec(hAsr, &hRec), VX_OK) << Text();
  uint32_t can = 0;
  ASSERT_EQ(vx_RecCanAddCtx(hRec, hHost, &can), VX_OK) << Text();
  EXPECT_EQ(can, 1u);
  EXPECT_EQ(vx_ObjClose(&hRec), VX_OK);
  // The host closes before the list that fills its slot, because a list refuses destruction while
  // it is connected.
  EXPECT_EQ(vx_ObjClose(&hHost), VX_OK);
  EXPECT_EQ(vx_ObjClose(&hList), VX_OK);
}

// Each refused call has one bad argument, and the error text starts with that argument's name. The
// handle has to stay null through all the refusals.
TEST_F(ListApiTest, CreationChecksItsArguments) {
  VX_HOBJ h{};
  EXPECT_EQ(Kind(vx_CreateEmptyListCtx(hAsr, hAcMod, 4, 32, &h)), uint32_t(VX_ERRKIND_ARG));
  EXPECT_EQ(Text(), "flags");
  EXPECT_EQ(Kind(vx_CreateEmptyListCtx(hAsr, hAcMod, 0, 0, &h)), uint32_t(VX_ERRKIND_ARG));
  EXPECT_EQ(Text(), "range: use VX_LISTCTX_NO_STRINGS_NO_IDS and VX_LISTCTX_NO_STRINGS_KEEP_IDS instead of "
                    "VX_USERID_RANGE_0");
  EXPECT_EQ(Kind(vx_CreateEmptyListCtx(hAsr, hAcMod, 0, 32, nullptr)), uint32_t(VX_ERRKIND_ARG));
  EXPECT_EQ(Text(), "phListCtx");
  EXPECT_EQ(Kind(vx_CreateEmptyListCtx(hAsr, VX_HOBJ{}, 0, 32, &h)), uint32_t(VX_ERRKIND_ARG));
  EXPECT_EQ(Text(), "hAcMod");
  EXPECT_EQ(h.pObj, nullptr);
  // Flags 0: no strings, user ids are the labels.
  h = NewList(VX_LISTCTX_NO_STRINGS_NO_IDS);
  uint32_t has = 7;
  ASSERT_EQ(vx_CtxHasStrings(h, &has), VX_OK);
  EXPECT_EQ(has, 0u);
  ASSERT_EQ(vx_CtxHasUserIDs(h, &has), VX_OK);
  EXPECT_EQ(has, 1u);
  ASSERT_EQ(vx_CtxHasUserIDTable(h, &has), VX_OK);
  EXPECT_EQ(has, 0u);
  EXPECT_EQ(vx_ObjClose(&h), VX_OK);

  // The string-pool variant checks all seven callbacks and makes kind 3.
  auto ok = [](void*, const char*, uint32_t*) -> VX_ERROR { return VX_OK; };
  // Starts with all callbacks null and leaves pfGetKey out at first. The callbacks do no work, as
  // only their presence matters here; once the seventh is set, the same call succeeds, which pins
  // the refusal on it.
  VX_STRINGPOOL_INTERFACE pool{};
  pool.pfVerifySignature = ok;
  pool.pfAddListener = [](void*, const VX_STRINGPOOL_LISTENER*, void*) -> VX_ERROR { return VX_OK; };
  pool.pfRemoveListener = [](void*, void*) -> VX_ERROR { return VX_OK; };
  pool.pfAddString = ok;
  pool.pfFetchString = [](void*, uint32_t, const char**) -> VX_ERROR { return VX_OK; };
  pool.pfReturnString = [](void*, const char*) -> VX_ERROR { return VX_OK; };
  VX_HOBJ hp{};
  EXPECT_EQ(Kind(vx_CreateEmptyListCtxWithStringPool(hAsr, hAcMod, 1, 32, &pool, nullptr, &hp)),
            uint32_t(VX_ERRKIND_ARG));
  EXPECT_EQ(Text(), "pStringPoolInterface");
  pool.pfGetKey = [](void*, const char*, uint32_t*, uint32_t*) -> VX_ERROR { return VX_OK; };
  ASSERT_EQ(vx_CreateEmptyListCtxWithStringPool(hAsr, hAcMod, 1, 32, &pool, nullptr, &hp), VX_OK) << Text();
  ASSERT_EQ(vx_CtxHasStrings(hp, &has), VX_OK);
  EXPECT_EQ(has, 1u);
  ASSERT_EQ(vx_CtxHasUserIDTable(hp, &has), VX_OK);
  EXPECT_EQ(has, 1u);
  EXPECT_EQ(vx_ObjClose(&hp), VX_OK);
}

// Separates two kinds of failure: a malformed call returns an argument error, whereas a terminal
// with an unusable transcription returns VX_OK with valid 0 and the indices of the culprit.
TEST_F(ListApiTest, TermFunctionsCheckTheirTerminals) {
  VX_HOBJ hStrings = NewList(VX_LISTCTX_STRINGS_KEEP_IDS);
  VX_HOBJ hPlain = NewList(VX_LISTCTX_NO_STRINGS_KEEP_IDS);
  // The second record has size 0. It is transcription 1 of terminal 1 in zeroSize, which are the
  // indices the status must report.
  const ::VX_TRANSCRIPTION two[] = {{VX_TRANSTYPE_PHONETIC, "b", 2}, {VX_TRANSTYPE_PHONETIC, "a", 0}};
  const ::VX_GRM_TERMINAL noOrth[] = {{nullptr, 0, 5, kPhonB, 1}};
  const ::VX_GRM_TERMINAL zeroSize[] = {{"b", 0, 5, kPhonB, 1}, {"x", 0, 6, two, 2}};
  VX_GRM_ADD_STATUS st{9, 9, 9};
  // The same terminal is refused by the list that keeps strings and taken by the one that does
  // not: orthography is required only where it is stored.
  EXPECT_EQ(Kind(vx_ListCtxAddTermSeq(hStrings, noOrth, 1, &st)), uint32_t(VX_ERRKIND_ARG));
  EXPECT_EQ(Text(), "pTerminals[i].szOrthography");
  ASSERT_EQ(vx_ListCtxAddTermSeq(hPlain, noOrth, 1, &st), VX_OK) << Text();
  EXPECT_EQ(st.valid, 1u);
  ASSERT_EQ(vx_ListCtxAddTermSeq(hStrings, zeroSize, 2, &st), VX_OK) << Text();
  EXPECT_EQ(st.valid, 0u);
  EXPECT_EQ(st.terminal, 1u);
  EXPECT_EQ(st.transcription, 1u);
  // With a count of 1 only the good first terminal is read, so the null status is the one thing
  // wrong.
  EXPECT_EQ(Kind(vx_ListCtxAddTermSeq(hStrings, zeroSize, 1, nullptr)), uint32_t(VX_ERRKIND_ARG));
  EXPECT_EQ(Text(), "pStatus");
  EXPECT_EQ(Kind(vx_ListCtxAddTermSeq(hStrings, nullptr, 1, &st)), uint32_t(VX_ERRKIND_ARG));
  EXPECT_EQ(Text(), "pTerminals");
  EXPECT_EQ(Kind(vx_ListCtxAddTermSeq(hStrings, zeroSize, 0, &st)), uint32_t(VX_ERRKIND_ARG));
  EXPECT_EQ(Text(), "nbrTerminals");

  uint32_t matched = 9;
  // Removal names words by orthography or user id and takes no transcriptions: the pointer must be
  // null and the count 0. The match count is set to 0 even though the call fails.
  EXPECT_EQ(Kind(vx_ListCtxRemoveAlternative(hStrings, zeroSize, 1, 0, &matched)), uint32_t(VX_ERRKIND_ARG));
  EXPECT_EQ(Text(), "pTerminals[i].pTranscriptions");
  EXPECT_EQ(matched, 0u);
  const ::VX_GRM_TERMINAL countOnly[] = {{"b", 0, 5, nullptr, 1}};
  EXPECT_EQ(Kind(vx_ListCtxRemoveAlternative(hStrings, countOnly, 1, 0, &matched)), uint32_t(VX_ERRKIND_ARG));
  EXPECT_EQ(Text(), "pTerminals[i].nbrTranscriptions");
  EXPECT_EQ(Kind(vx_ListCtxRemoveAlternative(hStrings, countOnly, 1, 0, nullptr)), uint32_t(VX_ERRKIND_ARG));
  EXPECT_EQ(Text(), "pNbrMatched");
  // Removal by user id of the plain list's only word.
  const ::VX_GRM_TERMINAL byId[] = {{nullptr, 0, 5, nullptr, 0}};
  ASSERT_EQ(vx_ListCtxRemoveAlternative(hPlain, byId, 1, 0, &matched), VX_OK) << Text();
  EXPECT_EQ(matched, 1u);

  uint32_t has = 0;
  EXPECT_EQ(Kind(vx_ListCtxHasUserID(hStrings, 0, 5, nullptr)), uint32_t(VX_ERRKIND_ARG));
  EXPECT_EQ(Text(), "pHasUserID");
  VX_USERID* ids = nullptr;
  uint32_t n = 0;
  EXPECT_EQ(Kind(vx_ListCtxFetchUserIDs(hStrings, nullptr, &n)), uint32_t(VX_ERRKIND_ARG));
  EXPECT_EQ(Text(), "ppUserIDs");
  EXPECT_EQ(Kind(vx_ListCtxFetchUserIDs(hStrings, &ids, nullptr)), uint32_t(VX_ERRKIND_ARG));
  EXPECT_EQ(Text(), "pNbrUserIDs");
  // A handle that is no list.
  EXPECT_EQ(Kind(vx_ListCtxHasUserID(hAcMod, 0, 5, &has)), uint32_t(VX_ERRKIND_ARG));
  EXPECT_EQ(Text(), "hListCtx");

  // The checking functions on their own.
  EXPECT_EQ(vx_CheckGrmTerminalsForAdding(zeroSize, 2, 0, &st), VX_OK);
  EXPECT_EQ(st.valid, 0u);
  // The third argument says whether orthography may be missing: noOrth fails with 0 and passes
  // with 1. When all is well, the terminal index is 0xFFFFFFFF, meaning none.
  EXPECT_EQ(vx_CheckGrmTerminalsForAdding(zeroSize, 1, 0, &st), VX_OK);
  EXPECT_EQ(st.valid, 1u);
  EXPECT_EQ(st.terminal, 0xFFFFFFFFu);
  EXPECT_EQ(Kind(vx_CheckGrmTerminalsForAdding(noOrth, 1, 0, &st)), uint32_t(VX_ERRKIND_ARG));
  EXPECT_EQ(vx_CheckGrmTerminalsForAdding(noOrth, 1, 1, &st), VX_OK);
  EXPECT_EQ(vx_CheckGrmTerminalsForRemoving(byId, 1), VX_OK);
  EXPECT_EQ(Kind(vx_CheckGrmTerminalsForRemoving(countOnly, 1)), uint32_t(VX_ERRKIND_ARG));

  EXPECT_EQ(vx_ObjClose(&hStrings), VX_OK);
  EXPECT_EQ(vx_ObjClose(&hPlain), VX_OK);
}

TEST_F(ListApiTest, StateErrorsReachTheCaller) {
  VX_HOBJ h = NewList(VX_LISTCTX_STRINGS_KEEP_IDS);
  const ::VX_GRM_TERMINAL w[] = {{"b", 0, 5, kPhonB, 1}};
  VX_GRM_ADD_STATUS st{};
  ASSERT_EQ(vx_ListCtxAddTermSeq(h, w, 1, &st), VX_OK);
  void* itf = nullptr;
  // The pointer comes back as void*, so it must be cast to the very interface that was asked for
  // before it is turned into IConfig.
  ASSERT_FALSE(vxi_HandleObject(h)->QueryInterface(VX_IID_ICONTEXT, &itf));
  IConfig* config = static_cast<IContext*>(itf)->CastToIConfig();
  // Level 2 leaves the list compiled once it is committed, so the next addition must fail and the
  // error record must carry that state.
  ASSERT_FALSE(config->SetParam(kListParamOptimize, 2));
  ASSERT_EQ(vx_ListCtxCommit(h), VX_OK) << Text();
  EXPECT_EQ(Kind(vx_ListCtxAddTermSeq(h, w, 1, &st)), uint32_t(VX_ERRKIND_STATE));
  EXPECT_EQ(err_LastInfo().stateId, kListCtxStateCompiled);
  EXPECT_EQ(vx_ObjClose(&h), VX_OK);
}

}  // namespace
}  // namespace orvex

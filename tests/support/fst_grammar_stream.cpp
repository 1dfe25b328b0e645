/*
 * Builds grammar contexts from plans, archives them to bytes and loads those bytes again. A plan
 * goes through BuildGrammarContext into a BuilderContext, GrammarStreamBytes archives that and
 * adds any field information, and LoadGrammarContext reads the result back as an FstContext.
 * StreamSections and AssembleStream split a stream and put it together again around the sections a
 * test chose. A stored FST may number its states differently from the plan, so SlotGrammar first
 * loads its plan once to learn the stored ids it must name.
 */
#include "support/fst_grammar_stream.h"

#include <gtest/gtest.h>

#include <cstring>

#include "acmod/hmmdict.h"
#include "fst/formats/fst_factory.h"
#include "fst/fst_state.h"
#include "grammar/info/ext_info.h"
#include "grammar/info/field_info.h"
#include "grammar/info/grammar_info_ids.h"
#include "platform/param/param_db.h"
#include "platform/stream/byte_order.h"
#include "fst/packed3/fst_packed3_builder.h"
#include "support/block_bytes.h"
#include "support/test_heap.h"

namespace orvex {

// Arc fields are from, to, input, output, weight. Word 1 runs through states 0, 1, 3 over hmm 0
// and hmm 1 and sums to 10 + 0 = 10; word 2 runs through 0, 2, 3, reads hmm 2 on both arcs and
// sums to 20 + 5 = 25. The word id sits on the first arc of each path, and the second arc outputs
// epsilon.
GrammarPlan SmallGrammar() {
  GrammarPlan g;
  g.hmms = {{2, 3}, {5}, {6, 7}};
  g.fst.initial = 0;
  g.fst.states = {{0, {}}, {1, {}}, {2, {}}, {3, {FSTFlagStateIsFinal, 0}}};
  g.fst.arcs = {{0, 1, 0, 1, 10}, {1, 3, 1, FSTEpsilonId, 0}, {0, 2, 2, 2, 20}, {2, 3, 2, FSTEpsilonId, 5}};
  g.words = {"", "one", "two"};
  return g;
}

namespace {

// A packed3 stored FST (the class read whole or on demand) of the description, read back as a stored FST.
// The description is built and written on a heap of its own, so that only
// the stored FST comes from a (whose failures tests sweep).
Error StoredFst(OOCAllocator& a, const FstDesc& desc, FST** out) {
  TestHeap scratch;
  OOCAllocator& t = scratch.Allocator();
  Ref<FSTBuild> built = BuildFst(t, desc);
  FSTPacked3Builder* flat = nullptr;
  VX_TRY(FSTPacked3Builder::Create(t, t, &flat));
  Error e = flat->ConvertFST(built.Get());
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
  uint8_t* copy = nullptr;
  if (!e) e = flat->BorrowBuffer(&bytes, &size);
  // The borrowed buffer goes away with flat below, so the stored FST is created over a copy in a.
  // Only a failed creation frees the copy here; after a successful one it must stay for the FST.
  if (!e) e = a.MallocArray(size, &copy);
  if (!e) {
    std::memcpy(copy, bytes, size);
    e = FSTCreateFromBuffer(a, nullptr, size, copy, &a, out);
    if (e) a.Free(copy);
  }
  // Deleted whether or not the steps above worked; their error is returned ahead of one from the
  // deletion.
  Error d = OOC_PlacementDeleteObject(t, flat);
  VX_TRY(e);
  return d;
}

}  // namespace

std::vector<uint8_t> StoredFstBytes(const FstDesc& desc) {
  TestHeap heap;
  FST* fst = nullptr;
  EXPECT_FALSE(StoredFst(heap.Allocator(), desc, &fst)) << err_LastInfo().text;
  uint32_t size = 0;
  // The call without a buffer only asks for the size; the second one fills a vector of that size.
  EXPECT_FALSE(fst->FillBuffer(nullptr, &size));
  std::vector<uint8_t> bytes(size);
  EXPECT_FALSE(fst->FillBuffer(bytes.data(), &size));
  fst->DecRefCount();
  return bytes;
}

Error BuildGrammarContext(OOCAllocator& a, IAcMod* acmod, const GrammarPlan& plan, BuilderContext** out) {
  BuilderContext* ctx = nullptr;
  VX_TRY(BuilderContext::Create(a, a, acmod, &ctx));
  // Holds the creation reference, so that an early return from a VX_TRY below drops the
  // half-filled context.
  Ref<BuilderContext> hold = Ref<BuilderContext>::Adopt(ctx);
  hmmdict* dict = nullptr;
  VX_TRY(hmmdict::Create(a, acmod, 0, 4, 64, &dict));
  ctx->SetHmmDict(dict, true);
  // The ids handed out are ignored: the plan's arcs name entries by their position in hmms, so the
  // sequences have to be inserted in plan order.
  for (const std::vector<uint16_t>& h : plan.hmms) {
    uint16_t id = 0;
    VX_TRY(dict->InsertStateSequence(h.data(), static_cast<uint32_t>(h.size()), &id));
  }
  FST* fst = nullptr;
  VX_TRY(StoredFst(a, plan.fst, &fst));
  Error e = ctx->SetFst(fst);
  // Dropped before the error is looked at, so that the local reference goes on success and on
  // failure.
  fst->DecRefCount();
  VX_TRY(e);
  if (!plan.words.empty()) {
    VX_TRY(ctx->CreateStringPool(kContextFlatStrings));
    for (const std::string& w : plan.words) VX_TRY(ctx->BorrowFlatStrings()->AddWord(w.c_str()));
  }
  if (!plan.userIds.empty()) {
    ModifiableID2IDMap* map = nullptr;
    VX_TRY(ModifiableID2IDMap::Create(a, a, &map));
    ctx->SetID2IDMap(map);
    for (uint32_t u : plan.userIds) VX_TRY(map->AddID(u));
  }
  if (plan.onDemand) {
    // As the stream info stores it: a read-only value of 1.
    ParamDB* db = ctx->BorrowParamDB();
    VX_TRY(db->RemoveParam(VX_FSTCTXPARAM_ON_DEMAND));
    VX_TRY(db->AddPublicReadOnlyParam(VX_FSTCTXPARAM_ON_DEMAND, 1, ParameterCheck_Boolean));
  }
  if (!plan.activatables.empty() || !plan.startRules.empty() || !plan.slots.empty() || !plan.exports.empty()) {
    ExtInfo* info = nullptr;
    VX_TRY(ExtInfo::Create(a, a, &info));
    ctx->SetExtInfo(info);
    // One counter runs through all four kinds in this order. With two activatables, one start rule
    // and one slot the ids are 10 and 11, then 12, then 13, so adding an activatable to a plan
    // shifts the ids of everything after it.
    uint32_t id = 10;
    for (const auto& r : plan.activatables)
      VX_TRY(info->AddActivatable(id++, r.first.c_str(), r.second.data(), uint32_t(r.second.size())));
    for (const auto& r : plan.startRules) VX_TRY(info->AddStartRule(id++, r.first.c_str(), r.second));
    for (const auto& r : plan.exports) VX_TRY(info->AddExport(id++, r.first.c_str(), r.second));
    // Three words make one occurrence, so six words are passed as a count of 2; the list's length
    // must be a multiple of 3.
    for (const auto& r : plan.slots)
      VX_TRY(info->AddSlot(id++, r.first.c_str(), r.second.data(), uint32_t(r.second.size() / 3)));
  }
  *out = ctx;
  // Gives up the reference without dropping it: from here on it is the caller's.
  hold.Release();
  return kOk;
}

std::vector<uint8_t> ArchiveToBytes(IArchivable& object, Error* error) {
  // The writer and its output live on a heap of their own: only what the
  // object allocates comes from its allocator.
  TestHeap scratch;
  Error e;
  std::vector<uint8_t> bytes = BlockBytes(scratch.Allocator(), [&](BinBlockStreamWriter& w) {
    e = object.Archive(w);
    if (e) w.Abandon();
  });
  // A caller that passes error judges the failure itself and no test failure is recorded; without
  // it a failed archive fails the test. Either way no partial bytes are returned.
  if (error != nullptr) {
    *error = e;
  } else {
    EXPECT_FALSE(e) << err_LastInfo().text;
  }
  if (e) bytes.clear();
  return bytes;
}

// The returned context must not point into bytes: InitialTargetsByOutput passes a temporary and
// uses the context after it is gone. The caller owns one reference.
FstContext* LoadGrammarContext(OOCAllocator& a, IAcMod* acmod, const std::vector<uint8_t>& bytes) {
  BinBlockStreamReader* r = nullptr;
  EXPECT_FALSE(BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), uint32_t(bytes.size()), 0, &r));
  if (r == nullptr) return nullptr;
  uint32_t cut = 0;
  FstContext* c = nullptr;
  EXPECT_FALSE(FstContext::Create(a, a, acmod, *r, nullptr, nullptr, &cut, &c)) << err_LastInfo().text;
  r->DecRefCount();
  return c;
}

namespace {

// Packs words as little-endian bytes whatever the host's order: {1, 258} becomes 01 00 00 00 02 01
// 00 00.
std::vector<uint8_t> Words(const std::vector<uint32_t>& words) {
  std::vector<uint8_t> b(words.size() * 4);
  for (size_t i = 0; i < words.size(); ++i) vx_PutU32LE(b.data() + 4 * i, words[i]);
  return b;
}

}  // namespace

std::vector<uint8_t> GrammarStreamBytes(OOCAllocator& a, IAcMod* acmod, const GrammarPlan& plan) {
  BuilderContext* ctx = nullptr;
  Error e = BuildGrammarContext(a, acmod, plan, &ctx);
  EXPECT_FALSE(e) << err_LastInfo().text;
  if (e) return {};
  FieldInfo* fields = nullptr;
  if (!plan.fieldNames.empty()) {
    // The property section starts with the number of property words, so fieldProps {7, 8} is
    // stored as 2, 7, 8.
    std::vector<uint32_t> props{uint32_t(plan.fieldProps.size())};
    props.insert(props.end(), plan.fieldProps.begin(), plan.fieldProps.end());
    const std::vector<uint8_t> p = Words(props), l = Words(plan.fieldLists);
    std::vector<uint8_t> n;
    // The range runs one past the text to take in the terminating NUL, which separates the names:
    // "ab" and "c" give five bytes.
    for (const std::string& name : plan.fieldNames) n.insert(n.end(), name.c_str(), name.c_str() + name.size() + 1);
    EXPECT_FALSE(FieldInfo::CreateFromSections(a, a, p.data(), uint32_t(p.size()), n.data(), uint32_t(n.size()),
                                               l.empty() ? nullptr : l.data(), uint32_t(l.size()), &fields))
        << err_LastInfo().text;
  }
  TestHeap scratch;
  std::vector<uint8_t> bytes = BlockBytes(scratch.Allocator(), [&](BinBlockStreamWriter& w) {
    EXPECT_FALSE(ctx->Archive(w)) << err_LastInfo().text;
    if (fields == nullptr) return;
    // A builder context does not write field information: it is added as a
    // grammar compiler's stream would hold it.
    BinBlockStreamWriter* nested = nullptr;
    EXPECT_FALSE(w.OpenNestedBlock(BINBLOCKFSTCONTEXT_SECTIONID_FIELDINFO, kFieldInfoBlockVersion, 3, &nested));
    EXPECT_FALSE(fields->Archive(*nested)) << err_LastInfo().text;
    EXPECT_FALSE(w.CloseNestedBlock(nested));
  });
  // Freed only now because the writer callback above archives it.
  if (fields != nullptr) {
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, fields));
  }
  ctx->DecRefCount();
  return bytes;
}

std::vector<BlockSection> StreamSections(OOCAllocator& a, const std::vector<uint8_t>& bytes) {
  BinBlockStreamReader* r = nullptr;
  EXPECT_FALSE(BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), uint32_t(bytes.size()), 0, &r));
  std::vector<BlockSection> out;
  if (r == nullptr) return out;
  for (uint32_t i = 0; i < r->GetNbrSections(); ++i) {
    BinBlockSection s;
    EXPECT_FALSE(r->BorrowSectionAt(i, &s));
    // The section data is borrowed from the reader, which is released below, so the bytes are
    // copied out.
    out.push_back({s.id, s.version, std::vector<uint8_t>(s.data, s.data + s.size)});
  }
  r->DecRefCount();
  return out;
}

std::vector<uint8_t> AssembleStream(OOCAllocator& a, IAcMod* acmod, const std::vector<BlockSection>& sections,
                                    uint32_t type, uint32_t version) {
  return BlockBytes(a, [&](BinBlockStreamWriter& w) {
    // The section count is announced before any section is written and comes from the list itself,
    // so dropped or repeated sections still give a matching count.
    EXPECT_FALSE(w.SetBlockType(type, version, uint32_t(sections.size())));
    uint32_t depType = 0;
    const char* dep = nullptr;
    acmod->BorrowDependencyInfo(&depType, &dep);
    EXPECT_FALSE(w.AddDependencies(&depType, &dep, 1));
    for (const BlockSection& s : sections)
      EXPECT_FALSE(w.WriteWholeSection(s.id, s.version, s.bytes.data(), uint32_t(s.bytes.size())));
  });
}

std::map<int32_t, uint32_t> InitialTargetsByOutput(OOCAllocator& a, IAcMod* acmod, const GrammarPlan& plan) {
  std::map<int32_t, uint32_t> byOutput;
  FstContext* c = LoadGrammarContext(a, acmod, GrammarStreamBytes(a, acmod, plan));
  if (c == nullptr) return byOutput;
  FST* fst = c->BorrowSearchFst();
  uint32_t initial = 0;
  FSTState* st = nullptr;
  EXPECT_FALSE(fst->GetInitialStateId(&initial));
  EXPECT_FALSE(fst->FetchState(initial, FSTQueryAny, &st));
  // When two arcs share an output label the later one wins, so this suits plans whose initial arcs
  // have distinct outputs.
  for (uint32_t i = 0; st != nullptr && i < st->nbrArcs; ++i) byOutput[st->arcs[i].output] = st->arcs[i].target;
  // The fetched state is handed back before the context that owns its FST is released.
  if (st != nullptr) { EXPECT_FALSE(FST::ReturnStateFn(st)); }
  c->DecRefCount();
  return byOutput;
}

uint32_t StoredInitialState(OOCAllocator& a, IAcMod* acmod, const GrammarPlan& plan) {
  // Stays FSTNoStateId when the stream does not load.
  uint32_t initial = FSTNoStateId;
  FstContext* c = LoadGrammarContext(a, acmod, GrammarStreamBytes(a, acmod, plan));
  if (c == nullptr) return initial;
  EXPECT_FALSE(c->BorrowSearchFst()->GetInitialStateId(&initial));
  c->DecRefCount();
  return initial;
}

GrammarPlan SlotGrammar(OOCAllocator& a, IAcMod* acmod, uint32_t slots) {
  GrammarPlan g = SmallGrammar();
  g.fst.initial = 0;
  g.fst.states = {{0, {}}, {1, {}}, {2, {FSTFlagStateIsFinal, 0}}};
  g.fst.arcs = {{0, 1, 0, 1, 0}, {0, 2, 2, 2, 0}};
  if (slots == 0) return g;
  // Loads the grammar once without slots to get the stored ids. The FST description must not
  // change after this, or the ids put into the slots below would belong to another numbering.
  std::map<int32_t, uint32_t> byOutput = InitialTargetsByOutput(a, acmod, g);
  const char* names[] = {"names", "more", "third"};
  // Output 1 leads to plan state 1, where a slot is entered, and output 2 to plan state 2, where
  // it returns; the weight is 0. A request for more than three slots yields three, one per name.
  for (uint32_t s = 0; s < slots && s < 3; ++s) g.slots.push_back({names[s], {byOutput[1], byOutput[2], 0}});
  g.startRules = {{"main", 0xFFFFFFFFu}};
  return g;
}

}  // namespace orvex

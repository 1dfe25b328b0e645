#include "context/builders/tree_context_builder.h"

#include "acmod/hmmdict.h"
#include "acmod/tdtree.h"
#include "context/id_maps.h"
#include "context/tree/tree_context.h"
#include "interfaces/iacmod.h"
#include "platform/allocator.h"
#include "platform/stream/binblock.h"

namespace orvex {

namespace {

// The tree kind of each tree mode (its HMM dictionary follows the kind).
constexpr uint32_t kTreeKindOfMode[3] = {0, 2, 1};
constexpr uint32_t kNoBacktrace = 0xFFFFFFFFu;

}  // namespace

struct TreeContextBuilder::Walk {
  const ContextV2Table* record;
  tdtree* tree;
  uint16_t boundaryHmm;  // the silence triphone that separates words
  uint32_t depth;
  uint16_t* units;       // scratch for one pronunciation's units
};

namespace {

// The word-boundary child of node: the boundary HMM, with children (or
// still open); null when none.
tdnode* FindBoundaryIn(tdnode* node, uint16_t hmm) {
  for (uint32_t c = 0; c < node->ChildCount(); ++c) {
    tdnode& child = node->children[c];
    if (child.hmmId == hmm && (child.ChildCount() != 0 || child.IsOpenHmmNode())) return &child;
  }
  return nullptr;
}

}  // namespace

tdnode* TreeContextBuilder::FindBoundary(const Walk& walk, tdnode* node) { return FindBoundaryIn(node, walk.boundaryHmm); }

TreeContext* TreeContextBuilder::BorrowTreeContext() const { return static_cast<TreeContext*>(BorrowContextObject()); }

Error TreeContextBuilder::MakeEmptyContext(Context** out) {
  if (m_mode > 2) return err_GenerateErrorInternal();
  TreeContext* ctx = nullptr;
  VX_TRY(TreeContext::CreateForBuilder(Alloc(), Alloc(), BorrowAcMod(), kTreeKindOfMode[m_mode], false, &ctx));
  ctx->BorrowTdTree()->depth = m_maxDepth;
  *out = ctx;
  return kOk;
}

Error TreeContextBuilder::SetIdData(uint32_t, const uint8_t* data, uint32_t size, uint32_t* keep) {
  ModifiableID2IDMap* map = nullptr;
  VX_TRY(MakeIdMap(data, size, &map));
  BorrowTreeContext()->AdoptIdMap(map);
  *keep = 0;
  return kOk;
}

Error TreeContextBuilder::SetBnfInfoData(const uint8_t* buffer, uint32_t) {
  if (buffer != nullptr)
    return err_GenerateErrorData("TreeContextBuilder excepts section BINBLOCKCTXICF_SECTIONID_BNFINFO to be absent!");
  return kOk;
}

Error TreeContextBuilder::VerifyStream(const BinBlockStreamReader& reader) {
  VX_TRY(ContextBuilder::VerifyStream(reader));
  if (!StreamHasStringOrIDs(reader)) return err_GenerateErrorData("Icf stream should have Ids or Strings for TreeCtx!");
  return kOk;
}

Error TreeContextBuilder::AddFollowers(Walk& walk, tdnode* node, uint32_t w, uint32_t b) {
  const ContextV2Table& r = *walk.record;
  tdtree& tree = *walk.tree;
  if (++walk.depth > uint64_t(m_maxDepth) + 1) {
    --walk.depth;
    return err_GenerateErrorData("Loops are not supported in Tree context! ");
  }
  // Each word of a sequence is at least one level of the tree, which holds
  // no more than kTdTreeMaxDepth levels; the walk recurses once per word.
  if (walk.depth > kTdTreeMaxDepth) {
    --walk.depth;
    return err_GenerateErrorLimit("Word sequence too long for a tree context");
  }
  Error e = kOk;
  uint32_t first = 0, end = 0;
  r.Successors(w, &first, &end);
  uint32_t added = kNoBacktrace;
  for (uint32_t i = first; i < end && !e; ++i) {
    const uint32_t s = r.SyntaxEntry(i);
    uint32_t sFirst = 0, sEnd = 0;
    r.Successors(s, &sFirst, &sEnd);
    if (sFirst == sEnd) {
      // s ends the sequence: a word-end leaf for w below node.
      int32_t value = int32_t(w);
      if (walk.depth != 2) {
        uint32_t index = 0;
        e = tree.AddWordToBacktrace_(w, b, &index);
        value = int32_t(~index);
      }
      if (!e) e = BorrowTreeContext()->AddWordEnd(node, uint32_t(value));
      continue;
    }
    if (walk.depth >= 2 && added == kNoBacktrace) {
      // The first word that follows ends w: its backtrace entry, and a
      // word-boundary node below node that every later follower shares.
      e = tree.AddWordToBacktrace_(w, b, &added);
      if (!e && FindBoundary(walk, node) == nullptr) {
        tdnode* children = nullptr;
        const uint32_t count = node->ChildCount();
        e = tree.AllocateNodeAndFreePrevious_(count, node, &children);
        if (e) break;
        children[count].value = kTdTreeNoChildren;
        children[count].hmmId = walk.boundaryHmm;
        children[count].count = 0;
        node->count = uint16_t(node->count + 1);
      }
    }
    uint32_t p = 0, pEnd = 0;
    r.WordProns(s, &p, &pEnd);
    for (; p < pEnd && !e; ++p) {
      uint32_t u = 0, uEnd = 0;
      r.PronUnits(p, &u, &uEnd);
      for (uint32_t k = u; k < uEnd; ++k) walk.units[k - u] = r.LexEntry(k);
      // Looked up each time: appending leaves below node moves its children.
      tdnode* at = walk.depth >= 2 ? FindBoundary(walk, node) : node;
      if (at == nullptr) {
        e = err_GenerateErrorInternal();
        break;
      }
      e = tree.InsertTrans_(r.PronKind(p), walk.units, walk.units + (uEnd - u), &at);
      if (!e) e = AddFollowers(walk, at, s, added);
    }
  }
  --walk.depth;
  return e;
}

Error TreeContextBuilder::SetContextData(const ContextV2Table& record) {
  TreeContext* ctx = BorrowTreeContext();
  tdtree* tree = ctx->BorrowTdTree();
  hmmdict* dict = ctx->BorrowHmmDict();
  const PhoneticTreeInfo* info = BorrowAcMod()->BorrowPhoneticTreeInfo();
  const Triphone t{info->silenceUnit, info->silenceUnit, info->silenceUnit, 0};
  Walk walk{&record, tree, 0, 0, nullptr};
  VX_TRY(dict->InsertTriphone(t, &walk.boundaryHmm));
  // The longest pronunciation sizes the scratch.
  uint32_t longest = 1;
  for (uint32_t k = 0; k < record.GetNbrPron(); ++k) {
    uint32_t u = 0, uEnd = 0;
    record.PronUnits(k, &u, &uEnd);
    if (uEnd - u > longest) longest = uEnd - u;
  }
  VX_TRY(Alloc().MallocArray(longest, &walk.units));
  Error e = record.GetNbrWord() == 0 ? err_GenerateErrorData("the icf context has no words")
                                     : AddFollowers(walk, tree->Root(), 0, kNoBacktrace);
  Alloc().Free(walk.units);
  VX_TRY(e);

  // The record in the tree decoder's form becomes the lexicon.
  const bool keepWide = (dict->Flags() & kHmmDictFlagWideUnits) != 0;
  uint32_t size = 0;
  if (Asr_ConvertASRSPIContextForTreeDP(record, nullptr, &size, false, keepWide) != kAsrSpiConvertOk)
    return err_GenerateErrorInternal();
  uint8_t* block = nullptr;
  VX_TRY(Alloc().MallocArray(size, &block));
  e = Asr_ConvertASRSPIContextForTreeDP(record, block, &size, false, keepWide) != kAsrSpiConvertOk
          ? err_GenerateErrorInternal()
          : ctx->ReadLexicon(block, size);
  Alloc().Free(block);
  VX_TRY(e);

  VX_TRY(SetStringKeysOfContext());
  return kOk;
}

}  // namespace orvex

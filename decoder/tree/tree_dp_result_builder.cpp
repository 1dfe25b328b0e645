#include "decoder/tree/tree_dp_result_builder.h"

#include "acmod/tdtree.h"
#include "decoder/tree/tree_dp.h"
#include "interfaces/icontext.h"
#include "platform/text/vxstdlib.h"
#include "result/nbest_result.h"

namespace orvex {

namespace {

constexpr const char* kMsgBadLeaf = "A tree leaf names no term sequence";

int CompareLeaves(const void* a, const void* b) {
  const uint32_t x = static_cast<const TreeLeaf*>(a)->score;
  const uint32_t y = static_cast<const TreeLeaf*>(b)->score;
  return x < y ? -1 : (x > y ? 1 : 0);
}

int CompareLeavesSigned(const void* a, const void* b) {
  const int32_t x = static_cast<int32_t>(static_cast<const TreeLeaf*>(a)->score);
  const int32_t y = static_cast<int32_t>(static_cast<const TreeLeaf*>(b)->score);
  return x < y ? -1 : (x > y ? 1 : 0);
}

bool Above(uint32_t a, uint32_t b, TreeLeafOrder order) {
  return order == TreeLeafOrder::Signed ? static_cast<int32_t>(a) > static_cast<int32_t>(b) : a > b;
}

}  // namespace

// The length of the chain is checked against the table, so a bad stored
// value is a data error and a chain cannot loop.
Error TreeLeafWords(const tdtree* tree, int32_t value, uint32_t* ids, uint32_t* count) {
  *count = 0;
  if (value >= 0) {
    if (ids != nullptr) ids[0] = static_cast<uint32_t>(value);
    *count = 1;
    return kOk;
  }
  if (value == kTdTreeNoChildren) return err_GenerateErrorData(kMsgBadLeaf);
  const uint32_t start = static_cast<uint32_t>(~value);
  uint32_t n = 0;
  for (uint32_t i = start; i != kTdTreeNoPredecessor; i = tree->Backtrace()[i].previous) {
    if (i >= tree->BacktraceCount() || n >= tree->BacktraceCount()) return err_GenerateErrorData(kMsgBadLeaf);
    ++n;
  }
  if (n == 0) return err_GenerateErrorData(kMsgBadLeaf);
  if (ids != nullptr) {
    uint32_t k = start;
    for (uint32_t j = n; j-- > 0;) {
      ids[j] = tree->Backtrace()[k].word;
      k = tree->Backtrace()[k].previous;
    }
  }
  *count = n;
  return kOk;
}

void KeepTreeLeaf(TreeLeaf* table, uint32_t nbest, uint32_t* count, uint32_t* worst, const TreeLeaf& c,
                  TreeLeafOrder order) {
  if (*count < nbest) {
    table[*count] = c;
    if (Above(c.score, table[*worst].score, order)) *worst = *count;
    ++*count;
    return;
  }
  if (Above(c.score, table[*worst].score, order)) return;
  table[*worst] = c;
  *worst = 0;
  for (uint32_t i = 1; i < *count; ++i)
    if (Above(table[i].score, table[*worst].score, order)) *worst = i;
}

void SortTreeLeaves(TreeLeaf* table, uint32_t count, TreeLeafOrder order) {
  if (count > 1)
    vxstdlib_qsort(table, count, sizeof *table, order == TreeLeafOrder::Signed ? CompareLeavesSigned : CompareLeaves);
}

Error CollectTreeLeaves(OOCAllocator& alloc, const TreeDp& dp, uint32_t nbest, TreeLeaf** out, uint32_t* outCount,
                        TreeLeafOrder order) {
  *out = nullptr;
  *outCount = 0;
  if (nbest == 0) return kOk;
  const tdnode* root = dp.BorrowTree()->Root();
  TreeLeaf* table = nullptr;
  VX_TRY(alloc.MallocArray(nbest, &table));
  // The N lowest scores of the qualifying leaves.
  uint32_t count = 0, worst = 0;
  const wheelex& w = dp.Wheel();
  for (void** p = w.read; p != nullptr && p != w.write; p = wheelex_Next(&w, p)) {
    const tdnode* node = static_cast<const tdnode*>(*p);
    if (node == root || node->ChildCount() != 0) continue;
    const TreeDpNode* r = TreeDp::RecordOf(node);
    if (r == nullptr || r->highest != r->last) continue;
    const TreeLeaf c{static_cast<uint32_t>(r->score[r->last] + dp.CumulativeOffset()), r->saved.value};
    KeepTreeLeaf(table, nbest, &count, &worst, c, order);
  }
  if (count == 0) {
    alloc.Free(table);
    return kOk;
  }
  SortTreeLeaves(table, count, order);
  *out = table;
  *outCount = count;
  return kOk;
}

Error TreeDpResultBuilder::Create(OOCAllocator& mem, OOCAllocator& own, TreeDpResultBuilder** out) {
  return OOC_NewObject(mem, out, &own);
}

TreeDpResultBuilder::~TreeDpResultBuilder() { ReleaseResult(); }

void TreeDpResultBuilder::ReleaseResult() {
  if (m_pResult == nullptr) return;
  NBestResult* r = m_pResult;
  m_pResult = nullptr;
  r->DecRefCount();
}

IResult* TreeDpResultBuilder::BorrowResult() { return m_pResult; }

Error TreeDpResultBuilder::Build(IDynProg* decoder, uint32_t nbest) {
  ReleaseResult();
  if (decoder == nullptr) return err_GenerateErrorArg("decoder");
  IContext* ctx = decoder->BorrowContext();
  if (ctx == nullptr || ctx->GetDpId() != VX_DPID_TREE) return err_GenerateErrorInternal();
  TreeDp* dp = static_cast<TreeDp*>(static_cast<DpBase*>(decoder));
  const tdtree* tree = dp->BorrowTree();
  TreeLeaf* table = nullptr;
  uint32_t count = 0;
  VX_TRY(CollectTreeLeaves(*m_pAlloc, *dp, nbest, &table, &count));
  NBestResult* result = nullptr;
  Error e = NBestResult::Create(*m_pAlloc, *m_pAlloc, count, ctx, &result);
  for (uint32_t i = 0; e == kOk && i < count; ++i) {
    uint32_t n = 0;
    e = TreeLeafWords(tree, table[i].value, nullptr, &n);
    NBestHypothesis* h = nullptr;
    if (e == kOk) e = result->AddHypothesis(n, &h);
    if (e != kOk) break;
    h->confidence = 0;
    h->score = static_cast<int32_t>(table[i].score);
    h->beginFrame = 0;
    h->endFrame = dp->FramesProcessed();
    uint32_t* ids = nullptr;
    e = m_pAlloc->MallocArray(n, &ids);
    if (e != kOk) break;
    e = TreeLeafWords(tree, table[i].value, ids, &n);
    for (uint32_t j = 0; e == kOk && j < n; ++j) h->words[j].id = ids[j];
    m_pAlloc->Free(ids);
  }
  m_pAlloc->Free(table);
  m_pResult = result;
  return e;
}

}  // namespace orvex

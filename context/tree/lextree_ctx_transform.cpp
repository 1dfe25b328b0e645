/*
 * Answers the N-best transform's questions about a grammar graph by node id and builds that
 * transform from a context. Where a lookup yields no node, the answer is a neutral value such as 0
 * or null names, not an error. The graph and the BNF information are borrowed, so nothing is freed
 * here.
 */
#include "context/tree/lextree_ctx_transform.h"

namespace orvex {

uint32_t FsmTransformSource::StartNode() {
  const fsmnode* start = m_graph->StartNode();
  return start != nullptr ? start->Id() : kFsmInvalidId;
}

Error FsmTransformSource::NodeHasFollower(uint32_t node, uint32_t follower, uint32_t* path, uint32_t capacity,
                                          uint32_t* count, uint32_t* found) {
  // A counting search, then one that fills the path.
  fsmhit hit{};
  *found = m_graph->NodeHasFollower(node, follower, 0, &hit, nullptr, 0);
  *count = *found ? hit.count : 0;
  // With capacity 0 the call is a pure count, so path may be null; it is required only when there
  // are nodes to write into it.
  if (*found && *count != 0 && capacity != 0) {
    if (path == nullptr) return err_GenerateErrorArg("path");
    (void)m_graph->NodeHasFollower(node, follower, 0, &hit, path, capacity);
  }
  return kOk;
}

uint32_t FsmTransformSource::NodeWord(uint32_t node) {
  const fsmnode* n = m_graph->GetNode(node);
  return n != nullptr ? n->word : 0;
}

uint32_t FsmTransformSource::NodeUserId(uint32_t node) {
  const fsmnode* n = m_graph->GetNode(node);
  return n != nullptr ? m_graph->UserId(*n) : kFsmNoUserId;
}

uint32_t FsmTransformSource::NodeStringId(uint32_t node) {
  const fsmnode* n = m_graph->GetNode(node);
  return n != nullptr && m_graph->HasStringIds() ? m_graph->StringId(*n) : 0;
}

Error FsmTransformSource::FindActivatableRule(uint32_t node, const char** grammar, const char** rule) {
  *grammar = *rule = nullptr;
  const fsmnode* n = m_graph->GetNode(node);
  // Without BNF information or a node both names stay null, and the call still succeeds.
  if (m_info != nullptr && n != nullptr) m_info->FindActivatableRule(n, grammar, rule);
  return kOk;
}

Error LexTreeCtxTransform::Create(OOCAllocator& mem, IContext* context, LexTreeCtxTransform** out) {
  *out = nullptr;
  if (context == nullptr) return err_GenerateErrorArg("context");
  // GetDpInterface returns an untyped pointer, so the id has to be checked before the cast;
  // another kind of context ends in the internal error below.
  ICtxLexTree* ctx =
      context->GetDpId() == VX_DPID_LEXTREE ? static_cast<ICtxLexTree*>(context->GetDpInterface()) : nullptr;
  fsm* graph = ctx != nullptr ? ctx->BorrowFsm() : nullptr;
  if (graph == nullptr) return err_GenerateErrorInternal();
  return OOC_NewObject(mem, out, context, graph, ctx->BorrowFsmBnfInfo());
}

}  // namespace orvex

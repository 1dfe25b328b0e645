// The lexical-tree N-best transform of a lexical-tree context: the
// context's grammar graph and BNF information answer the transform's
// source interface (node words and ids, null nodes between two word nodes,
// the rule of an activation node).
#ifndef ORVEX_CONTEXT_TREE_LEXTREE_CTX_TRANSFORM_H
#define ORVEX_CONTEXT_TREE_LEXTREE_CTX_TRANSFORM_H

#include "context/tree/fsm.h"
#include "context/tree/fsm_bnf_info.h"
#include "context/tree/ictx_tree.h"
#include "result/nbest_transforms.h"

namespace orvex {

class FsmTransformSource : public ILexTreeTransformSource {
 public:
  FsmTransformSource(fsm* graph, fsmbnfinfo* info) : m_graph(graph), m_info(info) {}

  uint32_t StartNode() override;
  // *count counts every non-silent null node passed (up to 255); the
  // innermost `capacity` of them go into path.
  Error NodeHasFollower(uint32_t node, uint32_t follower, uint32_t* path, uint32_t capacity, uint32_t* count,
                        uint32_t* found) override;
  uint32_t NodeWord(uint32_t node) override;
  bool HasUserIds() override { return m_graph->HasUserIds(); }
  bool HasStringIds() override { return m_graph->HasStringIds(); }
  uint32_t NodeUserId(uint32_t node) override;
  uint32_t NodeStringId(uint32_t node) override;
  Error FindActivatableRule(uint32_t node, const char** grammar, const char** rule) override;

 private:
  fsm* m_graph;
  fsmbnfinfo* m_info;
};

// The transform carrying its source; the context outlives it.
class LexTreeCtxTransform : public NBestResultLexTreeTransform {
 public:
  LexTreeCtxTransform(IContext* context, fsm* graph, fsmbnfinfo* info)
      : NBestResultLexTreeTransform(context, &m_source), m_source(graph, info) {}
  // The transform of a lexical-tree context (kind VX_DPID_LEXTREE); an
  // internal error when the context lends no graph.
  static Error Create(OOCAllocator& mem, IContext* context, LexTreeCtxTransform** out);

 private:
  FsmTransformSource m_source;
};

}  // namespace orvex

#endif

// The N-best transforms that give decoder output the application's terms:
// orthographies and user ids from the context (map transform), rule and
// slot markers, grammar name and start rule from an FST grammar's name
// information (FST transform), and tag markers, names and user ids from a
// lexical-tree context's grammar graph (lexical-tree transform).
//
// The FST and lexical-tree transforms read their context through the two
// small source interfaces below, which the contexts' decoder-side
// interfaces answer: they hold exactly what the transforms ask.
#ifndef ORVEX_RESULT_NBEST_TRANSFORMS_H
#define ORVEX_RESULT_NBEST_TRANSFORMS_H

#include <cstdint>

#include "interfaces/iresult.h"
#include "platform/object.h"

namespace orvex {

class IContext;

// The name information of a compiled grammar, as the FST transform uses it.
class ITransformNameInfo {
 public:
  // Both names null when id is the entry of no activatable rule (borrowed).
  virtual Error FindActivatableRule(uint32_t id, const char** grammar, const char** rule) = 0;
  // The slot or tag name of id (null when none), its user id (no id: both
  // words kNoIdWord) and *found 1 when a name was found or id has a user id.
  virtual Error FindSlotName(const char* grammar, uint32_t id, const char** name, IdPair* userId,
                             uint32_t* found) = 0;
  // The start rule's name, or null.
  virtual Error FindStartRuleName(uint32_t index, const char** name) = 0;

 protected:
  ~ITransformNameInfo() = default;
};

// What the FST transform reads of an FST context.
class IFstTransformSource {
 public:
  // The grammar's name information, or null.
  virtual ITransformNameInfo* BorrowEINameInfo() = 0;
  // The reference result (a first-pass result), or null; with a reference
  // that the caller drops through its IResult.
  virtual INBestResult* BorrowNBestResult() = 0;

 protected:
  ~IFstTransformSource() = default;
};

// Node word bits of a grammar graph node.
constexpr uint32_t kGraphNodeTag = 1u << 27;       // a tag node (on null nodes)
constexpr uint32_t kGraphNodeNoUserId = 1u << 26;  // the node has no user id

// What the lexical-tree transform reads of a lexical-tree context: its
// grammar graph and grammar information.
class ILexTreeTransformSource {
 public:
  virtual uint32_t StartNode() = 0;
  // Whether follower follows node through active null nodes. The null nodes
  // passed are reported innermost first: the first `capacity` go into path,
  // *count counts them all.
  virtual Error NodeHasFollower(uint32_t node, uint32_t follower, uint32_t* path, uint32_t capacity,
                                uint32_t* count, uint32_t* found) = 0;
  virtual uint32_t NodeWord(uint32_t node) = 0;
  virtual bool HasUserIds() = 0;
  virtual bool HasStringIds() = 0;
  virtual uint32_t NodeUserId(uint32_t node) = 0;
  virtual uint32_t NodeStringId(uint32_t node) = 0;
  // The grammar and rule whose entry nodes include node, or null for both.
  virtual Error FindActivatableRule(uint32_t node, const char** grammar, const char** rule) = 0;

 protected:
  ~ILexTreeTransformSource() = default;
};

class NBestResultMapTransform : public Object, public INBestTransform {
 public:
  explicit NBestResultMapTransform(IContext* context) : m_pContext(context) {}
  static Error Create(OOCAllocator& mem, IContext* context, NBestResultMapTransform** out);
  Object* CastToObject() override { return this; }
  Error Apply(OOCAllocator& alloc, NBestHypothesis* hyp, NBestHypothesis** out) override;

 private:
  IContext* m_pContext;
};

class NBestResultFstTransform : public Object, public INBestTransform {
 public:
  NBestResultFstTransform(IContext* context, IFstTransformSource* source) : m_pContext(context), m_pSource(source) {}
  static Error Create(OOCAllocator& mem, IContext* context, IFstTransformSource* source,
                      NBestResultFstTransform** out);
  Object* CastToObject() override { return this; }
  Error Apply(OOCAllocator& alloc, NBestHypothesis* hyp, NBestHypothesis** out) override;

 private:
  Error Markers(OOCAllocator& alloc, ITransformNameInfo* info, NBestHypothesis* hyp, const NBestHypothesis* src);

  IContext* m_pContext;
  IFstTransformSource* m_pSource;
};

class NBestResultLexTreeTransform : public Object, public INBestTransform {
 public:
  NBestResultLexTreeTransform(IContext* context, ILexTreeTransformSource* source)
      : m_pContext(context), m_pSource(source) {}
  static Error Create(OOCAllocator& mem, IContext* context, ILexTreeTransformSource* source,
                      NBestResultLexTreeTransform** out);
  Object* CastToObject() override { return this; }
  Error Apply(OOCAllocator& alloc, NBestHypothesis* hyp, NBestHypothesis** out) override;

 private:
  // The null nodes between node and follower, innermost first, in *path
  // (from alloc when they do not fit in the caller's array of `fixed`).
  Error NullNodes(OOCAllocator& alloc, uint32_t node, uint32_t follower, uint32_t* fixed, uint32_t capacity,
                  uint32_t** path, uint32_t* count);
  Error ChangeWord(OOCAllocator& alloc, NBestWord& w);

  IContext* m_pContext;
  ILexTreeTransformSource* m_pSource;
};

}  // namespace orvex

#endif

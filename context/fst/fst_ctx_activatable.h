// FstCtxActivatableDecorator: the chain member that switches the
// activatable rules and start rules of a grammar off and on without
// recompiling it. It shows the inner member's FST through a partial view in
// which the states of a deactivated rule have no outgoing arcs, and lists
// the rules of a kind, or only the activatable rules that are active.
#ifndef ORVEX_CONTEXT_FST_FST_CTX_ACTIVATABLE_H
#define ORVEX_CONTEXT_FST_FST_CTX_ACTIVATABLE_H

#include <cstdint>

#include "context/fst/fst_ctx_decorator.h"

namespace orvex {

class FSTPartial;

constexpr uint32_t VX_IID_IACTIVATABLE = 0x34CE3A36u;
// Rule kind of FetchRules: the activatable rules that are active.
constexpr uint32_t kActivatableRulesActive = 8u;

class IActivatable {
 public:
  virtual Error ActivateRule(const char* rule) = 0;
  virtual Error DeactivateRule(const char* rule) = 0;
  // Names lent by the grammar information, in a new list given back with
  // ReturnRules; a kind with no rule gives a null list and count 0.
  virtual Error FetchRules(uint32_t kind, const char*** names, uint32_t* count) = 0;
  virtual Error ReturnRules(const char** names) = 0;
  virtual Error ActivateAllRules() = 0;
  virtual Error DeactivateAllRules() = 0;

 protected:
  ~IActivatable() = default;
};

class FstCtxActivatableDecorator : public FstCtxNullDecorator, public IActivatable {
 public:
  FstCtxActivatableDecorator(OOCAllocator* alloc, IFstCtxDecorator* inner);
  ~FstCtxActivatableDecorator() override;
  static Error Create(OOCAllocator& mem, OOCAllocator& own, IFstCtxDecorator* inner,
                      FstCtxActivatableDecorator** out);

  FST* BorrowFst() override;
  Error QueryInterface(uint32_t iid, void** out) override;
  Error NotifyUpdate(uint32_t flags) override;

  Error ActivateRule(const char* rule) override { return MarkRule(rule, 0); }
  Error DeactivateRule(const char* rule) override { return MarkRule(rule, 1); }
  Error FetchRules(uint32_t kind, const char*** names, uint32_t* count) override;
  Error ReturnRules(const char** names) override;
  Error ActivateAllRules() override { return MarkAll(0); }
  Error DeactivateAllRules() override { return MarkAll(1); }

  FSTPartial* BorrowView() const { return m_view; }

 private:
  Error Update(uint32_t flags);
  Error MarkRule(const char* rule, uint32_t mark);
  Error MarkAll(uint32_t mark);
  Error MarkStates(const uint32_t* states, uint32_t n, uint32_t mark);
  // Whether an activatable rule is active: its first state is not cut off
  // (a rule without states counts as active).
  Error IsActive(const char* name, bool* active);

  OOCAllocator* m_alloc;
  FSTPartial* m_view = nullptr;
  IExtInfo* m_info = nullptr;
};

}  // namespace orvex

#endif

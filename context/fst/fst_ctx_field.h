// FstCtxFieldDecorator: the chain member that restricts recognition to a
// stretch of a field grammar (its fields and their boundary states come
// from the FieldInfo). Through a partial view of the inner member's FST it
// opens recognition at the boundary before a start field (extra initial
// states), makes the boundary after a stop field final and closes it, and
// blocks boundaries until a later Activate opens them for given user ids.
#ifndef ORVEX_CONTEXT_FST_FST_CTX_FIELD_H
#define ORVEX_CONTEXT_FST_FST_CTX_FIELD_H

#include <cstdint>

#include "context/fst/fst_ctx_decorator.h"

namespace orvex {

class FSTPartial;

constexpr uint32_t VX_IID_IFIELDCTX = 0x34CDFF1Du;
// Activation of a start field: none, at once, or waiting for Activate.
constexpr uint32_t kFieldNotStart = 0;
constexpr uint32_t kFieldStartNow = 1;
constexpr uint32_t kFieldStartOnActivate = 2;
// Decorator state words.
constexpr uint32_t kFieldCtxStateIdle = 0x352F0A03u;
constexpr uint32_t kFieldCtxStateStartStop = 0x34B41D12u;

class IFieldCtx {
 public:
  virtual Error SetStartStop(const char* start, const char* stop, uint32_t activation) = 0;
  // User ids as pairs of words, high word first.
  virtual Error Activate(const char* start, const char* activateFrom, const uint32_t* userIds, uint32_t count) = 0;
  virtual Error AddStart(const char* start, uint32_t activation) = 0;
  virtual Error Reset() = 0;
  virtual Error CanActivateFrom(const char* activateFrom, const char* start, const char* stop, uint32_t* can) = 0;
  virtual Error IsValidStartStop(const char* start, const char* stop, uint32_t* valid) = 0;
  virtual Error FetchFields(uint32_t mask, const char*** names, uint32_t* count) = 0;
  virtual Error ReturnFields(const char** names) = 0;

 protected:
  ~IFieldCtx() = default;
};

class FstCtxFieldDecorator : public FstCtxNullDecorator, public IFieldCtx {
 public:
  FstCtxFieldDecorator(OOCAllocator* alloc, IFstCtxDecorator* inner, BaseFstContext* context);
  ~FstCtxFieldDecorator() override;
  static Error Create(OOCAllocator& mem, OOCAllocator& own, IFstCtxDecorator* inner, BaseFstContext* context,
                      FstCtxFieldDecorator** out);

  FST* BorrowFst() override;
  Error QueryInterface(uint32_t iid, void** out) override;
  Error NotifyUpdate(uint32_t flags) override;

  Error SetStartStop(const char* start, const char* stop, uint32_t activation) override;
  Error Activate(const char* start, const char* activateFrom, const uint32_t* userIds, uint32_t count) override;
  Error AddStart(const char* start, uint32_t activation) override;
  Error Reset() override;
  Error CanActivateFrom(const char* activateFrom, const char* start, const char* stop, uint32_t* can) override;
  Error IsValidStartStop(const char* start, const char* stop, uint32_t* valid) override;
  Error FetchFields(uint32_t mask, const char*** names, uint32_t* count) override;
  Error ReturnFields(const char** names) override;

  FSTPartial* BorrowView() const { return m_view; }

 private:
  enum class Mark { kBlock, kBoundary };
  Error Update(uint32_t flags);
  // Marks the boundary after field k (the list of field k + 1), for the
  // user ids when given: blocked, else final and closed when k is the stop
  // field, else open.
  Error MarkBoundary(uint32_t k, const uint32_t* userIds, uint32_t count, const uint32_t* states, uint32_t n,
                     Mark mark);
  Error AddStartAt(uint32_t i);
  const char* StopName() const;

  OOCAllocator* m_alloc;
  BaseFstContext* m_context;
  IFieldInfo* m_info = nullptr;
  FSTPartial* m_view = nullptr;
  uint32_t* m_activation = nullptr;
  const char* const* m_names = nullptr;
  uint32_t m_count = 0;
  uint32_t m_stop = 0xFFFFFFFFu;
  uint32_t m_prefetch = 0;
};

}  // namespace orvex

#endif

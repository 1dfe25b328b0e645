// The decorator chain of a grammar context. Every operation of an
// FstContext that depends on its network, ids, strings, dictionary or
// grammar information is sent to the outermost member of a chain; each
// member wraps the next inner one and may replace what the members outside
// it see. The innermost member is the context's own. A member that changes
// what it exposes tells its outer neighbour (NotifyUpdate), and the
// notification runs outwards to the context, which recomputes its state.
//
// FstCtxNullDecorator forwards everything inwards; the decorators derive
// from it and override what they change. FstCtxSyntax2SearchDecorator
// compiles the inner member's word-level syntax FST into the search FST
// that the outer members see (with no transcription table).
#ifndef ORVEX_CONTEXT_FST_FST_CTX_DECORATOR_H
#define ORVEX_CONTEXT_FST_FST_CTX_DECORATOR_H

#include <cstdint>

#include "platform/error.h"
#include "platform/object.h"

namespace orvex {

class BaseFstContext;
class FST;
class FSTTranscriptions;
class IEINameInfo;
class IExtInfo;
class IFieldInfo;
class hmmdict;

// Flags of NotifyUpdate: what changed.
constexpr uint32_t kFstCtxUpdateFst = 0x01;
constexpr uint32_t kFstCtxUpdateExtInfo = 0x02;
constexpr uint32_t kFstCtxUpdateNameInfo = 0x04;
constexpr uint32_t kFstCtxUpdateFieldInfo = 0x08;
constexpr uint32_t kFstCtxUpdateDpId = 0x10;
constexpr uint32_t kFstCtxUpdateHmmDict = 0x20;
constexpr uint32_t kFstCtxUpdateParams = 0x40;
constexpr uint32_t kFstCtxUpdateContent = 0x80;
constexpr uint32_t kFstCtxUpdateAll = 0xFF;

class IFstCtxDecorator {
 public:
  virtual hmmdict* BorrowHmmDict() = 0;
  virtual FST* BorrowFst() = 0;
  virtual FSTTranscriptions* BorrowFstTranscriptions() = 0;
  virtual IExtInfo* BorrowIExtInfo() = 0;
  virtual IEINameInfo* BorrowIEINameInfo() = 0;
  virtual IFieldInfo* BorrowIFieldInfo() = 0;
  virtual Error FetchString(uint32_t id, const char** text) = 0;
  virtual Error ReturnString(const char* text) = 0;
  virtual Error GetUserID(uint32_t id, uint32_t* high, uint32_t* low) = 0;
  virtual uint32_t GetNbrIDs() = 0;
  virtual uint32_t GetMaxRuleID() = 0;
  virtual uint32_t GetNbrStrings() = 0;
  virtual uint32_t GetDpId() = 0;
  virtual Error NotifyLoaded() = 0;
  virtual Error NotifyUnloaded() = 0;
  virtual Error NotifyConnected() = 0;
  virtual Error NotifyDisconnected() = 0;
  virtual void SetNext(IFstCtxDecorator* outer) = 0;
  virtual IFstCtxDecorator* BorrowNext() = 0;
  virtual Error NotifyUpdate(uint32_t flags) = 0;
  virtual Error SetParam(uint32_t id, uint32_t value) = 0;
  virtual Error QueryInterface(uint32_t iid, void** out) = 0;
  virtual uint32_t GetCacheSize() = 0;

 protected:
  ~IFstCtxDecorator() = default;
};

class FstCtxNullDecorator : public Object, public IFstCtxDecorator {
 public:
  // Registers itself as the outer neighbour of inner.
  explicit FstCtxNullDecorator(IFstCtxDecorator* inner);
  ~FstCtxNullDecorator() override = default;

  hmmdict* BorrowHmmDict() override { return m_inner->BorrowHmmDict(); }
  FST* BorrowFst() override { return m_inner->BorrowFst(); }
  FSTTranscriptions* BorrowFstTranscriptions() override { return m_inner->BorrowFstTranscriptions(); }
  IExtInfo* BorrowIExtInfo() override { return m_inner->BorrowIExtInfo(); }
  IEINameInfo* BorrowIEINameInfo() override { return m_inner->BorrowIEINameInfo(); }
  IFieldInfo* BorrowIFieldInfo() override { return m_inner->BorrowIFieldInfo(); }
  Error FetchString(uint32_t id, const char** text) override { return m_inner->FetchString(id, text); }
  Error ReturnString(const char* text) override { return m_inner->ReturnString(text); }
  Error GetUserID(uint32_t id, uint32_t* high, uint32_t* low) override { return m_inner->GetUserID(id, high, low); }
  uint32_t GetNbrIDs() override { return m_inner->GetNbrIDs(); }
  uint32_t GetMaxRuleID() override { return m_inner->GetMaxRuleID(); }
  uint32_t GetNbrStrings() override { return m_inner->GetNbrStrings(); }
  uint32_t GetDpId() override { return m_inner->GetDpId(); }
  Error NotifyLoaded() override { return m_inner->NotifyLoaded(); }
  Error NotifyUnloaded() override { return m_inner->NotifyUnloaded(); }
  Error NotifyConnected() override { return m_inner->NotifyConnected(); }
  Error NotifyDisconnected() override { return m_inner->NotifyDisconnected(); }
  void SetNext(IFstCtxDecorator* outer) override { m_outer = outer; }
  IFstCtxDecorator* BorrowNext() override { return m_outer; }
  // Tells the outer neighbour; nothing to do without one.
  Error NotifyUpdate(uint32_t flags) override { return m_outer != nullptr ? m_outer->NotifyUpdate(flags) : kOk; }
  Error SetParam(uint32_t id, uint32_t value) override { return m_inner->SetParam(id, value); }
  Error QueryInterface(uint32_t iid, void** out) override { return m_inner->QueryInterface(iid, out); }
  uint32_t GetCacheSize() override { return m_inner->GetCacheSize(); }

  // The decorator's state word (0 here).
  uint32_t GetDecoratorState() const { return m_state; }
  IFstCtxDecorator* BorrowInner() const { return m_inner; }

 protected:
  uint32_t m_state = 0;

 private:
  IFstCtxDecorator* m_inner;
  IFstCtxDecorator* m_outer = nullptr;
};

class FstCtxSyntax2SearchDecorator : public FstCtxNullDecorator {
 public:
  FstCtxSyntax2SearchDecorator(IFstCtxDecorator* inner, BaseFstContext* context);
  ~FstCtxSyntax2SearchDecorator() override;
  // Made over inner, with the search FST compiled at once.
  static Error Create(OOCAllocator& mem, IFstCtxDecorator* inner, BaseFstContext* context,
                      FstCtxSyntax2SearchDecorator** out);

  FST* BorrowFst() override { return m_search; }
  FSTTranscriptions* BorrowFstTranscriptions() override { return nullptr; }
  Error NotifyUpdate(uint32_t flags) override;

 private:
  Error Update(uint32_t flags);

  BaseFstContext* m_context;
  FST* m_search = nullptr;
};

}  // namespace orvex

#endif

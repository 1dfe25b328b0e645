// UswContext: the context of user-word enrolment. It has no words, strings
// or search network; it names an acoustic model (holding one reference on
// it) and carries the parameters of the user-word decoder. Its decoder kind
// makes the decoder factory choose the user-word decoder and result
// builder; a recognizer takes at most one such context. It is not a
// Context: it answers IContext with fixed answers.
#ifndef ORVEX_CONTEXT_USW_CONTEXT_H
#define ORVEX_CONTEXT_USW_CONTEXT_H

#include <cstdint>

#include "interfaces/icontext.h"
#include "interfaces/iresult.h"
#include "platform/object.h"
#include "platform/param/config.h"
#include "platform/param/db_config.h"
#include "platform/param/param_db.h"

namespace orvex {

// Marker interface of user-word contexts (no operations); public functions
// test for it.
constexpr uint32_t VX_IID_ICTXUSW = 0x2CC94E3Cu;
class ICtxUsw {
 protected:
  ~ICtxUsw() = default;
};

// Parameters of the user-word decoder.
constexpr uint32_t VX_USWPARAM_BACKTRACE = 0x21576242u;  // read when an utterance starts
// Result type of a user-word context: the user-word result, a value only
// the factory setting has (the check accepts the other result types).
constexpr uint32_t kUswResultType = 0x29A4B9B9u;

class UswContext : public OrvexObject,
                   public ParamDBConfig,
                   public IResultSource,
                   public IContext,
                   public IFactorySettings,
                   public ICtxUsw {
 public:
  // Takes a reference on the model for the context's life.
  UswContext(OOCAllocator* mem, OOCAllocator* own, IAcMod* acmod);
  ~UswContext() override;
  static Error Create(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod, UswContext** out);

  Error QueryInterface(uint32_t iid, void** out) override;

  // IContext
  uint32_t GetDpId() override { return VX_DPID_USERWORD; }
  void* GetDpInterface() override { return nullptr; }
  IAcMod* BorrowIAcMod() override { return m_acmod; }
  IContext* BorrowSourceIContext() override { return nullptr; }
  const void* BorrowTranslationMap() override { return nullptr; }
  uint32_t SetSourceIContext(IContext*) override { return 0; }
  IResultSource* CastToIResultSource() override { return this; }
  OrvexObject* CastToIOrvexObject() override { return this; }
  uint32_t DecRef() override { return DecRefCount(); }
  uint32_t IncRef() override { return IncRefCount(); }
  IConfig* CastToIConfig() override { return this; }
  // IConfig: the parameters an application may set (as Context lists them).
  Error FetchSupportedParams(uint32_t** ids, uint32_t* count) override {
    return m_params->FetchSettableParams(ids, count);
  }
  IFactorySettings* CastToIFactorySettings() override { return nullptr; }
  OOCAllocator* BorrowAllocator() override { return m_own; }
  Error NotifyLoaded(IRecognizer* rec) override;
  Error NotifyUnloaded(IRecognizer*) override {
    m_loaded = false;
    return kOk;
  }
  bool IsLoaded() override { return m_loaded; }
  bool HasStrings() override { return false; }
  bool HasUserIDTable() override { return false; }
  bool HasUserIDs() override { return false; }
  bool IsBackwardContext() override { return false; }
  Error FetchString(uint32_t, const char** text) override {
    *text = nullptr;
    return kOk;
  }
  Error ReturnString(const char*) override { return kOk; }
  // Both words 0 (not the "none" of other contexts).
  Error GetUserID(uint32_t, uint32_t* high, uint32_t* low) override {
    *high = 0;
    *low = 0;
    return kOk;
  }
  ParamDB* BorrowParamDB() override { return m_params; }

  // IConfig: no computed parameters.
  bool IsComputedParam(uint32_t) override { return false; }
  Error UpdateComputedParam(uint32_t id) override;
  Error UpdateAllComputedParams() override { return kOk; }
  Error FetchAllComputableParams(uint32_t** ids, uint32_t* count) override {
    *ids = nullptr;
    *count = 0;
    return kOk;
  }
  Error ReturnAllComputableParams(uint32_t*) override { return kOk; }

  // IFactorySettings (reached only from C++: the context does not hand it out)
  Error GetFactoryParam(uint32_t id, uint32_t* value) override { return m_params->GetFactoryParam(id, value); }
  Error SetFactoryParam(uint32_t id, uint32_t value) override { return m_params->SetFactoryParam(id, value); }
  bool HasFactoryParam(uint32_t id) override { return m_params->HasParam(id); }
  bool IsFactoryParamValueValid(uint32_t id, uint32_t value) override {
    return m_params->IsParamValueValid(id, value);
  }

  bool HasAcMod() override { return true; }
  uint32_t GetComponentId() override;

 private:
  Error Init();

  OOCAllocator* m_own;
  IAcMod* m_acmod;
  ParamDB* m_params = nullptr;
  bool m_loaded = false;
};

}  // namespace orvex

#endif

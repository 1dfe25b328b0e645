// What the FST decoder asks of an FST-kind context (its decoder-kind
// interface, answered for VX_DPID_FST and by GetDpInterface), and the
// interface through which a host or merge context holds an FST-kind
// context as a guest.
#ifndef ORVEX_CONTEXT_FST_ICTX_FST_H
#define ORVEX_CONTEXT_FST_ICTX_FST_H

#include <cstdint>

#include "interfaces/icontext.h"
#include "platform/error.h"

namespace orvex {

class FST;
class hmmdict;
class IEINameInfo;
class IExtInfo;
class INBestResult;

constexpr uint32_t VX_IID_ICTXFST = VX_DPID_FST;
constexpr uint32_t VX_IID_IGUESTCTX = 0x359833D0u;

class ICtxFst {
 public:
  // The HMM dictionary (null only before loading).
  virtual hmmdict* BorrowHmmDict() = 0;
  // The FST the decoder searches (the state cache when there is one),
  // reset; null with *error on failure.
  virtual FST* BorrowAndResetFst(Error* error) = 0;
  // Replaces the held N-best result of a previous pass (one reference held).
  virtual Error SetNBestResult(INBestResult* result) = 0;
  // The held result with one more reference for the caller, or null.
  virtual INBestResult* BorrowNBestResult() = 0;
  virtual IEINameInfo* BorrowEINameInfo() = 0;
  virtual Error HasStartRule(uint32_t* flag) = 0;
  virtual IExtInfo* BorrowIExtInfo() = 0;

 protected:
  ~ICtxFst() = default;
};

class IGuestCtx {
 public:
  virtual Error NotifyConnected() = 0;
  virtual Error NotifyDisconnected() = 0;
  virtual IContext* CastToIContext() = 0;
  virtual ICtxFst* CastToICtxFst() = 0;
  virtual uint32_t GetNbrIDs() = 0;
  virtual uint32_t GetNbrStringsOfGuest() = 0;
  virtual uint32_t GetMaxRuleID() = 0;
  virtual FST* BorrowAndResetEmbeddableFst(Error* error) = 0;
  virtual uint32_t GetCacheSize() = 0;

 protected:
  ~IGuestCtx() = default;
};

}  // namespace orvex

#endif

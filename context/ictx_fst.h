// The decoder-side interface of FST contexts (grammar, word-list and builder
// contexts), which GetDpInterface of their IContext hands out: what the FST
// decoder, its result builder and the second-pass builders read of them.
#ifndef ORVEX_CONTEXT_ICTX_FST_H
#define ORVEX_CONTEXT_ICTX_FST_H

#include <cstdint>

#include "platform/error.h"

namespace orvex {

class FST;
class INameInfo;
class INBestResult;
class hmmdict;

class ICtxFst {
 public:
  // The context's HMM dictionary, or null.
  virtual hmmdict* BorrowHmmDict() = 0;
  // The search transducer (HMM ids as input labels) after its cache was
  // reset; null with *error set when it cannot be made.
  virtual FST* BorrowAndResetFst(Error* error) = 0;
  // The grammar's name information, or null.
  virtual INameInfo* BorrowEINameInfo() = 0;
  virtual Error HasStartRule(uint32_t* flag) = 0;
  // Releases the N-best result the context held and keeps a reference on
  // result (null allowed): the first-pass result of a second-pass search.
  virtual Error SetNBestResult(INBestResult* result) = 0;
  // That result or null, with a reference the caller drops with the
  // DecRefCount of its IResult.
  virtual INBestResult* BorrowNBestResult() = 0;

 protected:
  ~ICtxFst() = default;
};

}  // namespace orvex

#endif

// What the phone-loop and matcher decoders and the matcher's second-pass
// builder call on callback-matcher contexts: the speech units of a
// matcher's phone loop and the per-utterance matcher FST. The contexts
// answer this interface on QueryInterface of their object interface; the
// host grammars they sit in as guests answer the host interface
// (context/fst/fst_ctx_host.h), a context that is no host with null.
#ifndef ORVEX_CONTEXT_ICTX_CB_MATCHER_H
#define ORVEX_CONTEXT_ICTX_CB_MATCHER_H

#include <cstdint>

#include "context/fst/fst_ctx_host.h"
#include "interfaces/icontext.h"
#include "platform/error.h"
#include "platform/object.h"

namespace orvex {

class FST;
class IResult;
class hmmdict;
struct FSTLabelMap;
struct FSTNBestResult;

constexpr uint32_t VX_IID_ICTXCBMATCHER = VX_DPID_CBMATCHER;

// The host interface of a context, or null when the context is no host
// (its object answers no such interface; the refusal is no error here and
// leaves the last-error record as it was).
inline IHostCtx* HostOfContext(IContext* context) {
  OrvexObject* obj = context != nullptr ? context->CastToIOrvexObject() : nullptr;
  if (obj == nullptr) return nullptr;
  const VX_ERROR_INFO kept = err_LastInfo();
  void* itf = nullptr;
  if (obj->QueryInterface(VX_IID_IHOSTCTX, &itf) || itf == nullptr) {
    err_RestoreLastInfo(kept);
    return nullptr;
  }
  return static_cast<IHostCtx*>(itf);
}

class ICtxCbMatcher {
 public:
  virtual uint32_t GetNbrPhenPhoLoop() = 0;
  // The speech-unit ids of the phone loop, owned by the context.
  virtual const uint16_t* BorrowpPhenPhoLoop() = 0;
  // Forgets the terminal ids of the last utterance.
  virtual Error InitBuildMatcherFst() = 0;
  // The second-pass FST of one first-pass word sequence, matched against
  // the first pass's phone-loop result: its terminals' HMMs go into dict,
  // every injected part gets the label map; transformArg goes to the
  // application's results. *out is null when there is nothing to match.
  virtual Error BuildMatcherFst(IResult* firstPass, const FSTNBestResult* sequence, IContext* transformArg,
                                hmmdict* dict, const FSTLabelMap* labels, FST** out) = 0;

 protected:
  ~ICtxCbMatcher() = default;
};

}  // namespace orvex

#endif

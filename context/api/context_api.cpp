// Public functions that load a context from a stream, create a user-word
// context, and ask any context about its decoding direction, user ids and
// strings: thin frames over the decoder factory and IContext.
#include "component/asr_component.h"
#include "context/api/ctx_api_common.h"
#include "interfaces/iacmod.h"
#include "interfaces/icontext.h"
#include "interfaces/idynprog_factory.h"
#include "orvex/vx_context.h"
#include "platform/handle.h"
#include "platform/stream/binblock.h"

namespace orvex {

namespace {

// The body shared by vx_CreateCtx and vx_CreateCtxWithStringPool.
Error CreateCtxBody(VX_HCOMPONENT hCAsr, const StreamIn& stream, bool withPool, uint32_t options,
                    const VX_STRINGPOOL_INTERFACE* pool, void* poolInst, VX_HOBJ hAcMod, VX_HOBJ* phCtx) {
  // These checks come before the reader is made, so a bad component, output pointer or model
  // handle can return at once with nothing to release.
  VX_TRY(vxi_ComponentCheckValidNonNull(hCAsr, "hCAsr", VX_ASR_COMPONENT_TYPE));
  VX_TRY(vxi_CheckOutHandle(phCtx, "phCtx"));
  IAcMod* acmod = nullptr;
  VX_TRY(QueryAcMod(hAcMod, &acmod));
  // The reader is allocated from the component's own allocator, which is why hCAsr must be checked
  // before this line.
  OOCAllocator& mem = vxi_HandleComponent(hCAsr)->BorrowAllocator();
  uint32_t cut = 0;
  BinBlockStreamReader* reader = nullptr;
  // cut is set when the stream was already interrupted while the reader was being made; it is
  // tested below, before the factory is asked for anything.
  VX_TRY(stm_CreateBinBlockStreamReader(mem, stream, options, &cut, &reader));
  IDynProgFactory* factory = nullptr;
  // From here on a failure is kept in e instead of being returned by VX_TRY, because the reader
  // now exists and each path below must reach its DecRefCount.
  Error e = BorrowFactory(hCAsr, &factory);
  IContext* ctx = nullptr;
  bool interrupted = false;
  // The pool is judged only when the caller came through the string-pool function. A null pool or
  // one with a single missing function is an argument error, and an earlier factory error takes
  // precedence.
  if (!e && withPool && !IsCompletePool(pool)) e = err_GenerateErrorArg("pStringPoolInterface");
  // An interrupted stream makes no context: success without a handle.
  if (!e && !cut) {
    e = withPool ? factory->CreateFirstPassContextWithStringPool(acmod, reader, pool, poolInst, &ctx, &interrupted)
                 : factory->CreateFirstPassContext(acmod, reader, &ctx, &interrupted);
  }
  // An interruption that shows up while the factory reads ends like one at opening: e stays kOk
  // and HandOut is not called. A caller must therefore look at the handle as well as the result.
  if (!e && !interrupted && ctx != nullptr) e = HandOut(hCAsr, ctx, "Ctx", phCtx);
  // Drops this function's reference to the reader on success, failure and interruption alike.
  reader->DecRefCount();
  return e;
}

VX_ERROR CreateCtx(const char* logName, VX_HCOMPONENT hCAsr, const VX_STREAM_IN_FUNCS* pIStream,
                   void* pIStreamInst, const void* pIStreamParams, uint32_t options, bool withPool,
                   const VX_STRINGPOOL_INTERFACE* pool, void* poolInst, VX_HOBJ hAcMod, VX_HOBJ* phCtx) {
  // Set by the first statement of the lambda, so it tells an error raised by the frame's own entry
  // checks from one raised inside the body.
  bool entered = false;
  VX_ERROR err = vxi_ComponentFrame(VX_ASR_COMPONENT_TYPE, hCAsr, "hCAsr", logName, kVxFrameDefault,
                                    [&]() -> Error {
                                      entered = true;
                                      StreamIn stream;
                                      // Registration happens inside the frame, so if it fails
                                      // entered is already true and the stream is still finished
                                      // below.
                                      VX_TRY(stm_StreamInRegister(pIStream, pIStreamInst, pIStreamParams, &stream));
                                      return CreateCtxBody(hCAsr, stream, withPool, options, pool, poolInst,
                                                           hAcMod, phCtx);
                                    });
  // A failing entry check leaves the stream untouched; else it is finished
  // once, whatever the result.
  if (!entered) return err;
  // The error details are saved before the stream is finished, since finishing may record details
  // of its own. They are put back only when creation failed, so the caller reads about the first
  // failure.
  VX_ERROR_INFO saved = err_LastInfo();
  // The creation result goes in as err and the value returned here is what the caller gets, so an
  // error in finishing can surface after a good creation.
  VX_ERROR e = vxi_FinishStreamIn(hCAsr, pIStream, pIStreamInst, err);
  if (err != VX_OK) err_RestoreLastInfo(saved);
  return e;
}

// A query of the context behind hCtx with one u32 out-pointer.
template <class Ask>
VX_ERROR CtxQuery(VX_HOBJ hCtx, const char* logName, uint32_t* pOut, const char* outName, bool outFirst, Ask&& ask) {
  // outFirst decides which fault is reported when both the pointer and the handle's interface are
  // wrong: true names the pointer, false names the handle.
  return vxi_ObjFrame(VX_ASR_COMPONENT_TYPE, hCtx, "hCtx", logName, kVxFrameDefault, [&]() -> Error {
    if (outFirst) VX_TRY(vxi_CheckNonNull(pOut, outName));
    void* itf = nullptr;
    VX_TRY(vxi_ObjQueryInterface(hCtx, VX_IID_ICONTEXT, "hCtx", "VX_IID_ICONTEXT", &itf));
    if (!outFirst) VX_TRY(vxi_CheckNonNull(pOut, outName));
    *pOut = ask(*static_cast<IContext*>(itf)) ? 1u : 0u;
    return kOk;
  });
}

}  // namespace

extern "C" {

VX_ERROR vx_CreateCtx(VX_HCOMPONENT hCAsr, const VX_STREAM_IN_FUNCS* pIStream, void* pIStreamInst,
                      const void* pIStreamParams, uint32_t options, VX_HOBJ hAcMod, VX_HOBJ* phCtx) {
  // With withPool false the two null pool arguments are never examined.
  return CreateCtx("vx_CreateCtx", hCAsr, pIStream, pIStreamInst, pIStreamParams, options, false, nullptr, nullptr,
                   hAcMod, phCtx);
}

VX_ERROR vx_CreateCtxWithStringPool(VX_HCOMPONENT hCAsr, const VX_STREAM_IN_FUNCS* pIStream, void* pIStreamInst,
                                    const void* pIStreamParams, uint32_t options,
                                    const VX_STRINGPOOL_INTERFACE* pStringPoolInterface, void* pStringPoolInst,
                                    VX_HOBJ hAcMod, VX_HOBJ* phCtx) {
  return CreateCtx("vx_CreateCtxWithStringPool", hCAsr, pIStream, pIStreamInst, pIStreamParams, options, true,
                   pStringPoolInterface, pStringPoolInst, hAcMod, phCtx);
}

// No stream is involved, so plain VX_TRY returns are enough; HandOut releases the context if no
// handle can be made.
VX_ERROR vx_CreateUswCtx(VX_HCOMPONENT hCAsr, VX_HOBJ hAcMod, VX_HOBJ* phUswCtx) {
  return vxi_ComponentFrame(VX_ASR_COMPONENT_TYPE, hCAsr, "hCAsr", "vx_CreateUswCtx", kVxFrameDefault,
                            [&]() -> Error {
                              VX_TRY(vxi_ComponentCheckValidNonNull(hCAsr, "hCAsr", VX_ASR_COMPONENT_TYPE));
                              VX_TRY(vxi_CheckOutHandle(phUswCtx, "phUswCtx"));
                              IDynProgFactory* factory = nullptr;
                              VX_TRY(BorrowFactory(hCAsr, &factory));
                              IAcMod* acmod = nullptr;
                              VX_TRY(QueryAcMod(hAcMod, &acmod));
                              IContext* ctx = nullptr;
                              VX_TRY(factory->CreateUswContext(acmod, &ctx));
                              return HandOut(hCAsr, ctx, "UswCtx", phUswCtx);
                            });
}

VX_ERROR vx_CtxGetDecodingStrategy(VX_HOBJ hCtx, uint32_t* pDecodingStrategy) {
  // The answer is 1 for a backward context and 0 for any other. Here the handle's interface is
  // checked before the output pointer, unlike in the three queries below.
  return CtxQuery(hCtx, "vx_CtxGetDecodingStrategy", pDecodingStrategy, "pDecodingStrategy", false,
                  [](IContext& c) { return c.IsBackwardContext(); });
}

VX_ERROR vx_CtxHasUserIDs(VX_HOBJ hCtx, uint32_t* pHasUserIDs) {
  return CtxQuery(hCtx, "vx_CtxHasUserIDs", pHasUserIDs, "pHasUserIDs", true,
                  [](IContext& c) { return c.HasUserIDs(); });
}

VX_ERROR vx_CtxHasUserIDTable(VX_HOBJ hCtx, uint32_t* pHasUserIDTable) {
  return CtxQuery(hCtx, "vx_CtxHasUserIDTable", pHasUserIDTable, "pHasUserIDTable", true,
                  [](IContext& c) { return c.HasUserIDTable(); });
}

VX_ERROR vx_CtxHasStrings(VX_HOBJ hCtx, uint32_t* pHasStrings) {
  return CtxQuery(hCtx, "vx_CtxHasStrings", pHasStrings, "pHasStrings", true,
                  [](IContext& c) { return c.HasStrings(); });
}

}  // extern "C"

}  // namespace orvex

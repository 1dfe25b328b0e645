// Public functions that compile an ICF stream into a context stream: read
// the ICF, build the context with the matching builder, archive it to the
// application's output stream. Nothing stays in memory.
#include "context/api/ctx_api_common.h"
#include "context/builders/fst_context_builder.h"
#include "context/builders/lextree_context_builder.h"
#include "context/builders/tree_context_builder.h"
#include "context/context.h"
#include "component/audio_type_archive.h"
#include "platform/stream/binblock.h"
#include "platform/stream/stream_reg.h"
#include "spell/pass1_spell_context.h"

namespace orvex {

namespace {

Error CheckComponentAndBorrowAllocator(VX_HCOMPONENT hCAsr, OOCAllocator** out) {
  // Must pass before the handle is turned into a component on the next line.
  VX_TRY(vxi_ComponentCheckValidNonNull(hCAsr, "hCAsr", VX_ASR_COMPONENT_TYPE));
  *out = &vxi_HandleComponent(hCAsr)->BorrowAllocator();
  return kOk;
}

// Turns the built context into the one archived, taking over its
// reference (null: the built context itself).
using WrapContext = Error (*)(OOCAllocator& mem, IContext* built, IContext** out);

// The first-pass spelling context over a lexical-tree context (kind 0),
// which takes over the reference on lexTree.
Error MakePass1SpellContext(OOCAllocator& mem, IContext* lexTree, IContext** out) {
  *out = nullptr;
  // The casts below are valid only for a lexical-tree context, so the id is checked first. The
  // reference was handed over with the call, so the refusal has to drop it too.
  if (lexTree->GetDpId() != VX_DPID_LEXTREE) {
    lexTree->DecRef();
    return err_GenerateErrorInternal();
  }
  LexTreeContext* lex = static_cast<LexTreeContext*>(static_cast<Context*>(lexTree));
  Pass1SpellContext* spell = nullptr;
  VX_TRY(Pass1SpellContext::CreateForBuilder(mem, mem, lex, &spell));
  *out = spell;
  return kOk;
}

// Reads the stream through a block reader, lets the builder consume it, optionally wraps the
// result and turns it into a handle. Once the reader exists, every path runs on to its release,
// which is why errors are carried in e instead of returned at once.
Error BuildCtxObject(ContextBuilder& builder, WrapContext wrap, VX_HCOMPONENT hCAsr, OOCAllocator& mem,
                     const StreamIn& in, uint32_t readerOptions, VX_HOBJ* phCtx) {
  uint32_t cut = 0;
  BinBlockStreamReader* reader = nullptr;
  VX_TRY(stm_CreateBinBlockStreamReader(mem, in, readerOptions, &cut, &reader));
  // A nonzero cut from creating the reader becomes a not-interruptible error, and the builder is
  // not started.
  Error e = cut ? stm_ErrorNotInterruptible() : builder.Build(*reader);
  IContext* ctx = e ? nullptr : builder.GetContext();
  // A build that reports success but yields no context is treated as an internal error, so neither
  // wrap nor HandOut receives null.
  if (!e && ctx == nullptr) e = err_GenerateErrorInternal();
  if (!e && wrap != nullptr) {
    // wrap takes over the reference on the built context, so ctx is cleared first and from here on
    // names only what wrap returns.
    IContext* built = ctx;
    ctx = nullptr;
    e = wrap(mem, built, &ctx);
  }
  if (!e) e = HandOut(hCAsr, ctx, "Ctx", phCtx);
  reader->DecRefCount();
  return e;
}

// Archives through the object's archivable interface, so it serves plain and wrapped contexts
// alike.
Error ArchiveCtxObject(VX_HOBJ hCtx, OOCAllocator& mem, const StreamOut& out, uint32_t writerOptions) {
  void* itf = nullptr;
  VX_TRY(vxi_ObjQueryInterface(hCtx, VX_IID_IARCHIVABLE, "hCtx", "VX_IID_IARCHIVABLE", &itf));
  BinBlockStreamWriter* writer = nullptr;
  VX_TRY(BinBlockStreamWriter::CreateTypeLess(mem, mem, out, writerOptions, &writer));
  Error e = static_cast<IArchivable*>(itf)->Archive(*writer);
  // Finish runs only after a successful Archive. If either fails, the writer is abandoned before
  // it is released, and the first error is the one returned.
  if (!e) e = writer->Finish();
  if (e) writer->Abandon();
  writer->DecRefCount();
  return e;
}

// The frame shared by the functions: component check, both streams
// registered (and finished on every path past the check of hCAsr), the
// model queried, the builder made by make, the context built, archived and
// closed.
template <class Make>
VX_ERROR IcfFunction(const char* logName, VX_HCOMPONENT hCAsr, const VX_STREAM_IN_FUNCS* pIStream,
                     void* pIStreamInst, const void* pIStreamParams, uint32_t readerOptions, VX_HOBJ hAcMod,
                     const VX_STREAM_OUT_FUNCS* pOStream, void* pOStreamInst, const void* pOStreamParams,
                     uint32_t writerOptions, Make&& make) {
  // Tells whether the frame got as far as running the body. If it did not, the streams were never
  // touched and are not finished either.
  bool entered = false;
  VX_ERROR err = vxi_ComponentFrame(
      VX_ASR_COMPONENT_TYPE, hCAsr, "hCAsr", logName, kVxFrameDefault, [&]() -> Error {
        entered = true;
        OOCAllocator* mem = nullptr;
        VX_TRY(CheckComponentAndBorrowAllocator(hCAsr, &mem));
        StreamIn in;
        VX_TRY(stm_StreamInRegister(pIStream, pIStreamInst, pIStreamParams, &in));
        StreamOut out;
        VX_TRY(stm_StreamOutRegister(pOStream, pOStreamInst, pOStreamParams, &out));
        IAcMod* acmod = nullptr;
        VX_TRY(QueryAcMod(hAcMod, &acmod));
        // make creates the builder as a local and calls back with it, so the builder outlives
        // building, archiving and closing the handle. It also lets each public function choose its
        // builder type while the rest is shared.
        return make(*mem, acmod, [&](ContextBuilder& builder, WrapContext wrap) -> Error {
          VX_HOBJ hCtx{};
          VX_TRY(BuildCtxObject(builder, wrap, hCAsr, *mem, in, readerOptions, &hCtx));
          Error e = ArchiveCtxObject(hCtx, *mem, out, writerOptions);
          // The builder keeps its own reference: closing the handle leaves
          // the context to the builder, which drops it when it goes.
          const VX_ERROR closed = vx_ObjClose(&hCtx);
          // The handle is closed even when archiving failed, but a close error counts only if
          // there was no earlier one.
          if (!e && closed != VX_OK) e = Error(closed);
          return e;
        });
      });
  if (!entered) return err;
  // Finishing the streams may replace the last error information, so that of the main work is kept
  // here and put back if the work failed.
  VX_ERROR_INFO saved = err_LastInfo();
  // Both streams are told the outcome of the work through err, even if it stopped before they were
  // registered.
  VX_ERROR e = vxi_FinishStreamIn(hCAsr, pIStream, pIStreamInst, err);
  // Rebuilt from the raw arguments, because the registered StreamOut is local to the body, which
  // may have ended before registering it. Without a function table there is nothing to finish.
  StreamOut finish;
  finish.funcs = pOStream;
  finish.inst = pOStreamInst;
  finish.params = pOStreamParams;
  const Error f = pOStream != nullptr ? stm_StreamOutFinished(finish, err) : Error(kOk);
  // The first failure in time wins: an error from the work hides one from finishing the input,
  // which in turn hides one from the output. If building fails and closing the input fails too,
  // the caller sees the build error.
  if (err != VX_OK) {
    err_RestoreLastInfo(saved);
    return err;
  }
  if (e != VX_OK) return e;
  // Reached only when the work and the input both succeeded, so a failure here means that the
  // output stream could not be completed.
  if (f) vxi_ComponentSetInErrorState(hCAsr);
  return f.code;
}

}  // namespace

}  // namespace orvex

using namespace orvex;

extern "C" {

VX_ERROR vx_CreateFstCtxFromIcf(VX_HCOMPONENT hCAsr, const VX_STREAM_IN_FUNCS* pIStream, void* pIStreamInst,
                                const void* pIStreamParams, uint32_t readerOptions, VX_HOBJ hAcMod,
                                const VX_STREAM_OUT_FUNCS* pOStream, void* pOStreamInst, const void* pOStreamParams,
                                uint32_t writerOptions) {
  return IcfFunction("vx_CreateFstCtxFromIcf", hCAsr, pIStream, pIStreamInst, pIStreamParams, readerOptions, hAcMod,
                     pOStream, pOStreamInst, pOStreamParams, writerOptions,
                     [](OOCAllocator& mem, IAcMod* acmod, auto&& run) -> Error {
                       // Passing null for wrap archives the builder's own context unchanged.
                       FstContextBuilder builder(&mem, acmod);
                       return run(builder, nullptr);
                     });
}

VX_ERROR vx_CreateLexTreeCtxFromIcf(VX_HCOMPONENT hCAsr, const VX_STREAM_IN_FUNCS* pIStream, void* pIStreamInst,
                                    const void* pIStreamParams, uint32_t readerOptions, uint32_t lexTreeKind,
                                    VX_HOBJ hAcMod, const VX_STREAM_OUT_FUNCS* pOStream, void* pOStreamInst,
                                    const void* pOStreamParams, uint32_t writerOptions) {
  return IcfFunction("vx_CreateLexTreeCtxFromIcf", hCAsr, pIStream, pIStreamInst, pIStreamParams, readerOptions,
                     hAcMod, pOStream, pOStreamInst, pOStreamParams, writerOptions,
                     [lexTreeKind](OOCAllocator& mem, IAcMod* acmod, auto&& run) -> Error {
                       // lexTreeKind goes to the builder as given; no range check is made here.
                       LexTreeContextBuilder builder(&mem, lexTreeKind, acmod);
                       return run(builder, nullptr);
                     });
}

VX_ERROR vx_CreateTreeCtxFromIcf(VX_HCOMPONENT hCAsr, const VX_STREAM_IN_FUNCS* pIStream, void* pIStreamInst,
                                 const void* pIStreamParams, uint32_t readerOptions, uint32_t treeMode,
                                 uint32_t maxDepth, VX_HOBJ hAcMod, const VX_STREAM_OUT_FUNCS* pOStream,
                                 void* pOStreamInst, const void* pOStreamParams, uint32_t writerOptions) {
  return IcfFunction("vx_CreateTreeCtxFromIcf", hCAsr, pIStream, pIStreamInst, pIStreamParams, readerOptions,
                     hAcMod, pOStream, pOStreamInst, pOStreamParams, writerOptions,
                     [treeMode, maxDepth](OOCAllocator& mem, IAcMod* acmod, auto&& run) -> Error {
                       // treeMode and maxDepth are likewise left to the builder to interpret.
                       TreeContextBuilder builder(&mem, treeMode, maxDepth, acmod);
                       return run(builder, nullptr);
                     });
}

VX_ERROR vx_CreateSpellCtxFromIcf(VX_HCOMPONENT hCAsr, const VX_STREAM_IN_FUNCS* pIStream, void* pIStreamInst,
                                  const void* pIStreamParams, uint32_t readerOptions, VX_HOBJ hAcMod,
                                  const VX_STREAM_OUT_FUNCS* pOStream, void* pOStreamInst,
                                  const void* pOStreamParams, uint32_t writerOptions) {
  // A lexical-tree build of kind 0, wrapped into the spelling context.
  return IcfFunction("vx_CreateSpellCtxFromIcf", hCAsr, pIStream, pIStreamInst, pIStreamParams, readerOptions,
                     hAcMod, pOStream, pOStreamInst, pOStreamParams, writerOptions,
                     [](OOCAllocator& mem, IAcMod* acmod, auto&& run) -> Error {
                       LexTreeContextBuilder builder(&mem, 0, acmod);
                       // MakePass1SpellContext insists on a lexical-tree context, which is why the
                       // spelling context goes through this builder and not one of the others.
                       return run(builder, MakePass1SpellContext);
                     });
}

}  // extern "C"

/*
 * Drives an FST decoder and a phone-loop decoder over the same frames, and likewise a pair of
 * result builders. Create makes both halves itself, while Create2 is handed them ready made; the
 * two ways meet in InitWithHalves. Frame and utterance calls go to the FST half first, and an
 * error there returns before the phone-loop half is called. The result builder reaches the decoder
 * through QueryInterface, builds from both halves and chooses between the two results only when
 * one is borrowed.
 */
#include "decoder/matcher_dp.h"

#include "context/fst/ictx_fst.h"
#include "context/ictx_cb_matcher.h"
#include "decoder/fst/fst_dp.h"
#include "decoder/fst/fst_dp_result_builder.h"
#include "decoder/pho_loop_dp.h"
#include "decoder/pho_loop_dp_result_builder.h"
#include "interfaces/icontext.h"
#include "platform/param/config.h"

namespace orvex {

namespace {

// The matcher context of a context: the context itself, or the first guest
// of a host that is a callback matcher.
Error FindMatcherContext(IContext* context, IContext** out) {
  *out = context;
  IHostCtx* host = HostOfContext(context);
  // A context that is no host is handed on unchecked; PhoLoopDp::Init refuses it later if it does
  // not answer as a callback matcher.
  if (host == nullptr) return kOk;
  *out = nullptr;
  const uint32_t n = host->GetNbrSlots();
  for (uint32_t i = 0; i < n; ++i) {
    IGuestCtx* guest = host->BorrowGuestCtx(i);
    // Empty slots and guests without an IContext are passed over. With the slots empty, grammar,
    // matcher, the loop returns at i = 2.
    IContext* g = guest != nullptr ? guest->CastToIContext() : nullptr;
    if (g != nullptr && g->GetDpId() == VX_DPID_CBMATCHER) {
      *out = g;
      return kOk;
    }
  }
  // A host without a matcher guest is an error, since the phone loop takes its units from the
  // matcher.
  return err_GenerateErrorArg("context");
}

}  // namespace

Error MatcherDp::Create(OOCAllocator& mem, OOCAllocator& own, fastallo* smallBlocks, IAudioType* audioType,
                        IContext* context, const DistCalcFunc* dcf, ElementArray* frames, MatcherDp** out) {
  return OOC_CreateObject(
      mem, out, [&](MatcherDp* d) { return d->Init(smallBlocks, context, dcf, frames); }, &own, smallBlocks,
      audioType);
}

Error MatcherDp::Create2(OOCAllocator& mem, OOCAllocator& own, fastallo* smallBlocks, IAudioType* audioType,
                         IContext* context, const DistCalcFunc* dcf, ElementArray* frames, FstDp* fstHalf,
                         PhoLoopDp* loopHalf, MatcherDp** out) {
  *out = nullptr;
  MatcherDp* d = nullptr;
  Error e = OOC_NewObject(mem, &d, &own, smallBlocks, audioType);
  // With no decoder to take them over, the halves are deleted here. Either may still be null,
  // because only InitWithHalves refuses a missing half.
  if (e) {
    if (fstHalf != nullptr) (void)OOC_PlacementDeleteObject(own, fstHalf);
    if (loopHalf != nullptr) (void)OOC_PlacementDeleteObject(own, loopHalf);
    return e;
  }
  // From here the decoder owns the halves and its destructor deletes them. They must be set before
  // InitWithHalves, which checks both.
  d->m_pFst = fstHalf;
  d->m_pLoop = loopHalf;
  e = d->InitWithHalves(context, dcf, frames);
  if (e) {
    OOC_DeleteRaw(mem, d);
    return e;
  }
  *out = d;
  return kOk;
}

MatcherDp::~MatcherDp() {
  if (m_pFst != nullptr) (void)OOC_PlacementDeleteObject(*m_pAlloc, m_pFst);
  if (m_pLoop != nullptr) (void)OOC_PlacementDeleteObject(*m_pAlloc, m_pLoop);
}

Error MatcherDp::QueryInterface(uint32_t iid, void** out) {
  // The pointer goes out as a MatcherDp*, the type MatcherDpResultBuilder::Build casts it back to;
  // the two must stay the same.
  if (iid == VX_IID_MATCHERDP) {
    *out = this;
    return kOk;
  }
  return DpBase::QueryInterface(iid, out);
}

Error MatcherDp::Init(fastallo* smallBlocks, IContext* context, const DistCalcFunc* dcf, ElementArray* frames) {
  if (context == nullptr) return err_GenerateErrorArg("context");
  VX_TRY(FstDp::Create(*m_pAlloc, *m_pAlloc, smallBlocks, m_pAudioType, context, dcf, frames, &m_pFst));
  IContext* matcher = nullptr;
  // The FST half got the whole context, host grammar included; the phone loop gets just the
  // matcher found in it.
  VX_TRY(FindMatcherContext(context, &matcher));
  VX_TRY(PhoLoopDp::Create(*m_pAlloc, *m_pAlloc, smallBlocks, m_pAudioType, matcher, dcf, frames, &m_pLoop));
  return InitWithHalves(context, dcf, frames);
}

Error MatcherDp::InitWithHalves(IContext* context, const DistCalcFunc* dcf, ElementArray* frames) {
  if (context == nullptr || m_pFst == nullptr || m_pLoop == nullptr) return err_GenerateErrorArg("context");
  VX_TRY(InitBase(context, nullptr, dcf, frames));
  // The parameter is read from the context passed in, so with a host grammar the host's setting
  // counts, not the guest's.
  IConfig* config = context->CastToIConfig();
  if (config == nullptr) return err_GenerateErrorInternal();
  return config->GetParam(kMatcherParamPhoneLoopResult, &m_phoneLoopResult);
}

Error MatcherDp::Process() {
  VX_TRY(m_pFst->Process());
  return m_pLoop->Process();
}

Error MatcherDp::InitNewUtterance(uint32_t startFrame) {
  VX_TRY(m_pFst->InitNewUtterance(startFrame));
  VX_TRY(m_pLoop->InitNewUtterance(startFrame));
  return DpBase::InitNewUtterance(startFrame);
}

// Only the FST half decides; the phone loop is not asked.
bool MatcherDp::IsInTrailingSilence() { return m_pFst->IsInTrailingSilence(); }

Error MatcherDp::EndUtterance() {
  VX_TRY(m_pFst->EndUtterance());
  VX_TRY(m_pLoop->EndUtterance());
  return DpBase::EndUtterance();
}

Error MatcherDpResultBuilder::Create(OOCAllocator& mem, OOCAllocator& own, MatcherDpResultBuilder** out) {
  return OOC_CreateObject(mem, out, [](MatcherDpResultBuilder* b) { return b->Init(); }, &own);
}

Error MatcherDpResultBuilder::Init() {
  VX_TRY(FstDpResultBuilder::Create(*m_pAlloc, *m_pAlloc, &m_pFstBuilder));
  return PhoLoopDpResultBuilder::Create(*m_pAlloc, *m_pAlloc, &m_pLoopBuilder);
}

MatcherDpResultBuilder::~MatcherDpResultBuilder() {
  if (m_pFstBuilder != nullptr) (void)OOC_PlacementDeleteObject(*m_pAlloc, m_pFstBuilder);
  if (m_pLoopBuilder != nullptr) (void)OOC_PlacementDeleteObject(*m_pAlloc, m_pLoopBuilder);
}

Error MatcherDpResultBuilder::Build(IDynProg* decoder, uint32_t count) {
  void* found = nullptr;
  if (decoder == nullptr || decoder->CastToObject()->QueryInterface(VX_IID_MATCHERDP, &found) != kOk ||
      found == nullptr)
    return err_GenerateErrorArg("decoder");
  MatcherDp* dp = static_cast<MatcherDp*>(found);
  // Noted on each Build, so that BorrowResult follows the decoder built last. Both builders run
  // whatever the value is, the phone loop's first.
  m_usePhoneLoop = dp->PhoneLoopResult();
  VX_TRY(m_pLoopBuilder->Build(dp->BorrowPhoneLoopHalf(), count));
  return m_pFstBuilder->Build(dp->BorrowFstHalf(), count);
}

// Before the first Build the flag is 0, so the FST builder is asked.
IResult* MatcherDpResultBuilder::BorrowResult() {
  return m_usePhoneLoop != 0 ? m_pLoopBuilder->BorrowResult() : m_pFstBuilder->BorrowResult();
}

}  // namespace orvex

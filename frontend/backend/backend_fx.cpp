/*
 * Turns incoming feature frames into the streams an acoustic model needs, as a middle link in a
 * chain of producers and consumers. Acquisit copies a frame into a queue, runs a list of blocks
 * and passes the resulting frame on. LoadAcMod builds the blocks for the model's rate and
 * SetAudioType sets the input format, in either order; both call PrepareStart, which derives the
 * run list and output type. Start also needs a connected producer and consumer. m_stateFlags holds
 * the connections and whether an utterance runs; m_runState tells processing, flushing and idle
 * apart. Session data comes from the model at Start and may go back at the end.
 */
#include "frontend/backend/backend_fx.h"

#include <cstring>

#include "frontend/backend/cms.h"
#include "frontend/backend/combiner.h"
#include "frontend/backend/dct_switch.h"
#include "frontend/backend/dispatcher.h"
#include "frontend/backend/lda_fmmi.h"
#include "frontend/backend/stackers.h"
#include "frontend/blocks/fx_blocks.h"
#include "frontend/fx_session.h"
#include "interfaces/iacmod.h"
#include "platform/logger.h"

namespace orvex {

// Indexed by block number, so the order must match the bfxblock numbers used in the run list.
// Entry 0 is no block; the run list uses 0 as its end mark.
const BfxBlockConstructFn kBfxBlockConstructors[kBfxBlockCount + 1] = {
    nullptr,
    ConstructFeatureDispatcher,  // 1
    ConstructDCTSwitch,          // 2
    ConstructCombinerFix,        // 3
    ConstructCMSFix,             // 4
    ConstructLDAFix,             // 5
    ConstructFMMIFix,            // 6
    ConstructLR2SilNoTSCount,    // 7
    ConstructBackendStacker,     // 8
};

const char kBfxErrSampleFreq[] = "The input sampling frequency does not match the acoustic model sampling frequency.";
const char kBfxErrFrameShift[] = "The input frame shift does not match the acoustic model frame shift.";
const char kBfxErrFeatures[] = "The input features cannot be used with this block.";

namespace {

const char kPublisher[] = "BackendFeatureExtractor";
const char kErrRate[] = "hAcMod: sampling frequency not supported by this Rec.";
constexpr uint32_t kMaxStreams = kAudioTypeMaxComponents;
// Acquisit tests this bit in the event the consumer returns, and breaks the blocks off when it is
// set.
constexpr uint16_t kStopEventBit = kEvEndOfAcquisition;

// Processing levels of incoming features, from the least processed up.
enum Level : uint32_t { kNoLevel, kWarpDctLevel, kDctLevel, kCombinerLevel, kCmsLevel, kLdaLevel, kFmmiLevel };

// The record of CMS parameters sent at Start and on sync event 11: its
// first word selects the slow (1) or fast (0) adaptation weight.
struct CmsParamRecord {
  uint32_t slow;
};

}  // namespace

// mem holds the object itself; own serves what it allocates later: the audio types, the
// architecture, and the session and frame buffers.
Error BackendFeatureExtractor::Create(OOCAllocator& mem, OOCAllocator& own, BackendFeatureExtractor** out) {
  return OOC_NewObject(mem, out, &mem, &own);
}

BackendFeatureExtractor::BackendFeatureExtractor(OOCAllocator* mem, OOCAllocator* own)
    : OrvexObject(mem), m_pAlloc(own), m_inType(own), m_outType(own) {
  m_host.constructors = kBfxBlockConstructors;
  // Control messages go out under the host's number. The sender may point to m_arch before that is
  // built, because Control refuses to send while m_rate is 0.
  m_sender.arch = &m_arch;
  m_sender.number = kTosHostNumber;
}

BackendFeatureExtractor::~BackendFeatureExtractor() {
  (void)DestructTos();
  m_pAlloc->Free(m_pFrame);
  m_pAlloc->Free(m_pSession);
}

Error BackendFeatureExtractor::QueryInterface(uint32_t iid, void** out) {
  switch (iid) {
    // Each base has its own address inside the object, so the cast must be made before the pointer
    // becomes a void*. No reference is added for these three interfaces.
    case VX_IID_ICONSUMER: *out = static_cast<IConsumer*>(this); return kOk;
    case VX_IID_IPRODUCER: *out = static_cast<IProducer*>(this); return kOk;
    case VX_IID_IBACKENDFX: *out = static_cast<IBackendFx*>(this); return kOk;
    default: return OrvexObject::QueryInterface(iid, out);
  }
}

// Destruction is refused while a producer, consumer or model is attached or an utterance runs,
// since each of them has a bit in m_stateFlags.
Error BackendFeatureExtractor::CanDestroy() { return m_stateFlags == 0 ? kOk : err_GenerateErrorInternal(); }

// ---- Architecture steps ----

Error BackendFeatureExtractor::Control(uint32_t message, TosArg arg1, TosArg arg2) {
  // m_rate doubles as the mark that an architecture exists: it is set after bfxArchInit succeeds
  // and cleared in DestructTos.
  if (m_rate == 0) return err_GenerateErrorInternal();
  return _tosControl(&m_sender, message, arg1, arg2) == 0 ? kOk : tosHostError(&m_arch);
}

Error BackendFeatureExtractor::StartTos() {
  VX_TRY(Control(bfxmsg::iARCHI_NEW_UTTERANCE));
  m_runState = kProcessing;
  // Start clears m_triggerEnabled before it comes here, so this message is sent only on a restart
  // within an utterance in which detection was switched on.
  if (m_triggerEnabled) VX_TRY(Control(bfxmsg::iARCHI_ENABLE_TRIGGER, 1));
  return kOk;
}

Error BackendFeatureExtractor::StopTos() {
  // Flushing only begins here. The frames still inside the blocks are drained by later Acquisit
  // calls, which also notice the end and go to idle.
  VX_TRY(Control(bfxmsg::iARCHI_FLUSH));
  m_runState = kFlushing;
  return kOk;
}

Error BackendFeatureExtractor::BreakTos() {
  Error err = kOk;
  // An architecture that ran out of memory has stopped already (and takes
  // no message): breaking it off only resets its queues.
  if (m_runState != kIdle && !(m_rate != 0 && m_arch.fatal)) err = Control(bfxmsg::iARCHI_STOPRUNNING);
  // Done even if the stop message failed, so that no queued frame of this utterance reaches the
  // next one. The state becomes idle in both cases, and the message's error is still returned.
  if (m_rate != 0) (void)tosResetAllQueues(&m_arch);
  m_runState = kIdle;
  return err;
}

Error BackendFeatureExtractor::DestructTos() {
  if (m_rate == 0) return kOk;
  // Needs the old rate to find the tables, so it must come before m_rate is cleared.
  bfxClearKeyVals(m_pAlloc, m_rate);
  const int rc = tosDestruct(&m_arch);
  m_rate = 0;
  // With these null, SetTOSInputOutputFeatures and PrepareStart return an internal error instead
  // of using queues of an architecture that is gone.
  m_host.inputQueue = m_host.outputQueue = nullptr;
  m_host.inputReader = 0;
  return rc == 0 ? kOk : tosHostError(&m_arch);
}

Error BackendFeatureExtractor::SetSessionDataTOS(const uint8_t* data, uint32_t size) {
  // Restoring only reads the buffer.
  FxSessionCursor cursor{const_cast<uint8_t*>(data), data != nullptr ? size : 0, 0};
  // A null buffer gives a cursor of size 0 whatever size was passed. SyncEvent relies on this at a
  // restart, where it may pass null together with the full m_sessionSize.
  return Control(bfxmsg::iARCHI_PUT_SESSION, reinterpret_cast<TosArg>(&cursor));
}

// Hands the architecture's session to the model when the model asked for
// it at Start.
Error BackendFeatureExtractor::GetSessionDataTOS() {
  // The flags must equal the three connections exactly, which also means that kRunning is off.
  // FinishUtterance therefore clears that bit before it calls this.
  if (!m_modelFresh || m_stateFlags != (bfxstate::kConsumer | bfxstate::kProducer | bfxstate::kModel)) return kOk;
  // A failed architecture has no session to give: the model keeps its own.
  if (m_rate != 0 && m_arch.fatal) return kOk;
  // Cleared before the exchange, so one Start leads to at most one attempt to hand a session back,
  // even if a later step fails.
  m_modelFresh = 0;
  // The same message is sent twice: with a null buffer it yields the size, then with a buffer of
  // that size it yields the data. The two sizes must agree, or nothing is given to the model.
  FxSessionCursor sizing{nullptr, 0, 0};
  VX_TRY(Control(bfxmsg::iARCHI_GET_SESSION, reinterpret_cast<TosArg>(&sizing)));
  uint8_t* buf = nullptr;
  if (sizing.size != 0) VX_TRY(m_pAlloc->CallocArray(sizing.size, &buf));
  FxSessionCursor cursor{buf, sizing.size, 0};
  Error err = Control(bfxmsg::iARCHI_GET_SESSION, reinterpret_cast<TosArg>(&cursor));
  if (!err && cursor.size != sizing.size) err = err_GenerateErrorInternal();
  if (!err) err = m_pAcMod->SetBackendFXSessionData(buf, sizing.size);
  // The buffer is gone after this call, so the model must have taken its own copy by then.
  m_pAlloc->Free(buf);
  return err;
}

Error BackendFeatureExtractor::FinishUtterance() {
  m_stateFlags = static_cast<uint16_t>(m_stateFlags & ~bfxstate::kRunning);
  return GetSessionDataTOS();
}

// ---- Output preparation and stream set-up ----

Error BackendFeatureExtractor::SetTOSInputOutputFeatures(bool* usable) {
  *usable = false;
  // The host names its queues from its own side: outputQueue carries frames into the blocks, and
  // inputQueue brings results back.
  TosQueue* in = m_host.outputQueue;
  if (in == nullptr || m_pInfo == nullptr) return err_GenerateErrorInternal();
  // The input type can change between utterances, so the queue's elements are fitted to the
  // current frame size before frames are copied into it.
  qQueueReDimension(in, m_inFrameSize);
  AudioTypeState st;
  m_inType.GetState(&st);
  m_inLdaCheck = m_inFmmiCheck = 0;
  const FxInfo& info = *m_pInfo;
  const bool fmmi = info.fmmi != nullptr;
  // The feature stream the model reads: the fMMI output if the model has such a transform,
  // otherwise the LDA output. An accepted input feature sets this bit, whatever its level, because
  // the blocks carry it the rest of the way.
  const uint16_t featureBit = fmmi ? stream::kFmmi : stream::kLda;
  StreamRecord records[kMaxStreams];
  uint32_t n = 0;
  uint16_t mask = 0;
  uint32_t level = kNoLevel;
  bool needLR2Sil = false, haveLikelihood = false;
  // The most processed input decides where work starts. If cepstra and CMS features both arrive,
  // the level ends as kCmsLevel and the earlier blocks are left out.
  auto raise = [&level](uint32_t l) { level = l > level ? l : level; };
  for (; n < kMaxStreams && st.components[n].kind != 0; ++n) {
    const AudioFrameComponent& g = st.components[n];
    uint16_t bit = 0;
    switch (g.kind) {
      case bfxkind::kSamples: bit = stream::kSamples; break;
      case bfxkind::kLda:
      case bfxkind::kLdaV2:
        bit = stream::kLda;
        // Variant 1 of the model matches the first kind and variant 2 the V2 kind. A stream of the
        // other kind is still described to the blocks in records, but it raises no level and adds
        // no output.
        if (info.featureVariant == (g.kind == bfxkind::kLda ? 1u : 2u)) {
          mask |= featureBit;
          m_inLdaCheck = st.ldaCheck;
          raise(kLdaLevel);
        }
        break;
      case bfxkind::kCms:
      case bfxkind::kCmsV2:
        bit = stream::kCms;
        if (info.featureVariant == (g.kind == bfxkind::kCms ? 1u : 2u)) {
          mask |= featureBit;
          raise(kCmsLevel);
        }
        break;
      case bfxkind::kCombiner:
        // Combiner features are accepted in one width, 42 elements; a different count is an error
        // and not merely an unusable stream.
        if (g.count != 42) return err_GenerateErrorInternal();
        bit = stream::kCombiner;
        mask |= featureBit;
        raise(kCombinerLevel);
        break;
      case bfxkind::kCepstra:
        bit = stream::kCepstra;
        mask |= featureBit;
        raise(kDctLevel);
        break;
      case bfxkind::kWarp1:
      case bfxkind::kWarp1 + 1:
      case bfxkind::kWarp1 + 2:
      case bfxkind::kWarp8:
        // The warp kinds map to stream bits by their distance from kWarp1: kWarp1 + 2 gives kWarp1
        // shifted left by 2. Both sets of constants must stay in the same order.
        bit = static_cast<uint16_t>(stream::kWarp1 << (g.kind - bfxkind::kWarp1));
        mask |= featureBit;
        raise(kWarpDctLevel);
        break;
      case bfxkind::kSpeechProb:
        bit = stream::kSpeechProb;
        mask |= stream::kSpeechSil;
        // Speech probabilities must be converted first. The block for that joins the run list
        // below unless the input already brings a likelihood or speech/silence stream.
        needLR2Sil = true;
        break;
      case bfxkind::kTone:
        bit = stream::kTone;
        if (info.extraStreamFlags != 0) mask |= stream::kTone;
        break;
      case bfxkind::kTrigger:
        bit = stream::kTrigger;
        mask |= stream::kTrigger;
        break;
      case bfxkind::kLR2Sil:
        bit = stream::kLR2Sil;
        mask |= stream::kSpeechSil | stream::kTrigger;
        haveLikelihood = true;
        break;
      case bfxkind::kSpeechSil:
        bit = stream::kSpeechSil;
        mask |= stream::kSpeechSil;
        haveLikelihood = true;
        break;
      case bfxkind::kWarpByte: bit = stream::kWarpByte; break;
      case bfxkind::kFmmi:
        bit = stream::kFmmi;
        if (fmmi) {
          mask |= stream::kFmmi;
          m_inLdaCheck = st.ldaCheck;
          m_inFmmiCheck = st.fmmiCheck;
          raise(kFmmiLevel);
        }
        break;
      default: return err_GenerateErrorInternal();
    }
    records[n] = StreamRecord{bit, g.elemSize, g.count};
  }
  // The address of a local array is passed, as is that of mask below, so a block must copy what it
  // wants to keep.
  VX_TRY(Control(bfxmsg::iARCHI_SETINPUTFEATURES, reinterpret_cast<TosArg>(records), n));
  if (fmmi) VX_TRY(Control(bfxmsg::iARCHI_ENABLE_FMMI));
  *usable = (mask & (stream::kFmmi | stream::kLda)) != 0;
  VX_TRY(Control(bfxmsg::iARCHI_STACKER_SET_PARAM, reinterpret_cast<TosArg>(&mask)));

  uint32_t k = 0;
  m_runList[k++] = bfxblock::kDispatcher;
  // Every block from the first one the incoming level needs up to LDA.
  static const uint8_t kFirstBlock[] = {bfxblock::kFmmi,     bfxblock::kDctSwitch, bfxblock::kCombiner,
                                        bfxblock::kCms,      bfxblock::kLda,       bfxblock::kFmmi,
                                        bfxblock::kStacker};
  // Relies on the block numbers rising in processing order. For combiner features (level 3) the
  // loop adds CMS (4) and LDA (5); with fMMI and no LR2Sil the list becomes 1, 4, 5, 6, 8, 0. For
  // LDA input the first block lies past LDA, so the loop adds nothing.
  if (level != kFmmiLevel)
    for (uint8_t blk = kFirstBlock[level]; blk <= bfxblock::kLda; ++blk) m_runList[k++] = blk;
  if (level != kFmmiLevel && fmmi) m_runList[k++] = bfxblock::kFmmi;
  if (needLR2Sil && !haveLikelihood) m_runList[k++] = bfxblock::kLR2Sil;
  m_runList[k++] = bfxblock::kStacker;
  m_runList[k] = 0;
  return kOk;
}

Error BackendFeatureExtractor::PrepareStart() {
  VX_TRY(m_outType.Reset());
  m_outValid = false;
  m_errorText = nullptr;
  // With the model or the input type still lacking there is nothing to derive yet. The output type
  // stays reset and the call succeeds, so the two can be set in either order.
  if (!(m_stateFlags & bfxstate::kModel) || m_inFrameSize == 0) return kOk;
  const FxInfo& info = *m_pInfo;
  if (!m_inType.CheckSampleFreqNoError(info.sampleFreq)) {
    // A mismatch is stored and not returned: the chain can still be connected and given another
    // type, and Start turns the text into an error.
    m_errorText = kBfxErrSampleFreq;
    return kOk;
  }
  if (!m_inType.CheckFrameShiftSamplesNoError(info.frameShift)) {
    m_errorText = kBfxErrFrameShift;
    return kOk;
  }
  bool usable = false;
  VX_TRY(SetTOSInputOutputFeatures(&usable));
  if (!usable) {
    m_errorText = kBfxErrFeatures;
    return kOk;
  }
  // Zeroed so that the component after the last one filled has kind 0, which readers of the type
  // take as the end of the list.
  AudioTypeState st{};
  st.sampleFreq = m_inType.GetExactSampleFreq();
  st.frameShift = info.frameShift;
  st.signature = kSigNative;
  st.nbrChannels = 1;
  uint32_t count = 0;
  VX_TRY(Control(bfxmsg::iARCHI_GET_NBR_FEATURE_STREAMS, reinterpret_cast<TosArg>(&count), sizeof count));
  // Must come before the descriptions are fetched, because descr has room for kMaxStreams records.
  if (count > kMaxStreams) return err_GenerateErrorInternal();
  uint8_t descr[kMaxStreams * kStreamRecordBytes];
  VX_TRY(Control(bfxmsg::iARCHI_GET_FEATURES_DESCR, reinterpret_cast<TosArg>(descr), count * kStreamRecordBytes));
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t rec[3];
    // A record is three 16-bit words: stream bit, element size and element count. It is copied out
    // because a byte array need not be aligned for 16-bit access.
    std::memcpy(rec, descr + i * kStreamRecordBytes, sizeof rec);
    uint16_t kind = 0;
    switch (rec[0]) {
      case stream::kSpeechProb: kind = bfxkind::kSpeechProb; break;
      case stream::kTone: kind = bfxkind::kTone; break;
      case stream::kSpeechSil: kind = bfxkind::kSpeechSil; break;
      case stream::kTrigger: kind = bfxkind::kTrigger; break;
      case stream::kLda: kind = info.featureVariant == 1 ? bfxkind::kLda : bfxkind::kLdaV2; break;
      case stream::kFmmi: kind = bfxkind::kFmmi; break;
      default: return err_GenerateErrorInternal();
    }
    st.components[i] = AudioFrameComponent{kind, rec[1], rec[2], 0};
    if (rec[0] == stream::kLda) {
      // The check value names the matrix that was really applied: the one that came with LDA
      // input, or the model's own when the LDA block does the work here.
      if (m_inLdaCheck != 0) {
        st.ldaCheck = m_inLdaCheck;
      } else {
        if (info.ldaMatrix == nullptr) return err_GenerateErrorInternal();
        st.ldaCheck = info.ldaId;
      }
    } else if (rec[0] == stream::kFmmi) {
      if (m_inLdaCheck != 0) {
        st.ldaCheck = m_inLdaCheck;
        st.fmmiCheck = m_inFmmiCheck;
        // The input was transformed by LDA but not yet by fMMI, so the model's fMMI runs here and
        // its id goes into the output type.
        if (st.fmmiCheck == 0) {
          if (info.fmmi == nullptr) return err_GenerateErrorInternal();
          st.fmmiCheck = info.fmmi->fmmiId;
        }
      } else {
        if (info.ldaMatrix == nullptr || info.fmmi == nullptr) return err_GenerateErrorInternal();
        st.ldaCheck = info.ldaId;
        st.fmmiCheck = info.fmmi->fmmiId;
      }
    }
  }
  VX_TRY(m_outType.SetTypeFromState(&st));
  m_outValid = true;
  TosQueue* out = m_host.inputQueue;
  // The type sent to the consumer and the element the blocks deliver must have the same size,
  // because Acquisit passes on whole elements.
  if (out == nullptr || m_outType.GetFrameSizeBytes() != out->elementSize) {
    m_outValid = false;
    return err_GenerateErrorInternal();
  }
  if (m_frameSize != out->elementSize) {
    uint8_t* buf = nullptr;
    // The new buffer is obtained before the old one is freed, so on failure m_pFrame and
    // m_frameSize still belong together.
    VX_TRY(m_pAlloc->MallocArray(out->elementSize, &buf));
    m_pAlloc->Free(m_pFrame);
    m_pFrame = buf;
    m_frameSize = out->elementSize;
  }
  return kOk;
}

// ---- IConsumer ----

Error BackendFeatureExtractor::SetAudioType(IAudioType* type) {
  if (m_stateFlags & bfxstate::kRunning) return err_GenerateErrorInternal();
  if (type == nullptr) return err_GenerateErrorArg("type");
  VX_TRY(type->CheckNoSwapping());
  VX_TRY(AudioType_CopyFrom(m_inType, type));
  m_inFrameSize = m_inType.GetFrameSizeBytes();
  VX_TRY(PrepareStart());
  // Sent even when PrepareStart left the output type reset, so that the consumer does not go on
  // with an older type.
  if (m_pConsumer != nullptr) VX_TRY(m_pConsumer->SetAudioType(&m_outType));
  return kOk;
}

Error BackendFeatureExtractor::Start() {
  // Equality, not a mask test: all three connections must be present and kRunning must be off.
  if (m_stateFlags != (bfxstate::kConsumer | bfxstate::kProducer | bfxstate::kModel) || m_inFrameSize == 0)
    return err_GenerateErrorInternal();
  if (m_errorText != nullptr) return err_GenerateErrorInconsistent(m_errorText);
  const uint8_t* data = nullptr;
  uint32_t size = 0, fresh = 0;
  VX_TRY(m_pAcMod->BorrowBackendFXSessionData(&data, &size, &fresh));
  m_modelFresh = fresh;
  // The model has either no session yet, with size 0, or one of exactly the size measured in
  // LoadAcMod. This also keeps the copy below within m_pSession.
  if (size != 0 && (size != m_sessionSize || data == nullptr)) return err_GenerateErrorInternal();
  VX_TRY(SetSessionDataTOS(size != 0 ? data : nullptr, size));
  m_modelHadNoSession = size == 0;
  // Keeps the session as it was at the start of the utterance, since a restart must go back to it
  // and the model's data is only borrowed.
  if (size != 0) std::memcpy(m_pSession, data, size);
  bool usable = false;
  VX_TRY(SetTOSInputOutputFeatures(&usable));
  if (!usable) {
    m_errorText = kBfxErrFeatures;
    return kOk;
  }
  // The consumer starts before the blocks do, so if it refuses, no new utterance has been opened
  // in the architecture.
  VX_TRY(m_pConsumer->Start());
  CmsParamRecord param{0};
  VX_TRY(Control(bfxmsg::iARCHI_CMS_SET_PARAM, reinterpret_cast<TosArg>(&param)));
  m_triggerEnabled = 0;
  VX_TRY(StartTos());
  m_consumerPending = 0;
  m_heldSync = kSyncNone;
  // Set after the last step that can fail, so a failed Start leaves Acquisit, Break and SyncEvent
  // refusing calls.
  m_stateFlags |= bfxstate::kRunning;
  m_secondPass = m_endRequested = 0;
  return kOk;
}

void BackendFeatureExtractor::LogTiming(uint32_t value) {
  EventLogger* logger = GetLogger();
  if (logger == nullptr) return;
  const uint32_t* args[1] = {&value};
  (void)logger->LogTextVarArgs(kPublisher, kBfxLogEvent, "%d", args);
}

Error BackendFeatureExtractor::Acquisit(const void* data, uint32_t byteCount, uint32_t* pFinished,
                                        ChainEventRecord* pEvent, uint32_t* pDataPending) {
  // Data and byte count must be both present or both absent. A call without data is valid and is
  // how a flush or a waiting consumer is moved on.
  if (!(m_stateFlags & bfxstate::kRunning) || (data == nullptr) != (byteCount == 0))
    return err_GenerateErrorInternal();
  if (pFinished == nullptr) return err_GenerateErrorArg("pFinished");
  if (pEvent == nullptr) return err_GenerateErrorArg("pEvent");
  if (pDataPending == nullptr) return err_GenerateErrorArg("pDataPending");
  *pFinished = 0;
  ChainEvent_Clear(pEvent);
  *pDataPending = 0;
  const void* frame = nullptr;
  uint32_t frameBytes = 0;
  // While the consumer still has work from earlier frames the blocks rest, and it is called below
  // without a frame.
  if (m_runState != kIdle && !m_consumerPending) {
    LogTiming(m_secondPass ? kBfxLogFrameInSecondPass : kBfxLogFrameIn);
    if (m_runState == kProcessing && data != nullptr) {
      if (byteCount != m_inFrameSize) return err_GenerateErrorInternal();
      void* slot = qEnQueueOne(m_host.outputQueue);
      if (slot == nullptr) return m_arch.fatal ? err_GenerateErrorResource() : err_GenerateErrorInternal();
      std::memcpy(slot, data, byteCount);
      if (tosSingleRun(&m_arch, m_runList) != 0) return tosHostError(&m_arch);
    } else if (m_runState == kFlushing) {
      if (tosSingleRun(&m_arch, m_runList) != 0) return tosHostError(&m_arch);
      // The flush is over when the run queued nothing more and no result is left to read. Only
      // then is the held stop event released, behind the last frame.
      if (m_arch.enqueueCount == 0 && iqNbrElementsForReader(m_host.inputQueue, m_host.inputReader) == 0) {
        m_runState = kIdle;
        VX_TRY(Control(bfxmsg::iARCHI_STOPRUNNING));
        if (m_heldSync != kSyncNone) {
          const uint32_t held = m_heldSync;
          // Cleared before the event is sent, so it goes out once even if the consumer returns an
          // error.
          m_heldSync = kSyncNone;
          VX_TRY(m_pConsumer->SyncEvent(held));
        }
      }
    }
    LogTiming(m_secondPass ? kBfxLogFrameOutSecondPass : kBfxLogFrameOut);
    TosQueue* out = m_host.inputQueue;
    // At most one result is taken per call. If there is none, the consumer is still called, with a
    // null frame of 0 bytes.
    const void* element = qDeQueueOne(out, m_host.inputReader);
    if (element != nullptr) {
      if (out->elementSize != m_frameSize) return err_GenerateErrorInternal();
      // The copy must come before qFreeUnusedElements, which may give the element's slot back to
      // the queue.
      std::memcpy(m_pFrame, element, m_frameSize);
      qFreeUnusedElemements(out);
      frame = m_pFrame;
      frameBytes = m_frameSize;
    }
  }
  uint32_t finished = 0;
  VX_TRY(m_pConsumer->Acquisit(frame, frameBytes, &finished, pEvent, &m_consumerPending));
  // Both ways for the consumer to end the input lead here, but only finished also ends the
  // utterance below. After a stop event alone, kRunning stays set with the blocks idle.
  if (finished || (pEvent->kind & kStopEventBit)) VX_TRY(BreakTos());
  *pFinished = finished;
  *pDataPending = m_consumerPending || m_runState == kIdle || m_runState == kFlushing ? 1 : 0;
  if (finished) {
    *pDataPending = 0;
    VX_TRY(FinishUtterance());
  }
  return kOk;
}

Error BackendFeatureExtractor::Break() {
  if (!(m_stateFlags & bfxstate::kRunning)) return err_GenerateErrorInternal();
  // The consumer is broken off and the utterance finished even when an earlier step failed; the
  // first error is the one returned.
  Error err = BreakTos();
  const Error consumerErr = m_pConsumer->Break();
  if (!err) err = consumerErr;
  const Error sessionErr = FinishUtterance();
  return err ? err : sessionErr;
}

Error BackendFeatureExtractor::SetIndexFirstFrame(uint32_t index) {
  if (!(m_stateFlags & bfxstate::kRunning)) return err_GenerateErrorInternal();
  return m_pConsumer->SetIndexFirstFrame(index);
}

Error BackendFeatureExtractor::NotifyConnect() {
  if (m_stateFlags & bfxstate::kProducer) return err_GenerateErrorInternal();
  m_stateFlags |= bfxstate::kProducer;
  return kOk;
}

Error BackendFeatureExtractor::NotifyDisconnect() {
  if (!(m_stateFlags & bfxstate::kProducer) || (m_stateFlags & bfxstate::kRunning))
    return err_GenerateErrorInternal();
  // Done while kProducer is still set, so if resetting the type fails the connection stays
  // recorded and the call can be repeated.
  VX_TRY(Chain_SetUnsetType(*this, m_pAlloc));
  m_stateFlags = static_cast<uint16_t>(m_stateFlags & ~bfxstate::kProducer);
  return kOk;
}

Error BackendFeatureExtractor::PassSyncEvent(uint32_t code) { return m_pConsumer->SyncEvent(code); }

Error BackendFeatureExtractor::SyncEvent(uint32_t code) {
  if (!(m_stateFlags & bfxstate::kRunning)) return err_GenerateErrorInternal();
  switch (code) {
    case kSyncSpeechStart:
      if (m_triggerEnabled) VX_TRY(Control(bfxmsg::iARCHI_SPEECH_DETECTED));
      return PassSyncEvent(code);
    case kSyncStop:
    case kSyncEndOfData:
    case kSyncTimeOut:
      // The end of a second pass is not passed to the consumer. If a stop was already requested in
      // the first pass, the blocks are flushed; otherwise adaptation is switched on again.
      if (m_secondPass) {
        m_secondPass = 0;
        return m_endRequested ? StopTos() : Control(bfxmsg::iARCHI_REENABLE_ADAPTATION);
      }
      if (m_runState == kProcessing) {
        VX_TRY(StopTos());
        // Held back because frames are still inside the blocks: passed on now, the stop would
        // overtake them. Acquisit sends it when the flush is done.
        m_heldSync = code;
        m_endRequested = 1;
        return kOk;
      }
      // Not processing: no flush will end to release a held event.
      if (m_runState == kFlushing) {
        // The first stop event wins; a second one during the flush does not replace it.
        if (m_heldSync == kSyncNone) m_heldSync = code;
        return kOk;
      }
      return PassSyncEvent(code);
    case kSyncResultElsewhere:
    case kSyncDetectionOff:
    case kSyncNoAdaptation:
      return PassSyncEvent(code);
    case kSyncRestart: {
      // Restart order: break off, put the saved session back, set up the features, open a new
      // utterance, and only then tell the consumer.
      VX_TRY(BreakTos());
      VX_TRY(SetSessionDataTOS(m_modelHadNoSession ? nullptr : m_pSession, m_sessionSize));
      bool usable = false;
      VX_TRY(SetTOSInputOutputFeatures(&usable));
      if (!usable) {
        m_errorText = kBfxErrFeatures;
        return kOk;
      }
      VX_TRY(StartTos());
      return PassSyncEvent(code);
    }
    case kSyncDetectionOn:
      VX_TRY(Control(bfxmsg::iARCHI_ENABLE_TRIGGER, 1));
      // Remembered after the message was accepted. From then on speech start events are forwarded
      // to the blocks and a restart switches the trigger on again.
      m_triggerEnabled = 1;
      return PassSyncEvent(code);
    case kSyncNewSpeaker:
      VX_TRY(Control(bfxmsg::iARCHI_RESET_ADAPTATION_SPEED));
      return PassSyncEvent(code);
    case kSyncCmsOn: {
      CmsParamRecord param{1};
      VX_TRY(Control(bfxmsg::iARCHI_CMS_SET_PARAM, reinterpret_cast<TosArg>(&param)));
      return PassSyncEvent(code);
    }
    case kSyncTimeOutMode0:
    case kSyncTimeOutMode1:
    case kSyncTimeOutMode2:
    case kSyncTimeOutRestart:
      // Accepted without effect: these time-out events are neither sent to the blocks nor passed
      // on.
      return kOk;
    default:
      return err_GenerateErrorInternal();
  }
}

// ---- IProducer ----

Error BackendFeatureExtractor::SetConsumer(IConsumer* consumer) {
  if (m_stateFlags & bfxstate::kConsumer) return err_GenerateErrorInternal();
  if (consumer == nullptr) return err_GenerateErrorArg("consumer");
  // The consumer is stored only after it has accepted the connection, so a refusal leaves this
  // side unconnected.
  VX_TRY(consumer->NotifyConnect());
  m_pConsumer = consumer;
  m_stateFlags |= bfxstate::kConsumer;
  if (m_outValid) VX_TRY(consumer->SetAudioType(&m_outType));
  return kOk;
}

Error BackendFeatureExtractor::ReleaseConsumer() {
  if (!(m_stateFlags & bfxstate::kConsumer) || (m_stateFlags & bfxstate::kRunning))
    return err_GenerateErrorInternal();
  // The link is dropped even if the consumer reports an error, which is still returned.
  const Error err = m_pConsumer->NotifyDisconnect();
  m_pConsumer = nullptr;
  m_stateFlags = static_cast<uint16_t>(m_stateFlags & ~bfxstate::kConsumer);
  return err;
}

// ---- IBackendFx ----

Error BackendFeatureExtractor::DetachModel() {
  Error err = kOk;
  m_pAlloc->Free(m_pSession);
  m_pSession = nullptr;
  m_sessionSize = 0;
  // Must precede the release of the model: the configuration is borrowed from it and may not
  // outlive this reference. The null tests let a half-finished load be undone here too.
  if (m_pInfo != nullptr && m_pFxConfig != nullptr) err = m_pFxConfig->ReturnFxInfo(m_pInfo);
  if (m_pAcMod != nullptr) m_pAcMod->DecRefCount();
  m_pAcMod = nullptr;
  m_pFxConfig = nullptr;
  m_pInfo = nullptr;
  m_outValid = false;
  m_stateFlags = static_cast<uint16_t>(m_stateFlags & ~bfxstate::kModel);
  // With the model bit cleared, PrepareStart just resets the output type, and the consumer is then
  // told that there is none.
  const Error prepErr = PrepareStart();
  if (!err) err = prepErr;
  if (m_pConsumer != nullptr) {
    const Error typeErr = m_pConsumer->SetAudioType(&m_outType);
    if (!err) err = typeErr;
  }
  return err;
}

Error BackendFeatureExtractor::LoadAcMod(IAcMod* acmod) {
  if (m_stateFlags & bfxstate::kModel) return err_GenerateErrorInternal();
  if (acmod == nullptr) return err_GenerateErrorArg("hAcMod");
  // Pointer, flag and reference are set before the first check, so DetachModel can undo a refusal
  // at any later step in the same way.
  m_pAcMod = acmod;
  m_stateFlags |= bfxstate::kModel;
  acmod->IncRefCount();
  // Any refusal below detaches the model again, so that a model whose data
  // the architecture could not take can never be started.
  bool languageLoaded = false;
  Error err = kOk;
  do {
    m_pFxConfig = acmod->BorrowIFxConfig();
    if (m_pFxConfig == nullptr) {
      err = err_GenerateErrorInternal();
      break;
    }
    m_pInfo = m_pFxConfig->GetFxInfo();
    if (m_pInfo == nullptr) {
      err = err_GenerateErrorInternal();
      break;
    }
    const FxInfo& info = *m_pInfo;
    if (info.featureVariant == 3 || (info.featureVariant == 1 && info.fmmi != nullptr)) {
      err = err_GenerateErrorInternal();
      break;
    }
    // An architecture is kept for the next model of the same rate. If a model for 16000 Hz follows
    // one for 8000 Hz, the old one is destroyed and m_rate becomes 0, which leads to the build
    // below.
    if (m_rate != 0 && m_rate != info.sampleFreq && (err = DestructTos())) break;
    if (m_rate == 0) {
      if (bfxCheckSampleFreq(info.sampleFreq) == 0) {
        err = err_GenerateErrorArg(kErrRate);
        break;
      }
      m_host.constructors = kBfxBlockConstructors;
      if ((err = bfxArchInit(&m_arch, &m_host, m_pAlloc, info.sampleFreq))) break;
      m_rate = info.sampleFreq;
    }
    languageLoaded = true;
    if ((err = Control(bfxmsg::iARCHI_LOAD_LANGUAGE, reinterpret_cast<TosArg>(m_pInfo)))) break;
    // Only the size is asked for here. The buffer allocated for it is filled at Start, and its
    // size is what Start compares the model's session with.
    FxSessionCursor sizing{nullptr, 0, 0};
    if ((err = Control(bfxmsg::iARCHI_GET_SESSION, reinterpret_cast<TosArg>(&sizing)))) break;
    m_pAlloc->Free(m_pSession);
    m_pSession = nullptr;
    m_sessionSize = 0;
    if (sizing.size != 0 && (err = m_pAlloc->CallocArray(sizing.size, &m_pSession))) break;
    m_sessionSize = sizing.size;
    if ((err = PrepareStart())) break;
    if (m_pConsumer != nullptr && (err = m_pConsumer->SetAudioType(&m_outType))) break;
    return kOk;
  } while (false);
  // Back to CONSTRUCTED (the load moved the control state on even when a
  // block refused it), then detach. An architecture that ran out of memory
  // is torn down and built again at the next load.
  if (languageLoaded && m_rate != 0) {
    if (m_arch.fatal)
      (void)DestructTos();
    else if (m_arch.state != CONSTRUCTED)
      (void)_tosControl(&m_sender, bfxmsg::iARCHI_UNLOAD_LANGUAGE, 0, 0);
  }
  (void)DetachModel();
  return err;
}

Error BackendFeatureExtractor::UnloadAcMod() {
  if (!(m_stateFlags & bfxstate::kModel) || (m_stateFlags & bfxstate::kRunning))
    return err_GenerateErrorInternal();
  // An architecture that ran out of memory takes no message any more: it is
  // torn down (and built again at the next load), so that the model can
  // always be taken off and the recognizer closed.
  const Error err = m_rate != 0 && m_arch.fatal ? DestructTos() : Control(bfxmsg::iARCHI_UNLOAD_LANGUAGE);
  // The model is detached even when the unload message failed; that first error is still returned.
  const Error detachErr = DetachModel();
  return err ? err : detachErr;
}

Error BackendFeatureExtractor::StartSecondPassProcessing(uint32_t* pStarted) {
  if (pStarted == nullptr) return err_GenerateErrorArg("pStarted");
  *pStarted = 0;
  if (m_stateFlags != (bfxstate::kConsumer | bfxstate::kProducer | bfxstate::kModel | bfxstate::kRunning))
    return err_GenerateErrorInternal();
  uint32_t flag = 0;
  VX_TRY(Control(bfxmsg::iARCHI_REQUESTNEWSECONDPASSFEATURES, reinterpret_cast<TosArg>(&flag)));
  // The blocks answer through flag. If it stays 0 nothing has changed, and the caller sees
  // *pStarted as 0.
  if (flag) {
    VX_TRY(BreakTos());
    VX_TRY(Control(bfxmsg::iARCHI_START_2NDPASS));
    // BreakTos left the state idle, in which Acquisit would feed no frames, so processing is set
    // again by hand.
    m_runState = kProcessing;
    m_secondPass = 1;
  }
  *pStarted = flag ? 1 : 0;
  return kOk;
}

}  // namespace orvex

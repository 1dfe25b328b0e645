// The recognizer object that an application creates: a Recognizer and the
// back-end feature extractor presented as one consumer of an audio chain.
// When the received features are not yet what the acoustic model of the
// contexts expects, the back end sits between the input and the recognizer;
// otherwise the input goes to the recognizer directly. While the back end is
// in the path the received frames of the utterance are kept, so that for a
// second pass the back end can reprocess them in its second-pass mode and the
// recognizer can decode the new features.
#ifndef ORVEX_RECOGNIZER_REC_PLUS_BFX_H
#define ORVEX_RECOGNIZER_REC_PLUS_BFX_H

#include <cstdint>
#include <initializer_list>

#include "audio/chain.h"
#include "component/audio_type.h"
#include "interfaces/irecognizer.h"
#include "platform/containers/element_array.h"
#include "platform/object.h"
#include "platform/param/config.h"

namespace orvex {

class EventLogger;
class IAcMod;
class IBackendFx;
class IDynProgFactory;
class Recognizer;

// How Create makes its two members. The defaults make the engine's recognizer
// and back end; tests put doubles in their place. user is passed to both.
struct RecPlusBackendFXMakers {
  void* user;
  // The back end; the object must answer VX_IID_ICONSUMER, VX_IID_IPRODUCER
  // and VX_IID_IBACKENDFX. The caller owns the one reference handed out.
  Error (*backend)(void* user, OOCAllocator& mem, OOCAllocator& own, OrvexObject** out);
  Error (*recognizer)(void* user, OOCAllocator& mem, OOCAllocator& own, IDynProgFactory* factory,
                      Recognizer** out);
};

// Frames kept while the back end is in the path.
constexpr uint32_t kRecBfxBufferStep = 200;  // initial size and growth step
constexpr uint32_t kRecBfxBufferMax = 800;   // no growth beyond this
constexpr uint32_t kRecBfxBufferDrop = 500;  // dropped at once when full at the maximum

class RecPlusBackendFX : public OrvexObject, public IRecognizer, public IConsumer, public IConfig, public IState {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& own, IDynProgFactory* factory, RecPlusBackendFX** out);
  // Replaces the makers Create uses (null: the defaults) and returns the
  // previous ones. Meant for tests; not safe against concurrent Create.
  static const RecPlusBackendFXMakers* SetMakers(const RecPlusBackendFXMakers* makers);

  RecPlusBackendFX(OOCAllocator* mem, OOCAllocator* own);
  ~RecPlusBackendFX() override;

  // Only while the recognizer has no context and no producer.
  Error CanDestroy() override;
  // The component's termination removes the contexts still added, unless a
  // producer is connected or an utterance runs.
  Error CanTerminate() override;
  void ReleaseForTermination() override;
  Error QueryInterface(uint32_t iid, void** out) override;
  // Gives the logger to the back end, the recognizer and this object.
  void SetRecLogger(EventLogger* logger);

  // IRecognizer.
  Error AddContext(IContext* context) override;
  Error CanAddContext(IContext* context, uint32_t* canAdd) override;
  const char* AddRefusal(IContext* context) override;
  IContext* BorrowContext(uint32_t index) override;
  Error RemoveContext(IContext* context) override;
  Error CreateResult(IResult** out) override;
  Error SetAdaptationResult(INBestResult* result, uint32_t index) override;
  Error NoMoreResults() override;
  Error CreateFxConfig(FxConfig** out) override;
  uint32_t GetNbrCtx() override;

  // IConsumer.
  Error SetAudioType(IAudioType* type) override;
  Error Start() override;
  Error Acquisit(const void* frame, uint32_t byteCount, uint32_t* finishReason, ChainEventRecord* event,
                 uint32_t* pending) override;
  Error Break() override;
  Error SetIndexFirstFrame(uint32_t index) override;
  Error NotifyConnect() override;
  Error NotifyDisconnect() override;
  Error SyncEvent(uint32_t code) override;

  // IConfig: forwarded to the recognizer (InitConfig answers 0 itself).
  Error GetParam(uint32_t id, uint32_t* value) override;
  Error SetParam(uint32_t id, uint32_t value) override;
  bool HasParam(uint32_t id) override;
  bool IsParamValueValid(uint32_t id, uint32_t value) override;
  Error FetchSupportedParams(uint32_t** ids, uint32_t* count) override;
  Error ReturnSupportedParams(uint32_t* ids) override;
  Error ResetParamToFactorySetting(uint32_t id) override;
  Error ResetAllParamsToFactorySetting() override;
  bool IsComputedParam(uint32_t id) override;
  Error UpdateComputedParam(uint32_t id) override;
  Error UpdateAllComputedParams() override;
  Error FetchAllComputableParams(uint32_t** ids, uint32_t* count) override;
  Error ReturnAllComputableParams(uint32_t* ids) override;
  Error InitConfig() override;
  Error GetFactorySetting(uint32_t id, uint32_t* value) override;

  // IState: the recognizer's state.
  uint32_t GetState() override;

  // For tests (BufferedFrames also for the replay).
  Recognizer* BorrowRecognizer() const { return m_pRecognizer; }
  bool IsBackendInUse() const { return m_backendInUse; }
  bool IsReplaying() const { return m_replaying; }
  bool IsSecondPassPossible() const { return m_secondPassPossible; }
  const ElementArray* BorrowFrameBuffer() const { return m_pFrames; }
  uint32_t BufferedFrames() const { return m_pFrames != nullptr ? m_pFrames->ItemCount() : 0; }
  uint32_t BufferStart() const { return m_bufferStart; }
  uint32_t ReplayPosition() const { return m_replayPosition; }

 private:
  Error Init(OOCAllocator& own, IDynProgFactory* factory, const RecPlusBackendFXMakers& makers);
  Error CheckState(std::initializer_list<uint32_t> allowed) const;
  // The consumer in front: the back end while it is in the path, else the recognizer.
  IConsumer* Current() const;
  Error PrepareStart();
  Error BufferFrame(const void* frame, uint32_t byteCount);
  void DropBufferedFrames(uint32_t count);
  Error Replay(const void* frame, uint32_t byteCount, uint32_t* finishReason, ChainEventRecord* event,
               uint32_t* pending);

  OOCAllocator* m_pAlloc;
  OrvexObject* m_pBackend = nullptr;
  IConsumer* m_pBackendConsumer = nullptr;
  IProducer* m_pBackendProducer = nullptr;
  IBackendFx* m_pBackendFx = nullptr;
  Recognizer* m_pRecognizer = nullptr;
  IAcMod* m_pAcMod = nullptr;  // one reference, null while no context is added
  bool m_replaying = false;
  bool m_backendInUse = false;
  ElementArray* m_pFrames = nullptr;  // kept frames, each of the input type's frame size
  bool m_secondPassPossible = false;
  bool m_noSecondPass = false;
  uint32_t m_replayPosition = 0;
  uint32_t m_bufferStart = 0;
  bool m_savedPending = false;
  AudioType m_inputType;
  bool m_connected = false;
};

}  // namespace orvex

#endif  // ORVEX_RECOGNIZER_REC_PLUS_BFX_H

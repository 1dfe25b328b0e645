// The speech-recognition component: started on the application's base
// component, it owns the decoder factory and the stream-info factory and
// lends the decoder factory through its one interface of its own.
#ifndef ORVEX_COMPONENT_ASR_COMPONENT_H
#define ORVEX_COMPONENT_ASR_COMPONENT_H

#include <cstdint>

#include "recognizer/idynprog_factory.h"
#include "orvex/vx_asr.h"
#include "platform/component.h"

namespace orvex {

class DynProgFactory;
class AsrStreamInfoFactory;

// The type id that every handle of this component carries (public header).
constexpr uint32_t VX_ASR_COMPONENT_TYPE = VX_ASR_COMPONENT_TYPE_ID;
// The interface that lends the decoder factory.
constexpr uint32_t VX_IID_IDYNPROGFACTORY = 0x5C5D5819u;

constexpr const char* VX_ASR_VERSION_TEXT = "Orvex Core 4.3.5";
constexpr const char* VX_ASR_PLATFORM_TEXT = "armv7le_rtos650";

class IDynProgFactoryLender {
 public:
  virtual IDynProgFactory* BorrowIDynProgFactory() = 0;

 protected:
  ~IDynProgFactoryLender() = default;
};

class AsrComponent : public Component, public IDynProgFactoryLender {
 public:
  // Allocates the component through the heap's first function, starts it on
  // the base component and makes its two factories.
  static Error Init(Component* base, const VX_HEAP_INTERFACE* heap, void* heapInst, const VxVersionInfo* version,
                    AsrComponent** out);

  AsrComponent(const VX_HEAP_INTERFACE* heap, void* heapInst, const VxVersionInfo* version)
      : Component(heap, heapInst, VX_ASR_COMPONENT_TYPE, version) {}

  Error QueryInterface(uint32_t iid, void** out) override;
  IDynProgFactory* BorrowIDynProgFactory() override;

  Error CreateTimeLogger(const char* name, const VX_LOG_OUTPUT* output, EventLogger** out) override;
  Error CreateStreamInfo(BinBlockStreamReader* reader, StreamInfo** out) override;
  bool HasStreamInfoType(uint32_t blockType) override;

 protected:
  Error ReleaseOwned() override;

 private:
  Error Construct(Component* base);

  DynProgFactory* m_pDynProgFactory = nullptr;
  AsrStreamInfoFactory* m_pStreamInfoFactory = nullptr;
};

}  // namespace orvex

#endif

// The speech-recognition component: started on the application's base
// component, it owns the decoder factory and the stream-info factory and
// lends the decoder factory through its one interface of its own. The two
// factories know every decoder and stream kind of the engine, so the floor
// that starts the component makes them and hands them over (see
// recognizer/api/asr_api.cpp).
#ifndef ORVEX_COMPONENT_ASR_COMPONENT_H
#define ORVEX_COMPONENT_ASR_COMPONENT_H

#include <cstdint>

#include "orvex/vx_asr.h"
#include "platform/component.h"

namespace orvex {

class IDynProgFactory;
class StreamInfoFactory;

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

// The component's two factories, made on its allocator. The decoder
// factory is one object seen through two of its bases: the object, which
// the component deletes, and the interface it lends.
struct AsrComponentFactories {
  Object* dynProgObject = nullptr;
  IDynProgFactory* dynProg = nullptr;
  StreamInfoFactory* streamInfo = nullptr;
};
// Makes both factories on the component's allocator; on failure it leaves
// behind nothing it made, and the fields it did not make null.
typedef Error (*AsrFactoriesMaker)(OOCAllocator& alloc, AsrComponentFactories* out);

class AsrComponent : public Component, public IDynProgFactoryLender {
 public:
  // Allocates the component through the heap's first function, starts it on
  // the base component and makes its two factories through makeFactories.
  static Error Init(Component* base, const VX_HEAP_INTERFACE* heap, void* heapInst, const VxVersionInfo* version,
                    AsrFactoriesMaker makeFactories, AsrComponent** out);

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
  Error Construct(Component* base, AsrFactoriesMaker makeFactories);

  AsrComponentFactories m_factories;
};

}  // namespace orvex

#endif

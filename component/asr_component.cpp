#include "component/asr_component.h"

#include "component/time_logger.h"
#include "platform/stream/stream_info.h"

namespace orvex {

Error AsrComponent::Init(Component* base, const VX_HEAP_INTERFACE* heap, void* heapInst,
                         const VxVersionInfo* version, AsrFactoriesMaker makeFactories,
                         AsrComponent** out) {
  *out = nullptr;
  if (!OOCAllocator::IsCompleteHeap(heap)) return err_GenerateErrorArg("pHeapInterface");
  OOCAllocator mem(heap, heapInst);
  return OOC_CreateObject(mem, out, [base, makeFactories](AsrComponent* c) { return c->Construct(base, makeFactories); }, heap, heapInst,
                          version);
}

Error AsrComponent::Construct(Component* base, AsrFactoriesMaker makeFactories) {
  VX_TRY(Component::Init(base, "Asr"));
  Error e = makeFactories(BorrowAllocator(), &m_factories);
  if (e) {
    (void)ReleaseOwned();
    UndoInit();
  }
  return e;
}

Error AsrComponent::ReleaseOwned() {
  OOCAllocator& alloc = BorrowAllocator();
  if (m_factories.dynProgObject != nullptr) {
    VX_TRY(OOC_PlacementDeleteObject(alloc, m_factories.dynProgObject));
    m_factories.dynProgObject = nullptr;
    m_factories.dynProg = nullptr;
  }
  if (m_factories.streamInfo != nullptr) {
    VX_TRY(OOC_PlacementDeleteObject(alloc, m_factories.streamInfo));
    m_factories.streamInfo = nullptr;
  }
  return kOk;
}

Error AsrComponent::QueryInterface(uint32_t iid, void** out) {
  if (iid == VX_IID_IDYNPROGFACTORY) {
    *out = static_cast<IDynProgFactoryLender*>(this);
    return kOk;
  }
  return Component::QueryInterface(iid, out);
}

IDynProgFactory* AsrComponent::BorrowIDynProgFactory() { return m_factories.dynProg; }

Error AsrComponent::CreateStreamInfo(BinBlockStreamReader* reader, StreamInfo** out) {
  return m_factories.streamInfo->Create(reader, out);
}

bool AsrComponent::HasStreamInfoType(uint32_t blockType) { return m_factories.streamInfo->Has(blockType); }

Error AsrComponent::CreateTimeLogger(const char* name, const VX_LOG_OUTPUT* output, EventLogger** out) {
  *out = nullptr;
  OOCAllocator& alloc = BorrowAllocator();
  TimeLogger* logger = nullptr;
  VX_TRY(TimeLogger::Create(alloc, alloc, name, BorrowLogRegister(), output, &logger));
  *out = logger;
  return kOk;
}

}  // namespace orvex

#include "component/asr_component.h"

#include "recognizer/asr_stream_info_factory.h"
#include "recognizer/dynprog_factory.h"
#include "component/time_logger.h"

namespace orvex {

Error AsrComponent::Init(Component* base, const VX_HEAP_INTERFACE* heap, void* heapInst,
                         const VxVersionInfo* version, AsrComponent** out) {
  *out = nullptr;
  if (!OOCAllocator::IsCompleteHeap(heap)) return err_GenerateErrorArg("pHeapInterface");
  OOCAllocator mem(heap, heapInst);
  return OOC_CreateObject(mem, out, [base](AsrComponent* c) { return c->Construct(base); }, heap, heapInst,
                          version);
}

Error AsrComponent::Construct(Component* base) {
  VX_TRY(Component::Init(base, "Asr"));
  OOCAllocator& alloc = BorrowAllocator();
  Error e = DynProgFactory::Create(alloc, alloc, &m_pDynProgFactory);
  if (!e) e = AsrStreamInfoFactory::Create(alloc, alloc, &m_pStreamInfoFactory);
  if (e) {
    (void)ReleaseOwned();
    UndoInit();
  }
  return e;
}

Error AsrComponent::ReleaseOwned() {
  OOCAllocator& alloc = BorrowAllocator();
  if (m_pDynProgFactory != nullptr) {
    VX_TRY(OOC_PlacementDeleteObject(alloc, m_pDynProgFactory));
    m_pDynProgFactory = nullptr;
  }
  if (m_pStreamInfoFactory != nullptr) {
    VX_TRY(OOC_PlacementDeleteObject(alloc, m_pStreamInfoFactory));
    m_pStreamInfoFactory = nullptr;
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

IDynProgFactory* AsrComponent::BorrowIDynProgFactory() { return m_pDynProgFactory; }

Error AsrComponent::CreateStreamInfo(BinBlockStreamReader* reader, StreamInfo** out) {
  return m_pStreamInfoFactory->Create(reader, out);
}

bool AsrComponent::HasStreamInfoType(uint32_t blockType) { return m_pStreamInfoFactory->Has(blockType); }

Error AsrComponent::CreateTimeLogger(const char* name, const VX_LOG_OUTPUT* output, EventLogger** out) {
  *out = nullptr;
  OOCAllocator& alloc = BorrowAllocator();
  TimeLogger* logger = nullptr;
  VX_TRY(TimeLogger::Create(alloc, alloc, name, BorrowLogRegister(), output, &logger));
  *out = logger;
  return kOk;
}

}  // namespace orvex

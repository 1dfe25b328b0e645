/*
 * Builds a block architecture on the runtime from a static layout. ArchInit gets the two profile
 * tables of the sample rate through the layout, lets the layout fill the host functions and passes
 * the lot to tosInit. The table lookup and its release both search a list of rates, and blocks are
 * picked by number from the host's table.
 */
#include "frontend/arch_host.h"

namespace orvex {

TosBlock* ConstructArchBlock(const ArchBlockConstructFn* constructors, uint32_t count, TosArchitecture* arch,
                             uint32_t number) {
  // With a count of 8 the table needs nine entries, 0 to 8: numbers 0 and 9 give null before the
  // table is read.
  if (number < 1 || number > count || constructors == nullptr) return nullptr;
  ArchBlockConstructFn construct = constructors[number];
  return construct != nullptr ? construct(arch, number) : nullptr;
}

namespace {

const ArchRateProfiles* FindRate(const ArchRateProfiles* rates, size_t count, uint32_t rate) {
  for (size_t i = 0; i < count; ++i)
    if (rates[i].rate == rate) return &rates[i];
  return nullptr;
}

}  // namespace

Error ArchGetKeyVals(const ArchRateProfiles* rates, size_t count, OOCAllocator* alloc, uint32_t rate,
                     const TosProfileEntry** u32, const TosPtrProfileEntry** ptr) {
  const ArchRateProfiles* r = FindRate(rates, count, rate);
  *u32 = r != nullptr ? r->u32 : nullptr;
  *ptr = r != nullptr ? r->getPtr(alloc) : nullptr;
  if (*u32 == nullptr || *ptr == nullptr) return err_GenerateErrorInternal();
  return kOk;
}

void ArchClearKeyVals(const ArchRateProfiles* rates, size_t count, OOCAllocator* alloc, uint32_t rate) {
  // A rate that is not listed has no pointer table, so the call does nothing.
  if (const ArchRateProfiles* r = FindRate(rates, count, rate)) r->clearPtr(alloc);
}

Error ArchInit(TosArchitecture* arch, void* host, OOCAllocator* alloc, uint32_t sampleRate,
               const ArchLayout& layout) {
  const TosProfileEntry* u32 = nullptr;
  const TosPtrProfileEntry* ptr = nullptr;
  // A rate without profiles ends here, before tosInit has touched the architecture.
  VX_TRY(layout.getKeyVals(alloc, sampleRate, &u32, &ptr));
  TosHostFunctions fns;
  layout.fillHostFunctions(&fns);
  arch->hostObject = host;
  if (tosInit(arch, alloc, &fns, u32, ptr, layout.initialProcs, layout.queueWriters, layout.queueReaders,
              layout.createControl, layout.destroyControl, layout.callback, layout.machine,
              layout.initialState) != 0)
    return tosHostError(arch);
  return kOk;
}

}  // namespace orvex

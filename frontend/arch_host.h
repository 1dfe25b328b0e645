// What the front end's and the back end's block architectures share on the
// block runtime: the host's table of block constructors, the lookup of a
// sample rate's parameter profiles, and the build of an architecture from
// its static layout. Each architecture keeps its own names for these (its
// header declares them over the definitions here).
#ifndef ORVEX_FRONTEND_ARCH_HOST_H
#define ORVEX_FRONTEND_ARCH_HOST_H

#include <cstddef>
#include <cstdint>

#include "frontend/blocks/tinyos.h"
#include "platform/error.h"

namespace orvex {

// Makes block `number` of an architecture; the host supplies one per block
// number so that the architecture can be built with real blocks or stand-ins.
using ArchBlockConstructFn = TosBlock* (*)(TosArchitecture* arch, uint32_t number);

// What every architecture's host object starts with.
struct ArchHost {
  // Construct function per block number (index 0 unused); null entries give
  // no block.
  const ArchBlockConstructFn* constructors = nullptr;
};

// Block `number` (1 to `count`) from the host's constructor table (index 0
// unused); null for a number outside it, no table, or a null entry.
TosBlock* ConstructArchBlock(const ArchBlockConstructFn* constructors, uint32_t count, TosArchitecture* arch,
                             uint32_t number);

// The parameter profiles of one sample rate: the U32 table, and the getter
// and clearer of the pointer table.
struct ArchRateProfiles {
  uint32_t rate;
  const TosProfileEntry* u32;
  const TosPtrProfileEntry* (*getPtr)(OOCAllocator* alloc);
  void (*clearPtr)(OOCAllocator* alloc);
};

// Both profile tables of `rate` from rates[0, count); both null and an
// internal error for a rate not listed or a table that is missing.
Error ArchGetKeyVals(const ArchRateProfiles* rates, size_t count, OOCAllocator* alloc, uint32_t rate,
                     const TosProfileEntry** u32, const TosPtrProfileEntry** ptr);
// Releases the pointer table of `rate`, if it is listed.
void ArchClearKeyVals(const ArchRateProfiles* rates, size_t count, OOCAllocator* alloc, uint32_t rate);

// The static layout of an architecture: what tosInit is given besides the
// host object and the profiles, and where the profiles of a rate come from.
struct ArchLayout {
  void (*fillHostFunctions)(TosHostFunctions* out);
  Error (*getKeyVals)(OOCAllocator* alloc, uint32_t rate, const TosProfileEntry** u32,
                      const TosPtrProfileEntry** ptr);
  const uint8_t* initialProcs;
  const uint8_t* queueWriters;
  const uint8_t* queueReaders;
  TosCreateControlTableFn createControl;
  TosDestroyControlTableFn destroyControl;
  TosCallbackFn callback;
  uint16_t machine;
  uint16_t initialState;
};

// Builds the architecture for one sample rate in the layout's initial state
// with `host` as its host object: the profile lookup's error for a rate
// without profiles; a resource error when the runtime ran out of memory, an
// internal error for any other refusal.
Error ArchInit(TosArchitecture* arch, void* host, OOCAllocator* alloc, uint32_t sampleRate,
               const ArchLayout& layout);

}  // namespace orvex

#endif

// Engine transcriptions of the terminals of one add operation: phonetic
// transcriptions converted to speech units through the acoustic model,
// speech-unit transcriptions taken as they are. Destroying the object gives
// the converted speech units back to the model.
#ifndef ORVEX_ACMOD_ENGINE_TRANS_H
#define ORVEX_ACMOD_ENGINE_TRANS_H

#include <cstdint>

#include "interfaces/iacmod.h"
#include "interfaces/icontext.h"
#include "platform/containers/element_array.h"
#include "platform/object.h"

namespace orvex {

// A terminal of a word list: orthography, user id (high word, then low
// word), transcriptions.
struct VX_GRM_TERMINAL {
  const char* orthography;
  uint32_t userIdHigh;
  uint32_t userIdLow;
  const VX_TRANSCRIPTION* transcriptions;
  uint32_t nbrTranscriptions;
};

// What a build reports: ok flag, index of the first terminal with a rejected
// transcription or that stopped the build, index of that transcription.
struct EngineTransStatus {
  int32_t ok = 1;
  int32_t terminal = -1;
  int32_t transcription = -1;
};

class EngineTransLookUp : public Object {
 public:
  EngineTransLookUp(OOCAllocator* own, IAcMod* acmod) : m_pAlloc(own), m_acmod(acmod) {}
  ~EngineTransLookUp() override;

  static Error Create(OOCAllocator& mem, OOCAllocator& own, const VX_TERMINAL* terminals, uint32_t count,
                      EngineTransStatus* status, IAcMod* acmod, EngineTransLookUp** out);
  static Error CreateFromGrm(OOCAllocator& mem, OOCAllocator& own, const VX_GRM_TERMINAL* terminals, uint32_t count,
                             EngineTransStatus* status, IAcMod* acmod, EngineTransLookUp** out);

  // For each terminal in order, pointers to its engine transcriptions and a
  // null pointer.
  const VX_TRANSCRIPTION* const* BorrowEngineTrans() const {
    return m_engine != nullptr ? static_cast<const VX_TRANSCRIPTION* const*>(m_engine->Data()) : nullptr;
  }
  uint32_t EngineTransCount() const { return m_engine != nullptr ? m_engine->ItemCount() : 0; }

 private:
  struct TerminalView {
    const VX_TRANSCRIPTION* transcriptions;
    uint32_t count;
  };
  template <class T>
  Error Build(const T* terminals, uint32_t count, EngineTransStatus* status);
  Error AddTerminal(uint32_t index, const TerminalView& t, EngineTransStatus* status, bool* stop);
  Error Append(ElementArray* list, const void* p);

  OOCAllocator* m_pAlloc;
  IAcMod* m_acmod;
  ElementArray* m_engine = nullptr;
  ElementArray* m_fetched = nullptr;
};

}  // namespace orvex

#endif

/*
 * Flattens the transcriptions of a list of terminals into one array of pointers, with a null
 * pointer closing the run of each terminal. Phonetic transcriptions are converted by the acoustic
 * model, and the fetched blocks are remembered in a second array until the destructor returns
 * them; the other accepted types are referenced in place. The terminals' transcriptions and the
 * model must therefore outlive the object. A terminal that yields nothing ends the build and is
 * reported through the status, not as an Error.
 */
#include "acmod/engine_trans.h"

namespace orvex {

EngineTransLookUp::~EngineTransLookUp() {
  if (m_fetched != nullptr) {
    // ItemN gives the address of the stored pointer, hence the extra indirection. The blocks go
    // back before the array that lists them is deleted.
    for (uint32_t i = 0; i < m_fetched->ItemCount(); ++i)
      (void)m_acmod->ReturnSpeechUnits(*static_cast<VX_TRANSCRIPTION**>(m_fetched->ItemN(i)));
  }
  ElementArray::Delete(m_fetched);
  ElementArray::Delete(m_engine);
}

Error EngineTransLookUp::Create(OOCAllocator& mem, OOCAllocator& own, const VX_TERMINAL* terminals, uint32_t count,
                                EngineTransStatus* status, IAcMod* acmod, EngineTransLookUp** out) {
  return OOC_CreateObject(
      mem, out, [&](EngineTransLookUp* t) { return t->Build(terminals, count, status); }, &own, acmod);
}

Error EngineTransLookUp::CreateFromGrm(OOCAllocator& mem, OOCAllocator& own, const VX_GRM_TERMINAL* terminals,
                                       uint32_t count, EngineTransStatus* status, IAcMod* acmod,
                                       EngineTransLookUp** out) {
  return OOC_CreateObject(
      mem, out, [&](EngineTransLookUp* t) { return t->Build(terminals, count, status); }, &own, acmod);
}

// Passing the address of p stores the pointer itself as the element, not the transcription it
// points to.
Error EngineTransLookUp::Append(ElementArray* list, const void* p) { return list->AppendCopy(&p); }

template <class T>
Error EngineTransLookUp::Build(const T* terminals, uint32_t count, EngineTransStatus* status) {
  *status = EngineTransStatus();
  // Three entries per terminal, computed in 64 bits so that a large count cannot wrap, then
  // capped: 10 terminals give 30, while 6,000,000 give 16,777,215 instead of 18,000,000.
  uint64_t first = uint64_t{count} * 3;
  VX_TRY(ElementArray::Create(*m_pAlloc, *m_pAlloc, first > 0xFFFFFFu ? 0xFFFFFFu : static_cast<uint32_t>(first),
                              sizeof(void*), &m_engine));
  VX_TRY(ElementArray::Create(*m_pAlloc, *m_pAlloc, count, sizeof(void*), &m_fetched));
  for (uint32_t i = 0; i < count; ++i) {
    bool stop = false;
    VX_TRY(AddTerminal(i, TerminalView{terminals[i].transcriptions, terminals[i].nbrTranscriptions}, status, &stop));
    if (stop) {
      // The method still returns kOk, so callers must look at the status. A rejection recorded
      // earlier keeps its place as the reported terminal.
      status->ok = 0;
      if (status->terminal < 0) status->terminal = static_cast<int32_t>(i);
      break;
    }
  }
  return kOk;
}

Error EngineTransLookUp::AddTerminal(uint32_t index, const TerminalView& t, EngineTransStatus* status, bool* stop) {
  *stop = false;
  uint32_t before = m_engine->ItemCount();
  if (t.count == 0 || t.transcriptions == nullptr) {
    *stop = true;
    return kOk;
  }
  for (uint32_t j = 0; j < t.count; ++j) {
    const VX_TRANSCRIPTION& tr = t.transcriptions[j];
    bool rejected = false;
    if (tr.type == VX_TRANSTYPE_PHONETIC) {
      VX_TRANSCRIPTION* units = nullptr;
      uint32_t n = 0;
      VX_TRY(m_acmod->FetchSpeechUnits(&tr, &units, &n));
      if (n == 0) {
        rejected = true;
      } else {
        // The block is recorded before its units are used, so the destructor returns it even if a
        // later append fails. If the recording itself fails, it is returned at once.
        Error e = Append(m_fetched, units);
        if (e) {
          (void)m_acmod->ReturnSpeechUnits(units);
          return e;
        }
        for (uint32_t k = 0; k < n; ++k) VX_TRY(Append(m_engine, &units[k]));
      }
    } else if (tr.type == 2 || tr.type == VX_TRANSTYPE_SPEECH_UNITS) {
      VX_TRY(Append(m_engine, &tr));
    } else {
      rejected = true;
    }
    // Only the first rejection is recorded, and it does not stop the build: if the second of three
    // transcriptions of terminal 4 is unusable, the status names 4 and 1 and the other two are
    // still added.
    if (rejected && status->terminal < 0) {
      status->terminal = static_cast<int32_t>(index);
      status->transcription = static_cast<int32_t>(j);
    }
  }
  if (m_engine->ItemCount() == before) {
    *stop = true;
    return kOk;
  }
  // Terminals with two and one entries give the sequence pointer, pointer, null, pointer, null.
  return Append(m_engine, nullptr);
}

}  // namespace orvex

// The interface every recognition context answers, and the records by which
// terminals are added to contexts.
#ifndef ORVEX_INTERFACES_ICONTEXT_H
#define ORVEX_INTERFACES_ICONTEXT_H

#include <cstdint>

#include "platform/error.h"

namespace orvex {

class IAcMod;
class IConfig;
class IFactorySettings;
class IRecognizer;
class IResultSource;
class OOCAllocator;
class OrvexObject;
class ParamDB;

constexpr uint32_t VX_IID_ICONTEXT = 0x1348E420u;

// Decoder-kind ids (DpId): the kinds of context, each with its decoders,
// builders and transforms.
constexpr uint32_t VX_DPID_FST = 0x14EDE3F4u;
constexpr uint32_t VX_DPID_CBMATCHER = 0x3B9E8B53u;
constexpr uint32_t VX_DPID_TREE = 0x1348A810u;
constexpr uint32_t VX_DPID_LEXTREE = 0x15A9707Fu;
constexpr uint32_t VX_DPID_WORDPAIR = 0x14342836u;
constexpr uint32_t VX_DPID_USERWORD = 0x2CC94E3Cu;
constexpr uint32_t VX_DPID_SLM = 0x196C1729u;
constexpr uint32_t VX_DPID_PASS1SPELL = 0x18B29208u;
constexpr uint32_t VX_DPID_PASS2SPELL = 0x18B1038Fu;

// Context parameters read by the decoding tasks and the decoder factory.
constexpr uint32_t VX_CTXPARAM_TS_FX = 0x214C4D1Au;
constexpr uint32_t VX_CTXPARAM_RESULT_TYPE = 0x24221021u;
constexpr uint32_t VX_CTXPARAM_MAX_NBEST = 0x154D53EEu;
constexpr uint32_t VX_CTXPARAM_NO_SECOND_PASS = 0x2D4ACB0Bu;
constexpr uint32_t VX_CTXPARAM_EARLY_BACKWARD_MS = 0x411D2CBCu;
constexpr uint32_t VX_CTXPARAM_BACKWARD_TS = 0x16EF5416u;
constexpr uint32_t VX_CTXPARAM_SECOND_PASS_FST = 0x3C563203u;
constexpr uint32_t VX_CTXPARAM_BUILDER_ARG = 0x154D5443u;
constexpr uint32_t VX_CTXPARAM_SECOND_PASS_COMPUTED = 0x154D5340u;
constexpr uint32_t VX_CTXPARAM_COPIED_TO_SECOND_PASS = 0x1B6B660Bu;

class IContext {
 public:
  virtual uint32_t GetDpId() = 0;
  virtual void* GetDpInterface() = 0;
  virtual IAcMod* BorrowIAcMod() = 0;
  virtual IContext* BorrowSourceIContext() = 0;
  virtual const void* BorrowTranslationMap() = 0;
  // Takes one reference on source (its IncRef) and keeps it; returns what
  // that IncRef returned.
  virtual uint32_t SetSourceIContext(IContext* source) = 0;
  virtual IResultSource* CastToIResultSource() = 0;
  virtual OrvexObject* CastToIOrvexObject() = 0;
  virtual uint32_t DecRef() = 0;
  virtual uint32_t IncRef() = 0;
  virtual IConfig* CastToIConfig() = 0;
  virtual IFactorySettings* CastToIFactorySettings() = 0;
  virtual OOCAllocator* BorrowAllocator() = 0;
  // Marks the context as added to the recognizer rec; a context that is not
  // FST-based refuses a second recognizer. NotifyUnloaded clears the mark.
  virtual Error NotifyLoaded(IRecognizer* rec) = 0;
  virtual Error NotifyUnloaded(IRecognizer* rec) = 0;
  virtual bool IsLoaded() = 0;
  // Why the context cannot go on a recognizer now (a word list that is not
  // committed, or changed since its commit), or null when it can. Asked by
  // the recognizer's test for adding, so that the test and the add agree.
  virtual const char* GetLoadRefusal() { return nullptr; }
  virtual bool HasStrings() = 0;
  virtual bool HasUserIDTable() = 0;
  virtual bool HasUserIDs() = 0;
  virtual bool IsBackwardContext() = 0;
  virtual Error FetchString(uint32_t id, const char** text) = 0;
  virtual Error ReturnString(const char* text) = 0;
  virtual Error GetUserID(uint32_t id, uint32_t* high, uint32_t* low) = 0;
  virtual ParamDB* BorrowParamDB() = 0;

 protected:
  ~IContext() = default;
};

constexpr uint32_t VX_TRANSTYPE_PHONETIC = 1;
constexpr uint32_t VX_TRANSTYPE_SPEECH_UNITS = 8;

// A transcription of a terminal: its type, its data and the data's size in
// bytes (a phonetic text counts its terminating NUL).
struct VX_TRANSCRIPTION {
  uint32_t type;
  const void* data;
  uint32_t size;
};

// A terminal: an orthography in UTF-8, a further word, its transcriptions.
struct VX_TERMINAL {
  const char* orthography;
  uintptr_t reserved;
  const VX_TRANSCRIPTION* transcriptions;
  uint32_t nbrTranscriptions;
};

}  // namespace orvex

#endif

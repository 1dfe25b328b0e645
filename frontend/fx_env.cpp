// The front end's environment adaptation: the adapted state of its blocks
// stored as a session stream (with the architecture's sample rate) and put
// back, or reset to the blocks' initial values.
#include "frontend/fx.h"
#include "frontend/fx_session.h"

namespace orvex {

Error FeatureExtractorCore::Archive(const StreamOut& stream, uint32_t) {
  if (!Configured() || m_state == kFxStateStarted || m_rate == 0) return err_GenerateErrorState(m_state);
  // A first pass counts the bytes, a second one fills the buffer.
  FxSessionCursor cursor{nullptr, 0, 0};
  VX_TRY(SendControl(fxmsg::iARCHI_GET_SESSION, reinterpret_cast<TosArg>(&cursor), 0));
  const uint32_t size = cursor.size;
  uint8_t* buffer = nullptr;
  VX_TRY(m_alloc->CallocArray(size != 0 ? size : 1, &buffer));
  cursor = FxSessionCursor{buffer, size, 0};
  Error e = SendControl(fxmsg::iARCHI_GET_SESSION, reinterpret_cast<TosArg>(&cursor), 0);
  if (!e) e = FxSessionWriteStream(*m_alloc, stream, m_rate, buffer, size);
  m_alloc->Free(buffer);
  return e;
}

Error FeatureExtractorCore::Reset(const StreamIn* stream, uint32_t) {
  if (m_state == kFxStateStarted) return err_GenerateErrorState(m_state);
  FxSessionData data;
  if (stream != nullptr && stream->funcs != nullptr) {
    BinBlockStreamReader* reader = nullptr;
    uint32_t interrupted = 0;
    VX_TRY(BinBlockStreamReader::Create(*m_alloc, *m_alloc, *stream, 0, &interrupted, &reader));
    Error e = FxSessionReadStream(*m_alloc, *reader, &data);
    reader->DecRefCount();
    VX_TRY(e);
    if (m_rate == 0) {
      e = ConstructTOS(data.sampleRate);
    } else if (data.sampleRate != m_rate) {
      e = err_GenerateErrorData("Session data not compatible with loaded FxConfig data.");
    }
    if (e) {
      FxSessionFreeData(*m_alloc, &data);
      return e;
    }
  }
  Error e = kOk;
  if (m_rate != 0) {
    FxSessionCursor cursor{data.buffer, data.size, 0};
    const uint32_t message =
        data.bufferVersion == kFxSessionBufferVersionV5 ? fxmsg::iARCHI_PUT_SESSION_V5 : fxmsg::iARCHI_PUT_SESSION;
    e = SendControl(message, reinterpret_cast<TosArg>(&cursor), 0);
  }
  FxSessionFreeData(*m_alloc, &data);
  return e;
}

}  // namespace orvex

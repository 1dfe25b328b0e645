#include "platform/param/config_stream_info.h"

namespace orvex {

ConfigStreamInfo::ConfigStreamInfo(OOCAllocator* mem, OOCAllocator* own, BinBlockStreamReader* reader)
    : StreamInfo(mem, own, reader), ParamDBConfig(nullptr) {}

ConfigStreamInfo::~ConfigStreamInfo() { ParamDB::Delete(OwnAllocator(), m_userParams); }

Error ConfigStreamInfo::Init() {
  if (m_userParams == nullptr) {
    VX_TRY(ParamDB::Create(OwnAllocator(), OwnAllocator(), &m_userParams));
    _SetConfigDB(m_userParams);
  }
  return InitParams();
}

Error ConfigStreamInfo::QueryInterface(uint32_t iid, void** out) {
  if (iid == VX_IID_ICONFIG) {
    *out = static_cast<IConfig*>(this);
    return kOk;
  }
  return StreamInfo::QueryInterface(iid, out);
}

Error ConfigStreamInfo::InitParams() { return kOk; }

Error ConfigStreamInfo::FindAndLoadParamDBSection() { return kOk; }

Error ConfigStreamInfo::_LoadParams(const BinBlockStreamReader& reader, uint32_t sectionId, uint32_t index,
                                    uint32_t version) {
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  uint32_t interrupted = 0;
  VX_TRY(reader.FetchSection(OwnAllocator(), sectionId, index, version, &buffer, &size, &interrupted));
  if (interrupted != 0) {
    OwnAllocator().Free(buffer);
    return stm_ErrorNotInterruptible();
  }
  if (buffer == nullptr) return kOk;
  Error e = m_userParams->LoadBinaryBuffer(buffer, size);
  OwnAllocator().Free(buffer);
  return e;
}

}  // namespace orvex

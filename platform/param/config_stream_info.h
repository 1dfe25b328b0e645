// ConfigStreamInfo: a stream info that also carries the parameters stored in
// the stream. It owns a user parameter database, answers IConfig over it
// (ParamDBConfig; changes are always allowed unless a subclass hooks them),
// and fills it when it is made: InitParams declares what the stream kind
// stores (and usually loads the parameter section through
// FindAndLoadParamDBSection), so an application can read the stored values,
// and change those a subclass leaves changeable, before the stream is loaded.
#ifndef ORVEX_PLATFORM_PARAM_CONFIG_STREAM_INFO_H
#define ORVEX_PLATFORM_PARAM_CONFIG_STREAM_INFO_H

#include <cstdint>

#include "platform/param/db_config.h"
#include "platform/param/param_db.h"
#include "platform/stream/stream_info.h"

namespace orvex {

class ConfigStreamInfo : public StreamInfo, public ParamDBConfig {
 public:
  // The object is freed on mem; the database and everything else take their
  // memory from own. Takes a reference on the reader.
  ConfigStreamInfo(OOCAllocator* mem, OOCAllocator* own, BinBlockStreamReader* reader);
  ~ConfigStreamInfo() override;

  // Makes the user parameter database and runs InitParams.
  Error Init();

  // Allocates a T (a ConfigStreamInfo or a subclass constructed from
  // (mem, own, reader)) and runs Init; on failure nothing is left and *out is
  // null.
  template <class T>
  static Error CreateAs(OOCAllocator& mem, OOCAllocator& own, BinBlockStreamReader* reader, T** out) {
    if (out == nullptr) return err_GenerateErrorArg("out");
    *out = nullptr;
    if (reader == nullptr) return err_GenerateErrorArg("reader");
    return OOC_CreateObject(mem, out, [](T* info) { return info->Init(); }, &mem, &own, reader);
  }

  // Answers VX_IID_ICONFIG; other ids go to the stream info.
  Error QueryInterface(uint32_t iid, void** out) override;

  ParamDB* BorrowUserParamDB() const { return m_userParams; }

 protected:
  // Declares the stream kind's parameters; the base declares none and loads
  // nothing.
  virtual Error InitParams();
  // Loads the stream's parameter section; the base has none to load.
  virtual Error FindAndLoadParamDBSection();
  // Loads section (sectionId, index) of reader, which must be accepted for
  // version, into the user database (see ParamDB::LoadBinaryBuffer). An
  // absent section loads nothing and succeeds; an interrupted reader is a
  // data error.
  Error _LoadParams(const BinBlockStreamReader& reader, uint32_t sectionId, uint32_t index,
                    uint32_t version);

 private:
  ParamDB* m_userParams = nullptr;
};

}  // namespace orvex

#endif

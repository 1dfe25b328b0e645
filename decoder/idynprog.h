// Decoder and builder interfaces.
#ifndef ORVEX_DECODER_IDYNPROG_H
#define ORVEX_DECODER_IDYNPROG_H

#include <cstdint>

#include "platform/error.h"

namespace orvex {

class IContext;
class IResult;
class Object;

class IDynProg {
 public:
  // Decodes the frame for which the distance entry points were prepared.
  virtual Error Process() = 0;
  virtual Error InitNewUtterance(uint32_t startFrame) = 0;
  virtual IContext* BorrowContext() = 0;
  virtual bool IsInTrailingSilence() = 0;
  virtual Error EndUtterance() = 0;
  virtual Error CleanUp() = 0;
  // The object behind the interface, which its owner deletes on the
  // allocator the decoder was made with.
  virtual Object* CastToObject() = 0;

 protected:
  ~IDynProg() = default;
};

// Result builders and second-pass context builders.
class IDynProgBuilder {
 public:
  virtual Error Build(IDynProg* decoder, uint32_t argument) = 0;
  virtual IResult* BorrowResult() = 0;
  virtual IContext* BorrowContext() = 0;
  // The object behind the interface, deleted by whoever made the builder.
  virtual Object* CastToObject() = 0;

 protected:
  ~IDynProgBuilder() = default;
};

}  // namespace orvex

#endif

// Error codes and their generators. Every operation that can fail returns an
// Error; 0 is success. The generators record the details of the error in the
// calling thread's last-error record, where callers and tests read them.
#ifndef ORVEX_PLATFORM_ERROR_H
#define ORVEX_PLATFORM_ERROR_H

#include <cstdint>

#include "orvex/vx_platform.h"

namespace orvex {

struct [[nodiscard]] Error {
  uint32_t code = 0;
  constexpr Error() = default;
  constexpr explicit Error(uint32_t c) : code(c) {}
  constexpr explicit operator bool() const { return code != 0; }
  constexpr bool operator==(Error o) const { return code == o.code; }
  constexpr bool operator!=(Error o) const { return code != o.code; }
  // The kind of one of our codes; 0 for success and for any other code,
  // also one that only looks like ours with an unknown kind.
  constexpr uint32_t Kind() const {
    const uint32_t kind = code & VX_ERR_KIND_MASK;
    return (code & ~VX_ERR_KIND_MASK) == VX_ERR_BASE && kind <= VX_ERRKIND_CHARACTER ? kind : 0;
  }
};

inline constexpr Error kOk{};

// Propagates a failing step's error to the caller unchanged.
#define VX_TRY(expr)                     \
  do {                                   \
    Error vx_try_err_ = (expr);          \
    if (vx_try_err_) return vx_try_err_; \
  } while (0)

// Keeps the first error of a sequence of steps that must all run.
inline void err_KeepFirst(Error& first, Error next) {
  if (!first) first = next;
}

constexpr Error err_MakeCode(uint32_t kind) { return Error(VX_ERR_BASE | kind); }

Error err_GenerateErrorArg(const char* argName);
Error err_GenerateErrorData(const char* message);
Error err_GenerateErrorDataF(const char* format, ...) __attribute__((format(printf, 1, 2)));
Error err_GenerateErrorState(uint32_t stateId);
// A state error whose text says why the state refuses and what to do first.
Error err_GenerateErrorStateF(uint32_t stateId, const char* format, ...) __attribute__((format(printf, 2, 3)));
Error err_GenerateErrorStateInUse();
Error err_GenerateErrorVersion(uint32_t expected, uint32_t found);
Error err_GenerateErrorInternal();
Error err_GenerateErrorNotSupported(const char* message);
Error err_GenerateErrorLimit(const char* message);
Error err_GenerateErrorResource();
Error err_GenerateErrorInconsistent(const char* message);
Error err_GenerateErrorCallback(const char* callbackName);
Error err_GenerateErrorCharacter(const char* name, uint32_t character, uint32_t position);

// Makes the last-error record describe err, the error a public function
// named `operation` returns: a record left by another error (a clean-up
// step) gives way to one of err's kind naming the operation, a state error
// without text gets one naming the operation and the refusing state, and
// any other error without text one naming the operation and the kind.
void err_DescribeFailure(Error err, const char* operation);

// The calling thread's last-error record.
const VX_ERROR_INFO& err_LastInfo();
// Puts back a record saved earlier (when a later failure must not hide it).
void err_RestoreLastInfo(const VX_ERROR_INFO& info);

}  // namespace orvex

#endif

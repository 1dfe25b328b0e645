/*
 * Keeps one last-error record per thread and builds the error codes that go with it. Each
 * generator goes through Record, which replaces the whole record, and then adds any details of its
 * own kind. err_DescribeFailure later reconciles the record with the error that is really
 * returned.
 */
#include "platform/error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace orvex {

namespace {

thread_local VX_ERROR_INFO t_last{};

// Fills a zeroed local and assigns it at the end, so no state, version or character detail of an
// earlier error survives, and text may even point into the old record.
Error Record(uint32_t kind, const char* text) {
  VX_ERROR_INFO info{};
  info.code = VX_ERR_BASE | kind;
  info.kind = kind;
  if (text != nullptr) {
    size_t n = std::strlen(text);
    // Longer texts are cut to leave room for the terminator.
    if (n > VX_ERROR_TEXT_MAX - 1) n = VX_ERROR_TEXT_MAX - 1;
    std::memcpy(info.text, text, n);
    info.text[n] = '\0';
  }
  t_last = info;
  return Error(info.code);
}

// State and version errors have no name here because err_DescribeFailure words them itself.
const char* KindName(uint32_t kind) {
  switch (kind) {
    case VX_ERRKIND_ARG: return "bad argument";
    case VX_ERRKIND_DATA: return "bad data";
    case VX_ERRKIND_STATE_IN_USE: return "object in use";
    case VX_ERRKIND_INTERNAL: return "internal error";
    case VX_ERRKIND_NOT_SUPPORTED: return "not supported";
    case VX_ERRKIND_LIMIT: return "limit reached";
    case VX_ERRKIND_RESOURCE: return "out of memory";
    case VX_ERRKIND_INCONSISTENT: return "inconsistent objects";
    case VX_ERRKIND_CALLBACK: return "callback failed";
    case VX_ERRKIND_CHARACTER: return "bad character";
    default: return "error";
  }
}

}  // namespace

Error err_GenerateErrorArg(const char* argName) { return Record(VX_ERRKIND_ARG, argName); }
Error err_GenerateErrorData(const char* message) { return Record(VX_ERRKIND_DATA, message); }

Error err_GenerateErrorDataF(const char* format, ...) {
  char text[VX_ERROR_TEXT_MAX];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return Record(VX_ERRKIND_DATA, text);
}

Error err_GenerateErrorState(uint32_t stateId) {
  // The state goes in after Record, which would otherwise clear it.
  Error e = Record(VX_ERRKIND_STATE, nullptr);
  t_last.stateId = stateId;
  return e;
}

Error err_GenerateErrorStateF(uint32_t stateId, const char* format, ...) {
  char text[VX_ERROR_TEXT_MAX];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Error e = Record(VX_ERRKIND_STATE, text);
  t_last.stateId = stateId;
  return e;
}

Error err_GenerateErrorStateInUse() { return Record(VX_ERRKIND_STATE_IN_USE, nullptr); }

Error err_GenerateErrorVersion(uint32_t expected, uint32_t found) {
  Error e = Record(VX_ERRKIND_VERSION, nullptr);
  t_last.expected = expected;
  t_last.found = found;
  return e;
}

Error err_GenerateErrorInternal() { return Record(VX_ERRKIND_INTERNAL, nullptr); }
Error err_GenerateErrorNotSupported(const char* message) {
  return Record(VX_ERRKIND_NOT_SUPPORTED, message);
}
Error err_GenerateErrorLimit(const char* message) { return Record(VX_ERRKIND_LIMIT, message); }
Error err_GenerateErrorResource() { return Record(VX_ERRKIND_RESOURCE, nullptr); }
Error err_GenerateErrorInconsistent(const char* message) {
  return Record(VX_ERRKIND_INCONSISTENT, message);
}
Error err_GenerateErrorCallback(const char* callbackName) {
  return Record(VX_ERRKIND_CALLBACK, callbackName);
}

Error err_GenerateErrorCharacter(const char* name, uint32_t character, uint32_t position) {
  Error e = Record(VX_ERRKIND_CHARACTER, name);
  t_last.character = character;
  t_last.position = position;
  return e;
}

// Success leaves the record alone, so callers may pass any result. Text that already belongs to
// err is kept.
void err_DescribeFailure(Error err, const char* operation) {
  if (!err) return;
  // Differing codes mean the record belongs to another error, such as one from a clean-up step, or
  // that err never came from a generator.
  if (t_last.code != err.code) {
    (void)Record(err.Kind(), operation);
    // Kind() is 0 for a foreign code, for instance one returned by a listener, and Record would
    // then store the bare base code. This puts the real one back.
    t_last.code = err.code;
  }
  if (t_last.text[0] != '\0') return;
  switch (t_last.kind) {
    case VX_ERRKIND_STATE:
      std::snprintf(t_last.text, sizeof t_last.text, "%s refused in state 0x%08X", operation,
                    static_cast<unsigned>(t_last.stateId));
      break;
    case VX_ERRKIND_VERSION:
      std::snprintf(t_last.text, sizeof t_last.text, "%s: version 0x%08X found, 0x%08X expected", operation,
                    static_cast<unsigned>(t_last.found), static_cast<unsigned>(t_last.expected));
      break;
    default:
      std::snprintf(t_last.text, sizeof t_last.text, "%s failed: %s", operation, KindName(t_last.kind));
      break;
  }
}

// Refers to the live record, which the next error overwrites; copy it to keep it for
// err_RestoreLastInfo.
const VX_ERROR_INFO& err_LastInfo() { return t_last; }
void err_RestoreLastInfo(const VX_ERROR_INFO& info) { t_last = info; }

extern "C" uint32_t vx_ErrorGetKind(VX_ERROR err) { return Error(err).Kind(); }

extern "C" VX_ERROR vx_ErrorGetLastInfo(VX_ERROR_INFO* pInfo) {
  // A null pInfo itself becomes the last error, replacing the record that was asked for.
  if (pInfo == nullptr) return err_GenerateErrorArg("pInfo").code;
  *pInfo = t_last;
  return VX_OK;
}

}  // namespace orvex

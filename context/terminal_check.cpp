/*
 * Checks arrays of terminals, with one set of templates for two terminal structs behind thin
 * exported functions. Every path first runs CheckTerminals, which fails with an argument error on
 * the array, its count or an orthography. The check for adding then looks at the transcriptions
 * and reports the first unusable one through a status record and a success return, while the check
 * for removing refuses transcriptions with an argument error.
 */
#include "context/terminal_check.h"

#include "acmod/engine_trans.h"

#include "platform/text/utf.h"

namespace orvex {

namespace {

// Transcriptions whose data is an orthographic UTF-8 text.
constexpr uint32_t kTransTypeOrthographic = 4;

// The text is read up to its NUL but never beyond its size.
bool ValidUtf8(const VX_TRANSCRIPTION& t) {
  const char* s = static_cast<const char*>(t.data);
  uint32_t n = 0;
  while (n < t.size && s[n] != '\0') ++n;
  // The check returns an error where this returns a bool: success becomes true, and the error
  // itself is dropped because the caller reports through the status.
  return !utf8_check_named_letters(s, n, "pTranscriptions");
}

// Grammar terminals and word-list terminals differ only in the words
// between the orthography and the transcriptions.
template <class T>
Error CheckTerminals(const T* terminals, uint32_t count, bool orthographyOptional) {
  if (terminals == nullptr) return err_GenerateErrorArg("pTerminals");
  if (count == 0) return err_GenerateErrorArg("nbrTerminals");
  for (uint32_t i = 0; i < count; ++i) {
    const char* orth = terminals[i].orthography;
    if (orth == nullptr) {
      if (!orthographyOptional) return err_GenerateErrorArg("pTerminals[i].szOrthography");
      continue;
    }
    VX_TRY(utf8_check_named_string(orth, "pTerminals[i].szOrthography"));
  }
  return kOk;
}

// *status counts only when the result is success: it starts as accepted and stays so on an
// argument error. The search stops at the first unusable entry: if that is transcription 2 of
// terminal 1, the record is {0, 1, 2}.
template <class T>
Error CheckTerminalsForAdding(const T* terminals, uint32_t count, bool orthographyOptional, TerminalStatus* status) {
  *status = TerminalStatus{1, kTermStatusNone, kTermStatusNone};
  VX_TRY(CheckTerminals(terminals, count, orthographyOptional));
  for (uint32_t i = 0; i < count; ++i) {
    const T& t = terminals[i];
    if (t.nbrTranscriptions == 0 || t.transcriptions == nullptr) {
      *status = TerminalStatus{0, i, kTermStatusNone};
      return kOk;
    }
    for (uint32_t k = 0; k < t.nbrTranscriptions; ++k) {
      const VX_TRANSCRIPTION& tr = t.transcriptions[k];
      // The order matters: ValidUtf8 reads the data, so null and empty ones are sorted out first.
      if (tr.data == nullptr || tr.size == 0 || (tr.type == kTransTypeOrthographic && !ValidUtf8(tr))) {
        *status = TerminalStatus{0, i, k};
        return kOk;
      }
    }
  }
  return kOk;
}

// Terminals to remove: orthographies optional, and no transcriptions.
template <class T>
Error CheckTerminalsForRemoving(const T* terminals, uint32_t count) {
  // The whole array passes the orthography check first, so a bad orthography in a late terminal is
  // reported ahead of a transcription in an early one.
  VX_TRY(CheckTerminals(terminals, count, true));
  for (uint32_t i = 0; i < count; ++i) {
    if (terminals[i].transcriptions != nullptr) return err_GenerateErrorArg("pTerminals[i].pTranscriptions");
    if (terminals[i].nbrTranscriptions != 0) return err_GenerateErrorArg("pTerminals[i].nbrTranscriptions");
  }
  return kOk;
}

}  // namespace

Error vxi_CheckBnfTerminals(const VX_TERMINAL* terminals, uint32_t count, bool orthographyOptional) {
  return CheckTerminals(terminals, count, orthographyOptional);
}

Error vxi_CheckBnfTerminalsForAdding(const VX_TERMINAL* terminals, uint32_t count, bool orthographyOptional,
                                     TerminalStatus* status) {
  return CheckTerminalsForAdding(terminals, count, orthographyOptional, status);
}

Error vxi_CheckBnfTerminalsForRemoving(const VX_TERMINAL* terminals, uint32_t count) {
  return CheckTerminalsForRemoving(terminals, count);
}

Error vxi_CheckGrmTerminals(const VX_GRM_TERMINAL* terminals, uint32_t count, bool orthographyOptional) {
  return CheckTerminals(terminals, count, orthographyOptional);
}

Error vxi_CheckGrmTerminalsForAdding(const VX_GRM_TERMINAL* terminals, uint32_t count, bool orthographyOptional,
                                     TerminalStatus* status) {
  return CheckTerminalsForAdding(terminals, count, orthographyOptional, status);
}

Error vxi_CheckGrmTerminalsForRemoving(const VX_GRM_TERMINAL* terminals, uint32_t count) {
  return CheckTerminalsForRemoving(terminals, count);
}

}  // namespace orvex

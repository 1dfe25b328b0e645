// Checks of the terminals an application hands in for adding to a grammar
// or for splitting: argument errors for the array and the orthographies,
// and a status record naming the first terminal (and transcription) that
// cannot be used.
#ifndef ORVEX_CONTEXT_TERMINAL_CHECK_H
#define ORVEX_CONTEXT_TERMINAL_CHECK_H

#include <cstdint>

#include "interfaces/icontext.h"
#include "platform/error.h"

namespace orvex {

struct VX_GRM_TERMINAL;

// Word 0: 1 while every terminal is usable, else 0; word 1: the first bad
// terminal; word 2: its bad transcription (kTermStatusNone when the
// terminal has none at all).
struct TerminalStatus {
  uint32_t accepted;
  uint32_t terminal;
  uint32_t transcription;
};
constexpr uint32_t kTermStatusNone = 0xFFFFFFFFu;

// The array is given with a non-zero count; each orthography is given
// (unless orthographyOptional) and, when given, valid UTF-8.
Error vxi_CheckBnfTerminals(const VX_TERMINAL* terminals, uint32_t count, bool orthographyOptional);
// vxi_CheckBnfTerminals, then every terminal must have transcriptions with
// data and a size (and valid UTF-8 in orthographic ones); the first that has
// not is named in *status, which is no error.
Error vxi_CheckBnfTerminalsForAdding(const VX_TERMINAL* terminals, uint32_t count, bool orthographyOptional,
                                     TerminalStatus* status);

// Grammar terminals to remove: orthographies optional, and no transcriptions.
Error vxi_CheckBnfTerminalsForRemoving(const VX_TERMINAL* terminals, uint32_t count);

// The same checks of word-list terminals (user id in two words).
Error vxi_CheckGrmTerminals(const VX_GRM_TERMINAL* terminals, uint32_t count, bool orthographyOptional);
Error vxi_CheckGrmTerminalsForAdding(const VX_GRM_TERMINAL* terminals, uint32_t count, bool orthographyOptional,
                                     TerminalStatus* status);
// Terminals to remove: orthographies optional, and no transcriptions.
Error vxi_CheckGrmTerminalsForRemoving(const VX_GRM_TERMINAL* terminals, uint32_t count);

}  // namespace orvex

#endif  // ORVEX_CONTEXT_TERMINAL_CHECK_H

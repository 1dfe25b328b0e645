/* Public stream helpers: the interruption code of the stream tables, and
 * streams over files and memory buffers that an application can hand to the
 * vx_Create* functions (the function table and the instance go together). */
#ifndef ORVEX_VX_STREAM_H
#define ORVEX_VX_STREAM_H

#include <stddef.h>
#include <stdint.h>

#include "orvex/vx_platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Value pferror returns when the application interrupted reading (for
 * example on shutdown): readers then stop and report the interruption
 * instead of a data error. Any other non-zero value is a stream error. */
#define VX_STREAM_INTERRUPTED 0x494E5452

#ifdef __cplusplus
}
#endif

#endif

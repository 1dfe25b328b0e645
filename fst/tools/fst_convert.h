// Conversion of any FST into one of the stored classes, in memory or
// through a file that is written and read back, and the information report
// (class, type, properties, branch factor, state and arc counts, memory).
#ifndef ORVEX_FST_TOOLS_FST_CONVERT_H
#define ORVEX_FST_TOOLS_FST_CONVERT_H

#include <cstdio>

#include "fst/fst.h"

namespace orvex {

// Converts source into class classId (static, compact, packed, packed2,
// packed3 or field syntax). Without a path the result stays in memory; with
// one the stored form is written to that file and the FST handed out reads
// it back (on demand for static and compact, from a copy in memory for
// packed3 and field syntax) or, for packed and packed2, is the in-memory FST
// whose buffer was written. formatName names the packed3 format ("dummy",
// "cnc", "slm", "generic", "vde"; none, "automatic" or an unknown name let
// the writer choose) and is otherwise unused. The in-memory packed, packed2
// and packed3 results map source state ids through GetMappedStateId.
Error FSTConvert(OOCAllocator& alloc, FST* source, uint32_t classId, const char* formatName, const char* path,
                 FST** out);

// Prints the information report of fst to file.
Error FSTInfo(OOCAllocator& alloc, FST* fst, FILE* file);

// Prints a byte count in a short form: up to 1000 as is, then KB, MB, GB
// with one decimal.
void prettyPrintMemorySize(uint32_t bytes, FILE* file);

}  // namespace orvex

#endif

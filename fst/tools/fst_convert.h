// Conversion of any FST into one of the stored classes, in memory or
// through a file that is written and read back, and the information report
// (class, type, properties, branch factor, state and arc counts, memory).
#ifndef ORVEX_FST_TOOLS_FST_CONVERT_H
#define ORVEX_FST_TOOLS_FST_CONVERT_H

#include <cstdio>

#include "fst/fst.h"

namespace orvex {

// Converts source into class classId (static, packed, packed2, compact;
// packed3 and field syntax are refused as not supported until their
// writers exist). Without a path the result stays in memory; with one the
// stored form is written to that file and the FST handed out reads it back.
// formatName names the packed3 format and is otherwise unused.
Error FSTConvert(OOCAllocator& alloc, FST* source, uint32_t classId, const char* formatName, const char* path,
                 FST** out);

// Prints the information report of fst to file.
Error FSTInfo(OOCAllocator& alloc, FST* fst, FILE* file);

// Prints a byte count in a short form: up to 1000 as is, then KB, MB, GB
// with one decimal.
void prettyPrintMemorySize(uint32_t bytes, FILE* file);

}  // namespace orvex

#endif

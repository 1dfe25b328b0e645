// Seed corpus for fuzz targets, written by the tests that build valid inputs.
#ifndef ORVEX_TESTS_SUPPORT_FUZZ_SEED_H
#define ORVEX_TESTS_SUPPORT_FUZZ_SEED_H

#include <cstdint>
#include <string>
#include <vector>

namespace orvex {

// Writes bytes to $VX_FUZZ_CORPUS_DIR/<target>/<fileName>, creating the
// directories, when that environment variable is set; else does nothing.
// A file that cannot be written fails the calling test.
void WriteFuzzSeed(const std::string& target, const std::string& fileName,
                   const std::vector<uint8_t>& bytes);

}  // namespace orvex

#endif

/*
 * Saves one input built by a test as a file below the directory an environment variable names, and
 * does nothing when the variable is unset or empty.
 */
#include "support/fuzz_seed.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace orvex {

void WriteFuzzSeed(const std::string& target, const std::string& fileName,
                   const std::vector<uint8_t>& bytes) {
  const char* root = std::getenv("VX_FUZZ_CORPUS_DIR");
  if (root == nullptr || *root == '\0') return;
  std::filesystem::path dir = std::filesystem::path(root) / target;
  std::error_code ec;
  // A directory that already exists is no error, and a rerun replaces the old file.
  std::filesystem::create_directories(dir, ec);
  ASSERT_FALSE(ec) << "cannot create " << dir << ": " << ec.message();
  std::ofstream out(dir / fileName, std::ios::binary | std::ios::trunc);
  ASSERT_TRUE(out.good()) << "cannot open " << (dir / fileName);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << (dir / fileName);
}

}  // namespace orvex

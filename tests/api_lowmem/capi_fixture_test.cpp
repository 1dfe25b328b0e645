// The C application's tests carry the default small acoustic-model stream
// of the test helpers as bytes (tests/capi/capi_tiny_acmod.h), since they
// see the installed headers only; the bytes must stay those the helper
// writes. With VX_WRITE_CAPI_FIXTURE set to a path, the test writes the
// header there first (to refresh it after the helper changed).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/tiny_acmod.h"

namespace orvex {
namespace {

std::string HeaderText(const std::vector<uint8_t>& bytes) {
  std::ostringstream out;
  out << "/* The default small acoustic-model stream of the test helpers\n"
         " * (tests/support/tiny_acmod.h), written by tests/api_lowmem/capi_fixture_test.cpp:\n"
         " * a 16 kHz model whose front-end configuration the C tests use. */\n"
         "#ifndef CAPI_TINY_ACMOD_H\n#define CAPI_TINY_ACMOD_H\n\n"
         "static const unsigned char g_tiny_acmod[" << bytes.size() << "] = {";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) out << "\n   ";
    char b[8];
    std::snprintf(b, sizeof b, " %u,", static_cast<unsigned>(bytes[i]));
    out << b;
  }
  out << "\n};\n\n#endif\n";
  return out.str();
}

TEST(CapiFixture, TheCApplicationsModelBytesAreTheHelpersModel) {
  const std::string text = HeaderText(TinyAcModBuilder().Build());
  if (const char* path = std::getenv("VX_WRITE_CAPI_FIXTURE")) {
    std::ofstream(path) << text;
  }
  std::ifstream in(std::string(VX_TEST_SOURCE_DIR) + "/tests/capi/capi_tiny_acmod.h");
  ASSERT_TRUE(in.good());
  std::stringstream committed;
  committed << in.rdbuf();
  EXPECT_EQ(committed.str(), text);
}

}  // namespace
}  // namespace orvex

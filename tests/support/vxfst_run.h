// Runs the vxfst tool on an FST that a test holds: the FST read as a
// decoder walks it, written by the flat writer into a temporary file, and
// `vxfst paths bin:FILE` run on it (under the cross build's emulator where
// there is one). Header-only, since the test target that includes it
// defines where the tool is (VX_TEST_BINARY_DIR) and how it runs
// (VX_TOOL_EMULATOR, when its CMake block declares vxfst).
#ifndef ORVEX_TESTS_SUPPORT_VXFST_RUN_H
#define ORVEX_TESTS_SUPPORT_VXFST_RUN_H

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "fst/formats/fst_stream_builders.h"
#include "support/fst_testkit.h"
#include "support/test_heap.h"

#ifndef VX_TOOL_EMULATOR
#define VX_TOOL_EMULATOR ""
#endif

namespace orvex {

inline std::string VxTempPath() {
  char path[] = "/tmp/vx_test_file_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  close(fd);
  return path;
}

inline void VxWriteFile(const std::string& path, const uint8_t* bytes, size_t size) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes), std::streamsize(size));
}

// The tool's output (stdout and stderr); a failing run is a test failure.
inline std::string RunVxfst(const std::string& args) {
  const std::string out = VxTempPath();
  std::string cmd = std::string(VX_TOOL_EMULATOR) + " " VX_TEST_BINARY_DIR "/tools/fst/vxfst " + args + " >'" + out +
                    "' 2>&1";
  int rc = std::system(cmd.c_str());
  std::ifstream f(out);
  std::stringstream ss;
  ss << f.rdbuf();
  std::remove(out.c_str());
  EXPECT_TRUE(rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << cmd << "\n" << ss.str();
  return ss.str();
}

// `vxfst paths` of the part of fst reachable from its initial state,
// flattened into a file; with dropSelfLoops its self-loops are left out.
inline std::string VxfstPathsOf(FST* fst, bool dropSelfLoops = false) {
  TestHeap scratch;
  FSTFlatBuilder* flat = nullptr;
  EXPECT_FALSE(FSTFlatBuilder::Create(scratch.Allocator(), scratch.Allocator(), &flat));
  if (flat == nullptr) return {};
  Ref<FSTBuild> walked = BuildFst(scratch.Allocator(), ReachableFst(fst, dropSelfLoops));
  EXPECT_FALSE(flat->ConvertFST(walked.Get())) << err_LastInfo().text;
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
  EXPECT_FALSE(flat->BorrowBuffer(&bytes, &size));
  const std::string path = VxTempPath();
  VxWriteFile(path, bytes, size);
  EXPECT_FALSE(OOC_PlacementDeleteObject(scratch.Allocator(), flat));
  const std::string paths = RunVxfst("paths 'bin:" + path + "'");
  std::remove(path.c_str());
  return paths;
}

}  // namespace orvex

#endif

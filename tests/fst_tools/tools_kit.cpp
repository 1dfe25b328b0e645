/*
 * Gives the tests real files and processes to work on: content goes to disk, the text reader or
 * the tool runs over it, and the results come back as strings. RunTool keeps the three standard
 * streams in a TempDir of its own, so runs share no state through them.
 */
#include "tools_kit.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orvex {

TempDir::TempDir() {
  char pattern[] = "/tmp/vx_fst_tools_XXXXXX";
  // mkdtemp writes the final name over the X characters, so pattern has to be a writable array.
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
  m_dir = pattern;
}

TempDir::~TempDir() {
  std::string cmd = "rm -rf '" + m_dir + "'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", m_dir.c_str());
}

std::string TempDir::Write(const std::string& name, const std::string& content) const {
  std::string p = Path(name);
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream os;
  os << in.rdbuf();
  return os.str();
}

Error ReadText(OOCAllocator& a, const std::string& text, uint32_t type, Ref<FSTInput>* out, uint32_t* line) {
  FILE* f = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), f);
  // Reading starts at the file position, which the write left at the end.
  std::rewind(f);
  FSTInput* fst = nullptr;
  Error err = FSTReadText(a, nullptr, f, type, &fst, line);
  std::fclose(f);
  *out = Ref<FSTInput>::Adopt(fst);
  return err;
}

ToolResult RunTool(const std::string& args, const std::string& input) {
  TempDir dir;
  std::string in = dir.Write("stdin", input);
  std::string cmd = std::string(VX_TOOL_EMULATOR) + " " VX_TEST_BINARY_DIR "/tools/fst/vxfst " + args + " <'" +
                    in + "' >'" + dir.Path("stdout") + "' 2>'" + dir.Path("stderr") + "'";
  int rc = std::system(cmd.c_str());
  if (rc == -1 || !WIFEXITED(rc)) throw std::runtime_error("cannot run vxfst");
  // The result is built before dir is destroyed, so both files still exist here.
  return {WEXITSTATUS(rc), ReadFile(dir.Path("stdout")), ReadFile(dir.Path("stderr"))};
}

}  // namespace orvex

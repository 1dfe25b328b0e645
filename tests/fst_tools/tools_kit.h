// Helpers of the FST tool tests: temporary files, reading FSTs from text,
// and running the vxfst tool as a subprocess.
#ifndef ORVEX_TESTS_FST_TOOLS_TOOLS_KIT_H
#define ORVEX_TESTS_FST_TOOLS_TOOLS_KIT_H

#include <cstdio>
#include <string>

#include "fst/fst.h"
#include "fst/tools/fst_input.h"
#include "platform/object.h"

namespace orvex {

// A file in a fresh temporary folder, removed with it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::string Path(const std::string& name) const { return m_dir + "/" + name; }
  std::string Write(const std::string& name, const std::string& content) const;

 private:
  std::string m_dir;
};

std::string ReadFile(const std::string& path);

// What a writer puts into a FILE, read back as text.
template <class Fn>
std::string Capture(Fn&& write) {
  FILE* f = std::tmpfile();
  write(f);
  std::fflush(f);
  std::rewind(f);
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  return text;
}

// Reads text into an FSTInput; the error of FSTReadText and the line.
Error ReadText(OOCAllocator& a, const std::string& text, uint32_t type, Ref<FSTInput>* out, uint32_t* line = nullptr);

struct ToolResult {
  int status;
  std::string out;
  std::string err;
};
// Runs vxfst with arguments (each quoted for the shell by the caller's
// fixture, never from outside input); stdin comes from input.
ToolResult RunTool(const std::string& args, const std::string& input = "");

}  // namespace orvex

#endif

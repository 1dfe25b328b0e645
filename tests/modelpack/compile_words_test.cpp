// asr-compile-words run as a subprocess on the committed command model: the
// duplicate-word check of its word list.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#ifndef VX_TOOL_EMULATOR
#define VX_TOOL_EMULATOR ""
#endif

namespace {

// The tool, under the cross build's emulator where there is one.
const std::string kTool = VX_TOOL_EMULATOR " " VX_TEST_BINARY_DIR "/tools/modelpack/asr-compile-words";
const std::string kModel = VX_TEST_SOURCE_DIR "/tools/default-model/speech/command.acmod";

struct ToolRun {
  int status = -1;
  std::string err;
};

class CompileWordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vx-compile-words-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    if (!dir_.empty()) (void)std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // The tool over a word list of the given text.
  ToolRun Compile(const std::string& words) {
    std::ofstream(Path("list.words")) << words;
    const std::string cmd = kTool + " '" + kModel + "' '" + Path("list.words") + "' '" + Path("out.ctx") + "' >/dev/null 2>'" +
                            Path("stderr") + "'";
    const int rc = std::system(cmd.c_str());
    ToolRun r;
    r.status = rc != -1 && WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    std::ifstream in(Path("stderr"));
    std::ostringstream s;
    s << in.rdbuf();
    r.err = s.str();
    return r;
  }
  std::string dir_;
};

// A word listed twice is refused with the line of its second listing, at the
// start, the middle and the end of the list; words that share a prefix, differ
// only in case or share a transcription are distinct and compile.
TEST_F(CompileWordsTest, RefusesAWordListedTwiceAndOnlyThat) {
  struct Case {
    const char* name;
    const char* words;
    int status;
    const char* errHas;
  } cases[] = {
      {"distinct", "go\tzd\ngone\tzd\nGo\tzd\ng\tzdry\n", 0, ""},
      {"first again", "go\tzd\nup\try\ngo\tzd\n", 3, "list.words:3: 'go' is listed twice"},
      {"neighbours", "up\try\ngo\tzd\ngo\try\nno\tid\n", 3, "list.words:3: 'go' is listed twice"},
      {"after a comment", "# words\nup\try\n\nup\tzd\n", 3, "list.words:4: 'up' is listed twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun r = Compile(c.words);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
  }
}

}  // namespace

/*
 * Runs the vxfst tool as a subprocess and judges it by exit status, standard output and standard
 * error. The tests chain runs: one converts an FST into a file in the test's TempDir, later ones
 * read that file back through different source prefixes, and the outputs are compared. Status 0 is
 * success, 1 a failure while working on a source or target, and 2 a mistake on the command line.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "tools_kit.h"

namespace orvex {

namespace {

const std::string kSmall = std::string(VX_TEST_SOURCE_DIR) + "/tools/data/small.fst.txt";

TEST(Vxfst, CommandsOnTheBundledFst) {
  TempDir dir;
  ToolResult print = RunTool("print 'txt:" + kSmall + "'");
  ASSERT_EQ(print.status, 0) << print.err;
  // States are listed in the order 0, 2, 3, 1 rather than by number. The line "+2" stands before
  // the arcs of state 2, and the bare "3" marks a final state. A fourth item on an arc line is its
  // weight, left out when it is 0, as in "0 2 4".
  EXPECT_EQ(print.out, "0 1 3 5\n0 2 4\n+2\n2 3 6\n3\n1 3 -2 2\n");

  ToolResult info = RunTool("info 'txt:" + kSmall + "'");
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("# states\t\t4\n"), std::string::npos) << info.out;

  ToolResult paths = RunTool("paths --depth=3 'txt:" + kSmall + "'");
  ASSERT_EQ(paths.status, 0) << paths.err;
  // Each step is input:output:weight. The path 0, 2, 3 takes the arcs "0 2 4" and "2 3 6" and
  // gives 4:4:0 6:6:0; the path 0, 1, 3 takes "0 1 3 5" and "1 3 -2 2" and gives 3:3:5 -2:-2:2.
  EXPECT_EQ(paths.out, "4:4:0 6:6:0.\n3:3:5 -2:-2:2.\n");
  // The path limit: exactly the two paths pass, one fewer stops with a message.
  EXPECT_EQ(RunTool("paths --depth=3 --max-paths=2 'txt:" + kSmall + "'").out, paths.out);
  ToolResult limited = RunTool("paths --depth=3 --max-paths=1 'txt:" + kSmall + "'");
  // Reaching the limit counts as a failure, yet the path found before it stays on standard output.
  EXPECT_EQ(limited.status, 1);
  EXPECT_EQ(limited.out, "4:4:0 6:6:0.\n");
  EXPECT_NE(limited.err.find("more than 1 paths; listing stopped (raise --max-paths)"), std::string::npos)
      << limited.err;
  // A limit that is not a number is refused as a usage error, hence 2 and not 1.
  EXPECT_EQ(RunTool("paths --max-paths=x 'txt:" + kSmall + "'").status, 2);

  std::string dot = dir.Path("small.dot");
  ASSERT_EQ(RunTool("draw 'txt:" + kSmall + "' '" + dot + "'").status, 0);
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // drawing is left open.
  EXPECT_EQ(ReadFile(dot).rfind("digraph \"fsa\" {\n", 0), 0u);

  // Text from standard input, converted and read back in its stored form.
  std::string out = dir.Path("small.static");
  // The source "-" is standard input, which RunTool fills from its second argument. The arc has
  // input 5, output 6 and weight 3, so a lost output label or weight would show when the file is
  // printed.
  ToolResult convert = RunTool("convert --to=static --type=transducer - '" + out + "'", "0 1 5 6 3\n1\n");
  ASSERT_EQ(convert.status, 0) << convert.err;
  ToolResult back = RunTool("print 'bin:" + out + "'");
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(back.out, "0 1 5 6 3\n1\n");
  EXPECT_EQ(RunTool("source " + out).out.rfind("static const FSTStateDesc aStateDesc[] = {", 0), 0u);

  ToolResult help = RunTool("--help");
  EXPECT_EQ(help.status, 0);
  for (const char* cmd : {"print", "draw", "source", "convert", "info", "paths"})
    EXPECT_NE(help.out.find(cmd), std::string::npos) << cmd;
  ToolResult convertHelp = RunTool("convert --help");
  EXPECT_EQ(convertHelp.status, 0);
  EXPECT_NE(convertHelp.out.find("packed2"), std::string::npos);
}

// Stored files read on demand (odl:) and from a copy in memory (mem:), with
// a packed2 file, whose ids are record offsets, among them.
TEST(Vxfst, OnDemandSources) {
  TempDir dir;
  for (const char* cls : {"static", "compact", "packed2"}) {
    SCOPED_TRACE(cls);
    std::string stored = dir.Path(std::string("small.") + cls);
    ASSERT_EQ(RunTool(std::string("convert --to=") + cls + " 'txt:" + kSmall + "' '" + stored + "'").status, 0);
    // Reading the whole file gives the reference; the other ways of reading the same file are
    // measured against it.
    ToolResult whole = RunTool("print 'bin:" + stored + "'");
    ASSERT_EQ(whole.status, 0) << whole.err;
    ToolResult onDemand = RunTool("print 'odl:" + stored + "'");
    ASSERT_EQ(onDemand.status, 0) << onDemand.err;
    EXPECT_EQ(onDemand.out, whole.out);
    // The copy in memory appends its access statistics once released.
    ToolResult inMemory = RunTool("print 'mem:" + stored + "'");
    ASSERT_EQ(inMemory.status, 0) << inMemory.err;
    EXPECT_EQ(inMemory.out.rfind(whole.out + "--- stream statistics ------------------\n", 0), 0u) << inMemory.out;
    ToolResult info = RunTool("info 'odl:" + stored + "'");
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("# states\t\t4\n"), std::string::npos) << info.out;
    // Converted from the on-demand source, the paths stay.
    std::string again = dir.Path(std::string("again.") + cls);
    // The target is compact whichever class was stored, so each round also converts between a
    // source read on demand and a newly written file. Paths are compared instead of printed arcs
    // because they carry labels and weights but no state ids, which may differ between classes.
    ToolResult convert = RunTool("convert --to=compact 'odl:" + stored + "' '" + again + "'");
    ASSERT_EQ(convert.status, 0) << convert.err;
    ToolResult paths = RunTool("paths 'bin:" + again + "'");
    EXPECT_EQ(paths.status, 0);
    // Without this check two empty listings would compare as equal.
    EXPECT_FALSE(paths.out.empty());
    EXPECT_EQ(paths.out, RunTool("paths 'bin:" + stored + "'").out);
  }
  ToolResult missing = RunTool("info 'odl:" + dir.Path("missing") + "'");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find(dir.Path("missing") + ": cannot open file"), std::string::npos) << missing.err;
}

// Packed3 files, with the writer's choice or a named format, keep the paths
// and counts of their source whichever way they are read back. The bundled
// FST is an acceptor, which only the uncompressed format holds: the tool
// picks that one when no format is named, the automatic choice refuses it.
TEST(Vxfst, ConvertToPacked3) {
  TempDir dir;
  const std::string source = "'txt:" + kSmall + "'";
  struct Conversion {
    const char* options;
  } conversions[] = {{"--type=transducer"}, {"--type=transducer --format=automatic"},
                     {"--type=transducer --format=cnc"}, {"--type=transducer --format=generic"},
                     {"--format=dummy"}, {""}};
  for (const Conversion& c : conversions) {
    SCOPED_TRACE(c.options);
    // The reference listing has to read the source with the same type as the conversion. For
    // "--format=dummy" and the empty options no type is passed, so both runs take the source as it
    // is.
    const std::string type = std::strstr(c.options, "--type=") != nullptr ? "--type=transducer " : "";
    ToolResult wantPaths = RunTool("paths " + type + source);
    ASSERT_EQ(wantPaths.status, 0) << wantPaths.err;
    ASSERT_FALSE(wantPaths.out.empty());
    // Each round writes to the same path, so the reads below must follow this round's conversion.
    std::string stored = dir.Path("small.packed3");
    ToolResult convert = RunTool(std::string("convert --to=packed3 ") + c.options + " " + source + " '" + stored + "'");
    ASSERT_EQ(convert.status, 0) << convert.err;
    // Without a format, the acceptor gets the one that holds it, and is told so.
    EXPECT_EQ(convert.err.find("packed3 format dummy") != std::string::npos, c.options[0] == '\0') << convert.err;
    // The stored file is read without --type, so the type has to come from the file itself.
    for (const char* prefix : {"bin:", "odl:", "mem:"}) {
      SCOPED_TRACE(prefix);
      ToolResult paths = RunTool("paths '" + std::string(prefix) + stored + "'");
      ASSERT_EQ(paths.status, 0) << paths.err;
      // The copy in memory appends its access statistics.
      EXPECT_EQ(paths.out.rfind(wantPaths.out, 0), 0u) << paths.out;
      ToolResult info = RunTool("info '" + std::string(prefix) + stored + "'");
      ASSERT_EQ(info.status, 0) << info.err;
      EXPECT_NE(info.out.find("class\t\t\tpacked3\n"), std::string::npos) << info.out;
      EXPECT_NE(info.out.find("# states\t\t4\n"), std::string::npos) << info.out;
    }
  }
  ToolResult help = RunTool("convert --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("packed3"), std::string::npos);
  EXPECT_NE(help.out.find("--format="), std::string::npos);

  std::string out = dir.Path("x.packed3");
  // The first two cases fail on the options alone, with status 2: format names are case-sensitive,
  // and --format needs the packed3 class. The last two have valid options but no
  // --type=transducer, so the source stays an acceptor and encoding fails with status 1.
  struct Case {
    std::string args;
    int status;
    std::string message;
  } cases[] = {
      {"convert --to=packed3 --format=CNC " + source + " " + out, 2, "unknown packed3 format 'CNC'"},
      {"convert --to=static --format=cnc " + source + " " + out, 2, "--format applies to --to=packed3 only"},
      {"convert --to=packed3 --format=automatic " + source + " " + out, 1,
       out + ": Cannot encode FST - no matching format found"},
      {"convert --to=packed3 --format=cnc " + source + " " + out, 1, out + ": Cannot encode FST in format CNC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ToolResult r = RunTool(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST(Vxfst, BadInputAndUsage) {
  TempDir dir;
  std::string malformed = dir.Write("bad.txt", "0 1 2\n0 1 2 3\nnot a line\n");
  // 1500 digits exceed the reader's line limit, and the length is reported before the digits are
  // judged as a number.
  std::string longLine = dir.Write("long.txt", "0 1 2\n" + std::string(1500, '7') + "\n");
  std::string notFst = dir.Write("bad.bin", "this is not a stored fst");
  // Status 1 covers sources and targets that cannot be opened, read or understood, an unknown
  // prefix such as "xyz:" among them. Status 2 covers commands, options and argument counts, where
  // a name like x need not exist.
  struct Case {
    std::string args;
    int status;
    std::string message;  // expected in the one line on standard error
  } cases[] = {
      {"info 'txt:" + dir.Path("missing.txt") + "'", 1, dir.Path("missing.txt") + ": cannot open file"},
      {"info '" + dir.Path("missing") + "'", 1, dir.Path("missing") + ": cannot open file"},
      {"print 'txt:" + dir.Path("") + "'", 1, ": Cannot read text"},  // a folder cannot be read
      {"print 'txt:" + malformed + "'", 1, malformed + ":3: Invalid input line"},
      {"print 'txt:" + longLine + "'", 1, longLine + ":2: Line too long"},
      {"print 'bin:" + notFst + "'", 1, notFst + ": Wrong FST buffer"},
      {"print 'odl:" + notFst + "'", 1, notFst + ": "},
      {"print 'txt:" + kSmall + "' '" + dir.Path("no/dir/out") + "'", 1, "cannot open file for writing"},
      {"print 'xyz:" + kSmall + "'", 1, "unknown source"},
      {"", 2, "usage: vxfst COMMAND"},
      {"frobnicate x", 2, "unknown command 'frobnicate'"},
      {"print", 2, "usage: vxfst print"},
      {"info a b", 2, "usage: vxfst info"},
      {"convert x y", 2, "convert needs --to=CLASS"},
      {"convert --to=lattice x y", 2, "unknown class 'lattice'"},
      {"print --bogus x", 2, "unknown option '--bogus'"},
      {"paths --depth=-1 x", 2, "bad depth"},
      {"print --type=weird x", 2, "unknown type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ToolResult r = RunTool(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Failures with status 1 must print exactly one line, so an error reported twice would fail
    // here. Usage errors are exempt from the count.
    if (c.status == 1) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
  }
}

}  // namespace

}  // namespace orvex

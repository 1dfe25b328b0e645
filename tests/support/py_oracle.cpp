/*
 * Runs a generated script in a python3 child and parses its output as doubles. Data and code
 * travel in two temporary files, both removed before the exit status is judged, so a failing
 * script leaves neither behind.
 */
#include "support/py_oracle.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace orvex {

namespace {

std::string TempFile(const char* pattern) {
  std::string path = pattern;
  int fd = mkstemp(path.data());
  if (fd < 0) throw std::runtime_error("cannot make a temporary file");
  close(fd);
  return path;
}

}  // namespace

std::string PythonInterpreter() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

std::vector<double> PyOracle(const std::string& script, const std::vector<std::vector<double>>& inputs) {
  std::string data = TempFile("/tmp/vx_py_oracle_data_XXXXXX");
  std::string code = TempFile("/tmp/vx_py_oracle_code_XXXXXX");
  {
    std::ofstream out(data);
    // 17 significant digits let each finite double survive the trip through text unchanged.
    out.precision(17);
    for (const auto& row : inputs) {
      for (double v : row) out << v << ' ';
      out << '\n';
    }
    std::ofstream src(code);
    src << "import sys\nimport numpy as np\n"
           "X = [np.array([float(t) for t in l.split()]) for l in open(sys.argv[1])]\n"
        << script << '\n';
  }
  std::string cmd = PythonInterpreter() + " " + code + " " + data + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string text;
  if (p != nullptr) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  }
  // A failed popen becomes status -1, so it too reaches the clean-up before the throw.
  int status = p != nullptr ? pclose(p) : -1;
  std::remove(data.c_str());
  std::remove(code.c_str());
  if (status != 0) throw std::runtime_error("python3 oracle failed: " + text);
  std::vector<double> values;
  std::istringstream in(text);
  std::string token;
  while (in >> token) {
    char* end = nullptr;
    double v = std::strtod(token.c_str(), &end);
    // strtod must use up the whole token: "1.5" passes, "1.5," throws. stderr shares the pipe, so
    // warning text from a successful script ends here too.
    if (end == token.c_str() || *end != '\0') throw std::runtime_error("python3 oracle printed: " + text);
    values.push_back(v);
  }
  return values;
}

}  // namespace orvex

// Numeric oracles for tests: a short python3 script (with numpy and scipy)
// computes a reference from the test's own data. The inputs reach the script
// as the list X of numpy float64 arrays; whatever numbers it prints (spaces
// or newlines between them) come back in order.
#ifndef ORVEX_TESTS_SUPPORT_PY_ORACLE_H
#define ORVEX_TESTS_SUPPORT_PY_ORACLE_H

#include <string>
#include <vector>

namespace orvex {

// The interpreter to run: Debian's, for which python3-numpy and python3-scipy
// are installed, before whatever else the PATH offers.
std::string PythonInterpreter();

// Throws std::runtime_error when python3 fails or prints something that is
// not a number.
std::vector<double> PyOracle(const std::string& script, const std::vector<std::vector<double>>& inputs);

}  // namespace orvex

#endif

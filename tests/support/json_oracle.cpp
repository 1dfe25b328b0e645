/*
 * Round-trips the text through a python3 child: it goes out in a temporary file, the compact dump
 * comes back over a pipe, and the exit status decides between result and exception.
 */
#include "support/json_oracle.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace orvex {

std::string JsonCanonical(const std::string& text) {
  char path[] = "/tmp/vx_json_oracle_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("cannot make a temporary file");
  {
    // The inner block closes the stream, and so flushes the text, before python3 opens the file by
    // name.
    std::ofstream out(path, std::ios::binary);
    out << text;
  }
  close(fd);
  std::string cmd = std::string("python3 -c 'import json,sys,collections;") +
                    "d=json.load(open(sys.argv[1],encoding=\"utf-8\"),object_pairs_hook=collections.OrderedDict);" +
                    "sys.stdout.write(json.dumps(d,separators=(\",\",\":\"),ensure_ascii=False))' " + path + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) {
    std::remove(path);
    throw std::runtime_error("cannot run python3");
  }
  std::string result;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) result.append(buf, n);
  int status = pclose(p);
  std::remove(path);
  if (status != 0) throw std::runtime_error("python3 refused the JSON text: " + result);
  return result;
}

}  // namespace orvex

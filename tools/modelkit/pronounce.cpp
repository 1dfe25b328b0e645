/*
 * Turns plain words of a word list into lines with a pronunciation in the model's units. A unit
 * table is parsed into a map from phoneme to symbols, a phoneme source gives the phonemes of a
 * word, and these are looked up one at a time and their symbols joined. EspeakPhonemes is such a
 * source and runs the program as a child process over two pipes. Failures return false with a
 * message, to which the outer functions add the path or the list's label and line.
 */
#include "modelkit/pronounce.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace orvex {

namespace {

// Marks espeak-ng puts on phonemes that are not phonemes themselves:
// primary, secondary and unstressed stress, and the syllable marks.
constexpr char kMarks[] = "',%=!";

// Lines of text, '\r' of CRLF files dropped; a last line without '\n' too.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    // Steps over the '\n'. Text that ends in one leaves at equal to the size, so "a\n" is one
    // line, while "a\n\nb" keeps its empty middle line and the line numbers stay right.
    at = end + 1;
  }
  return lines;
}

std::string Trimmed(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

bool IsPlain(const std::string& line) {
  const std::string t = Trimmed(line);
  // The TAB is sought in the untrimmed line, so a word followed by a lone TAB is not plain and
  // passes through unchanged.
  return !t.empty() && t[0] != '#' && line.find('\t') == std::string::npos;
}

bool WriteAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = write(fd, s.data() + done, s.size() - done);
    // A signal may interrupt the write before any byte has gone; the same remainder is then tried
    // again. Short writes are handled by advancing done.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool ParseUnitTable(const std::string& text, UnitTable* table, std::string* what) {
  table->symbolOf.clear();
  const std::vector<std::string> lines = Lines(text);
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    // The blank test comes first, so line[0] exists when it is read. Only a '#' in the first
    // column makes a comment here.
    if (Trimmed(line).empty() || line[0] == '#') continue;
    const size_t tab = line.find('\t');
    const std::string where = "line " + std::to_string(n + 1) + ": ";
    if (tab == std::string::npos || line.find('\t', tab + 1) != std::string::npos) {
      *what = where + "expected 'SYMBOLS TAB PHONEME'";
      return false;
    }
    const std::string symbol = line.substr(0, tab), phoneme = line.substr(tab + 1);
    // A phoneme's units: one or more symbols of the model's alphabet, each
    // a printable character (a diphthong may be two units, its halves).
    bool printable = !symbol.empty();
    // Bytes of a multi-byte character fail this range whether char is signed or not, so only ASCII
    // symbols pass.
    for (char c : symbol) printable = printable && c > ' ' && c <= '~';
    if (!printable || phoneme.empty() || phoneme.find(' ') != std::string::npos) {
      *what = where + "a phoneme's units are printable symbols, and it is one espeak-ng phoneme";
      return false;
    }
    // emplace leaves an existing entry alone and reports it, which catches a repeated phoneme. Two
    // phonemes may share the same symbols.
    if (!table->symbolOf.emplace(phoneme, symbol).second) {
      *what = where + "phoneme '" + phoneme + "' twice";
      return false;
    }
  }
  if (table->symbolOf.empty()) {
    *what = "the table holds no unit";
    return false;
  }
  return true;
}

bool ReadUnitTable(const std::string& path, UnitTable* table, std::string* what) {
  constexpr size_t kMaxTableBytes = 1u << 20;
  std::ifstream f(path, std::ios::binary);
  std::string text;
  if (f) {
    std::istreambuf_iterator<char> it(f), end;
    while (it != end && text.size() <= kMaxTableBytes) text += *it++;
  }
  if (!f && !f.eof()) {
    *what = path + ": cannot be read";
    return false;
  }
  // The loop above stops one byte past the limit, so an oversized file is recognised without being
  // read whole.
  if (text.size() > kMaxTableBytes) {
    *what = path + ": a unit table has at most 1 MiB";
    return false;
  }
  if (!ParseUnitTable(text, table, what)) {
    *what = path + ": " + *what;
    return false;
  }
  return true;
}

bool EspeakPhonemes(const std::string& text, std::string* phonemes, std::string* what) {
  phonemes->clear();
  int in[2], out[2];
  if (pipe(in) != 0) {
    *what = std::string("espeak-ng cannot be run: ") + std::strerror(errno);
    return false;
  }
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    *what = std::string("espeak-ng cannot be run: ") + std::strerror(errno);
    return false;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    *what = std::string("espeak-ng cannot be run: ") + std::strerror(errno);
    return false;
  }
  if (pid == 0) {
    // The child reads the text as its standard input and writes phonemes to its standard output;
    // its error output is discarded.
    dup2(in[0], 0);
    dup2(out[1], 1);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);
    // The child's copy of in[1] must go as well, or its standard input would never reach the end.
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    char* const argv[] = {const_cast<char*>("espeak-ng"), const_cast<char*>("-q"), const_cast<char*>("-x"),
                          const_cast<char*>("--sep= "),   const_cast<char*>("-v"), const_cast<char*>("en-us"),
                          const_cast<char*>("--stdin"),   nullptr};
    execvp(argv[0], argv);
    // 127 tells the parent that the program could not be started. _exit keeps the child from
    // flushing stdio buffers copied from the parent.
    _exit(127);
  }
  close(in[0]);
  // While the parent held this write end, the read loop below would never see the end of the
  // output.
  close(out[1]);
  // A closed pipe must not end this process (espeak-ng missing).
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  // Set after the fork, since an ignored signal stays ignored across exec and the child would
  // inherit it. The setting holds for the whole process until it is restored below.
  sigaction(SIGPIPE, &ignore, &old);
  const bool sent = WriteAll(in[1], text + "\n");
  // Ends the child's input; without this the child would wait for more text and the parent for its
  // output.
  close(in[1]);
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    phonemes->append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  sigaction(SIGPIPE, &old, nullptr);
  int status = 0;
  // Reaps the child, so that none is left as a zombie, and gives the exit status tested below.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Tested before sent, because a program that never started can also make the write fail, and
  // this message names the cause.
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) {
    *what = "espeak-ng cannot be run (is it installed? Debian package espeak-ng)";
    return false;
  }
  if (!sent || WEXITSTATUS(status) != 0) {
    *what = "espeak-ng failed on '" + text + "'";
    return false;
  }
  return true;
}

bool UnitsOfPhonemes(const UnitTable& table, const std::string& phonemes, std::string* units, std::string* what) {
  units->clear();
  size_t at = 0;
  while (at < phonemes.size()) {
    size_t end = phonemes.find_first_of(" \t\r\n", at);
    if (end == std::string::npos) end = phonemes.size();
    std::string p = phonemes.substr(at, end - at);
    at = end + 1;
    const size_t first = p.find_first_not_of(kMarks);
    // Consecutive separators give an empty piece and a mark may stand alone; neither is a phoneme.
    if (first == std::string::npos) continue;
    // Marks are cut from both ends only: "'aI" is looked up as "aI", while a mark inside a phoneme
    // stays part of it.
    p = p.substr(first, p.find_last_not_of(kMarks) - first + 1);
    const auto it = table.symbolOf.find(p);
    if (it == table.symbolOf.end()) {
      *what = "espeak-ng phoneme '" + p + "' is not among the model's units";
      return false;
    }
    *units += it->second;
  }
  if (units->empty()) {
    *what = "espeak-ng gives no phoneme";
    return false;
  }
  return true;
}

bool PronouncePlainLines(const std::string& list, const UnitTable& table, const PhonemeSource& source,
                         const std::string& label, std::string* out, std::string* what) {
  out->clear();
  const std::vector<std::string> lines = Lines(list);
  for (size_t n = 0; n < lines.size(); ++n) {
    // Lines that are not plain are copied, though with '\n' endings even where the list had CRLF.
    if (!IsPlain(lines[n])) {
      *out += lines[n] + "\n";
      continue;
    }
    const std::string word = Trimmed(lines[n]);
    std::string phonemes, units, why;
    // The units are looked up only if the source succeeded, so why holds the message of the step
    // that failed.
    if (!source(word, &phonemes, &why) || !UnitsOfPhonemes(table, phonemes, &units, &why)) {
      *what = label + ":" + std::to_string(n + 1) + ": '" + word + "': " + why;
      return false;
    }
    *out += word + "\t" + units + "\n";
  }
  return true;
}

bool HasPlainLine(const std::string& list) {
  for (const std::string& line : Lines(list))
    if (IsPlain(line)) return true;
  return false;
}

}  // namespace orvex

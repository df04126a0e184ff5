// A stand-in for the HTML-to-PDF converter in tests. It is started through a
// link in a test's own folder and takes its orders from files there:
//   stdout  written to standard output before standard input is read
//   stdout_bytes  that many bytes of 'o' written to standard output, after "stdout"
//   stderr  written to standard error as it is
//   stderr_bytes  that many bytes of 'e' written to standard error, after "stderr"
//   exit    the exit status (0 when absent)
//   sleep   present: after recording, waits until it is killed
// It records its arguments ("argv", one a line), what it read on standard
// input ("stdin") and one line per run ("runs"), writes "started" with its
// process id, and prints "%PDF-fake" on standard output.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const fs::path& p, const std::string& text, bool append = false) {
  std::ofstream(p, std::ios::binary | (append ? std::ios::app : std::ios::trunc)) << text;
}

// Writes `count` copies of `fill` in large pieces, so that a flood costs
// this process no memory.
void Flood(std::ostream& out, const fs::path& order, char fill) {
  if (!fs::exists(order)) return;
  long long left = std::atoll(ReadFile(order).c_str());
  const std::string piece(1 << 16, fill);
  while (left > 0) {
    auto n = static_cast<std::streamsize>(std::min<long long>(left, static_cast<long long>(piece.size())));
    out.write(piece.data(), n);
    left -= n;
  }
  out.flush();
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = fs::path(argv[0]).parent_path();
  std::string args;
  for (int i = 1; i < argc; ++i) args += std::string(argv[i]) + "\n";
  WriteFile(dir / "argv", args);
  if (fs::exists(dir / "stdout")) std::cout << ReadFile(dir / "stdout") << std::flush;
  Flood(std::cout, dir / "stdout_bytes", 'o');
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  WriteFile(dir / "stdin", input);
  WriteFile(dir / "runs", "run\n", true);
  WriteFile(dir / "started", std::to_string(::getpid()));

  std::cout << "%PDF-fake" << std::flush;
  if (fs::exists(dir / "stderr")) std::cerr << ReadFile(dir / "stderr") << std::flush;
  Flood(std::cerr, dir / "stderr_bytes", 'e');
  if (fs::exists(dir / "sleep")) {
    for (;;) ::pause();
  }
  std::string status = ReadFile(dir / "exit");
  return status.empty() ? 0 : std::atoi(status.c_str());
}

// Stand-in for the system watchdog program. It takes a feed from a running
// process and prints the status line that the server checks:
//   watch_dog --feed pid=<process id>
// prints "fed by pid <n>" and "ERR_CODE: 0" and exits 0. A wrong command
// line, or a pid of no running process, prints a non-zero ERR_CODE
// (1 and 2) and exits with that code.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int Status(int code, const char* why) {
  if (why != nullptr) std::fprintf(stderr, "watch_dog: %s\n", why);
  std::printf("ERR_CODE: %d\n", code);
  return code;
}

// A decimal process id above 0.
bool ParsePid(const char* text, long* pid) {
  if (*text < '1' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || v <= 0) return false;
  *pid = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* kPid = "pid=";
  if (argc != 3 || std::strcmp(argv[1], "--feed") != 0 || std::strncmp(argv[2], kPid, std::strlen(kPid)) != 0) {
    return Status(1, "usage: watch_dog --feed pid=<process id>");
  }
  long pid = 0;
  if (!ParsePid(argv[2] + std::strlen(kPid), &pid)) return Status(1, "pid is not a process id");
  // Signal 0 only asks whether the process exists.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return Status(2, "no such process");
  std::printf("fed by pid %ld\n", pid);
  return Status(0, nullptr);
}

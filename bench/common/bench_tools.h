// What the benchmarks share: free ports, child processes, memory and time
// figures of this process and of others, plain HTTP calls, nginx started on a
// configuration of the benchmark's, and wrk runs with their figures.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace benchtools {

struct WrkSettings {
  int connections = 64;
  int threads = 2;
  int seconds = 10;
  int warmupSeconds = 2;
  bool verbose = false;  // wrk's own report of each round
  std::string wrk = "/usr/bin/wrk";
};

struct Figures {
  double requestsPerSecond = 0;
  double p99Micros = 0;
  std::string raw;
};

uint16_t FreePort();
// A connected socket to ip:port, or -1. Its reads give up after a minute of
// silence, so a stalled server cannot hold a benchmark for ever.
int Connect(uint16_t port, const char* ip = "127.0.0.1");
pid_t Spawn(const std::vector<std::string>& args, int stdoutFd = -1);

// This program again, with `args`, as a child that prints the port it
// listens on as its first output and ends when its standard input closes.
struct Child {
  pid_t pid = -1;
  int stdinFd = -1;
  uint16_t port = 0;
};
// pid -1 when it did not start or printed no port.
Child SpawnSelf(const std::vector<std::string>& args);
void StopChild(Child& c);
// A child made by fork, and this process's ends of the pipes to and from it.
struct Forked {
  pid_t pid = -1;
  int toChild = -1;
  int fromChild = -1;
};
// Forks; the child runs `body` with its ends of the pipes (from this process,
// to it) and exits with what it returns. pid -1 when it could not fork.
Forked Fork(const std::function<int(int in, int out)>& body);
// Closes the pipes (closing the one to the child is its cue to end) and waits
// for the child.
void EndForked(Forked& child);
// Reads or writes exactly `size` bytes.
bool ReadExactly(int fd, void* data, size_t size);
bool WriteExactly(int fd, const void* data, size_t size);
// Waits until the other end of `fd` closes.
void WaitForClose(int fd);

// A figure of this process from /proc/self/status in bytes, such as
// "VmRSS:" (resident memory) or "VmHWM:" (its peak); 0 when absent.
size_t StatusBytes(std::string_view key);
size_t CurrentRss();
// Peak resident memory of this process (VmHWM), and its reset to the current size.
size_t PeakRssBytes();
void ResetPeakRss();
// The same of another process.
size_t StatusBytes(pid_t pid, std::string_view key);
void ResetPeakRss(pid_t pid);

// One HTTP/1.1 request on a connection of its own to 127.0.0.1:`port`, and
// its answer; status 0 and `error` set when none came within a minute.
struct HttpAnswer {
  int status = 0;
  std::string body;
  std::string error;
  double ms = 0;  // from connecting to the answer's end
};
HttpAnswer HttpCall(uint16_t port, std::string_view method, std::string_view target, std::string_view body = {});

// Milliseconds of a steady-clock duration.
double Ms(std::chrono::steady_clock::duration d);
// `size` bytes that do not compress, the same for the same seed.
std::string Noise(size_t size, uint64_t seed);

// Runs wrk against `url` with extra "-H" headers; nullopt when it failed.
std::optional<Figures> RunWrk(const WrkSettings& s, const std::string& url, const std::vector<std::string>& headers,
                              int seconds);
// One measured round (with a warm-up before the first), printed as it ends.
std::optional<Figures> Measure(const WrkSettings& s, const char* name, const std::string& url,
                               const std::vector<std::string>& headers, int round);
// The best figures over the rounds: most requests per second, lowest p99.
void KeepBest(std::optional<Figures>& best, const std::optional<Figures>& f);

// nginx in the foreground on `conf` (the whole configuration file, written
// into `dir`), answering GET `probePath` on `port`; -1 when it did not start.
// The caller chooses the port, so it tries a few: `makeConf` gets each one.
pid_t StartNginx(const std::string& nginx, const std::string& dir, const std::string& probePath,
                 std::string (*makeConf)(uint16_t port, const std::string& dir, const void* arg), const void* arg,
                 uint16_t* port);
// Graceful stop of nginx's master and workers.
void StopNginx(pid_t pid);

}  // namespace benchtools

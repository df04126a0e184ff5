#include "bench_tools.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace benchtools {

using namespace std::chrono_literals;

uint16_t FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

int Connect(uint16_t port, const char* ip) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{60, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (inet_pton(AF_INET, ip, &addr.sin_addr) != 1 ||
      connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

pid_t Spawn(const std::vector<std::string>& args, int stdoutFd) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

Child SpawnSelf(const std::vector<std::string>& args) {
  Child child;
  int out[2], in[2];
  if (pipe(out) != 0) return child;
  if (pipe(in) != 0) {
    close(out[0]);
    close(out[1]);
    return child;
  }
  std::string self(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
  self.resize(n > 0 ? static_cast<size_t>(n) : 0);
  std::vector<std::string> all{self};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(in[0]);
  char portText[16] = {};
  if (rc != 0 || read(out[0], portText, sizeof portText - 1) <= 0) {
    close(out[0]);
    close(in[1]);
    if (rc == 0) waitpid(pid, nullptr, 0);
    return child;
  }
  close(out[0]);
  child.pid = pid;
  child.stdinFd = in[1];
  child.port = static_cast<uint16_t>(std::atoi(portText));
  return child;
}

void StopChild(Child& c) {
  if (c.stdinFd >= 0) close(c.stdinFd);
  if (c.pid > 0) waitpid(c.pid, nullptr, 0);
  c = Child{};
}

Forked Fork(const std::function<int(int in, int out)>& body) {
  Forked child;
  int up[2], down[2];
  if (pipe(up) != 0) return child;
  if (pipe(down) != 0) {
    close(up[0]);
    close(up[1]);
    return child;
  }
  pid_t pid = fork();
  if (pid == 0) {
    close(up[0]);
    close(down[1]);
    _exit(body(down[0], up[1]));
  }
  close(up[1]);
  close(down[0]);
  if (pid < 0) {
    close(up[0]);
    close(down[1]);
    return child;
  }
  child.pid = pid;
  child.toChild = down[1];
  child.fromChild = up[0];
  return child;
}

void EndForked(Forked& child) {
  if (child.toChild >= 0) close(child.toChild);
  if (child.fromChild >= 0) close(child.fromChild);
  if (child.pid > 0) waitpid(child.pid, nullptr, 0);
  child = Forked{};
}

bool ReadExactly(int fd, void* data, size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = read(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteExactly(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void WaitForClose(int fd) {
  char c;
  while (read(fd, &c, 1) > 0) {
  }
}

namespace {

size_t StatusFileBytes(const std::string& file, std::string_view key) {
  std::ifstream status(file);
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, key.size(), key) == 0) return std::stoul(line.substr(key.size())) * 1024;
  }
  return 0;
}

}  // namespace

size_t StatusBytes(std::string_view key) { return StatusFileBytes("/proc/self/status", key); }

size_t StatusBytes(pid_t pid, std::string_view key) {
  return StatusFileBytes(fmt::format("/proc/{}/status", pid), key);
}

void ResetPeakRss(pid_t pid) { std::ofstream(fmt::format("/proc/{}/clear_refs", pid)) << "5"; }

namespace {

// The body of a chunked answer, its chunks joined.
std::string Unchunk(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const size_t eol = text.find("\r\n");
    if (eol == std::string_view::npos) break;
    const size_t size = std::strtoul(std::string(text.substr(0, eol)).c_str(), nullptr, 16);
    if (size == 0 || eol + 2 + size > text.size()) break;
    out.append(text.substr(eol + 2, size));
    text.remove_prefix(std::min(text.size(), eol + 2 + size + 2));
  }
  return out;
}

}  // namespace

HttpAnswer HttpCall(uint16_t port, std::string_view method, std::string_view target, std::string_view body) {
  HttpAnswer answer;
  const auto start = std::chrono::steady_clock::now();
  const int fd = Connect(port);
  if (fd < 0) {
    answer.error = "cannot connect";
    return answer;
  }
  timeval tv{60, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  const std::string head = fmt::format(
      "{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: {}\r\n"
      "Connection: close\r\n\r\n",
      method, target, body.size());
  // A refused body may be cut short by the server: its answer tells.
  for (std::string_view part : {std::string_view(head), body}) {
    while (!part.empty()) {
      const ssize_t n = send(fd, part.data(), part.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      part.remove_prefix(static_cast<size_t>(n));
    }
  }
  std::string text;
  char buf[65536];
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(fd);
  answer.ms = Ms(std::chrono::steady_clock::now() - start);
  const size_t end = text.find("\r\n\r\n");
  if (!text.starts_with("HTTP/1.1 ") || end == std::string::npos) {
    answer.error = text.empty() ? "no answer" : "bad answer";
    return answer;
  }
  answer.status = std::atoi(text.c_str() + 9);
  std::string headers = text.substr(0, end);
  for (char& c : headers) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  answer.body = headers.find("transfer-encoding: chunked") != std::string::npos
                    ? Unchunk(std::string_view(text).substr(end + 4))
                    : text.substr(end + 4);
  return answer;
}

size_t CurrentRss() { return StatusBytes("VmRSS:"); }

size_t PeakRssBytes() { return StatusBytes("VmHWM:"); }

void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string Noise(size_t size, uint64_t seed) {
  std::string out(size, '\0');
  uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
  for (size_t i = 0; i + 8 <= size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(out.data() + i, &x, 8);
  }
  return out;
}

namespace {

// Microseconds from a wrk latency such as "812.00us", "1.23ms" or "2.01s".
double Micros(const std::string& text) {
  double value = std::atof(text.c_str());
  if (text.ends_with("us")) return value;
  if (text.ends_with("ms")) return value * 1e3;
  if (text.ends_with("s")) return value * 1e6;
  return value;
}

// Whether something answers GET `path` on `port` as nginx.
bool NginxAnswers(uint16_t port, const std::string& path) {
  int fd = Connect(port);
  if (fd < 0) return false;
  timeval tv{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const std::string request = fmt::format("GET {} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", path);
  std::string answer;
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[1024];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return answer.find("\r\nServer: nginx") != std::string::npos;
}

}  // namespace

std::optional<Figures> RunWrk(const WrkSettings& s, const std::string& url, const std::vector<std::string>& headers,
                              int seconds) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  std::vector<std::string> args = {s.wrk, fmt::format("-c{}", s.connections), fmt::format("-t{}", s.threads),
                                   fmt::format("-d{}s", seconds), "--latency"};
  for (const auto& h : headers) {
    args.push_back("-H");
    args.push_back(h);
  }
  args.push_back(url);
  pid_t pid = Spawn(args, fds[1]);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return std::nullopt;
  }
  Figures f;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) f.raw.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  size_t pos = f.raw.find("Requests/sec:");
  if (pos == std::string::npos) return std::nullopt;
  f.requestsPerSecond = std::atof(f.raw.c_str() + pos + 13);
  pos = f.raw.find(" 99%");
  if (pos == std::string::npos) return std::nullopt;
  size_t start = f.raw.find_first_not_of(' ', pos + 4);
  size_t end = f.raw.find_first_of(" \n", start);
  f.p99Micros = Micros(f.raw.substr(start, end - start));
  // Answers other than 2xx/3xx mean the figures measure failures.
  if (f.raw.find("Non-2xx or 3xx responses") != std::string::npos) std::printf("warning: wrk saw error answers\n");
  return f;
}

std::optional<Figures> Measure(const WrkSettings& s, const char* name, const std::string& url,
                               const std::vector<std::string>& headers, int round) {
  if (round == 0 && s.warmupSeconds > 0) (void)RunWrk(s, url, headers, s.warmupSeconds);
  auto f = RunWrk(s, url, headers, s.seconds);
  if (!f) {
    std::printf("round %d %-7s wrk failed\n", round + 1, name);
  } else {
    std::printf("round %d %-7s %10.0f requests/s  p99 %8.0fus\n", round + 1, name, f->requestsPerSecond, f->p99Micros);
    if (s.verbose) std::printf("%s\n", f->raw.c_str());
  }
  std::fflush(stdout);
  return f;
}

void KeepBest(std::optional<Figures>& best, const std::optional<Figures>& f) {
  if (!f) return;
  if (!best) {
    best = f;
    return;
  }
  best->requestsPerSecond = std::max(best->requestsPerSecond, f->requestsPerSecond);
  best->p99Micros = std::min(best->p99Micros, f->p99Micros);
}

pid_t StartNginx(const std::string& nginx, const std::string& dir, const std::string& probePath,
                 std::string (*makeConf)(uint16_t port, const std::string& dir, const void* arg), const void* arg,
                 uint16_t* port) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    const uint16_t p = FreePort();
    {
      std::ofstream conf(dir + "/nginx.conf");
      conf << makeConf(p, dir, arg);
    }
    pid_t pid = Spawn({nginx, "-p", dir, "-e", dir + "/error.log", "-c", dir + "/nginx.conf"});
    if (pid < 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    bool exited = false;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        exited = true;  // e.g. bind() failed: the port was taken
        break;
      }
      if (NginxAnswers(p, probePath)) break;
      std::this_thread::sleep_for(20ms);
    }
    if (!exited && NginxAnswers(p, probePath)) {
      *port = p;
      return pid;
    }
    if (!exited) StopNginx(pid);
  }
  return -1;
}

void StopNginx(pid_t pid) {
  kill(pid, SIGQUIT);
  int status = 0;
  waitpid(pid, &status, 0);
}

}  // namespace benchtools

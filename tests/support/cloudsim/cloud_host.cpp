#include "support/cloudsim/cloud_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace cloudsim {

namespace {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 406: return "Not Acceptable";
    case 416: return "Requested Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

struct File {
  FileBody body;
  FileBehaviour behaviour;
};

using Handler = std::function<Reply(const Request&)>;

}  // namespace

struct CloudHost::State {
  std::string ip;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  uint16_t port = 0;
  int listenFd = -1;
  int wake[2] = {-1, -1};  // a byte here ends every wait
  bool running = false;
  std::thread acceptor;
  std::map<int, std::thread> connections;  // by socket
  std::vector<std::thread> finished;
  std::map<std::pair<std::string, std::string>, Handler> routes;
  std::map<std::string, File> files;
  std::vector<Request> requests;
  int sending = 0;

  // Waits until the socket is readable or the host stops; false on stop or timeout.
  bool WaitReadable(int fd, int timeoutMs) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    int n = ::poll(p, 2, timeoutMs);
    if (n <= 0 || (p[1].revents & POLLIN) != 0) return false;
    return true;
  }

  // Sleeps up to `ms`; false when the host stops meanwhile.
  bool Pause(int ms) {
    pollfd p{wake[0], POLLIN, 0};
    return ::poll(&p, 1, ms) == 0;
  }

  static bool SendAll(int fd, const char* data, size_t n) {
    while (n > 0) {
      ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      data += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }

  bool ReadRequest(int fd, Request* out) {
    std::string buf;
    char chunk[16384];
    size_t headEnd;
    while ((headEnd = buf.find("\r\n\r\n")) == std::string::npos) {
      if (buf.size() > 64 * 1024 || !WaitReadable(fd, 30000)) return false;
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buf.append(chunk, static_cast<size_t>(n));
    }
    std::string_view head(buf.data(), headEnd);
    size_t lineEnd = head.find("\r\n");
    std::string_view first = head.substr(0, lineEnd);
    size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) return false;
    out->method = std::string(first.substr(0, sp1));
    out->target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
    size_t q = out->target.find('?');
    out->path = out->target.substr(0, q);
    out->query = q == std::string::npos ? std::string() : out->target.substr(q + 1);
    size_t contentLength = 0;
    for (size_t pos = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2; pos < head.size();) {
      size_t end = head.find("\r\n", pos);
      if (end == std::string_view::npos) end = head.size();
      std::string_view line = head.substr(pos, end - pos);
      size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        out->headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
        if (EqualsIgnoreCase(out->headers.back().first, "Content-Length")) {
          contentLength = std::stoull(out->headers.back().second);
        }
      }
      pos = end + 2;
    }
    out->body = buf.substr(headEnd + 4);
    while (out->body.size() < contentLength) {
      if (!WaitReadable(fd, 30000)) return false;
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      out->body.append(chunk, static_cast<size_t>(n));
    }
    return true;
  }

  bool SendReply(int fd, const Reply& r) {
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + Reason(r.status) + "\r\n";
    for (const auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
    head += "Content-Length: " + std::to_string(r.body.size()) + "\r\nConnection: close\r\n\r\n";
    head += r.body;
    return SendAll(fd, head.data(), head.size());
  }

  void SendFile(int fd, const Request& req, const File& f) {
    const FileBehaviour& b = f.behaviour;
    if (b.errorStatus != 0) {
      SendReply(fd, Reply::ErrorPage(b.errorStatus));
      return;
    }
    uint64_t from = 0;
    int status = 200;
    for (const auto& [k, v] : req.headers) {
      if (!EqualsIgnoreCase(k, "Range") || !b.honourRange || !v.starts_with("bytes=")) continue;
      from = std::stoull(v.substr(6));
      status = 206;
    }
    if (status == 206 && from >= f.body.size) {
      SendReply(fd, Reply::ErrorPage(416));
      return;
    }
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
    head += "Content-Type: application/octet-stream\r\n";
    if (status == 206) {
      head += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(f.body.size - 1) + "/" +
              std::to_string(f.body.size) + "\r\n";
    }
    head += "Content-Length: " + std::to_string(f.body.size - from) + "\r\nConnection: close\r\n\r\n";
    if (!SendAll(fd, head.data(), head.size())) return;
    std::vector<char> buf(1 << 20);
    const auto start = std::chrono::steady_clock::now();
    uint64_t sent = 0;
    for (uint64_t off = from; off < f.body.size;) {
      if (b.stallAfter && sent >= *b.stallAfter) {
        // Hold the connection open without a byte until the client or the host ends it.
        while (WaitReadable(fd, 1000)) {
          char c;
          if (::recv(fd, &c, 1, 0) <= 0) return;
        }
        return;
      }
      size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), f.body.size - off));
      if (b.bytesPerSecond > 0) n = static_cast<size_t>(std::min<uint64_t>(n, std::max<uint64_t>(1, b.bytesPerSecond / 20)));
      if (b.stallAfter) n = static_cast<size_t>(std::min<uint64_t>(n, *b.stallAfter - sent));
      f.body.fill(off, buf.data(), n);
      if (!SendAll(fd, buf.data(), n)) return;
      off += n;
      sent += n;
      if (b.bytesPerSecond > 0) {
        auto due = start + std::chrono::microseconds(sent * 1000000 / b.bytesPerSecond);
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
        if (wait.count() > 0 && !Pause(static_cast<int>(wait.count()))) return;
      }
    }
  }

  void Serve(int fd) {
    Request req;
    if (ReadRequest(fd, &req)) {
      Handler handler;
      std::optional<File> file;
      {
        std::lock_guard lock(mu);
        requests.push_back(req);
        if (auto it = routes.find({req.method, req.path}); it != routes.end()) {
          handler = it->second;
        } else if (auto f = files.find(req.path); f != files.end() && (req.method == "GET" || req.method == "HEAD")) {
          file = f->second;
        }
        ++sending;
      }
      cv.notify_all();
      if (handler) {
        SendReply(fd, handler(req));
      } else if (file) {
        SendFile(fd, req, *file);
      } else {
        SendReply(fd, Reply::ErrorPage(404));
      }
      std::lock_guard lock(mu);
      --sending;
    }
    ::shutdown(fd, SHUT_WR);
    // Let the client read the answer before the socket goes.
    char c[512];
    while (WaitReadable(fd, 200) && ::recv(fd, c, sizeof c, 0) > 0) {
    }
    std::lock_guard lock(mu);
    ::close(fd);
    auto it = connections.find(fd);
    if (it != connections.end()) {
      finished.push_back(std::move(it->second));
      connections.erase(it);
    }
    cv.notify_all();
  }

  void Accept(const std::shared_ptr<State>& self) {
    for (;;) {
      pollfd p[2] = {{listenFd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(p, 2, -1) < 0 || (p[1].revents & POLLIN) != 0) return;
      int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::vector<std::thread> done;
      std::lock_guard lock(mu);
      connections.emplace(fd, std::thread([self, fd] { self->Serve(fd); }));
      done.swap(finished);
      for (std::thread& t : done) t.detach();  // at their end; each holds the state
    }
  }
};

std::optional<std::string> Request::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualsIgnoreCase(k, name)) return v;
  }
  return std::nullopt;
}

Reply Reply::Json(std::string body, int status) { return {status, {{"Content-Type", "application/json"}}, std::move(body)}; }
Reply Reply::Text(std::string body, int status) {
  return {status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(body)};
}
Reply Reply::ErrorPage(int status) {
  std::string title = std::to_string(status) + " " + Reason(status);
  return {status,
          {{"Content-Type", "text/html"}},
          "<html>\r\n<head><title>" + title + "</title></head>\r\n<body>\r\n<center><h1>" + title +
              "</h1></center>\r\n</body>\r\n</html>\r\n"};
}

FileBody FileBody::FromText(std::string text) {
  auto shared = std::make_shared<const std::string>(std::move(text));
  return {shared->size(), [shared](uint64_t off, char* out, size_t n) { std::memcpy(out, shared->data() + off, n); }};
}

FileBody FileBody::Pattern(uint64_t size) {
  static const std::shared_ptr<const std::vector<char>> block = [] {
    auto b = std::make_shared<std::vector<char>>(1 << 20);
    uint64_t x = 0x9E3779B97F4A7C15ULL;
    for (char& c : *b) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = static_cast<char>(x);
    }
    return b;
  }();
  return {size, [b = block](uint64_t off, char* out, size_t n) {
            while (n > 0) {
              size_t at = static_cast<size_t>(off % b->size());
              size_t k = std::min(n, b->size() - at);
              std::memcpy(out, b->data() + at, k);
              out += k;
              off += k;
              n -= k;
            }
          }};
}

CloudHost::CloudHost(std::string ip) : state_(std::make_shared<State>()) { state_->ip = std::move(ip); }

CloudHost::~CloudHost() { Stop(); }

bool CloudHost::Start(uint16_t port) {
  State& s = *state_;
  std::lock_guard lock(s.mu);
  if (s.running) return true;
  if (port == 0) port = s.port;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, s.ip.c_str(), &a.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 128) != 0) {
    ::close(fd);
    return false;
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  s.port = ntohs(a.sin_port);
  s.listenFd = fd;
  if (::pipe2(s.wake, O_CLOEXEC) != 0) {
    ::close(fd);
    return false;
  }
  s.running = true;
  s.acceptor = std::thread([st = state_] { st->Accept(st); });
  return true;
}

void CloudHost::Stop() {
  State& s = *state_;
  std::thread acceptor;
  std::map<int, std::thread> connections;
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(s.mu);
    if (!s.running) return;
    s.running = false;
    char b = 1;
    (void)::write(s.wake[1], &b, 1);
    ::shutdown(s.listenFd, SHUT_RDWR);
    for (auto& [fd, t] : s.connections) ::shutdown(fd, SHUT_RDWR);
    acceptor = std::move(s.acceptor);
  }
  acceptor.join();
  // Connections end on their own once woken; each removes itself.
  {
    std::unique_lock lock(s.mu);
    s.cv.wait(lock, [&] { return s.connections.empty(); });
    finished.swap(s.finished);
    ::close(s.listenFd);
    ::close(s.wake[0]);
    ::close(s.wake[1]);
    s.listenFd = s.wake[0] = s.wake[1] = -1;
  }
  for (std::thread& t : finished) t.join();
}

bool CloudHost::Running() const {
  std::lock_guard lock(state_->mu);
  return state_->running;
}

uint16_t CloudHost::Port() const {
  std::lock_guard lock(state_->mu);
  return state_->port;
}

std::string CloudHost::HostPort() const { return state_->ip + ":" + std::to_string(Port()); }

std::string CloudHost::Url(std::string_view path) const { return "http://" + HostPort() + std::string(path); }

void CloudHost::On(std::string method, std::string path, Reply reply) {
  Handle(std::move(method), std::move(path), [reply = std::move(reply)](const Request&) { return reply; });
}

void CloudHost::Handle(std::string method, std::string path, std::function<Reply(const Request&)> handler) {
  std::lock_guard lock(state_->mu);
  state_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

void CloudHost::ServeFile(std::string path, FileBody body, FileBehaviour behaviour) {
  std::lock_guard lock(state_->mu);
  state_->files[std::move(path)] = File{std::move(body), behaviour};
}

void CloudHost::SetFileBehaviour(const std::string& path, FileBehaviour behaviour) {
  std::lock_guard lock(state_->mu);
  state_->files[path].behaviour = behaviour;
}

void CloudHost::Remove(const std::string& method, const std::string& path) {
  std::lock_guard lock(state_->mu);
  state_->routes.erase({method, path});
  if (method == "GET") state_->files.erase(path);
}

std::vector<Request> CloudHost::Requests() const {
  std::lock_guard lock(state_->mu);
  return state_->requests;
}

void CloudHost::ClearRequests() {
  std::lock_guard lock(state_->mu);
  state_->requests.clear();
}

std::optional<Request> CloudHost::WaitForRequest(std::string_view path, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  std::optional<Request> found;
  state_->cv.wait_for(lock, timeout, [&] {
    for (const Request& r : state_->requests) {
      if (r.path == path) {
        found = r;
        return true;
      }
    }
    return false;
  });
  return found;
}

int CloudHost::Sending() const {
  std::lock_guard lock(state_->mu);
  return state_->sending;
}

bool CloudHost::WaitSending(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, timeout, [&] { return state_->sending >= count; });
}

uint16_t ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace cloudsim

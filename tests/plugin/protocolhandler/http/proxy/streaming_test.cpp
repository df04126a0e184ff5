// Bodies larger than the stream buffer pass through the proxy as they come,
// both ways, behind the real server and its components: the bytes arrive
// intact and in order, the answer keeps a sound framing, and a slow reader
// on either side raises the process's memory by little more than the buffer.
// The device and the client here hold fixed buffers only, so what the
// process's peak memory gains is the proxy's.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/model/device_record.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/protocolhandler/http/proxy/proxy_api.h"
#include "plugin/protocolhandler/http/web/webserver_component.h"
#include "support/process_watch.h"
#include "support/program_folder.h"
#include "support/raw_device.h"
#include "support/server_config.h"
#include "vyxcbb/framework.h"
#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxloader/loader.h"

namespace pylora::proxy {
namespace {

using namespace std::chrono_literals;

testsupport::ProgramFolder* gFolder = testsupport::AddProgramFolder();

constexpr uint64_t kMiB = 1024 * 1024;
constexpr size_t kPiece = 64 * 1024;
constexpr uint64_t kStreamBuffer = 256 * 1024;  // the server's default

// The byte at `offset` of every body here: a shifted or lost piece shows.
char PatternAt(uint64_t offset) { return static_cast<char>(offset % 251); }

void FillPattern(char* out, size_t size, uint64_t offset) {
  for (size_t i = 0; i < size; ++i) out[i] = PatternAt(offset + i);
}

bool MatchesPattern(const char* data, size_t size, uint64_t offset) {
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != PatternAt(offset + i)) return false;
  }
  return true;
}

// kB figures of /proc/self/status.
uint64_t StatusKb(std::string_view field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field)) return std::stoull(line.substr(field.size()));
  }
  return 0;
}

// The peak starts again from what is resident now.
bool ResetPeak() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5"); }

std::optional<uint64_t> HeaderNumber(std::string_view head, std::string_view name) {
  const size_t at = head.find(name);
  if (at == std::string_view::npos) return std::nullopt;
  uint64_t value = 0;
  const char* begin = head.data() + at + name.size();
  if (std::from_chars(begin, head.data() + head.size(), value).ec != std::errc{}) return std::nullopt;
  return value;
}

// The query parameter's value in a request head's target.
std::string Param(const std::string& head, std::string_view key) {
  const size_t at = head.find(fmt::format("{}=", key));
  if (at == std::string::npos) return {};
  const size_t begin = at + key.size() + 1;
  return head.substr(begin, head.find_first_of("& ", begin) - begin);
}

// Reads up to one piece; with `slow`, pauses after it as a slow reader does.
ssize_t ReadPiece(int fd, char* into, size_t size, bool slow) {
  const ssize_t n = ::recv(fd, into, size, 0);
  if (slow) std::this_thread::sleep_for(1ms);
  return n;
}

// A device written by hand: sends the pattern body in the framing asked
// for, and reads uploaded bodies slowly, checking every byte.
class StreamingDevice {
 public:
  StreamingDevice()
      : device_("127.0.96.2", [this](int fd, const std::string& head, std::string& early) {
          return Answer(fd, head, early);
        }) {}

  std::string Key() const { return device_.Key(); }

 private:
  bool Answer(int fd, const std::string& head, std::string& early) {
    if (head.starts_with("PUT ")) return Receive(fd, head, early);
    const uint64_t size = std::stoull(Param(head, "size"));
    const std::string framing = Param(head, "framing");
    std::string start = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
    if (framing == "length") start += fmt::format("Content-Length: {}\r\n", size);
    if (framing == "chunked") start += "Transfer-Encoding: chunked\r\n";
    if (framing == "close") start += "Connection: close\r\n";
    start += "\r\n";
    if (!testsupport::SendAll(fd, start)) return false;
    std::vector<char> piece(kPiece);
    for (uint64_t sent = 0; sent < size;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, size - sent));
      FillPattern(piece.data(), n, sent);
      if (framing == "chunked" && !testsupport::SendAll(fd, fmt::format("{:x}\r\n", n))) return false;
      if (!testsupport::SendAll(fd, std::string_view(piece.data(), n))) return false;
      if (framing == "chunked" && !testsupport::SendAll(fd, "\r\n")) return false;
      sent += n;
    }
    if (framing == "chunked" && !testsupport::SendAll(fd, "0\r\n\r\n")) return false;
    return framing != "close";
  }

  bool Receive(int fd, const std::string& head, std::string& early) {
    const uint64_t size = HeaderNumber(head, "Content-Length: ").value_or(0);
    uint64_t got = std::min<uint64_t>(early.size(), size);
    bool intact = MatchesPattern(early.data(), got, 0);
    early.erase(0, got);
    std::vector<char> piece(kPiece);
    while (got < size) {
      const ssize_t n = ReadPiece(fd, piece.data(), std::min<uint64_t>(kPiece, size - got), true);
      if (n <= 0) return false;
      intact = intact && MatchesPattern(piece.data(), static_cast<size_t>(n), got);
      got += static_cast<uint64_t>(n);
    }
    const std::string body = fmt::format(R"({{"received":{},"intact":{}}})", got, intact);
    return testsupport::SendAll(
        fd, fmt::format("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
                        body.size(), body));
  }

  testsupport::RawHttpDevice device_;
};

struct Received {
  std::string head;
  uint64_t bytes = 0;
  bool intact = true;
  bool complete = false;  // the framing said where the body ends, and it ended there
  std::string text;       // the body itself, when it was kept
};

// A client on a bare socket; reads the answer's body piece by piece and
// decodes a chunked one itself.
class Client {
 public:
  explicit Client(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    timeval limit{60, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }
  ~Client() { ::close(fd_); }

  bool Connected() const { return connected_; }
  bool Send(std::string_view bytes) { return testsupport::SendAll(fd_, bytes); }

  // Sends `size` bytes of the pattern in pieces.
  bool SendPattern(uint64_t size) {
    std::vector<char> piece(kPiece);
    for (uint64_t sent = 0; sent < size;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, size - sent));
      FillPattern(piece.data(), n, sent);
      if (!Send(std::string_view(piece.data(), n))) return false;
      sent += n;
    }
    return true;
  }

  // With `keep` the body is kept as text instead of checked as the pattern.
  Received ReadAnswer(bool slow, bool keep = false) {
    keep_ = keep;
    Received r;
    while (r.head.find("\r\n\r\n") == std::string::npos) {
      char c;
      if (::recv(fd_, &c, 1, 0) != 1) return r;
      r.head.push_back(c);
    }
    if (const auto length = HeaderNumber(r.head, "Content-Length: ")) {
      r.complete = ReadBody(*length, r, slow) && r.bytes == *length;
    } else if (r.head.find("Transfer-Encoding: chunked\r\n") != std::string::npos) {
      r.complete = ReadChunked(r, slow);
    } else {
      r.complete = false;
      ReadBody(UINT64_MAX, r, slow);
    }
    return r;
  }

 private:
  // Up to `size` bytes or the close, checked against the pattern.
  bool ReadBody(uint64_t size, Received& r, bool slow) {
    uint64_t left = size;
    while (left > 0) {
      const ssize_t n = ReadPiece(fd_, piece_.data(), std::min<uint64_t>(piece_.size(), left), slow);
      if (n <= 0) return false;
      if (keep_) {
        r.text.append(piece_.data(), static_cast<size_t>(n));
      } else {
        r.intact = r.intact && MatchesPattern(piece_.data(), static_cast<size_t>(n), r.bytes);
      }
      r.bytes += static_cast<uint64_t>(n);
      left -= static_cast<uint64_t>(n);
    }
    return true;
  }

  bool ReadLine(std::string& line) {
    line.clear();
    char c;
    while (::recv(fd_, &c, 1, 0) == 1) {
      line.push_back(c);
      if (line.ends_with("\r\n")) return true;
    }
    return false;
  }

  bool ReadChunked(Received& r, bool slow) {
    std::string line;
    for (;;) {
      uint64_t size = 0;
      if (!ReadLine(line) ||
          std::from_chars(line.data(), line.data() + line.size(), size, 16).ec != std::errc{}) {
        return false;
      }
      if (size == 0) return ReadLine(line) && line == "\r\n";
      if (!ReadBody(size, r, slow) || !ReadLine(line) || line != "\r\n") return false;
    }
  }

  int fd_ = -1;
  bool connected_ = false;
  bool keep_ = false;
  std::vector<char> piece_ = std::vector<char>(kPiece);
};

class ProxyStreamingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vyx::RegisterFrameworkPlugins();
    static const bool once = [] {
      RegisterDataCenterPlugin();
      RegisterWebServerPlugin();
      RegisterProxyPlugin();
      return true;
    }();
    (void)once;
    vyx::testing::ResetObjects();
    // Room for a 256 MiB upload within the body limit.
    const std::string config =
        testsupport::FrameworkObjects("", {.exceptionManager = false}) +
        testsupport::ObjectTable("go.pylora.protocolhandler.http.web.webserver", "protocolhandler.http.web.webserver",
                                 R"({"bodyLimit":300})") +
        testsupport::ObjectTable("go.pylora.protocolhandler.http.proxy.transparent",
                                 "protocolhandler.http.proxy.transparent") +
        testsupport::ObjectTable("go.pylora.protocolhandler.http.proxy.register", "protocolhandler.http.proxy.register") +
        testsupport::ObjectTable("go.pylora.protocolhandler.http.proxy.dispatcher",
                                 "protocolhandler.http.proxy.dispatcher");
    loader_ = testsupport::NewLoader();
    ASSERT_FALSE(loader_->Start(config));
    auto dataCenter = std::dynamic_pointer_cast<DataCenter>(vyx::FindObject("datacenter"));
    model::Device d;
    d.IP = "127.0.96.2";
    d.APIPort = device_.Key().substr(device_.Key().find(':') + 1);
    d.DeviceKey = device_.Key();
    d.ProtocolVersion = "V1.1";
    d.OnlineStatus = model::Online;
    ASSERT_TRUE(dataCenter->SetData(DataCenterMemDataDeviceInfo, d, {device_.Key()}).ok());
  }
  void TearDown() override {
    if (loader_) (void)loader_->Stop();
  }

  Received Download(const std::string& framing, uint64_t size, bool slow) {
    Client client(port_);
    EXPECT_TRUE(client.Connected());
    EXPECT_TRUE(client.Send(fmt::format(
        "GET /api/v1/device/blob?framing={}&size={} HTTP/1.1\r\nHost: x\r\nDevice-Key: {}\r\n\r\n", framing, size,
        device_.Key())));
    return client.ReadAnswer(slow);
  }

  Received Upload(uint64_t size) {
    Client client(port_);
    EXPECT_TRUE(client.Connected());
    EXPECT_TRUE(client.Send(fmt::format("PUT /api/v1/device/blob HTTP/1.1\r\nHost: x\r\nDevice-Key: {}\r\n"
                                        "Content-Length: {}\r\n\r\n",
                                        device_.Key(), size)));
    EXPECT_TRUE(client.SendPattern(size));
    return client.ReadAnswer(false, true);
  }

  uint16_t port_ = gFolder->httpPort;
  StreamingDevice device_;
  std::shared_ptr<vyx::IVYXApplication> loader_;
};

TEST_F(ProxyStreamingTest, AnswersKeepASoundFramingWhateverTheDeviceSent) {
  // A length passes on; an answer without one is chunked for the client, so
  // the connection stays usable; a small one goes whole with its length.
  struct Case {
    const char* framing;
    uint64_t size;
    const char* clientFraming;
  } cases[] = {
      {"length", 8 * kMiB, "Content-Length: 8388608\r\n"},
      {"chunked", 8 * kMiB, "Transfer-Encoding: chunked\r\n"},
      {"close", 8 * kMiB, "Transfer-Encoding: chunked\r\n"},
      {"close", 1000, "Content-Length: 1000\r\n"},
      {"chunked", kStreamBuffer, "Content-Length: 262144\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.framing, c.size));
    Received r = Download(c.framing, c.size, false);
    EXPECT_TRUE(r.head.starts_with("HTTP/1.1 200 ")) << r.head;
    EXPECT_NE(r.head.find(c.clientFraming), std::string::npos) << r.head;
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.bytes, c.size);
    EXPECT_TRUE(r.intact);
  }
}

TEST_F(ProxyStreamingTest, LargeBodiesWithASlowReaderHoldNoMoreThanTheBuffer) {
  // The slack covers what the sanitizers add to every allocation (shadow
  // memory, redzones), a thread the worker pool may start and the
  // allocator's arenas: about 1.5 MiB was seen under the address sanitizer,
  // about 6.5 MiB under the thread sanitizer, whose shadow is several times
  // the memory touched. A proxy holding the body whole would need 256 MiB.
  constexpr uint64_t kBody = 256 * kMiB;
  constexpr uint64_t kSlack = testsupport::kThreadSanitizer ? 16 * kMiB : 4 * kMiB;
  // A first small exchange of each kind, so that connections, threads and
  // the allocator are warm before the peak is measured.
  ASSERT_EQ(Download("length", 2 * kMiB, false).bytes, 2 * kMiB);
  ASSERT_EQ(Upload(2 * kMiB).text, R"({"received":2097152,"intact":true})");

  for (const bool upload : {false, true}) {
    SCOPED_TRACE(upload ? "upload" : "download");
    ASSERT_TRUE(ResetPeak());
    const uint64_t before = StatusKb("VmRSS:") * 1024;
    Received r = upload ? Upload(kBody) : Download("length", kBody, true);
    const uint64_t peak = StatusKb("VmHWM:") * 1024;
    EXPECT_TRUE(r.complete);
    if (upload) {
      EXPECT_EQ(r.text, R"({"received":268435456,"intact":true})") << r.head;
    } else {
      EXPECT_TRUE(r.intact);
      EXPECT_EQ(r.bytes, kBody);
    }
    const uint64_t growth = peak > before ? peak - before : 0;
    EXPECT_LT(growth, kStreamBuffer + kSlack) << "peak memory grew by " << growth / 1024 << " KiB";
    RecordProperty(upload ? "uploadGrowthKiB" : "downloadGrowthKiB", std::to_string(growth / 1024));
  }
}

}  // namespace
}  // namespace pylora::proxy

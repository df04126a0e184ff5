// A device's firmware image through the server ("V1.1" device handler) and
// straight from the device, in one run: throughput of each, and this
// process's peak memory growth while the server hands the image on. The
// device runs in a child process of its own, so its memory is not counted.
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "plugin/protocolhandler/http/web/web_server.h"
#include "proxy_server.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kDeviceIp = "127.0.0.6";
constexpr const char* kPath = "/api/v1/device/firmware/upgrade.img";

// The device: the image file given on its command line, for any GET.
int RunDevice(const std::string& image) {
  pylora::web::ServerOptions o;
  o.ioThreads = 2;
  auto server = pylora::web::NewHttpServer(o);
  server->AddRouter("GET", kPath, [image](pylora::web::Ctx& c) { return c.SendFile(image); });
  if (server->Listen(fmt::format("{}:0", kDeviceIp))) return 2;
  std::printf("%u\n", server->BoundPort());
  std::fflush(stdout);
  benchtools::WaitForClose(STDIN_FILENO);
  return 0;
}

// One GET read to its end through `buf`, which the caller allocates outside
// the memory it measures; the body's size, 0 on failure. Only the head is
// copied out of `buf`, at most kHeadLimit bytes of it.
constexpr size_t kHeadLimit = 16 << 10;
size_t Fetch(const char* ip, uint16_t port, const std::string& extraHeaders, std::vector<char>& buf) {
  const int fd = benchtools::Connect(port, ip);
  if (fd < 0) return 0;
  const std::string request =
      fmt::format("GET {} HTTP/1.1\r\nHost: x\r\n{}Connection: close\r\n\r\n", kPath, extraHeaders);
  (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string head;
  size_t body = 0;
  bool inBody = false;
  for (ssize_t n; (n = ::recv(fd, buf.data(), buf.size(), 0)) > 0;) {
    if (inBody) {
      body += static_cast<size_t>(n);
      continue;
    }
    const size_t had = head.size();
    head.append(buf.data(), std::min(static_cast<size_t>(n), kHeadLimit));
    if (size_t end = head.find("\r\n\r\n"); end != std::string::npos) {
      inBody = true;
      body = had + static_cast<size_t>(n) - end - 4;
    } else if (head.size() >= kHeadLimit) {
      break;
    }
  }
  ::close(fd);
  return inBody && head.rfind("HTTP/1.1 200", 0) == 0 ? body : 0;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  size_t mib = 1024;
  // Eight rounds: a single round of either path varies by a third from one
  // to the next on a shared machine, so the best of two is mostly chance.
  int rounds = 8;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--device" && i + 1 < argc) return RunDevice(argv[i + 1]);
    if (a == "--mib" && i + 1 < argc) {
      mib = static_cast<size_t>(std::atol(argv[++i]));
    } else if (a == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      std::printf("firmware_bench [--mib N] [--rounds N]\n");
      return a == "--help" ? 0 : 2;
    }
  }
  const fs::path dir = fs::temp_directory_path() / fmt::format("firmware-bench-{}", getpid());
  fs::create_directories(dir);
  const size_t size = mib << 20;
  const std::string image = (dir / "upgrade.img").string();
  {
    std::ofstream out(image, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + 7);
    for (size_t i = 0; i < mib; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }

  benchtools::Child device = benchtools::SpawnSelf({"--device", image});
  if (device.pid < 0) {
    std::printf("the device did not start\n");
    return 1;
  }
  const uint16_t devicePort = device.port;
  const std::string key = fmt::format("{}:{}", kDeviceIp, devicePort);

  const uint16_t ourPort = benchtools::FreePort();
  auto loader = benchtools::StartProxyServer(dir, ourPort, 100, "{}", R"([[objects.object]]
componentID = "go.pylora.protocolhandler.http.proxy.v1_0.device"
objectName = "protocolhandler.http.proxy.v1_0.device"
)",
                                             kDeviceIp, devicePort);
  if (!loader) return 1;

  std::printf("GET %s of %zu MiB, %d alternating round(s), best of each kept\n", kPath, mib, rounds);
  double ours = 0, direct = 0;
  std::vector<double> directTimes, ourTimes;
  size_t growth = 0;
  // The client's buffer and header are this process's too: made before the
  // measured window, they do not count as the server's.
  std::vector<char> buf(1 << 20);
  const std::string keyHeader = "Device-Key: " + key + "\r\n";
  bool complete = true;
  for (int round = 0; round < rounds; ++round) {
    auto t0 = std::chrono::steady_clock::now();
    const size_t d = Fetch(kDeviceIp, devicePort, "", buf);
    const double ds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchtools::ResetPeakRss();
    const size_t before = benchtools::PeakRssBytes();
    t0 = std::chrono::steady_clock::now();
    const size_t o = Fetch("127.0.0.1", ourPort, keyHeader, buf);
    const double os = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    growth = std::max(growth, benchtools::PeakRssBytes() - before);
    complete = complete && d == size && o == size;
    std::printf("round %d: direct %.2f s (%zu bytes), through the server %.2f s (%zu bytes)\n", round + 1, ds, d, os,
                o);
    directTimes.push_back(ds);
    ourTimes.push_back(os);
    direct = std::max(direct, size / ds);
    ours = std::max(ours, size / os);
  }

  (void)loader->Stop();
  benchtools::StopChild(device);
  std::error_code ec;
  fs::current_path("/", ec);
  fs::remove_all(dir, ec);

  std::printf("\ndirect %.0f MiB/s, through the server %.0f MiB/s: ratio %.2f (goal >= 0.90)\n", direct / 1048576,
              ours / 1048576, ours / direct);
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  std::printf("median round: direct %.3f s, through the server %.3f s: ratio %.2f\n", median(directTimes),
              median(ourTimes), median(directTimes) / median(ourTimes));
  std::printf("server peak memory growth %.1f MiB (goal < 16)%s\n", growth / 1048576.0,
              complete ? "" : "; a download was INCOMPLETE");
  return complete ? 0 : 1;
}

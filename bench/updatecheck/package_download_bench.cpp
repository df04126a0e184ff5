// A published package from a loopback download host, fetched by the update
// check's download task and by libcurl alone into a file with its MD5, in
// one run: the throughput of each, and this process's peak memory growth
// while the server downloads. The host runs in a child process of its own,
// so its memory is not counted.
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_server.h"
#include "common/util/md5check/md5check.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/protocolhandler/http/web/webserver_component.h"
#include "plugin/protocolhandler/websocket/push_endpoint.h"
#include "plugin/servicehandler/updatecheck/update_check.h"
#include "support/cloudsim/cloud_host.h"
#include "vyxcbb/framework.h"
#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxloader/loader.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kPackagePath = "/pkg/Quenby_V9.9.9.bin";

// The download host: the package for any GET, until standard input closes.
int RunHost(uint64_t size) {
  cloudsim::CloudHost host;
  host.ServeFile(kPackagePath, cloudsim::FileBody::Pattern(size));
  if (!host.Start()) return 2;
  std::printf("%u\n", host.Port());
  std::fflush(stdout);
  benchtools::WaitForClose(STDIN_FILENO);
  return 0;
}

// libcurl alone: the body into a file, hashed on the way.
struct Sink {
  int fd = -1;
  pylora::Md5 md5;
  uint64_t bytes = 0;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* s = static_cast<Sink*>(user);
  size_t n = size * count;
  if (::write(s->fd, data, n) != static_cast<ssize_t>(n)) return 0;
  s->md5.Update(std::string_view(data, n));
  s->bytes += n;
  return n;
}

bool CurlAlone(const std::string& url, const std::string& file, std::string* digest, double* seconds) {
  Sink sink;
  sink.fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  auto start = Clock::now();
  CURLcode rc = curl_easy_perform(h);
  bool ok = rc == CURLE_OK && ::fdatasync(sink.fd) == 0;
  *seconds = std::chrono::duration<double>(Clock::now() - start).count();
  curl_easy_cleanup(h);
  ::close(sink.fd);
  *digest = sink.md5.HexDigest();
  return ok;
}

// The web clients' push endpoint: waits for the download's final state.
class FinalState : public vyx::Component, public pylora::WebSocket {
 public:
  static constexpr const char* kId = "go.bench.finalstate";
  FinalState() : vyx::Component(kId) {}
  vyx::Error Broadcast(std::string_view data) override {
    if (data.find("downloadProgressChange") == std::string_view::npos || data.find("\"state\":0,") != std::string_view::npos) {
      return {};
    }
    std::lock_guard lock(mu_);
    final_ = std::string(data);
    cv_.notify_all();
    return {};
  }
  std::string Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !final_.empty(); });
    return std::exchange(final_, {});
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string final_;
};

// A POST of `body` to the server; the answer's body.
std::string Post(uint16_t port, const std::string& path, const std::string& body) {
  std::string answer;
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, fmt::format("http://127.0.0.1:{}{}", port, path).c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
    static_cast<std::string*>(u)->append(d, s * n);
    return s * n;
  });
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  curl_easy_perform(h);
  curl_easy_cleanup(h);
  return answer;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t size = uint64_t{1} << 30;
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--host" && i + 1 < argc) return RunHost(std::stoull(argv[++i]));
    if (a == "--mib" && i + 1 < argc) size = std::stoull(argv[++i]) << 20;
    if (a == "--rounds" && i + 1 < argc) rounds = std::stoi(argv[++i]);
    if (a == "--help") {
      std::printf("package_download_bench [--mib N (1024)] [--rounds N (5)]\n");
      return 0;
    }
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchtools::Child host = benchtools::SpawnSelf({"--host", std::to_string(size)});
  if (host.pid < 0) {
    std::fprintf(stderr, "the download host did not start\n");
    return 1;
  }
  const std::string url = fmt::format("http://127.0.0.1:{}{}", host.port, kPackagePath);
  const fs::path dir = fs::temp_directory_path() / fmt::format("pylora-download-bench-{}", ::getpid());
  const fs::path folder = dir / "Download";
  fs::create_directories(folder);

  // The server: the update check behind the HTTP server, its description of
  // the package stored as if fetched before.
  const uint16_t port = benchtools::FreePort();
  benchtools::MakeProgramFolder(dir, fmt::format("[ServerPort]\n  HttpPort = {}\n", port));

  std::string digest;
  double curlSeconds = 0;
  const std::string curlFile = (dir / "curl.bin").string();
  if (!CurlAlone(url, curlFile, &digest, &curlSeconds)) {
    std::fprintf(stderr, "libcurl alone failed\n");
    return 1;
  }
  fs::remove(curlFile);

  vyx::RegisterFrameworkPlugins();
  pylora::RegisterDataCenterPlugin();
  pylora::RegisterWebServerPlugin();
  pylora::RegisterUpdateCheckPlugin();
  vyx::PluginInfo p{"go.bench.finalstateplugin", "1.0.0", {{FinalState::kId, "1.0.0", vyx::MakeCreator<FinalState>(), ""}}};
  (void)vyx::RegisterPlugin(p);
  pylora::updatecheck::UpdateCheckOptions o;
  o.staticHost = fmt::format("127.0.0.1:{}", host.port);  // any answer: the cloud is there
  o.downloadFolder = folder.string();
  pylora::SetUpdateCheckOptions(o);
  pylora::SetDataCenterFiles({"", (dir / "user").string()});
  const std::string stored = fmt::format(
      R"({{"cloudVersionList":[{{}},{{}},{{}},{{"productUnique":"5141","productVersion":"V9.9.9","md5":"{}","size":"{}","downloadAddress":"{}"}}]}})",
      digest, size, url);
  std::FILE* f = std::fopen((folder / "cloudVersion.json").c_str(), "w");
  std::fputs(stored.c_str(), f);
  std::fclose(f);
  auto loader = benchtools::StartLoader(benchtools::LoaderConfig(
      "", "", fmt::format(R"({{"logRootPath":"{}","taskRecover":true}})", (dir / "dumps").string()),
      R"([[objects.object]]
componentID = "go.pylora.protocolhandler.http.web.webserver"
objectName = "protocolhandler.http.web.webserver"
initParm = '{}'
[[objects.object]]
componentID = "go.bench.finalstate"
objectName = "protocolhandler.websocket.websocket"
[[objects.object]]
componentID = "go.pylora.servicehandler.updatecheck.updatecheck"
objectName = "servicehandler.updatecheck"
)"));
  if (!loader) return 1;
  auto final = std::dynamic_pointer_cast<FinalState>(vyx::FindObject(pylora::kPushEndpointObject));

  double bestServer = 1e30, bestCurl = curlSeconds;
  size_t worstGrowth = 0;
  const std::string packageFile = (folder / "Quenby_V9.9.9.bin").string();
  for (int round = 0; round < rounds; ++round) {
    if (round > 0) {
      if (!CurlAlone(url, curlFile, &digest, &curlSeconds)) return 1;
      fs::remove(curlFile);
      bestCurl = std::min(bestCurl, curlSeconds);
    }
    fs::remove(packageFile);
    benchtools::ResetPeakRss();
    const size_t base = benchtools::PeakRssBytes();
    auto start = Clock::now();
    std::string answer = Post(port, "/api/v1/pylora/firmware/download", fmt::format(R"({{"downloadAddr":"{}"}})", url));
    std::string last = final->Wait();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const size_t growth = benchtools::PeakRssBytes() > base ? benchtools::PeakRssBytes() - base : 0;
    if (last.find("\"state\":255") == std::string::npos) {
      std::fprintf(stderr, "the server's download failed: %s / %s\n", answer.c_str(), last.c_str());
      return 1;
    }
    bestServer = std::min(bestServer, seconds);
    worstGrowth = std::max(worstGrowth, growth);
    std::printf("round %d: libcurl alone %.2f s (%.0f MiB/s), server %.2f s (%.0f MiB/s), peak RSS growth %.1f MiB\n",
                round + 1, curlSeconds, static_cast<double>(size) / (1 << 20) / curlSeconds, seconds,
                static_cast<double>(size) / (1 << 20) / seconds, static_cast<double>(growth) / (1 << 20));
    std::fflush(stdout);
  }
  std::printf("package %.0f MiB: server throughput / libcurl alone = %.2f (goal >= 0.8); peak RSS growth %.1f MiB "
              "(goal < 64 MiB)\n",
              static_cast<double>(size) / (1 << 20), bestCurl / bestServer, static_cast<double>(worstGrowth) / (1 << 20));
  (void)loader->Stop();
  benchtools::StopChild(host);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}

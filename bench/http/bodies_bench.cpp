// What hostile clients and devices cost the server in memory, each figure
// beside its bound (bench/run_bodies_bench.sh):
//  - 8 clients at once POST a 99 MiB body to a route that reads it whole;
//  - one device sends 14 MiB reports while the handling of its frames is held.
// Both run once with the server's bounds and once without them. Clients and
// the device run in a child process, so their buffers stay out of the figures.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_server.h"
#include "bench_tools.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/protocolhandler/http/web/web_server.h"
#include "plugin/servicehandler/websocket/client.h"
#include "support/raw_ws_device.h"
#include "vyxcbb/framework.h"
#include "vyxcbb/vyxapi/dispatcher.h"
#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxloader/loader.h"

namespace {

using namespace std::chrono_literals;
constexpr size_t kMiB = 1024 * 1024;

// ---- bodies ------------------------------------------------------------------

constexpr int kClients = 8;
constexpr size_t kBody = 99 * kMiB;

// In the child: kClients POSTs at once, each from the one buffer; writes
// back how many were answered 200 and 503.
int PostBodies(uint16_t port, int out) {
  const std::string body(kBody, 'b');
  std::atomic<int> ok{0}, refused{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      const int fd = benchtools::Connect(port);
      if (fd < 0) return;
      const std::string head =
          fmt::format("POST /buffered HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\nConnection: close\r\n\r\n", kBody);
      bool sent = benchtools::WriteExactly(fd, head.data(), head.size());
      sent = sent && benchtools::WriteExactly(fd, body.data(), body.size());
      (void)sent;  // a refused body may be cut: the answer tells
      std::string answer(64, '\0');
      const ssize_t n = ::recv(fd, answer.data(), answer.size(), 0);
      answer.resize(n > 0 ? static_cast<size_t>(n) : 0);
      if (answer.starts_with("HTTP/1.1 200")) ++ok;
      if (answer.starts_with("HTTP/1.1 503")) ++refused;
      ::close(fd);
    });
  }
  for (auto& t : clients) t.join();
  const int counts[2] = {ok.load(), refused.load()};
  return benchtools::WriteExactly(out, counts, sizeof counts) ? 0 : 1;
}

void BodiesRound(const char* name, size_t budget) {
  pylora::web::SetBufferedBodyBudget(budget);
  pylora::web::ServerOptions o;  // as the server runs: 100 MiB bodies, a 256 KiB stream buffer
  o.bodyLimit = 100 * kMiB;
  o.readTimeout = 3s;
  auto server = pylora::web::NewHttpServer(o);
  server->AddRouter("POST", "/buffered", [](pylora::web::Ctx& c) -> vyx::Error {
    auto body = c.Body();
    if (!body.ok()) return body.error();
    return c.SendString(std::to_string(body->size()));
  });
  if (vyx::Error e = server->Listen("127.0.0.1:0")) {
    std::fprintf(stderr, "listen: %s\n", e.Text().c_str());
    return;
  }
  const uint16_t port = server->BoundPort();
  benchtools::ResetPeakRss();
  const size_t before = benchtools::CurrentRss();
  const auto start = std::chrono::steady_clock::now();
  benchtools::Forked child = benchtools::Fork([&](int, int out) { return PostBodies(port, out); });
  int counts[2] = {0, 0};
  (void)benchtools::ReadExactly(child.fromChild, counts, sizeof counts);
  benchtools::EndForked(child);
  const double took = benchtools::Ms(std::chrono::steady_clock::now() - start);
  const size_t peak = benchtools::PeakRssBytes();
  (void)server->ShutdownWithTimeout(2s);
  std::printf("%-22s %d x %zu MiB bodies: peak RSS +%zu MiB (bound: budget %s), %d answered 200, %d 503, %.0f ms\n",
              name, kClients, kBody / kMiB, (peak - before) / kMiB,
              budget == std::numeric_limits<size_t>::max() ? std::string("none").c_str()
                                                            : fmt::format("{} MiB", budget / kMiB).c_str(),
              counts[0], counts[1], took);
  std::fflush(stdout);
}

// ---- device reports ----------------------------------------------------------------

constexpr int kReports = 16;
constexpr size_t kReport = 14 * kMiB;

// Holds every device frame's event while held; counts them.
class Holder : public vyx::Component {
 public:
  static constexpr const char* kId = "go.bench.holder";
  Holder() : vyx::Component(kId) {}
  vyx::HandleResult HandleMessage(const vyx::MessagePtr& m) override {
    if (m->GetType() == vyx::EventMessage && m->GetCode() == pylora::EventDeviceWebSocketMessage) {
      std::unique_lock lock(mu_);
      ++count_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return !held_; });
    }
    return vyx::Component::HandleMessage(m);
  }
  void Hold(bool held) {
    std::lock_guard lock(mu_);
    held_ = held;
    cv_.notify_all();
  }
  bool WaitCount(int n, std::chrono::seconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return count_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  int count_ = 0;
};

void DeviceRound(const char* name, size_t inboxBytes, const std::string& dir) {
  pylora::TransportTimings t;
  t.inboxBytes = inboxBytes;
  pylora::SetTransportTimings(t);
  // The device, in a child: it tells its port, sends a small first frame,
  // then on a byte from here its reports.
  benchtools::Forked child = benchtools::Fork([](int in, int out) {
    testsupport::RawWsDevice device("127.0.0.1");
    const std::string key = device.Key();
    const uint16_t port = static_cast<uint16_t>(std::stoi(key.substr(key.find(':') + 1)));
    if (!benchtools::WriteExactly(out, &port, sizeof port)) return 1;
    if (!device.WaitOpen(10s)) return 2;
    device.SendFrames("first", 1);
    const std::string report(kReport, 'r');
    char go = 0;
    if (!benchtools::ReadExactly(in, &go, 1)) return 3;
    device.SendFrames(report, kReports);
    benchtools::WaitForClose(in);
    return 0;
  });
  uint16_t port = 0;
  if (!benchtools::ReadExactly(child.fromChild, &port, sizeof port)) return;

  const std::string objects = R"([[objects.object]]
componentID = "go.bench.holder"
objectName = "holder"
[[objects.object]]
componentID = "go.pylora.servicehandler.websocket.websocket"
objectName = "servicehandler.websocket.websocket"
)";
  auto loader = benchtools::StartLoader(benchtools::LoaderConfig(dir + "/bench.log", "ERROR", std::nullopt, objects));
  if (!loader) return;
  auto holder = std::dynamic_pointer_cast<Holder>(vyx::FindObject("holder"));
  auto events = std::dynamic_pointer_cast<vyx::EventDispatcher>(vyx::FindObject("eventDispatcher"));
  auto transport = std::dynamic_pointer_cast<pylora::Transporter>(vyx::FindObject(pylora::kTransporterObject));
  auto dc = std::dynamic_pointer_cast<pylora::DataCenter>(vyx::FindObject("datacenter"));
  if (!holder || !events || !transport || !dc || events->RegisterHandler(pylora::EventDeviceWebSocketMessage, "holder")) {
    std::fprintf(stderr, "device round: objects missing\n");
    return;
  }
  (void)dc->SetData(pylora::DataCenterMemDataDeviceAppID, std::string("bench"));
  holder->Hold(true);
  const std::string key = fmt::format("127.0.0.1:{}", port);
  if (vyx::Error e = transport->Connect(key)) {
    std::fprintf(stderr, "connect: %s\n", e.Text().c_str());
    return;
  }
  (void)holder->WaitCount(1, 10s);  // the first frame is in hand
  benchtools::ResetPeakRss();
  const size_t before = benchtools::CurrentRss();
  size_t peakInbox = 0;
  const char go = 1;
  (void)benchtools::WriteExactly(child.toChild, &go, 1);
  // Handling stays held for a while: the device sends what the server reads.
  for (const auto until = std::chrono::steady_clock::now() + 4s; std::chrono::steady_clock::now() < until;) {
    peakInbox = std::max(peakInbox, pylora::DeviceInboxBytes());
    std::this_thread::sleep_for(1ms);
  }
  const size_t peak = benchtools::PeakRssBytes();
  holder->Hold(false);
  const bool all = holder->WaitCount(1 + kReports, 120s);
  std::printf("%-22s %d x %zu MiB reports, handling held 4 s: peak RSS +%zu MiB, frames held at most %zu MiB "
              "(bound: %s)%s\n",
              name, kReports, kReport / kMiB, (peak - before) / kMiB, peakInbox / kMiB,
              inboxBytes == std::numeric_limits<size_t>::max() ? "128 frames"
                                                              : fmt::format("{} MiB", inboxBytes / kMiB).c_str(),
              all ? "" : "; not every report came");
  std::fflush(stdout);
  (void)transport->Disconnect(key);
  benchtools::EndForked(child);
  (void)loader->Stop();
  vyx::testing::ResetObjects();
}

}  // namespace

int main() {
  const std::string dir = fmt::format("/tmp/bodies_bench.{}", ::getpid());
  benchtools::MakeProgramFolder(dir);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  vyx::RegisterFrameworkPlugins();
  pylora::RegisterDataCenterPlugin();
  pylora::RegisterTransportPlugin();
  vyx::PluginInfo p{"go.bench.holderplugin", "1.0.0", {{Holder::kId, "1.0.0", vyx::MakeCreator<Holder>(), ""}}};
  (void)vyx::RegisterPlugin(p);

  BodiesRound("bodies, bounded", pylora::web::kDefaultBufferedBodyBudget);
  BodiesRound("bodies, unbounded", std::numeric_limits<size_t>::max());
  DeviceRound("reports, bounded", pylora::TransportTimings{}.inboxBytes, dir);
  DeviceRound("reports, unbounded", std::numeric_limits<size_t>::max(), dir);
  return 0;
}

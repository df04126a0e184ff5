// MQTT bridge relay: a paho publisher sends QoS 0 messages of 1 KiB to a
// topic that one bridge client subscribes; the web client's WebSocket and a
// direct paho subscriber of the same broker receive them side by side. The
// server (HTTP engine, bridge components) runs in a child process of its
// own, so that its memory is measured alone; the broker is mosquitto and the
// cloud credentials come from the tests' simulated cloud on loopback.
// Prints both delivery rates and their ratio, the relay latency (direct
// subscriber to web client) and the server's resident memory growth.
// With --silent-logins it compares instead: web clients that relay and ask
// their status, first alone, then while a quarter more clients log in
// against a cloud node that never answers; it prints both runs' p99 and
// their ratio.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mqtt/async_client.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_server.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/protocolhandler/http/web/webserver_component.h"
#include "plugin/servicehandler/mqtt/bridge/cloud_sim.h"
#include "plugin/servicehandler/mqtt/bridge/plugin.h"
#include "support/mqtt_broker.h"
#include "support/silent_server.h"
#include "support/temp_dir.h"
#include "vyxcbb/framework.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxloader/loader.h"
#include "vyxcbb/websocket/websocket.h"

namespace {

using namespace std::chrono_literals;

struct Settings {
  int messages = 20000;
  size_t size = 1024;
  bool silentLogins = false;
  int clients = 16;   // of the comparison, a quarter of them logging in against the silent node
  int rate = 1000;    // messages a second in each run of the comparison
};

int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

size_t StatusKb(pid_t pid, const char* key) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stoul(line.substr(std::string(key).size()));
  }
  return 0;
}

// ---- server process -------------------------------------------------------------

int RunServer(const std::string& authURL) {
  std::signal(SIGPIPE, SIG_IGN);
  testsupport::TempDir dir;
  const uint16_t port = benchtools::FreePort();
  benchtools::MakeProgramFolder(dir.Path(), fmt::format("[ServerPort]\n  HttpPort = {}\n", port));
  vyx::RegisterFrameworkPlugins();
  vyx::ws::RegisterWebSocketPlugin();
  pylora::RegisterDataCenterPlugin();
  pylora::RegisterWebServerPlugin();
  pylora::mqtt::RegisterMqttPlugin();
  const std::string objects = fmt::format(R"([[objects.object]]
componentID = "go.pylora.protocolhandler.http.web.webserver"
objectName = "protocolhandler.http.web.webserver"
initParm = '{{}}'
[[objects.object]]
componentID = "go.cloud.mqtt.conn"
objectName = "go.cloud.mqtt.conn.name"
initParm = '{{"authURL":"{}"}}'
[[objects.object]]
componentID = "go.cloud.mqtt.client"
objectName = "go.cloud.mqtt.client.name"
[[objects.object]]
componentID = "go.mqtt.websocketServer"
objectName = "mqtt.websocketManager"
)",
                                          authURL);
  // The shipped logging: everything from DEBUG up into a file.
  auto loader = benchtools::StartLoader(
      benchtools::LoaderConfig((dir.Path() / "pylora.log").string(), "DEBUG", std::nullopt, objects));
  if (!loader) return 1;
  std::printf("%u\n", port);
  std::fflush(stdout);
  benchtools::WaitForClose(STDIN_FILENO);
  (void)loader->Stop();
  return 0;
}

// ---- web client: a plain WebSocket client on a socket ----------------------------

class WebClient {
 public:
  bool Connect(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const std::string req = fmt::format(
        "GET /api/v1/mqtt/ws HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
        port);
    if (!WriteAll(req)) return false;
    std::string head;
    char ch;
    while (head.find("\r\n\r\n") == std::string::npos && ::read(fd_, &ch, 1) == 1) head.push_back(ch);
    return head.rfind("HTTP/1.1 101", 0) == 0;
  }

  ~WebClient() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool SendText(const std::string& text) { return SendFrame(0x1, text); }

  // Ends a Read that waits.
  void Shutdown() { ::shutdown(fd_, SHUT_RDWR); }

  // Reads frames until a text message; pings are answered on the way.
  bool Read(std::string* text) {
    for (;;) {
      uint8_t h[2];
      if (!ReadAll(h, 2)) return false;
      const int opcode = h[0] & 0x0f;
      uint64_t len = h[1] & 0x7f;
      if (len == 126) {
        uint8_t e[2];
        if (!ReadAll(e, 2)) return false;
        len = (uint64_t{e[0]} << 8) | e[1];
      } else if (len == 127) {
        uint8_t e[8];
        if (!ReadAll(e, 8)) return false;
        len = 0;
        for (uint8_t b : e) len = (len << 8) | b;
      }
      std::string payload(len, '\0');
      if (len > 0 && !ReadAll(reinterpret_cast<uint8_t*>(payload.data()), len)) return false;
      if (opcode == 0x9) {
        if (!SendFrame(0xA, payload)) return false;
      } else if (opcode == 0x8) {
        return false;
      } else if (opcode == 0x1) {
        *text = std::move(payload);
        return true;
      }
    }
  }

 private:
  bool SendFrame(int opcode, const std::string& payload) {
    std::string f;
    f.push_back(static_cast<char>(0x80 | opcode));
    if (payload.size() < 126) {
      f.push_back(static_cast<char>(0x80 | payload.size()));
    } else {
      f.push_back(static_cast<char>(0x80 | 126));
      f.push_back(static_cast<char>(payload.size() >> 8));
      f.push_back(static_cast<char>(payload.size() & 0xff));
    }
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    f.append(mask, 4);
    for (size_t i = 0; i < payload.size(); ++i) f.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
    std::lock_guard lock(writeMu_);
    return WriteAll(f);
  }
  bool WriteAll(const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
      ssize_t n = ::write(fd_, data.data() + off, data.size() - off);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }
  bool ReadAll(uint8_t* p, size_t n) {
    while (n > 0) {
      ssize_t r = ::read(fd_, p, n);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }

  int fd_ = -1;
  std::mutex writeMu_;
};

// "i" and "t" of a payload {"i":..,"t":..,"pad":".."} inside a text.
bool Stamp(const std::string& text, size_t* index, int64_t* sent) {
  const size_t i = text.find("\"i\":");
  const size_t t = text.find("\"t\":", i == std::string::npos ? 0 : i);
  if (i == std::string::npos || t == std::string::npos) return false;
  *index = std::strtoull(text.c_str() + i + 4, nullptr, 10);
  *sent = std::strtoll(text.c_str() + t + 4, nullptr, 10);
  return true;
}

struct Arrivals {
  explicit Arrivals(int n) : at(static_cast<size_t>(n), 0) {}
  void Mark(size_t index) {
    if (index >= at.size()) return;
    at[index] = NowNs();
    ++count;
    last = at[index];
  }
  std::vector<int64_t> at;  // 0: not received
  std::atomic<int> count{0};
  std::atomic<int64_t> last{0};
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

int Run(const Settings& s) {
  testsupport::MosquittoBroker::Options brokerOptions;
  // A slow subscriber is slowed down, never dropped from: the rates compare deliveries.
  brokerOptions.extraConfig = "max_queued_messages 0\n";
  testsupport::MosquittoBroker broker(brokerOptions);
  if (!broker.Start()) {
    std::fprintf(stderr, "mosquitto did not start\n");
    return 1;
  }
  mqtttest::CloudSim cloud;
  mqtttest::SimNode node;
  node.identity = "node-main";
  node.key = mqtttest::TestKey::Rsa(2048);
  node.username = broker.User();
  node.password = broker.Password();
  node.url = broker.Url();
  cloud.SetNodes(node);

  benchtools::Child server = benchtools::SpawnSelf({"--server", cloud.KeysUrl()});
  if (server.pid <= 0) {
    std::fprintf(stderr, "server did not start\n");
    return 1;
  }
  const std::string topic = "bench/SN-0001/down";
  WebClient web;
  if (!web.Connect(server.port)) {
    std::fprintf(stderr, "no WebSocket\n");
    return 1;
  }
  web.SendText(fmt::format(
      R"({{"type":1,"code":100,"clientId":"bench","requestId":1,"data":{{"ClientId":"bench","SN":"SN-0001","ModelID":1,)"
      R"("Node":"node-main","Topics":[{{"Topic":"{}","QoS":0}}]}}}})",
      topic));
  std::string text;
  while (web.Read(&text) && text.find(R"("type":2)") == std::string::npos) {
  }
  if (text.find(R"("ErrorCode":0)") == std::string::npos) {
    std::fprintf(stderr, "init failed: %s\n", text.c_str());
    return 1;
  }

  Arrivals viaBridge(s.messages), direct(s.messages);
  std::vector<int64_t> sentAt(static_cast<size_t>(s.messages), 0);
  std::thread reader([&] {
    std::string m;
    size_t index;
    int64_t sent;
    while (viaBridge.count < s.messages && web.Read(&m)) {
      if (Stamp(m, &index, &sent)) viaBridge.Mark(index);
    }
  });

  auto connectOptions = [&] {
    mqtt::connect_options o;
    o.set_user_name(broker.User());
    o.set_password(broker.Password());
    o.set_clean_session(true);
    return o;
  };
  mqtt::async_client subscriber(broker.Url(), "bench-direct", nullptr);
  subscriber.set_message_callback([&](mqtt::const_message_ptr msg) {
    size_t index;
    int64_t sent;
    if (Stamp(msg->get_payload_str(), &index, &sent)) direct.Mark(index);
  });
  subscriber.connect(connectOptions())->wait();
  subscriber.subscribe(topic, 0)->wait();
  mqtt::async_client publisher(broker.Url(), "bench-publisher", nullptr);
  publisher.connect(connectOptions())->wait();

  const size_t baseline = StatusKb(server.pid, "VmRSS:");
  std::ofstream(fmt::format("/proc/{}/clear_refs", server.pid)) << "5";  // peak := now
  constexpr size_t kWindow = 64;
  std::deque<mqtt::delivery_token_ptr> inFlight;
  const int64_t start = NowNs();
  for (int i = 0; i < s.messages; ++i) {
    sentAt[static_cast<size_t>(i)] = NowNs();
    std::string payload = fmt::format(R"({{"i":{},"t":{},"pad":")", i, sentAt[static_cast<size_t>(i)]);
    payload.append(s.size > payload.size() + 2 ? s.size - payload.size() - 2 : 0, 'x');
    payload += "\"}";
    // Paho buffers a bounded number of publications: the oldest is waited for.
    inFlight.push_back(publisher.publish(topic, payload.data(), payload.size(), 0, false));
    if (inFlight.size() > kWindow) {
      inFlight.front()->wait();
      inFlight.pop_front();
    }
  }
  for (auto& token : inFlight) token->wait();
  const int64_t published = NowNs();
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while ((viaBridge.count < s.messages || direct.count < s.messages) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  const size_t peak = StatusKb(server.pid, "VmHWM:");

  const double publishSeconds = static_cast<double>(published - start) / 1e9;
  const double bridgeSeconds = static_cast<double>(viaBridge.last - start) / 1e9;
  const double directSeconds = static_cast<double>(direct.last - start) / 1e9;
  const double bridgeRate = viaBridge.count / bridgeSeconds;
  const double directRate = direct.count / directSeconds;
  std::vector<double> relay, endToEnd;
  for (size_t i = 0; i < sentAt.size(); ++i) {
    if (viaBridge.at[i] == 0) continue;
    endToEnd.push_back(static_cast<double>(viaBridge.at[i] - sentAt[i]) / 1e6);
    if (direct.at[i] != 0) relay.push_back(static_cast<double>(viaBridge.at[i] - direct.at[i]) / 1e6);
  }
  std::printf("published %d messages of %zu bytes (QoS 0) in %.3f s\n", s.messages, s.size, publishSeconds);
  std::printf("direct subscriber: %d received, %.0f msg/s\n", direct.count.load(), directRate);
  std::printf("bridge web client: %d received, %.0f msg/s\n", viaBridge.count.load(), bridgeRate);
  std::printf("delivery rate bridge/direct: %.2f (goal >= 0.80)\n", bridgeRate / directRate);
  std::printf("relay latency (direct subscriber -> web client): p50 %.1f ms, p99 %.1f ms\n", Percentile(relay, 0.5),
              Percentile(relay, 0.99));
  std::printf("publish -> web client: p50 %.1f ms, p99 %.1f ms\n", Percentile(endToEnd, 0.5),
              Percentile(endToEnd, 0.99));
  std::printf("server RSS: %.1f MB before, peak %.1f MB, growth %.1f MB (goal < 50 MB)\n", baseline / 1024.0,
              peak / 1024.0, (static_cast<double>(peak) - static_cast<double>(baseline)) / 1024.0);
  std::fflush(stdout);

  publisher.disconnect()->wait();
  subscriber.disconnect()->wait();
  benchtools::StopChild(server);
  reader.join();  // the server's end closed its socket
  return 0;
}

// ---- comparison: logins against a silent cloud beside busy clients -----------

// A web client read by a thread of its own: relayed messages are timed from
// their publication, one command at a time is asked and its reply handed back.
class Peer {
 public:
  explicit Peer(std::string id) : id_(std::move(id)) {}
  ~Peer() {
    web_.Shutdown();
    if (reader_.joinable()) reader_.join();
  }

  bool Start(uint16_t port) {
    if (!web_.Connect(port)) return false;
    reader_ = std::thread([this] { ReadAll(); });
    return true;
  }

  // Sends the command and waits for its reply; none when it did not come in time.
  std::optional<std::string> Ask(int code, const std::string& data, std::chrono::seconds timeout) {
    std::unique_lock lock(mu_);
    const int64_t id = ++lastId_;
    reply_.reset();
    lock.unlock();
    web_.SendText(fmt::format(R"({{"type":1,"code":{},"clientId":"{}","requestId":{}{}}})", code, id_, id,
                              data.empty() ? "" : ",\"data\":" + data));
    lock.lock();
    if (!cv_.wait_for(lock, timeout, [&] { return reply_.has_value(); })) return std::nullopt;
    return std::move(*reply_);
  }

  std::string InitData(const std::string& node, const std::string& topic) const {
    return fmt::format(
        R"({{"ClientId":"{0}","SN":"SN-{0}","ModelID":1,"Node":"{1}","Topics":[{{"Topic":"{2}","QoS":0}}]}})", id_,
        node, topic);
  }

  // Relay latencies in milliseconds since the last call.
  std::vector<double> TakeRelays() {
    std::lock_guard lock(mu_);
    return std::exchange(relays_, {});
  }

 private:
  void ReadAll() {
    std::string text;
    while (web_.Read(&text)) {
      size_t index;
      int64_t sent;
      if (text.find(R"("type":4)") != std::string::npos && Stamp(text, &index, &sent)) {
        const double ms = static_cast<double>(NowNs() - sent) / 1e6;
        std::lock_guard lock(mu_);
        relays_.push_back(ms);
        continue;
      }
      if (text.find(R"("type":2)") == std::string::npos) continue;
      std::lock_guard lock(mu_);
      // A late reply to an earlier command is not this one's.
      if (text.find(fmt::format(R"("requestId":{},)", lastId_)) == std::string::npos) continue;
      reply_ = std::move(text);
      cv_.notify_all();
    }
  }

  const std::string id_;
  WebClient web_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t lastId_ = 0;
  std::optional<std::string> reply_;
  std::vector<double> relays_;
};

struct RunResult {
  std::vector<double> relay;    // ms, publication to web client, every busy client
  std::vector<double> command;  // ms, status command round trip
  int missingStatus = 0;        // commands not answered within 30 s
  int loginsEnded = 0;          // silent logins answered (failed) during the run
};

RunResult MeasureRun(mqtt::async_client& publisher, const std::string& topic, std::vector<std::unique_ptr<Peer>>& busy,
                     std::vector<std::unique_ptr<Peer>>& silent, const Settings& s) {
  RunResult r;
  for (auto& p : busy) (void)p->TakeRelays();
  std::atomic<bool> running{true};
  std::mutex resultMu;
  std::vector<std::thread> drivers;
  for (auto& p : busy) {
    drivers.emplace_back([&, peer = p.get()] {
      while (running) {
        const int64_t start = NowNs();
        const bool answered = peer->Ask(101, "", 30s).has_value();
        const double ms = static_cast<double>(NowNs() - start) / 1e6;
        {
          std::lock_guard lock(resultMu);
          if (answered) {
            r.command.push_back(ms);
          } else {
            ++r.missingStatus;
          }
        }
        std::this_thread::sleep_for(10ms);
      }
    });
  }
  for (auto& p : silent) {
    // Each logs in again as soon as its login failed.
    drivers.emplace_back([&, peer = p.get()] {
      while (running) {
        if (peer->Ask(100, peer->InitData("node-silent", "bench/silent"), 60s)) {
          std::lock_guard lock(resultMu);
          ++r.loginsEnded;
        }
      }
    });
  }

  constexpr size_t kWindow = 64;
  std::deque<mqtt::delivery_token_ptr> inFlight;
  const int64_t start = NowNs();
  const int64_t period = 1'000'000'000 / std::max(1, s.rate);
  for (int i = 0; i < s.messages; ++i) {
    const int64_t due = start + period * i;
    if (const int64_t wait = due - NowNs(); wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
    std::string payload = fmt::format(R"({{"i":{},"t":{},"pad":")", i, NowNs());
    payload.append(s.size > payload.size() + 2 ? s.size - payload.size() - 2 : 0, 'x');
    payload += "\"}";
    inFlight.push_back(publisher.publish(topic, payload.data(), payload.size(), 0, false));
    if (inFlight.size() > kWindow) {
      inFlight.front()->wait();
      inFlight.pop_front();
    }
  }
  for (auto& token : inFlight) token->wait();
  const size_t expected = static_cast<size_t>(s.messages) * busy.size();
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    for (auto& p : busy) {
      auto got = p->TakeRelays();
      r.relay.insert(r.relay.end(), got.begin(), got.end());
    }
    if (r.relay.size() >= expected) break;
    std::this_thread::sleep_for(20ms);
  }
  running = false;
  for (auto& t : drivers) t.join();
  return r;
}

void PrintRun(const char* name, const RunResult& r, size_t expected) {
  std::printf("%s: relay %zu of %zu, p50 %.1f ms, p99 %.1f ms; status %zu answered (%d not within 30 s), "
              "p50 %.1f ms, p99 %.1f ms; silent logins ended %d\n",
              name, r.relay.size(), expected, Percentile(r.relay, 0.5), Percentile(r.relay, 0.99), r.command.size(),
              r.missingStatus, Percentile(r.command, 0.5), Percentile(r.command, 0.99), r.loginsEnded);
}

int RunSilentComparison(const Settings& s) {
  const int silentCount = std::max(1, s.clients / 4);
  const int busyCount = std::max(1, s.clients - silentCount);
  testsupport::MosquittoBroker::Options brokerOptions;
  brokerOptions.extraConfig = "max_queued_messages 0\n";
  testsupport::MosquittoBroker broker(brokerOptions);
  if (!broker.Start()) {
    std::fprintf(stderr, "mosquitto did not start\n");
    return 1;
  }
  // The silent node's authorisation address accepts and never answers.
  testsupport::SilentServer silentCloud;
  mqtttest::CloudSim cloud;
  mqtttest::SimNode node;
  node.identity = "node-main";
  node.key = mqtttest::TestKey::Rsa(2048);
  node.username = broker.User();
  node.password = broker.Password();
  node.url = broker.Url();
  mqtttest::SimNode silentNode = node;
  silentNode.identity = "node-silent";
  silentNode.authUrl = fmt::format("http://127.0.0.1:{}/auth", silentCloud.Port());
  cloud.SetNodes(node, {silentNode});

  benchtools::Child server = benchtools::SpawnSelf({"--server", cloud.KeysUrl()});
  if (server.pid <= 0) {
    std::fprintf(stderr, "server did not start\n");
    return 1;
  }
  const std::string topic = "bench/all/down";
  std::vector<std::unique_ptr<Peer>> busy, silent;
  for (int i = 0; i < busyCount; ++i) {
    busy.push_back(std::make_unique<Peer>(fmt::format("busy-{}", i)));
    if (!busy.back()->Start(server.port)) {
      std::fprintf(stderr, "no WebSocket\n");
      return 1;
    }
    auto reply = busy.back()->Ask(100, busy.back()->InitData("node-main", topic), 60s);
    if (!reply || reply->find(R"("ErrorCode":0)") == std::string::npos) {
      std::fprintf(stderr, "init failed: %s\n", reply ? reply->c_str() : "no reply");
      return 1;
    }
  }
  auto connectOptions = [&] {
    mqtt::connect_options o;
    o.set_user_name(broker.User());
    o.set_password(broker.Password());
    o.set_clean_session(true);
    return o;
  };
  mqtt::async_client publisher(broker.Url(), "bench-publisher", nullptr);
  publisher.connect(connectOptions())->wait();

  const size_t expected = static_cast<size_t>(s.messages) * busy.size();
  std::printf("%d busy web clients (relay %d messages of %zu bytes at %d/s, status commands one at a time each); "
              "%d more log in against a silent cloud node in the second run\n",
              busyCount, s.messages, s.size, s.rate, silentCount);
  const RunResult alone = MeasureRun(publisher, topic, busy, silent, s);
  PrintRun("without silent logins", alone, expected);
  for (int i = 0; i < silentCount; ++i) {
    silent.push_back(std::make_unique<Peer>(fmt::format("silent-{}", i)));
    if (!silent.back()->Start(server.port)) {
      std::fprintf(stderr, "no WebSocket\n");
      return 1;
    }
  }
  const RunResult beside = MeasureRun(publisher, topic, busy, silent, s);
  PrintRun("with silent logins   ", beside, expected);
  std::printf("busy clients' p99 with/without silent logins: relay %.2f, status %.2f (goal <= 1.20)\n",
              Percentile(beside.relay, 0.99) / Percentile(alone.relay, 0.99),
              Percentile(beside.command, 0.99) / Percentile(alone.command, 0.99));
  std::fflush(stdout);

  publisher.disconnect()->wait();
  busy.clear();
  silent.clear();
  benchtools::StopChild(server);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  Settings s;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--server" && i + 1 < argc) return RunServer(argv[++i]);
    if (a == "--messages" && i + 1 < argc) {
      s.messages = std::atoi(argv[++i]);
    } else if (a == "--size" && i + 1 < argc) {
      s.size = static_cast<size_t>(std::atoi(argv[++i]));
    } else if (a == "--silent-logins") {
      s.silentLogins = true;
    } else if (a == "--clients" && i + 1 < argc) {
      s.clients = std::max(2, std::atoi(argv[++i]));
    } else if (a == "--rate" && i + 1 < argc) {
      s.rate = std::max(1, std::atoi(argv[++i]));
    } else {
      std::printf("mqtt_bench [--messages N] [--size BYTES] [--silent-logins [--clients N] [--rate MSG_PER_S]]\n");
      return a == "--help" ? 0 : 2;
    }
  }
  if (s.size < 64) s.size = 64;
  return s.silentLogins ? RunSilentComparison(s) : Run(s);
}

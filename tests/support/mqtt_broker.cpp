#include "support/mqtt_broker.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>
#include "support/free_port.h"
#include "support/wait.h"

namespace testsupport {

namespace {

constexpr const char* kBroker = "/usr/sbin/mosquitto";
constexpr const char* kPasswd = "/usr/bin/mosquitto_passwd";
constexpr const char* kSub = "/usr/bin/mosquitto_sub";
// mosquitto_sub flushes its output only after a message: line buffering
// shows the subscription as soon as it is confirmed.
constexpr const char* kStdbuf = "/usr/bin/stdbuf";
constexpr const char* kPub = "/usr/bin/mosquitto_pub";

// A connect that cannot block: a listener whose backlog is full drops the
// SYN, and a plain connect would then wait minutes.
bool Accepts(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (!ok && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    ok = ::poll(&p, 1, 200) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
  }
  ::close(fd);
  return ok;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

ChildProcess::Options Run(std::vector<std::string> args, std::string out = "/dev/null", std::string err = "/dev/null") {
  ChildProcess::Options o;
  o.args = std::move(args);
  o.stdoutPath = std::move(out);
  o.stderrPath = std::move(err);
  return o;
}

}  // namespace

MosquittoBroker::MosquittoBroker() : MosquittoBroker(Options{}) {}

MosquittoBroker::MosquittoBroker(Options options) : options_(std::move(options)) {
  ChildProcess passwd(kPasswd, Run({"-b", "-c", dir_ / "passwd", options_.user, options_.password}));
  (void)passwd.Wait(std::chrono::seconds(10));
  WriteText(dir_.Path() / "mosquitto.conf", "");
}

bool MosquittoBroker::Start() {
  if (process_) return true;
  // Another test may take the port between our probe and the broker's bind:
  // the first start tries a few; a restart keeps its port.
  const bool first = port_ == 0;
  for (int attempt = 0; attempt < (first ? 5 : 1); ++attempt) {
    if (first) port_ = FreePort();
    WriteText(dir_.Path() / "mosquitto.conf",
              "listener " + std::to_string(port_) + " 127.0.0.1\nallow_anonymous false\npassword_file " +
                  (dir_ / "passwd") + "\nuser root\npersistence false\n" + options_.extraConfig);
    process_ = std::make_unique<ChildProcess>(
        kBroker, Run({"-c", dir_ / "mosquitto.conf"}, dir_ / "broker.log", dir_ / "broker.err"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (process_->Wait(std::chrono::milliseconds(0))) break;  // ended: the port was taken
      if (Accepts(port_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    process_.reset();
  }
  return false;
}

void MosquittoBroker::Stop() {
  if (!process_) return;
  process_->Signal(SIGTERM);
  if (!process_->Wait(std::chrono::seconds(10))) process_->Signal(SIGKILL);
  (void)process_->Wait(std::chrono::seconds(10));
  process_.reset();
}

std::string MosquittoBroker::Log() const { return ReadText(dir_.Path() / "broker.log") + ReadText(dir_.Path() / "broker.err"); }

MqttWitness::MqttWitness(const MosquittoBroker& broker, const std::string& filter) {
  process_ = std::make_unique<ChildProcess>(
      kStdbuf, Run({"-oL", kSub, "-d", "-h", "127.0.0.1", "-p", std::to_string(broker.Port()), "-u", broker.User(), "-P",
                 broker.Password(), "-t", filter, "-v"},
                dir_ / "out", dir_ / "err"));
}

bool MqttWitness::WaitSubscribed(std::chrono::milliseconds timeout) {
  return testsupport::WaitFor([&] { return ReadText(dir_.Path() / "out").find("Subscribed (mid:") != std::string::npos; },
                  timeout);
}

std::vector<std::string> MqttWitness::Messages() const {
  std::vector<std::string> out;
  for (const std::string& line : Lines(ReadText(dir_.Path() / "out"))) {
    if (line.rfind("Client ", 0) == 0 || line.rfind("Subscribed ", 0) == 0) continue;
    out.push_back(line);
  }
  return out;
}

bool MqttWitness::WaitFor(const std::string& line, std::chrono::milliseconds timeout) const {
  return testsupport::WaitFor(
      [&] {
        auto m = Messages();
        return std::find(m.begin(), m.end(), line) != m.end();
      },
      timeout);
}

bool MqttPublish(const MosquittoBroker& broker, const std::string& topic, const std::string& payload, int qos) {
  ChildProcess pub(kPub, Run({"-h", "127.0.0.1", "-p", std::to_string(broker.Port()), "-u", broker.User(), "-P",
                              broker.Password(), "-q", std::to_string(qos), "-t", topic, "-m", payload}));
  auto status = pub.Wait(std::chrono::seconds(10));
  return status && *status == 0;
}

}  // namespace testsupport

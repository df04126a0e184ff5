// The simulated device's scripts, records and announcements. Its socket and
// connections live in sim_http.cpp and sim_channel*.cpp, the units that
// include Beast.
#include "support/devicesim/sim_device.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "support/devicesim/sim_device_state.h"

namespace devicesim {

namespace {

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::shared_ptr<SimChannel> SimDevice::State::LatestChannel() {
  std::lock_guard lock(mu);
  for (auto it = wsSessions.rbegin(); it != wsSessions.rend(); ++it) {
    if (auto s = it->lock(); s && s->Recorded()) return s;
  }
  return nullptr;
}

Answer Answer::Json(std::string body, int status) {
  Answer a;
  a.status = status;
  a.headers = {{"Content-Type", "application/json"}};
  a.body = std::move(body);
  return a;
}

Answer Answer::Envelope(int64_t code, std::string_view message, std::string_view data, int status) {
  return Json(fmt::format(R"({{"code":{},"message":{},"data":{}}})", code, JsonString(message), data), status);
}

Answer Answer::Text(std::string body, int status) {
  Answer a;
  a.status = status;
  a.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  a.body = std::move(body);
  return a;
}

Answer Answer::Held() {
  Answer a;
  a.hold = true;
  return a;
}

Answer Answer::Slow(std::chrono::milliseconds delay) {
  Answer a;
  a.delay = delay;
  return a;
}

Answer Answer::CutShort(std::string first, uint64_t length) {
  Answer a;
  a.body = std::move(first);
  a.announcedLength = length;
  return a;
}

std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualsIgnoreCase(k, name)) return v;
  }
  return std::nullopt;
}

SimDevice::SimDevice(Options options) : state_(std::make_shared<State>()) { state_->options = std::move(options); }

SimDevice::~SimDevice() { Stop(); }

vyx::Error SimDevice::Start() {
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = false;
  }
  return Listen(state_);
}

void SimDevice::Stop() {
  std::vector<std::weak_ptr<SimConnection>> sessions;
  std::vector<std::weak_ptr<SimChannel>> channels;
  std::shared_ptr<SimListener> listener;
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
    sessions.swap(state_->sessions);
    channels.swap(state_->wsSessions);
    state_->hangingSessions.clear();
    listener = std::move(state_->listener);
  }
  state_->changed.notify_all();
  if (listener) listener->Close();
  for (auto& w : sessions) {
    if (auto s = w.lock()) s->Close();
  }
  for (auto& w : channels) {
    if (auto s = w.lock()) s->Drop();
  }
  // Waiting answers hold the state, not this object; let them go first.
  std::unique_lock lock(state_->mu);
  state_->changed.wait(lock, [&] { return state_->jobs == 0; });
}

const std::string& SimDevice::Ip() const { return state_->options.ip; }
uint16_t SimDevice::Port() const { return state_->port; }
std::string SimDevice::Key() const { return fmt::format("{}:{}", state_->options.ip, state_->port); }

void SimDevice::On(std::string method, std::string path, Answer answer) {
  std::lock_guard lock(state_->mu);
  state_->answers[{std::move(method), std::move(path)}] = std::move(answer);
}

void SimDevice::Handle(std::string method, std::string path, Handler handler, bool keepBody) {
  std::lock_guard lock(state_->mu);
  state_->handlers[{std::move(method), std::move(path)}] = State::HandlerEntry{std::move(handler), keepBody};
}

void SimDevice::SetBodyLimit(uint64_t bytes) { state_->bodyLimit.store(bytes); }

void SimDevice::ReleaseHeld() {
  {
    std::lock_guard lock(state_->mu);
    ++state_->releases;
  }
  state_->changed.notify_all();
}

int SimDevice::Held() const {
  std::lock_guard lock(state_->mu);
  return state_->held;
}

bool SimDevice::WaitHeld(int count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mu);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->held >= count; });
}

std::vector<RecordedRequest> SimDevice::Requests() const {
  std::lock_guard lock(state_->mu);
  return state_->requests;
}

std::optional<RecordedRequest> SimDevice::WaitForRequest(std::string_view method, std::string_view path,
                                                         std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mu);
  std::optional<RecordedRequest> found;
  state_->changed.wait_for(lock, timeout, [&] {
    for (const RecordedRequest& r : state_->requests) {
      if (r.method == method && r.path == path) {
        found = r;
        return true;
      }
    }
    return false;
  });
  return found;
}

void SimDevice::ServeDiscovery(const Identity& id) {
  {
    std::lock_guard lock(state_->mu);
    state_->identity = id;
  }
  On("GET", "/api/v1/device/discovery", Answer::Envelope(0, "ok", "true"));
  On("GET", "/api/v1/device/hw",
     Answer::Envelope(0, "ok",
                      fmt::format(R"({{"name":{},"customName":{},"modelID":{},"sn":{},"mac":{},"hwVersion":{},)"
                                  R"("deviceWorkMode":{}}})",
                                  JsonString(id.name), JsonString(id.customName), id.modelID, JsonString(id.sn),
                                  JsonString(id.mac), JsonString(id.hwVersion), id.workMode)));
  On("GET", "/api/protocol/version",
     Answer::Envelope(0, "ok", fmt::format(R"({{"protocolVersion":{}}})", JsonString(id.protocolVersion))));
  On("GET", "/api/capability/version",
     Answer::Envelope(0, "ok", fmt::format(R"({{"CapabilityVersion":{}}})", JsonString(id.capabilityVersion))));
  On("GET", "/api/v1/device/screen",
     Answer::Envelope(0, "ok", fmt::format(R"({{"screenUUID":{},"screenName":{}}})", JsonString(id.screenUUID),
                                           JsonString(id.screenName))));
}

const Identity& SimDevice::DeviceIdentity() const { return state_->identity; }

void SimDevice::SetChannel(ChannelOptions options) {
  {
    std::lock_guard lock(state_->mu);
    state_->channel = options;
  }
  if (auto s = state_->LatestChannel()) s->SetPingInterval(options.pingInterval);
}

void SimDevice::SetPingInterval(std::chrono::milliseconds interval) {
  {
    std::lock_guard lock(state_->mu);
    state_->channel.pingInterval = interval;
  }
  if (auto s = state_->LatestChannel()) s->SetPingInterval(interval);
}

int SimDevice::ChannelsOpened() const {
  std::lock_guard lock(state_->mu);
  return static_cast<int>(state_->channels.size());
}

bool SimDevice::ChannelOpen() const {
  std::lock_guard lock(state_->mu);
  return !state_->channels.empty() && state_->channels.back()->open;
}

bool SimDevice::WaitChannels(int count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mu);
  return state_->changed.wait_for(lock, timeout, [&] { return static_cast<int>(state_->channels.size()) >= count; });
}

bool SimDevice::WaitChannelClosed(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mu);
  return state_->changed.wait_for(lock, timeout,
                                  [&] { return !state_->channels.empty() && !state_->channels.back()->open; });
}

int SimDevice::HangingHandshakes() const {
  std::lock_guard lock(state_->mu);
  return state_->hanging;
}

std::vector<std::string> SimDevice::Frames() const {
  std::lock_guard lock(state_->mu);
  return state_->channels.empty() ? std::vector<std::string>{} : state_->channels.back()->frames;
}

bool SimDevice::WaitFrames(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mu);
  return state_->changed.wait_for(
      lock, timeout, [&] { return !state_->channels.empty() && state_->channels.back()->frames.size() >= count; });
}

std::string SimDevice::ChannelPeer() const {
  std::lock_guard lock(state_->mu);
  return state_->channels.empty() ? std::string() : state_->channels.back()->peer;
}

vyx::Error SimDevice::SendFrame(std::string text) {
  std::shared_ptr<SimChannel> s = state_->LatestChannel();
  if (!s || !ChannelOpen()) return vyx::Error::New("no open channel");
  s->Send(std::move(text));
  return {};
}

void SimDevice::CloseChannel(uint16_t code, std::string reason) {
  if (auto s = state_->LatestChannel()) s->CloseWith(code, std::move(reason));
}

void SimDevice::DropChannel() {
  if (auto s = state_->LatestChannel()) s->Drop();
}

std::string SimDevice::AnnouncementText() const {
  std::string mac;
  {
    std::lock_guard lock(state_->mu);
    mac = state_->identity.mac;
  }
  return fmt::format(R"({{"data":[{{"apiPort":"{}","mac":{},"authType":0}}]}})", Port(), JsonString(mac));
}

vyx::Error SimDevice::Announce(uint16_t port, const std::string& to) const {
  return SendUdp(Ip(), AnnouncementText(), to, port, false);
}

vyx::Error SimDevice::AnnounceMulticast(uint16_t port) const {
  return SendUdp(Ip(), AnnouncementText(), kDiscoveryGroup, port, true);
}

vyx::Error SimDevice::SendDatagram(std::string_view text, const std::string& to, uint16_t port, bool multicast) const {
  return SendUdp(Ip(), text, to, port, multicast);
}

vyx::Error SendUdp(const std::string& fromIp, std::string_view text, const std::string& to, uint16_t port,
                   bool multicast) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return vyx::Error::New(fmt::format("socket: {}", std::strerror(errno)));
  auto fail = [&](std::string_view what) {
    vyx::Error e = vyx::Error::New(fmt::format("{}: {}", what, std::strerror(errno)));
    ::close(fd);
    return e;
  };
  sockaddr_in from{};
  from.sin_family = AF_INET;
  if (::inet_pton(AF_INET, fromIp.c_str(), &from.sin_addr) != 1) return fail("source address");
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return fail("bind");
  if (multicast) {
    in_addr lo{};
    lo.s_addr = htonl(INADDR_LOOPBACK);
    unsigned char loop = 1, ttl = 0;  // a TTL of 0 keeps the datagram on this host
    if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo) != 0) return fail("IP_MULTICAST_IF");
    if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0) return fail("IP_MULTICAST_LOOP");
    if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0) return fail("IP_MULTICAST_TTL");
  }
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(port);
  if (::inet_pton(AF_INET, to.c_str(), &dst.sin_addr) != 1) return fail("destination address");
  // Nothing outside this host is ever a target.
  uint32_t d = ntohl(dst.sin_addr.s_addr);
  if (!multicast && (d >> 24) != 127) {
    ::close(fd);
    return vyx::Error::New("announcements go to 127.0.0.0/8 only");
  }
  if (::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&dst), sizeof dst) < 0) return fail("sendto");
  ::close(fd);
  return {};
}

}  // namespace devicesim

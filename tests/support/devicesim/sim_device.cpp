#include "support/devicesim/sim_device.h"

#include <cctype>

#include <fmt/format.h>

#include "plugin/protocolhandler/http/web/web_server.h"

namespace devicesim {

namespace {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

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

std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualsIgnoreCase(k, name)) return v;
  }
  return std::nullopt;
}

SimDevice::SimDevice(Options options) : options_(std::move(options)) {}

SimDevice::~SimDevice() { Stop(); }

vyx::Error SimDevice::Start() {
  {
    std::lock_guard lock(mu_);
    stopping_ = false;
  }
  pylora::web::ServerOptions o;
  o.shutdownGrace = std::chrono::milliseconds(2000);
  server_ = pylora::web::NewHttpServer(o);
  server_->AddRouter("", "/*", pylora::web::Handlers([this](pylora::web::Ctx& ctx) { return Handle(ctx); }));
  if (vyx::Error e = server_->Listen(fmt::format("{}:{}", options_.ip, options_.port))) {
    server_.reset();
    return e;
  }
  port_ = server_->BoundPort();
  return {};
}

void SimDevice::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (server_) {
    (void)server_->ShutdownWithTimeout(std::chrono::milliseconds(2000));
    server_.reset();
  }
}

std::string SimDevice::Key() const { return fmt::format("{}:{}", options_.ip, port_); }

void SimDevice::On(std::string method, std::string path, Answer answer) {
  std::lock_guard lock(mu_);
  answers_[{std::move(method), std::move(path)}] = std::move(answer);
}

void SimDevice::ReleaseHeld() {
  {
    std::lock_guard lock(mu_);
    ++releases_;
  }
  changed_.notify_all();
}

int SimDevice::Held() const {
  std::lock_guard lock(mu_);
  return held_;
}

bool SimDevice::WaitHeld(int count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return held_ >= count; });
}

std::vector<RecordedRequest> SimDevice::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::optional<RecordedRequest> SimDevice::WaitForRequest(std::string_view method, std::string_view path,
                                                         std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  std::optional<RecordedRequest> found;
  changed_.wait_for(lock, timeout, [&] {
    for (const RecordedRequest& r : requests_) {
      if (r.method == method && r.path == path) {
        found = r;
        return true;
      }
    }
    return false;
  });
  return found;
}

vyx::Error SimDevice::Handle(pylora::web::Ctx& ctx) {
  RecordedRequest r;
  r.method = ctx.Method();
  r.target = ctx.OriginalUrl();
  r.path = ctx.Path();
  r.headers = ctx.RequestHeaders().Fields();
  r.body = ctx.RawBody();
  r.remote = fmt::format("{}:{}", ctx.Ip(), ctx.Port());

  Answer answer = Answer::Text("404 page not found", 404);
  {
    std::unique_lock lock(mu_);
    if (auto it = answers_.find({r.method, r.path}); it != answers_.end()) answer = it->second;
    requests_.push_back(std::move(r));
    changed_.notify_all();
    if (answer.delay.count() > 0) {
      changed_.wait_for(lock, answer.delay, [&] { return stopping_; });
    }
    if (answer.hold) {
      uint64_t seen = releases_;
      ++held_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return stopping_ || releases_ != seen; });
      --held_;
    }
  }
  ctx.Status(answer.status);
  for (const auto& [k, v] : answer.headers) ctx.MutableResponseHeaders().Add(k, v);
  return ctx.Send(std::move(answer.body));
}

}  // namespace devicesim

#include "plugin/protocolhandler/http/web/webserver_component.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "bootstrap/config/program_path.h"
#include "plugin/protocolhandler/http/web/middleware.h"
#include "tandrel/common/logfacade.h"
#include "vyxcbb/logwritefile/file_writer.h"
#include "vyxcbb/vyxcore/after_start.h"
#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxcore/worker_pool.h"

namespace pylora {

namespace {

constexpr auto kShutdownGrace = std::chrono::seconds(3);
constexpr auto kReadTimeout = std::chrono::seconds(3);
constexpr auto kWriteTimeout = std::chrono::seconds(3);

std::string HealthTimestamp() {
  // localtime_r takes a process-wide lock: once per second and thread is enough.
  thread_local time_t lastSecond = -1;
  thread_local std::string last;
  const time_t now = time(nullptr);
  if (now != lastSecond) {
    struct tm tm {};
    localtime_r(&now, &tm);
    last = fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec);
    lastSecond = now;
  }
  return last;
}

// Routes asked for before the server exists go nowhere; the caller's own
// order of steps is at fault, and the log says so.
class NullRouter final : public web::IRouter {
 public:
  IRouter& Add(std::string_view, std::string_view path, web::Handlers) override {
    vyx::DefaultLogger()->Error("route {} added before the web server was built", path);
    return *this;
  }
  IRouter& Use(web::Handlers) override { return *this; }
  std::shared_ptr<IRouter> Group(std::string_view, web::Handlers) override { return std::make_shared<NullRouter>(); }
  const std::string& Prefix() const override { return prefix_; }
  IRouter& RunInlineWhen(std::function<bool(const web::Ctx&)>) override { return *this; }

 private:
  std::string prefix_;
};

class WebServerComponent final : public vyx::Component, public web::WebServer {
 public:
  WebServerComponent() : vyx::Component(kWebServerId) {}

  // Lifecycle messages only; everything else is not this component's.
  vyx::HandleResult HandleMessage(const vyx::MessagePtr& message) override {
    if (message && message->GetType() == vyx::SystemMessage) return OnSystemMessage(message);
    return vyx::ErrMessageTypeNotDefined;
  }

  // ---- WebServer ----
  std::shared_ptr<web::IRouter> AddGroupRouter(std::string_view prefix, web::Handlers handlers) override {
    auto s = Server();
    return s ? s->AddGroupRouter(prefix, std::move(handlers)) : std::make_shared<NullRouter>();
  }
  web::IRouter& AddMiddleware(std::string_view prefix, web::Handlers handlers) override {
    auto s = Server();
    return s ? s->AddMiddleware(prefix, std::move(handlers)) : null_;
  }
  web::IRouter& AddRouter(std::string_view method, std::string_view path, web::Handlers handlers) override {
    auto s = Server();
    return s ? s->AddRouter(method, path, std::move(handlers)) : null_;
  }
  web::IRouter& AddCloudRouter(std::string_view method, std::string_view path, web::Handlers handlers) override {
    return AddRouter(method, path, std::move(handlers));
  }
  vyx::Error AddStatic(std::string_view prefix, std::string_view root) override {
    auto s = Server();
    if (s) (void)s->AddStatic(prefix, root);
    return {};
  }
  vyx::Error Listen(std::string_view address) override {
    auto s = Server();
    if (!s) return web::ErrInvalidServer;
    if (vyx::Error e = s->Listen(address)) {
      // Without its port the service is of no use: log, flush and end.
      Log()->Fatal("componentID={} Listen {} failed:{}\n", kWebServerId, address, e);
      (void)vyx::GetLoggerManager().Terminate();
      std::fflush(nullptr);
      std::_Exit(-1);
    }
    return {};
  }
  vyx::Error ListenTLS(std::string_view address, std::string_view cert, std::string_view key) override {
    auto s = Server();
    if (!s) return web::ErrInvalidServer;
    return s->ListenTLS(address, cert, key);
  }
  vyx::Error Shutdown() override {
    auto s = Server();
    if (!s) return {};
    vyx::Error e = s->ShutdownWithTimeout(kShutdownGrace);
    if (accessLog_) accessLog_->Flush();
    if (webLog_) webLog_->Flush();
    if (e) {
      Log()->Error("ShutdownWithTimeout err {}", e);
      return vyx::Error::Wrap(e, fmt::format("ShutdownWithTimeout failed, err: {}", e));
    }
    return {};
  }
  uint32_t GetConcurrency() const override {
    auto s = Server();
    return s ? s->GetConcurrency() : 0;
  }
  int32_t GetOpenConnectionsCount() const override {
    auto s = Server();
    return s ? s->GetOpenConnectionsCount() : 0;
  }

 protected:
  vyx::Error OnSystemMessage(const vyx::MessagePtr& message) override {
    switch (message->GetCode()) {
      case vyx::SystemObjectInit: {
        const std::string* parm = message->DataAs<std::string>();
        if (parm == nullptr) return vyx::Error::New("data is not string");
        return ObjectInit(*parm);
      }
      case vyx::SystemReady:
        return Ready();
      case vyx::SystemRun:
        return Run();
      case vyx::SystemShutdown:
        (void)Shutdown();
        return {};
      default:
        return {};
    }
  }

 private:
  std::shared_ptr<web::HttpServer> Server() const {
    std::lock_guard lock(mu_);
    return server_;
  }

  vyx::Error ObjectInit(const std::string& parm) {
    WebServerConfig config;
    if (vyx::Error e = json::Decode(parm, &config)) {
      return vyx::Error::Wrap(e, fmt::format("systemMessage unmarshal failed, err: {}", e));
    }
    vyx::IEnvController& env = vyx::GetEnvController();
    config.staticConf = {StaticConf{env.Get("static"), env.Get("staticurl")}};
    ProgramPath& paths = ProgramPath::Instance();
    config.webLogPath = paths.WebLogPath(config.webLogPath);
    config.listen = paths.HttpListen(config.listen);
    std::lock_guard lock(mu_);
    config_ = std::move(config);
    return {};
  }

  vyx::Error Ready() {
    WebServerConfig config;
    {
      std::lock_guard lock(mu_);
      config = config_;
    }
    web::ServerOptions options;
    options.readTimeout = kReadTimeout;
    options.writeTimeout = kWriteTimeout;
    options.shutdownGrace = kShutdownGrace;
    options.bodyLimit = config.bodyLimit > 0 ? static_cast<size_t>(config.bodyLimit) * 1024 * 1024 : 4 * 1024 * 1024;
    options.readBufferSize = config.readBufferSize > 0 ? static_cast<size_t>(config.readBufferSize) : 4096;
    options.streamBuffer = config.streamBuffer > 0 ? static_cast<size_t>(config.streamBuffer) * 1024 : 256 * 1024;
    options.printRoutes = config.debug;
    // Handlers have a share of the workers of their own: device events,
    // downloads or mail can never hold the threads the routes need.
    options.pool = &vyx::WorkerPool::For(vyx::Purpose::Routes);
    // Pushes to many web clients and proxied answers are written on these.
    options.ioThreads = config.ioThreads > 0 ? static_cast<unsigned>(config.ioThreads)
                                             : std::max(1u, std::thread::hardware_concurrency());
    web::SetDecodedBodyBudget(config.decodedBodyBudget > 0 ? static_cast<size_t>(config.decodedBodyBudget) * 1024 * 1024
                                                           : web::kDefaultDecodedBodyBudget);
    web::SetBufferedBodyBudget(config.bufferedBodyBudget > 0
                                   ? static_cast<size_t>(config.bufferedBodyBudget) * 1024 * 1024
                                   : web::kDefaultBufferedBodyBudget);
    options.errorHandler = [](const web::RequestError& e) {
      std::string line =
          fmt::format("{} {} {} CONTROLLER ERROR: {}\n", vyx::Quote(e.path), e.method, e.ip, e.message);
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
      logfacade::Errorf("{} {} {} REQUEST ERROR:{}", vyx::Quote(e.path), e.method, e.ip, e.message);
      return web::ErrorAnswer{e.status, e.message};
    };
    std::shared_ptr<web::HttpServer> server = web::NewHttpServer(options);

    // The access log rotates at 10 MB, keeps 10 compressed files for 10 days.
    auto writer = std::make_shared<vyx::FileWriter>();
    (void)writer->SetFileName(config.webLogPath);
    (void)writer->SetCycle(true);
    (void)writer->SetCycleSize(kWebLogMaxSize);
    (void)writer->SetCycleMaxBackup(kWebLogMaxBackups);
    (void)writer->SetMaxAge(std::chrono::hours(24 * kWebLogMaxAgeDays));
    (void)writer->SetCompress(true);
    auto sink = std::make_shared<web::QueuedLineSink>([writer](std::string_view lines) { (void)writer->Write(lines); },
                                                      web::QueuedLineSink::kDefaultMaxQueued,
                                                      web::QueuedLineSink::kFileJoinBytes);

    server->AddMiddleware("/", web::NewRequestIdMiddleware());
    server->AddMiddleware("/", web::NewAccessLogMiddleware(sink));
    server->AddRouter("GET", "/health", web::Handlers([](web::Ctx& ctx) {
      return ctx.SendJson(json::Encode(HealthResponse{0, HealthTimestamp()}));
    }));
    {
      std::lock_guard lock(mu_);
      server_ = std::move(server);
      webLog_ = writer;
      accessLog_ = sink;
    }
    // Built before the identity, so that a failure here keeps what is installed.
    return PrepareIdentity("getLoggerManager failed");
  }

  vyx::Error Run() {
    WebServerConfig config;
    {
      std::lock_guard lock(mu_);
      config = config_;
    }
    auto s = Server();
    if (!s) return web::ErrInvalidServer;
    for (const StaticConf& st : config.staticConf) {
      if (st.staticPath.empty()) continue;
      std::string url = st.staticURL.empty() ? "/" : st.staticURL;
      if (url.front() != '/') url.insert(url.begin(), '/');
      (void)s->AddStatic(url, st.staticPath);
    }
    // The components after this one add their routes on their own run step:
    // the port opens once all have, so that no request meets a route that is
    // not there yet (an empty success, a change that did nothing).
    vyx::AfterStart([this, listen = config.listen] { (void)Listen(listen); });
    return {};
  }

  mutable std::mutex mu_;
  WebServerConfig config_;
  std::shared_ptr<web::HttpServer> server_;
  std::shared_ptr<vyx::FileWriter> webLog_;
  std::shared_ptr<web::QueuedLineSink> accessLog_;
  NullRouter null_;
};

}  // namespace

void RegisterWebServerPlugin() {
  vyx::PluginInfo p{"go.pylora.protocolhandler.web", "1.0.0", {{kWebServerId, "1.0.0", vyx::MakeCreator<WebServerComponent>(), ""}}};
  if (vyx::Error e = vyx::RegisterPlugin(p)) vyx::ReportRegisterPluginError(e);
}

}  // namespace pylora

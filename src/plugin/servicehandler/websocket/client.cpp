// The device transport. A channel's reads and writes run on the device I/O
// service; its frames are raised on a handle task of its own, one at a time,
// so a device's reports keep their order while devices run in parallel.
#include "plugin/servicehandler/websocket/client.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/model/orvik_error.h"
#include "common/request/device_io.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/servicehandler/websocket/device_ws.h"
#include "plugin/servicehandler/websocket/report_components.h"
#include "vyxcbb/vyxapi/dispatcher.h"
#include "vyxcbb/vyxapi/errors.h"
#include "vyxcbb/vyxcore/bounded_queue.h"
#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxcore/platform.h"
#include "vyxcbb/vyxcore/worker_pool.h"
#include "vyxcbb/vyxdebugger/exception_manager.h"

namespace pylora {

namespace {

using Clock = std::chrono::steady_clock;

std::mutex gTimingsMu;
TransportTimings gTimings;
std::atomic<size_t> gInboxBytes{0};

TransportTimings CurrentTimings() {
  std::lock_guard lock(gTimingsMu);
  return gTimings;
}

std::string Millis(Clock::duration d) {
  return fmt::format("{}ms", std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool StandardCloseCode(int code) {
  return (code >= 1000 && code <= 1013 && code != 1004) || code == 1015;
}

// The panic line of a channel task: the value and at most 128 bytes of stack.
void LogPanic(const vyx::LoggerPtr& log) {
  std::string stack = vyx::platform::StackText(128);
  log->Error("panic: {}\n{}\n", vyx::PanicValue(std::current_exception()), stack);
}

struct Message {
  std::string data;
  int64_t type = 1;  // 1 text, 2 binary
};

class Conn;

// What the component and its channels share; channels may outlive the
// component's injected fields, so they hold copies.
struct Core {
  vyx::LoggerPtr log = vyx::DefaultLogger();
  std::shared_ptr<DataCenter> dataCenter;
  std::shared_ptr<vyx::EventDispatcher> events;
  std::shared_ptr<vyx::IExceptionManager> exception;
  ClientConfig config = SetDefault({});
  TransportTimings timings;

  std::mutex mu;
  std::unordered_map<std::string, std::shared_ptr<Conn>> conns;

  std::shared_ptr<Conn> Find(const std::string& key) {
    std::lock_guard lock(mu);
    auto it = conns.find(key);
    return it == conns.end() ? nullptr : it->second;
  }
  // Stores the channel; gives the one it displaced, if any.
  std::shared_ptr<Conn> Register(const std::string& key, std::shared_ptr<Conn> conn) {
    std::lock_guard lock(mu);
    auto& slot = conns[key];
    std::shared_ptr<Conn> old = std::move(slot);
    slot = std::move(conn);
    return old;
  }
  // Removes the entry only while it is still this channel: a newer channel of
  // the same device stays.
  void Unregister(const std::string& key, const Conn* conn) {
    std::lock_guard lock(mu);
    auto it = conns.find(key);
    if (it != conns.end() && it->second.get() == conn) conns.erase(it);
  }
  std::vector<std::shared_ptr<Conn>> All() {
    std::lock_guard lock(mu);
    std::vector<std::shared_ptr<Conn>> out;
    for (auto& [k, c] : conns) out.push_back(c);
    return out;
  }

  void GoFor(vyx::Purpose purpose, std::function<void()> fn) {
    if (exception) {
      exception->SafeGoFor(purpose, std::move(fn));
      return;
    }
    vyx::WorkerPool::For(purpose).Submit([fn = std::move(fn), log = log] {
      try {
        fn();
      } catch (...) {
        LogPanic(log);
      }
    });
  }

  bool IsConnClosed(const vyx::Error& err) const {
    if (!err) return false;
    if (err.Is(ErrConnGone)) return true;
    std::string text = Lower(err.Text());
    static constexpr std::string_view kGone[] = {"broken pipe",
                                                 "connection reset by peer",
                                                 "unexpected eof",
                                                 "use of closed network connection",
                                                 "i/o timeout",
                                                 "forcibly closed by the remote host",
                                                 "established connection was aborted"};
    for (std::string_view g : kGone) {
      if (text.find(g) != std::string::npos) return true;
    }
    if (size_t at = text.find("websocket: close "); at != std::string::npos) {
      int code = std::atoi(text.c_str() + at + 17);
      if (StandardCloseCode(code)) return true;
    }
    log->Debug("unknown: {}", err);
    return false;
  }
};

class Conn : public std::enable_shared_from_this<Conn> {
 public:
  Conn(std::shared_ptr<Core> core, std::string id, std::shared_ptr<DeviceWebSocket> ws)
      : core_(std::move(core)), id_(std::move(id)), ws_(std::move(ws)) {
    // IP and port are the key's parts around its first ":".
    if (size_t colon = id_.find(':'); colon != std::string::npos) {
      ip_ = id_.substr(0, colon);
      port_ = id_.substr(colon + 1);
    }
  }
  ~Conn() { gInboxBytes.fetch_sub(inboxBytes_); }

  const std::string& Id() const { return id_; }
  const std::string& Local() const { return ws_->LocalAddr(); }
  const std::string& Remote() const { return ws_->RemoteAddr(); }

  // Starts reading; frames are handled as they come.
  void Start() { Read(); }

  // Queues one frame; waits while 64 frames wait to be written.
  vyx::Error Queue(std::string data) {
    if (!sendQ_.Push(Message{std::move(data), 1})) return vyx::Error::New(fmt::format("no connec :{}", id_));
    KickWrite();
    return {};
  }

  void OnPing() {
    if (!pingTest_.load()) return;
    bool busy = false;
    {
      std::lock_guard lock(mu_);
      busy = handling_;
    }
    std::vector<PingWait> done;
    {
      std::lock_guard lock(pingStateMu_);
      ++pingCount_;
      if (busy) {
        // Frames wait: whether the handler moves on is known at the window's end.
        for (PingWait& w : pingWaits_) w.pinged = true;
        return;
      }
      done.swap(pingWaits_);
    }
    for (PingWait& w : done) Finish(w, true);
  }

  // The liveness test: `done` learns whether the device pings within the
  // window and, while frames wait, whether the handler moves on within it.
  // A channel whose reading we hold back (its frames wait for the handler)
  // cannot show its pings: there the frames moving on count instead.
  void PingTest(std::chrono::milliseconds window, std::function<void(bool)> done) {
    std::unique_lock lock(pingStateMu_);
    if (done_.load()) {
      lock.unlock();
      done(false);
      return;
    }
    pingTest_ = true;
    pingCount_ = 0;
    const uint64_t id = ++pingIds_;
    PingWait wait{id, Clock::now(), window, std::move(done), nullptr, false};
    wait.timer = DeviceIo::Shared()->After(window, [w = weak_from_this(), id] {
      if (auto self = w.lock()) self->PingWindowEnded(id);
    });
    pingWaits_.push_back(std::move(wait));
  }

  void SetCloseErr(const vyx::Error& err) {
    std::lock_guard lock(mu_);
    if (!closeErr_) closeErr_ = err;
  }

  void Close() {
    std::call_once(closeOnce_, [this] {
      core_->Unregister(id_, this);
      vyx::Error why;
      size_t dropped = 0;
      {
        std::lock_guard lock(mu_);
        why = closeErr_;
        done_ = true;
        // The handler finishes what the queue holds; what waited beyond it goes.
        if (inbox_.size() > kChannelQueueSize) {
          dropped = inbox_.size() - kChannelQueueSize;
          for (size_t i = kChannelQueueSize; i < inbox_.size(); ++i) Unhold(inbox_[i].data.size());
          inbox_.resize(kChannelQueueSize);
        }
      }
      core_->log->Info("device disconnect {}->{}. err: {}", Local(), Remote(), why);
      if (dropped > 0) core_->log->Warn("{} recvChan is full, conn close", Remote());
      std::vector<PingWait> waits;
      {
        std::lock_guard lock(pingStateMu_);
        waits.swap(pingWaits_);
      }
      for (PingWait& w : waits) Finish(w, false);
      sendQ_.Close();
      ws_->CloseSocket();
    });
  }

 private:
  struct PingWait {
    uint64_t id = 0;
    Clock::time_point start;
    std::chrono::milliseconds window{0};
    std::function<void(bool)> done;
    std::shared_ptr<DeviceTimer> timer;
    bool pinged = false;  // a ping came while frames waited
  };

  static void Finish(PingWait& w, bool ok) {
    if (w.timer) w.timer->Cancel();
    if (w.done) w.done(ok);
  }

  void PingWindowEnded(uint64_t id) {
    PingWait wait;
    {
      std::lock_guard lock(pingStateMu_);
      auto it = std::find_if(pingWaits_.begin(), pingWaits_.end(), [&](const PingWait& w) { return w.id == id; });
      if (it == pingWaits_.end()) return;  // a ping or the close came first
      wait = std::move(*it);
      pingWaits_.erase(it);
    }
    bool held = false, stalled = false;
    {
      std::lock_guard lock(mu_);
      held = paused_ || pausedAt_ >= wait.start;
      // Work was pending the whole window and no frame was done in it.
      stalled = handling_ && Clock::now() - progress_ >= wait.window;
    }
    wait.timer = nullptr;
    Finish(wait, !done_.load() && !stalled && (wait.pinged || held));
  }

  void Read() {
    ws_->AsyncRead([self = shared_from_this()](const vyx::Error& err, std::string payload, bool text) {
      try {
        self->OnRead(err, std::move(payload), text);
      } catch (...) {
        LogPanic(self->core_->log);
        self->Close();
      }
    });
  }

  void OnRead(const vyx::Error& err, std::string payload, bool text) {
    if (done_) return;
    if (err) {
      vyx::Error e = vyx::Error::Wrap(err, fmt::format("rawRead failed, err: {}", err));
      if (core_->IsConnClosed(err)) {
        core_->log->Info("{} readLoop rawRead failed! err:{}, conn will be closed", Remote(), e);
        SetCloseErr(err);
        Close();
        return;
      }
      core_->log->Error("{} readLoop rawRead failed! err:{}", Remote(), e);
      // A connection that can no longer be read keeps failing: end it rather
      // than spin on the same error.
      if (!ws_->IsOpen() || ++readFailures_ >= 3) {
        SetCloseErr(err);
        Close();
        return;
      }
      Read();
      return;
    }
    readFailures_ = 0;
    bool start = false;
    bool pause = false;
    {
      std::unique_lock lock(mu_);
      if (done_) return;
      if (!handling_) {
        handling_ = start = true;
        progress_ = Clock::now();  // the handler's clock starts with the work
      }
      inboxBytes_ += payload.size();
      gInboxBytes.fetch_add(payload.size());
      inbox_.push_back(Message{std::move(payload), text ? 1 : 2});
      if (inbox_.size() > kChannelQueueSize && !full_) {
        full_ = true;
        auto [msg, since] = LastHandled();
        core_->log->Warn("{} recvChan is full, current handle msg: {} , time:{}", Remote(), msg, Millis(since));
      }
      // Beyond the queue reading goes on, so that ping frames are still seen,
      // up to as many frames again or the bytes' bound; then it waits for the handler.
      pause = paused_ = !RoomLocked();
      if (pause) pausedAt_ = Clock::now();
    }
    if (start) core_->GoFor(vyx::Purpose::DeviceEvents, [self = shared_from_this()] { self->Handle(); });
    if (!pause) Read();
  }

  // Under mu_: reading may go on.
  bool RoomLocked() const {
    return inbox_.size() < 2 * kChannelQueueSize && inboxBytes_ < core_->timings.inboxBytes;
  }

  // Under mu_: a frame's bytes are no longer held.
  void Unhold(size_t bytes) {
    inboxBytes_ -= bytes;
    gInboxBytes.fetch_sub(bytes);
  }

  std::pair<std::string, Clock::duration> LastHandled() {
    std::lock_guard lock(lastMu_);
    return {lastHandleMsg_, lastHandleMsgTime_ == Clock::time_point{} ? Clock::duration{} : Clock::now() - lastHandleMsgTime_};
  }

  // Raises the waiting frames one by one, in arrival order, then gives its
  // thread back: a channel holds a thread only while it has frames.
  void Handle() {
    for (;;) {
      Message m;
      bool resume = false;
      {
        std::lock_guard lock(mu_);
        if (inbox_.empty()) {
          handling_ = false;
          return;
        }
        m = std::move(inbox_.front());
        inbox_.pop_front();
        if (paused_ && !done_ && RoomLocked()) {
          paused_ = false;
          resume = true;
        }
        if (full_ && inbox_.size() <= kChannelQueueSize) {
          full_ = false;
          core_->log->Info("{} recvChan is full, finally send success", Remote());
        }
      }
      if (resume) Read();
      Clock::time_point start = Clock::now();
      const size_t bytes = m.data.size();
      // Only a frame's head is kept for the log lines that name it.
      std::string shown = fmt::format("{}", vyx::Quote(m.data));
      {
        std::lock_guard lock(lastMu_);
        lastHandleMsg_ = shown;
        lastHandleMsgTime_ = start;
      }
      try {
        if (core_->events) {
          vyx::FastMessagePtr event = core_->events->AllocEvent(
              EventDeviceWebSocketMessage, WebSocketDispatcherMsg{ip_, port_, std::move(m.data)}, "");
          (void)core_->events->SendEvent(event, vyx::DefaultMsgPolicy);
        }
      } catch (...) {
        // The channel's handling ended: so does the channel.
        LogPanic(core_->log);
        {
          std::lock_guard lock(mu_);
          Unhold(bytes);
        }
        SetCloseErr(vyx::Error::New("handle task ended"));
        Close();
        return;
      }
      Clock::time_point end = Clock::now();
      resume = false;
      {
        std::lock_guard lock(mu_);
        progress_ = end;
        Unhold(bytes);
        if (paused_ && !done_ && RoomLocked()) {
          paused_ = false;
          resume = true;
        }
      }
      if (resume) Read();
      Clock::duration took = end - start;
      if (took > core_->timings.slowHandle) {
        core_->log->Warn("{} handleTandrelWS slow, msg: {} , time:{}", Remote(), shown, Millis(took));
      }
    }
  }

  void KickWrite() {
    std::lock_guard lock(writeMu_);
    if (writing_ || done_) return;
    std::optional<Message> m = sendQ_.PopFor(std::chrono::milliseconds(0));
    if (!m) return;
    writing_ = true;
    ws_->AsyncWrite(std::move(m->data), m->type == 1, [self = shared_from_this()](const vyx::Error& err) {
      try {
        self->OnWritten(err);
      } catch (...) {
        LogPanic(self->core_->log);
        self->Close();
      }
    });
  }

  void OnWritten(const vyx::Error& err) {
    if (err) {
      vyx::Error e = vyx::Error::Wrap(err, fmt::format("rawWrite failed, err: {}", err));
      if (core_->IsConnClosed(err)) {
        core_->log->Info("{} writeLoop rawWrite failed! err:{}, conn will be closed", Remote(), e);
        SetCloseErr(err);
        Close();
        return;
      }
      core_->log->Error("{} writeLoop rawWrite failed! err:{}", Remote(), e);
    }
    {
      std::lock_guard lock(writeMu_);
      writing_ = false;
    }
    KickWrite();
  }

  std::shared_ptr<Core> core_;
  const std::string id_;
  std::string ip_, port_;
  std::shared_ptr<DeviceWebSocket> ws_;

  vyx::BoundedQueue<Message> sendQ_{kChannelQueueSize};

  std::mutex mu_;  // inbox_ and the handler's state, done_ transitions, closeErr_
  std::deque<Message> inbox_;     // frames not yet handled, in arrival order
  size_t inboxBytes_ = 0;         // of inbox_ and the frame in hand
  bool handling_ = false;         // a handle job is queued or running
  bool full_ = false;             // the queue's room is taken: frames wait beyond it
  bool paused_ = false;           // reading waits for the handler
  Clock::time_point pausedAt_;    // when reading last began to wait
  Clock::time_point progress_;    // the handler's last step: a frame done, or work found
  std::atomic<bool> done_{false};
  vyx::Error closeErr_;
  std::once_flag closeOnce_;
  int readFailures_ = 0;  // I/O threads only, one read at a time

  std::mutex writeMu_;
  bool writing_ = false;

  std::mutex lastMu_;
  std::string lastHandleMsg_;
  Clock::time_point lastHandleMsgTime_;

  std::mutex pingStateMu_;
  std::vector<PingWait> pingWaits_;
  uint64_t pingIds_ = 0;
  std::atomic<bool> pingTest_{false};
  int64_t pingCount_ = 0;
};

class Client final : public vyx::Component, public Transporter {
 public:
  Client() : vyx::Component(kTransportClientId) {}

  vyx::Inject<vyx::EventDispatcher> events_{this, "eventDispatcher", "EventDispatcher"};
  vyx::Inject<vyx::IExceptionManager> exception_{this, "exception", "Exception"};
  vyx::Inject<DataCenter> dataCenter_{this, "datacenter", "DataCenter"};

  vyx::HandleResult HandleMessage(const vyx::MessagePtr& message) override {
    if (message && message->GetType() == vyx::SystemMessage) return vyx::Component::HandleMessage(message);
    return vyx::ErrMessageTypeNotDefined;
  }

  vyx::Error Connect(const std::string& deviceKey) override {
    std::shared_ptr<Core> core = core_;
    Dialing dialing = StartDialing(*core, deviceKey);
    vyx::Result<std::shared_ptr<DeviceWebSocket>> ws =
        DeviceWebSocket::Dial(DeviceIo::Shared(), dialing.host, dialing.port, core->config.URL, dialing.options);
    return Attach(core, deviceKey, dialing.url, std::move(ws));
  }

  void ConnectAsync(const std::string& deviceKey, std::function<void(vyx::Error)> done) override {
    std::shared_ptr<Core> core = core_;
    Dialing dialing = StartDialing(*core, deviceKey);
    DeviceWebSocket::DialAsync(
        DeviceIo::Shared(), dialing.host, dialing.port, core->config.URL, dialing.options,
        [core, deviceKey, url = dialing.url, done = std::move(done)](
            vyx::Result<std::shared_ptr<DeviceWebSocket>> ws) mutable {
          // Registering the channel writes the data center, whose notices
          // may block: on a worker, not on the I/O thread.
          core->GoFor(vyx::Purpose::DeviceEvents,
                      [core, deviceKey, url, ws = std::move(ws), done = std::move(done)]() mutable {
                        done(Attach(core, deviceKey, url, std::move(ws)));
                      });
        });
  }

  vyx::Error Disconnect(const std::string& deviceKey) override {
    std::shared_ptr<Conn> conn = core_->Find(deviceKey);
    if (!conn) return {};
    core_->log->Info("device [{}] connection will be closed by the server", deviceKey);
    conn->Close();  // removes its own entry, and only its own
    return {};
  }

  bool IsConnClosed(const vyx::Error& error) const override { return core_->IsConnClosed(error); }

  bool IsConnect(const std::string& deviceKey) override { return core_->Find(deviceKey) != nullptr; }

  bool Ping(const std::string& deviceKey) override {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<bool> result;
    PingAsync(deviceKey, [&](bool ok) {
      std::lock_guard lock(mu);
      result = ok;
      cv.notify_all();
    });
    vyx::ScopedBlocking blocking;
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return result.has_value(); });
    return *result;
  }

  void PingAsync(const std::string& deviceKey, std::function<void(bool)> done) override {
    std::shared_ptr<Core> core = core_;
    std::shared_ptr<Conn> conn = core->Find(deviceKey);
    if (!conn) {
      done(false);
      return;
    }
    core->log->Debug("connect [\"{}\"] exist", deviceKey);
    conn->PingTest(core->timings.pingWindow, [core, local = conn->Local(), done = std::move(done)](bool ok) {
      core->log->Trace("device \"{}\" PING test: {}", local, ok);
      done(ok);
    });
  }

  vyx::Error Write(const std::string& deviceKey, std::string_view data) override {
    std::shared_ptr<Conn> conn = core_->Find(deviceKey);
    if (!conn) return vyx::Error::New(fmt::format("no connec :{}", deviceKey));
    return conn->Queue(std::string(data));
  }

 protected:
  vyx::Error OnSystemMessage(const vyx::MessagePtr& message) override {
    switch (message->GetCode()) {
      case vyx::SystemObjectInit: {
        const std::string* parm = message->DataAs<std::string>();
        if (parm == nullptr) return vyx::Error::New("data is not string");
        ClientConfig config;
        if (!parm->empty()) {
          if (vyx::Error e = json::Decode(*parm, &config)) {
            return vyx::Error::Wrap(e, fmt::format("unmarshal failed, err: {}", e));
          }
        }
        core_->config = SetDefault(config);
        return {};
      }
      case vyx::SystemReady: {
        // Channels hold copies: they may outlive the injected fields.
        core_->config = SetDefault(core_->config);
        core_->timings = CurrentTimings();
        core_->dataCenter = dataCenter_.get();
        core_->events = events_.get();
        core_->exception = exception_.get();
        if (vyx::Error e = InitApi()) Log()->Error("{}", e);
        core_->log = Log();
        return {};
      }
      case vyx::SystemShutdown:
        // The process is ending: let the devices see their channels go.
        for (const std::shared_ptr<Conn>& c : core_->All()) c->Close();
        return {};
      default:
        return {};
    }
  }

 private:
  struct Dialing {
    std::string host, port = "80", url;
    DeviceWsDialOptions options;
  };

  // Closes the channel the key has, and tells where and how the new one is dialled.
  static Dialing StartDialing(Core& core, const std::string& deviceKey) {
    if (std::shared_ptr<Conn> old = core.Find(deviceKey)) {
      core.log->Debug("connect [\"{}\"] exist", deviceKey);
      old->Close();
    }
    Dialing d;
    d.host = deviceKey;
    if (size_t colon = deviceKey.rfind(':'); colon != std::string::npos) {
      d.host = deviceKey.substr(0, colon);
      d.port = deviceKey.substr(colon + 1);
    }
    d.url = "ws://" + deviceKey + core.config.URL;
    d.options.connectTimeout = core.timings.connectTimeout;
    d.options.handshakeTimeout =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(core.config.HandshakeTimeout));
    d.options.readBufferSize = static_cast<size_t>(core.config.ReadBufferSize);
    d.options.writeBufferSize = static_cast<size_t>(core.config.WriteBufferSize);
    return d;
  }

  // Registers a dialled channel under the key and starts it.
  static vyx::Error Attach(const std::shared_ptr<Core>& core, const std::string& deviceKey, const std::string& url,
                    vyx::Result<std::shared_ptr<DeviceWebSocket>> ws) {
    if (!ws.ok()) {
      core->log->Error("device link fail, addr: {}, error: {}", url, ws.error());
      return vyx::Error::Wrap(ws.error(), fmt::format("device link failed, err: {}", ws.error()));
    }
    core->log->Info("device link success, addr: {}", url);
    auto conn = std::make_shared<Conn>(core, deviceKey, ws.value());
    ws.value()->SetPingHandler([w = std::weak_ptr<Conn>(conn)] {
      if (auto c = w.lock()) c->OnPing();
    });

    std::string localIp = conn->Local().substr(0, conn->Local().find(':'));
    core->log->Info("local ip: {}", localIp);
    if (vyx::Error e = UpdateLocalAddrMap(*core, deviceKey, localIp)) {
      core->log->Error("{}", OrvikErr(InternalErr, "Set localAddr:", e).Text());
    }

    if (std::shared_ptr<Conn> displaced = core->Register(deviceKey, conn)) displaced->Close();
    SendAppID(*core, *conn);
    core->log->Info("device connect {}->{}", conn->Local(), conn->Remote());
    conn->Start();
    return {};
  }

  vyx::Error InitApi() {
    if (vyx::Error e = PrepareIdentity()) return e;
    return RegisterHandlers(nullptr, events_.get().get());
  }

  static vyx::Error UpdateLocalAddrMap(Core& core, const std::string& deviceKey, const std::string& localIp) {
    core.log->Info("updateLocalAddrMap {}->{}", deviceKey, localIp);
    if (!core.dataCenter) return vyx::Error::New("no datacenter");
    vyx::Result<Value> r = core.dataCenter->SetData(DataCenterMemDataLocalAddr, localIp, {deviceKey});
    if (!r.ok()) {
      vyx::Error e = OrvikErr(InternalErr, "updateLocalAddrMap:", r.error());
      core.log->Error("{}", e.Text());
      return e;
    }
    return {};
  }

  // The first data frame of every channel: this server's application id.
  static vyx::Error SendAppID(Core& core, Conn& conn) {
    const std::string& address = conn.Remote();
    if (!core.dataCenter) {
      core.log->Error("no device appid");
      return vyx::Error::New("no device appid");
    }
    vyx::Result<Value> v = core.dataCenter->GetData(DataCenterMemDataDeviceAppID);
    if (!v.ok()) {
      core.log->Error("no device appid");
      return vyx::Error::New("no device appid");
    }
    const std::string* id = v.value().As<std::string>();
    if (id == nullptr) {
      vyx::Error e = vyx::Error::New(fmt::format("addID type err :{}", v.value().String()));
      core.log->Error("{}", e);
      return e;
    }
    if (vyx::Error e = conn.Queue(*id)) {
      vyx::Error w = vyx::Error::New(fmt::format("websocket write {} err :{}", address, *id));
      core.log->Error("{}", w);
      return w;
    }
    core.log->Info("sendAppID {} AppID :{} OK ", address, *id);
    return {};
  }

  std::shared_ptr<Core> core_ = std::make_shared<Core>();
};

}  // namespace

ClientConfig SetDefault(ClientConfig config) {
  if (config.ReadBufferSize <= 0) config.ReadBufferSize = BufferSize;
  if (config.WriteBufferSize <= 0) config.WriteBufferSize = BufferSize;
  if (config.HandshakeTimeout <= 0) config.HandshakeTimeout = Timeout * 1'000'000'000;
  if (config.URL.empty()) config.URL = kDeviceChannelPath;
  return config;
}

size_t DeviceInboxBytes() { return gInboxBytes.load(); }

void SetTransportTimings(const TransportTimings& timings) {
  std::lock_guard lock(gTimingsMu);
  gTimings = timings;
}

void RegisterTransportPlugin() {
  static const bool once = [] {
    vyx::PluginInfo p{kTransportPluginId, "1.0.0", {{kTransportClientId, "1.0.0", vyx::MakeCreator<Client>(), ""}}};
    AppendReportComponents(&p.components);
    if (vyx::Error e = vyx::RegisterPlugin(p)) vyx::ReportRegisterPluginError(e);
    return true;
  }();
  (void)once;
}

}  // namespace pylora

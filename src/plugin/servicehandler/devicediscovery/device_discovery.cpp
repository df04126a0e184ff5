// Device discovery: the announcement listener, the bring-online road, the
// liveness monitors and the offline step.
#include "plugin/servicehandler/devicediscovery/device_discovery.h"

#include <atomic>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "bootstrap/config/program_path.h"
#include "common/model/device_record.h"
#include "common/model/orvik_error.h"
#include "common/model/report_msg.h"
#include "common/model/text_form.h"
#include "common/modelv0_0/screen.h"
#include "common/request/async_device_client.h"
#include "common/request/device_http_client.h"
#include "common/request/device_io.h"
#include "common/request/online_work.h"
#include "common/request/device_leaving.h"
#include "plugin/protocolhandler/http/web/reply.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/protocolhandler/websocket/push_endpoint.h"
#include "plugin/protocolhandler/websocket/report_push.h"
#include "plugin/servicehandler/devicediscovery/announcement.h"
#include "plugin/servicehandler/devicediscovery/udp_listener.h"
#include "plugin/servicehandler/websocket/transporter.h"
#include "tandrel/common/device.h"
#include "vyxcbb/vyxapi/dispatcher.h"
#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxcore/platform.h"
#include "vyxcbb/vyxcore/worker_pool.h"
#include "vyxcbb/vyxdebugger/exception_manager.h"

namespace pylora {

namespace {

using Clock = std::chrono::steady_clock;

std::mutex gTimingsMu;
DiscoveryTimings gTimings;

DiscoveryTimings CurrentTimings() {
  std::lock_guard lock(gTimingsMu);
  return gTimings;
}

constexpr const char* kVendorPath = "/api/v1/device/discovery?vendorName=tirv";
constexpr const char* kHwPath = "/api/v1/device/hw";
constexpr const char* kProtocolPath = "/api/protocol/version";
constexpr const char* kCapabilityPath = "/api/capability/version";
constexpr const char* kScreenPath = "/api/v1/device/screen";


struct DevProtocolVersion {
  std::string ProtocolVersion;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("protocolVersion", &DevProtocolVersion::ProtocolVersion));
  }
};

struct DeviceCapabilityVersion {
  std::string CapabilityVersion;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("CapabilityVersion", &DeviceCapabilityVersion::CapabilityVersion));
  }
};

std::string DetectKey(const std::string& ip) {
  model::IPDetectInfo info;
  info.IP = ip;
  return info.ConstructIPDetectKey();
}

struct Monitor {
  std::string ip;
  std::string port;
  std::string deviceKey;
  uint64_t id = 0;  // tells a device's monitors apart across bring-onlines
};

// Everything the tasks of discovery use; they may outlive the component's
// injected fields, so they hold copies.
class Discovery : public std::enable_shared_from_this<Discovery> {
 public:
  vyx::LoggerPtr log = vyx::DefaultLogger();
  std::shared_ptr<DataCenter> dataCenter;
  std::shared_ptr<Transporter> transport;
  std::shared_ptr<WebSocket> push;
  std::shared_ptr<vyx::IExceptionManager> exception;
  DeviceDiscoveryConfig config;
  DiscoveryTimings timings;

  std::chrono::milliseconds MonitorPeriod() const {
    if (timings.monitorPeriod.count() > 0) return timings.monitorPeriod;
    return std::chrono::seconds(config.DeviceDiscoveryMonitorTimeout);
  }

  // Runs `fn` as a guarded task on the pool of device events: the steps that
  // write the data center and push (its notices may block).
  void Go(std::function<void()> fn) { GoFor(vyx::Purpose::DeviceEvents, std::move(fn)); }

  void GoFor(vyx::Purpose purpose, std::function<void()> fn) {
    if (exception) {
      exception->SafeGoFor(purpose, std::move(fn));
      return;
    }
    vyx::WorkerPool::For(purpose).Submit([fn = std::move(fn), log = log] {
      try {
        fn();
      } catch (...) {
        log->Error("handlePanic ***recv panic\n *** debug {}\n{}", vyx::PanicValue(std::current_exception()),
                   vyx::platform::StackText());
      }
    });
  }

  // ---- listener

  void Listen() {
    int64_t port = ProgramPath::Instance().DeviceDiscoverPort(config.DeviceDiscoverPort);
    vyx::Result<std::unique_ptr<discovery::UdpListener>> opened =
        discovery::UdpListener::Open(static_cast<uint16_t>(port), timings.receiveBuffer);
    if (!opened.ok()) {
      log->Error("listen udp failed, err: {}", opened.error());
      return;
    }
    std::shared_ptr<discovery::UdpListener> listener = std::move(opened.value());
    log->Info("Successfully listening on {}", listener->LocalAddr());
    log->Info("udp receive buffer: {} bytes", listener->ReceiveBuffer());
    JoinGroup(*listener, port);
    {
      std::lock_guard lock(mu_);
      if (stopped_) return;  // closed before it opened
      listener_ = listener;
    }
    const size_t bufLen = static_cast<size_t>(config.UDPBufLen);
    const std::string local = listener->LocalAddr();
    std::weak_ptr<Discovery> weak = weak_from_this();
    listener->Run(
        bufLen,
        [weak, local](std::string data, std::string source) {
          auto self = weak.lock();
          if (!self) return;
          // Read, checked and admitted here, without a task per datagram: a
          // flood costs no threads, and the bring-online (the slow part) runs
          // on the bring-online gate.
          try {
            self->HandleUDP(local, data, source);
          } catch (...) {
            self->log->Error("handlePanic ***recv panic\n *** debug {}\n{}", vyx::PanicValue(std::current_exception()),
                             vyx::platform::StackText());
          }
        },
        [this](const std::string& text) { log->Error("{}", text); });
  }

  // Joins on every interface that is up and multicast-capable or loopback,
  // each by its own address: a membership on 0.0.0.0 alone hears nothing on
  // loopback, and one on loopback alone hears no device on the LAN.
  void JoinGroup(discovery::UdpListener& listener, int64_t port) {
    std::vector<discovery::InterfaceAddress> targets =
        discovery::GroupInterfaces(discovery::ListInterfaceAddresses(), timings.loopbackOnly);
    if (targets.empty()) {
      log->Error("Failed to get interface: {}\n", "target interface not found or not up");
      return;
    }
    for (const discovery::InterfaceAddress& i : targets) {
      log->Info("Will join group on interface: {}\n", i.name);
      if (vyx::Error e = listener.Join(kDiscoveryGroup, i.ip)) {
        log->Error("join group {}:{} on {} failed: {}", kDiscoveryGroup, port, i.name, e);
      }
    }
  }

  void OffListen() {
    std::shared_ptr<discovery::UdpListener> listener;
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
      listener = std::move(listener_);
    }
    log->Info("offListen: {}", listener ? listener->LocalAddr() : std::string("<nil>"));
    if (listener) {
      if (vyx::Error e = listener->Close()) log->Error("udp close error: {}", e);
    }
  }

  // ---- announcements

  void HandleUDP(const std::string& local, const std::string& data, const std::string& source) {
    log->Debug("{} <- ({}) {}", local, source, vyx::Quote(data));
    vyx::Result<discovery::Announcement> a = discovery::DecodeAnnouncement(data);
    if (!a.ok()) {
      log->Error("{}", a.error());
      log->Error("buf is {}", vyx::Quote(data));
      return;
    }
    model::Device record;
    record.IP = source;
    if (dataCenter) {
      vyx::Result<Value> mac = dataCenter->GetData(DataCenterMemDataDeviceMac);
      const std::string* text = mac.ok() ? mac.value().As<std::string>() : nullptr;
      if (text != nullptr && *text == a->mac) record.IP = "127.0.0.1";
    }
    // Announced values end up in device URLs: only a plain address and port.
    vyx::Error bad = model::ValidateDeviceAddress(record.IP, a->apiPort);
    if (!bad && !a->https.empty()) bad = model::ValidateDevicePort(a->https);
    if (bad) {
      log->Error("announcement refused, ip: {}, apiPort: {}, https: {}, err: {}", record.IP, a->apiPort,
                 vyx::Quote(a->https), bad);
      return;
    }
    record.APIPort = a->apiPort;
    record.HTTPSPort = a->https;
    record.Mac = a->mac;
    record.AuthType = a->authType;
    HandleReceivedDeviceDiscoveryPackage(std::move(record));
  }

  void HandleReceivedDeviceDiscoveryPackage(model::Device record) {
    if (IsDeviceOnline(record.IP + ":" + record.APIPort)) return;
    DeviceOnline(std::move(record));
  }

  bool IsDeviceOnline(const std::string& key) {
    if (!transport || !transport->IsConnect(key)) return false;
    std::lock_guard lock(mu_);
    return monitors_.count(key) > 0;
  }

  // ---- bring-online

  // One bring-online of a device, from the vendor check to the push. Its
  // network steps are exchanges on the device event loop; the steps that
  // write the data center run on the pool of device events.
  struct Bringing {
    std::string key;
    std::string address;
    model::Device record;
    std::atomic<bool> ended{false};
    bool settling = false;  // guarded by mu_: in the table, its slot given back
  };
  using BringingPtr = std::shared_ptr<Bringing>;

  // One bring-online per device address at a time (an address announcing
  // many ports gets one), a bounded number at once; the others wait in
  // arrival order, one entry per address, and none is dropped while the
  // queue has room.
  void DeviceOnline(model::Device record) {
    std::string key = record.IP + ":" + record.APIPort;
    log->Debug("device [{}] is not monitored, it will be online, start online ping test: {}", record.IP, key);
    const std::string address = record.IP;
    {
      std::lock_guard lock(mu_);
      if (shutdown_) return;
      if (bringing_.count(address) > 0 || settling_.count(address) > 0 || waiting_.count(address) > 0) {
        log->Debug("device {} is discovering", vyx::Quote(json::Encode(record)));
        return;
      }
      if (waiting_.size() >= timings.bringOnlineQueue) {
        log->Warn("device {} dropped: {} devices wait to come online", key, waiting_.size());
        return;
      }
      waiting_.emplace(address, std::move(record));
      waitOrder_.push_back(address);
    }
    Pump();
  }

  // Starts waiting bring-onlines while fewer than the bound run. One thread
  // pumps at a time; a bring-online that ends at once while it pumps only
  // asks it to look again, so that no chain of them deepens the stack.
  void Pump() {
    {
      std::lock_guard lock(mu_);
      if (pumping_) {
        repump_ = true;
        return;
      }
      pumping_ = true;
    }
    const size_t limit = static_cast<size_t>(std::max(1, timings.bringOnlines));
    for (;;) {
      BringingPtr b;
      {
        std::lock_guard lock(mu_);
        if (!shutdown_ && inFlight_ < limit && !waitOrder_.empty()) {
          std::string address = std::move(waitOrder_.front());
          waitOrder_.pop_front();
          auto node = waiting_.extract(address);
          b = std::make_shared<Bringing>();
          b->address = address;
          b->record = std::move(node.mapped());
          b->key = b->record.IP + ":" + b->record.APIPort;
          bringing_.insert(std::move(address));
          ++inFlight_;
        } else if (repump_) {
          repump_ = false;
          continue;
        } else {
          pumping_ = false;
          return;
        }
      }
      Guard(b, [&] { VendorCheck(b); });
    }
  }

  // The bring-online is over, whatever its outcome: its address may come
  // again and the next one waiting starts.
  void Ended(const BringingPtr& b) {
    if (b->ended.exchange(true)) return;
    {
      std::lock_guard lock(mu_);
      if (b->settling) {
        settling_.erase(b->address);
      } else {
        bringing_.erase(b->address);
        --inFlight_;
      }
    }
    Pump();
  }

  // The device is in the table: its slot goes to the next one waiting while
  // the services read it; its address stays taken until it is announced.
  void Settling(const BringingPtr& b) {
    {
      std::lock_guard lock(mu_);
      if (b->ended || b->settling) return;
      b->settling = true;
      bringing_.erase(b->address);
      settling_.insert(b->address);
      --inFlight_;
    }
    Pump();
  }

  // Runs a step; one that throws is logged and ends its bring-online.
  template <class F>
  void Guard(const BringingPtr& b, F&& step) {
    try {
      step();
    } catch (...) {
      log->Error("handlePanic ***recv panic\n *** debug {}\n{}", vyx::PanicValue(std::current_exception()),
                 vyx::platform::StackText());
      Ended(b);
    }
  }

  using GetDone = std::function<void(vyx::Result<DeviceHttpResponse>)>;

  // A small GET on the device event loop; `done` runs there.
  void GetAsync(const std::string& ip, const std::string& port, const char* path, std::chrono::milliseconds timeout,
                GetDone done) {
    DeviceHttpRequest request;
    request.method = "GET";
    request.url = fmt::format("http://{}:{}{}", ip, port, path);
    request.timeout = timeout;
    request.answerLimit = kSmallAnswerLimit;
    SharedAsyncDeviceHttpClient().Start(
        DeviceIo::Shared()->Context(), std::move(request), kSmallAnswerLimit,
        [done = std::move(done)](vyx::Error e, const std::shared_ptr<AsyncDeviceExchange>& exchange) {
          done(vyx::Result<DeviceHttpResponse>(std::move(exchange->Answer()), std::move(e)));
        });
  }

  // A step of `b` run when `done` is called, guarded.
  template <class F>
  auto Then(const BringingPtr& b, F step) {
    return [self = shared_from_this(), b, step = std::move(step)](auto&&... args) mutable {
      self->Guard(b, [&] { step(std::forward<decltype(args)>(args)...); });
    };
  }

  void VendorCheck(const BringingPtr& b) {
    const std::string ip = b->record.IP, port = b->record.APIPort;
    GetAsync(ip, port, kVendorPath, timings.probe, Then(b, [this, b, ip, port](vyx::Result<DeviceHttpResponse> r) {
               if (!VendorAllows(ip, port, r)) return Ended(b);
               HardwareProbe(b);
             }));
  }

  void HardwareProbe(const BringingPtr& b) {
    const std::string ip = b->record.IP, port = b->record.APIPort;
    GetAsync(ip, port, kHwPath, timings.hwProbe, Then(b, [this, b, ip, port](vyx::Result<DeviceHttpResponse> r) {
               vyx::Result<tandrel::device::DeviceInfo> hw = ReadDeviceInfo(ip, port, r);
               if (!hw.ok()) {
                 log->Error("{}", hw.error());
                 return Ended(b);
               }
               model::Device& record = b->record;
               record.WorkMode = hw->WorkMode;
               record.DeviceKey = b->key;
               record.ModelID = hw->ModelID;
               record.SN = hw->Sn;
               record.HwVersion = hw->HwVersion;
               ConnectChannel(b);
             }));
  }

  void ConnectChannel(const BringingPtr& b) {
    if (!transport) {
      log->Error("deviceOnline Connect failed: no transport");
      return Ended(b);
    }
    transport->ConnectAsync(b->key, Then(b, [this, b](vyx::Error e) {
                              if (e) {
                                log->Error("deviceOnline Connect failed: {}", e);
                                return Ended(b);
                              }
                              ProtocolProbe(b);
                            }));
  }

  // The channel stays open on failure: the next announcement replaces it.
  void ProtocolProbe(const BringingPtr& b) {
    VersionProbe<DevProtocolVersion>(b, kProtocolPath, [this, b](std::optional<std::string> protocol) {
      if (!protocol) {
        log->Error("invalid device info :{}", b->key);
        return Ended(b);
      }
      b->record.ProtocolVersion = *protocol;
      VersionProbe<DeviceCapabilityVersion>(b, kCapabilityPath, [this, b](std::optional<std::string> capability) {
        if (!capability) {
          log->Error("invalid device info :{}", b->key);
          return Ended(b);
        }
        b->record.CapabilityVersion = *capability;
        ScreenProbe(b);
      });
    });
  }

  void ScreenProbe(const BringingPtr& b) {
    HTTPContext ctx;
    ctx.URL = b->key + kScreenPath;
    ctx.Method = "GET";
    ctx.ContentType = "application/json";
    ctx.Timeout = timings.probe;
    ctx.AnswerLimit = kSmallAnswerLimit;
    ctx.RequestAsync(DeviceIo::Shared()->Context(), Then(b, [this, b](vyx::Result<std::string> data) {
                       modelv0_0::screen::Screen screen = ReadScreen(data);
                       log->Info("tandrelDeviceInfo ={}", vyx::Quote(json::Encode(screen)));
                       b->record.DeviceGroupInfo.UUID = screen.ScreenUUID;
                       b->record.DeviceGroupInfo.GroupName = screen.CompositeScrName;
                       Go([self = shared_from_this(), b] {
                         self->Guard(b, [&] { self->Enter(b); });
                       });
                     }));
  }

  // The device enters the table, gets its monitor and is pushed.
  void Enter(const BringingPtr& b) {
    model::Device& record = b->record;
    const std::string& key = b->key;
    record.OnlineStatus = model::Online;
    record.LastUpdate = std::time(nullptr);
    if (!dataCenter) return Ended(b);
    if (vyx::Result<Value> r = dataCenter->SetData(DataCenterMemDataDeviceInfo, record, {key}); !r.ok()) {
      log->Error("device online set datacenter err is {}", r.error());
      return Ended(b);
    }
    // What services read of the device on its table entry is filed before
    // the device is announced; their reads hold no thread meanwhile.
    auto announce = [self = shared_from_this(), b] { self->Guard(b, [&] { self->Announce(b); }); };
    Settling(b);
    if (OnlineWork::Shared().Settled(key, [self = shared_from_this(), announce] { self->Go(announce); })) Announce(b);
  }

  // The device gets its monitor and is pushed, unless it was only re-connected.
  void Announce(const BringingPtr& b) {
    const model::Device& record = b->record;
    const std::string& key = b->key;
    bool watched = false;
    {
      std::lock_guard lock(mu_);
      watched = monitors_.count(key) > 0;  // only re-connected: no second monitor, no push
      if (!watched) monitors_[key] = Monitor{record.IP, record.APIPort, key, ++monitorIds_};
    }
    if (!watched) {
      StartMonitor(key);
      log->Info("device online ==> {}", vyx::Quote(json::Encode(record)));
      Push(record, "device online");
    }
    Ended(b);
  }

  vyx::Result<DeviceHttpResponse> Get(const std::string& ip, const std::string& port, const char* path,
                                      std::chrono::milliseconds timeout) {
    return SharedDeviceHttpClient().Send("GET", fmt::format("http://{}:{}{}", ip, port, path), {}, std::nullopt,
                                         timeout, kSmallAnswerLimit);
  }

  // Only an explicit false (or null) keeps a device out; every failure lets it in.
  bool VendorAllows(const std::string& ip, const std::string& port, const vyx::Result<DeviceHttpResponse>& r) {
    if (!r.ok()) {
      log->Error("getDeviceDiscoveryInfo error , ip :{}, port :{}, err :{}", ip, port, r.error());
      return true;
    }
    if (r->status != 200) return true;
    vyx::Result<ResolvedResponse> envelope = ResolveResponse(r.value());
    if (!envelope.ok()) {
      log->Error("getDeviceDiscoveryInfo ResolveResponse error , ip :{}, port :{}, err :{}", ip, port,
                 vyx::Quote(envelope.error().Text()));
      return true;
    }
    if (envelope->data == "null") return false;
    bool belongs = false;
    if (vyx::Error e = json::Decode(envelope->data, &belongs)) {
      log->Error("getDeviceDiscoveryInfo httpResponseData Unmarshal error , ip :{}, port :{}, err :{}", ip, port,
                 vyx::Quote(e.Text()));
      return true;
    }
    return belongs;
  }

  vyx::Result<tandrel::device::DeviceInfo> GetDeviceInfo(const std::string& ip, const std::string& port) {
    return ReadDeviceInfo(ip, port, Get(ip, port, kHwPath, timings.hwProbe));
  }

  // The same on the event loop: `done` runs there.
  void GetDeviceInfoAsync(const std::string& ip, const std::string& port,
                          std::function<void(vyx::Result<tandrel::device::DeviceInfo>)> done) {
    GetAsync(ip, port, kHwPath, timings.hwProbe,
             [self = shared_from_this(), ip, port, done = std::move(done)](vyx::Result<DeviceHttpResponse> r) {
               done(self->ReadDeviceInfo(ip, port, r));
             });
  }

  vyx::Result<tandrel::device::DeviceInfo> ReadDeviceInfo(const std::string& ip, const std::string& port,
                                                          const vyx::Result<DeviceHttpResponse>& r) {
    if (!r.ok()) {
      if (r.value().status != 0) {
        return vyx::Error::New(
            fmt::format("getDeviceInfo ReadAll error ,  ip :{}, poer :{}, err :{}", ip, port, r.error()));
      }
      return vyx::Error::New(fmt::format("getDeviceInfo error , ip :{}, port :{}， err :{}", ip, port, r.error()));
    }
    vyx::Result<ResolvedResponse> envelope = ResolveResponse(r.value());
    tandrel::device::DeviceInfo info;
    vyx::Error e = envelope.ok() ? vyx::Error() : envelope.error();
    if (!e && envelope->data != "null") e = json::Decode(envelope->data, &info);
    if (e) {
      return vyx::Error::New(
          fmt::format("getDeviceInfo httpResponseData Unmarshal error , ip :{}, poer :{}, err :{}", ip, port, e));
    }
    return info;
  }

  // 200 with an envelope gives the version; 404 is an older device ("V1.0");
  // anything else, nothing.
  template <class Record, class F>
  void VersionProbe(const BringingPtr& b, const char* path, F next) {
    const std::string ip = b->record.IP, port = b->record.APIPort;
    GetAsync(ip, port, path, timings.probe,
             Then(b, [this, path, next = std::move(next)](vyx::Result<DeviceHttpResponse> r) mutable {
               next(ReadVersion<Record>(path, r));
             }));
  }

  template <class Record>
  std::optional<std::string> ReadVersion(const char* path, const vyx::Result<DeviceHttpResponse>& r) {
    int status = 500;
    if (!r.ok()) {
      log->Error("{} request failed: {}", path, r.error());
    } else {
      status = r->status;
    }
    if (status == 404) return std::string("V1.0");
    if (status != 200) return std::nullopt;
    vyx::Result<ResolvedResponse> envelope = ResolveResponse(r.value());
    Record record;
    vyx::Error e = envelope.ok() ? json::Decode(envelope->data, &record) : envelope.error();
    if (e) {
      log->Error("{} answer unreadable: {}", path, vyx::Quote(e.Text()));
      return std::nullopt;
    }
    if constexpr (std::is_same_v<Record, DevProtocolVersion>) {
      return record.ProtocolVersion;
    } else {
      return record.CapabilityVersion;
    }
  }

  modelv0_0::screen::Screen ReadScreen(const vyx::Result<std::string>& data) {
    modelv0_0::screen::Screen screen;
    vyx::Error err;
    if (!data.ok()) {
      err = OrvikErr(InternalErr, "Get output ports request failed", data.error());
      log->Error("{}", err.Text());
    } else if (vyx::Error e = json::Decode(data.value(), &screen)) {
      err = e;
      screen = {};
    }
    if (err) log->Error("deviceToOnline call getTandrelDeviceInfo err,err ={}", err);
    return screen;
  }

  void Push(model::Device record, std::string_view what) {
    vyx::Result<std::string> report = json::TryEncode(record);
    if (!report.ok()) {
      log->Error("{} marshal error :{}", what, report.error());
      return;
    }
    vyx::Error e =
        BroadcastReport(push.get(), "", {"device", "DeviceOnlineChange", json::RawMessage{std::move(report.value())}});
    if (e) log->Error("{} broadcast error :{}", what, e);
  }

  // ---- liveness and offline

  // The liveness checks of a device, one after the other every period, on
  // timers: a watched device holds no thread between or during its checks.
  // A check that overruns the period starts the next at once.
  void StartMonitor(const std::string& key) {
    ScheduleCheck(key, Clock::now() + MonitorPeriod());
  }

  void ScheduleCheck(const std::string& key, Clock::time_point due) {
    std::weak_ptr<Discovery> weak = weak_from_this();
    Clock::duration wait = std::max(Clock::duration::zero(), due - Clock::now());
    (void)DeviceIo::Shared()->After(wait, [weak, key, due] {
      if (auto self = weak.lock()) self->Check(key, due);
    });
  }

  void Check(const std::string& key, Clock::time_point due) {
    std::optional<Monitor> m;
    {
      std::lock_guard lock(mu_);
      if (shutdown_) return;
      if (auto it = monitors_.find(key); it != monitors_.end()) m = it->second;
    }
    if (!m) return;  // gone offline meanwhile
    std::weak_ptr<Discovery> weak = weak_from_this();
    auto done = [weak, m = *m, due](bool ok) {
      auto self = weak.lock();
      if (!self) return;
      if (!self->SameMonitor(m)) return;  // a newer bring-online watches it now
      if (ok) {
        Clock::time_point next = due + self->MonitorPeriod();
        self->ScheduleCheck(m.deviceKey, std::max(next, Clock::now()));
        return;
      }
      self->log->Error("{} websocket Ping failed , device {} is about to go offline", m.ip + ":" + m.port, m.deviceKey);
      // The offline step waits on the transport and the data center: a task of its own.
      self->Go([self, key = m.deviceKey] { self->DeviceOffline(key); });
    };
    if (!transport) {
      done(false);
      return;
    }
    transport->PingAsync(m->ip + ":" + m->port, std::move(done));
  }

  bool SameMonitor(const Monitor& m) {
    std::lock_guard lock(mu_);
    if (shutdown_) return false;
    auto it = monitors_.find(m.deviceKey);
    return it != monitors_.end() && it->second.id == m.id;
  }

  void DeviceOffline(const std::string& key) {
    log->Info("device offline ==> {}", key);
    {
      std::lock_guard lock(mu_);
      monitors_.erase(key);
    }
    std::optional<model::Device> gone = LeaveTable(key);
    // Requests still waiting on the device end now, downloads included; after
    // the table entry went, so that none that starts meanwhile outlives it.
    EndDeviceExchanges(key);
    if (gone) Push(*gone, "device offline");
  }

  // Takes the device out of the table and closes its channel; gives its
  // record, offline, when it was there.
  std::optional<model::Device> LeaveTable(const std::string& key) {
    if (!dataCenter) return std::nullopt;
    vyx::Result<Value> v = dataCenter->GetData(DataCenterMemDataDeviceInfo, {key});
    if (!v.ok()) {
      log->Error("deviceOffline GetData failed: {}", v.error());
      return std::nullopt;
    }
    const model::Device* stored = v.value().As<model::Device>();
    if (stored == nullptr) {
      log->Error("deviceOffline data type error");
      return std::nullopt;
    }
    model::Device record = *stored;
    if (transport) {
      if (vyx::Error e = transport->Disconnect(record.IP + ":" + record.APIPort)) {
        log->Error("deviceOffline Disconnect failed: {}", e);
      }
    }
    record.LastUpdate = std::time(nullptr);
    record.OnlineStatus = model::Offline;
    if (vyx::Error e = dataCenter->DeleteData(DataCenterMemDataDeviceInfo, {key})) {
      log->Error("device offline delete data is {}", e);
    }
    return record;
  }

  // ---- IP detectors

  struct Detector {
    std::mutex mu;
    model::IPDetectInfo info;
    std::atomic<bool> probing{false};  // probes of one record never overlap
  };

  // One probe of an address at port 8001; the record changes by the table
  // of transitions, and IsReport says whether the change is pushed.
  void IPDetectInfoUpdate(model::IPDetectInfo& info) {
    ApplyDetectProbe(info, GetDeviceInfo(info.IP, std::string(model::kIPDetectPort)));
  }

  void ApplyDetectProbe(model::IPDetectInfo& info, const vyx::Result<tandrel::device::DeviceInfo>& hw) {
    if (!hw.ok()) {
      uint8_t status = info.Flag ? model::DeviceOffline : model::DeviceNotFound;
      if (status == info.DetectStatus) {
        info.IsReport = false;
        return;
      }
      info.DetectStatus = status;
      info.IsReport = true;
      log->Error("ipDetectInfoUpdate err！！！,ip is {}", info.IP);
      return;
    }
    if (info.DetectStatus == model::DeviceOnline && info.ControllerName == hw->CustomName &&
        info.ControllerType == hw->Name) {
      info.IsReport = false;
      log->Debug("ipDetectInfoUpdate");
      return;
    }
    info.DetectStatus = model::DeviceOnline;
    info.ControllerName = hw->CustomName;
    info.ControllerType = hw->Name;
    info.Flag = true;
    info.IsReport = true;
    log->Debug("ipDetectInfoUpdate success,ip is {}", info.IP);
  }

  void ReportIpDetectInfo(const model::IPDetectInfo& info) {
    vyx::Result<std::string> data = json::TryEncode(info);
    if (!data.ok()) {
      log->Error("Failed to report IP detect info: {}", data.error());
      return;
    }
    (void)BroadcastReport(push.get(), "", {"device", "ipDetectorChange", json::RawMessage{std::move(data.value())}});
  }

  void IPDetectListen() {
    Periodic(timings.detectorPeriod, [this] {
      std::vector<std::shared_ptr<Detector>> all;
      {
        std::lock_guard lock(mu_);
        for (auto& [key, d] : detectors_) all.push_back(d);
      }
      std::vector<BoundedJob> probes;
      for (const std::shared_ptr<Detector>& d : all) {
        if (d->probing.exchange(true)) continue;  // still probing since an earlier round
        probes.push_back([self = shared_from_this(), d](std::function<void()> done) {
          model::IPDetectInfo info;
          {
            std::lock_guard lock(d->mu);
            info = d->info;
          }
          self->log->Debug("ipDetect  ipDetectInfo ip is {}", info.IP);
          self->GetDeviceInfoAsync(
              info.IP, std::string(model::kIPDetectPort),
              [self, d, info, done = std::move(done)](vyx::Result<tandrel::device::DeviceInfo> hw) mutable {
                self->ApplyDetectProbe(info, hw);
                {
                  std::lock_guard lock(d->mu);
                  d->info = info;
                }
                d->probing = false;
                done();
                if (info.IsReport) self->Go([self, info] { self->ReportIpDetectInfo(info); });
              });
        });
      }
      RunBounded(std::move(probes), static_cast<size_t>(std::max(1, timings.detectorProbes)));
    });
  }

  // Exchanges started at most `limit` at a time: each calls its `done` once
  // when it has ended, and the next one starts then. Running jobs keep the
  // run alive.
  using BoundedJob = std::function<void(std::function<void()> done)>;
  struct BoundedRun : std::enable_shared_from_this<BoundedRun> {
    std::mutex mu;
    std::vector<BoundedJob> jobs;
    size_t next = 0;
    void Take() {
      BoundedJob job;
      {
        std::lock_guard lock(mu);
        if (next == jobs.size()) return;
        job = std::move(jobs[next++]);
      }
      job([self = shared_from_this()] { self->Take(); });
    }
  };
  static void RunBounded(std::vector<BoundedJob> jobs, size_t limit) {
    auto run = std::make_shared<BoundedRun>();
    run->jobs = std::move(jobs);
    const size_t n = std::min(limit, run->jobs.size());
    for (size_t i = 0; i < n; ++i) run->Take();
  }

  // Answers the request with the code and the error's text, and logs it.
  vyx::Error Refuse(web::Ctx& ctx, ErrCodeType code, const std::string& text) {
    log->Error("{}", text);
    return Response(ctx, code, nullptr, OrvikErr(code, text));
  }

  vyx::Error IPDetectAdd(web::Ctx& ctx) {
    IPAddData body;
    if (vyx::Error e = ReadJSON(ctx, &body)) return Refuse(ctx, InternalErr, "ipDetectAdd request parse body failed" + e.Text());
    if (vyx::Error e = model::ValidateDeviceIP(body.IP)) {
      return Refuse(ctx, InvalidParam, fmt::format("ipDetectAdd invalid ip {:?}: {}", body.IP, e.Text()));
    }
    return AddDetector(ctx, body.IP, {}, "ipDetectAdd ipDetectKey is duplicated");
  }

  vyx::Error IPDetectModify(web::Ctx& ctx) {
    IPModifyData body;
    if (vyx::Error e = ReadJSON(ctx, &body)) return Refuse(ctx, InternalErr, "IPDetectModify request parse body failed" + e.Text());
    if (vyx::Error e = model::ValidateDeviceIP(body.NewIp)) {
      return Refuse(ctx, InvalidParam, fmt::format("IPDetectModify invalid ip {:?}: {}", body.NewIp, e.Text()));
    }
    return AddDetector(ctx, body.NewIp, DetectKey(body.OldIp),
                       "ipDetectAdd IPDetectModify is duplicated");
  }

  // Probes a new detector once, removes the replaced one, stores the new.
  vyx::Error AddDetector(web::Ctx& ctx, const std::string& ip, const std::string& replaces, const char* duplicated) {
    model::IPDetectInfo info;
    info.IP = ip;
    const std::string key = info.ConstructIPDetectKey();
    {
      std::lock_guard lock(mu_);
      if (detectors_.count(key) > 0) return Refuse(ctx, InvalidParam, duplicated);
    }
    IPDetectInfoUpdate(info);
    auto d = std::make_shared<Detector>();
    d->info = info;
    {
      std::lock_guard lock(mu_);
      if (detectors_.count(key) > 0) return Refuse(ctx, InvalidParam, duplicated);
      if (!replaces.empty()) detectors_.erase(replaces);
      detectors_[key] = d;
    }
    return Response(ctx, Success, info);
  }

  vyx::Error IPDetectDelete(web::Ctx& ctx) {
    IPAddData body;
    if (vyx::Error e = ReadJSON(ctx, &body)) return Refuse(ctx, InternalErr, "IPDetectDelete request parse body failed" + e.Text());
    {
      std::lock_guard lock(mu_);
      detectors_.erase(DetectKey(body.IP));
    }
    return Response(ctx, Success, nullptr);
  }

  void ClearAllIPDetectors() {
    std::lock_guard lock(mu_);
    detectors_.clear();
  }

  // ---- manual discovery

  void InitManualDiscoveryIPConfig() {
    std::map<std::string, std::string> list;
    vyx::Result<Value> v = dataCenter ? dataCenter->GetData(DataCenterUserConfigManualDiscoveryIPConfig)
                                      : vyx::Result<Value>(vyx::Error::New("no datacenter"));
    if (!v.ok()) {
      log->Error("get ManualDiscoveryIPConfig err");
    } else if (const auto* stored = v.value().As<std::map<std::string, std::string>>(); stored == nullptr) {
      log->Error("get ManualDiscoveryIPConfig assert fail, data :{}", vyx::Quote(v.value().String()));
    } else {
      for (const auto& [key, ip] : *stored) {
        // The file may have been edited by hand: only addresses go into device keys.
        if (vyx::Error e = model::ValidateDeviceIP(ip)) {
          log->Error("manual discovery address {:?} skipped: {}", ip, e.Text());
          continue;
        }
        if (list.size() == kMaxManualAddresses) {
          log->Error("manual discovery keeps the first {} of {} stored addresses", kMaxManualAddresses,
                     stored->size());
          break;
        }
        list[key] = ip;
      }
    }
    log->Info("initManualDiscoveryIPConfig {}", ToText(list));
    std::unique_lock lock(manualMu_);
    manual_ = std::move(list);
  }

  vyx::Error IPManualDiscovery(web::Ctx& ctx) {
    IPListData body;
    if (vyx::Error e = ReadJSON(ctx, &body)) {
      return Refuse(ctx, InternalErr, "IPManualDiscovery request parse body failed" + e.Text());
    }
    for (const std::string& ip : body.IPList) {
      if (vyx::Error e = model::ValidateDeviceIP(ip)) {
        return Refuse(ctx, InvalidParam, fmt::format("IPManualDiscovery invalid ip {:?}: {}", ip, e.Text()));
      }
    }
    std::map<std::string, std::string> copy;
    bool full = false;
    {
      std::unique_lock lock(manualMu_);
      std::set<std::string> added;
      for (const std::string& ip : body.IPList) {
        std::string key = std::string(model::kIPDetectPort) + ip;
        if (!manual_.contains(key)) added.insert(std::move(key));
        full = manual_.size() + added.size() > kMaxManualAddresses;
        if (full) break;
      }
      // Refused whole: nothing of the request goes in.
      if (!full) {
        for (const std::string& ip : body.IPList) manual_[std::string(model::kIPDetectPort) + ip] = ip;
        copy = manual_;
      }
    }
    if (full) {
      return Refuse(ctx, InvalidParam, fmt::format("IPManualDiscovery holds at most {} addresses", kMaxManualAddresses));
    }
    Go([self = shared_from_this()] { self->ClearAllIPDetectors(); });
    vyx::Result<Value> saved = dataCenter ? dataCenter->SetData(DataCenterUserConfigManualDiscoveryIPConfig, copy)
                                          : vyx::Result<Value>(vyx::Error::New("no datacenter"));
    if (!saved.ok()) {
      return Refuse(ctx, InternalErr, "initManualDiscoveryIPConfig WriteConfig failed" + saved.error().Text());
    }
    return Response(ctx, Success, nullptr);
  }

  void ManualIPListen() {
    Periodic(timings.manualPeriod, [this] {
      std::vector<BoundedJob> entries;
      {
        std::shared_lock lock(manualMu_);
        for (const auto& [key, ip] : manual_) {
          {
            std::lock_guard running(mu_);
            if (!manualRunning_.insert(key).second) continue;  // still at it since an earlier round
          }
          entries.push_back([self = shared_from_this(), key = key, ip = ip](std::function<void()> done) {
            self->ManualEntry(key, ip, [self, key, done = std::move(done)] {
              {
                std::lock_guard lock(self->mu_);
                self->manualRunning_.erase(key);
              }
              done();
            });
          });
        }
      }
      RunBounded(std::move(entries), static_cast<size_t>(std::max(1, timings.manualProbes)));
    });
  }

  void ManualEntry(const std::string& key, const std::string& ip, std::function<void()> done) {
    std::optional<model::Device> known;
    {
      std::lock_guard lock(mu_);
      if (auto it = manualInfo_.find(key); it != manualInfo_.end()) known = it->second;
    }
    if (known && IsDeviceOnline(known->IP + ":" + std::string(model::kIPDetectPort))) return done();
    GetDeviceInfoAsync(ip, std::string(model::kIPDetectPort),
                       [self = shared_from_this(), key, ip, done = std::move(done)](
                           vyx::Result<tandrel::device::DeviceInfo> hw) {
                         if (!hw.ok()) {
                           self->log->Error("{}", hw.error());
                           return done();
                         }
                         model::Device record;
                         record.IP = ip;
                         record.APIPort = std::string(model::kIPDetectPort);
                         record.Mac = hw->Mac;
                         record.DeviceKey = key;
                         {
                           std::lock_guard lock(self->mu_);
                           self->manualInfo_[key] = record;
                         }
                         self->HandleReceivedDeviceDiscoveryPackage(std::move(record));
                         done();
                       });
  }

  // Runs `tick` every period from one period from now on, on the device
  // event loop's clock, until shutdown; a round starts its exchanges and
  // does not wait for them.
  void Periodic(std::chrono::milliseconds period, std::function<void()> tick) {
    ScheduleTick(Clock::now() + period, period, std::make_shared<std::function<void()>>(std::move(tick)));
  }

  void ScheduleTick(Clock::time_point due, std::chrono::milliseconds period,
                    std::shared_ptr<std::function<void()>> tick) {
    std::weak_ptr<Discovery> weak = weak_from_this();
    Clock::duration wait = std::max(Clock::duration::zero(), due - Clock::now());
    (void)DeviceIo::Shared()->After(wait, [weak, due, period, tick] {
      auto self = weak.lock();
      if (!self) return;
      {
        std::lock_guard lock(self->mu_);
        if (self->shutdown_) return;
      }
      try {
        (*tick)();
      } catch (...) {
        self->log->Error("handlePanic ***recv panic\n *** debug {}\n{}", vyx::PanicValue(std::current_exception()),
                         vyx::platform::StackText());
      }
      self->ScheduleTick(std::max(due + period, Clock::now()), period, tick);
    });
  }

  // Ends the monitors: the process is stopping.
  // Waiting bring-onlines are dropped and none starts; running ones end
  // at their next step's answer or time-out.
  void Shutdown() {
    std::lock_guard lock(mu_);
    shutdown_ = true;
    waiting_.clear();
    waitOrder_.clear();
  }

 private:
  std::mutex mu_;
  bool shutdown_ = false;
  bool stopped_ = false;  // the listener is closed for good
  std::shared_ptr<discovery::UdpListener> listener_;
  std::unordered_map<std::string, Monitor> monitors_;
  uint64_t monitorIds_ = 0;
  // Bring-onlines: addresses waiting (in arrival order) with their records,
  // and the addresses of those running.
  std::deque<std::string> waitOrder_;
  std::unordered_map<std::string, model::Device> waiting_;
  std::unordered_set<std::string> bringing_;
  size_t inFlight_ = 0;
  // Addresses in the table and not yet announced: they hold no slot.
  std::unordered_set<std::string> settling_;
  bool pumping_ = false;
  bool repump_ = false;
  std::map<std::string, std::shared_ptr<Detector>> detectors_;
  std::shared_mutex manualMu_;
  std::map<std::string, std::string> manual_;  // "8001" + address -> address
  std::map<std::string, model::Device> manualInfo_;
  std::set<std::string> manualRunning_;
};

class DeviceDiscovery final : public vyx::Component, public IDeviceDiscovery {
 public:
  DeviceDiscovery() : vyx::Component(kDeviceDiscoveryId) {}

  vyx::Inject<DataCenter> dataCenter_{this, "datacenter", "DataCenter"};
  vyx::Inject<vyx::IExceptionManager> exception_{this, "exception", "Exception"};
  vyx::Inject<vyx::EventDispatcher> events_{this, "eventDispatcher", "EventDispatcher"};
  vyx::Inject<Transporter> transport_{this, kTransporterObject, "Transport"};
  vyx::Inject<WebSocket> push_{this, kPushEndpointObject, "WebSocket"};
  vyx::Inject<vyx::CommandDispatcher> commands_{this, "commandDispatcher", "CommandDispatcher"};

  vyx::Error CloseUdp() override {
    core_->OffListen();
    return {};
  }
  vyx::Error IPDetectAdd(web::Ctx& ctx) override { return core_->IPDetectAdd(ctx); }
  vyx::Error IPDetectDelete(web::Ctx& ctx) override { return core_->IPDetectDelete(ctx); }
  vyx::Error IPDetectModify(web::Ctx& ctx) override { return core_->IPDetectModify(ctx); }
  vyx::Error IPManualDiscovery(web::Ctx& ctx) override { return core_->IPManualDiscovery(ctx); }

 protected:
  vyx::Error OnSystemMessage(const vyx::MessagePtr& message) override {
    switch (message->GetCode()) {
      case vyx::SystemObjectInit: {
        const std::string* parm = message->DataAs<std::string>();
        if (parm == nullptr) return vyx::Error::New("data is not string");
        if (!parm->empty()) {
          DeviceDiscoveryConfig config;
          if (vyx::Error e = json::Decode(*parm, &config)) {
            return vyx::Error::Wrap(e, fmt::format("unmarshal failed, err: {}", e));
          }
          core_->config = config;
        }
        return {};
      }
      case vyx::SystemReady:
        if (vyx::Error e = InitApi()) Log()->Error("{}", e);
        return {};
      case vyx::SystemRun: {
        vyx::Result<std::string> name = vyx::GetObjectName(this);
        if (!name.ok()) return vyx::Error::Wrap(name.error(), fmt::format("getObjectName failed, err: {}", name.error()));
        Prepare();
        core_->InitManualDiscoveryIPConfig();
        // The reader holds its thread while the listener is open: a general one.
        core_->GoFor(vyx::Purpose::General, [core = core_] { core->Listen(); });
        core_->IPDetectListen();
        core_->ManualIPListen();
        return {};
      }
      case vyx::SystemShutdown: {
        // Own block: under clang < 17 this case's logging temporaries live to the
        // end of the block, which the other cases would share.
        Log()->Info("vyxapi.SystemShutdown success");
        core_->OffListen();
        core_->Shutdown();
        return {};
      }
      default:
        return {};
    }
  }

 private:
  vyx::Error InitApi() {
    if (vyx::Error e = PrepareIdentity("handleMessage getLogger failed")) {
      return vyx::Error::Wrap(e, "handleMessage " + e.Text());
    }
    if (vyx::Error e = RegisterHandlers(commands_.get().get(), nullptr)) {
      return vyx::Error::Wrap(e, "handleMessage " + e.Text());
    }
    if (vyx::Error e = RegisterHandlers(nullptr, events_.get().get())) {
      return vyx::Error::Wrap(e, "handleMessage " + e.Text());
    }
    vyx::Error e = dataCenter_ ? dataCenter_->SetData(DataCenterMemDataDeviceMac, std::string(kNoMacAddr)).error()
                               : vyx::Error::New("no datacenter");
    if (e) return vyx::Error::Wrap(e, fmt::format("handleMessage setData failed, err: {}", e));
    return {};
  }

  // The tasks hold copies of what they use.
  void Prepare() {
    Discovery& c = *core_;
    c.log = Log();
    c.dataCenter = dataCenter_.get();
    c.transport = transport_.get();
    c.push = push_.get();
    c.exception = exception_.get();
    c.timings = CurrentTimings();
    if (c.config.DeviceDiscoveryMonitorTimeout <= 0) {
      c.log->Warn("deviceDiscoveryMonitorTimeout {} is not positive, {} s is used", c.config.DeviceDiscoveryMonitorTimeout,
                  kDefaultMonitorTimeout);
      c.config.DeviceDiscoveryMonitorTimeout = kDefaultMonitorTimeout;
    }
    if (c.config.UDPBufLen <= 0) {
      c.log->Warn("udpBufLen {} is not positive, {} bytes are used", c.config.UDPBufLen, kDefaultUDPBufLen);
      c.config.UDPBufLen = kDefaultUDPBufLen;
    }
  }

  std::shared_ptr<Discovery> core_ = std::make_shared<Discovery>();
};

}  // namespace

void SetDiscoveryTimings(const DiscoveryTimings& timings) {
  std::lock_guard lock(gTimingsMu);
  gTimings = timings;
}

void RegisterDeviceDiscoveryPlugin() {
  static const bool once = [] {
    vyx::PluginInfo p{kDeviceDiscoveryPluginId,
                      "1.0.0",
                      {{kDeviceDiscoveryId, "1.0.0", vyx::MakeCreator<DeviceDiscovery>(), ""}}};
    if (vyx::Error e = vyx::RegisterPlugin(p)) vyx::ReportRegisterPluginError(e);
    return true;
  }();
  (void)once;
}

}  // namespace pylora

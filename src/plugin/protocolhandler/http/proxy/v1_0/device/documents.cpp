#include "plugin/protocolhandler/http/proxy/v1_0/device/documents.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "common/model/device_hw.h"
#include "common/model/orvik_error.h"
#include "common/request/device_http_client.h"
#include "common/request/device_leaving.h"
#include "plugin/protocolhandler/http/web/reply.h"
#include "plugin/servicehandler/updatecheck/update_check_api.h"
#include "plugin/protocolhandler/http/proxy/v1_0/device/download.h"
#include "plugin/protocolhandler/http/proxy/v1_0/handler_base.h"
#include "plugin/protocolhandler/http/web/web_server.h"
#include "plugin/servicehandler/project/project_api.h"
#include "tandrel/common/device.h"
#include "vyxcbb/vyxcore/platform.h"

namespace pylora::proxy::v1_0 {

namespace {

constexpr std::string_view kBackupPath = "/api/v1/device/backup";
constexpr std::string_view kHwPath = "/api/v1/device/hw";
constexpr std::string_view kLogPath = "/api/v1/device/hw/log";
constexpr std::string_view kFirmwarePath = "/api/v1/device/firmware/upgrade.img";
// The device's reply code for a pairing that is already gone.
constexpr ErrCodeType kPairingGone = static_cast<ErrCodeType>(42);

// Tells an absent "controllerMaintenance" (older firmware, which has it) from false.
struct MaintenanceView {
  std::optional<bool> ControllerMaintenance;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("controllerMaintenance", &MaintenanceView::ControllerMaintenance));
  }
};
struct CapabilityView {
  MaintenanceView Capability;
  static constexpr auto JsonFields() { return json::Fields(json::Field("capability", &CapabilityView::Capability)); }
};

std::string Key(const web::Ctx& ctx) { return std::string(ctx.Get(kDeviceKeyHeader)); }

bool InTable(DataCenter* dataCenter, const std::string& key) {
  if (dataCenter == nullptr) return false;
  vyx::Result<Value> v = dataCenter->GetData(DataCenterMemDataDeviceInfo, {key});
  return v.ok() && v->HasValue();
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

vyx::Result<std::string> DeviceDocuments::Ask(std::string_view method, const std::string& key, std::string_view path,
                                              std::string needReportAll) const {
  return AskDevice(method, key, path, std::nullopt, std::move(needReportAll), parts_.requestTimeout);
}

vyx::Result<BackupData> DeviceDocuments::ReadBackup(const std::string& key) const {
  vyx::Result<std::string> data = Ask("GET", key, kBackupPath);
  if (!data.ok()) {
    vyx::Error e = OrvikErr(InternalErr, fmt::format("GetBackup request failed: {},devicekey :{}", data.error(), key));
    parts_.log->Error("{}", e.Text());
    return e;
  }
  BackupData backup;
  if (vyx::Error e = json::Decode(data.value(), &backup)) {
    return OrvikErr(InternalErr, fmt::format("GetBackup json.Unmarshal failed: {}", e));
  }
  return backup;
}

vyx::Error DeviceDocuments::Forward(web::Ctx& ctx) const {
  if (!parts_.transparent) return OrvikErr(InternalErr, "transparent proxy not found");
  return parts_.transparent->TransparentProxy(ctx);
}

void DeviceDocuments::Raise(uint32_t code, const std::string& key) const {
  if (!parts_.events) {
    parts_.log->Error("eventDispatcher not found, event {} not raised", code);
    return;
  }
  // Policy 0: the project service has run when this returns.
  if (vyx::Error e = parts_.events->SendEvent(parts_.events->AllocEvent(code, key, kProjectObject), 0)) {
    parts_.log->Error("send event {} failed: {}", code, e.Text());
  }
}

// ---- project documents ----

HandlerResult DeviceDocuments::SetProjectDoc(web::Ctx& ctx) {
  const std::string key = Key(ctx);
  parts_.log->Info("update project doc,device key={}", key);
  vyx::Result<BackupData> data = ReadBackup(key);
  if (!data.ok()) {
    parts_.log->Error("{}", data.error().Text());
    return Response(ctx, GetCode(data.error()).value_or(InternalErr), nullptr, data.error());
  }
  vyx::Result<std::string> mac = PairingRecords(parts_.dataCenter, parts_.log).DeviceMac(key);
  if (!mac.ok()) {
    parts_.log->Error("GetBackup {}", mac.error().Text());
    return Response(ctx, GetCode(mac.error()).value_or(InternalErr), nullptr, mac.error());
  }
  if (vyx::Error e = Dissolve(data.value(), key, mac.value())) {
    parts_.log->Error("delete backup error:{}", e.Text());
    return Response(ctx, GetCode(e).value_or(InternalErr), nullptr, e);
  }
  if (vyx::Error e = Forward(ctx)) return Response(ctx, InternalErr, nullptr, e);
  Raise(EventImportProjectDoc, key);
  return {};
}

vyx::Error DeviceDocuments::Dissolve(const BackupData& data, const std::string& key, const std::string& mac) const {
  parts_.log->Info("import project doc delete backup,backupData={},deviceKey={},deviceMac={}", vyx::Quote(data.String()),
                   key, mac);
  // An empty master is no pairing, even for a device whose MAC is not known.
  if (data.Master.empty() || (mac != data.Master && mac != data.Backup)) return {};
  vyx::Result<model::BackupInfo> own = ReadPairing(parts_.dataCenter.get(), key);
  if (!own.ok()) {
    parts_.log->Error("getDeviceBackInfoFromDataCenter err {}", own.error().Text());
    return own.error();
  }
  return DeleteOnDevices({key, own->PeerDeviceKey});
}

vyx::Error DeviceDocuments::DeleteOnDevices(const std::vector<std::string>& keys) const {
  for (const std::string& key : keys) {
    parts_.log->Info("delete backup data,device key={},timestamp={}", key, NowMs());
    // Only devices of the device table are sent to; an unknown peer's empty key ends here too.
    vyx::Result<Value> online = parts_.dataCenter
                                    ? parts_.dataCenter->GetData(DataCenterMemDataDeviceInfo, {key})
                                    : vyx::Result<Value>(vyx::Error::New("datacenter object not found"));
    if (!online.ok() || !online->HasValue()) {
      parts_.log->Info("device:{} already offline,e={}", key, online.ok() ? std::string() : online.error().Text());
      continue;
    }
    vyx::Result<BackupData> data = ReadBackup(key);
    if (!data.ok()) {
      parts_.log->Error("{}", data.error().Text());
      continue;
    }
    if (data->Master.empty()) {
      parts_.log->Info("device key={} already deleted", key);
      continue;
    }
    vyx::Result<std::string> deleted = Ask("DELETE", key, kBackupPath, std::string(kNeedReportAllHeader));
    if (!deleted.ok()) {
      parts_.log->Error("deleteBackup request failed: {}", deleted.error());
      // The device has dissolved the pair itself, and with it its peer's side.
      if (GetCode(deleted.error()) == kPairingGone) {
        parts_.log->Error("{}", deleted.error().Text());
        return {};
      }
      return deleted.error();
    }
  }
  return {};
}

HandlerResult DeviceDocuments::SetBackupDoc(web::Ctx& ctx) {
  if (vyx::Error e = Forward(ctx)) return Response(ctx, InternalErr, nullptr, e);
  Raise(EventBackupDocChange, Key(ctx));
  return {};
}

// ---- hardware ----

HandlerResult DeviceDocuments::GetHw(web::Ctx& ctx) {
  const std::string key = Key(ctx);
  parts_.log->Info("getHw Transparent URL {}:{}", ctx.Method(), RequestAddress(key + std::string(kHwPath)));
  auto read = [&]() -> vyx::Result<model::DeviceHwInfo> {
    vyx::Result<std::string> data = Ask("GET", key, kHwPath);
    if (!data.ok()) {
      parts_.log->Error("getHw request failed: {}", data.error());
      return data.error();
    }
    model::DeviceHwInfo info;
    if (vyx::Error e = json::Decode(data.value(), static_cast<tandrel::device::DeviceInfo*>(&info))) {
      vyx::Error failed = OrvikErr(AnalysisFailed, fmt::format("getHw json.Unmarshal failed: {}", e));
      parts_.log->Error("{}", failed.Text());
      return failed;
    }
    if (info.Mac.empty()) {
      parts_.log->Error("Device getHw Mac is empty:{};data:{}", vyx::Quote(json::Encode(info)), vyx::Quote(data.value()));
    }
    CapabilityView view;
    if (vyx::Error e = json::Decode(data.value(), &view)) {
      parts_.log->Warn("getHw capability json.Unmarshal failed: {}", vyx::Quote(e.Text()));
    } else if (!view.Capability.ControllerMaintenance.has_value()) {
      info.Capability.ControllerMaintenance = true;
    }
    return info;
  };
  vyx::Result<model::DeviceHwInfo> info = read();
  if (!info.ok()) {
    vyx::Error e = OrvikErr(InternalErr, "GetHw err:" + info.error().Text());
    parts_.log->Error("{}", e.Text());
    return Response(ctx, InternalErr, nullptr, e);
  }
  if (parts_.updateCheck) {
    info->UpdateState = parts_.updateCheck->GetDeviceUpdateState(info->ModelID, info->HwVersion, info->WorkMode);
  } else {
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) parts_.log->Warn("{} not found, update state is reported as newest", kUpdateCheckObject);
    info->UpdateState = model::Newest;
  }
  return Response(ctx, Success, info.value());
}

// ---- downloads ----

std::string DeviceDocuments::LogFileName(const std::tm& local) {
  return fmt::format("arm_log_all_{:04}-{:02}-{:02} {:02}:{:02}:{:02}.tar.gz", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

HandlerResult DeviceDocuments::GetLog(web::Ctx& ctx) {
  return Download(ctx, kLogPath, "GetLog", "", false);
}

HandlerResult DeviceDocuments::GetFirmware(web::Ctx& ctx) {
  return Download(ctx, kFirmwarePath, "GetFirmware", "attachment; filename=\"upgrade.img\"", true);
}

namespace {

// A download under way, from its start to the end of its body's copy.
struct Transfer {
  std::shared_ptr<DeviceDownload> download;
  vyx::LoggerPtr log;
  std::string url;
  std::string name;
  std::string disposition;  // empty: the log file's
  bool firmware = false;
  std::shared_ptr<void> slot;  // one of the downloads at once, until the end
  std::shared_ptr<void> watch;  // while it runs: the device's leaving ends it
  std::atomic<bool> abandoned{false};  // the web client left before the head came
  bool copying = false;
  bool ended = false;

  // What the device's leaving ends, told from another thread.
  std::mutex mu;
  bool deviceLeft = false;                   // guarded by mu
  std::function<void()> cutSplice;           // guarded by mu: the web server's move of the body
  std::shared_ptr<DeviceDownload> running;  // guarded by mu: the download, once started

  // Gives the slot back before telling, so that a new download started by
  // one who saw the line finds it free.
  vyx::Error Fail(std::string text) {
    slot.reset();
    watch.reset();
    vyx::Error failed = OrvikErr(InternalErr, std::move(text));
    log->Error("{}", failed.Text());
    return failed;
  }
  // The end of the body's copy, once.
  void End(vyx::Error failure) {
    if (ended) return;
    ended = true;
    slot.reset();
    watch.reset();
    if (failure && Left()) failure = ErrDeviceCancelled;
    if (failure) log->Error("{}", OrvikErr(InternalErr, fmt::format("{} io.Copy failed: {}", name, failure.Text())).Text());
    if (firmware) log->Info("GetFirmware copy end, url={}", url);
  }

  bool Left() {
    std::lock_guard lock(mu);
    return deviceLeft;
  }
  // The device has left the table: the download ends wherever it stands.
  void DeviceLeft() {
    std::shared_ptr<DeviceDownload> d;
    std::function<void()> cut;
    {
      std::lock_guard lock(mu);
      deviceLeft = true;
      d = running;
      cut = cutSplice;
    }
    if (d) d->Cancel();
    if (cut) cut();
  }
  void Started(std::shared_ptr<DeviceDownload> d) {
    {
      std::lock_guard lock(mu);
      running = d;
      if (!deviceLeft) return;
    }
    d->Cancel();
  }
  void Spliced(std::function<void()> cut) {
    {
      std::lock_guard lock(mu);
      cutSplice = cut;
      if (!deviceLeft) return;
    }
    cut();
  }
  ~Transfer() {
    if (copying && !ended) End(vyx::Error::New("the answer was abandoned"));
  }
};

// With the device's head in (or its failure): the device's body becomes the
// answer's. A failure is logged and returned and leaves the answer as it is.
vyx::Error HandOn(web::Ctx& ctx, const std::shared_ptr<Transfer>& t) {
  DeviceDownload& download = *t->download;
  // The device's status is not judged: an error page is the file all the same.
  if (download.Status() == 0) {
    if (t->abandoned) return t->Fail(fmt::format("{} stopped: the client is gone", t->name));
    return t->Fail(
        fmt::format("Error sending request:{}", download.Failure() ? download.Failure().Text() : "no answer"));
  }
  if (t->disposition.empty()) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    ctx.Set("Content-Disposition", "attachment; filename=" + DeviceDocuments::LogFileName(local));
  } else {
    ctx.Set("Content-Disposition", t->disposition);
  }
  if (t->firmware) {
    t->log->Info("GetFirmware,stack is {}", vyx::platform::StackText(4096));
    t->log->Info("GetFirmware copy start, url={}", t->url);
  }
  // The client gets the bytes as they come, each piece read from the device
  // once the last one is sent; a body cut short ends the connection before
  // its length (or its last chunk), so it is never taken for the whole file.
  // The answer keeps the server's status and headers: only the body is the
  // device's.
  t->copying = true;
  const int status = ctx.StatusCode();
  // A body of known length moves from the device's socket to the client's
  // in the kernel; any other is copied piece by piece on the event loop.
  if (std::optional<DeviceDownload::Connection> connection = download.TakeConnection()) {
    web::Ctx::SplicedAnswer spliced;
    spliced.fd = connection->fd;
    spliced.length = connection->left;
    spliced.deadline = download.Deadline();
    spliced.done = [t](vyx::Error failure) { t->End(std::move(failure)); };
    spliced.started = [weak = std::weak_ptr<Transfer>(t)](std::function<void()> cut) {
      if (std::shared_ptr<Transfer> held = weak.lock()) held->Spliced(std::move(cut));
    };
    ctx.ReplaceAnswerSpliced(status, ctx.ResponseHeaders(), download.TakeFirst(), std::move(spliced));
    return {};
  }
  web::Ctx::AsyncAnswerSource source;
  source.length = download.ContentLength();
  source.read = [t](std::string& out, std::function<void(vyx::Result<size_t>)> done) {
    t->download->Read(out, [t, done = std::move(done)](vyx::Result<size_t> n) {
      if (!n.ok()) {
        t->End(n.error());
      } else if (n.value() == 0) {
        t->End({});
      }
      done(std::move(n));
    });
  };
  source.cancel = [download = t->download] { download->Cancel(); };
  ctx.ReplaceAnswerAsync(status, ctx.ResponseHeaders(), download.TakeFirst(), std::move(source));
  return {};
}

}  // namespace

HandlerResult DeviceDocuments::Download(web::Ctx& ctx, std::string_view path, std::string_view name,
                                        const std::string& disposition, bool firmware) const {
  auto t = std::make_shared<Transfer>();
  t->log = parts_.log;
  t->url = fmt::format("http://{}{}", Key(ctx), path);
  t->name = std::string(name);
  t->disposition = disposition;
  t->firmware = firmware;
  if (vyx::Error e = CheckDeviceRequest("GET", t->url)) {
    return t->Fail(fmt::format("{} http.NewRequest failed: {}", name, e));
  }
  boost::asio::io_context* io = ctx.ConnectionIoContext();
  if (io == nullptr) return t->Fail("Error sending request:the connection has no event loop");
  // One more than the bound is refused at once, as a download that could not be sent.
  if (downloads_ && !(t->slot = downloads_->Take())) {
    return t->Fail(fmt::format("Error sending request:{} device downloads run already; try again later",
                               downloads_->Bound()));
  }
  t->watch = WatchDeviceLeaving(Key(ctx), [weak = std::weak_ptr<Transfer>(t)] {
    if (std::shared_ptr<Transfer> held = weak.lock()) held->DeviceLeft();
  });
  // A device that left before the watch was set is not told to it.
  if (!InTable(parts_.dataCenter.get(), Key(ctx))) {
    return t->Fail(fmt::format("Error sending request:{}", ErrDeviceCancelled.Text()));
  }
  t->download = DeviceDownload::Start(*io, t->url, parts_.downloadTimeout, ctx.StreamBuffer(), true);
  t->Started(t->download);
  // On the I/O thread the answer waits for the device's head, and nothing
  // else does: the head's arrival makes it.
  if (std::shared_ptr<web::Ctx::Deferred> deferred = ctx.Defer()) {
    deferred->OnAbandon([weak = std::weak_ptr<Transfer>(t)] {
      if (std::shared_ptr<Transfer> held = weak.lock()) {
        held->abandoned = true;
        held->download->Cancel();
      }
    });
    t->download->OnHead([t, deferred] {
      (void)HandOn(deferred->Context(), t);
      deferred->Finish();
    });
    return {};
  }
  // On a worker: the wait is long (the device's whole time-out), so a client that leaves ends it.
  if (!t->download->WaitHead([&ctx] { return ctx.ClientGone(); })) {
    return t->Fail(fmt::format("{} stopped: the client is gone", name));
  }
  return HandOn(ctx, t);
}

}  // namespace pylora::proxy::v1_0

#include "plugin/protocolhandler/http/proxy/v1_0/device/documents.h"

#include <atomic>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "common/model/device_hw.h"
#include "common/model/orvik_error.h"
#include "common/request/device_http_client.h"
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
  parts_.log->Info("import project doc delete backup,backupData={},deviceKey={},deviceMac={}", data.String(), key, mac);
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
    if (info.Mac.empty()) parts_.log->Error("Device getHw Mac is empty:{};data:{}", json::Encode(info), data.value());
    CapabilityView view;
    if (vyx::Error e = json::Decode(data.value(), &view)) {
      parts_.log->Warn("getHw capability json.Unmarshal failed: {}", e);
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

HandlerResult DeviceDocuments::Download(web::Ctx& ctx, std::string_view path, std::string_view name,
                                        const std::string& disposition, bool firmware) const {
  const std::string url = fmt::format("http://{}{}", Key(ctx), path);
  if (vyx::Error e = CheckDeviceRequest("GET", url)) {
    vyx::Error failed = OrvikErr(InternalErr, fmt::format("{} http.NewRequest failed: {}", name, e));
    parts_.log->Error("{}", failed.Text());
    return failed;
  }
  boost::asio::io_context* io = ctx.ConnectionIoContext();
  if (io == nullptr) {
    vyx::Error failed = OrvikErr(InternalErr, "Error sending request:the connection has no event loop");
    parts_.log->Error("{}", failed.Text());
    return failed;
  }
  std::shared_ptr<DeviceDownload> download = DeviceDownload::Start(*io, url, parts_.downloadTimeout, ctx.StreamBuffer(), true);
  // The wait is long (the device's whole time-out): a client that leaves ends it.
  if (!download->WaitHead([&ctx] { return ctx.ClientGone(); })) {
    vyx::Error failed = OrvikErr(InternalErr, fmt::format("{} stopped: the client is gone", name));
    parts_.log->Error("{}", failed.Text());
    return failed;
  }
  // The device's status is not judged: an error page is the file all the same.
  if (download->Status() == 0) {
    vyx::Error failed =
        OrvikErr(InternalErr, fmt::format("Error sending request:{}",
                                               download->Failure() ? download->Failure().Text() : "no answer"));
    parts_.log->Error("{}", failed.Text());
    return failed;
  }
  if (disposition.empty()) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    ctx.Set("Content-Disposition", "attachment; filename=" + LogFileName(local));
  } else {
    ctx.Set("Content-Disposition", disposition);
  }
  if (firmware) {
    parts_.log->Info("GetFirmware,stack is {}", vyx::platform::StackText(4096));
    parts_.log->Info("GetFirmware copy start, url={}", url);
  }
  // The client gets the bytes as they come, each piece read from the device
  // once the last one is sent; a body cut short ends the connection before
  // its length (or its last chunk), so it is never taken for the whole file.
  // The answer keeps the server's status and headers: only the body is the
  // device's.
  struct Copy {
    std::shared_ptr<DeviceDownload> download;
    vyx::LoggerPtr log;
    std::string url;
    std::string name;
    bool firmware;
    bool done = false;
    void End(const vyx::Error& failure) {
      if (done) return;
      done = true;
      if (failure) log->Error("{}", OrvikErr(InternalErr, fmt::format("{} io.Copy failed: {}", name, failure.Text())).Text());
      if (firmware) log->Info("GetFirmware copy end, url={}", url);
    }
    ~Copy() {
      if (!done) End(vyx::Error::New("the answer was abandoned"));
    }
  };
  auto copy = std::make_shared<Copy>(Copy{download, parts_.log, url, std::string(name), firmware});
  const int status = ctx.StatusCode();
  // A body of known length moves from the device's socket to the client's
  // in the kernel; any other is copied piece by piece on the event loop.
  if (std::optional<DeviceDownload::Connection> connection = download->TakeConnection()) {
    web::Ctx::SplicedAnswer spliced;
    spliced.fd = connection->fd;
    spliced.length = connection->left;
    spliced.deadline = download->Deadline();
    spliced.done = [copy](vyx::Error failure) { copy->End(failure); };
    ctx.ReplaceAnswerSpliced(status, ctx.ResponseHeaders(), download->TakeFirst(), std::move(spliced));
    return {};
  }
  web::Ctx::AsyncAnswerSource source;
  source.length = download->ContentLength();
  source.read = [copy](std::string& out, std::function<void(vyx::Result<size_t>)> done) {
    copy->download->Read(out, [copy, done = std::move(done)](vyx::Result<size_t> n) {
      if (!n.ok()) {
        copy->End(n.error());
      } else if (n.value() == 0) {
        copy->End({});
      }
      done(std::move(n));
    });
  };
  source.cancel = [download] { download->Cancel(); };
  ctx.ReplaceAnswerAsync(status, ctx.ResponseHeaders(), download->TakeFirst(), std::move(source));
  return {};
}

}  // namespace pylora::proxy::v1_0

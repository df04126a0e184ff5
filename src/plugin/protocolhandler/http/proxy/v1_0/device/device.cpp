// The device handler of protocol "V1.1" devices: the backup pairing routes,
// and the pairing records it keeps as devices come and go.
#include <fmt/format.h>

#include "common/model/backup_info.h"
#include "common/model/device_record.h"
#include "plugin/protocolhandler/http/web/reply.h"
#include "plugin/protocolhandler/http/proxy/mirroring.h"
#include "plugin/protocolhandler/http/proxy/proxy_api.h"
#include "plugin/servicehandler/updatecheck/update_check_api.h"
#include "plugin/protocolhandler/http/proxy/v1_0/components.h"
#include "plugin/protocolhandler/http/proxy/v1_0/device/documents.h"
#include "plugin/protocolhandler/http/proxy/v1_0/device/download.h"
#include "plugin/protocolhandler/http/proxy/v1_0/device/pairing.h"
#include "plugin/protocolhandler/http/proxy/v1_0/handler_base.h"
#include "plugin/protocolhandler/http/web/web_server.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxcore/worker_pool.h"
#include "vyxcbb/vyxdebugger/exception_manager.h"

namespace pylora::proxy::v1_0 {

namespace {

constexpr std::string_view kBackupPath = "/api/v1/device/backup";

class Device final : public HandlerBase, public IDevice {
 public:
  Device() : HandlerBase(kDeviceId, kDeviceLogGroup, true) {}

  vyx::Inject<DataCenter> dataCenter_{this, "datacenter", "DataCenter"};
  vyx::Inject<ITransparentProxy> transparent_{this, kTransparentObject, "TransparentProxy"};
  vyx::Inject<vyx::CommandDispatcher> commands_{this, "commandDispatcher", "CommandDispatcher"};
  vyx::Inject<vyx::EventDispatcher> events_{this, "eventDispatcher", "EventDispatcher"};
  vyx::Inject<vyx::IExceptionManager> exception_{this, "exception", "Exception"};
  vyx::Inject<IUpdateCheck> updateCheck_{this, kUpdateCheckObject, "UpdateCheck"};

  // ---- pairing routes ----

  HandlerResult GetBackup(web::Ctx& ctx) override {
    const std::string key = Key(ctx);
    vyx::Result<BackupData> data = ReadBackup(key);
    if (!data.ok()) {
      Logger()->Error("{}", data.error().Text());
      return Response(ctx, InternalErr, nullptr, data.error());
    }
    auto records = Records();
    vyx::Result<std::string> mac = records->DeviceMac(key);
    if (!mac.ok()) {
      Logger()->Error("GetBackup {}", mac.error().Text());
      return mac.error();
    }
    if (vyx::Error e = records->Write(data.value(), key, mac.value(), Local(ctx), Waiter())) {
      Logger()->Error("GetBackup {}", e.Text());
    }
    return Response(ctx, Success, data.value());
  }

  HandlerResult SetBackup(web::Ctx& ctx) override {
    if (vyx::Error e = Forward(ctx)) return Response(ctx, InternalErr, nullptr, e);
    BackupData data;
    if (vyx::Error e = ReadJSON(ctx, &data)) {
      Logger()->Error("SetBackup request parse body failed: {}", e);
      return Response(ctx, InternalErr, nullptr, vyx::Error::New(e.Text()));
    }
    const std::string key = Key(ctx);
    auto records = Records();
    vyx::Result<std::string> mac = records->DeviceMac(key);
    if (!mac.ok()) {
      Logger()->Error("GetBackup {}", mac.error().Text());
      return mac.error();
    }
    if (vyx::Error e = records->Write(data, key, mac.value(), Local(ctx), Waiter())) {
      Logger()->Error("SetBackup err {}", e.Text());
    }
    return {};
  }

  HandlerResult DeleteBackup(web::Ctx& ctx) override {
    const std::string key = Key(ctx);
    // The device would otherwise dissolve the pair on its own later.
    vyx::Result<std::string> closed = Ask("POST", key, "/api/v1/device/autodeletebackup/enable", R"({"enable":false})");
    if (!closed.ok()) {
      Logger()->Error("closeBackupCheck request failed: {}, deviceKey:{}", closed.error(), key);
      return Response(ctx, InternalErr, nullptr, closed.error());
    }
    if (vyx::Error e = Forward(ctx)) return Response(ctx, InternalErr, nullptr, e);
    // A wait for the dissolved pair's peer must not pair it again.
    StopWaits(key, Local(ctx));
    vyx::Result<Value> own = dataCenter_ ? dataCenter_->GetData(DataCenterMemDataDeviceBackupInfo, {key})
                                         : vyx::Result<Value>(vyx::Error::New("datacenter object not found"));
    if (!own.ok()) {
      Logger()->Error("DeleteBackup set DeviceBackupInfo to data center err:{}", own.error().Text());
      return Response(ctx, InternalErr, nullptr, OrvikErr(InternalErr, own.error().Text()));
    }
    const auto* record = own->As<model::BackupInfo>();
    if (record == nullptr) {
      Logger()->Error("getDeviceBackInfoFromDataCenter err {}", "assert BackupInfo to model.Device error.");
      return OrvikErr(InternalErr, "assert BackupInfo to model.Device error.");
    }
    auto records = Records();
    if (vyx::Error e = records->Store(record->PeerDeviceKey, {})) {
      Logger()->Warn("DeleteBackup set DeviceBackupInfo to data center err:{}", e.Text());
    }
    if (vyx::Error e = records->Store(key, {})) {
      Logger()->Error("DeleteBackup set DeviceBackupInfo to data center err:{}", e.Text());
      return Response(ctx, InternalErr, nullptr, e);
    }
    return {};
  }

  // ---- the other routes of the table, forwarded as they came ----

  HandlerResult GetFirmware(web::Ctx& ctx) override { return Documents().GetFirmware(ctx); }
  HandlerResult GetHw(web::Ctx& ctx) override { return Documents().GetHw(ctx); }
  HandlerResult GetLog(web::Ctx& ctx) override { return Documents().GetLog(ctx); }
  HandlerResult SetBackupDoc(web::Ctx& ctx) override { return Documents().SetBackupDoc(ctx); }
  HandlerResult SetProjectDoc(web::Ctx& ctx) override { return Documents().SetProjectDoc(ctx); }

 protected:
  void BuildTables() override {
    AddEventHandler(DataCenterMemDataDeviceInfo, [this](const vyx::MessagePtr& m) { return DeviceStateChange(m); });
  }
  vyx::CommandDispatcher* Commands() override { return commands_.get().get(); }
  vyx::EventDispatcher* Events() override { return events_.get().get(); }

  vyx::Error ReadSettings(const std::string& parm) override {
    if (vyx::Error e = HandlerBase::ReadSettings(parm)) return e;
    downloads_ = std::make_shared<DownloadSlots>(Settings().downloadsAtOnce);
    return {};
  }

  vyx::Error OnSystemMessage(const vyx::MessagePtr& message) override {
    if (message->GetCode() == vyx::SystemShutdown) {
      std::lock_guard lock(waitsMu_);
      if (waits_) waits_->StopAll();
    }
    return HandlerBase::OnSystemMessage(message);
  }

 private:
  static std::string Key(const web::Ctx& ctx) { return std::string(ctx.Get(kDeviceKeyHeader)); }
  // The local LCD application's requests keep records under this host's address.
  static bool Local(const web::Ctx& ctx) { return IsLcdApp(ctx.Get(kDeviceTypeHeader), ctx.Ip()); }

  std::shared_ptr<PairingRecords> Records() { return std::make_shared<PairingRecords>(dataCenter_.get(), Logger()); }

  DeviceDocuments Documents() {
    return DeviceDocuments({dataCenter_.get(), transparent_.get(), events_.get(), updateCheck_.get(), Logger(),
                            Settings().requestTimeout},
                           downloads_);
  }

  vyx::Error Forward(web::Ctx& ctx) {
    if (!transparent_) return OrvikErr(InternalErr, "transparent proxy not found");
    return transparent_->TransparentProxy(ctx);
  }

  // The device's description of its pair.
  vyx::Result<BackupData> ReadBackup(const std::string& key) {
    vyx::Result<std::string> data = Ask("GET", key, kBackupPath);
    if (!data.ok()) {
      vyx::Error e = OrvikErr(InternalErr, fmt::format("GetBackup request failed: {},devicekey :{}", data.error(), key));
      Logger()->Error("{}", e.Text());
      return e;
    }
    BackupData backup;
    if (vyx::Error e = json::Decode(data.value(), &backup)) {
      return OrvikErr(InternalErr, fmt::format("GetBackup json.Unmarshal failed: {}", e));
    }
    return backup;
  }

  // ---- device table changes ----

  vyx::HandleResult DeviceStateChange(const vyx::MessagePtr& message) {
    const auto* change = message->DataAs<DataCenterChangeMsg>();
    if (change == nullptr) return Refuse("assert IMessage data to model.DataCenterChangeMsg failed");
    const auto* device = change->Data.As<model::Device>();
    if (device == nullptr) return Refuse("assert dataCenterMsg to model.Device failed");
    if (device->ProtocolVersion != "V1.1") return WarpFastMessage(InternalErr, {});
    const std::string key =
        !device->DeviceKey.empty() ? device->DeviceKey : (change->Key.empty() ? std::string() : change->Key.front());
    switch (change->EventType) {
      case DataCenterEventType::Add: {
        Logger()->Info("handleDeviceStateChange device online,deviceKey is:{}，deviceMac is:{}", key, device->Mac);
        if (vyx::Error e = DeviceOnline(key, device->Mac, device->WorkMode)) {
          Logger()->Error("{}", e.Text());
          return WarpFastMessage(InternalErr, {}, e);
        }
        break;
      }
      case DataCenterEventType::Delete: {
        // Own block: under clang < 17 this case's logging temporaries live to the
        // end of the block, which the other cases would share.
        Logger()->Info("handleDeviceStateChange device delete,deviceKey is:{}", key);
        StopWaits(key, true);
        if (dataCenter_) (void)dataCenter_->DeleteData(DataCenterMemDataDeviceBackupInfo, {key});
        break;
      }
      case DataCenterEventType::Update:
        break;
    }
    return WarpFastMessage(Success, {});
  }

  vyx::HandleResult Refuse(const char* text) {
    Logger()->Error("{}", text);
    return WarpFastMessage(InternalErr, {}, vyx::Error::New(text));
  }

  // Runs inside the data center's notice: the one device request is bounded
  // by the request time-out.
  vyx::Error DeviceOnline(const std::string& key, const std::string& mac, tandrel::device::EDeviceWorkMode mode) {
    vyx::Result<BackupData> data = ReadBackup(key);
    if (!data.ok()) {
      Logger()->Error("setBackupToDataCenter {}", data.error().Text());
      return data.error();
    }
    const bool local = model::KeyAddress(key) == "127.0.0.1" && mode != tandrel::device::EDeviceWorkModeOffline;
    if (vyx::Error e = Records()->Write(data.value(), key, mac, local, Waiter())) {
      Logger()->Error("setBackupToDataCenter {}", e.Text());
      return e;
    }
    return {};
  }

  // ---- peer waits ----

  std::function<void(const PeerWait&)> Waiter() {
    return [this](const PeerWait& wait) { Waits().Start(wait); };
  }

  PeerWaits& Waits() {
    std::lock_guard lock(waitsMu_);
    if (!waits_) {
      std::shared_ptr<vyx::IExceptionManager> exception = exception_.get();
      vyx::LoggerPtr log = Logger();
      waits_ = std::make_unique<PeerWaits>(Records(), Settings().peerPoll, [exception, log](std::function<void()> task) {
        if (exception) {
          (void)exception->SafeGo(std::move(task));
          return;
        }
        log->Error("exception object not found, peer wait runs unguarded");
        vyx::WorkerPool::Shared().Submit(std::move(task));
      });
    }
    return *waits_;
  }

  // Ends the waits of a device, under its own key and its local record key.
  void StopWaits(const std::string& key, bool local) {
    std::lock_guard lock(waitsMu_);
    if (!waits_) return;
    waits_->Stop(key);
    if (local) waits_->Stop(model::BackupRecordKey(key, true));
  }

  std::mutex waitsMu_;
  std::unique_ptr<PeerWaits> waits_;
  // Set again from the settings before any request comes.
  std::shared_ptr<DownloadSlots> downloads_ = std::make_shared<DownloadSlots>(HandlerSettings{}.downloadsAtOnce);
};

}  // namespace

vyx::Creator DeviceCreator() { return vyx::MakeCreator<Device>(); }

}  // namespace pylora::proxy::v1_0

// The device and screen report handlers of protocol "V1.1" devices: upgrade
// progress, documents, pairings and locks of a whole device; hierarchy,
// deleted screens, canvas layout and cabinet counts of its screens. They run
// on the reporting device's handle task, like the rest of the report road.
#include <chrono>

#include <fmt/format.h>

#include "common/model/backup_info.h"
#include "common/model/device_record.h"
#include "common/model/orvik_error.h"
#include "common/request/request.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/protocolhandler/websocket/report_push.h"
#include "plugin/servicehandler/project/project_api.h"
#include "plugin/servicehandler/websocket/handlers.h"
#include "plugin/servicehandler/websocket/report_component_base.h"
#include "plugin/servicehandler/websocket/report_components.h"
#include "plugin/servicehandler/websocket/v1_report_rules.h"
#include "tandrel/common/report.h"
#include "tandrel/common/screen.h"
#include "vyxcbb/vyxapi/dispatcher.h"

namespace pylora {

namespace {

using report_detail::HandlerComponent;
namespace report = tandrel::report;

// The events of both handlers go to the project index.
constexpr const char* kProjectSource = "servicehandler.project";

// The push of both handlers; a failure is coded error 3 "reportMessage error :...".
vyx::Error PushReport(WebSocket* push, const std::string& deviceKey, const char* sender, const char* type,
                      const vyx::Result<std::string>& eventData) {
  vyx::Error e;
  if (!eventData.ok()) {
    e = vyx::Error::New(fmt::format("reportMessage marshal error :{}", eventData.error()));
  } else {
    vyx::Error sent = BroadcastReport(push, deviceKey, {sender, type, json::RawMessage{eventData.value()}});
    if (sent) e = vyx::Error::New(fmt::format("reportMessage broadcast error :{}", sent));
  }
  if (!e) return {};
  return OrvikErr(InternalErr, fmt::format("reportMessage error :{}", e));
}

void Raise(vyx::EventDispatcher* events, uint32_t code, std::any data) {
  if (events != nullptr) (void)events->SendEvent(events->AllocEvent(code, std::move(data), kProjectSource), vyx::DefaultMsgPolicy);
}

// ---- device ------------------------------------------------------------------

class DeviceReports final : public HandlerComponent, public IDevice {
 public:
  DeviceReports() : HandlerComponent(kDeviceV1Id, kDeviceV1Id) {}

  vyx::Inject<DataCenter> dataCenter_{this, "datacenter", "DataCenter"};
  vyx::Inject<WebSocket> push_{this, kPushEndpointObject, "WebSocket"};
  vyx::Inject<vyx::EventDispatcher> events_{this, "eventDispatcher", "EventDispatcher"};

  vyx::Error HandleUpgradeProcessChange(const std::string& deviceKey, std::string_view data) override {
    L()->Info("HandleUpgradeProcessChange deviceKey :{}", deviceKey);
    report::UpgradeProcessChangeMsg msg;
    if (vyx::Error e = json::Decode(data, &msg)) {
      L()->Error("Unmarshal UpgradeProcessChangeMsg err:{}", vyx::Quote(e.Text()));
      return OrvikErr(InternalErr, e.Text());
    }
    L()->Info("report deviceKey :{} upgrade msg :{}", deviceKey, vyx::Quote(json::Encode(msg)));
    return Pushed(deviceKey, "upgradeProcessChange", json::TryEncode(msg));
  }

  vyx::Error HandleImportProjectDoc(const std::string& deviceKey, std::string_view) override {
    Raise(events_.get().get(), EventImportProjectDoc, deviceKey);
    return Pushed(deviceKey, "projectDocChange", std::string("null"));
  }

  vyx::Error HandleBackupDocChange(const std::string& deviceKey, std::string_view) override {
    Raise(events_.get().get(), EventBackupDocChange, deviceKey);
    return Pushed(deviceKey, "backupDocChange", std::string("null"));
  }

  vyx::Error HandleDeviceLockChange(const std::string& deviceKey, std::string_view data) override {
    report::DeviceLockChangeMsg msg;
    if (vyx::Error e = json::Decode(data, &msg)) {
      vyx::Error out = OrvikErr(InternalErr, "HandleDeviceLockChange json.Unmarshal err: " + e.Text());
      L()->Error("{}", out.Text());
      return out;
    }
    L()->Info("device {} report lock change {}", deviceKey, vyx::Quote(json::Encode(msg)));
    return Pushed(deviceKey, "deviceLockChange", json::TryEncode(msg));
  }

  vyx::Error HandleBackupChange(const std::string& deviceKey, std::string_view data) override {
    L()->Info("handle backup change deviceKey={},reportData={}", deviceKey, data);
    vyx::Result<model::Device> device = DeviceRecord(deviceKey);
    if (!device.ok()) {
      L()->Error("{}", device.error().Text());
      return device.error();
    }
    const std::string networkKey = ReportingNetworkKey(deviceKey, device->WorkMode);
    report::DeviceBackupChangeMsg msg;
    if (vyx::Error e = json::Decode(data, &msg)) {
      L()->Error("Unmarshal DeviceBackupInfo err:{}", vyx::Quote(e.Text()));
      return OrvikErr(InternalErr, e.Text());
    }
    const std::string hostKey = model::OwnHostKey(model::KeyPort(networkKey));
    model::BackupInfo pairing = ReportedPairing(msg, networkKey, hostKey, [&](const std::string& mac) {
      vyx::Result<std::string> key = DeviceKeyByMac(mac);
      std::string found = key.ok() ? key.value() : std::string();
      if (!key.ok()) L()->Warn("getDeviceKeyBy Mac {}  err {}", mac, key.error().Text());
      L()->Info("{}:{}, deviceKey:{}", mac == msg.Backup ? "backupDeviceKey" : "masterDeviceKey", found, networkKey);
      return found;
    });
    vyx::Result<Value> stored = dataCenter_ ? dataCenter_->SetData(DataCenterMemDataDeviceBackupInfo, pairing, {networkKey})
                                            : vyx::Result<Value>(vyx::Error::New("no datacenter"));
    if (!stored.ok()) L()->Error("DeleteBackup set DeviceBackupInfo to data center err:{}", stored.error());
    L()->Info("handle backup change backupInfo = {}", vyx::Quote(pairing.String()));
    return Pushed(deviceKey, "deviceBackupChange", json::TryEncode(msg));
  }

 private:
  vyx::Error Pushed(const std::string& deviceKey, const char* type, const vyx::Result<std::string>& eventData) {
    vyx::Error e = PushReport(push_.get().get(), deviceKey, "device", type, eventData);
    if (e) L()->Error("{}", e.Text());
    return e;
  }

  vyx::Result<model::Device> DeviceRecord(const std::string& deviceKey) {
    vyx::Result<Value> v = dataCenter_ ? dataCenter_->GetData(DataCenterMemDataDeviceInfo, {deviceKey})
                                       : vyx::Result<Value>(vyx::Error::New("no datacenter"));
    if (!v.ok()) return OrvikErr(InternalErr, fmt::format("getDeviceInfoFromDataCenter error :{}", v.error()));
    const auto* device = v.value().As<model::Device>();
    if (device == nullptr) {
      return OrvikErr(InternalErr, fmt::format("getDeviceInfoFromDataCenter assert error :{}", v.value().String()));
    }
    return *device;
  }

  // The key of the first device of a snapshot of the device table with that MAC.
  vyx::Result<std::string> DeviceKeyByMac(const std::string& mac) {
    vyx::Result<Value> v = dataCenter_ ? dataCenter_->GetData(DataCenterMemDataDeviceInfo)
                                       : vyx::Result<Value>(vyx::Error::New("no datacenter"));
    if (!v.ok()) {
      L()->Error("{}", v.error());
      return OrvikErr(InternalErr, v.error().Text());
    }
    const auto* table = v.value().As<KeyMap>();
    if (table == nullptr) {
      std::string text = fmt::format("parse DataCenterMemDataDeviceInfo to imap.Map failed. data:{} ", v.value().String());
      L()->Error("{}", text);
      return OrvikErr(InternalErr, text);
    }
    for (const auto& [key, item] : table->entries) {
      const auto* device = item.As<model::Device>();
      if (device == nullptr) {
        L()->Error("assert device item to model.Device error.");
        continue;
      }
      if (device->Mac == mac) return device->DeviceKey;
    }
    std::string text = fmt::format("don't find this mac:{}", mac);
    L()->Error("{}", text);
    return OrvikErr(InternalErr, text);
  }
};

// ---- screen ------------------------------------------------------------------

// The wait for the partner's counts; tests shorten it.
struct ScreenReportTimings {
  std::chrono::milliseconds peerTimeout{3000};
};

struct ScreenReportParm {
  int64_t peerTimeoutMs = 0;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("peerTimeoutMs", &ScreenReportParm::peerTimeoutMs));
  }
};

class ScreenReports final : public HandlerComponent, public IScreen {
 public:
  ScreenReports() : HandlerComponent(kScreenV1Id, kScreenV1Id) {}

  vyx::Inject<DataCenter> dataCenter_{this, "datacenter", "DataCenter"};
  vyx::Inject<WebSocket> push_{this, kPushEndpointObject, "WebSocket"};
  vyx::Inject<vyx::EventDispatcher> events_{this, "eventDispatcher", "EventDispatcher"};

  vyx::Error HierarchyChangeMsg(const std::string& deviceKey, std::string_view data) override {
    L()->Error("handle {} HierarchyChangeMsg", deviceKey);
    report::HierarchyChangeMsg msg;
    if (vyx::Error e = json::Decode(data, &msg)) return Failed("HierarchyChangeMsg json.Unmarshal err: " + e.Text());
    Raise(events_.get().get(), EventHierarchyChange, model::HierarchyChange{deviceKey, msg});
    return Pushed(deviceKey, "hierarchyChange", json::TryEncode(msg));
  }

  vyx::Error ScreenDeleteChangeMsg(const std::string& deviceKey, std::string_view data) override {
    L()->Error("handle {} ScreenDeleteChangeMsg", deviceKey);
    report::ScreenDeleteChangeMsg msg;
    if (vyx::Error e = json::Decode(data, &msg)) return Failed(e.Text());
    Raise(events_.get().get(), EventScreenDeleteChange, model::ScreenDeleteChange{deviceKey, msg});
    return Pushed(deviceKey, "screenDeleteChange", json::TryEncode(msg));
  }

  vyx::Error CanvasScaleChangeMsg(const std::string& deviceKey, std::string_view data) override {
    L()->Info("handle {} CanvasScaleChangeMsg", deviceKey);
    vyx::Result<report::CanvasScaleMsg> msg = DecodeCanvasScale(data);
    if (!msg.ok()) return Failed("CanvasScaleChangeMsg json.Unmarshal err: " + msg.error().Text());
    CompleteCanvasWorkingModes(&msg.value());
    return Pushed(deviceKey, "canvasScaleChange", json::TryEncode(msg.value()));
  }

  vyx::Error HandleCabinetCountChange(const std::string& deviceKey, std::string_view data) override {
    tandrel::screen::CabinetsCount counts;
    if (vyx::Error e = json::Decode(data, &counts)) return Failed("screenCabinetsCount json.Unmarshal err: " + e.Text());
    AddPeerCabinetsCount(deviceKey, &counts);
    L()->Info("deviceKey={},selfCabinetCount={}", deviceKey, vyx::Quote(json::Encode(counts)));
    return Pushed(deviceKey, "ScreensCabinetsCountChange", json::TryEncode(counts));
  }

 protected:
  vyx::Error OnObjectInit(const std::string& parm) override {
    if (parm.empty()) return {};
    ScreenReportParm p;
    if (vyx::Error e = json::Decode(parm, &p)) return vyx::Error::Wrap(e, fmt::format("unmarshal failed, err: {}", e));
    if (p.peerTimeoutMs > 0) timings_.peerTimeout = std::chrono::milliseconds(p.peerTimeoutMs);
    return {};
  }

 private:
  vyx::Error Failed(const std::string& text) {
    vyx::Error e = OrvikErr(InternalErr, text);
    L()->Error("{}", text);
    return e;
  }

  vyx::Error Pushed(const std::string& deviceKey, const char* type, const vyx::Result<std::string>& eventData) {
    vyx::Error e = PushReport(push_.get().get(), deviceKey, "screen", type, eventData);
    if (e) L()->Error("{}", e.Text());
    return e;
  }

  // Fills the screens the device counts as empty from its partner's counts;
  // any failure on the way leaves the list as reported.
  void AddPeerCabinetsCount(const std::string& deviceKey, tandrel::screen::CabinetsCount* counts) {
    vyx::Result<Value> v = dataCenter_ ? dataCenter_->GetData(DataCenterMemDataDeviceBackupInfo, {deviceKey})
                                       : vyx::Result<Value>(vyx::Error::New("no datacenter"));
    const model::BackupInfo* pairing = v.ok() ? v.value().As<model::BackupInfo>() : nullptr;
    if (pairing == nullptr) {
      std::string text = v.ok() ? "assert BackupInfo to model.Device error." : v.error().Text();
      L()->Error("getDeviceBackInfoFromDataCenter err {}", text);
      L()->Info("getDeviceBackInfoFromDataCenter err:{}", text);
      return;
    }
    L()->Info("deviceKey={},backupMode={}", deviceKey, static_cast<int>(pairing->BackupMode));
    if (pairing->BackupMode != model::Master && pairing->BackupMode != model::Backup) return;
    vyx::Result<tandrel::screen::CabinetsCount> peer = PeerCabinetCount(pairing->PeerDeviceKey);
    if (!peer.ok()) {
      L()->Error("getScreenCabinetCount err:{}", peer.error());
      return;
    }
    counts->List = model::CombineScreenCabinetCount(counts->List, peer->List);
  }

  vyx::Result<tandrel::screen::CabinetsCount> PeerCabinetCount(const std::string& peerKey) {
    HTTPContext request;
    request.URL = peerKey + "/api/v1/screen/cabinet/count";
    request.Method = "GET";
    request.ContentType = "application/json";
    request.Timeout = timings_.peerTimeout;
    vyx::Result<std::string> data = request.Request();
    if (!data.ok()) {
      L()->Error("get request failed: {}", data.error());
      return data.error();
    }
    tandrel::screen::CabinetsCount counts;
    if (vyx::Error e = json::Decode(data.value(), &counts)) {
      std::string text = "parseCabinetsCount json.Unmarshal failed: " + e.Text();
      L()->Error("{}", text);
      return OrvikErr(AnalysisFailed, text);
    }
    return counts;
  }

  ScreenReportTimings timings_;
};

}  // namespace

void AppendV1ReportHandlers(std::vector<vyx::ComponentInfo>* components) {
  components->push_back({kDeviceV1Id, "1.0.0", vyx::MakeCreator<DeviceReports>(), ""});
  components->push_back({kScreenV1Id, "1.0.0", vyx::MakeCreator<ScreenReports>(), ""});
}

}  // namespace pylora

// The device handler of older-protocol ("V1.0") devices: the device
// information routes answered in the current form from older questions,
// the backup routes forwarded under their older paths, the firmware upgrade
// with its progress pushes, and the output port ids and model record it
// keeps per device while the device is online.
#include <atomic>
#include <mutex>
#include <stop_token>

#include <fmt/format.h>

#include "common/json/json.h"
#include "common/model/device_hw.h"
#include "common/model/device_record.h"
#include "common/model/hwinfo_convert.h"
#include "common/model/ports.h"
#include "common/model/report_msg.h"
#include "common/modelv0_0/device.h"
#include "common/modelv0_0/input.h"
#include "plugin/protocolhandler/http/web/reply.h"
#include "plugin/protocolhandler/http/proxy/proxy_api.h"
#include "plugin/protocolhandler/http/proxy/v0_0/components.h"
#include "plugin/protocolhandler/http/proxy/v0_0/device/device_answers.h"
#include "plugin/protocolhandler/http/proxy/v0_0/device/upgrade_progress.h"
#include "plugin/protocolhandler/http/proxy/v0_0/handler_base.h"
#include "plugin/servicehandler/updatecheck/update_check_api.h"
#include "plugin/protocolhandler/websocket/push_endpoint.h"
#include "tandrel/common/device_state.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxcore/worker_pool.h"
#include "vyxcbb/vyxdebugger/exception_manager.h"

namespace pylora::proxy::v0_0 {

namespace {

namespace dev = modelv0_0::device;

constexpr std::string_view kBackupPath = "/api/v1/device/hw/devicebackup";
constexpr std::string_view kBackupDataPath = "/api/v1/device/hw/devicebackupdata";

class Device final : public HandlerBase, public IDevice {
 public:
  Device() : HandlerBase(kDeviceId) {}

  vyx::Inject<web::WebServer> webServer_{this, "protocolhandler.http.web.webserver", "WebServer"};
  vyx::Inject<DataCenter> dataCenter_{this, "datacenter", "DataCenter"};
  vyx::Inject<vyx::IExceptionManager> exception_{this, "exception", "Exception"};
  vyx::Inject<WebSocket> webSocket_{this, kPushEndpointObject, "WebSocket"};
  vyx::Inject<IUpdateCheck> updateCheck_{this, kUpdateCheckObject, "UpdateCheck"};
  vyx::Inject<ITransparentProxy> transparent_{this, kTransparentObject, "TransparentProxy"};
  vyx::Inject<vyx::CommandDispatcher> commands_{this, "commandDispatcher", "CommandDispatcher"};
  vyx::Inject<vyx::EventDispatcher> events_{this, "eventDispatcher", "EventDispatcher"};

  // ---- backup routes: forwarded under the older paths ----

  HandlerResult DeleteDeviceBackup(web::Ctx& ctx) override { return Forward(ctx, kBackupPath); }
  HandlerResult GetDeviceBackup(web::Ctx& ctx) override { return Forward(ctx, kBackupPath); }
  HandlerResult PutDeviceBackup(web::Ctx& ctx) override { return Forward(ctx, kBackupPath); }
  HandlerResult GetDeviceBackupData(web::Ctx& ctx) override { return Forward(ctx, kBackupDataPath); }
  HandlerResult PutDeviceBackupData(web::Ctx& ctx) override { return Forward(ctx, kBackupDataPath); }

  // ---- device information ----

  HandlerResult GetHw(web::Ctx& ctx) override {
    vyx::Result<tandrel::device::DeviceInfo> info = DeviceInformation(Key(ctx));
    if (!info.ok()) return Response(ctx, InternalErr, nullptr, GetHwFailure(info.error()));
    model::DeviceHwInfo answer;
    static_cast<tandrel::device::DeviceInfo&>(answer) = std::move(info.value());
    answer.UpdateState = UpdateState(answer);
    return Response(ctx, Success, answer);
  }

  HandlerResult GetHwInfo(web::Ctx& ctx) override {
    const OlderApi api = Api(Key(ctx));
    vyx::Result<dev::DeviceVariableInfo> info =
        api.Get<dev::DeviceVariableInfo>("/api/v1/device/hwinfo", "getHwInfo request failed: ", "getHwInfo");
    if (!info.ok()) return Response(ctx, InternalErr, tandrel::device::DeviceVariableInfo{}, info.error());
    vyx::Result<modelv0_0::input::InputInfo> input =
        api.Get<modelv0_0::input::InputInfo>("/api/v1/device/input/", "getDisplayMode request failed: ", "getDisplayMode");
    if (!input.ok()) return Response(ctx, InternalErr, BuildDeviceVariableInfo(info.value(), 0), input.error());
    return Response(ctx, Success, BuildDeviceVariableInfo(info.value(), input->DisplayMode));
  }

  HandlerResult GetOutputcardInfo(web::Ctx& ctx) override {
    const std::string key = Key(ctx);
    vyx::Result<std::string> data = Api(key).Ask("/api/v1/device/output/ports", "Get output ports request failed: ");
    if (!data.ok()) {
      return Response(ctx, InternalErr, nullptr,
                      vyx::Error::New(fmt::format("Get output ports request failed:{}", data.error())));
    }
    vyx::Result<std::vector<model::PortsPara>> ports =
        Api(key).Decode<std::vector<model::PortsPara>>(data.value(), "parseGetOutputParaInfoRsp", InternalErr);
    if (!ports.ok()) return Response(ctx, InternalErr, nullptr, ports.error());

    tandrel::output::OutputCard card = BuildOutputCard(ports.value());
    vyx::Result<model::HwInfo> hw =
        ReadRecord<model::HwInfo>(Data(), DataCenterMemDataDeviceHwInfo, key,
                                  "device get deviceModelID from dataCenter assertion failed");
    if (!hw.ok()) {
      Logger()->Error("getSupportSizeList {}", hw.error());
      return Response(ctx, InternalErr, nullptr, vyx::Error::New(hw.error().Text()));
    }
    card.CanvasList->front().SupportSizeList = SupportedCanvasSizes(hw->ModelID, hw->MaxCurtainCapacity);
    return Response(ctx, Success, std::vector<tandrel::output::OutputCard>{std::move(card)});
  }

  HandlerResult GetSubcards(web::Ctx& ctx) override {
    return Response(ctx, Success, std::vector<model::Subcard>{model::Subcard{}});
  }

  HandlerResult GetSystemVersions(web::Ctx& ctx) override {
    const std::string key = Key(ctx);
    vyx::Result<std::string> data = Api(key).Ask("/api/v1/device/hw/versions", "getSystemVersions request failed: ");
    if (!data.ok()) {
      return Response(ctx, InternalErr, nullptr,
                      vyx::Error::New(fmt::format("Get system versions request failed:{}", data.error())));
    }
    vyx::Result<SystemVersionsAnswer> versions =
        Api(key).Decode<SystemVersionsAnswer>(data.value(), "parseGetSystemVersionsRsp", InternalErr);
    if (!versions.ok()) return Response(ctx, InternalErr, nullptr, versions.error());
    const vyx::LoggerPtr log = Logger();
    tandrel::device::ControlSystemInfo answer =
        MergeSystemVersions(versions.value(), [&] { log->Error("getSystemVersions hardwareInfo fail."); });

    vyx::Result<tandrel::device::DeviceInfo> info = DeviceInformation(key);
    if (!info.ok()) return Response(ctx, InternalErr, nullptr, GetHwFailure(info.error()));
    answer.Sn = info->Sn;
    return Response(ctx, Success, answer);
  }

  HandlerResult GetLog(web::Ctx& ctx) override {
    const OlderApi api = Api(Key(ctx));
    vyx::Result<std::string> data = api.Ask("/api/v1/device/hw/255/log/data", "getLog request failed: ");
    if (!data.ok()) return Response(ctx, InternalErr, nullptr, OrvikErr(InternalErr, "Get log request failed", data.error()));
    vyx::Result<dev::LogExport> log = api.Decode<dev::LogExport>(data.value(), "parseGetLogRsp", InternalErr);
    if (!log.ok()) return Response(ctx, InternalErr, nullptr, log.error());
    std::vector<uint8_t> bytes;
    if (std::string e = json::detail::Base64Decode(log->File, &bytes); !e.empty()) {
      return Response(ctx, InternalErr, nullptr, vyx::Error::New("file Decoding error:" + e));
    }
    // Sent from memory: a file in the shared temporary folder could be
    // another export's, or a link another user planted.
    ctx.Set("Content-Type", "application/gzip");
    if (vyx::Error e = ctx.Send(std::string(bytes.begin(), bytes.end()))) {
      return Response(ctx, InternalErr, nullptr, vyx::Error::New(fmt::format("SendFile error:{}", e)));
    }
    return {};
  }

  // ---- firmware ----

  HandlerResult Firmware(web::Ctx& ctx) override {
    const vyx::LoggerPtr log = Logger();
    tandrel::device::UpgradeFirmwareInfo info;
    if (vyx::Error e = ReadJSON(ctx, &info)) {
      log->Error("Firmware request parse body failed: {}", e);
      return Response(ctx, AnalysisFailed, nullptr, vyx::Error::New(e.Text()));
    }
    const std::string key = Key(ctx);
    // The address through which this host reaches the device.
    vyx::Result<Value> local = Data() != nullptr ? Data()->GetData(DataCenterMemDataLocalAddr, {key})
                                                 : vyx::Result<Value>(vyx::ErrVYXObjectNotFound);
    const std::string* address = local.ok() ? local->As<std::string>() : nullptr;
    if (address == nullptr) {
      const char* text = local.ok() ? "DataCenterMemDataLocalAddr value type assertion failed"
                                    : "not find datacenter tag DataCenterMemDataLocalAddr";
      log->Error("{}", text);
      return Response(ctx, InternalErr, nullptr, vyx::Error::New(text));
    }
    info.FtpServerAddress = *address;
    log->Info("Firmware  rspData.FtpServerAddress is {}", info.FtpServerAddress);

    vyx::Result<std::string> body = json::TryEncode(info);
    if (!body.ok()) {
      log->Error("Firmware json.Marshal failed: {}", body.error());
      return Response(ctx, AnalysisFailed, nullptr, body.error());
    }
    vyx::Result<std::string> sent = Api(key).Send("PUT", "/api/v1/device/hw/firmware", std::move(body.value()));
    if (!sent.ok()) {
      log->Error("firmware request failed: {}, deviceKey:{}", sent.error(), key);
      return Response(ctx, InternalErr, nullptr, vyx::Error::New(sent.error().Text()));
    }
    StartProgress(key);
    return {};
  }

 protected:
  void BuildTables() override {
    AddEventHandler(DataCenterMemDataDeviceInfo, [this](const vyx::MessagePtr& m) { return DeviceStateChange(m); });
  }
  bool RegistersCodes() const override { return true; }
  vyx::CommandDispatcher* Commands() override { return commands_.get().get(); }
  vyx::EventDispatcher* Events() override { return events_.get().get(); }

  vyx::Error OnSystemMessage(const vyx::MessagePtr& message) override {
    // Progress polls end with the component.
    if (message->GetCode() == vyx::SystemShutdown) stopPolls_.request_stop();
    return HandlerBase::OnSystemMessage(message);
  }

 private:
  DataCenter* Data() const { return dataCenter_.get().get(); }
  static std::string Key(const web::Ctx& ctx) { return std::string(ctx.Get(kDeviceKeyHeader)); }

  static vyx::Error GetHwFailure(const vyx::Error& e) { return vyx::Error::New("GetHw err:" + e.Text()); }

  HandlerResult Forward(web::Ctx& ctx, std::string_view path) {
    if (!transparent_) return OrvikErr(InternalErr, "transparent proxy not found");
    if (vyx::Error e = transparent_->TransparentProxyByURI(ctx, path)) return OrvikErr(InternalErr, e.Text());
    return {};
  }

  // The device information in the current form with its group and the
  // values every older device has.
  vyx::Result<tandrel::device::DeviceInfo> DeviceInformation(const std::string& key) {
    vyx::Result<dev::DeviceInfo> hw = Api(key).Get<dev::DeviceInfo>("/api/v1/device/hw", "getHw request failed: ", "getHw");
    if (!hw.ok()) return hw.error();
    tandrel::device::DeviceInfo info = model::ConventToTandrelHwInfo(hw.value());
    vyx::Result<model::GroupInfo> group = ReadRecord<model::GroupInfo>(
        Data(), DataCenterMemDataDeviceGroupInfo, key, "device getDeviceGroupInfoFromDataCenter assertion failed");
    if (!group.ok()) {
      Logger()->Warn("{}", group.error());
    } else {
      info.DeviceUUID = group->UUID;
      info.GroupName = group->Name;
      info.IsDeviceGroup = group->IsGroup;
    }
    info.ConfigVersion = "V1.0";
    info.Capability.ControllerMaintenance = true;
    return info;
  }

  model::UpdateState UpdateState(const tandrel::device::DeviceInfo& info) {
    if (!updateCheck_) {
      // Said once: every answer until the update check exists says newest.
      if (!updateCheckMissingLogged_.exchange(true)) {
        Logger()->Warn("{} not found, update state is reported as newest", kUpdateCheckObject);
      }
      return model::Newest;
    }
    return updateCheck_->GetDeviceUpdateState(info.ModelID, info.HwVersion, info.WorkMode);
  }

  void StartProgress(const std::string& key) {
    const OlderApi api = Api(key);
    std::shared_ptr<WebSocket> push = webSocket_.get();
    const vyx::LoggerPtr log = Logger();
    auto poller = std::make_shared<UpgradeProgress>(
        key, UpgradeTimings{Settings().upgradePollInterval, Settings().upgradeLimit},
        [api, log]() -> vyx::Result<dev::UpgradeStatus> {
          vyx::Result<std::string> data = api.Ask("/api/v1/device/hw/process", "getProcess request failed: ");
          if (!data.ok()) return data.error();
          return api.Decode<dev::UpgradeStatus>(data.value(), "parseGetUpgradeStatusRsp");
        },
        [push, key, log](const tandrel::device::UpgradeProcess& process) -> vyx::Error {
          return PushProgress(push.get(), key, process, *log);
        },
        log);
    std::stop_token stop = stopPolls_.get_token();
    auto run = [poller, stop] { poller->Run(stop); };
    if (exception_) {
      exception_->SafeGo(std::function<void()>(run));
      return;
    }
    log->Error("exception object not found, progress poll of {} runs unguarded", key);
    vyx::WorkerPool::Shared().Submit(run);
  }

  static vyx::Error PushProgress(WebSocket* push, const std::string& key, const tandrel::device::UpgradeProcess& process,
                                 vyx::ILogger& log) {
    vyx::Result<std::string> report = json::TryEncode(process);
    if (!report.ok()) {
      log.Error("reportMessage marshal error :{}", report.error());
      return vyx::Error::Wrap(report.error(), fmt::format("reportMessage marshal error :{}", report.error()));
    }
    const std::string bytes =
        model::EncodePush(key, model::ReportMsg{"device", "upgradeProcessChange", json::RawMessage{report.value()}});
    vyx::Error e = push != nullptr ? push->Broadcast(bytes) : vyx::Error::New("push endpoint not found");
    if (e) {
      log.Error("reportMessage broadcast error :{}", e);
      return vyx::Error::Wrap(e, fmt::format("broadcast failed, err: {}", e));
    }
    return {};
  }

  // ---- device table changes ----

  vyx::HandleResult DeviceStateChange(const vyx::MessagePtr& message) {
    const auto* change = message->DataAs<DataCenterChangeMsg>();
    if (change == nullptr) return Refuse("assert IMessage data to model.DataCenterChangeMsg failed");
    const auto* device = change->Data.As<model::Device>();
    if (device == nullptr) return Refuse("assert dataCenterMsg to model.Device failed");
    if (device->ProtocolVersion != "V1.0") return WarpFastMessage(InternalErr, {});
    const std::string key =
        !device->DeviceKey.empty() ? device->DeviceKey : (change->Key.empty() ? std::string() : change->Key.front());

    switch (change->EventType) {
      case DataCenterEventType::Add:
        if (vyx::Error e = DeviceOnline(key)) {
          Logger()->Error("{}", e);
          return WarpFastMessage(InternalErr, {}, e);
        }
        break;
      case DataCenterEventType::Delete: {
        // Own block: under clang < 17 this case's logging temporaries live to the
        // end of the block, which the other cases would share.
        Logger()->Info("handleDeviceStateChange device delete,deviceKey is:{}", key);
        if (DataCenter* dc = Data()) {
          (void)dc->DeleteData(DataCenterMemDataOutputIDList, {key});
          (void)dc->DeleteData(DataCenterMemDataDeviceHwInfo, {key});
        }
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

  // Runs inside the data center's notice: both questions are bounded by the
  // request time-out.
  vyx::Error DeviceOnline(const std::string& key) {
    const OlderApi api = Api(key);
    vyx::Result<std::vector<model::PortsPara>> ports = api.Get<std::vector<model::PortsPara>>(
        "/api/v1/device/output/ports", "Get output ports request failed", "parseGetOutputParaInfoRsp", InternalErr);
    if (!ports.ok()) return ports.error();
    std::vector<uint16_t> ids;
    ids.reserve(ports->size());
    for (const model::PortsPara& port : ports.value()) ids.push_back(static_cast<uint16_t>(port.ID));
    if (vyx::Error e = WriteRecord(Data(), DataCenterMemDataOutputIDList, key, std::move(ids))) {
      return OrvikErr(InternalErr, "Set DataCenterMemDataOutputIDList:", e.Text());
    }

    vyx::Result<dev::DeviceInfo> hw =
        api.Get<dev::DeviceInfo>("/api/v1/device/hw", "Get hw request failed", "parseGetHwRsp", InternalErr);
    if (!hw.ok()) return hw.error();
    if (vyx::Error e = WriteRecord(Data(), DataCenterMemDataDeviceHwInfo, key,
                                   model::HwInfo{hw->ModelID, hw->Capability.MaxCurtainCapacity})) {
      return OrvikErr(InternalErr, "Set DataCenterMemDataDeviceModelID:", e.Text());
    }
    return {};
  }

  std::atomic<bool> updateCheckMissingLogged_{false};
  std::stop_source stopPolls_;
};

}  // namespace

vyx::Creator DeviceCreator() { return vyx::MakeCreator<Device>(); }

}  // namespace pylora::proxy::v0_0

// The components of a device report's road after its channel: dispatcher,
// router, the transparent forwarder, the handlers of protocol "V1.0" and the
// monitor handler of protocol "V1.1" (its device and screen handlers are in
// v1_report_handlers.cpp). All of it runs on the reporting
// device's handle task, so one device's reports are handled in order.
#include <functional>
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include "common/model/device_record.h"
#include "common/model/diagnostics_event.h"
#include "common/model/email_alarm_event.h"
#include "common/model/orvik_error.h"
#include "common/model/report_msg.h"
#include "common/request/request.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/protocolhandler/websocket/push_endpoint.h"
#include "plugin/servicehandler/websocket/client.h"
#include "plugin/servicehandler/websocket/handlers.h"
#include "plugin/servicehandler/websocket/report_component_base.h"
#include "plugin/servicehandler/websocket/report_codec.h"
#include "plugin/servicehandler/websocket/report_components.h"
#include "tandrel/common/output.h"
#include "tandrel/common/report.h"
#include "vyxcbb/vyxapi/dispatcher.h"
#include "vyxcbb/vyxapi/errors.h"
#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxdebugger/exception_manager.h"

namespace pylora {

namespace {

// A failure answer of the dispatcher and the router: a reply with the code,
// and the error beside it.
vyx::HandleResult Fail(ErrCodeType code, std::string text) {
  vyx::Error e = vyx::Error::New(std::move(text));
  vyx::HandleResult r = WarpFastMessage(code, e.Text(), e);
  return r;
}

using report_detail::HandlerComponent;
using report_detail::ReportComponent;

// ---- dispatcher ----------------------------------------------------------------

class Dispatcher final : public ReportComponent {
 public:
  Dispatcher() : ReportComponent(kReportDispatcherId) {}

  vyx::Inject<DataCenter> dataCenter_{this, "datacenter", "DataCenter"};
  vyx::Inject<vyx::IExceptionManager> exception_{this, "exception", "Exception"};
  vyx::Inject<vyx::EventDispatcher> events_{this, "eventDispatcher", "EventDispatcher"};
  vyx::Inject<WebSocket> push_{this, kPushEndpointObject, "WebSocket"};
  vyx::Inject<vyx::CommandDispatcher> commands_{this, "commandDispatcher", "CommandDispatcher"};

 protected:
  vyx::Error OnSystemMessage(const vyx::MessagePtr& message) override {
    if (message->GetCode() != vyx::SystemReady) return {};
    AddEventHandler(EventDeviceWebSocketMessage, [this](const vyx::MessagePtr& m) { return HandleWebsocketChange(m); });
    // A failure here leaves the registration undone; the protocol table is built all the same.
    if (!Identify(kTransportClientId)) (void)RegisterHandlers(commands_.get().get(), events_.get().get());
    protocols_ = {{"V1.0", EventWebsocketProtocolVersionV0_0}, {"V1.1", EventWebsocketProtocolVersionV1_0}};
    return {};
  }

 private:
  vyx::HandleResult HandleWebsocketChange(const vyx::MessagePtr& message) {
    if (!message->GetData().has_value()) {
      L()->Error("WebsocketChange data is nil");
      return Fail(InvalidParam, "WebsocketChange data is nil");
    }
    const auto* msg = message->DataAs<WebSocketDispatcherMsg>();
    if (msg == nullptr) {
      L()->Error("WebsocketChange data type error");
      return Fail(InvalidParam, "WebsocketChange data type error");
    }
    if (!dataCenter_) return Fail(InvalidParam, fmt::format("invalid websocketMsg ip :{} , port :{}", msg->IP, msg->Port));
    vyx::Result<Value> v = dataCenter_->GetData(DataCenterMemDataDeviceInfo, {msg->IP + ":" + msg->Port});
    if (!v.ok()) return Fail(InvalidParam, fmt::format("invalid websocketMsg ip :{} , port :{}", msg->IP, msg->Port));
    const auto* device = v.value().As<model::Device>();
    if (device == nullptr) {
      return Fail(InvalidParam, fmt::format("dispatcher get DataCenterMemDataDeviceInfo type error , data :{} {} {}",
                                            msg->IP, msg->Port, msg->Data));
    }
    auto code = protocols_.find(device->ProtocolVersion);
    if (code == protocols_.end()) return Fail(InvalidParam, fmt::format("invalid protocolVersion :{}", device->ProtocolVersion));
    if (events_) {
      vyx::FastMessagePtr event =
          events_->AllocEvent(code->second, model::DataChange{device->DeviceKey, json::RawMessage{msg->Data}}, name_);
      (void)events_->SendEvent(event, vyx::DefaultMsgPolicy);
    }
    return vyx::HandleResult();
  }

  std::unordered_map<std::string, uint32_t> protocols_;
};

// ---- router ----------------------------------------------------------------------

using RouteHandleFunc = std::function<vyx::Error(const std::string& deviceKey, std::string_view data)>;

// One protocol version's route table.
class RouteTable {
 public:
  explicit RouteTable(std::shared_ptr<ITransparentWebSocket> forwarder) : forwarder_(std::move(forwarder)) {}

  void Add(std::string eventType, RouteHandleFunc f) { routes_[std::move(eventType)] = std::move(f); }

  vyx::HandleResult HandleWebSocketProtocol(const vyx::MessagePtr& message) const {
    if (!message->GetData().has_value()) return Fail(InternalErr, "message data is nil");
    const auto* change = message->DataAs<model::DataChange>();
    if (change == nullptr) return Fail(InternalErr, "message data type invalid");
    vyx::Result<model::ReportMsg> report = DecodeReport(change->Data.text);
    if (!report.ok()) return Fail(InternalErr, "message reportMsg type invalid");

    auto route = routes_.find(report->EventType);
    if (route != routes_.end()) {
      vyx::Result<std::string> data = ReencodeEventData(report->Data);
      if (!data.ok()) return Fail(InternalErr, fmt::format("handleDispatcherProtocolCommand json.Marshal error :{}", data.error()));
      if (vyx::Error e = route->second(change->DeviceKey, data.value())) {
        return Fail(InternalErr, fmt::format("handleDispatcherProtocolCommand getRouteHandle error :{}", e));
      }
    } else {
      vyx::Result<std::string> forwarded = ForwardedReport(report.value());
      vyx::Error e = forwarded.ok() ? vyx::Error() : forwarded.error();
      if (!e) {
        e = forwarder_ ? forwarder_->TransparentProxy({change->DeviceKey, json::RawMessage{forwarded.value()}})
                       : vyx::Error::New("no transparent forwarder");
      }
      if (e) return Fail(InternalErr, fmt::format("HandleWebSocketProtocol TransparentProxy error :{}", e));
    }
    return WarpFastMessage(Success, *change);
  }

 private:
  std::shared_ptr<ITransparentWebSocket> forwarder_;
  std::unordered_map<std::string, RouteHandleFunc> routes_;
};

// The route of a handler object that may be missing (a later part of the
// system provides it): the report then fails with a clear reason.
template <class I, class M>
RouteHandleFunc Bind(const std::shared_ptr<I>& handler, M method, const char* objectName) {
  return [handler, method, objectName](const std::string& key, std::string_view data) -> vyx::Error {
    if (!handler) return OrvikErr(InternalErr, fmt::format("no handler object {}", objectName));
    return ((*handler).*method)(key, data);
  };
}

class Register final : public ReportComponent {
 public:
  Register() : ReportComponent(kReportRouterId) {}

  vyx::Inject<DataCenter> dataCenter_{this, "datacenter", "DataCenter"};
  vyx::Inject<vyx::IExceptionManager> exception_{this, "exception", "Exception"};
  vyx::Inject<vyx::EventDispatcher> events_{this, "eventDispatcher", "EventDispatcher"};
  vyx::Inject<WebSocket> push_{this, kPushEndpointObject, "WebSocket"};
  vyx::Inject<vyx::CommandDispatcher> commands_{this, "commandDispatcher", "CommandDispatcher"};
  vyx::Inject<ITransparentWebSocket> transparent_{this, kTransparentObject, "TransparentProxy"};
  vyx::Inject<IOutput> output_{this, kOutputV0Object, "OutputWebsocketV0_0"};
  vyx::Inject<ICabinet> cabinet_{this, kCabinetV0Object, "CabinetWebsocketV0_0"};
  vyx::Inject<IDevice> device_{this, kDeviceV1Object, "DeviceWebsocketV1_0"};
  vyx::Inject<IScreen> screen_{this, kScreenV1Object, "ScreenWebsocketV1_0"};
  vyx::Inject<IMonitor> monitor_{this, kMonitorV1Object, "MonitorWebsocketV1_0"};

 protected:
  vyx::Error OnSystemMessage(const vyx::MessagePtr& message) override {
    if (message->GetCode() != vyx::SystemReady) return {};
    auto handle = [this](const vyx::MessagePtr& m) { return HandleDispatcherWebsocketEvent(m); };
    AddEventHandler(EventWebsocketProtocolVersionV0_0, handle);
    AddEventHandler(EventWebsocketProtocolVersionV1_0, handle);
    if (Identify(kTransportClientId)) return {};
    if (RegisterHandlers(commands_.get().get(), events_.get().get())) return {};
    BuildRoutes();
    return {};
  }

 private:
  void BuildRoutes() {
    auto v0 = std::make_shared<RouteTable>(transparent_.get());
    v0->Add("cabinetsChange", Bind(cabinet_.get(), &ICabinet::HandleCabinetChange, kCabinetV0Object));
    v0->Add("outputPortLinkChange", Bind(output_.get(), &IOutput::HandleOutputStatusChange, kOutputV0Object));
    auto v1 = std::make_shared<RouteTable>(transparent_.get());
    v1->Add("projectDocChange", Bind(device_.get(), &IDevice::HandleImportProjectDoc, kDeviceV1Object));
    v1->Add("backupDocChange", Bind(device_.get(), &IDevice::HandleBackupDocChange, kDeviceV1Object));
    v1->Add("deviceBackupChange", Bind(device_.get(), &IDevice::HandleBackupChange, kDeviceV1Object));
    v1->Add("deviceLockChange", Bind(device_.get(), &IDevice::HandleDeviceLockChange, kDeviceV1Object));
    v1->Add("upgradeProcessChange", Bind(device_.get(), &IDevice::HandleUpgradeProcessChange, kDeviceV1Object));
    v1->Add("mailMonitorInfoChange", Bind(monitor_.get(), &IMonitor::HandleEmailAlarmMsg, kMonitorV1Object));
    v1->Add("diagnosticsInfoChange", Bind(monitor_.get(), &IMonitor::DiagnosticsInfoChangeMsg, kMonitorV1Object));
    v1->Add("diagnosisStateChange", Bind(monitor_.get(), &IMonitor::DiagnosisStateChangeMsg, kMonitorV1Object));
    v1->Add("diagnosisProgressChange", Bind(monitor_.get(), &IMonitor::DiagnosisProgressChangeMsg, kMonitorV1Object));
    v1->Add("hierarchyChange", Bind(screen_.get(), &IScreen::HierarchyChangeMsg, kScreenV1Object));
    v1->Add("screenDeleteChange", Bind(screen_.get(), &IScreen::ScreenDeleteChangeMsg, kScreenV1Object));
    v1->Add("canvasScaleChange", Bind(screen_.get(), &IScreen::CanvasScaleChangeMsg, kScreenV1Object));
    v1->Add("ScreensCabinetsCountChange", Bind(screen_.get(), &IScreen::HandleCabinetCountChange, kScreenV1Object));
    std::lock_guard lock(mu_);
    routes_ = {{EventWebsocketProtocolVersionV0_0, v0}, {EventWebsocketProtocolVersionV1_0, v1}};
  }

  vyx::HandleResult HandleDispatcherWebsocketEvent(const vyx::MessagePtr& message) {
    std::shared_ptr<RouteTable> table;
    {
      std::lock_guard lock(mu_);
      if (auto it = routes_.find(message->GetCode()); it != routes_.end()) table = it->second;
    }
    if (!table) {
      switch (message->GetCode()) {
        case EventWebsocketProtocolVersionV0_0:
          return Fail(InternalErr, "EventWebsocketProtocolVersionV0_0 not register router");
        case EventWebsocketProtocolVersionV1_0:
          return Fail(InternalErr, "EventWebsocketProtocolVersionV1_0 not register router");
        default:
          return Fail(InternalErr, fmt::format("invalid EventWebsocketProtocolVersion :{}", message->GetCode()));
      }
    }
    return table->HandleWebSocketProtocol(message);
  }

  std::mutex mu_;
  std::map<uint32_t, std::shared_ptr<RouteTable>> routes_;
};

// ---- transparent forwarder and the "V1.0" handlers ------------------------------

class Transparent final : public HandlerComponent, public ITransparentWebSocket {
 public:
  Transparent() : HandlerComponent(kTransparentId, kTransportClientId) {}

  vyx::Inject<WebSocket> push_{this, kPushEndpointObject, "WebSocket"};

  vyx::Error TransparentProxy(const model::DataChange& change) override {
    vyx::Result<std::string> text = json::TryEncode(change);
    if (!text.ok()) {
      L()->Error("transparentProxy Marshal error :{}", text.error());
      return vyx::Error::New(fmt::format("transparentProxy Marshal error :{}", text.error()));
    }
    vyx::Error e = push_ ? push_->Broadcast(text.value()) : vyx::Error::New("no push endpoint");
    if (e) {
      L()->Error("transparentProxy broadcast error :{}", e);
      return vyx::Error::New(fmt::format("transparentProxy broadcast error :{}", e));
    }
    return {};
  }
};

class Cabinet final : public HandlerComponent, public ICabinet {
 public:
  Cabinet() : HandlerComponent(kCabinetV0Id, kTransportClientId) {}

  vyx::Inject<DataCenter> dataCenter_{this, "datacenter", "DataCenter"};
  vyx::Inject<WebSocket> push_{this, kPushEndpointObject, "WebSocket"};

  // The report only says that the cabinets changed: the push carries the
  // device's stored output list.
  vyx::Error HandleCabinetChange(const std::string& deviceKey, std::string_view) override {
    vyx::Error err;
    std::vector<uint16_t> outputs;
    vyx::Result<Value> v = dataCenter_ ? dataCenter_->GetData(DataCenterMemDataOutputIDList, {deviceKey})
                                       : vyx::Result<Value>(vyx::Error::New("no datacenter"));
    if (!v.ok()) {
      L()->Error("{}", v.error());
      err = OrvikErr(InternalErr, v.error().Text());
    } else if (const auto* ids = v.value().As<std::vector<uint16_t>>(); ids == nullptr) {
      std::string text = fmt::format("output id list of {} is not a list of ids", deviceKey);
      L()->Error("{}", text);
      err = OrvikErr(InternalErr, text);
    } else {
      outputs = *ids;
    }
    if (err) {
      L()->Error("HandleCabinetChange {}", err.Text());
      return err;
    }
    tandrel::report::CabinetsChangeMsg msg;
    msg.ChangeCabinets.emplace();
    msg.ChangeCabinets->push_back(tandrel::output::PortListInfo{0, 0, std::move(outputs)});
    if (vyx::Error e = Push(push_.get().get(), deviceKey, "cabinet", "cabinetsChange", json::TryEncode(msg), "cabinet")) {
      vyx::Error out = OrvikErr(InternalErr, fmt::format("HandleCabinetChange reportMessage error :{}", e));
      L()->Error("{}", out.Text());
      return out;
    }
    return {};
  }
};

class Output final : public HandlerComponent, public IOutput {
 public:
  Output() : HandlerComponent(kOutputV0Id, kTransportClientId) {}

  vyx::Inject<WebSocket> push_{this, kPushEndpointObject, "WebSocket"};
  vyx::Inject<DataCenter> dataCenter_{this, "datacenter", "DataCenter"};

  vyx::Error HandleOutputStatusChange(const std::string& deviceKey, std::string_view data) override {
    OutputPortLinkChangeMsg report;
    if (vyx::Error e = json::Decode(data, &report)) {
      std::string text = "HandleOutputStatusChange json.Unmarshal err: " + e.Text();
      L()->Error("{}", text);
      return OrvikErr(InternalErr, text);
    }
    tandrel::report::OutputPortLinkChangeMsg msg;
    msg.PortLinkState.emplace();
    msg.PortLinkState->push_back(
        tandrel::output::PortLinkState{0, report.Port, report.LinkState, report.BackupState, report.Type});
    // The encoding failure's text starts with a blank, the broadcast failure's does not.
    if (vyx::Error e = Push(push_.get().get(), deviceKey, "output", "outputPortLinkChange", json::TryEncode(msg), "output",
                            " output")) {
      vyx::Error out = OrvikErr(InternalErr, fmt::format("HandleOutputStatusChange reportMessage error :{}", e));
      L()->Error("{}", out.Text());
      return out;
    }
    return {};
  }
};

// ---- the "V1.1" monitor handler -------------------------------------------------

class Monitor final : public HandlerComponent, public IMonitor {
 public:
  Monitor() : HandlerComponent(kMonitorV1Id, kMonitorV1Id) {}

  vyx::Inject<DataCenter> dataCenter_{this, "datacenter", "DataCenter"};
  vyx::Inject<WebSocket> push_{this, kPushEndpointObject, "WebSocket"};
  vyx::Inject<vyx::EventDispatcher> events_{this, "eventDispatcher", "EventDispatcher"};

  vyx::Error HandleEmailAlarmMsg(const std::string& deviceKey, std::string_view data) override {
    return Raise<tandrel::report::MailMonitorInfo>(data, "HandleEmailAlarmMsg json.Unmarshal err: ",
                                                   model::EventEmailAlarm, "servicehandler.monitor.emailAlarm",
                                                   [&](auto r) { return model::HandleEmailAlarm{deviceKey, std::move(r)}; });
  }
  vyx::Error DiagnosticsInfoChangeMsg(const std::string& deviceKey, std::string_view data) override {
    return Raise<tandrel::report::DiagnosticsInfoChangeMsg>(
        data, "DiagnosticsInfoChangeMsg json.Unmarshal err: ", model::EventDiagnosticsInfoChange,
        "servicehandler.diagnostics", [&](auto r) { return model::HandleDiagnosticsInfo{deviceKey, std::move(r)}; });
  }
  vyx::Error DiagnosisStateChangeMsg(const std::string& deviceKey, std::string_view data) override {
    return Raise<tandrel::report::DiagnosisStateChangeMsg>(
        data, "DiagnosisStateChangeMsg json.Unmarshal err: ", model::EventDiagnosisStateChange,
        "servicehandler.diagnostics", [&](auto r) { return model::HandleDiagnosticsState{deviceKey, std::move(r)}; });
  }
  vyx::Error DiagnosisProgressChangeMsg(const std::string& deviceKey, std::string_view data) override {
    return Raise<tandrel::report::DiagnosisProgressChangeMsg>(
        data, "DiagnosisProgressChangeMsg json.Unmarshal err: ", model::EventDiagnosisProgressChange,
        "servicehandler.diagnostics",
        [&](auto r) { return model::HandleDiagnosticsProgressInfo{deviceKey, std::move(r)}; });
  }

 private:
  // Decodes the report and raises its event; the receiver's answer is not read.
  template <class Record, class Make>
  vyx::Error Raise(std::string_view data, const char* prefix, uint32_t code, const char* source, Make make) {
    Record record;
    if (vyx::Error e = json::Decode(data, &record)) {
      vyx::Error out = OrvikErr(InternalErr, prefix + e.Text());
      L()->Error("{}", out.Text());
      return out;
    }
    if (events_) (void)events_->SendEvent(events_->AllocEvent(code, make(std::move(record)), source), vyx::DefaultMsgPolicy);
    return {};
  }
};

}  // namespace

void AppendReportComponents(std::vector<vyx::ComponentInfo>* components) {
  components->push_back({kReportRouterId, "1.0.0", vyx::MakeCreator<Register>(), ""});
  components->push_back({kReportDispatcherId, "1.0.0", vyx::MakeCreator<Dispatcher>(), ""});
  components->push_back({kTransparentId, "1.0.0", vyx::MakeCreator<Transparent>(), ""});
  components->push_back({kCabinetV0Id, "1.0.0", vyx::MakeCreator<Cabinet>(), ""});
  components->push_back({kOutputV0Id, "1.0.0", vyx::MakeCreator<Output>(), ""});
  AppendV1ReportHandlers(components);
  components->push_back({kMonitorV1Id, "1.0.0", vyx::MakeCreator<Monitor>(), ""});
}

}  // namespace pylora

// The road of a device report after its channel: the dispatcher re-raises
// event 20003 by the device's protocol version, the router calls the handler
// its report type names, and reports without a handler go to the web clients
// unchanged. These are the handlers' interfaces, by object name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/json/json.h"
#include "common/model/report_msg.h"
#include "vyxcbb/vyxapi/error.h"

namespace pylora {

// Events raised by the dispatcher for the router; data: a model::DataChange
// whose data is the report's bytes as received.
inline constexpr uint32_t EventWebsocketProtocolVersionV0_0 = 20004;  // devices of protocol "V1.0"
inline constexpr uint32_t EventWebsocketProtocolVersionV1_0 = 20005;  // devices of protocol "V1.1"

inline constexpr const char* kTransparentObject = "servicehandler.websocket.transparent";
inline constexpr const char* kCabinetV0Object = "servicehandler.websocket.v0_0.cabinet";
inline constexpr const char* kOutputV0Object = "servicehandler.websocket.v0_0.output";
inline constexpr const char* kDeviceV1Object = "servicehandler.websocket.v1_0.device";
inline constexpr const char* kScreenV1Object = "servicehandler.websocket.v1_0.screen";
inline constexpr const char* kMonitorV1Object = "servicehandler.websocket.v1_0.monitor";

inline constexpr const char* kReportDispatcherId = "go.pylora.servicehandler.websocket.dispatcher";
inline constexpr const char* kReportRouterId = "go.pylora.servicehandler.websocket.register";
inline constexpr const char* kTransparentId = "go.pylora.servicehandler.websocket.transparent";
inline constexpr const char* kCabinetV0Id = "go.pylora.servicehandler.websocket.v0_0.cabinet";
inline constexpr const char* kOutputV0Id = "go.pylora.servicehandler.websocket.v0_0.output";
inline constexpr const char* kDeviceV1Id = "go.pylora.servicehandler.websocket.v1_0.device";
inline constexpr const char* kScreenV1Id = "go.pylora.servicehandler.websocket.v1_0.screen";
inline constexpr const char* kMonitorV1Id = "go.pylora.servicehandler.websocket.v1_0.monitor";

// Every handler operation takes the reporting device's key and the report's
// eventData as compact JSON (members sorted, numbers as the device wrote
// them), and gives a coded error, empty on success.
class ITransparentWebSocket {
 public:
  virtual ~ITransparentWebSocket() = default;
  // Pushes {deviceKey, data} to every web client; data holds the report's JSON.
  virtual vyx::Error TransparentProxy(const model::DataChange& change) = 0;
};

class ICabinet {
 public:
  virtual ~ICabinet() = default;
  virtual vyx::Error HandleCabinetChange(const std::string& deviceKey, std::string_view data) = 0;
};

class IOutput {
 public:
  virtual ~IOutput() = default;
  virtual vyx::Error HandleOutputStatusChange(const std::string& deviceKey, std::string_view data) = 0;
};

class IDevice {
 public:
  virtual ~IDevice() = default;
  virtual vyx::Error HandleBackupChange(const std::string& deviceKey, std::string_view data) = 0;
  virtual vyx::Error HandleBackupDocChange(const std::string& deviceKey, std::string_view data) = 0;
  virtual vyx::Error HandleDeviceLockChange(const std::string& deviceKey, std::string_view data) = 0;
  virtual vyx::Error HandleImportProjectDoc(const std::string& deviceKey, std::string_view data) = 0;
  virtual vyx::Error HandleUpgradeProcessChange(const std::string& deviceKey, std::string_view data) = 0;
};

class IScreen {
 public:
  virtual ~IScreen() = default;
  virtual vyx::Error CanvasScaleChangeMsg(const std::string& deviceKey, std::string_view data) = 0;
  virtual vyx::Error HandleCabinetCountChange(const std::string& deviceKey, std::string_view data) = 0;
  virtual vyx::Error HierarchyChangeMsg(const std::string& deviceKey, std::string_view data) = 0;
  virtual vyx::Error ScreenDeleteChangeMsg(const std::string& deviceKey, std::string_view data) = 0;
};

class IMonitor {
 public:
  virtual ~IMonitor() = default;
  virtual vyx::Error DiagnosisProgressChangeMsg(const std::string& deviceKey, std::string_view data) = 0;
  virtual vyx::Error DiagnosisStateChangeMsg(const std::string& deviceKey, std::string_view data) = 0;
  virtual vyx::Error DiagnosticsInfoChangeMsg(const std::string& deviceKey, std::string_view data) = 0;
  virtual vyx::Error HandleEmailAlarmMsg(const std::string& deviceKey, std::string_view data) = 0;
};

// The "outputPortLinkChange" report of a protocol "V1.0" device.
struct OutputPortLinkChangeMsg {
  uint8_t Port = 0;
  bool LinkState = false;
  bool BackupState = false;
  uint8_t Type = 0;
  bool operator==(const OutputPortLinkChangeMsg&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("port", &OutputPortLinkChangeMsg::Port),
                        json::Field("linkState", &OutputPortLinkChangeMsg::LinkState),
                        json::Field("backupState", &OutputPortLinkChangeMsg::BackupState),
                        json::Field("type", &OutputPortLinkChangeMsg::Type));
  }
};

}  // namespace pylora

// The device service's commands: device list, protocol version, light
// sensors, application id, relative brightness, sunrise table, IP location
// and the connection check. A plain class: the component hands it the
// objects it uses and forwards the commands.
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "common/model/device_record.h"
#include "common/util/ipLocation/ip_location.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/servicehandler/device/device_manager.h"
#include "plugin/servicehandler/websocket/transporter.h"
#include "vyxcbb/vyxapi/logger.h"
#include "vyxcbb/vyxapi/message.h"

namespace pylora {

inline constexpr uint32_t CmdCodeGetDeviceList = 0;
inline constexpr uint32_t CmdCodeGetProtocolVersion = 1;
inline constexpr uint32_t CmdCodeGetAllLightSensor = 2;
inline constexpr uint32_t CmdCodeGetDeviceAppID = 3;
inline constexpr uint32_t CmdCodePutCabinetGroupBrightnessRelativeControl = 76;
inline constexpr uint32_t CmdCodeCalSunRiseDownTime = 82;
inline constexpr uint32_t CmdCodeGetIPLocation = 83;
inline constexpr uint32_t CmdCodeCheckDevice = 106;

// Given to a second-family device that reports no MAC.
inline constexpr const char* kPlaceholderMac = "00:00:00:00:00:00";

// ---- reply records ----

struct DevList {
  std::vector<model::Device> List;
  bool operator==(const DevList&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::Field("list", &DevList::List)); }
};

struct DevProtocolVersion {
  std::string ProtocolVersion;
  bool operator==(const DevProtocolVersion&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("protocolVersion", &DevProtocolVersion::ProtocolVersion));
  }
};

struct DevAppID {
  std::string AppID;
  bool operator==(const DevAppID&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::Field("appID", &DevAppID::AppID)); }
};

struct LightSensorInfo {
  std::string ProjectID;
  uint64_t CardID = 0;
  uint8_t PeripheralIndex = 0;
  uint16_t Brightness = 0;
  uint8_t Status = 0;
  bool operator==(const LightSensorInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("projectID", &LightSensorInfo::ProjectID),
                        json::Field("cardID", &LightSensorInfo::CardID),
                        json::Field("peripheralIndex", &LightSensorInfo::PeripheralIndex),
                        json::Field("brightness", &LightSensorInfo::Brightness),
                        json::Field("status", &LightSensorInfo::Status));
  }
};
// Null when no device contributed.
using LightSensorList = std::optional<std::vector<LightSensorInfo>>;

// One row of the connection check; Description is a text or null, Info a
// record, a list or null.
struct ResInfo {
  std::string Item;
  bool Result = false;
  std::optional<std::string> Description;
  json::RawMessage Info;
  bool operator==(const ResInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("Item", &ResInfo::Item), json::Field("Result", &ResInfo::Result),
                        json::Field("Description", &ResInfo::Description), json::Field("Info", &ResInfo::Info));
  }
};

// ---- request records ----

struct BrightnessDevice {
  std::string DeviceKey;
  std::optional<std::vector<std::string>> GroupIds;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("deviceKey", &BrightnessDevice::DeviceKey),
                        json::Field("groupIds", &BrightnessDevice::GroupIds));
  }
};

struct RelativeBrightnessRequest {
  std::optional<std::vector<BrightnessDevice>> Devices;
  float Ratio = 0;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("devices", &RelativeBrightnessRequest::Devices),
                        json::Field("ratio", &RelativeBrightnessRequest::Ratio));
  }
};

// The body sent to one device for a relative brightness change.
struct BrightnessReqData {
  std::optional<std::vector<std::string>> GroupIds;
  float Ratio = 0;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("groupIds", &BrightnessReqData::GroupIds),
                        json::Field("ratio", &BrightnessReqData::Ratio));
  }
};

// ---- device answers read by the connection check ----

struct CheckCanvas {
  int64_t CanvasID = 0;
  int64_t OutputCardId = 0;
  int64_t OutputCardModeId = 0;
  bool operator==(const CheckCanvas&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("canvasID", &CheckCanvas::CanvasID),
                        json::Field("outputCardId", &CheckCanvas::OutputCardId),
                        json::Field("outputCardModeId", &CheckCanvas::OutputCardModeId));
  }
};

struct CheckScreen {
  std::string ScreenID;
  std::string ScreenName;
  std::string ScreenGroupID;
  std::optional<std::vector<CheckCanvas>> Canvases;
  int64_t OutputMode = 0;
  bool operator==(const CheckScreen&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("screenID", &CheckScreen::ScreenID),
                        json::Field("screenName", &CheckScreen::ScreenName),
                        json::Field("screenGroupID", &CheckScreen::ScreenGroupID),
                        json::Field("canvases", &CheckScreen::Canvases),
                        json::Field("outputMode", &CheckScreen::OutputMode));
  }
};

struct CheckScreenGroup {
  std::string ScreenGroupID;
  std::string Name;
  bool IsShow = false;
  int64_t Ordinal = 0;
  bool operator==(const CheckScreenGroup&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("screenGroupID", &CheckScreenGroup::ScreenGroupID),
                        json::Field("name", &CheckScreenGroup::Name), json::Field("isShow", &CheckScreenGroup::IsShow),
                        json::Field("ordinal", &CheckScreenGroup::Ordinal));
  }
};

struct ScreenData {
  std::optional<std::vector<CheckScreen>> Screens;
  std::optional<std::vector<CheckScreenGroup>> ScreenGroups;
  bool operator==(const ScreenData&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("screens", &ScreenData::Screens),
                        json::Field("screenGroups", &ScreenData::ScreenGroups));
  }
};

struct OutputCardCanvas {
  int64_t Id = 0;
  int64_t CanvasId = 0;
  bool operator==(const OutputCardCanvas&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("id", &OutputCardCanvas::Id), json::Field("canvasId", &OutputCardCanvas::CanvasId));
  }
};

struct OutputCardData {
  int64_t Id = 0;
  std::string Name;
  int64_t CardType = 0;
  int64_t CardStatus = 0;
  std::optional<std::vector<OutputCardCanvas>> CanvasList;
  bool operator==(const OutputCardData&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("id", &OutputCardData::Id), json::Field("name", &OutputCardData::Name),
                        json::Field("cardType", &OutputCardData::CardType),
                        json::Field("cardStatus", &OutputCardData::CardStatus),
                        json::Field("canvasList", &OutputCardData::CanvasList));
  }
};

// ---- settings ----

// The durations of the commands; tests shorten them.
struct DeviceServiceTimings {
  std::chrono::milliseconds lightSensorTimeout{3000};
  std::chrono::milliseconds brightnessTimeout{1000};
  std::chrono::milliseconds pingInterval{1000};
  std::chrono::milliseconds checkTimeout{3000};  // ping run, connect, each read
  std::chrono::milliseconds locationTimeout{3000};
};

// The deployment settings of the object's parameter:
// {"ownAddressInterface": "eth1", "ipLocationServices": ["<base>", "<base>", "<base>"],
//  "deviceAnswerLimit": <MiB>}.
struct DeviceServiceSettings {
  std::string ownAddressInterface = "eth1";
  iplocation::ServiceAddresses ipLocationServices;
  // The largest device answer read, probes and small records aside (they
  // have 1 MiB), for every device request of the process.
  uint64_t deviceAnswerLimitMiB = 1024;
};
// An empty parameter gives the defaults; a missing key keeps its default.
vyx::Result<DeviceServiceSettings> ParseDeviceServiceSettings(const std::string& initParm);

// The address and port of a connection check, from "address:port": an IPv4
// address and a decimal port from 0 to 65535 (a sign is accepted).
struct CheckTarget {
  std::string ip;
  std::string port;  // as given
  uint16_t portNumber = 0;
};
std::optional<CheckTarget> ValidateCheckInput(std::string_view text);

class DeviceCommands {
 public:
  struct Wiring {
    std::shared_ptr<DataCenter> dataCenter;
    std::shared_ptr<Transporter> transporter;      // may be empty
    std::shared_ptr<DeviceManager> deviceManager;  // may be empty
    vyx::LoggerPtr logger;
  };

  DeviceCommands(Wiring wiring, DeviceServiceSettings settings, DeviceServiceTimings timings)
      : w_(std::move(wiring)), settings_(std::move(settings)), timings_(timings) {}

  vyx::HandleResult getDeviceList(const std::any& data);
  vyx::HandleResult getProtocolVersion(const std::any& data);
  vyx::HandleResult GetAllLightSensor(const std::any& data);
  vyx::HandleResult getDeviceAppID(const std::any& data);
  vyx::HandleResult putCabinetGroupBrightnessRelativeControl(const std::any& data);
  vyx::HandleResult CalSunRiseDownTime(const std::any& data);
  vyx::HandleResult GetIPLocation(const std::any& data);
  vyx::HandleResult CheckDevice(const std::any& data);

 private:
  vyx::ILogger& Log() const { return *w_.logger; }
  vyx::Result<Value> GetData(DataTag tag, const DataKeys& keys = {}) const;

  ResInfo PingRow(const CheckTarget& target) const;
  ResInfo TelnetRow(const CheckTarget& target) const;
  ResInfo DeviceListRow(const std::string& key) const;
  template <class T>
  vyx::Result<T> ReadDevice(const CheckTarget& target, const std::string& path) const;

  Wiring w_;
  DeviceServiceSettings settings_;
  DeviceServiceTimings timings_;
};

}  // namespace pylora

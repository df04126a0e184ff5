#include "plugin/servicehandler/device/device_commands.h"

#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "bootstrap/config/system_config.h"
#include "common/model/orvik_error.h"
#include "common/request/device_http_client.h"
#include "common/request/request.h"
#include "common/util/astro/sunrise_table.h"
#include "plugin/servicehandler/device/net_probe.h"

namespace pylora {

namespace {

constexpr const char* kLightSensorPath = "/api/v1/device/multifunc-card/light-sensor/info";
constexpr const char* kRelativeBrightnessPath = "/api/v1/device/cabinet/group/brightness/relativecontrol";
constexpr const char* kScreenPath = "/api/v1/screen";
constexpr const char* kOutputCardPath = "/api/v1/device/outputcard/info";

// The command's data as bytes; false when it is something else.
bool RequestBytes(const std::any& data, std::string* out) {
  if (const auto* s = std::any_cast<std::string>(&data)) {
    *out = *s;
    return true;
  }
  if (const auto* b = std::any_cast<std::vector<uint8_t>>(&data)) {
    out->assign(b->begin(), b->end());
    return true;
  }
  return false;
}

struct ParmRecord {
  std::optional<std::string> OwnAddressInterface;
  std::optional<std::vector<std::string>> IpLocationServices;
  std::optional<uint32_t> DeviceAnswerLimit;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("ownAddressInterface", &ParmRecord::OwnAddressInterface),
                        json::Field("ipLocationServices", &ParmRecord::IpLocationServices),
                        json::Field("deviceAnswerLimit", &ParmRecord::DeviceAnswerLimit));
  }
};

}  // namespace

vyx::Result<DeviceServiceSettings> ParseDeviceServiceSettings(const std::string& initParm) {
  DeviceServiceSettings settings;
  if (initParm.find_first_not_of(" \t\r\n") == std::string::npos) return settings;
  ParmRecord parm;
  if (vyx::Error e = json::Decode(initParm, &parm)) return e;
  if (parm.OwnAddressInterface && !parm.OwnAddressInterface->empty()) {
    settings.ownAddressInterface = *parm.OwnAddressInterface;
  }
  if (parm.IpLocationServices) {
    if (parm.IpLocationServices->size() > settings.ipLocationServices.size()) {
      return vyx::Error::New(fmt::format("ipLocationServices: at most {} addresses",
                                         settings.ipLocationServices.size()));
    }
    for (size_t i = 0; i < parm.IpLocationServices->size(); ++i) {
      settings.ipLocationServices[i] = (*parm.IpLocationServices)[i];
    }
  }
  if (parm.DeviceAnswerLimit) {
    if (*parm.DeviceAnswerLimit < 1) return vyx::Error::New("deviceAnswerLimit: at least 1 (MiB)");
    settings.deviceAnswerLimitMiB = *parm.DeviceAnswerLimit;
  }
  return settings;
}

std::optional<CheckTarget> ValidateCheckInput(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
  std::string_view ip = text.substr(0, colon);
  std::string_view port = text.substr(colon + 1);
  // Only IPv4: the address becomes the host of a URL and a socket address.
  if (model::ValidateDeviceIP(ip)) return std::nullopt;
  std::string_view digits = port;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > 65535) return std::nullopt;
  }
  // "-0" is 0; any other negative port is out of range.
  if (port.front() == '-' && value != 0) return std::nullopt;
  return CheckTarget{std::string(ip), std::string(port), static_cast<uint16_t>(value)};
}

vyx::Result<Value> DeviceCommands::GetData(DataTag tag, const DataKeys& keys) const {
  if (!w_.dataCenter) return vyx::Error::New("find  datacenter failed");
  return w_.dataCenter->GetData(tag, keys);
}

// ---- command 0 ----

vyx::HandleResult DeviceCommands::getDeviceList(const std::any&) {
  DevList reply;
  vyx::Error discoveredErr;
  vyx::Result<Value> table = GetData(DataCenterMemDataDeviceInfo);
  if (!table.ok()) {
    Log().Error("{}", table.error());
  } else if (table.value().HasValue()) {
    const auto* devices = table.value().As<KeyMap>();
    if (devices == nullptr) {
      std::string text =
          fmt::format("parse message from vyx message to imap.Map failed. data:{} ", table.value().String());
      Log().Error("{}", text);
      discoveredErr = vyx::Error::New(text);
    } else {
      // The map's keys are the device keys, in byte order.
      for (const auto& [key, value] : devices->entries) {
        Log().Info("device info is {}", vyx::Quote(value.String()));
        if (const auto* device = value.As<model::Device>()) {
          reply.List.push_back(*device);
        } else {
          Log().Error("format device item to model.Device error.");
        }
      }
    }
  }

  vyx::Error managerErr;
  if (w_.deviceManager) {
    vyx::Result<std::vector<K6Device>> k6 = w_.deviceManager->GetK6Devices();
    if (!k6.ok()) {
      managerErr = vyx::Error::Wrap(k6.error(), fmt::format("devicemanager GetDevices failed.{}", k6.error()));
      Log().Error("{}", managerErr);
    } else {
      for (const K6Device& k : k6.value()) {
        model::Device d;
        d.IP = "K6/" + k.ID;
        d.APIPort = "0";
        d.HTTPSPort = "0";
        d.SN = k.SN;
        d.ModelID = k.ModeID;
        d.Mac = k.MAC.empty() ? kPlaceholderMac : k.MAC;
        reply.List.push_back(std::move(d));
      }
    }
  }
  if (discoveredErr && managerErr) return WarpFastMessage(AnalysisFailed, {}, discoveredErr);
  return WarpFastMessage(Success, std::move(reply));
}

// ---- command 1 ----

vyx::HandleResult DeviceCommands::getProtocolVersion(const std::any&) {
  vyx::Result<Value> stored = GetData(DataCenterSystemConfigRuntimeConfig);
  if (!stored.ok()) {
    std::string text = fmt::format("datacenter get data error: {}", stored.error());
    Log().Error("{}", text);
    return WarpFastMessage(InternalErr, {}, vyx::Error::New(text));
  }
  const auto* config = stored.value().As<SystemConfig>();
  if (config == nullptr) {
    std::string text = "runtime config can't parse sysConfig";
    Log().Error("{}", text);
    return WarpFastMessage(InternalErr, {}, vyx::Error::New(text));
  }
  return WarpFastMessage(Success, DevProtocolVersion{config->Protocol.Version});
}

// ---- command 2 ----

vyx::HandleResult DeviceCommands::GetAllLightSensor(const std::any&) {
  vyx::Result<Value> table = GetData(DataCenterMemDataDeviceInfo);
  if (!table.ok() || !table.value().HasValue()) {
    std::string text = fmt::format("datacenter get data error: {}", table.error());
    Log().Error("{}", text);
    return WarpFastMessage(InternalErr, {}, vyx::Error::New(text));
  }
  const auto* devices = table.value().As<KeyMap>();
  if (devices == nullptr) {
    Log().Error("parse DataCenterMemDataDeviceInfo to imap.Map failed. data:{} ", vyx::Quote(table.value().String()));
    return WarpFastMessage(InternalErr, {}, vyx::Error::New("parse DataCenterMemDataDeviceInfo to imap.Map failed"));
  }
  std::vector<std::string> selected;
  for (const auto& [key, value] : devices->entries) {
    const auto* device = value.As<model::Device>();
    if (device == nullptr) {
      Log().Error("assert device item to model.Device error.");
      continue;
    }
    if (device->OnlineStatus == model::Online && device->WorkMode == tandrel::device::EDeviceWorkModeOnline) {
      selected.push_back(key);
    }
  }

  LightSensorList all;
  for (const std::string& key : selected) {
    HTTPContext request{"http://" + key + kLightSensorPath, "GET", "application/json", "", std::nullopt,
                        timings_.lightSensorTimeout};
    vyx::Result<std::string> data = request.Request();
    std::optional<std::vector<LightSensorInfo>> sensors;
    vyx::Error failure;
    if (!data.ok()) {
      Log().Error("getDeviceLightSensor request failed: {}", data.error());
      failure = data.error();
    } else if (vyx::Error e = json::Decode(data.value(), &sensors)) {
      Log().Error("getDeviceLightSensor json.Unmarshal failed: {}", vyx::Quote(e.Text()));
      failure = e;
    }
    if (failure) {
      Log().Error("getDeviceLightSensor error, deviceKey:{}", key);
      continue;
    }
    if (sensors && !sensors->empty()) {
      if (!all) all.emplace();
      all->insert(all->end(), sensors->begin(), sensors->end());
    }
  }
  return WarpFastMessage(Success, std::move(all));
}

// ---- command 3 ----

vyx::HandleResult DeviceCommands::getDeviceAppID(const std::any&) {
  vyx::Result<Value> stored = GetData(DataCenterMemDataDeviceAppID);
  if (!stored.ok()) {
    std::string text = fmt::format("datacenter get data error: {}", stored.error());
    Log().Error("{}", text);
    return WarpFastMessage(InternalErr, {}, vyx::Error::New(text));
  }
  const auto* id = stored.value().As<std::string>();
  if (id == nullptr) {
    std::string text =
        fmt::format("getDeviceAppID DataCenterMemDataDeviceAppID type error :{}", stored.value().String());
    Log().Error("{}", text);
    return WarpFastMessage(InternalErr, {}, vyx::Error::New(text));
  }
  return WarpFastMessage(Success, DevAppID{*id});
}

// ---- command 76 ----

vyx::HandleResult DeviceCommands::putCabinetGroupBrightnessRelativeControl(const std::any& data) {
  std::string body;
  if (!RequestBytes(data, &body)) return WarpFastMessage(InternalErr, {});
  RelativeBrightnessRequest request;
  if (vyx::Error e = json::Decode(body, &request)) {
    Log().Error("putCabinetGroupBrightnessRelativeControl json Unmarshal reqData failed {}", vyx::Quote(e.Text()));
    return WarpFastMessage(DecodeFailed, body, e);
  }
  Log().Info("putCabinetGroupBrightnessRelativeControl {}", vyx::Quote(json::Encode(request)));

  std::map<std::string, std::string> outcomes;
  for (const BrightnessDevice& device : request.Devices.value_or(std::vector<BrightnessDevice>{})) {
    const std::string& key = device.DeviceKey;
    // Only keys of the device table become request addresses.
    if (!GetData(DataCenterMemDataDeviceInfo, {key}).ok()) {
      Log().Error("putCabinetGroupBrightnessRelativeControl invalid deviceKey :{}", key);
      outcomes[key] = "invalid deviceKey :" + key;
      continue;
    }
    HTTPContext put{"http://" + key + kRelativeBrightnessPath, "PUT", "application/json", "",
                    json::Encode(BrightnessReqData{device.GroupIds, request.Ratio}), timings_.brightnessTimeout};
    vyx::Result<std::string> answer = put.Request();
    if (!answer.ok()) {
      Log().Error("putCabinetGroupBrightnessRelativeControlRequest request failed: {}", answer.error());
      Log().Error("putCabinetGroupBrightnessRelativeControl {} request failed :{}", key, answer.error());
      outcomes[key] = "Failed";
    } else {
      outcomes[key] = "Success";
    }
  }
  return WarpFastMessage(Success, std::move(outcomes));
}

// ---- command 82 ----

vyx::HandleResult DeviceCommands::CalSunRiseDownTime(const std::any& data) {
  std::string body;
  if (!RequestBytes(data, &body)) return WarpFastMessage(InternalErr, {});
  astro::SunRiseDownCalculateParam param;
  if (vyx::Error e = json::Decode(body, &param)) {
    Log().Error("CalSunRiseDownTime error: {}", e);
    return WarpFastMessage(AnalysisFailed, {}, e);
  }
  return WarpFastMessage(Success, astro::SunRiseDownTime(param));
}

// ---- command 83 ----

vyx::HandleResult DeviceCommands::GetIPLocation(const std::any&) {
  vyx::Result<iplocation::IPInfo> info = iplocation::OnlineIpInfo(settings_.ipLocationServices, timings_.locationTimeout);
  if (!info.ok()) {
    Log().Error("GetIPInfo error: {}", info.error());
    return WarpFastMessage(SendFailed, {}, info.error());
  }
  return WarpFastMessage(Success, std::move(info.value()));
}

// ---- command 106 ----

ResInfo DeviceCommands::PingRow(const CheckTarget& target) const {
  ResInfo row{"1.Ping", false, std::nullopt, {}};
  vyx::Result<devicecheck::PingStats> stats = devicecheck::Ping(
      target.ip, devicecheck::PingOptions{3, timings_.pingInterval, timings_.checkTimeout});
  if (!stats.ok()) {
    row.Description = fmt::format("Ping failed: {}", stats.error());
  } else if (stats.value().received == 0) {
    row.Description = fmt::format("Ping failed: {}, Packets received: {}", target.ip, stats.value().received);
  } else {
    row.Result = true;
    row.Description = fmt::format("Ping success: {}, RTT: {}", target.ip,
                                  devicecheck::DurationText(stats.value().averageRtt));
  }
  return row;
}

ResInfo DeviceCommands::TelnetRow(const CheckTarget& target) const {
  ResInfo row{"2.Telnet", false, std::nullopt, {}};
  std::string address = fmt::format("{}:{}", target.ip, target.portNumber);
  if (vyx::Error e = devicecheck::TcpConnect(target.ip, target.portNumber, timings_.checkTimeout)) {
    row.Description = fmt::format("Telnet failed: {}, error: {}", address, e);
  } else {
    row.Result = true;
    row.Description = fmt::format("Telnet success: {}", address);
  }
  return row;
}

ResInfo DeviceCommands::DeviceListRow(const std::string& key) const {
  ResInfo row{"3.DeviceList", false, std::nullopt, {}};
  vyx::Result<Value> table = GetData(DataCenterMemDataDeviceInfo);
  const auto* devices = table.ok() ? table.value().As<KeyMap>() : nullptr;
  if (devices == nullptr) return row;
  for (const auto& [_, value] : devices->entries) {
    const auto* device = value.As<model::Device>();
    if (device != nullptr && device->ConstructDeviceKey() == key) {
      row.Result = true;
      row.Info.text = json::Encode(*device);
      break;
    }
  }
  return row;
}

// A plain read of the device's API without the application id: the device
// may not know this server yet.
template <class T>
vyx::Result<T> DeviceCommands::ReadDevice(const CheckTarget& target, const std::string& path) const {
  std::string url = "http://" + target.ip + ":" + target.port + path;
  vyx::Result<DeviceHttpResponse> answer =
      SharedDeviceHttpClient().Send("GET", url, {}, std::nullopt, timings_.checkTimeout);
  if (!answer.ok()) return answer.error();
  vyx::Result<ResolvedResponse> envelope = ResolveResponse(answer.value());
  if (!envelope.ok()) return envelope.error();
  T out{};
  if (envelope->data != "null") {
    if (vyx::Error e = json::Decode(envelope->data, &out)) return e;
  }
  return out;
}

vyx::HandleResult DeviceCommands::CheckDevice(const std::any& data) {
  const auto* text = std::any_cast<std::string>(&data);
  if (text == nullptr) return WarpFastMessage(InvalidParam, data);
  std::optional<CheckTarget> target = ValidateCheckInput(*text);
  if (!target) return WarpFastMessage(InvalidParam, *text);

  std::vector<ResInfo> rows;
  rows.push_back(PingRow(*target));
  rows.push_back(TelnetRow(*target));
  rows.push_back(DeviceListRow(*text));
  rows.push_back(ResInfo{"4.Websocket Status", w_.transporter && w_.transporter->IsConnect(*text), std::nullopt, {}});

  vyx::Result<ScreenData> screens = ReadDevice<ScreenData>(*target, kScreenPath);
  if (!screens.ok()) {
    rows.push_back(ResInfo{"5.Screen Info", false,
                           fmt::format("http Request error ,url:{}, err :{}", kScreenPath, screens.error()), {}});
  } else {
    rows.push_back(ResInfo{"5.Screen Info", true, "check screenID ,screenGroupID",
                           json::RawMessage{json::Encode(screens.value())}});
  }

  using CardList = std::optional<std::vector<OutputCardData>>;
  vyx::Result<CardList> cards = ReadDevice<CardList>(*target, kOutputCardPath);
  vyx::Error commandErr;
  if (!cards.ok()) {
    commandErr = cards.error();
    rows.push_back(ResInfo{"6.OutputCard Info", false,
                           fmt::format("http Request error ,url:{}, err :{}", kOutputCardPath, cards.error()), {}});
  } else {
    rows.push_back(ResInfo{"6.OutputCard Info", true,
                           "cardType should be 3;cardStatus should be 0;check canvasID outputCardId with screenInfo",
                           json::RawMessage{json::Encode(cards.value())}});
  }
  return WarpFastMessage(Success, std::move(rows), commandErr);
}

}  // namespace pylora

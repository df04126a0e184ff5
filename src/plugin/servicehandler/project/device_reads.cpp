#include "plugin/servicehandler/project/device_reads.h"

#include <fmt/format.h>

#include "common/model/orvik_error.h"
#include "common/request/request.h"

namespace pylora::project {

namespace {

struct CabinetFlagsBody {
  uint8_t GetType = 0;
  std::optional<std::vector<uint8_t>> PortList;  // always null
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("getType", &CabinetFlagsBody::GetType),
                        json::Field("portList", &CabinetFlagsBody::PortList));
  }
};

}  // namespace

template <class T>
vyx::Result<T> DeviceReader::Read(std::string_view name, const std::string& deviceKey, std::string_view path,
                                  std::optional<std::string> body) const {
  HTTPContext ctx;
  ctx.URL = deviceKey + std::string(path);
  ctx.Method = "GET";
  ctx.ContentType = "application/json";
  ctx.Data = std::move(body);
  ctx.Timeout = timeout_;
  vyx::Result<std::string> data = ctx.Request();
  if (!data.ok()) {
    std::string text = fmt::format("{} request failed: {}", name, data.error());
    log_->Error("{}", text);
    return OrvikErr(InternalErr, text);
  }
  T record{};
  if (vyx::Error e = DecodeDeviceData(data.value(), &record)) {
    std::string text = fmt::format("{} json.Unmarshal failed: {}", name, e);
    log_->Error("{}", text);
    return OrvikErr(InternalErr, text);
  }
  return record;
}

vyx::Result<tandrel::device::ProjectInfo> DeviceReader::GetProjectInfo(const std::string& deviceKey) const {
  return Read<tandrel::device::ProjectInfo>("getProjectInfo", deviceKey, "/api/v1/device/project/info", std::nullopt);
}

vyx::Result<model::ScreensInfo> DeviceReader::GetScreenInfo(const std::string& deviceKey,
                                                            model::CabinetInfoType cabinets,
                                                            model::CabinetInfoType pageCorrection) const {
  return Read<model::ScreensInfo>("GetScreenInfo", deviceKey, "/api/v1/screen",
                                  json::Encode(ScreenReadBody{cabinets, pageCorrection}));
}

vyx::Result<tandrel::device::DeviceInfo> DeviceReader::GetDeviceInfo(const std::string& deviceKey) const {
  return Read<tandrel::device::DeviceInfo>("GetDeviceInfo", deviceKey, "/api/v1/device/hw", std::nullopt);
}

vyx::Result<std::vector<correction::JSONCabinetFlag>> DeviceReader::GetDeviceCabinetInfo(
    const std::string& deviceKey) const {
  return Read<std::vector<correction::JSONCabinetFlag>>(
      "getDeviceCabinetInfo", deviceKey, "/api/v1/device/cabinet/flags", json::Encode(CabinetFlagsBody{}));
}

}  // namespace pylora::project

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

// The screens answer of a large site without cabinets stays far below this.
constexpr uint64_t kScreensAnswerLimit = uint64_t{64} << 20;

// The record of a read's answer, or its coded error 3, logged.
template <class T>
vyx::Result<T> Finish(std::string_view name, const vyx::Result<std::string>& data, vyx::ILogger& log) {
  if (!data.ok()) {
    std::string text = fmt::format("{} request failed: {}", name, data.error());
    log.Error("{}", text);
    return OrvikErr(InternalErr, text);
  }
  T record{};
  if (vyx::Error e = DecodeDeviceData(data.value(), &record)) {
    std::string text = fmt::format("{} json.Unmarshal failed: {}", name, e);
    log.Error("{}", text);
    return OrvikErr(InternalErr, text);
  }
  return record;
}

}  // namespace

HTTPContext DeviceReader::Context(const std::string& deviceKey, std::string_view path,
                                  std::optional<std::string> body) const {
  HTTPContext ctx;
  ctx.URL = deviceKey + std::string(path);
  ctx.Method = "GET";
  ctx.ContentType = "application/json";
  ctx.Data = std::move(body);
  ctx.Timeout = timeout_;
  return ctx;
}

template <class T>
vyx::Result<T> DeviceReader::Read(std::string_view name, const std::string& deviceKey, std::string_view path,
                                  std::optional<std::string> body) const {
  return Finish<T>(name, Context(deviceKey, path, std::move(body)).Request(), *log_);
}

template <class T>
void DeviceReader::ReadAsync(boost::asio::io_context& io, std::string_view name, const std::string& deviceKey,
                             std::string_view path, std::optional<std::string> body, uint64_t answerLimit,
                             ReadDone<T> done) const {
  HTTPContext ctx = Context(deviceKey, path, std::move(body));
  ctx.AnswerLimit = answerLimit;
  ctx.RequestAsync(io, decodeOn_, [name, log = log_, done = std::move(done)](vyx::Result<std::string> data) {
    done(Finish<T>(name, data, *log));
  });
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

void DeviceReader::GetProjectInfoAsync(boost::asio::io_context& io, const std::string& deviceKey,
                                       ReadDone<tandrel::device::ProjectInfo> done) const {
  ReadAsync<tandrel::device::ProjectInfo>(io, "getProjectInfo", deviceKey, "/api/v1/device/project/info",
                                          std::nullopt, kSmallAnswerLimit, std::move(done));
}

void DeviceReader::GetScreenInfoAsync(boost::asio::io_context& io, const std::string& deviceKey,
                                      model::CabinetInfoType cabinets, model::CabinetInfoType pageCorrection,
                                      ReadDone<model::ScreensInfo> done) const {
  ReadAsync<model::ScreensInfo>(io, "GetScreenInfo", deviceKey, "/api/v1/screen",
                                json::Encode(ScreenReadBody{cabinets, pageCorrection}), kScreensAnswerLimit,
                                std::move(done));
}

void DeviceReader::GetDeviceInfoAsync(boost::asio::io_context& io, const std::string& deviceKey,
                                      ReadDone<tandrel::device::DeviceInfo> done) const {
  ReadAsync<tandrel::device::DeviceInfo>(io, "GetDeviceInfo", deviceKey, "/api/v1/device/hw", std::nullopt,
                                         kSmallAnswerLimit, std::move(done));
}

}  // namespace pylora::project

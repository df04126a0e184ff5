// The device API calls of the project index. Every failure is coded error 3
// with the read's own description, and is logged at error level.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/model/correction/topology.h"
#include "plugin/servicehandler/project/project_api.h"
#include "tandrel/common/device.h"
#include "vyxcbb/vyxapi/error.h"
#include "vyxcbb/vyxapi/logger.h"

namespace boost::asio {
class io_context;
}

namespace pylora {
struct HTTPContext;
}

namespace pylora::project {

// The body of the screens read, keys in this order.
struct ScreenReadBody {
  model::CabinetInfoType IsNeedCabinetInfo = model::NeedCabinetInfo;
  model::CabinetInfoType PageCorrection = 0;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("isNeedCabinetInfo", &ScreenReadBody::IsNeedCabinetInfo),
                        json::Field("pageCorrection", &ScreenReadBody::PageCorrection));
  }
};

template <class T>
using ReadDone = std::function<void(vyx::Result<T>)>;

class DeviceReader {
 public:
  // Runs a job off the event loop.
  using Handoff = std::function<void(std::function<void()>)>;

  // `decodeOn`: where the asynchronous reads decode their answers; none: on
  // the event loop.
  DeviceReader(std::chrono::nanoseconds timeout, vyx::LoggerPtr log, Handoff decodeOn = nullptr)
      : timeout_(timeout), log_(std::move(log)), decodeOn_(std::move(decodeOn)) {}

  // GET "/api/v1/device/project/info".
  vyx::Result<tandrel::device::ProjectInfo> GetProjectInfo(const std::string& deviceKey) const;
  // GET "/api/v1/screen" with {"isNeedCabinetInfo":n,"pageCorrection":m}.
  vyx::Result<model::ScreensInfo> GetScreenInfo(const std::string& deviceKey, model::CabinetInfoType cabinets,
                                                model::CabinetInfoType pageCorrection) const;
  // GET "/api/v1/device/hw".
  vyx::Result<tandrel::device::DeviceInfo> GetDeviceInfo(const std::string& deviceKey) const;
  // GET "/api/v1/device/cabinet/flags" with {"getType":0,"portList":null}.
  vyx::Result<std::vector<correction::JSONCabinetFlag>> GetDeviceCabinetInfo(const std::string& deviceKey) const;

  // The first three as exchanges on `io` with the asynchronous device
  // client: no thread waits for the device; `done` gets what the blocking
  // read would give, logged alike, in the job the answer is decoded in (on
  // a thread of `io` without a handoff).
  void GetProjectInfoAsync(boost::asio::io_context& io, const std::string& deviceKey,
                           ReadDone<tandrel::device::ProjectInfo> done) const;
  void GetScreenInfoAsync(boost::asio::io_context& io, const std::string& deviceKey, model::CabinetInfoType cabinets,
                          model::CabinetInfoType pageCorrection, ReadDone<model::ScreensInfo> done) const;
  void GetDeviceInfoAsync(boost::asio::io_context& io, const std::string& deviceKey,
                          ReadDone<tandrel::device::DeviceInfo> done) const;

 private:
  HTTPContext Context(const std::string& deviceKey, std::string_view path, std::optional<std::string> body) const;
  template <class T>
  vyx::Result<T> Read(std::string_view name, const std::string& deviceKey, std::string_view path,
                      std::optional<std::string> body) const;
  template <class T>
  void ReadAsync(boost::asio::io_context& io, std::string_view name, const std::string& deviceKey,
                 std::string_view path, std::optional<std::string> body, uint64_t answerLimit,
                 ReadDone<T> done) const;

  std::chrono::nanoseconds timeout_;
  vyx::LoggerPtr log_;
  Handoff decodeOn_;
};

// Decodes a device answer's data into the record; the decoder's error text
// on failure. Used for every device answer the index reads.
template <class T>
vyx::Error DecodeDeviceData(std::string_view data, T* out) {
  return json::Decode(data, out);
}

}  // namespace pylora::project

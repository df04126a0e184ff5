// What the handlers of older-protocol ("V1.0") devices share: their
// settings, the questions they ask a device in the older API, and typed
// reads of the records they keep in the data center.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/json/json.h"
#include "common/model/orvik_error.h"
#include "plugin/datacenter/datacenter.h"
#include "vyxcbb/vyxapi/error.h"
#include "vyxcbb/vyxapi/logger.h"

namespace pylora::proxy::v0_0 {

// Each handler's parameter. No device request waits longer than the
// request time-out: the online handling runs inside the data center's
// change notice, which device discovery waits for.
struct HandlerSettings {
  std::chrono::milliseconds requestTimeout{3000};
  // The firmware progress poll: its interval and its whole limit.
  std::chrono::milliseconds upgradePollInterval{1000};
  std::chrono::milliseconds upgradeLimit{600000};
};

// {"requestTimeoutMs", "upgradePollMs", "upgradeLimitMs"}; absent or
// non-positive keys keep their defaults, an empty text gives the defaults.
vyx::Result<HandlerSettings> ParseHandlerSettings(const std::string& parm);

// One device of the older API, asked with GET and the JSON content type.
class OlderApi {
 public:
  OlderApi(std::string deviceKey, std::chrono::nanoseconds timeout, vyx::LoggerPtr log)
      : key_(std::move(deviceKey)), timeout_(timeout), log_(std::move(log)) {}

  // The data of the device's answer as JSON text, or the request's coded
  // error (3 transport, 4 no envelope, the device's own code), logged as
  // `failureLine` followed by the error's text.
  vyx::Result<std::string> Ask(std::string_view path, std::string_view failureLine) const;

  // The same with a body and another method; nothing is logged.
  vyx::Result<std::string> Send(std::string_view method, std::string_view path, std::optional<std::string> body) const;

  // Asks and decodes into T. A decoding failure is logged and comes back as
  // `decodeCode` with "<decodeName> json.Unmarshal failed: <decoder text>".
  template <class T>
  vyx::Result<T> Get(std::string_view path, std::string_view failureLine, std::string_view decodeName,
                     ErrCodeType decodeCode = AnalysisFailed) const {
    vyx::Result<std::string> data = Ask(path, failureLine);
    if (!data.ok()) return data.error();
    return Decode<T>(data.value(), decodeName, decodeCode);
  }

  template <class T>
  vyx::Result<T> Decode(std::string_view data, std::string_view decodeName,
                        ErrCodeType decodeCode = AnalysisFailed) const {
    T record{};
    if (vyx::Error e = json::Decode(data, &record)) {
      vyx::Error failed = OrvikErr(decodeCode, fmt::format("{} json.Unmarshal failed: {}", decodeName, e));
      log_->Error("{}", failed);
      return failed;
    }
    return record;
  }

  const std::string& Key() const { return key_; }

 private:
  std::string key_;
  std::chrono::nanoseconds timeout_;
  vyx::LoggerPtr log_;
};

// A data-center record of type T under a device key. A missing entry gives
// the data center's error, a value of another type `wrongType`.
template <class T>
vyx::Result<T> ReadRecord(DataCenter* dataCenter, DataTag tag, const std::string& key, std::string_view wrongType) {
  if (dataCenter == nullptr) return vyx::Error::New("datacenter object not found");
  vyx::Result<Value> value = dataCenter->GetData(tag, {key});
  if (!value.ok()) return value.error();
  const T* record = value->As<T>();
  if (record == nullptr) return vyx::Error::New(std::string(wrongType));
  return *record;
}

// Stores a record under a device key; the data center's error on failure.
vyx::Error WriteRecord(DataCenter* dataCenter, DataTag tag, const std::string& key, const Value& value);

}  // namespace pylora::proxy::v0_0

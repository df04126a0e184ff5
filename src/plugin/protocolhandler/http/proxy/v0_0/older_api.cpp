#include "plugin/protocolhandler/http/proxy/v0_0/older_api.h"

#include "common/request/request.h"

namespace pylora::proxy::v0_0 {

namespace {

struct SettingsRecord {
  int64_t requestTimeoutMs = 0;
  int64_t upgradePollMs = 0;
  int64_t upgradeLimitMs = 0;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("requestTimeoutMs", &SettingsRecord::requestTimeoutMs),
                        json::Field("upgradePollMs", &SettingsRecord::upgradePollMs),
                        json::Field("upgradeLimitMs", &SettingsRecord::upgradeLimitMs));
  }
};

}  // namespace

vyx::Result<HandlerSettings> ParseHandlerSettings(const std::string& parm) {
  HandlerSettings settings;
  if (parm.empty()) return settings;
  SettingsRecord r;
  if (vyx::Error e = json::Decode(parm, &r)) return vyx::Error::Wrap(e, fmt::format("unmarshal failed, err: {}", e));
  if (r.requestTimeoutMs > 0) settings.requestTimeout = std::chrono::milliseconds(r.requestTimeoutMs);
  if (r.upgradePollMs > 0) settings.upgradePollInterval = std::chrono::milliseconds(r.upgradePollMs);
  if (r.upgradeLimitMs > 0) settings.upgradeLimit = std::chrono::milliseconds(r.upgradeLimitMs);
  return settings;
}

vyx::Result<std::string> OlderApi::Send(std::string_view method, std::string_view path,
                                        std::optional<std::string> body) const {
  HTTPContext request;
  request.URL = key_ + std::string(path);
  request.Method = std::string(method);
  request.ContentType = "application/json";
  request.Data = std::move(body);
  request.Timeout = timeout_;
  return request.Request();
}

vyx::Result<std::string> OlderApi::Ask(std::string_view path, std::string_view failureLine) const {
  vyx::Result<std::string> data = Send("GET", path, std::nullopt);
  if (!data.ok()) log_->Error("{}{}", failureLine, data.error());
  return data;
}

vyx::Error WriteRecord(DataCenter* dataCenter, DataTag tag, const std::string& key, const Value& value) {
  if (dataCenter == nullptr) return vyx::Error::New("datacenter object not found");
  vyx::Result<Value> stored = dataCenter->SetData(tag, value, {key});
  return stored.ok() ? vyx::Error() : stored.error();
}

}  // namespace pylora::proxy::v0_0

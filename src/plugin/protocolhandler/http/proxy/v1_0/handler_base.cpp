#include "plugin/protocolhandler/http/proxy/v1_0/handler_base.h"

#include <fmt/format.h>

#include "common/model/orvik_error.h"
#include "common/request/request.h"

namespace pylora::proxy::v1_0 {

namespace {

struct SettingsRecord {
  int64_t requestTimeoutMs = 0;
  int64_t peerPollMs = 0;
  int64_t downloadsAtOnce = 0;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("requestTimeoutMs", &SettingsRecord::requestTimeoutMs),
                        json::Field("peerPollMs", &SettingsRecord::peerPollMs),
                        json::Field("downloadsAtOnce", &SettingsRecord::downloadsAtOnce));
  }
};

}  // namespace

vyx::Result<HandlerSettings> ParseHandlerSettings(const std::string& parm) {
  HandlerSettings settings;
  if (parm.empty()) return settings;
  SettingsRecord r;
  if (vyx::Error e = json::Decode(parm, &r)) return vyx::Error::Wrap(e, fmt::format("unmarshal failed, err: {}", e));
  if (r.requestTimeoutMs > 0) settings.requestTimeout = std::chrono::milliseconds(r.requestTimeoutMs);
  if (r.peerPollMs > 0) settings.peerPoll = std::chrono::milliseconds(r.peerPollMs);
  if (r.downloadsAtOnce > 0) settings.downloadsAtOnce = static_cast<size_t>(r.downloadsAtOnce);
  return settings;
}

vyx::Result<std::string> AskDevice(std::string_view method, const std::string& deviceKey, std::string_view path,
                                   std::optional<std::string> body, std::string needReportAll,
                                   std::chrono::nanoseconds timeout, uint64_t answerLimit) {
  HTTPContext request;
  request.URL = deviceKey + std::string(path);
  request.Method = std::string(method);
  request.ContentType = "application/json";
  request.NeedReportAll = std::move(needReportAll);
  request.Data = std::move(body);
  request.Timeout = timeout;
  request.AnswerLimit = answerLimit;
  return request.Request();
}

vyx::Result<std::string> HandlerBase::Ask(std::string_view method, const std::string& deviceKey,
                                          std::string_view path, std::optional<std::string> body,
                                          std::string needReportAll) const {
  return AskDevice(method, deviceKey, path, std::move(body), std::move(needReportAll), settings_.requestTimeout);
}

vyx::Error HandlerBase::ReadSettings(const std::string& parm) {
  return KeepSettings(ParseHandlerSettings(parm), &settings_);
}

vyx::Result<model::BackupInfo> ReadPairing(DataCenter* dataCenter, const std::string& key) {
  if (dataCenter == nullptr) return OrvikErr(InternalErr, "datacenter object not found");
  vyx::Result<Value> value = dataCenter->GetData(DataCenterMemDataDeviceBackupInfo, {key});
  if (!value.ok()) return OrvikErr(InternalErr, value.error().Text());
  if (!value->HasValue()) return OrvikErr(InternalErr, fmt::format("no pairing record under {}", key));
  const auto* info = value->As<model::BackupInfo>();
  if (info == nullptr) return OrvikErr(InternalErr, "assert BackupInfo to model.Device error.");
  return *info;
}

std::optional<model::BackupInfo> MutualPair(DataCenter* dataCenter, const std::string& deviceKey, bool local,
                                            vyx::ILogger& log) {
  auto lookup = [&](const std::string& key) {
    vyx::Result<model::BackupInfo> info = ReadPairing(dataCenter, model::BackupRecordKey(key, local));
    if (!info.ok()) log.Error("getDeviceBackInfoFromDataCenter err {}", info.error().Text());
    return info;
  };
  vyx::Result<model::BackupInfo> own = lookup(deviceKey);
  if (!own.ok()) return std::nullopt;
  log.Info("own backupInfo:{}", own->String());
  vyx::Result<model::BackupInfo> peer = lookup(own->PeerDeviceKey);
  if (!peer.ok()) return std::nullopt;
  log.Info("peer backupInfo:{}", peer->String());
  if (peer->PeerDeviceKey != deviceKey || own->BackupMode == model::Independent) return std::nullopt;
  return own.value();
}

}  // namespace pylora::proxy::v1_0

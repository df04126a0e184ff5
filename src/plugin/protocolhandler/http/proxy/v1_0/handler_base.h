// What the proxy handlers of protocol "V1.1" devices share: their settings,
// the lifecycle (logger of their group, handler tables, registration of
// their codes at ready), the device requests they make, and the reading of
// a device's pairing record.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/model/backup_info.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/protocolhandler/http/proxy/handler_lifecycle.h"

namespace pylora::proxy::v1_0 {

// Each handler's parameter {"requestTimeoutMs", "peerPollMs",
// "downloadsAtOnce"}; absent or non-positive keys keep the defaults. No
// device request waits without end: some run inside the data center's
// change notice, which discovery waits for.
struct HandlerSettings {
  std::chrono::milliseconds requestTimeout{3000};
  // How often a device whose peer is not online yet looks for it again.
  std::chrono::milliseconds peerPoll{5000};
  // The device handler's log and firmware downloads that run at once.
  size_t downloadsAtOnce = 8;
};
vyx::Result<HandlerSettings> ParseHandlerSettings(const std::string& parm);

// One device request with the JSON content type and the time-out `timeout`:
// the answer's data as JSON text, or its coded error (3 transport, 4 no
// envelope, the device's own code).
// `answerLimit` caps the answer (0: the device client's limit).
vyx::Result<std::string> AskDevice(std::string_view method, const std::string& deviceKey, std::string_view path,
                                   std::optional<std::string> body, std::string needReportAll,
                                   std::chrono::nanoseconds timeout, uint64_t answerLimit = 0);

class HandlerBase : public HandlerLifecycle {
 public:
  // `group` is the logger group; `announce` logs it at ready.
  HandlerBase(std::string id, std::string group, bool announce)
      : HandlerLifecycle(std::move(id), std::move(group)), announce_(announce) {}

  const HandlerSettings& Settings() const { return settings_; }

  // AskDevice with the request time-out.
  vyx::Result<std::string> Ask(std::string_view method, const std::string& deviceKey, std::string_view path,
                               std::optional<std::string> body = std::nullopt,
                               std::string needReportAll = std::string()) const;

 protected:
  vyx::Error ReadSettings(const std::string& parm) override;
  bool AnnouncesGroup() const override { return announce_; }

 private:
  bool announce_ = false;
  HandlerSettings settings_;
};

// The pairing record stored under `key` (tag 13). A missing record or one
// of another type is coded error 3 with the data center's text or
// "assert BackupInfo to model.Device error.".
vyx::Result<model::BackupInfo> ReadPairing(DataCenter* dataCenter, const std::string& key);

// The mutual pairing test of the screen and cabinet handlers: the device's
// own record (under its record key for the local party `local`) and its
// peer's record both exist, the device is not independent, and the peer's
// record names the device's key exactly as the request gave it. The own
// record when the pair is mutual; none otherwise (failures logged).
std::optional<model::BackupInfo> MutualPair(DataCenter* dataCenter, const std::string& deviceKey, bool local,
                                            vyx::ILogger& log);

}  // namespace pylora::proxy::v1_0

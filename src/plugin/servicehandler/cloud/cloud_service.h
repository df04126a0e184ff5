// The cloud account binding behind its three commands: binding devices to a
// cloud account after the account's login check (107), the cloud's node
// identities (108) and the per-node URL list, kept as a cache (109).
#pragma once

#include <any>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/model/cloud_records.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/servicehandler/cloud/cloud_records.h"
#include "vyxcbb/vyxapi/logger.h"
#include "vyxcbb/vyxapi/message.h"
#include "vyxcbb/vyxdebugger/exception_manager.h"

namespace pylora::cloud {

struct CloudTimings {
  // Each exchange with the cloud, body included.
  std::chrono::milliseconds cloudTimeout{3000};
  // Each device's bind request.
  std::chrono::milliseconds deviceTimeout{10000};
  // Bind requests in flight at once; the other devices wait their turn.
  size_t deviceLimit = 32;
};

// "https://" + the build's host + the fixed path.
std::string DefaultNodeUrl();
std::string DefaultRegisterUrl();

class CloudService {
 public:
  explicit CloudService(CloudTimings timings) : timings_(timings) {}
  CloudService(const CloudService&) = delete;
  CloudService& operator=(const CloudService&) = delete;

  // The settings of the object's parameter; empty members take the defaults.
  void SetConfig(CloudConfig config);
  CloudConfig Config() const;
  void SetParts(std::shared_ptr<DataCenter> dataCenter, std::shared_ptr<vyx::IExceptionManager> exception,
                vyx::LoggerPtr logger);

  // Commands 107, 108 and 109.
  vyx::HandleResult postCloudBind(const std::any& data);
  vyx::HandleResult getCloudNodeInfo(const std::any& data);
  vyx::HandleResult getCloudUrlInfo(const std::any& data);

  std::vector<model::CloudUrlInfo> UrlCache() const;

 private:
  vyx::Result<IdentityRespInfos> identityAuth(const CloudBindData& bind);
  // The login address of the node; empty when none is known.
  std::string getDunmereAuthUrl(const std::string& node);
  // GETs the node URL list and replaces the cache with it.
  vyx::Result<model::CloudUrlList> FetchUrlList();
  // GETs a cloud document; the errors are logged as the commands do.
  vyx::Result<std::string> GetCloud(const std::string& url);
  // Binds the devices; the failure that goes back with the answer.
  vyx::Error BindDevices(const std::vector<std::string>& keys, const std::string& body, bool* failed);
  vyx::Error BindOne(const std::string& key, const std::string& body, bool* missing);
  vyx::LoggerPtr Log() const;

  const CloudTimings timings_;
  mutable std::mutex mu_;  // the settings and parts
  CloudConfig config_;
  std::shared_ptr<DataCenter> dataCenter_;
  std::shared_ptr<vyx::IExceptionManager> exception_;
  vyx::LoggerPtr logger_;

  mutable std::mutex cacheMu_;
  std::vector<model::CloudUrlInfo> urlCache_;
};

}  // namespace pylora::cloud

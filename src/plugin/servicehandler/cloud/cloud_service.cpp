#include "plugin/servicehandler/cloud/cloud_service.h"

#include <condition_variable>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "common/model/decrypt.h"
#include "common/model/orvik_error.h"
#include "common/request/cloud_http.h"
#include "common/request/request.h"
#include "vyxcbb/vyxapi/errors.h"
#include "vyxcbb/vyxcore/core.h"

namespace pylora::cloud {

namespace {

constexpr const char* kNodePath = "/mqtt/control/v1";
constexpr const char* kRegisterPath = "/dunmere/nodes.json";
constexpr const char* kBindPath = "/api/v1/device/cloud/bind";
// The cloud's documents are small.
constexpr size_t kCloudBodyLimit = 1024 * 1024;
// The login reply that names remaining attempts.
constexpr int64_t kLoginLocked = 406;

bool CommandBytes(const std::any& data, std::string* out) {
  if (const auto* b = std::any_cast<std::vector<uint8_t>>(&data)) {
    out->assign(b->begin(), b->end());
    return true;
  }
  if (const auto* s = std::any_cast<std::string>(&data)) {
    *out = *s;
    return true;
  }
  return false;
}

std::string ListText(const std::vector<std::string>& list) { return fmt::format("[{}]", fmt::join(list, " ")); }

}  // namespace

std::string DefaultNodeUrl() { return std::string("https://") + PYLORA_CLOUD_CONTROL_HOST + kNodePath; }
std::string DefaultRegisterUrl() { return std::string("https://") + PYLORA_CLOUD_DOWNLOAD_HOST + kRegisterPath; }

// ---- settings ----

void CloudService::SetConfig(CloudConfig config) {
  if (config.NodeUrl.empty()) config.NodeUrl = DefaultNodeUrl();
  if (config.RegisterUrl.empty()) config.RegisterUrl = DefaultRegisterUrl();
  std::lock_guard lock(mu_);
  config_ = std::move(config);
}

CloudConfig CloudService::Config() const {
  std::lock_guard lock(mu_);
  return config_;
}

void CloudService::SetParts(std::shared_ptr<DataCenter> dataCenter, std::shared_ptr<vyx::IExceptionManager> exception,
                            vyx::LoggerPtr logger) {
  std::lock_guard lock(mu_);
  dataCenter_ = std::move(dataCenter);
  exception_ = std::move(exception);
  logger_ = std::move(logger);
}

vyx::LoggerPtr CloudService::Log() const {
  std::lock_guard lock(mu_);
  return logger_ ? logger_ : vyx::DefaultLogger();
}

std::vector<model::CloudUrlInfo> CloudService::UrlCache() const {
  std::lock_guard lock(cacheMu_);
  return urlCache_;
}

// ---- the cloud ----

vyx::Result<std::string> CloudService::GetCloud(const std::string& url) {
  cloudhttp::Request r;
  r.url = url;
  r.timeout = timings_.cloudTimeout;
  r.maxBody = kCloudBodyLimit;
  vyx::Result<cloudhttp::Response> answer = cloudhttp::Do(r);
  if (!answer.ok()) {
    Log()->Error("Get net connect err {}", answer.error());
    return answer.error();
  }
  if (answer->bodyError) {
    Log()->Error("getCloudNodeInfo  {} resp.Body err {}", url, vyx::Quote(answer->bodyError.Text()));
    return answer->bodyError;
  }
  return std::move(answer->body);
}

vyx::Result<model::CloudUrlList> CloudService::FetchUrlList() {
  const std::string url = Config().RegisterUrl;
  vyx::Result<std::string> body = GetCloud(url);
  if (!body.ok()) return body.error();
  CloudUrlInfoRes reply;
  if (vyx::Error e = DecodeUrlInfo(body.value(), &reply)) {
    Log()->Error("getCloudNodeInfo Unmarshal {} out to  CloudVersion err {}", url, vyx::Quote(e.Text()));
    return e;
  }
  {
    std::lock_guard lock(cacheMu_);
    urlCache_ = reply.Data.value_or(std::vector<model::CloudUrlInfo>{});
  }
  return std::move(reply.Data);
}

std::string CloudService::getDunmereAuthUrl(const std::string& node) {
  bool empty;
  {
    std::lock_guard lock(cacheMu_);
    empty = urlCache_.empty();
  }
  if (empty && !FetchUrlList().ok()) return {};
  std::string url;
  std::lock_guard lock(cacheMu_);
  for (const model::CloudUrlInfo& info : urlCache_) {
    if (info.CurrentNodeIdentity == node) url = info.DunmereLoginByPasswordApiUrl;
  }
  return url;
}

vyx::Result<IdentityRespInfos> CloudService::identityAuth(const CloudBindData& bind) {
  vyx::Result<std::string> password = model::Decrypt(bind.Password, bind.UserName);
  if (!password.ok()) {
    Log()->Error("Decrypt failed {}", password.error());
    return vyx::Error::New("Decrypt failed");
  }
  const std::string url = getDunmereAuthUrl(bind.Node);
  IdentityAuthRequest request{bind.UserName, std::move(password.value()), bind.SessionId, "", bind.Sig, bind.Token};
  vyx::Result<std::string> body = EncodeIdentityAuth(request);
  if (!body.ok()) return vyx::Error::New("getDunmereAuthUrl err");

  cloudhttp::Request r;
  r.method = "POST";
  r.url = url;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body.value());
  r.timeout = timings_.cloudTimeout;
  r.maxBody = kCloudBodyLimit;
  // The password goes in the clear: only to a host whose certificate checks out.
  r.scheme = cloudhttp::Scheme::kHttpsOrLoopbackHttp;
  vyx::Result<cloudhttp::Response> answer = cloudhttp::Do(r);
  if (!answer.ok()) {
    Log()->Error("Get net connect err {}", answer.error());
    return vyx::Error::New("post http dunmereAuth failed");
  }
  // The status line only: the headers may carry the cloud's session.
  Log()->Info("resp data {}", vyx::Quote(answer->statusLine));
  if (answer->status != 200) {
    Log()->Error("identityAuth sig play back");
    return vyx::Error::New("identityAuth sig play back");
  }
  if (answer->bodyError) {
    Log()->Error("getCloudNodeInfo  {} resp.Body err {}", url, vyx::Quote(answer->bodyError.Text()));
    return vyx::Error::New("identityAuth read resp.Body err");
  }
  IdentityRespInfos reply;
  if (vyx::Error e = DecodeIdentityResp(answer->body, &reply)) {
    Log()->Error("getCloudNodeInfo Unmarshal {} out to  CloudVersion err {}", url, vyx::Quote(e.Text()));
    return vyx::Error::New("identityAuth read resp.Body err");
  }
  Log()->Info("identityAuth data {}", vyx::Quote(IdentityRespText(reply)));
  return reply;
}

// ---- the devices ----

vyx::Error CloudService::BindOne(const std::string& key, const std::string& body, bool* missing) {
  std::shared_ptr<DataCenter> dataCenter;
  {
    std::lock_guard lock(mu_);
    dataCenter = dataCenter_;
  }
  vyx::Result<Value> device = dataCenter ? dataCenter->GetData(DataCenterMemDataDeviceInfo, {key})
                                         : vyx::Result<Value>(vyx::Error::New("find  datacenter failed"));
  if (!device.ok()) {
    *missing = true;
    Log()->Error("SendHTTPRequest invalid deviceKey :{}", key);
    return device.error();
  }
  HTTPContext request;
  request.URL = key + kBindPath;
  request.Method = "POST";
  request.ContentType = "application/json";
  request.Data = body;
  request.Timeout = timings_.deviceTimeout;
  vyx::Result<std::string> answer = request.Request();
  if (!answer.ok()) {
    Log()->Error("SendHTTPRequest request failed: {}", answer.error());
    return answer.error();
  }
  return {};
}

vyx::Error CloudService::BindDevices(const std::vector<std::string>& keys, const std::string& body, bool* failed) {
  struct Outcome {
    vyx::Error error;
    bool missing = false;
  };
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    size_t running = 0;
    std::vector<Outcome> outcomes;
  };
  auto shared = std::make_shared<Shared>();
  shared->outcomes.resize(keys.size());
  std::shared_ptr<vyx::IExceptionManager> exception;
  {
    std::lock_guard lock(mu_);
    exception = exception_;
  }
  const size_t limit = std::max<size_t>(1, timings_.deviceLimit);
  std::vector<vyx::GuardedTask> tasks;
  for (size_t i = 0; i < keys.size(); ++i) {
    {
      std::unique_lock lock(shared->mu);
      shared->cv.wait(lock, [&] { return shared->running < limit; });
      ++shared->running;
    }
    auto job = [this, shared, i, key = keys[i], &body](std::stop_token) {
      struct Slot {
        Shared& s;
        ~Slot() {
          {
            std::lock_guard lock(s.mu);
            --s.running;
          }
          s.cv.notify_all();
        }
      } slot{*shared};
      bool missing = false;
      vyx::Error e = BindOne(key, body, &missing);
      std::lock_guard lock(shared->mu);
      shared->outcomes[i] = {std::move(e), missing};
    };
    if (exception) {
      // Device requests, a fan-out: not the cloud share, where the MQTT
      // bridge's steps would queue behind them.
      tasks.push_back(exception->StartGuardedTaskFor(vyx::Purpose::General, keys[i], job));
    } else {
      job(std::stop_token());
    }
  }
  for (const vyx::GuardedTask& t : tasks) t.Join();

  // The first missing device's error, else the first failed request's.
  std::lock_guard lock(shared->mu);
  vyx::Error missingError, requestError;
  *failed = false;
  for (const Outcome& o : shared->outcomes) {
    if (!o.error) continue;
    *failed = true;
    if (o.missing && !missingError) missingError = o.error;
    if (!o.missing && !requestError) requestError = o.error;
  }
  return missingError ? missingError : requestError;
}

// ---- the commands ----

vyx::HandleResult CloudService::postCloudBind(const std::any& data) {
  std::string bytes;
  if (!CommandBytes(data, &bytes)) {
    const std::string shown = data.has_value() ? json::detail::Demangle(data.type()) : std::string("<nil>");
    return WarpFastMessage(InternalErr, nullptr, vyx::Error::New(fmt::format("InvalidParam :{}", shown)));
  }
  CloudBindData bind;
  if (vyx::Error e = DecodeBindData(bytes, &bind)) return WarpFastMessage(InvalidParam, nullptr, e);

  vyx::Result<IdentityRespInfos> identity = identityAuth(bind);
  if (!identity.ok()) return WarpFastMessage(InternalErr, nullptr, identity.error());
  const IdentityAuthErr& refusal = identity->Error;
  if (refusal.Code == kLoginLocked && refusal.Detail.Security.Args && !refusal.Detail.Security.Args->empty()) {
    return WarpFastMessage(CloudVerifiFaild, refusal.Detail.Security.Args->front().LoginRetryRemainTimes);
  }
  // A refused login binds nothing.
  if (refusal.Code != 0) {
    Log()->Error("identityAuth refused, code {}", refusal.Code);
    std::string text = refusal.Message.empty() ? fmt::format("identityAuth refused, code {}", refusal.Code) : refusal.Message;
    return WarpFastMessage(InternalErr, nullptr, vyx::Error::New(text));
  }

  vyx::Result<std::string> body = EncodeBindRequest({bind.UserName, bind.Password, bind.Node});
  if (!body.ok()) return WarpFastMessage(InternalErr, nullptr, body.error());
  const std::vector<std::string> keys = bind.DeviceKeyList.value_or(std::vector<std::string>{});
  Log()->Info("cloudBindInfo.DeviceKeyList data {}", ListText(keys));
  bool failed = false;
  vyx::Error err = BindDevices(keys, body.value(), &failed);
  if (failed) return WarpFastMessage(InternalErr, nullptr, err);
  return WarpFastMessage(Success, nullptr);
}

vyx::HandleResult CloudService::getCloudNodeInfo(const std::any&) {
  const std::string url = Config().NodeUrl;
  vyx::Result<std::string> body = GetCloud(url);
  if (!body.ok()) return WarpFastMessage(InternalErr, nullptr, body.error());
  CloudNodeInfoRes reply;
  if (vyx::Error e = DecodeNodeInfo(body.value(), &reply)) {
    Log()->Error("getCloudNodeInfo Unmarshal {} out to  CloudVersion err {}", url, vyx::Quote(e.Text()));
    return WarpFastMessage(InternalErr, nullptr, e);
  }
  return WarpFastMessage(Success, NodeIdentities(reply));
}

vyx::HandleResult CloudService::getCloudUrlInfo(const std::any&) {
  vyx::Result<model::CloudUrlList> list = FetchUrlList();
  if (!list.ok()) return WarpFastMessage(InternalErr, nullptr, list.error());
  return WarpFastMessage(Success, std::move(list.value()));
}

}  // namespace pylora::cloud

#include "plugin/servicehandler/updatecheck/update_check_service.h"

#include <algorithm>

#include <fmt/format.h>

#include "bootstrap/config/program_path.h"
#include "common/model/device_record.h"
#include "common/model/orvik_error.h"
#include "common/model/report_msg.h"
#include "common/request/cloud_http.h"
#include "plugin/protocolhandler/http/web/reply.h"
#include "common/util/file.h"
#include "plugin/servicehandler/updatecheck/version_rules.h"
#include "vyxcbb/vyxcore/core.h"

#ifndef PYLORA_CLOUD_STATIC_HOST
#define PYLORA_CLOUD_STATIC_HOST ""
#endif

namespace pylora::updatecheck {

namespace {

constexpr const char* kEventSender = "pylora";
// The probe only needs the answer's head.
constexpr size_t kProbeBodyLimit = 64 * 1024;
// A description is a small JSON document.
constexpr size_t kDescriptionBodyLimit = 1024 * 1024;
// How much longer than its own time-out a description fetch is waited for
// (it may wait its turn on the cloud I/O loop first), and what one given up
// on fails with: the HTTP library's text for a time-out.
constexpr std::chrono::milliseconds kFetchWaitMargin = std::chrono::seconds(5);
constexpr const char* kFetchTimedOut = "Timeout was reached";

std::string ListText(const std::vector<std::string>& list) { return fmt::format("[{}]", fmt::join(list, " ")); }

std::string ConfigText(const CheckUpdateConfig& c) {
  return fmt::format("{{IsTestEnvironment:{} PublishStatus:{}}}", c.IsTestEnvironment, c.PublishStatus);
}

// The stored list holds one entry per address, whatever the file held.
void FitToAddresses(CloudVersionInfo& info) {
  if (!info.CloudVersionList) info.CloudVersionList.emplace();
  info.CloudVersionList->resize(kProductCount);
}

}  // namespace

std::string BuildStaticHost() { return PYLORA_CLOUD_STATIC_HOST; }

UpdateCheckService::UpdateCheckService(UpdateCheckOptions options) : options_(std::move(options)) {}

void UpdateCheckService::SetParts(Parts parts) { parts_ = std::move(parts); }

vyx::LoggerPtr UpdateCheckService::Log() const { return parts_.log ? parts_.log : vyx::DefaultLogger(); }

std::string UpdateCheckService::DownloadFolder() const {
  if (!options_.downloadFolder.empty()) return options_.downloadFolder;
  return JoinPath({ProgramPath::Instance().ProgramNamePath(), "Download"});
}

std::string UpdateCheckService::CloudVersionFile() const { return JoinPath({DownloadFolder(), kCloudVersionFileName}); }

std::vector<std::string> UpdateCheckService::ProductUrlList() const {
  std::lock_guard lock(settingsMu_);
  return productUrlList_;
}

CheckUpdateConfig UpdateCheckService::Config() const {
  std::lock_guard lock(settingsMu_);
  return checkUpdateConfig_;
}

CloudVersionInfo UpdateCheckService::Stored() const {
  std::shared_lock lock(cloudVersionInfoLock_);
  return cloudVersionInfo_;
}

// ---- run ----

void UpdateCheckService::Run() {
  const std::string host = options_.staticHost.empty() ? BuildStaticHost() : options_.staticHost;
  if (host.empty()) Log()->Warn("no cloud static host is set: the cloud is never reachable");
  const std::string base = "http://" + host;
  {
    std::lock_guard lock(settingsMu_);
    productUrlList_ = DescriptionAddresses(base, "cn");
    cloudHostSet_ = !host.empty();
  }
  LoadCloudVersionFile();
  LoadCheckUpdateConfig();
  std::lock_guard lock(settingsMu_);
  if (checkUpdateConfig_.IsTestEnvironment) productUrlList_ = DescriptionAddresses(base, "test");
  Log()->Info("u.productUrlList is {}", ListText(productUrlList_));
}

void UpdateCheckService::LoadCloudVersionFile() {
  const std::string path = CloudVersionFile();
  std::unique_lock lock(cloudVersionInfoLock_);
  cloudVersionInfo_ = CloudVersionInfo{};
  FitToAddresses(cloudVersionInfo_);
  std::string text;
  vyx::Error err;
  if (vyx::Error e = file_detail::ReadAll(path, &text)) {
    err = vyx::Error::New(fmt::format("readFile  ({}) failed, err: {}", path, e));
  } else if (vyx::Error d = DecodeCloudVersionInfo(text, &cloudVersionInfo_)) {
    err = vyx::Error::New(fmt::format("read json file({}) failed, err: {}", path, d));
  }
  if (err) Log()->Error("ReadJson {} err {}", path, err);
  FitToAddresses(cloudVersionInfo_);
}

void UpdateCheckService::LoadCheckUpdateConfig() {
  CheckUpdateConfig config;
  vyx::Result<Value> v = parts_.dataCenter ? parts_.dataCenter->GetData(DataCenterUserConfigCheckUpdateConfig)
                                           : vyx::Result<Value>(vyx::Error::New("find  datacenter failed"));
  if (!v.ok()) {
    Log()->Error("GetData DataCenterUserConfigCheckUpdateConfig err {}", v.error());
  } else if (const CheckUpdateConfig* c = v->As<CheckUpdateConfig>(); c == nullptr) {
    Log()->Error("assert to model.CheckUpdateConfig data {}", vyx::Quote(v->String()));
  } else {
    config = *c;
    Log()->Info("loadCheckUpdateConfig CheckUpdateConfig {}", ConfigText(config));
  }
  std::lock_guard lock(settingsMu_);
  checkUpdateConfig_ = config;
}

// ---- the cloud ----

bool UpdateCheckService::IsOnline(std::function<bool()> cancelled) {
  std::vector<std::string> urls;
  {
    std::lock_guard lock(settingsMu_);
    if (cloudHostSet_) urls = productUrlList_;
  }
  if (urls.empty()) {
    Log()->Debug("Get net connect err no cloud static host");
    return false;
  }
  cloudhttp::Request r;
  r.url = urls.front();
  r.timeout = options_.probeTimeout;
  r.maxBody = kProbeBodyLimit;
  r.cancelled = std::move(cancelled);
  vyx::Result<cloudhttp::Response> answer = cloudhttp::Do(r);
  if (!answer.ok()) {
    Log()->Debug("Get net connect err {}", answer.error());
    return false;
  }
  return true;
}

std::optional<CloudVersion> UpdateCheckService::GetProductVersionInfoFromCloud(
    const std::string& address, vyx::Result<cloudhttp::Response> answer) {
  if (!answer.ok()) {
    Log()->Error("getProductVersionInfoFromCloud Get {} err {}", address, answer.error());
    return std::nullopt;
  }
  if (answer->bodyError) {
    Log()->Error("getProductVersionInfoFromCloud ReadAll  {} resp.Body err {}", address,
                 vyx::Quote(answer->bodyError.Text()));
    return std::nullopt;
  }
  CloudVersion version;
  if (vyx::Error e = DecodeCloudVersion(answer->body, &version)) {
    Log()->Error("getProductVersionInfoFromCloud Unmarshal {} out to  CloudVersion err {}", address,
                 vyx::Quote(e.Text()));
    return std::nullopt;
  }
  // An error page of the static host may decode too: it must not erase a
  // good description.
  if (answer->status != 200 || version.ProductUnique.empty() || version.ProductVersion.empty()) {
    Log()->Error("getProductVersionInfoFromCloud {} status {}, productUnique {:?}, productVersion {:?}: not a description, "
                 "the stored one is kept",
                 address, answer->status, version.ProductUnique, version.ProductVersion);
    return std::nullopt;
  }
  return version;
}

void UpdateCheckService::FetchDescriptions() {
  const std::vector<std::string> urls = ProductUrlList();
  std::unique_lock lock(cloudVersionInfoLock_);
  std::vector<CloudVersion>& list = *cloudVersionInfo_.CloudVersionList;
  const size_t count = std::min(urls.size(), list.size());
  // The fetches run side by side on the cloud I/O loop; only this request's
  // thread waits for their answers.
  struct Answers {
    std::mutex mu;
    std::condition_variable cv;
    size_t left = 0;
    bool closed = false;  // answers coming later are dropped
    std::vector<std::optional<vyx::Result<cloudhttp::Response>>> got;
  };
  auto answers = std::make_shared<Answers>();
  answers->left = count;
  answers->got.resize(count);
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::vector<std::shared_ptr<cloudhttp::Exchange>> exchanges;
  std::vector<std::string> fetched;
  for (size_t i = 0; i < count; ++i) {
    cloudhttp::Request r;
    r.url = fmt::format("{}?{}", urls[i], now);
    r.timeout = options_.fetchTimeout;
    r.maxBody = kDescriptionBodyLimit;
    fetched.push_back(r.url);
    exchanges.push_back(cloudhttp::Start(std::move(r), [answers, i](vyx::Result<cloudhttp::Response> answer) {
      std::lock_guard done(answers->mu);
      if (answers->closed) return;
      answers->got[i].emplace(std::move(answer));
      if (--answers->left == 0) answers->cv.notify_all();
    }));
  }
  std::vector<std::optional<vyx::Result<cloudhttp::Response>>> got;
  {
    // Bounded even if an answer never comes: every later check waits on this lock.
    std::unique_lock wait(answers->mu);
    if (!answers->cv.wait_for(wait, options_.fetchTimeout + kFetchWaitMargin, [&] { return answers->left == 0; })) {
      for (size_t i = 0; i < count; ++i) {
        if (answers->got[i]) continue;
        answers->got[i].emplace(vyx::Error::New(fmt::format("GET {:?}: {}", fetched[i], kFetchTimedOut)));
        exchanges[i]->Cancel();
      }
    }
    answers->closed = true;
    got.swap(answers->got);
  }
  // Each answer goes to its own entry, under the lock this request holds.
  for (size_t i = 0; i < count; ++i) {
    if (std::optional<CloudVersion> v = GetProductVersionInfoFromCloud(urls[i], std::move(*got[i]))) {
      list[i] = std::move(*v);
    }
  }
}

// ---- update states ----

model::UpdateState UpdateCheckService::GetZQKUpdateState(const std::string& version) {
  Log()->Info("check version {} ", version);
  const CheckUpdateConfig config = Config();
  std::shared_lock lock(cloudVersionInfoLock_);
  if (!cloudVersionInfo_.CloudVersionList) return model::Newest;
  for (const CloudVersion& info : *cloudVersionInfo_.CloudVersionList) {
    if (info.ProductVersion.find("CTM") != std::string::npos) continue;
    Log()->Info("info.ProductUnique {} , version {}", info.ProductUnique, info.ProductVersion);
    if (info.ProductUnique != kServerProductKey) continue;
    if (info.AnnexesDescription.PublishStatus != config.PublishStatus) return model::Newest;
    return CompareVersion(version, info.ProductVersion, info.AnnexesDescription.MinHwVersion);
  }
  return model::Newest;
}

model::UpdateState UpdateCheckService::GetDeviceUpdateState(uint16_t modelId, const std::string& hwVersion,
                                                            tandrel::device::EDeviceWorkMode workMode) {
  const CheckUpdateConfig config = Config();
  std::shared_lock lock(cloudVersionInfoLock_);
  if (workMode == tandrel::device::EDeviceWorkModeOffline) return model::Newest;
  if (!cloudVersionInfo_.CloudVersionList) return model::Newest;
  const std::string key = ModelKey(modelId);
  for (const CloudVersion& info : *cloudVersionInfo_.CloudVersionList) {
    if (info.ProductVersion.find("CTM") != std::string::npos || info.ProductUnique != key) continue;
    if (info.AnnexesDescription.PublishStatus != config.PublishStatus) return model::Newest;
    return CompareVersion(hwVersion, info.ProductVersion, info.AnnexesDescription.MinHwVersion);
  }
  return model::Newest;
}

// ---- pushes ----

vyx::Error UpdateCheckService::ReportMessage(const std::string& eventType, const vyx::Result<std::string>& eventData) {
  if (!eventData.ok()) {
    return OrvikErr(InternalErr, fmt::format("reportMessage marshal error :{}", eventData.error()));
  }
  const std::string bytes =
      model::EncodePush("", model::ReportMsg{kEventSender, eventType, json::RawMessage{eventData.value()}});
  vyx::Error e = parts_.push != nullptr ? parts_.push->Broadcast(bytes)
                                        : vyx::Error::New(fmt::format("{} not found", kPushEndpointObject));
  if (e) return OrvikErr(InternalErr, fmt::format("reportMessage broadcast error :{}", e));
  return {};
}

void UpdateCheckService::PushDeviceUpdateStates() {
  vyx::Result<Value> table = parts_.dataCenter ? parts_.dataCenter->GetData(DataCenterMemDataDeviceInfo)
                                               : vyx::Result<Value>(vyx::Error::New("find  datacenter failed"));
  // The table goes with its last device: no table is an empty one.
  const bool empty = !table.ok() && table.error().Is(ErrDataTagNotExist);
  if (!table.ok() && !empty) {
    Log()->Error("pushDeviceUpdateStateMsg get DataCenterMemDataDeviceInfo err {}", table.error());
    return;
  }
  static const KeyMap kNoDevices;
  const KeyMap* map = empty ? &kNoDevices : table->As<KeyMap>();
  if (map == nullptr) {
    Log()->Error("parse DataCenterMemDataDeviceInfo to imap.Map failed,  data:{}", vyx::Quote(table->String()));
    return;
  }
  DevicesUpdateStateChange change;
  for (const auto& [key, value] : map->entries) {
    const model::Device* d = value.As<model::Device>();
    if (d == nullptr) {
      Log()->Error("format device item to model.Device error, data {}", vyx::Quote(value.String()));
      continue;
    }
    change.DeviceList.push_back({d->DeviceKey, GetDeviceUpdateState(d->ModelID, d->HwVersion, d->WorkMode)});
  }
  if (vyx::Error e = ReportMessage("devicesUpdateStateChange", EncodePushData(change))) {
    Log()->Error("report DevicesUpdateStateChange err {}", e);
  } else {
    Log()->Info("report DevicesUpdateStateChange msg");
  }
}

// ---- the file ----

void UpdateCheckService::SaveCloudVersionFile() {
  const std::string path = CloudVersionFile();
  vyx::Result<std::string> text = [&] {
    std::shared_lock lock(cloudVersionInfoLock_);
    return EncodeCloudVersionInfo(cloudVersionInfo_);
  }();
  vyx::Error err;
  if (!text.ok()) {
    err = vyx::Error::New(fmt::format("marshal json ({}) failed, err: {}", path, text.error()));
  } else {
    file_detail::MakeParentDir(path);
    if (vyx::Error e = WriteFileAtomic(path, text.value())) {
      err = vyx::Error::New(fmt::format("write json file({}) failed, err: {}", path, e));
    }
  }
  if (err) Log()->Error("WriteJson {} err {}", path, err);
}

// ---- the route ----

vyx::Error UpdateCheckService::GetCloudVersionInfo(web::Ctx& ctx) {
  CloudVersionInfoRequest request;
  ctx.MutableRequestHeaders().Set("Content-Type", "application/json");
  vyx::Result<std::string_view> body = ctx.Body();
  vyx::Error bad = body.ok() ? DecodeRequest(body.value(), &request) : body.error();
  if (bad) {
    Log()->Error("getCloudVersionInfo request parse body failed: {}", vyx::Quote(bad.Text()));
    return Response(ctx, InvalidParam, nullptr, bad);
  }
  Log()->Info("getCloudVersionInfo zqkVersion is: {}", vyx::Quote(request.ZqkVersion));
  const bool online = IsOnline();
  if (online) FetchDescriptions();

  Log()->Info("check packet is download or not");
  CloudVersionInfo answer;
  answer.CloudVersionList.emplace();
  {
    std::shared_lock lock(cloudVersionInfoLock_);
    for (const CloudVersion& info : *cloudVersionInfo_.CloudVersionList) {
      if (!info.DownloadAddress.empty()) answer.CloudVersionList->push_back(info);
    }
  }
  for (CloudVersion& v : *answer.CloudVersionList) {
    std::optional<std::string> path = PackagePath(v.DownloadAddress);
    v.DownloadPath = path.value_or("");
    v.IsDownload = path && IsPackageDownloaded(*path, v.Md5);
  }
  answer.ZqkUpdateState = GetZQKUpdateState(request.ZqkVersion);
  CheckDownloadPackets();
  DeleteZQKPacket(request.ZqkVersion);
  SaveCloudVersionFile();
  PushDeviceUpdateStates();

  vyx::Result<std::string> text = EncodeCloudVersionInfo(answer);
  if (!text.ok()) return Response(ctx, ResponseErr, nullptr, text.error());
  return Response(ctx, online ? Success : NetDisConnect, json::RawMessage{std::move(text.value())});
}

// ---- event 20002 ----

void UpdateCheckService::HandleWebSocketDisConnect() {
  Log()->Info("webSocket disConnect");
  std::lock_guard lock(progressMu_);
  {
    std::lock_guard net(netMu_);
    if (netEnable_) DisableNetCheckLocked();
  }
  if (taskState_ == Downloading) StopDownloadLocked(StateClientDisConnect);
}

void UpdateCheckService::Shutdown() {
  vyx::GuardedTask polling, download;
  {
    std::lock_guard lock(progressMu_);
    // Quietly: nobody is left to tell.
    if (cancel_) cancel_->store(true);
    if (taskState_ == Downloading) taskState_ = DownloadStop;
    finalPushed_ = true;
    download = downloadTask_;
    std::lock_guard net(netMu_);
    netEnable_ = false;
    ++netGeneration_;
    polling = std::exchange(pollingTask_, vyx::GuardedTask());
  }
  if (polling.Valid()) {
    polling.RequestStop();
    polling.Join();
  }
  if (download.Valid()) download.Join();
}

}  // namespace pylora::updatecheck

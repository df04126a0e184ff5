// Commands 100 to 104 of the diagnostics service: the devices' origin
// points queried, taken, exported into an archive, restored from one and
// compared with the devices' settings.
#include <chrono>

#include <fmt/format.h>

#include "common/json/json.h"
#include "common/model/appid.h"
#include "common/model/orvik_error.h"
#include "bootstrap/config/program_path.h"
#include "common/request/request.h"
#include "common/util/file.h"
#include "plugin/servicehandler/screen/diagnostics/diagnostics_service.h"

namespace pylora::diagnostics {

namespace {

constexpr const char* kNoDevice = "at least one device is online below the screen, screenID:{}";
constexpr const char* kCompareFail = "screen CompareOriginPointData fail, screenID:{}";

std::string_view BodyText(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The common first steps of commands 101 to 104: the body's bytes decoded
// into the request, the path it names checked, then the screen's devices.
template <class Req>
struct Prepared {
  Req req;
  std::vector<std::string> keys;
  std::optional<vyx::HandleResult> reply;  // set when the command ends here
};

// A path names the field that holds it, by its key.
template <class Req>
struct PathField {
  const char* key = nullptr;
  std::string Req::*field = nullptr;
};

template <class Req>
Prepared<Req> Prepare(const std::any& data, const std::shared_ptr<IProject>& project, std::string Req::*screenId,
                      PathField<Req> path = {}) {
  Prepared<Req> out;
  const auto* bytes = std::any_cast<std::vector<uint8_t>>(&data);
  if (bytes == nullptr) {
    out.reply = WarpFastMessage(InternalErr, std::any(),
                                vyx::Error::New(fmt::format("InvalidParam :{}", vyx::FormatAny(data))));
    return out;
  }
  vyx::Error bad = json::Decode(BodyText(*bytes), &out.req);
  if (!bad && path.field != nullptr) bad = CheckClientPath(path.key, out.req.*path.field);
  if (bad) {
    out.reply = WarpFastMessage(InvalidParam, *bytes, bad);
    return out;
  }
  const std::string& screen = out.req.*screenId;
  if (project) out.keys = project->GetDeviceListInScreen(screen);
  if (out.keys.empty()) {
    out.reply = WarpFastMessage(InvalidParam, screen, vyx::Error::New(fmt::format(kNoDevice, screen)));
  }
  return out;
}

}  // namespace

void DiagnosticsService::SetArchiveLimits(UnzipLimits limits) {
  archiveLimit_ = limits.totalBytes;
  archiveEntryLimit_ = limits.entryBytes;
}

UnzipLimits DiagnosticsService::ArchiveLimits() const { return UnzipLimits{archiveLimit_.load(), archiveEntryLimit_.load()}; }

// ---- command 100 ------------------------------------------------------------

vyx::HandleResult DiagnosticsService::GetOPDState(const std::any& data) {
  const auto* screen = std::any_cast<std::string>(&data);
  if (screen == nullptr) return WarpFastMessage(InternalErr, std::string());
  std::vector<std::string> keys = deps_.project ? deps_.project->GetDeviceListInScreen(*screen)
                                                : std::vector<std::string>{};
  if (keys.empty()) return WarpFastMessage(InvalidParam, *screen, vyx::Error::New(fmt::format(kNoDevice, *screen)));

  FanOutResult result = doRequest("GET", kOPDStatusPath + QueryEscape(*screen), keys, "");
  if (!result.errors.empty()) {
    vyx::Error err = vyx::Error::New(fmt::format("screen GetOPDState fail, screenID:{}", *screen));
    Log()->Error("GetOPDState failed:{} :{}", err, FormatErrorTable(result.errors));
    return WarpFastMessage(InvalidParam, *screen, err);
  }
  bool exist = false;
  for (const auto& [key, reply] : result.replies) {
    OPDStateReply state;
    if (vyx::Error e = json::Decode(reply, &state)) {
      Log()->Error("screen GetOPDState Unmarshal fail:{}", e);
      continue;
    }
    if (!state.Exist || state.Size <= 0) {
      exist = false;
      break;
    }
    exist = true;
  }
  return WarpFastMessage(Success, json::RawMessage{json::Encode(OPDState{exist})});
}

// ---- command 101 ------------------------------------------------------------

vyx::HandleResult DiagnosticsService::UpdateOriginPointData(const std::any& data) {
  Prepared<UpdateOPDReq> p = Prepare(data, deps_.project, &UpdateOPDReq::ScreenId);
  if (p.reply) return std::move(*p.reply);
  // Every device keeps the whole screen's list with its origin point, after
  // the partners the request named.
  for (const std::string& key : p.keys) {
    std::optional<model::DeviceInfo> info = deps_.project->GetDeviceInfoFromMap(key);
    if (!info) continue;
    if (!p.req.Partners) p.req.Partners.emplace();
    p.req.Partners->push_back({info->DeviceCustomName, info->DeviceSN});
  }
  FanOutResult result = doRequest("POST", kOPDUpdatePath, p.keys, json::Encode(p.req));
  if (!result.errors.empty()) {
    vyx::Error err = vyx::Error::New(fmt::format("screen UpdateOriginPointData fail, screenID:{}", p.req.ScreenId));
    Log()->Error("UpdateOriginPointData failed:{} :{}", err, FormatErrorTable(result.errors));
    return WarpFastMessage(InvalidParam, p.req.ScreenId, err);
  }
  return WarpFastMessage(Success, std::any());
}

// ---- command 102 ------------------------------------------------------------

vyx::HandleResult DiagnosticsService::ExportOriginPointData(const std::any& data) {
  Prepared<ExportOPDReq> p =
      Prepare(data, deps_.project, &ExportOPDReq::ScreenId, {"exportPath", &ExportOPDReq::ExportPath});
  if (p.reply) return std::move(*p.reply);
  if (vyx::Error e = CheckClientWritePath("exportPath", p.req.ExportPath)) {
    Log()->Error("screen exportOriginPointData write {} failed: {}", vyx::Quote(p.req.ExportPath), e);
    return WarpFastMessage(WriteFileFailed, std::any());
  }
  const std::string& screen = p.req.ScreenId;

  // Each snapshot is decoded on its device's task, so only its bytes are
  // kept, never the device's whole answer.
  std::mutex mu;
  std::map<std::string, SnapshotReply> snapshots;
  FanOutOptions options;
  options.timeout = timings_.requestTimeout;
  options.limit = kFanOutLimit;
  FanOutResult result = DoRequestEach("GET", kOPDExportPath + QueryEscape(screen), p.keys, "", options, Log(),
                                      [&](const std::string& key, std::string_view reply) {
                                        SnapshotReply snapshot = DecodeSnapshotReply(reply);
                                        std::lock_guard lock(mu);
                                        snapshots[key] = std::move(snapshot);
                                      });
  size_t devices = result.errors.size() + snapshots.size();
  for (const auto& [key, snapshot] : snapshots) {
    if (snapshot.status == SnapshotReply::Status::kUndecodable) {
      Log()->Error("screen exportOriginPointData Unmarshal fail:{}", snapshot.error);
      return WarpFastMessage(ResponseErr, std::any());
    }
  }
  size_t failed = result.errors.size();
  for (const auto& [key, snapshot] : snapshots) {
    if (snapshot.status != SnapshotReply::Status::kBadBase64) continue;
    // Archived cut, it would be restored cut later: the device is left out.
    Log()->Error("screen exportOriginPointData device {} sent undecodable data: {}", key, snapshot.error);
    ++failed;
  }
  if (failed == devices) {
    vyx::Error err = vyx::Error::New(fmt::format("screen ExportOriginPointData fail, screenID:{}", screen));
    Log()->Error("{}", err);
    return WarpFastMessage(InvalidParam, screen, err);
  }

  OPDManifest manifest;
  manifest.ScreenId = screen;
  manifest.Time = ManifestTime(std::chrono::system_clock::now());
  manifest.DeviceList.emplace();
  std::vector<ArchiveEntry> entries;
  for (const auto& [key, snapshot] : snapshots) {
    if (snapshot.status != SnapshotReply::Status::kOk) continue;
    std::optional<model::DeviceInfo> info = deps_.project->GetDeviceInfoFromMap(key);
    std::string sn = info ? info->DeviceSN : std::string();
    std::string name = info ? info->DeviceCustomName : std::string();
    if (!sn.empty() && !snapshot.bytes.empty()) entries.push_back({sn, snapshot.bytes});
    manifest.DeviceList->push_back({key, sn, name});
  }
  std::string manifestText = json::Encode(manifest);
  entries.push_back({kOPDManifestName, manifestText});
  if (vyx::Error e = WriteArchiveFile(p.req.ExportPath, entries)) {
    Log()->Error("screen exportOriginPointData write {} failed: {}", p.req.ExportPath, e);
    return WarpFastMessage(WriteFileFailed, std::any());
  }
  for (const ArchiveEntry& entry : entries) Log()->Info("write file {} {}", entry.name, entry.bytes.size());
  return WarpFastMessage(Success, std::any());
}

// ---- command 103 ------------------------------------------------------------

ArchiveFiles DiagnosticsService::readOriginPointArchive(const std::string& screenId, const std::string& filePath,
                                                        const std::vector<std::string>& keys) {
  ArchiveFiles out;
  if (filePath.empty()) return out;
  std::map<std::string, std::string> serialToKey;
  for (const std::string& key : keys) {
    std::optional<model::DeviceInfo> info = deps_.project ? deps_.project->GetDeviceInfoFromMap(key) : std::nullopt;
    if (info) serialToKey[info->DeviceSN] = key;
  }
  UnzipLimits limits = ArchiveLimits();
  vyx::Result<std::string> bytes = ReadFileCapped(filePath, limits.totalBytes);
  if (!bytes.ok()) {
    Log()->Error("read origin point archive failed: {}", bytes.error());
    out.code = ReadFileFailed;
    return out;
  }
  return ParseOriginPointArchive(screenId, bytes.value(), serialToKey, limits);
}

FanOutResult DiagnosticsService::doFormRequest(const std::string& method, const std::string& path,
                                               const std::vector<std::string>& keys,
                                               const std::map<std::string, std::string>& fields,
                                               const std::map<std::string, std::string>& files) {
  FanOutOptions options;
  options.timeout = timings_.formRequestTimeout;
  options.limit = kFanOutLimit;
  return DoFormRequest(method, path, keys, fields, files, model::GetAPPID(), options, Log());
}

vyx::HandleResult DiagnosticsService::RestoreOriginPointData(const std::any& data) {
  Prepared<OPDFileReq> p = Prepare(data, deps_.project, &OPDFileReq::ScreenId, {"filePath", &OPDFileReq::FilePath});
  if (p.reply) return std::move(*p.reply);
  const std::string& screen = p.req.ScreenId;
  ArchiveFiles archive = readOriginPointArchive(screen, p.req.FilePath, p.keys);
  if (archive.code != Success) return WarpFastMessage(archive.code, std::any());

  std::map<std::string, std::string> fields{{"screenId", screen}};
  FanOutResult result = doFormRequest("POST", kOPDRestorePath, p.keys, fields, archive.files);
  if (!result.errors.empty()) {
    vyx::Error err = vyx::Error::New(fmt::format("screen RestoreOriginPointData fail, screenID:{}", screen));
    Log()->Error("RestoreOriginPointData failed:{} :{}", err, FormatErrorTable(result.errors));
    return WarpFastMessage(InvalidParam, screen, err);
  }

  CompareStep step = putCompareOriginPoint(screen, p.keys, fields, archive.files);
  if (!step.errors.empty()) {
    vyx::Error err = vyx::Error::New(fmt::format(kCompareFail, screen));
    Log()->Error("CompareOriginPointData failed:{} :{}", err, FormatErrorTable(step.errors));
    return WarpFastMessage(InvalidParam, screen, err);
  }
  if (step.code != Success) return WarpFastMessage(step.code, screen, step.failure);
  if (vyx::Error e = reportOriginPointResult(screen, step.results)) {
    Log()->Error("RestoreOriginPointData reportOriginPointResult fail:{}", e);
  }
  return WarpFastMessage(Success, std::any());
}

// ---- command 104 ------------------------------------------------------------

std::string DiagnosticsService::OPDFolder() const { return ProgramPath::Instance().OPDPath(); }

std::shared_ptr<IOriginPointCompare> DiagnosticsService::OriginCompare() {
  // Weakly: the service keeps the comparison among its objects.
  std::weak_ptr<DiagnosticsService> weak = weak_from_this();
  return std::make_shared<OriginPointCompare>([] { return ProgramPath::Instance().OPDPath(); },
                                              [weak]() -> vyx::LoggerPtr {
                                                auto self = weak.lock();
                                                return self ? self->Log() : nullptr;
                                              });
}

DiagnosticsService::CompareStep DiagnosticsService::putCompareOriginPoint(
    const std::string& screenId, const std::vector<std::string>& keys,
    const std::map<std::string, std::string>& fields, const std::map<std::string, std::string>& files) {
  CompareStep step;
  FanOutResult result = doFormRequest("POST", kOPDComparePath, keys, fields, files);
  if (!result.errors.empty()) {
    Log()->Error("CompareOriginPointData failed:{} :{}", fmt::format(kCompareFail, screenId),
                 FormatErrorTable(result.errors));
    closeProgress(screenId, diagnosticsFailed);
    step.errors = std::move(result.errors);
    return step;
  }
  std::vector<OpdCompareResult> results;
  for (const auto& [key, reply] : result.replies) {
    OpdCompareResult r;
    if (vyx::Error e = DecodeCompareReply(reply, &r)) {
      // Not a comparison: answered as such, never as an empty success.
      Log()->Error("screen CompareOriginPointData Unmarshal fail:{}", e);
      closeProgress(screenId, diagnosticsFailed);
      step.code = AnalysisFailed;
      step.failure = OrvikErr(AnalysisFailed, fmt::format("screen CompareOriginPointData Unmarshal fail:{}", e));
      return step;
    }
    r.DeviceKey = key;
    results.push_back(std::move(r));
  }
  ComparisonOutcome outcome =
      compareOriginPointData(std::move(results), OPDFolder(), std::chrono::system_clock::now(), *Log());
  if (outcome.error) {
    Log()->Error("compareOriginPointData fail:{}", outcome.error);
    closeProgress(screenId, diagnosticsFailed);
    step.code = WriteFileFailed;
    step.failure = OrvikErr(WriteFileFailed, fmt::format("compareOriginPointData fail:{}", outcome.error));
    return step;
  }
  step.results = std::move(outcome.results);
  step.csvPath = std::move(outcome.csvPath);
  return step;
}

vyx::HandleResult DiagnosticsService::CompareOriginPointData(const std::any& data) {
  Prepared<OPDFileReq> p = Prepare(data, deps_.project, &OPDFileReq::ScreenId, {"filePath", &OPDFileReq::FilePath});
  if (p.reply) return std::move(*p.reply);
  const std::string& screen = p.req.ScreenId;
  ArchiveFiles archive = readOriginPointArchive(screen, p.req.FilePath, p.keys);
  if (archive.code != Success) return WarpFastMessage(archive.code, std::any());

  initProgress(screen, static_cast<int64_t>(p.keys.size()));
  CompareStep step = putCompareOriginPoint(screen, p.keys, {{"screenId", screen}}, archive.files);
  if (!step.errors.empty()) {
    vyx::Error err = vyx::Error::New(fmt::format(kCompareFail, screen));
    Log()->Error("CompareOriginPointData failed:{} :{}", err, FormatErrorTable(step.errors));
    closeProgress(screen, diagnosticsFailed);
    return WarpFastMessage(InvalidParam, screen, err);
  }
  if (step.code != Success) return WarpFastMessage(step.code, screen, step.failure);
  closeProgress(screen, diagnosticsFinish);
  if (vyx::Error e = reportOriginPointResult(screen, step.results)) {
    Log()->Error("CompareOriginPointData reportOriginPointResult fail:{}", e);
  }
  CompareOPDReply reply;
  reply.CsvPath = std::move(step.csvPath);
  if (!step.results.empty()) reply.CompareResult = std::move(step.results);
  return WarpFastMessage(Success, json::RawMessage{json::Encode(reply)});
}

}  // namespace pylora::diagnostics

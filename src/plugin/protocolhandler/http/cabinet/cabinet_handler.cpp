#include "plugin/protocolhandler/http/cabinet/cabinet_handler.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cabinetpacket/api/cabinet_packet_manager.h"
#include "common/model/orvik_error.h"
#include "common/request/device_exchange.h"
#include "plugin/protocolhandler/http/web/reply.h"
#include "common/util/file.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/protocolhandler/http/cabinet/vyx_files.h"
#include "plugin/protocolhandler/http/handler/handler_component.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxdebugger/exception_manager.h"

namespace pylora::httphandler {

namespace {

namespace cp = cabinetpacket;
using cabinet::DeviceVyxFileReq;
using cabinet::DeviceVyxFileRsp;
using cabinet::VyxFileBytes;

std::atomic<int64_t> gDeviceRequestMs{CabinetHandlerTimings{}.deviceRequest.count()};

std::mutex gWatchMu;
PackBudgetWatch gWatch;

const vyx::Error& kMissing = vyx::Error::Sentinel("cabinet packet component missing");
const vyx::Error& kPacksBusy = vyx::Error::Sentinel(
    fmt::format("{} pack requests are running; try again once one is done", kMaxRunningPacks));

// The handler's parameter: {"maxPackBytes": <bytes one pack request may
// hold>}, kDefaultPackBudget when empty, absent or 0.
struct CabinetHandlerConfig {
  uint64_t maxPackBytes = 0;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("maxPackBytes", &CabinetHandlerConfig::maxPackBytes));
  }
};

// One of the places for a running pack, taken when free.
class PackSlot {
 public:
  explicit PackSlot(std::atomic<int>& running) : running_(running) {
    int now = running_.load();
    do {
      if (now >= kMaxRunningPacks) return;
    } while (!running_.compare_exchange_weak(now, now + 1));
    held_ = true;
  }
  ~PackSlot() {
    if (held_) running_.fetch_sub(1);
  }
  PackSlot(const PackSlot&) = delete;
  PackSlot& operator=(const PackSlot&) = delete;
  explicit operator bool() const { return held_; }

 private:
  std::atomic<int>& running_;
  bool held_ = false;
};

// Tells the watch, if any, what the request took of its budget once it ends.
struct WatchOnExit {
  const cp::PackBudget& budget;
  ~WatchOnExit() {
    std::lock_guard lock(gWatchMu);
    if (gWatch) gWatch(budget.Peak(), budget.Total());
  }
};

class CabinetHandler final : public HandlerComponent {
 public:
  CabinetHandler() : HandlerComponent(kCabinetHandlerId, kCabinetHandlerId, FailureRule::kInternalError) {}

  vyx::Inject<vyx::IExceptionManager> exception_{this, "exception", "IExceptionManager"};
  // Device keys of a pack request are asked only when in the device table.
  vyx::Inject<DataCenter> dataCenter_{this, "datacenter", "DataCenter"};

 protected:
  vyx::Error OnObjectInit(const std::string& parm) override {
    CabinetHandlerConfig config;
    if (!parm.empty()) {
      if (vyx::Error e = json::Decode(parm, &config)) {
        return vyx::Error::Wrap(e, fmt::format("unmarshal failed, err: {}", e));
      }
    }
    packBudget_ = config.maxPackBytes > 0 ? config.maxPackBytes : kDefaultPackBudget;
    return {};
  }

  vyx::Error OnReady() override {
    if (!vyx::CreateNamedObject(cp::kCabinetPacketComponentId, kCabinetPacketObject)) {
      return vyx::Error::New("creat object failed");
    }
    manager_ = std::dynamic_pointer_cast<cp::ICabinetPacketManager>(vyx::FindObject(kCabinetPacketObject));
    return {};
  }

  void RegisterRouter(web::WebServer& server) override {
    server.AddRouter("POST", "/api/v1/device/cabinet/modulefile/edit",
                     [this](web::Ctx& ctx) { return EditCabinetModuleFile(ctx); });
    server.AddRouter("POST", "/api/v1/pylora/cabinet/vyxfiles/pack", [this](web::Ctx& ctx) { return PackVyxFiles(ctx); });
  }

 private:
  vyx::Error EditCabinetModuleFile(web::Ctx& ctx) {
    cp::ModuleFileData data;
    vyx::Error e = ReadJSON(ctx, &data.Module);
    if (!e) e = CheckClientPath("savePath", data.Module.SavePath);
    if (e) return Response(ctx, AnalysisFailed, std::string("Body parse failed"), e);
    if (!manager_) return Response(ctx, InternalErr, nullptr, kMissing);
    if (vyx::Error refused = CheckClientWritePath("savePath", data.Module.SavePath)) {
      Logger()->Error("editCabinetModuleFile {}", refused);
      return Response(ctx, InternalErr, std::string("Creat file failed"));
    }
    if (!manager_->EditCabinetModuleFile(data)) return Response(ctx, InternalErr, std::string("Creat file failed"));
    return Response(ctx, Success, std::string());
  }

  vyx::Error PackVyxFiles(web::Ctx& ctx) {
    vyx::Result<std::string_view> body = ctx.Body();
    if (!body.ok()) return body.error();
    // The body stays where the server holds it; answers and log lines quote it.
    const std::string_view bodyText = body.value();
    cp::PackBudget budget(packBudget_);
    WatchOnExit watch{budget};
    cp::PackVyxReq request;
    if (vyx::Error e = cabinet::DecodePackRequest(bodyText, budget, &request)) {
      Logger()->Error("packVyxFiles json Unmarshal failed: {}", vyx::Quote(e.Text()));
      return Response(ctx, DecodeFailed, cabinet::EchoText(bodyText), e);
    }
    Logger()->Info("packVyxFiles packParam: {}", vyx::Quote(cabinet::PackRequestText(request)));
    const bool valid = (request.PackType == cp::SplitType || request.PackType == cp::MergeType) &&
                       !request.VyxInfos.empty() && !request.ExportPath.empty();
    if (!valid) {
      Logger()->Error("Invalid packVyxFiles Param{}", vyx::Quote(bodyText));
      return Response(ctx, InvalidParam, cabinet::EchoText(bodyText), OrvikErr(InvalidParam));
    }
    if (vyx::Error e = CheckPackPaths(request)) {
      Logger()->Error("Invalid packVyxFiles Param{}: {}", vyx::Quote(bodyText), vyx::Quote(e.Text()));
      return Response(ctx, InvalidParam, cabinet::EchoText(bodyText), e);
    }
    if (!manager_) return Response(ctx, InternalErr, nullptr, kMissing);
    if (vyx::Error e = CheckClientWriteFolder("exportPath", request.ExportPath)) {
      Logger()->Error("WriteFile failed {}", vyx::Quote(e.Text()));
      return Response(ctx, WriteFileFailed, nullptr, e);
    }
    const PackSlot slot(runningPacks_);
    if (!slot) {
      Logger()->Warn("packVyxFiles refused: {}", kPacksBusy);
      return Response(ctx, InternalErr, nullptr, kPacksBusy);
    }
    if (vyx::Error e = MakeFolders(request.ExportPath)) {
      Logger()->Error("MkdirAll failed {}", vyx::Quote(e.Text()));
      return Response(ctx, CreateDirFailed, nullptr, e);
    }
    vyx::Result<std::vector<cp::Bytes>> raw = GetRawVyx(request.PackType, request.VyxInfos, budget);
    if (!raw.ok()) return Response(ctx, ReadError, nullptr, raw.error());
    Logger()->Info("packVyxFiles getRawVYX finish");

    cp::nerror::Result<std::map<std::string, cp::Bytes>> packed =
        manager_->PackVyxFiles(request, raw.value(), &budget);
    std::vector<cp::Bytes>().swap(raw.value());  // the sources are done with
    for (auto it = packed.value().begin(); it != packed.value().end(); it = packed.value().erase(it)) {
      const std::string fileName = it->first + ".vyx";
      vyx::Error e;
      // The name comes out of a packet: it must not lead out of the folder.
      if (fileName.find('/') != std::string::npos || fileName.find('\0') != std::string::npos) {
        e = vyx::Error::New(fmt::format("packet name {} is no file name", it->first));
      } else {
        const std::string target = request.ExportPath + "/" + fileName;
        e = CheckClientWritePath("exportPath", target);
        if (!e) e = WriteFileAtomic(target, it->second);
      }
      if (e) {
        Logger()->Error("WriteFile failed {}", vyx::Quote(e.Text()));
        return Response(ctx, WriteFileFailed, nullptr, e);
      }
    }
    Logger()->Info("packVyxFiles PackVyxFiles finish");
    if (packed.error()) return Response(ctx, AnalysisFailed, nullptr, packed.error());
    return Response(ctx, Success, std::string());
  }

  // The device packets, in the order the devices delivered them, then the
  // local files in request order. A missing packet fails only a merge; one
  // past the request's budget fails any pack.
  vyx::Result<std::vector<cp::Bytes>> GetRawVyx(int64_t packType, const std::vector<cp::VyxPackInfo>& infos,
                                                cp::PackBudget& budget) {
    size_t bad = 0;
    vyx::Result<cabinet::RawVyxPlan> plan = cabinet::PlanRawVyx(infos, &bad);
    if (!plan.ok()) {
      Logger()->Error("Invalid vyx Source {}", infos[bad].Source);
      return plan.error();
    }

    auto gathered = std::make_shared<cabinet::GatheredPackets>();
    Logger()->Info("packVyxFiles deviceLibrary: begin");
    // Each device answers within its share of the budget, together with the
    // packets decoded from its answer (three quarters of its size at most).
    const uint64_t devices = plan.value().devices.size();
    const uint64_t answerLimit = devices == 0 ? 0 : std::max<uint64_t>(1, budget.Left() / devices / 7 * 4);
    std::vector<vyx::GuardedTask> tasks;
    std::vector<std::jthread> threads;  // only without an exception manager
    for (auto& [key, list] : plan.value().devices) {
      auto task = [this, gathered, &budget, answerLimit, key = key, list = std::move(list)] {
        cabinet::GatherDevicePackets(
            key, list, [&] { return GetVyxFile(key, list, budget, answerLimit); }, *gathered, *Logger());
      };
      if (exception_) {
        tasks.push_back(exception_->StartGuardedTask(std::move(task)));
      } else {
        threads.emplace_back(std::move(task));
      }
    }
    for (const vyx::GuardedTask& t : tasks) t.Join();
    threads.clear();

    std::vector<cp::Bytes> packets;
    vyx::Error err;
    {
      std::lock_guard lock(gathered->mu);
      packets = std::move(gathered->packets);
      err = gathered->err;
      if (gathered->overBudget) return err;
    }
    Logger()->Info("packVyxFiles localLibrary: begin");
    cabinet::LocalPackets locals =
        cabinet::ReadLocalPackets(plan.value().locals, manager_->MaxPacketFileBytes(), *Logger(), &budget);
    if (locals.overBudget) return locals.err;
    for (std::string& bytes : locals.packets) packets.push_back(std::move(bytes));
    if (locals.err) err = std::move(locals.err);
    Logger()->Info("packVyxFiles localLibrary: finish");
    if (err && packType == cp::MergeType) return err;
    return packets;
  }

  // The paths the request names, before anything is made or read.
  static vyx::Error CheckPackPaths(const cp::PackVyxReq& request) {
    if (vyx::Error e = CheckClientPath("exportPath", request.ExportPath)) return e;
    for (const cp::VyxPackInfo& info : request.VyxInfos) {
      if (vyx::Error e = CheckClientPath("localPath", info.LocalPath)) return e;
    }
    return {};
  }

  // One device's packets, all asked in one request.
  vyx::Result<std::vector<VyxFileBytes>> GetVyxFile(const std::string& deviceKey,
                                                    const std::vector<DeviceVyxFileReq>& list,
                                                    cp::PackBudget& budget, uint64_t answerLimit) {
    if (!dataCenter_ || !dataCenter_->GetData(DataCenterMemDataDeviceInfo, {deviceKey}).ok()) {
      return vyx::Error::New("invalid deviceKey :" + deviceKey);
    }
    vyx::Result<std::string> body = json::TryEncode(list);
    if (!body.ok()) return body.error();
    HTTPContext request;
    request.URL = deviceKey + cabinet::kVyxFileUnzipPath;
    request.Method = "GET";
    request.ContentType = "application/json";
    request.Data = std::move(body.value());
    request.Timeout = std::chrono::milliseconds(gDeviceRequestMs.load());
    request.AnswerLimit = answerLimit;
    DeviceVyxFileRsp reply;
    // Taken for the answer's text and the packets decoded from it; all but
    // the packets kept goes back once the text is gone.
    uint64_t charged = 0;
    vyx::Error err;
    {
      vyx::Result<DeviceHttpResponse> answer = SendDeviceRequest(request);
      if (answer.ok()) {
        const uint64_t size = answer.value().body.size();
        if (!budget.Take(size + size / 4 * 3)) {
          return cp::PackBudgetExceeded(fmt::format("the answer of {}", deviceKey), budget.Total());
        }
        charged = size + size / 4 * 3;
      }
      vyx::Result<std::string_view> data =
          answer.ok() ? EnvelopeDataView(answer.value().body) : vyx::Result<std::string_view>(answer.error());
      if (!data.ok()) {
        Logger()->Error("packVyxFiles request failed: {}", vyx::Quote(data.error().Text()));
        err = data.error();
      } else if (vyx::Error e = json::Decode(data.value(), &reply)) {
        Logger()->Error("packVyxFiles Unmarshal failed: {}", vyx::Quote(e.Text()));
        err = e;
      }
    }
    uint64_t kept = 0;
    if (!err) {
      for (const VyxFileBytes& f : reply.VyxFiles) kept += f.Data.bytes.size();
    }
    budget.Give(charged - std::min(charged, kept));
    if (err) return err;
    return std::move(reply.VyxFiles);
  }

  std::shared_ptr<cp::ICabinetPacketManager> manager_;
  uint64_t packBudget_ = kDefaultPackBudget;
  std::atomic<int> runningPacks_{0};
};

}  // namespace

void SetCabinetHandlerTimings(CabinetHandlerTimings timings) { gDeviceRequestMs = timings.deviceRequest.count(); }

void SetPackBudgetWatch(PackBudgetWatch watch) {
  std::lock_guard lock(gWatchMu);
  gWatch = std::move(watch);
}

void RegisterCabinetHandlerPlugin() {
  RegisterHandlerPlugin(kCabinetHandlerPluginId, kCabinetHandlerId, vyx::MakeCreator<CabinetHandler>());
}

}  // namespace pylora::httphandler

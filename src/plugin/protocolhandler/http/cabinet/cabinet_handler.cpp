#include "plugin/protocolhandler/http/cabinet/cabinet_handler.h"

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

const vyx::Error& kMissing = vyx::Error::Sentinel("cabinet packet component missing");

class CabinetHandler final : public HandlerComponent {
 public:
  CabinetHandler() : HandlerComponent(kCabinetHandlerId, kCabinetHandlerId, FailureRule::kInternalError) {}

  vyx::Inject<vyx::IExceptionManager> exception_{this, "exception", "IExceptionManager"};
  // Device keys of a pack request are asked only when in the device table.
  vyx::Inject<DataCenter> dataCenter_{this, "datacenter", "DataCenter"};

 protected:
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
    const std::string bodyText(body.value());
    cp::PackVyxReq request;
    if (vyx::Error e = json::Decode(bodyText, &request)) {
      Logger()->Error("packVyxFiles json Unmarshal failed: {}", e);
      return Response(ctx, DecodeFailed, bodyText, e);
    }
    Logger()->Info("packVyxFiles packParam: {}", cabinet::PackRequestText(request));
    const bool valid = (request.PackType == cp::SplitType || request.PackType == cp::MergeType) &&
                       !request.VyxInfos.empty() && !request.ExportPath.empty();
    if (!valid) {
      Logger()->Error("Invalid packVyxFiles Param{}", bodyText);
      return Response(ctx, InvalidParam, bodyText, OrvikErr(InvalidParam));
    }
    if (vyx::Error e = CheckPackPaths(request)) {
      Logger()->Error("Invalid packVyxFiles Param{}: {}", bodyText, e);
      return Response(ctx, InvalidParam, bodyText, e);
    }
    if (!manager_) return Response(ctx, InternalErr, nullptr, kMissing);
    if (vyx::Error e = CheckClientWriteFolder("exportPath", request.ExportPath)) {
      Logger()->Error("WriteFile failed {}", e);
      return Response(ctx, WriteFileFailed, nullptr, e);
    }
    if (vyx::Error e = MakeFolders(request.ExportPath)) {
      Logger()->Error("MkdirAll failed {}", e);
      return Response(ctx, CreateDirFailed, nullptr, e);
    }
    vyx::Result<std::vector<cp::Bytes>> raw = GetRawVyx(request.PackType, request.VyxInfos);
    if (!raw.ok()) return Response(ctx, ReadError, nullptr, raw.error());
    Logger()->Info("packVyxFiles getRawVYX finish");

    cp::nerror::Result<std::map<std::string, cp::Bytes>> packed = manager_->PackVyxFiles(request, raw.value());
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
        Logger()->Error("WriteFile failed {}", e);
        return Response(ctx, WriteFileFailed, nullptr, e);
      }
    }
    Logger()->Info("packVyxFiles PackVyxFiles finish");
    if (packed.error()) return Response(ctx, AnalysisFailed, nullptr, packed.error());
    return Response(ctx, Success, std::string());
  }

  // The device packets, in the order the devices delivered them, then the
  // local files in request order. A missing packet fails only a merge.
  vyx::Result<std::vector<cp::Bytes>> GetRawVyx(int64_t packType, const std::vector<cp::VyxPackInfo>& infos) {
    size_t bad = 0;
    vyx::Result<cabinet::RawVyxPlan> plan = cabinet::PlanRawVyx(infos, &bad);
    if (!plan.ok()) {
      Logger()->Error("Invalid vyx Source {}", infos[bad].Source);
      return plan.error();
    }

    auto gathered = std::make_shared<cabinet::GatheredPackets>();
    Logger()->Info("packVyxFiles deviceLibrary: begin");
    std::vector<vyx::GuardedTask> tasks;
    std::vector<std::jthread> threads;  // only without an exception manager
    for (auto& [key, list] : plan.value().devices) {
      auto task = [this, gathered, key = key, list = std::move(list)] {
        cabinet::GatherDevicePackets(
            key, list, [&] { return GetVyxFile(key, list); }, *gathered, *Logger());
      };
      if (exception_) {
        tasks.push_back(exception_->StartGuardedTask(std::move(task)));
      } else {
        threads.emplace_back(std::move(task));
      }
    }
    for (const vyx::GuardedTask& t : tasks) t.Join();
    threads.clear();

    Logger()->Info("packVyxFiles localLibrary: begin");
    std::vector<cp::Bytes> packets;
    {
      std::lock_guard lock(gathered->mu);
      packets = std::move(gathered->packets);
    }
    vyx::Error err = gathered->err;
    cabinet::LocalPackets locals =
        cabinet::ReadLocalPackets(plan.value().locals, manager_->MaxPacketFileBytes(), *Logger());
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
                                                    const std::vector<DeviceVyxFileReq>& list) {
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
    DeviceVyxFileRsp reply;
    {
      // The answer's text goes as soon as its packets are decoded.
      vyx::Result<DeviceHttpResponse> answer = SendDeviceRequest(request);
      vyx::Result<std::string_view> data =
          answer.ok() ? EnvelopeDataView(answer.value().body) : vyx::Result<std::string_view>(answer.error());
      if (!data.ok()) {
        Logger()->Error("packVyxFiles request failed: {}", data.error());
        return data.error();
      }
      if (vyx::Error e = json::Decode(data.value(), &reply)) {
        Logger()->Error("packVyxFiles Unmarshal failed: {}", e);
        return e;
      }
    }
    return std::move(reply.VyxFiles);
  }

  std::shared_ptr<cp::ICabinetPacketManager> manager_;
};

}  // namespace

void SetCabinetHandlerTimings(CabinetHandlerTimings timings) { gDeviceRequestMs = timings.deviceRequest.count(); }

void RegisterCabinetHandlerPlugin() {
  RegisterHandlerPlugin(kCabinetHandlerPluginId, kCabinetHandlerId, vyx::MakeCreator<CabinetHandler>());
}

}  // namespace pylora::httphandler

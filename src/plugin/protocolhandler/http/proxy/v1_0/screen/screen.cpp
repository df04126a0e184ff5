// The screen handler of protocol "V1.1" devices: a backup pair behaves as
// one (a screen created on the master is created with the same id on its
// backup; the LCD application sees both devices' display parameters and
// cabinet counts), and a hierarchy move is aimed at the device that owns the
// target screen.
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "common/model/backup_info.h"
#include "plugin/protocolhandler/http/web/reply.h"
#include "common/util/uuid.h"
#include "plugin/protocolhandler/http/proxy/mirroring.h"
#include "plugin/protocolhandler/http/proxy/proxy_api.h"
#include "plugin/protocolhandler/http/proxy/v1_0/components.h"
#include "plugin/protocolhandler/http/proxy/v1_0/handler_base.h"
#include "plugin/protocolhandler/http/proxy/v1_0/screen/screen_records.h"
#include "plugin/protocolhandler/http/web/web_server.h"
#include "plugin/servicehandler/project/project_api.h"
#include "tandrel/common/screen.h"
#include "vyxcbb/vyxcore/core.h"

namespace pylora::proxy::v1_0 {

namespace {

namespace ts = tandrel::screen;

// The backup of a mutual pair answers a creation after this long, by which
// time the master has created the screen on both.
constexpr std::chrono::milliseconds kBackupCreateDelay{500};

class Screen final : public HandlerBase, public IScreen {
 public:
  Screen() : HandlerBase(kScreenId, kDeviceLogGroup, false) {}

  vyx::Inject<DataCenter> dataCenter_{this, "datacenter", "DataCenter"};
  vyx::Inject<vyx::CommandDispatcher> commands_{this, "commandDispatcher", "CommandDispatcher"};
  vyx::Inject<vyx::EventDispatcher> events_{this, "eventDispatcher", "EventDispatcher"};
  vyx::Inject<ITransparentProxy> transparent_{this, kTransparentObject, "TransparentProxy"};
  vyx::Inject<IProject> project_{this, kProjectObject, "Project"};

  HandlerResult CreatScreen(web::Ctx& ctx) override {
    const std::string key = Key(ctx);
    std::optional<model::BackupInfo> own = MutualPair(Data(), key, Local(ctx), *Logger());
    if (!own) {
      if (vyx::Error e = Forward(ctx)) return Response(ctx, InternalErr, nullptr, e);
      return {};
    }
    if (own->BackupMode == model::Backup) {
      std::this_thread::sleep_for(kBackupCreateDelay);
      return Response(ctx, Success, nullptr);
    }
    ts::Screen screen;
    if (vyx::Error e = ReadJSON(ctx, &screen)) {
      Logger()->Error("CreatScreen request parse body failed: {}", e);
      return Response(ctx, AnalysisFailed, nullptr, vyx::Error::New(e.Text()));
    }
    screen.ScreenID = CreateUUID();
    if (vyx::Error e = Create(own->PeerDeviceKey, screen)) {
      Logger()->Error("backup creat screen err {}", e.Text());
      return Response(ctx, GetCode(e).value_or(InternalErr), nullptr, e);
    }
    if (vyx::Error e = Create(key, screen)) {
      Logger()->Error("master creat screen err {}", e.Text());
      return Response(ctx, GetCode(e).value_or(InternalErr), nullptr, e);
    }
    return Response(ctx, Success, nullptr);
  }

  HandlerResult SetHierarchyUpdate(web::Ctx& ctx) override {
    MoveStruct move;
    if (vyx::Error e = ReadJSON(ctx, &move)) {
      Logger()->Error("SetHierarchyUpdate request parse body failed: {}", e);
      return Response(ctx, AnalysisFailed, nullptr, vyx::Error::New(e.Text()));
    }
    if (const std::string& screen = move.Destination.Screen.ID; !screen.empty()) {
      vyx::Result<std::string> owner =
          project_ ? project_->GetMinSnDeviceDeviceInScreen(screen) : vyx::Result<std::string>(std::string());
      if (!owner.ok()) {
        Logger()->Error("SetHierarchyUpdate err {}", owner.error().Text());
        return Response(ctx, GetCode(owner.error()).value_or(InternalErr), nullptr, owner.error());
      }
      move.DeviceKey = owner.value();
    }
    vyx::Result<std::string> body = json::TryEncode(move);
    if (!body.ok()) {
      vyx::Error e = vyx::Error::New(fmt::format("SetHierarchyUpdate json.Marshal failed: {}", body.error()));
      Logger()->Error("{}", e);
      return Response(ctx, InternalErr, nullptr, e);
    }
    ctx.SetBody(std::move(body.value()));
    if (vyx::Error e = Forward(ctx)) Logger()->Error("{}", e);
    if (events_) {
      (void)events_->SendEvent(events_->AllocEvent(EventHierarchyUpdate, Key(ctx), kProjectObject),
                               vyx::DefaultMsgPolicy);
    }
    return Response(ctx, Success, nullptr);
  }

  HandlerResult GetScreenDisplayParams(web::Ctx& ctx) override {
    return MergedList<DisplayParamList>(
        ctx, "/api/v1/screen/displayparams", "parseDisplayParamList", "getDisplayparams err:", true,
        [](const DisplayParamList& own, const DisplayParamList& peer) {
          return CombineDisplayParams(own.List, peer.List);
        });
  }

  HandlerResult GetScreenCabinetCount(web::Ctx& ctx) override {
    return MergedList<ts::CabinetsCount>(ctx, "/api/v1/screen/cabinet/count", "parseCabinetsCount",
                                         "getScreenCabinetCount err:", false,
                                         [](const ts::CabinetsCount& own, const ts::CabinetsCount& peer) {
                                           return model::CombineScreenCabinetCount(own.List, peer.List);
                                         });
  }

 private:
  DataCenter* Data() const { return dataCenter_.get().get(); }
  static std::string Key(const web::Ctx& ctx) { return std::string(ctx.Get(kDeviceKeyHeader)); }
  static bool Local(const web::Ctx& ctx) { return IsLcdApp(ctx.Get(kDeviceTypeHeader), ctx.Ip()); }

  vyx::Error Forward(web::Ctx& ctx) {
    if (!transparent_) return OrvikErr(InternalErr, "transparent proxy not found");
    return transparent_->TransparentProxy(ctx);
  }

  vyx::Error Create(const std::string& deviceKey, const ts::Screen& screen) {
    vyx::Result<std::string> body = json::TryEncode(screen);
    vyx::Error e;
    if (!body.ok()) {
      e = OrvikErr(AnalysisFailed, fmt::format("creatScreen json.Marshal failed: {}", body.error()));
    } else if (vyx::Result<std::string> sent = Ask("POST", deviceKey, "/api/v1/screen", std::move(body.value()));
               !sent.ok()) {
      e = OrvikErr(AnalysisFailed, fmt::format("creatScreen request failed: {}", sent.error()));
    }
    if (e) Logger()->Error("{}", e.Text());
    return e;
  }

  // A list the device answers, joined with its peer's for the LCD
  // application when the device is paired; the peer never fails the request.
  template <class Record, class Merge>
  HandlerResult MergedList(web::Ctx& ctx, std::string_view path, std::string_view decodeName,
                           std::string_view failure, bool announcePeer, Merge merge) {
    const std::string key = Key(ctx);
    vyx::Result<Record> own = Read<Record>(key, path, decodeName);
    if (!own.ok()) {
      Logger()->Error("{}{}", failure, own.error().Text());
      return Response(ctx, InternalErr, nullptr, own.error());
    }
    const bool local = Local(ctx);
    vyx::Result<model::BackupInfo> pairing = ReadPairing(Data(), model::BackupRecordKey(key, local));
    if (!pairing.ok()) {
      Logger()->Info("getDeviceBackInfoFromDataCenter err:{}", pairing.error().Text());
      return Response(ctx, Success, own->List);
    }
    Logger()->Info("deviceType={},backupMode={},self={}", ctx.Get(kDeviceTypeHeader),
                   static_cast<int>(pairing->BackupMode), json::Encode(own->List));
    auto list = own->List;
    if (local && pairing->BackupMode != model::Independent) {
      if (announcePeer) Logger()->Info("get peer displayparams");
      vyx::Result<Record> peer = Read<Record>(pairing->PeerDeviceKey, path, decodeName);
      if (!peer.ok()) {
        Logger()->Error("{}{}", failure, peer.error().Text());
        return Response(ctx, Success, own->List);
      }
      list = merge(own.value(), peer.value());
    }
    Logger()->Info("deviceKey={} merged={}", key, json::Encode(list));
    return Response(ctx, Success, list);
  }

  template <class Record>
  vyx::Result<Record> Read(const std::string& deviceKey, std::string_view path, std::string_view decodeName) {
    vyx::Result<std::string> data = Ask("GET", deviceKey, path);
    if (!data.ok()) {
      Logger()->Error("get request failed: {}", data.error());
      return data.error();
    }
    Record record;
    if (vyx::Error e = json::Decode(data.value(), &record)) {
      vyx::Error failed = OrvikErr(AnalysisFailed, fmt::format("{} json.Unmarshal failed: {}", decodeName, e));
      Logger()->Error("{}", failed.Text());
      return failed;
    }
    return record;
  }
};

}  // namespace

vyx::Creator ScreenCreator() { return vyx::MakeCreator<Screen>(); }

}  // namespace pylora::proxy::v1_0

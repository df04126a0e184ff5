// The screen handler of older-protocol ("V1.0") devices: it answers the
// current screen description from several older questions and from the
// records it caches per device (screen mode, group, curtain, canvas
// position, sub-screen), which it fills when such a device comes online
// and removes when the device leaves.
#include <fmt/format.h>

#include "common/model/device_hw.h"
#include "common/model/device_record.h"
#include "common/modelv0_0/device.h"
#include "common/modelv0_0/input.h"
#include "common/modelv0_0/screen.h"
#include "common/modelv0_0/screen_convert.h"
#include "plugin/protocolhandler/http/web/reply.h"
#include "plugin/protocolhandler/http/proxy/proxy_api.h"
#include "plugin/protocolhandler/http/proxy/v0_0/components.h"
#include "plugin/protocolhandler/http/proxy/v0_0/handler_base.h"
#include "plugin/protocolhandler/http/proxy/v0_0/screen/screen_layers.h"
#include "tandrel/common/output.h"
#include "vyxcbb/vyxcore/core.h"

namespace pylora::proxy::v0_0 {

namespace {

namespace old = modelv0_0::screen;
namespace ts = tandrel::screen;

class Screen final : public HandlerBase, public IScreen {
 public:
  Screen() : HandlerBase(kScreenId) {}

  vyx::Inject<web::WebServer> webServer_{this, "protocolhandler.http.web.webserver", "WebServer"};
  vyx::Inject<DataCenter> dataCenter_{this, "datacenter", "DataCenter"};
  vyx::Inject<vyx::CommandDispatcher> commands_{this, "commandDispatcher", "CommandDispatcher"};
  vyx::Inject<vyx::EventDispatcher> events_{this, "eventDispatcher", "EventDispatcher"};
  vyx::Inject<ITransparentProxy> transparent_{this, kTransparentObject, "TransparentProxy"};

  HandlerResult GetScreen(web::Ctx& ctx) override {
    const std::string key(ctx.Get(kDeviceKeyHeader));
    const OlderApi api = Api(key);

    // Until the online handling has written the modes once, nothing is asked.
    vyx::Result<modelv0_0::ModeInfo> mode = ReadRecord<modelv0_0::ModeInfo>(
        Data(), DataCenterMemDataScreenModeInfo, key, "getScreenModeInfoFromDataCenter screenModeInfo assertion failed");
    if (!mode.ok()) return Fail(ctx, InternalErr, mode.error());

    vyx::Result<old::Screen> screen = AskScreen(api);
    if (!screen.ok()) return Fail(ctx, InternalErr, screen.error());

    (void)StoreScreenExtras(api, screen.value());  // logged inside; the answer goes on
    (void)WriteRecord(Data(), DataCenterMemDataScreenModeInfo, key,
                      modelv0_0::ModeInfo{screen->ScreenUUID, mode->LowDelay, mode->DeviceWorkMode});

    ts::Screen out = modelv0_0::ConvertToTandrelScreenInfo(screen.value());
    if (vyx::Error e = ApplyScreenModes(mode.value(), &out)) return Fail(ctx, InternalErr, e);

    vyx::Result<modelv0_0::device::DeviceInfo> hw =
        api.Get<modelv0_0::device::DeviceInfo>("/api/v1/device/hw", "getHw request failed: ", "getHw");
    if (!hw.ok()) return Response(ctx, GetCode(hw.error()).value_or(InternalErr), nullptr, hw.error());
    out.ScreenName = hw->CustomName;

    tandrel::Point canvasPosition;
    if (const size_t n = tandrel::Items(out.Canvases).size(); n == 1) {
      vyx::Result<old::Curtain> curtain = ReadRecord<old::Curtain>(Data(), DataCenterMemDataCurtainInfo, key,
                                                                   "getCurtainInfoFromDataCenter assertion failed");
      if (!curtain.ok()) return Fail(ctx, InternalErr, curtain.error());
      ApplyCurtain(curtain.value(), &out);
      canvasPosition = out.Canvases->front().Position;
    } else {
      Logger()->Warn("Canvases length not one, number:{}", n);
    }

    vyx::Result<tandrel::List<ts::LayersInWorkingMode>> layers = LayerSets(api, canvasPosition);
    if (!layers.ok()) return Fail(ctx, InternalErr, layers.error());
    out.LayersInWorkingMode = std::move(layers.value());

    if (vyx::LoggerPtr log = Logger(); log->Enabled(vyx::Level::Info)) log->Info("screenInfo is {}", ToText(out));
    ts::ScreensInfo answer;
    answer.Screens = std::vector<ts::Screen>{std::move(out)};
    return Response(ctx, Success, answer);
  }

 protected:
  void BuildTables() override {
    AddEventHandler(DataCenterMemDataDeviceInfo, [this](const vyx::MessagePtr& m) { return DeviceStateChange(m); });
  }
  bool RegistersCodes() const override { return true; }
  vyx::CommandDispatcher* Commands() override { return commands_.get().get(); }
  vyx::EventDispatcher* Events() override { return events_.get().get(); }

 private:
  DataCenter* Data() const { return dataCenter_.get().get(); }

  HandlerResult Fail(web::Ctx& ctx, ErrCodeType code, const vyx::Error& e) {
    Logger()->Error("{}", e);
    return Response(ctx, code, nullptr, vyx::Error::New(e.Text()));
  }

  vyx::Result<old::Screen> AskScreen(const OlderApi& api) const {
    return api.Get<old::Screen>("/api/v1/device/screen", "getScreenInfo request failed: ", "parseGetScreenRsp");
  }

  vyx::Result<old::Curtain> AskCurtain(const OlderApi& api) const {
    return api.Get<old::Curtain>("/api/v1/device/curtain", "getCurtainInfo request failed: ", "parse getCurtainInfo");
  }

  // Group, canvas position and curtain of the screen into the data center.
  vyx::Error StoreScreenExtras(const OlderApi& api, const old::Screen& screen) {
    const vyx::LoggerPtr log = Logger();
    modelv0_0::ExpendInfo expend;
    vyx::Result<std::string> text = json::TryEncode(screen.ExpendInfo);
    if (!text.ok()) {
      log->Warn("setScreenExpendInfoToDataCenter json.Marshal failed: {}", text.error());
    } else if (vyx::Error e = json::Decode(text.value(), &expend)) {
      log->Warn("setScreenExpendInfoToDataCenter json.Unmarshal failed: {}", e);
    }
    log->Info("setScreenExpendInfoToDataCenter expendInfo:{}", ToText(expend));

    const std::string& key = api.Key();
    if (WriteRecord(Data(), DataCenterMemDataDeviceGroupInfo, key,
                    model::GroupInfo{screen.ScreenUUID, screen.CompositeScrName, expend.IsAllowSingleDev})) {
      return Logged(OrvikErr(InternalErr, "set device group to datacenter err"));
    }
    if (WriteRecord(Data(), DataCenterMemDataCanvasPosition, key, tandrel::Point{expend.ScenePos.x, expend.ScenePos.y})) {
      return Logged(OrvikErr(InternalErr, "set canvas position to datacenter err"));
    }
    vyx::Result<old::Curtain> curtain = AskCurtain(api);
    if (!curtain.ok()) return curtain.error();
    if (WriteRecord(Data(), DataCenterMemDataCurtainInfo, key, curtain.value())) {
      return Logged(OrvikErr(InternalErr, "set CurtainInfo info to datacenter err"));
    }
    return {};
  }

  vyx::Error Logged(vyx::Error e) {
    Logger()->Error("{}", e);
    return e;
  }

  // The default layer's set and the open layers' set, from a fresh curtain.
  vyx::Result<tandrel::List<ts::LayersInWorkingMode>> LayerSets(const OlderApi& api, tandrel::Point canvasPosition) {
    vyx::Result<old::Curtain> curtain = AskCurtain(api);
    if (!curtain.ok()) return curtain.error();
    vyx::Result<tandrel::Point> cached = ReadRecord<tandrel::Point>(Data(), DataCenterMemDataCanvasPosition, api.Key(),
                                                                    "getCanvasPositionFromDataCenter assertion failed");
    if (!cached.ok()) {
      return Logged(OrvikErr(InternalErr, "createLayers get canvas position err", cached.error().Text()));
    }
    Logger()->Info("createCanvasRect is {}", ToText(tandrel::Rect{cached->x, cached->y, 0, 0}));
    vyx::Result<modelv0_0::input::InputGroupInfo> group = api.Get<modelv0_0::input::InputGroupInfo>(
        "/api/v1/device/screen/input", "getInput request failed: ", "parseGetInputRsp");
    if (!group.ok()) return group.error();
    return BuildLayerSets(curtain.value(), cached.value(), canvasPosition, group->GroupId);
  }

  // ---- device table changes ----

  vyx::HandleResult DeviceStateChange(const vyx::MessagePtr& message) {
    const auto* change = message->DataAs<DataCenterChangeMsg>();
    if (change == nullptr) return Refuse("assert IMessage data to model.DataCenterChangeMsg failed");
    const auto* device = change->Data.As<model::Device>();
    if (device == nullptr) return Refuse("assert dataCenterMsg to model.Device failed");
    if (device->ProtocolVersion != "V1.0") return WarpFastMessage(InternalErr, {});
    const std::string key =
        !device->DeviceKey.empty() ? device->DeviceKey : (change->Key.empty() ? std::string() : change->Key.front());

    switch (change->EventType) {
      case DataCenterEventType::Add:
        if (vyx::Error e = DeviceOnline(key)) return WarpFastMessage(InternalErr, {}, e);
        break;
      case DataCenterEventType::Delete: {
        // Own block: under clang < 17 this case's logging temporaries live to the
        // end of the block, which the other cases would share.
        Logger()->Info("handleDeviceStateChange screen delete,deviceKey is:{}", key);
        for (DataTag tag : {DataCenterMemDataScreenModeInfo, DataCenterMemDataCanvasPosition,
                            DataCenterMemDataCurtainInfo, DataCenterMemDataDeviceGroupInfo,
                            DataCenterMemDataSubScreenInfo}) {
          if (DataCenter* dc = Data()) (void)dc->DeleteData(tag, {key});
        }
        break;
      }
      case DataCenterEventType::Update:
        break;
    }
    return WarpFastMessage(Success, {});
  }

  vyx::HandleResult Refuse(const char* text) {
    Logger()->Error("{}", text);
    return WarpFastMessage(InternalErr, {}, vyx::Error::New(text));
  }

  // Runs inside the data center's notice: every question is bounded by the
  // request time-out.
  vyx::Error DeviceOnline(const std::string& key) {
    const OlderApi api = Api(key);
    const vyx::LoggerPtr log = Logger();
    vyx::Result<old::Screen> screen = AskScreen(api);
    if (!screen.ok()) {
      log->Error("initScreenInfoToDataCenter getScreenInfo {}", screen.error());
      return screen.error();
    }
    if (log->Enabled(vyx::Level::Info)) log->Info("initScreenInfoToDataCenter screenInfo:{}", ToText(screen.value()));

    vyx::Result<tandrel::output::OutputInfo> output = api.Get<tandrel::output::OutputInfo>(
        "/api/v1/device/output", fmt::format("device is {}, getLowLatencyEnableStatus request failed: ", key),
        "parseGetOutputRsp");
    if (!output.ok()) {
      log->Error("initScreenInfoToDataCenter getLowLatencyEnableStatus {}", output.error());
      return output.error();
    }
    vyx::Result<modelv0_0::device::DeviceModeInfo> deviceMode = api.Get<modelv0_0::device::DeviceModeInfo>(
        "/api/v1/device/hw/mode", "getDeviceWorkMode request failed: ", "parseGetDeviceModeRsp");
    if (!deviceMode.ok()) {
      log->Error("initScreenInfoToDataCenter getDeviceWorkMode {}", deviceMode.error());
      return deviceMode.error();
    }

    (void)WriteRecord(Data(), DataCenterMemDataScreenModeInfo, key,
                      modelv0_0::ModeInfo{screen->ScreenUUID, output->LowDelay,
                                          static_cast<tandrel::device::EDeviceMode>(deviceMode->Mode)});
    const auto subScreens = tandrel::Items(screen->SubScreens);
    (void)WriteRecord(Data(), DataCenterMemDataSubScreenInfo, key,
                      subScreens.size() == 1 ? subScreens.front() : old::SubScreen{});
    if (vyx::Error e = StoreScreenExtras(api, screen.value())) {
      log->Error("initScreenInfoToDataCenter {}", e);
      return e;
    }
    return {};
  }
};

}  // namespace

vyx::Creator ScreenCreator() { return vyx::MakeCreator<Screen>(); }

}  // namespace pylora::proxy::v0_0

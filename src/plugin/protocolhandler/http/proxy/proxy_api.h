// The device proxy's parts as the route tables and handlers use them:
// forwarding a web client's request to a device, and the handler interfaces
// of the two device protocol versions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "common/model/orvik_error.h"
#include "vyxcbb/vyxapi/error.h"

namespace pylora::web {
class Ctx;
}

namespace pylora::proxy {

inline constexpr const char* kPluginId = "go.pylora.protocolhandler.proxy";
inline constexpr const char* kDispatcherId = "go.pylora.protocolhandler.http.proxy.dispatcher";
inline constexpr const char* kRegisterId = "go.pylora.protocolhandler.http.proxy.register";
inline constexpr const char* kTransparentId = "go.pylora.protocolhandler.http.proxy.transparent";
inline constexpr const char* kTransparentObject = "protocolhandler.http.proxy.transparent";
// The log group shared by the device request handler and the proxy.
inline constexpr const char* kDeviceLogGroup = "go.pylora.protocolhandler.http.device.device";

// Commands the dispatcher sends for devices of each protocol version.
inline constexpr uint32_t CmdCodeProtocolVersionV1_0 = 4;
inline constexpr uint32_t CmdCodeProtocolVersionV1_1 = 5;

// Headers of the device proxy.
inline constexpr std::string_view kDeviceKeyHeader = "Device-Key";
inline constexpr std::string_view kDeviceTypeHeader = "Device-Type";
inline constexpr std::string_view kNeedReportAllHeader = "Need-Report-All";
inline constexpr std::string_view kFromKeyHeader = "From-Key";
inline constexpr std::string_view kCheckMinSnHeader = "Check-Minsn-Screenid-Key";

// What a route handler of either protocol returns: none, or a coded error.
using HandlerResult = vyx::Error;

class ITransparentProxy {
 public:
  virtual ~ITransparentProxy() = default;
  // Forwards the request under its URL as received. On return the answer is
  // written: the device's, or status 504 and an empty body on failure.
  virtual vyx::Error TransparentProxy(web::Ctx& ctx) = 0;
  // The same under another URL (path and query, beginning with "/").
  virtual vyx::Error TransparentProxyByURI(web::Ctx& ctx, std::string_view uri) = 0;
  // Whether a request is mirrored to other devices (backup peer, screen).
  virtual bool AllowTransparent(std::string_view method, std::string_view uri) = 0;
  // The local LCD application's screen-wide forward: (error, handled).
  virtual std::pair<vyx::Error, bool> TransparentLCD(web::Ctx& ctx, std::string_view uri,
                                                      std::string_view deviceKey) = 0;
};

// Handlers of protocol "V1.0" devices.
namespace v0_0 {
class IScreen {
 public:
  virtual ~IScreen() = default;
  virtual HandlerResult GetScreen(web::Ctx& ctx) = 0;
};
class IOutput {
 public:
  virtual ~IOutput() = default;
  virtual HandlerResult GetAllPortsParaInfo(web::Ctx& ctx) = 0;
};
class IInput {
 public:
  virtual ~IInput() = default;
  virtual HandlerResult GetInputcardInfo(web::Ctx& ctx) = 0;
};
class IDevice {
 public:
  virtual ~IDevice() = default;
  virtual HandlerResult DeleteDeviceBackup(web::Ctx& ctx) = 0;
  virtual HandlerResult Firmware(web::Ctx& ctx) = 0;
  virtual HandlerResult GetDeviceBackup(web::Ctx& ctx) = 0;
  virtual HandlerResult GetDeviceBackupData(web::Ctx& ctx) = 0;
  virtual HandlerResult GetHw(web::Ctx& ctx) = 0;
  virtual HandlerResult GetHwInfo(web::Ctx& ctx) = 0;
  virtual HandlerResult GetLog(web::Ctx& ctx) = 0;
  virtual HandlerResult GetOutputcardInfo(web::Ctx& ctx) = 0;
  virtual HandlerResult GetSubcards(web::Ctx& ctx) = 0;
  virtual HandlerResult GetSystemVersions(web::Ctx& ctx) = 0;
  virtual HandlerResult PutDeviceBackup(web::Ctx& ctx) = 0;
  virtual HandlerResult PutDeviceBackupData(web::Ctx& ctx) = 0;
};
}  // namespace v0_0

// Handlers of protocol "V1.1" devices.
namespace v1_0 {
class IScreen {
 public:
  virtual ~IScreen() = default;
  virtual HandlerResult CreatScreen(web::Ctx& ctx) = 0;
  virtual HandlerResult GetScreenCabinetCount(web::Ctx& ctx) = 0;
  virtual HandlerResult GetScreenDisplayParams(web::Ctx& ctx) = 0;
  virtual HandlerResult SetHierarchyUpdate(web::Ctx& ctx) = 0;
};
class ICabinet {
 public:
  virtual ~ICabinet() = default;
  virtual HandlerResult PutColorTemperature(web::Ctx& ctx) = 0;
  virtual HandlerResult PutGamma(web::Ctx& ctx) = 0;
};
class IDevice {
 public:
  virtual ~IDevice() = default;
  virtual HandlerResult DeleteBackup(web::Ctx& ctx) = 0;
  virtual HandlerResult GetBackup(web::Ctx& ctx) = 0;
  // The downloads may be called on the connection's I/O thread
  // (ctx.OnIoThread()): they never block there, and defer the answer.
  virtual HandlerResult GetFirmware(web::Ctx& ctx) = 0;
  virtual HandlerResult GetHw(web::Ctx& ctx) = 0;
  virtual HandlerResult GetLog(web::Ctx& ctx) = 0;
  virtual HandlerResult SetBackup(web::Ctx& ctx) = 0;
  virtual HandlerResult SetBackupDoc(web::Ctx& ctx) = 0;
  virtual HandlerResult SetProjectDoc(web::Ctx& ctx) = 0;
};
class IPreset {
 public:
  virtual ~IPreset() = default;
  virtual HandlerResult PostScreensCurrentUpdate(web::Ctx& ctx) = 0;
};
}  // namespace v1_0

void RegisterProxyPlugin();

}  // namespace pylora::proxy

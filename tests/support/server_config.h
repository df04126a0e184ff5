// The framework configuration text that tests hand the loader, in the pieces
// most servers of a test share, and the loader that starts on it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/capture_writer.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxcore/logger_manager.h"
#include "vyxcbb/vyxloader/loader.h"

namespace testsupport {

// One object of the configuration: its table, with no initParm line when
// `initParm` is absent.
inline std::string ObjectTable(std::string_view componentId, std::string_view objectName,
                               std::optional<std::string_view> initParm = std::nullopt) {
  std::string out = "[[objects.object]]\ncomponentID = \"";
  out.append(componentId).append("\"\nobjectName = \"").append(objectName).append("\"\n");
  if (initParm) out.append("initParm = '").append(*initParm).append("'\n");
  return out;
}

struct FrameworkOptions {
  int maxWorkers = 0;  // the worker pool's bound; 0: the default
  bool commandDispatcher = true;
  bool exceptionManager = true;
};

// The objects every server of a test starts with, in this order: the
// exception manager (its dumps under `dumpFolder`, guarded tasks recovered),
// the command and event dispatchers, the data center; the options leave the
// first two out.
inline std::string FrameworkObjects(const std::string& dumpFolder, FrameworkOptions options = {}) {
  std::string out;
  if (options.exceptionManager) {
    std::string parm = "{\"logRootPath\":\"" + dumpFolder + "\",\"taskRecover\":true";
    if (options.maxWorkers > 0) parm += ",\"maxWorkers\":" + std::to_string(options.maxWorkers);
    out += ObjectTable("go.vyx.vyxexcep", "exception", parm + "}");
  }
  if (options.commandDispatcher) out += ObjectTable("go.vyx.commandDispatcher", "commandDispatcher");
  out += ObjectTable("go.vyx.eventDispatcher", "eventDispatcher");
  out += ObjectTable("go.pylora.datacenter", "datacenter");
  return out;
}

// The HTTP server, on the port of the program folder's runtime file.
inline std::string WebServerObject() {
  return ObjectTable("go.pylora.protocolhandler.http.web.webserver", "protocolhandler.http.web.webserver", "{}");
}

// The HTTP server and the web clients' push endpoint on it, after the
// WebSocket library that the endpoint serves its clients with.
inline std::string PushServerObjects(std::string_view pushParm = "") {
  return ObjectTable("go.vyx.websocket", "websocket") + WebServerObject() +
         ObjectTable("go.pylora.protocolhandler.websocket.websocket", "protocolhandler.websocket.websocket", pushParm);
}

// An object on the road of device reports: `name` "v1_0.monitor" is the
// object "servicehandler.websocket.v1_0.monitor".
inline std::string ReportRoadObject(std::string_view name, std::optional<std::string_view> initParm = std::nullopt) {
  std::string object = "servicehandler.websocket.";
  object.append(name);
  return ObjectTable("go.pylora." + object, object, initParm);
}

// The road of device reports to their handlers: the reports' dispatcher,
// the handlers' register and the transparent handler.
inline std::string ReportRoadObjects() {
  return ReportRoadObject("dispatcher") + ReportRoadObject("register") + ReportRoadObject("transparent");
}

// The device proxy's objects: its transparent forwarder (given
// `transparentParm` unless empty), the handlers of the protocol family
// `family` ("v0_0", "v1_0") named in `handlers`, each given `handlerParm`,
// then the handlers' register and the dispatcher.
inline std::string ProxyObjects(std::string_view family, const std::vector<std::string>& handlers,
                                std::string_view handlerParm, std::string_view transparentParm = "") {
  std::string out =
      ObjectTable("go.pylora.protocolhandler.http.proxy.transparent", "protocolhandler.http.proxy.transparent",
                  transparentParm.empty() ? std::nullopt : std::optional(transparentParm));
  for (const std::string& h : handlers) {
    std::string name = "protocolhandler.http.proxy.";
    name.append(family).append(".").append(h);
    out += ObjectTable("go.pylora." + name, name, handlerParm);
  }
  return out + ObjectTable("go.pylora.protocolhandler.http.proxy.register", "protocolhandler.http.proxy.register") +
         ObjectTable("go.pylora.protocolhandler.http.proxy.dispatcher", "protocolhandler.http.proxy.dispatcher");
}

// The log set-up: every record of every group into `file`, one line each
// as `layout` makes it.
inline std::string FileLogTables(const std::string& file, std::string_view layout = "%L %M") {
  std::string out = "[[appender]]\nname = \"main\"\ntype = \"file\"\nfilename = \"" + file + "\"\n";
  out += "[[logger]]\ngroup = \"\"\nminlevel = \"TRACE\"\nmaxlevel = \"FATAL\"\n";
  out += "  [[logger.rule]]\n  minlevel = \"TRACE\"\n  maxlevel = \"FATAL\"\n  layout = \"";
  out.append(layout).append("\"\n  appenderName = \"main\"\n");
  return out;
}

// A new loader; null when none could be made. With `log`, every record of
// every level goes there too, from the moment the loader has set up its
// logging, before any object runs.
inline std::shared_ptr<vyx::IVYXApplication> NewLoader(std::shared_ptr<CaptureWriter> log = nullptr) {
  auto loader = std::dynamic_pointer_cast<vyx::IVYXApplication>(vyx::CreateObject(vyx::kApplicationId));
  if (!loader || !log) return loader;
  vyx::Error e =
      loader->SetPreConfig({[log, added = false](const std::string&, const std::string&,
                                                 const std::string& parm) mutable -> vyx::Result<std::string> {
        if (!added) {
          added = true;
          (void)vyx::GetLoggerManager().AddRule("", vyx::Level::Trace, vyx::Level::Fatal, log,
                                                vyx::NewLogFormat("%L %M"));
        }
        return parm;
      }});
  return e ? nullptr : loader;
}

// Starts a new loader on `config` from an empty object registry, with the
// standard output captured: what the start printed goes to `printed`.
inline vyx::Error StartLoader(std::shared_ptr<vyx::IVYXApplication>& loader, const std::string& config,
                              std::string& printed) {
  vyx::testing::ResetObjects();
  loader = NewLoader();
  if (!loader) return vyx::Error::New("no loader");
  ::testing::internal::CaptureStdout();
  vyx::Error e = loader->Start(config);
  printed = ::testing::internal::GetCapturedStdout();
  return e;
}

}  // namespace testsupport

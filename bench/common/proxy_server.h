// The server's device proxy for its benchmarks: the web server and the
// proxy's components in a program folder of their own, with one device in
// the device list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "bench_server.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/protocolhandler/http/proxy/proxy_api.h"
#include "plugin/protocolhandler/http/web/webserver_component.h"
#include "vyxcbb/framework.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxloader/loader.h"

namespace benchtools {

// Serves HTTP on `httpPort` with a body limit of `bodyLimitMiB` through the
// proxy's transparent road, register and dispatcher, after the framework's
// objects (the exception manager with `exceptionParm`, none without it) and
// `handlers`, more [[objects.object]] tables; the device at
// deviceIp:devicePort is online and speaks "V1.1". `ioThreads` sets the
// web server's event loops (0: one per core, as shipped). Nullptr when it did
// not start.
inline std::shared_ptr<vyx::IVYXApplication> StartProxyServer(const std::filesystem::path& dir, uint16_t httpPort,
                                                               int bodyLimitMiB,
                                                               const std::optional<std::string>& exceptionParm,
                                                               std::string_view handlers, const std::string& deviceIp,
                                                               uint16_t devicePort, int ioThreads = 0) {
  MakeProgramFolder(dir, fmt::format("[ServerPort]\n  HttpPort = {}\n", httpPort));
  vyx::RegisterFrameworkPlugins();
  pylora::RegisterDataCenterPlugin();
  pylora::RegisterWebServerPlugin();
  pylora::proxy::RegisterProxyPlugin();
  const std::string objects = fmt::format(R"([[objects.object]]
componentID = "go.pylora.protocolhandler.http.web.webserver"
objectName = "protocolhandler.http.web.webserver"
initParm = '{{"bodyLimit":{},"ioThreads":{}}}'
{}[[objects.object]]
componentID = "go.pylora.protocolhandler.http.proxy.transparent"
objectName = "protocolhandler.http.proxy.transparent"
[[objects.object]]
componentID = "go.pylora.protocolhandler.http.proxy.register"
objectName = "protocolhandler.http.proxy.register"
[[objects.object]]
componentID = "go.pylora.protocolhandler.http.proxy.dispatcher"
objectName = "protocolhandler.http.proxy.dispatcher"
)",
                                          bodyLimitMiB, ioThreads, handlers);
  auto loader = StartLoader(LoaderConfig((dir / "data/pylora.log").string(), "INFO", exceptionParm, objects));
  if (!loader) return nullptr;
  auto dataCenter = std::dynamic_pointer_cast<pylora::DataCenter>(vyx::FindObject("datacenter"));
  PutDevice(*dataCenter, deviceIp, devicePort, "V1.1", true);
  return loader;
}

}  // namespace benchtools

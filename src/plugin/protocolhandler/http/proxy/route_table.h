// The exact-URL route tables of the two device protocol versions: a row runs
// its local handler; every other request is forwarded as it came.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "plugin/protocolhandler/http/proxy/proxy_api.h"

namespace pylora::proxy {

using RouteHandler = std::function<vyx::Error(web::Ctx&)>;

// Whether a row's handler may block. One that never does may run on the
// connection's I/O thread, where it defers the answer to wait for a device.
enum class Blocking { kMay, kNever };

struct Route {
  RouteHandler handler;
  Blocking blocking = Blocking::kMay;
};

class RouteTable {
 public:
  // GET, PUT, POST and DELETE only; a handler that is not there yet leaves the row out.
  void Add(std::string_view method, std::string url, RouteHandler handler, Blocking blocking = Blocking::kMay);
  // The row of a method and URL (path and query exactly as received), or null.
  const Route* Find(std::string_view method, std::string_view url) const;

 private:
  std::map<std::string, std::map<std::string, Route, std::less<>>, std::less<>> byMethod_;
};

// The handlers a table binds; any of them may be missing.
struct V0_0Handlers {
  std::shared_ptr<v0_0::IScreen> screen;
  std::shared_ptr<v0_0::IOutput> output;
  std::shared_ptr<v0_0::IDevice> device;
  std::shared_ptr<v0_0::IInput> input;
};
struct V1_0Handlers {
  std::shared_ptr<v1_0::IScreen> screen;
  std::shared_ptr<v1_0::IDevice> device;
  std::shared_ptr<v1_0::ICabinet> cabinet;
  std::shared_ptr<v1_0::IPreset> preset;
};

RouteTable MakeV0_0Table(const V0_0Handlers& h);
RouteTable MakeV1_0Table(const V1_0Handlers& h);

}  // namespace pylora::proxy

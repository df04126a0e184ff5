// The lifecycle every handler of older-protocol devices shares: settings
// from the parameter, and at ready its handler tables, its logger in the
// device log group and the registration of its codes.
#pragma once

#include <string>

#include "plugin/protocolhandler/http/proxy/handler_lifecycle.h"
#include "plugin/protocolhandler/http/proxy/proxy_api.h"
#include "plugin/protocolhandler/http/proxy/v0_0/older_api.h"

namespace pylora::proxy::v0_0 {

class HandlerBase : public HandlerLifecycle {
 public:
  explicit HandlerBase(std::string id) : HandlerLifecycle(std::move(id), kDeviceLogGroup) {}

  const HandlerSettings& Settings() const { return settings_; }
  OlderApi Api(const std::string& deviceKey) const { return OlderApi(deviceKey, settings_.requestTimeout, Logger()); }

 protected:
  vyx::Error ReadSettings(const std::string& parm) override;
  // Handlers that register codes announce their log group; the others
  // register nothing.
  bool RegistersCodes() const override { return false; }
  bool AnnouncesGroup() const override { return true; }

 private:
  HandlerSettings settings_;
};

}  // namespace pylora::proxy::v0_0

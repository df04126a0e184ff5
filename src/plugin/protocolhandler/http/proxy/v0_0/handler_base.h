// The lifecycle every handler of older-protocol devices shares: settings
// from the parameter, and at ready its handler tables, its logger in the
// device log group and the registration of its codes.
#pragma once

#include <mutex>
#include <string>

#include "plugin/protocolhandler/http/proxy/v0_0/older_api.h"
#include "vyxcbb/vyxapi/dispatcher.h"
#include "vyxcbb/vyxcore/component.h"

namespace pylora::proxy::v0_0 {

class HandlerBase : public vyx::Component {
 public:
  using vyx::Component::Component;

  // The logger of the device log group once ready.
  vyx::LoggerPtr Logger() const;
  const HandlerSettings& Settings() const { return settings_; }
  OlderApi Api(const std::string& deviceKey) const { return OlderApi(deviceKey, settings_.requestTimeout, Logger()); }

 protected:
  vyx::Error OnObjectInit(const std::string& parm) override;
  // Ready never fails: a failed step is logged and ends the step.
  vyx::Error OnSystemMessage(const vyx::MessagePtr& message) override;

  // Fills the handler tables at ready.
  virtual void BuildTables() {}
  // Whether the component announces its log group and registers its codes
  // with the dispatchers below at ready.
  virtual bool RegistersCodes() const { return false; }
  virtual vyx::CommandDispatcher* Commands() { return nullptr; }
  virtual vyx::EventDispatcher* Events() { return nullptr; }

 private:
  void Ready();

  HandlerSettings settings_;
  mutable std::mutex logMu_;
  vyx::LoggerPtr log_;
};

}  // namespace pylora::proxy::v0_0

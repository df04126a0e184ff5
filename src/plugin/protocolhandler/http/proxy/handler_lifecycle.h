// The lifecycle every proxy handler of devices shares, whatever their
// protocol: settings from the object's parameter, and at ready its handler
// tables, its logger in its log group and the registration of its codes.
#pragma once

#include <mutex>
#include <string>
#include <utility>

#include "vyxcbb/vyxapi/dispatcher.h"
#include "vyxcbb/vyxcore/component.h"

namespace pylora::proxy {

class HandlerLifecycle : public vyx::Component {
 public:
  // `group` is the logger group.
  HandlerLifecycle(std::string id, std::string group) : vyx::Component(std::move(id)), group_(std::move(group)) {}

  // The logger of the handler's group once ready.
  vyx::LoggerPtr Logger() const;

 protected:
  vyx::Error OnObjectInit(const std::string& parm) override;
  // Ready never fails: a failed step is logged and ends the step.
  vyx::Error OnSystemMessage(const vyx::MessagePtr& message) override;

  // Takes the handler's settings from the object's parameter.
  virtual vyx::Error ReadSettings(const std::string& parm) = 0;
  // Fills the handler tables at ready.
  virtual void BuildTables() {}
  // Whether the codes of the dispatchers below are registered at ready, and
  // whether the log group is announced then.
  virtual bool RegistersCodes() const { return true; }
  virtual bool AnnouncesGroup() const { return false; }
  virtual vyx::CommandDispatcher* Commands() { return nullptr; }
  virtual vyx::EventDispatcher* Events() { return nullptr; }

 private:
  void Ready();

  std::string group_;
  mutable std::mutex logMu_;
  vyx::LoggerPtr log_;
};

// Keeps the settings that `parsed` holds, or answers its error.
template <class Settings>
vyx::Error KeepSettings(vyx::Result<Settings> parsed, Settings* settings) {
  if (!parsed.ok()) return parsed.error();
  *settings = std::move(parsed.value());
  return {};
}

}  // namespace pylora::proxy

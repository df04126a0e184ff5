// What the components of a device report's road share: their identity (own
// object name and a logger of a given group) and, for the handlers, the
// lifecycle of a component that is only called, and the push of one report.
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/model/report_msg.h"
#include "plugin/protocolhandler/websocket/push_endpoint.h"
#include "plugin/protocolhandler/websocket/report_push.h"
#include "vyxcbb/vyxapi/errors.h"
#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"

namespace pylora::report_detail {

class ReportComponent : public vyx::Component {
 public:
  using vyx::Component::Component;

 protected:
  vyx::Error Identify(const std::string& group) {
    // The framework's own identity first: handler registration goes by it.
    if (vyx::Error e = PrepareIdentity()) return e;
    name_ = ObjectName();
    vyx::Result<vyx::LoggerPtr> logger = vyx::GetLoggerManager().GetLogger(group, name_);
    if (!logger.ok()) return vyx::Error::Wrap(logger.error(), fmt::format("getLogger failed, err: {}", logger.error()));
    log_ = logger.value();
    return {};
  }
  const vyx::LoggerPtr& L() const { return log_ ? log_ : fallback_; }

  std::string name_;

 private:
  vyx::LoggerPtr log_;
  vyx::LoggerPtr fallback_ = vyx::DefaultLogger();
};

// A handler that is only called, never sent framework messages but its lifecycle.
class HandlerComponent : public ReportComponent {
 public:
  HandlerComponent(std::string id, std::string group) : ReportComponent(std::move(id)), group_(std::move(group)) {}

  vyx::HandleResult HandleMessage(const vyx::MessagePtr& message) override {
    if (message && message->GetType() == vyx::SystemMessage) {
      if (message->GetCode() == vyx::SystemReady) return Identify(group_);
      if (message->GetCode() == vyx::SystemObjectInit) return vyx::Component::OnSystemMessage(message);
      return vyx::HandleResult();
    }
    return vyx::ErrMessageTypeNotDefined;
  }

 protected:
  // Encodes and broadcasts one push about the device. `marshalWhat`, when
  // given, names the encoding failure in place of `what`.
  vyx::Error Push(WebSocket* push, const std::string& deviceKey, const char* sender, const char* type,
                  const vyx::Result<std::string>& eventData, std::string_view what, std::string_view marshalWhat = {}) {
    if (!eventData.ok()) {
      return vyx::Error::New(fmt::format("{} reportMessage marshal error :{}", marshalWhat.empty() ? what : marshalWhat,
                                         eventData.error()));
    }
    vyx::Error e = BroadcastReport(push, deviceKey, {sender, type, json::RawMessage{eventData.value()}});
    if (e) return vyx::Error::New(fmt::format("{} reportMessage broadcast error :{}", what, e));
    return {};
  }

 private:
  std::string group_;
};

}  // namespace pylora::report_detail

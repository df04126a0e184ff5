#include "plugin/servicehandler/mqtt/bridge/conn_manager.h"

#include <future>
#include <mutex>

#include <fmt/format.h>

#include "plugin/servicehandler/mqtt/bridge/plugin.h"
#include "vyxcbb/vyxapi/errors.h"
#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"

#ifndef PYLORA_CLOUD_CONTROL_HOST
#define PYLORA_CLOUD_CONTROL_HOST ""
#endif

namespace pylora::mqtt {

std::string DefaultAuthURL() { return fmt::format("https://{}/mqtt/control/v2/", PYLORA_CLOUD_CONTROL_HOST); }

namespace {

class ConnManager final : public vyx::Component, public IConnManager {
 public:
  ConnManager() : vyx::Component(kConnManagerId) {}

  vyx::HandleResult HandleMessage(const vyx::MessagePtr& message) override {
    if (!message) return vyx::ErrVYXMessageNullPtr;
    if (message->GetType() != vyx::SystemMessage) return vyx::ErrMessageTypeNotDefined;
    switch (message->GetCode()) {
      case vyx::SystemObjectInit: ObjectInit(message->GetData()); return vyx::MessagePtr();
      case vyx::SystemReady: {
        auto logger = vyx::GetLoggerManager().GetDefaultLogger();
        if (!logger.ok()) {
          return vyx::Error::Wrap(logger.error(), fmt::format("getLoggerManager failed, err: {}", logger.error()));
        }
        logger_ = logger.value();
        return vyx::MessagePtr();
      }
      case vyx::SystemShutdown: {
        std::shared_ptr<IConn> last;
        {
          std::lock_guard lock(mu_);
          last = conn_;
        }
        if (last) {
          // The will's publication and the disconnect have waits of their own.
          auto over = std::make_shared<std::promise<void>>();
          auto finished = over->get_future();
          last->Disconnect([over] { over->set_value(); });
          const ConnTimings t;
          (void)finished.wait_for(t.publishWait + t.disconnectQuiesce + std::chrono::seconds(2));
        }
        return vyx::MessagePtr();
      }
      default: return vyx::MessagePtr();
    }
  }

  std::shared_ptr<IConn> NewConnect() override {
    ConnTimings timings;
    std::lock_guard lock(mu_);
    if (config_.RequestTimeout > 0) timings.requestTimeout = std::chrono::seconds(config_.RequestTimeout);
    conn_ = NewConn(config_.AuthURL, timings);
    return conn_;
  }

 private:
  void ObjectInit(const std::any& data) {
    std::lock_guard lock(mu_);
    if (const auto* text = std::any_cast<std::string>(&data); text != nullptr && !text->empty()) {
      (void)json::Decode(*text, &config_);  // an undecodable parameter keeps the settings
    }
    if (config_.AuthURL.empty()) config_.AuthURL = DefaultAuthURL();
  }

  std::mutex mu_;
  MQTTConfig config_;
  std::shared_ptr<IConn> conn_;  // the one made last
  vyx::LoggerPtr logger_;
};

}  // namespace

vyx::ObjectPtr NewConnManager() { return std::make_shared<ConnManager>(); }

}  // namespace pylora::mqtt

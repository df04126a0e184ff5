// What the request handler components share: the lifecycle (object name and
// logger at ready, routes at run), the command forwarding of a route with the
// answer rule of the component, and the plug-in registration.
//
// Command data kinds, as the receiving services test them: no data is an
// empty std::any; body bytes are std::vector<uint8_t> (decoded, or as
// received); a text is std::string; a list of texts std::vector<std::string>;
// a decoded record is the record itself.
#pragma once

#include <any>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/protocolhandler/http/web/web_server.h"
#include "plugin/protocolhandler/http/web/webserver_component.h"
#include "vyxcbb/vyxapi/dispatcher.h"
#include "vyxcbb/vyxcore/component.h"

namespace pylora::httphandler {

// How a component answers a send that gave an error.
enum class FailureRule {
  // A reply that came back keeps its code and data, the error gives the message.
  kKeepReply,
  // Code 3 and null data, whatever came back.
  kInternalError,
};

// Where a command route takes the command's data from.
enum class Input {
  kNone,         // no data
  kDecodedBody,  // the body with its Content-Encoding undone, as bytes
  kRawBody,      // the body as received, as bytes
  kQuery,        // one query value as text, empty when absent
};

// A route that only forwards one command.
struct CommandRoute {
  constexpr CommandRoute(std::string_view method, std::string_view path, uint32_t code, Input input,
                         std::string_view queryKey = {})
      : method(method), path(path), code(code), input(input), queryKey(queryKey) {}

  std::string_view method;
  std::string_view path;  // full, or the group's own part
  uint32_t code;
  Input input;
  std::string_view queryKey;  // for Input::kQuery
};

class HandlerComponent : public vyx::Component {
 public:
  HandlerComponent(std::string componentId, std::string loggerGroup, FailureRule rule);

  // Lifecycle messages only; anything else is "message type is not defined".
  vyx::HandleResult HandleMessage(const vyx::MessagePtr& message) override;

  vyx::Inject<web::WebServer> webServer_{this, kWebServerObject, "WebServer"};
  vyx::Inject<vyx::CommandDispatcher> commands_{this, "commandDispatcher", "CommandDispatcher"};

 protected:
  vyx::Error OnSystemMessage(const vyx::MessagePtr& message) override;
  // After the object name and logger are taken.
  vyx::Error OnReady() override { return {}; }
  // Adds the routes; called with the web server present.
  virtual void RegisterRouter(web::WebServer& server) = 0;

  // Sends the command with `data` and answers with the reply in the envelope;
  // returns the result of writing it.
  vyx::Error SetCommand(web::Ctx& ctx, std::any data, uint32_t code);
  // The route step of a plain command route.
  web::Handler CommandStep(const CommandRoute& route);

  // The component's logger once ready; the default logger before.
  vyx::LoggerPtr Logger() const;
  // The own object name: the source of every command sent.
  const std::string& Source() const { return objectName_; }

 private:
  std::string loggerGroup_;
  FailureRule rule_;
  std::string objectName_;
  vyx::LoggerPtr logger_;
};

// The command's data of a route's input: empty, bytes or text. A body that
// cannot be decoded is an error (the web server answers its status then).
vyx::Result<std::any> CommandData(const web::Ctx& ctx, Input input, std::string_view queryKey);

// Writes the envelope with a reply's code and data; data without a JSON form
// gives coded error 19 and writes nothing.
vyx::Error ReplyResponse(web::Ctx& ctx, uint32_t code, const std::any& data, const vyx::Error& err);

// Registers one handler component, version "1.0.0", under its plug-in id.
// Two handler packages share a plug-in id: the later one's component joins
// as a built-in component, so that both stay creatable.
void RegisterHandlerPlugin(const std::string& pluginId, const std::string& componentId, vyx::Creator creator);

}  // namespace pylora::httphandler

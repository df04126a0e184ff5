// A web client's message to the MQTT bridge, read as the endpoint and the
// bridge client read it, and its logged form.
#include <cstdint>
#include <string>

#include "plugin/servicehandler/mqtt/bridge/model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pylora::mqtt;
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)BlankPasswords(text);
  WsMsg msg;
  if (pylora::json::Decode(text, &msg)) return 0;
  InitOptions options;
  (void)pylora::json::Decode(msg.Data.text, &options);
  MQTTMessage upstream;
  if (!pylora::json::Decode(msg.Data.text, &upstream)) (void)pylora::json::TryEncode(upstream);
  (void)pylora::json::TryEncode(msg);
  return 0;
}

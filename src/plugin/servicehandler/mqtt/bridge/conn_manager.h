// The connection manager's settings and the broker connections it makes.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "common/json/json.h"
#include "plugin/servicehandler/mqtt/bridge/conn_api.h"

namespace pylora::mqtt {

inline constexpr const char* kConnManagerId = "go.cloud.mqtt.conn";

// The waits of a broker connection; tests may shorten them.
struct ConnTimings {
  std::chrono::milliseconds requestTimeout{10000};  // each cloud request
  std::chrono::milliseconds subscribeWait{1000};    // each topic's answer
  std::chrono::milliseconds onConnectDelay{3000};   // before the on-connect message
  std::chrono::milliseconds publishWait{3000};
  std::chrono::milliseconds disconnectQuiesce{1000};  // DefaultMQTTDisconnectTimeout
  std::chrono::seconds keepAlive{60};
  std::chrono::seconds connectTimeout{30};
  std::chrono::seconds maxReconnectInterval{10};
};

// The manager's initialisation parameter; keys in any letter case.
struct MQTTConfig {
  std::string AuthURL;
  int64_t RequestTimeout = 0;  // seconds of each cloud request; 10 when not positive
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("authURL", &MQTTConfig::AuthURL),
                        json::Field("requestTimeout", &MQTTConfig::RequestTimeout));
  }
};

// "https://" + the cloud control host of the build + "/mqtt/control/v2/"; with
// no host set the address is not valid and every connect fails.
std::string DefaultAuthURL();

// A broker connection that fetches its credentials from `authURL`.
std::shared_ptr<IConn> NewConn(std::string authURL, ConnTimings timings = {});

}  // namespace pylora::mqtt

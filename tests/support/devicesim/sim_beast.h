// Inside the simulated device, for the units that hold its connections:
// the HTTP connection hands an upgrade request over to a channel.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <fmt/format.h>

#include "support/devicesim/sim_device_state.h"

namespace devicesim {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

inline std::string Endpoint(const tcp::endpoint& e) { return fmt::format("{}:{}", e.address().to_string(), e.port()); }

// Turns the connection into a channel: answers the upgrade request (or, when
// the state says so, never does) and records the channel in the state.
void UpgradeToChannel(const std::shared_ptr<SimDevice::State>& state, tcp::socket socket,
                      http::request<http::string_body> req);

}  // namespace devicesim

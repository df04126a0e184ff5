// Exchanges with a device that its shared clients do not hold (a download on
// a client of its own, a body whose socket the web server now moves) are
// told when the device leaves the device table, so none outlives it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace pylora {

// Calls `end` once when the device `deviceKey` ("ip:port") leaves the table,
// on the thread that reports it; `end` must not block. The watch ends when
// the last copy of the handle goes (an `end` already started may still run).
// Any thread.
[[nodiscard]] std::shared_ptr<void> WatchDeviceLeaving(std::string deviceKey, std::function<void()> end);

// Ends every exchange with the device: the shared clients' and the watched
// ones. Any thread.
void EndDeviceExchanges(std::string_view deviceKey);

}  // namespace pylora

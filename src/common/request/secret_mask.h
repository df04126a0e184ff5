// Device answers and request bodies may carry a device's one-time password
// (the member "randomPassword"); whatever logs such a text logs it masked.
#pragma once

#include <string>
#include <string_view>

namespace pylora {

// The text with the value of every "randomPassword" member (key matched
// case-insensitively, at any depth) replaced by "***". Anything else, also
// text that is not JSON or is cut short, stays as it is.
std::string MaskDeviceSecrets(std::string_view text);

}  // namespace pylora

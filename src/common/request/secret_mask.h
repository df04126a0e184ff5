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

// The text with the value of every member named `lowerKey` (lower case; keys
// matched case-insensitively, at any depth) replaced by `replacement`, a
// JSON value. Anything else, also text that is not JSON, stays as it is.
std::string MaskJsonMembers(std::string_view text, std::string_view lowerKey, std::string_view replacement);

}  // namespace pylora

// Texts that reach a log may carry secrets as JSON members: a device's
// one-time password ("randomPassword" in device answers and records), the
// mail account's password ("password") and an upgrade server's password
// ("ftpServerPassword"). Whatever logs such a text logs it masked; the
// program masks every log record so.
#pragma once

#include <string>
#include <string_view>

namespace pylora {

// The text with the value of every secret member (key matched
// case-insensitively, at any depth) replaced by "***". Anything else, also
// text that is not JSON or is cut short, stays as it is.
std::string MaskSecrets(std::string_view text);
// The same in place; a text without a secret member is neither copied nor
// changed.
void MaskSecretsInPlace(std::string& text);

// The text with the value of every member named `lowerKey` (lower case; keys
// matched case-insensitively, at any depth) replaced by `replacement`, a
// JSON value. Anything else, also text that is not JSON, stays as it is.
std::string MaskJsonMembers(std::string_view text, std::string_view lowerKey, std::string_view replacement);

}  // namespace pylora

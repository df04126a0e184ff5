// Texts of coefficient bytes and of trace lines: standard base64, MD5
// digests, elapsed times.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json/json.h"

namespace pylora::correction {

// A duration in its shortest natural form: 1.2345ms, 850µs, 2.5s, 1m2s, 0s.
std::string ElapsedText(std::chrono::nanoseconds d);
// Whole milliseconds since `start`.
int64_t MillisSince(std::chrono::steady_clock::time_point start);
// The MD5 digest of the bytes as its 16 byte values: "[12 0 255 ...]".
std::string Md5Text(std::string_view bytes);

// Standard base64: the JSON layer's codec.
using json::detail::Base64Decode;
using json::detail::Base64Encode;

}  // namespace pylora::correction

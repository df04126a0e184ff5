// What the blocking and the asynchronous device clients share: the request's
// checks, the texts of their failures and the answer body they read into.
// Includes Beast: for the clients' .cpp files only.
#pragma once

#include <cctype>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "common/request/device_http_client.h"

namespace pylora::devicehttp {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

inline constexpr size_t kHeaderLimit = 64 * 1024;

inline std::string DurationText(std::chrono::nanoseconds d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
  return fmt::format("{}ms", ms);
}

inline std::string SizeText(uint64_t bytes) {
  if (bytes >= (uint64_t{1} << 20) && bytes % (uint64_t{1} << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  if (bytes >= 1024 && bytes % 1024 == 0) return fmt::format("{} KiB", bytes >> 10);
  return fmt::format("{} bytes", bytes);
}

// Moves what the parser has buffered of a body to the end of `out`: its size.
inline size_t TakeBuffered(std::string& body, std::string& out) {
  const size_t n = body.size();
  if (out.empty()) {
    out.swap(body);
  } else {
    out.append(body);
  }
  body.clear();
  return n;
}

inline bool Idempotent(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE";
}

inline bool SafeHeader(std::string_view name, std::string_view value) {
  if (name.empty() || !ValidDeviceMethod(name)) return false;  // a field name is a token, as a method is
  for (char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

inline bool IsFramingHeader(std::string_view name) {
  auto eq = [&](std::string_view other) {
    if (name.size() != other.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(name[i])) != other[i]) return false;
    }
    return true;
  };
  return eq("host") || eq("content-length") || eq("transfer-encoding");
}

// A request checked and taken apart.
struct PreparedRequest {
  DeviceHttpRequest request;
  DeviceUrl url;  // its target replaced by the request's verbatim one
  std::string method;
};

// The method, URL, verbatim target and header fields checked; failures
// wrap ErrDeviceRequestInvalid.
inline vyx::Result<PreparedRequest> PrepareRequest(DeviceHttpRequest request) {
  std::string method = request.method.empty() ? "GET" : request.method;
  if (!ValidDeviceMethod(method)) {
    return vyx::Error::Wrap(ErrDeviceRequestInvalid, fmt::format("invalid method {:?}", method));
  }
  vyx::Result<DeviceUrl> url = ParseDeviceUrl(request.url);
  if (!url.ok()) return url.error();
  if (!request.target.empty()) {
    if (vyx::Error e = CheckVerbatimTarget(request.target)) return e;
    url.value().target = request.target;
  }
  for (const auto& [name, value] : request.headers) {
    if (!SafeHeader(name, value)) {
      return vyx::Error::Wrap(ErrDeviceRequestInvalid,
                              fmt::format("{} {:?}: invalid header field {:?}", method, request.url, name));
    }
  }
  return PreparedRequest{std::move(request), std::move(url.value()), std::move(method)};
}

// An answer's body as text. It makes room for an announced length at once,
// as the library's string body does, unless the body is read piece by piece:
// there the room would be taken for nothing.
struct AnswerBody {
  struct value_type : std::string {
    bool roomForLength = true;
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec) {
      ec = {};
      if (!length || !body_.roomForLength) return;
      if (*length > body_.max_size()) {
        ec = http::error::buffer_overflow;
        return;
      }
      body_.reserve(static_cast<size_t>(*length));
    }

    template <class ConstBufferSequence>
    size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      const size_t extra = net::buffer_size(buffers);
      const size_t at = body_.size();
      if (extra > body_.max_size() - at) {
        ec = http::error::buffer_overflow;
        return 0;
      }
      body_.resize(at + extra);
      ec = {};
      return net::buffer_copy(net::buffer(body_.data() + at, extra), buffers);
    }

    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

}  // namespace pylora::devicehttp

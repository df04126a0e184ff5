// The parts of the device client that need no networking library.
#include <cctype>
#include <cstdlib>

#include <fmt/format.h>

#include "common/request/device_http_client.h"

namespace pylora {

namespace {

bool IsHex(char c) noexcept { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool IsTokenChar(char c) noexcept {
  if (std::isalnum(static_cast<unsigned char>(c)) != 0) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool IsHostChar(char c) noexcept {
  if (std::isalnum(static_cast<unsigned char>(c)) != 0) return true;
  return std::string_view("-._~!$&'()*+,;=%").find(c) != std::string_view::npos;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Bytes that may not stand in a request line as they are.
bool NeedsEscape(unsigned char c) noexcept {
  return c <= 0x20 || c >= 0x7f || std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string DeviceUrl::Key() const { return host + ":" + (port.empty() ? std::string("80") : port); }

std::string_view DeviceHttpResponse::Header(std::string_view name) const noexcept {
  for (const auto& [k, v] : headers) {
    if (EqualsIgnoreCase(k, name)) return v;
  }
  return {};
}

bool ValidDeviceMethod(std::string_view method) noexcept {
  for (char c : method) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

vyx::Result<DeviceUrl> ParseDeviceUrl(std::string_view url) {
  auto bad = [&](std::string_view why) {
    return vyx::Error::Wrap(ErrDeviceRequestInvalid, fmt::format("parse {:?}: {}", url, why));
  };
  for (char c : url) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return bad("invalid control character in URL");
  }
  size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return bad("missing the http:// scheme");
  std::string_view scheme = url.substr(0, schemeEnd);
  if (!EqualsIgnoreCase(scheme, "http")) return bad(fmt::format("unsupported protocol scheme {:?}", scheme));

  std::string_view rest = url.substr(schemeEnd + 3);
  size_t authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  std::string_view tail = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
  if (authority.find('@') != std::string_view::npos) return bad("user information is not supported");

  DeviceUrl out;
  std::string_view portText;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return bad("missing ']' in host");
    out.host = std::string(authority.substr(0, close + 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return bad(fmt::format("invalid port {:?} after host", after));
      portText = after.substr(1);
    }
    for (char c : out.host.substr(1, out.host.size() - 2)) {
      if (!IsHex(c) && c != ':' && c != '.' && c != '%') return bad("invalid character in host");
    }
  } else {
    size_t colon = authority.rfind(':');
    std::string_view host = authority.substr(0, colon);
    if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
    for (char c : host) {
      if (!IsHostChar(c)) return bad(fmt::format("invalid character {:?} in host name", std::string(1, c)));
    }
    out.host = std::string(host);
  }
  if (out.host.empty() || out.host == "[]") return bad("no host in request URL");
  bool portOk = portText.size() <= 5;
  for (char c : portText) portOk = portOk && std::isdigit(static_cast<unsigned char>(c)) != 0;
  if (!portOk || (!portText.empty() && std::atoi(std::string(portText).c_str()) > 65535)) {
    return bad(fmt::format("invalid port {:?} after host", fmt::format(":{}", portText)));
  }
  out.port = std::string(portText);

  tail = tail.substr(0, tail.find('#'));
  if (tail.empty() || tail.front() == '?') out.target.push_back('/');
  out.target.reserve(out.target.size() + tail.size());
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < tail.size(); ++i) {
    auto c = static_cast<unsigned char>(tail[i]);
    if (c == '%') {
      if (i + 2 >= tail.size() || !IsHex(tail[i + 1]) || !IsHex(tail[i + 2])) {
        return bad(fmt::format("invalid URL escape {:?}", std::string(tail.substr(i, 3))));
      }
      out.target.push_back('%');
      continue;
    }
    if (NeedsEscape(c)) {
      out.target.push_back('%');
      out.target.push_back(kHex[c >> 4]);
      out.target.push_back(kHex[c & 0x0F]);
      continue;
    }
    out.target.push_back(static_cast<char>(c));
  }
  return out;
}

vyx::Error CheckDeviceRequest(std::string_view method, std::string_view url) {
  if (!ValidDeviceMethod(method)) {
    return vyx::Error::Wrap(ErrDeviceRequestInvalid, fmt::format("invalid method {:?}", method));
  }
  vyx::Result<DeviceUrl> parsed = ParseDeviceUrl(url);
  return parsed.error();
}

vyx::Error CheckVerbatimTarget(std::string_view target) {
  if (target.empty()) return vyx::Error::Wrap(ErrDeviceRequestInvalid, "empty request target");
  for (char c : target) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) {
      return vyx::Error::Wrap(ErrDeviceRequestInvalid,
                              fmt::format("request target {:?}: a blank or control character", target));
    }
  }
  return {};
}

}  // namespace pylora

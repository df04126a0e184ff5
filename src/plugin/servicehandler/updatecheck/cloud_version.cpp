#include "plugin/servicehandler/updatecheck/cloud_version.h"

#include <fmt/format.h>

namespace pylora::updatecheck {

vyx::Error DecodeCloudVersion(std::string_view text, CloudVersion* out) { return json::Decode(text, out); }
vyx::Error DecodeCloudVersionInfo(std::string_view text, CloudVersionInfo* out) { return json::Decode(text, out); }
vyx::Result<std::string> EncodeCloudVersionInfo(const CloudVersionInfo& info) { return json::TryEncode(info); }
vyx::Error DecodeRequest(std::string_view text, CloudVersionInfoRequest* out) { return json::Decode(text, out); }
vyx::Error DecodeRequest(std::string_view text, DownloadRequest* out) { return json::Decode(text, out); }
vyx::Error DecodeRequest(std::string_view text, NetConnectCheckRequest* out) { return json::Decode(text, out); }
vyx::Result<std::string> EncodePushData(const DevicesUpdateStateChange& data) { return json::TryEncode(data); }
vyx::Result<std::string> EncodePushData(const DownloadProgressChange& data) { return json::TryEncode(data); }
vyx::Result<std::string> EncodePushData(const NetworkStateChange& data) { return json::TryEncode(data); }

std::string PlusV(const DownloadProgressChange& p) {
  return fmt::format("{{ProductUnique:{} State:{} Progress:{}}}", p.ProductUnique, p.State, p.Progress);
}

}  // namespace pylora::updatecheck

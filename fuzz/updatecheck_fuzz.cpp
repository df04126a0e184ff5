// What the update check reads from outside: the cloud's upgrade
// descriptions, its own stored list, version texts and the route bodies.
#include <cstdint>
#include <string_view>

#include "plugin/servicehandler/updatecheck/cloud_version.h"
#include "plugin/servicehandler/updatecheck/version_rules.h"

using namespace pylora::updatecheck;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  CloudVersion v;
  if (!DecodeCloudVersion(text, &v)) {
    (void)CompareVersion(v.ProductVersion, v.ProductVersion + ".T1", v.AnnexesDescription.MinHwVersion);
  }
  CloudVersionInfo info;
  if (!DecodeCloudVersionInfo(text, &info)) (void)EncodeCloudVersionInfo(info);
  (void)ParseVersion(text);
  (void)CompareVersion(text, "V1.2.3", text);
  CloudVersionInfoRequest r;
  (void)DecodeRequest(text, &r);
  DownloadRequest d;
  if (!DecodeRequest(text, &d)) (void)PackageName(d.DownloadAddr);
  (void)PackageName(text);
  NetConnectCheckRequest n;
  (void)DecodeRequest(text, &n);
  return 0;
}

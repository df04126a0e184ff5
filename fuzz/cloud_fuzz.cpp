// What the cloud account binding reads from outside: the web client's bind
// request, its object parameter and the cloud's login, node and URL lists.
#include <cstdint>
#include <string_view>

#include "plugin/servicehandler/cloud/cloud_records.h"

using namespace pylora::cloud;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  CloudBindData bind;
  if (!DecodeBindData(text, &bind)) (void)EncodeBindRequest({bind.UserName, bind.Password, bind.Node});
  CloudConfig config;
  (void)DecodeConfig(text, &config);
  IdentityRespInfos identity;
  if (!DecodeIdentityResp(text, &identity)) (void)IdentityRespText(identity);
  CloudNodeInfoRes nodes;
  if (!DecodeNodeInfo(text, &nodes)) (void)NodeIdentities(nodes);
  CloudUrlInfoRes urls;
  (void)DecodeUrlInfo(text, &urls);
  return 0;
}

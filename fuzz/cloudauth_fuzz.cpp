// The cloud's replies to a broker connection: the node key list (and the key
// text it carries) and the credentials reply, recovered and checked with a
// fixed node key.
#include <cstdint>
#include <string>

#include "plugin/servicehandler/mqtt/bridge/cloud_auth.h"

namespace {

// The public half of a throwaway 1024-bit key; the seed "valid" was made
// with its private half.
constexpr const char* kNodeKey =
    "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQCesAZMvEJyoQq/QzRWi+l6qrHGBkmTCjboTdGWH6cw/tvaXRkafhcwoouKKWis65G1rOqs2Yea"
    "exgfR+RXCv067HJXHVwVcaVqlqZciTVlClE28/yUwNxtVQm1cOuXL3dkaW/H5t9+DMZvZ8LeX2myuwanBZNG5ok9geVCqMjEGwIDAQAB";

class Quiet final : public vyx::ILogger {
 public:
  bool Enabled(vyx::Level) const override { return false; }
  void Write(vyx::Level, const vyx::SourceLocation&, std::string) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pylora::mqtt;
  const std::string text(reinterpret_cast<const char*>(data), size);
  Quiet log;
  AuthRsp keys;
  if (!pylora::json::Decode(text, &keys)) {
    auto node = ChooseNode(keys, "node-b");
    if (node.ok()) (void)EncryptIdentity(node->PublicKey, IdentityText(1, "SN", 2), log);
  }
  AuthInfo info;
  if (!pylora::json::Decode(text, &info)) {
    auto credentials = RecoverCredentials(kNodeKey, info, log);
    ConnectInfo connect;
    if (credentials.ok()) (void)pylora::json::Decode(credentials.value(), &connect);
  }
  return 0;
}

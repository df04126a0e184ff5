#include "plugin/servicehandler/cloud/cloud_records.h"

namespace pylora::cloud {

bool PyloraJsonRead(json::CodecOf<LockUntil>, json::detail::Parser& p, LockUntil*) {
  using Kind = json::detail::Parser::Kind;
  Kind kind = p.Next();
  if (kind == Kind::kNull) return p.ConsumeNull();
  if (kind != Kind::kObject) return p.Unexpected(kind, "cloud.LockUntil");
  return p.SkipValue();
}

void PyloraJsonWrite(json::CodecOf<LockUntil>, json::detail::Writer& w, const LockUntil&) { w.Raw("{}"); }

vyx::Error DecodeConfig(std::string_view text, CloudConfig* out) { return json::Decode(text, out); }
vyx::Error DecodeBindData(std::string_view text, CloudBindData* out) { return json::Decode(text, out); }
vyx::Error DecodeIdentityResp(std::string_view text, IdentityRespInfos* out) { return json::Decode(text, out); }
vyx::Error DecodeNodeInfo(std::string_view text, CloudNodeInfoRes* out) { return json::Decode(text, out); }
vyx::Error DecodeUrlInfo(std::string_view text, CloudUrlInfoRes* out) { return json::Decode(text, out); }
vyx::Result<std::string> EncodeIdentityAuth(const IdentityAuthRequest& request) { return json::TryEncode(request); }
vyx::Result<std::string> EncodeBindRequest(const CloudBindRequest& request) { return json::TryEncode(request); }

std::string IdentityRespText(const IdentityRespInfos& reply) {
  IdentityRespInfos shown = reply;
  shown.Token.clear();
  vyx::Result<std::string> text = json::TryEncode(shown);
  return text.ok() ? text.value() : std::string("{}");
}

model::CloudNodeInfos NodeIdentities(const CloudNodeInfoRes& reply) {
  model::CloudNodeInfos out;
  out.Main.CurrentNodeIdentity = reply.Data.Main.CurrentNodeIdentity;
  if (reply.Data.Slave && !reply.Data.Slave->empty()) {
    out.Slave.emplace();
    for (const NodeInfo& n : *reply.Data.Slave) out.Slave->push_back({n.CurrentNodeIdentity, ""});
  }
  return out;
}

}  // namespace pylora::cloud

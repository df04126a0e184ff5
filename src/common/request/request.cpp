#include "common/request/request.h"

#include <fmt/format.h>

#include "common/model/appid.h"
#include "vyxcbb/vyxcore/core.h"

namespace pylora {

namespace {

// The server's envelope, members in key order.
struct Envelope {
  uint32_t code = 0;
  json::RawMessage data;
  std::string message;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("code", &Envelope::code), json::Field("data", &Envelope::data),
                        json::Field("message", &Envelope::message));
  }
};

constexpr std::string_view kScheme = "http://";

}  // namespace

std::string RequestAddress(std::string_view url) {
  if (url.size() >= kScheme.size() && url.substr(0, kScheme.size()) == kScheme) return std::string(url);
  return std::string(kScheme) + std::string(url);
}

vyx::Result<std::string> HTTPContext::Request() const {
  std::string address = RequestAddress(URL);
  if (vyx::Error e = CheckDeviceRequest(Method, address)) {
    return OrvikErr(InternalErr, "SendHTTPRequest NewRequest failed: ", e);
  }
  vyx::Result<std::string> appId = model::GetAPPID();
  if (!appId.ok()) return OrvikErr(InternalErr, "SendHTTPRequest get datacenter appid failed");

  HeaderList headers{{"Content-Type", ContentType}, {"Application-Id", appId.value()}, {"Need-Report-All", NeedReportAll}};
  vyx::Result<DeviceHttpResponse> answer = SharedDeviceHttpClient().Send(Method, address, std::move(headers), Data, Timeout);
  if (!answer.ok()) {
    // A failure after the answer's head came is one of reading the body.
    if (answer.value().status != 0) return OrvikErr(InternalErr, "SendHTTPRequest read all response data failed: ", answer.error());
    return OrvikErr(InternalErr, "SendHTTPRequest do request failed: ", answer.error());
  }

  // The status is not looked at: a device answers errors in the envelope.
  HTTPResponseData envelope;
  if (vyx::Error e = json::DecodeFirst(answer.value().body, &envelope)) {
    return OrvikErr(AnalysisFailed, "json Unmarshal", e);
  }
  if (envelope.Code != 0) {
    return OrvikErr(static_cast<ErrCodeType>(static_cast<uint32_t>(envelope.Code)), "httpResponseData.Code",
                    envelope.Message);
  }
  if (envelope.Data.text.empty()) return std::string("null");
  vyx::Result<std::string> data = json::Reencode(envelope.Data.text, json::NumberForm::kKeepText);
  if (!data.ok()) return OrvikErr(AnalysisFailed, "json Marshal", envelope.Message);
  return std::move(data.value());
}

vyx::Result<ResolvedResponse> ResolveResponse(const DeviceHttpResponse& response) {
  HTTPResponseData envelope;
  if (vyx::Error e = json::Decode(response.body, &envelope)) return e;
  ResolvedResponse out;
  out.code = envelope.Code;
  if (envelope.Data.text.empty()) {
    out.data = "null";
  } else {
    vyx::Result<std::string> data = json::Reencode(envelope.Data.text, json::NumberForm::kFloat64);
    if (!data.ok()) return data.error();
    out.data = std::move(data.value());
  }
  return out;
}

namespace request_detail {

vyx::Error WriteEnvelope(web::Ctx& ctx, ErrCodeType code, const json::RawMessage& data, const vyx::Error& err) {
  Envelope envelope{code, data, err ? err.Text() : std::string("Success")};
  vyx::Result<std::string> text = json::TryEncode(envelope);
  if (!text.ok()) return OrvikErr(ResponseErr, text.error());
  return ctx.SendJson(std::move(text.value()));
}

}  // namespace request_detail

vyx::HandleResult WarpFastMessage(ErrCodeType code, std::any data, const vyx::Error& err) {
  vyx::FastMessagePtr reply = vyx::AllocMessage();
  reply->SetCode(code);
  reply->SetData(std::move(data));
  return vyx::HandleResult(vyx::MessagePtr(std::move(reply)), err);
}

}  // namespace pylora

#include "common/request/request.h"

#include <fmt/format.h>

#include "common/model/appid.h"
#include "common/request/async_device_client.h"
#include "common/request/device_exchange.h"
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
}  // namespace pylora

namespace pylora::request_view {
// A JSON value as a view into the text being read.
struct RawView {
  std::string_view text;
};
}  // namespace pylora::request_view

template <>
struct pylora::json::Codec<pylora::request_view::RawView> {
  static bool Read(detail::Parser& p, request_view::RawView* out) { return p.CaptureValue(&out->text); }
  static void Write(detail::Writer& w, const request_view::RawView& v) { w.RawJson(v.text); }
  static std::string TypeName() { return "raw JSON"; }
};

namespace pylora {
namespace {

using request_view::RawView;

// The device's envelope with its data left where it lies.
struct EnvelopeView {
  int64_t Code = 0;
  std::string Message;
  RawView Data;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("code", &EnvelopeView::Code), json::Field("message", &EnvelopeView::Message),
                        json::Field("data", &EnvelopeView::Data));
  }
};

}  // namespace

std::string RequestAddress(std::string_view url) {
  if (url.size() >= kScheme.size() && url.substr(0, kScheme.size()) == kScheme) return std::string(url);
  return std::string(kScheme) + std::string(url);
}

namespace {

// The device client's request for `request`, or Request's coded error 3.
vyx::Result<DeviceHttpRequest> BuildDeviceRequest(const HTTPContext& request) {
  std::string address = RequestAddress(request.URL);
  if (vyx::Error e = CheckDeviceRequest(request.Method, address)) {
    return OrvikErr(InternalErr, "SendHTTPRequest NewRequest failed: ", e);
  }
  vyx::Result<std::string> appId = model::GetAPPID();
  if (!appId.ok()) return OrvikErr(InternalErr, "SendHTTPRequest get datacenter appid failed");

  HeaderList headers{{"Content-Type", request.ContentType},
                     {"Application-Id", appId.value()},
                     {"Need-Report-All", request.NeedReportAll}};
  DeviceHttpRequest call;
  call.method = request.Method;
  call.url = std::move(address);
  call.headers = std::move(headers);
  call.body = request.Data;
  if (!request.Data) call.borrowedBody = request.BorrowedData;
  call.timeout = request.Timeout;
  call.answerLimit = request.AnswerLimit;
  return call;
}

// A failed exchange as Request's coded error 3.
vyx::Error ExchangeFailed(const vyx::Result<DeviceHttpResponse>& answer) {
  // A failure after the answer's head came is one of reading the body.
  if (answer.value().status != 0) return OrvikErr(InternalErr, "SendHTTPRequest read all response data failed: ", answer.error());
  return OrvikErr(InternalErr, "SendHTTPRequest do request failed: ", answer.error());
}

vyx::Result<std::string> ReadData(std::string_view body);

}  // namespace

vyx::Result<DeviceHttpResponse> SendDeviceRequest(const HTTPContext& request) {
  vyx::Result<DeviceHttpRequest> call = BuildDeviceRequest(request);
  if (!call.ok()) return call.error();
  vyx::Result<DeviceHttpResponse> answer = SharedDeviceHttpClient().Do(std::move(call.value()));
  if (!answer.ok()) return ExchangeFailed(answer);
  return answer;
}

namespace {
// The envelope read, or Request's coded error for it.
vyx::Error ReadEnvelope(std::string_view body, EnvelopeView* envelope) {
  // The status is not looked at: a device answers errors in the envelope.
  if (vyx::Error e = json::DecodeFirst(body, envelope)) return OrvikErr(AnalysisFailed, "json Unmarshal", e);
  if (envelope->Code != 0) {
    return OrvikErr(static_cast<ErrCodeType>(static_cast<uint32_t>(envelope->Code)), "httpResponseData.Code",
                    envelope->Message);
  }
  if (envelope->Data.text.empty()) envelope->Data.text = "null";
  return {};
}
}  // namespace

vyx::Result<std::string_view> EnvelopeDataView(std::string_view body) {
  EnvelopeView envelope;
  if (vyx::Error e = ReadEnvelope(body, &envelope)) return e;
  return envelope.Data.text;
}

namespace {

vyx::Result<std::string> ReadData(std::string_view body) {
  EnvelopeView envelope;
  if (vyx::Error e = ReadEnvelope(body, &envelope)) return e;
  if (envelope.Data.text == "null") return std::string("null");
  vyx::Result<std::string> data = json::Reencode(envelope.Data.text, json::NumberForm::kKeepText);
  if (!data.ok()) return OrvikErr(AnalysisFailed, "json Marshal", envelope.Message);
  return std::move(data.value());
}

}  // namespace

vyx::Result<std::string> HTTPContext::Request() const {
  vyx::Result<DeviceHttpResponse> answer = SendDeviceRequest(*this);
  if (!answer.ok()) return answer.error();
  return ReadData(answer.value().body);
}

void HTTPContext::RequestAsync(boost::asio::io_context& io, std::function<void(vyx::Result<std::string>)> done) const {
  RequestAsync(io, nullptr, std::move(done));
}

void HTTPContext::RequestAsync(boost::asio::io_context& io, Handoff decodeOn,
                               std::function<void(vyx::Result<std::string>)> done) const {
  vyx::Result<DeviceHttpRequest> call = BuildDeviceRequest(*this);
  if (!call.ok()) {
    done(call.error());
    return;
  }
  // The whole body is held: AnswerLimit caps it, as the blocking client's.
  const uint64_t holdUpTo = AnswerLimit > 0 ? AnswerLimit : UINT64_MAX;
  SharedAsyncDeviceHttpClient().Start(
      io, std::move(call.value()), holdUpTo,
      [decodeOn = std::move(decodeOn), done = std::move(done)](
          vyx::Error e, const std::shared_ptr<AsyncDeviceExchange>& exchange) mutable {
        vyx::Result<DeviceHttpResponse> answer = std::move(exchange->Answer());
        if (e) answer = vyx::Result<DeviceHttpResponse>(std::move(answer.value()), e);
        auto finish = [answer = std::move(answer), done = std::move(done)]() mutable {
          if (!answer.ok()) {
            done(ExchangeFailed(answer));
            return;
          }
          done(ReadData(answer.value().body));
        };
        if (decodeOn) {
          decodeOn(std::move(finish));
        } else {
          finish();
        }
      });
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

EnvelopeText MakeEnvelope(ErrCodeType code, const json::RawMessage& data, const vyx::Error& err) {
  Envelope envelope{code, data, err ? err.Text() : std::string("Success")};
  vyx::Result<std::string> text = json::TryEncode(envelope);
  if (text.ok()) return {std::move(text.value()), {}};
  // Raw data that is no JSON: the envelope says so instead.
  vyx::Error failed = OrvikErr(ResponseErr, text.error());
  Envelope fallback{ResponseErr, {}, failed.Text()};
  return {json::Encode(fallback), failed};
}

vyx::HandleResult WarpFastMessage(ErrCodeType code, std::any data, const vyx::Error& err) {
  vyx::FastMessagePtr reply = vyx::AllocMessage();
  reply->SetCode(code);
  reply->SetData(std::move(data));
  return vyx::HandleResult(vyx::MessagePtr(std::move(reply)), err);
}

}  // namespace pylora

// Requests to a device's HTTP API and the JSON envelope {"code", "message",
// "data"} in both directions: reading a device's answer, writing the server's
// own answer and the reply of a command handler (routes answer with it
// through plugin/protocolhandler/http/web/reply.h).
#pragma once

#include <any>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/json/json.h"
#include "common/model/orvik_error.h"
#include "common/request/device_http_client.h"
#include "vyxcbb/vyxapi/message.h"

namespace boost::asio {
class io_context;
}

namespace pylora {

// One outgoing request to a device, filled by the caller.
struct HTTPContext {
  // The device key and the API path ("192.168.0.10:8001/api/v1/..."), with
  // or without a leading "http://".
  std::string URL;
  std::string Method;
  std::string ContentType;
  std::string NeedReportAll;
  std::optional<std::string> Data;  // none: no body
  // Bounds the whole exchange; 0 means no limit.
  std::chrono::nanoseconds Timeout{0};
  // The largest answer read (kSmallAnswerLimit for probes and small
  // records); 0: the device client's limit.
  uint64_t AnswerLimit = 0;
  // Used when Data is none: a body the caller keeps alive until Request
  // returns, sent without a copy.
  std::optional<std::string_view> BorrowedData = std::nullopt;

  // The answer's "data" re-encoded (numbers keep the device's text), or a
  // coded error: 3 when the request could not be built, sent or read, 4 when
  // the answer is no envelope, the device's own code when the envelope says so.
  vyx::Result<std::string> Request() const;
  // The same without blocking: the exchange runs on `io` with the
  // asynchronous device client and `done` gets Request's result there.
  void RequestAsync(boost::asio::io_context& io, std::function<void(vyx::Result<std::string>)> done) const;
  // Runs a job off the event loop (on a worker pool).
  using Handoff = std::function<void(std::function<void()>)>;
  // The same, with the answer read and `done` called in a job handed to
  // `decodeOn` once the exchange is over: only the wait stays on `io`.
  void RequestAsync(boost::asio::io_context& io, Handoff decodeOn,
                    std::function<void(vyx::Result<std::string>)> done) const;
};

// The address a request goes to: a URL that begins with "http://" as it is,
// any other with "http://" in front.
std::string RequestAddress(std::string_view url);

// The envelope as a device writes it.
struct HTTPResponseData {
  int64_t Code = 0;
  std::string Message;
  json::RawMessage Data;
  bool operator==(const HTTPResponseData&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("code", &HTTPResponseData::Code), json::Field("message", &HTTPResponseData::Message),
                        json::Field("data", &HTTPResponseData::Data));
  }
};

struct ResolvedResponse {
  int64_t code = 0;
  std::string data;
};

// Reads an answer the caller received itself: exactly one JSON value, numbers
// of "data" as 64-bit floats. Neither the status nor the code is judged.
vyx::Result<ResolvedResponse> ResolveResponse(const DeviceHttpResponse& response);

// The envelope's text {"code", "data", "message"}: "Success" without an
// error, else the error's text; the code as given. Data that cannot be
// encoded gives, in its place, the envelope of code 19 with the encoder's
// text, and that error.
struct EnvelopeText {
  std::string text;
  vyx::Error encodeError;
};
EnvelopeText MakeEnvelope(ErrCodeType code, const json::RawMessage& data, const vyx::Error& err);
// The same for data of any kind; the encoding failure of `data` also ends
// in the envelope of code 19.
template <class T>
EnvelopeText MakeEnvelopeOf(ErrCodeType code, const T& data, const vyx::Error& err = {}) {
  if constexpr (std::is_same_v<T, std::nullptr_t>) {
    return MakeEnvelope(code, json::RawMessage{}, err);
  } else if constexpr (std::is_same_v<T, json::RawMessage>) {
    return MakeEnvelope(code, data, err);
  } else {
    vyx::Result<std::string> text = json::TryEncode(data);
    if (!text.ok()) {
      vyx::Error failed = OrvikErr(ResponseErr, text.error());
      EnvelopeText out = MakeEnvelope(ResponseErr, json::RawMessage{}, failed);
      out.encodeError = std::move(failed);
      return out;
    }
    return MakeEnvelope(code, json::RawMessage{std::move(text.value())}, err);
  }
}

// The reply of a command handler: a pooled message with the code and data,
// and the error unchanged.
vyx::HandleResult WarpFastMessage(ErrCodeType code, std::any data, const vyx::Error& err = {});

}  // namespace pylora

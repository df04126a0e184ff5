#include "plugin/servicehandler/screen/diagnostics/fan_out.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "common/request/device_exchange.h"
#include "common/request/request.h"
#include "plugin/servicehandler/screen/diagnostics/origin_point.h"
#include "vyxcbb/vyxcore/bounded_tasks.h"

namespace pylora::diagnostics {

namespace {

std::vector<std::string> UniqueKeys(const std::vector<std::string>& keys) {
  std::vector<std::string> unique;
  std::set<std::string> seen;
  for (const std::string& k : keys) {
    if (seen.insert(k).second) unique.push_back(k);
  }
  return unique;
}

// A line on the standard output, whole.
void PrintLine(const std::string& text) {
  std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

FanOutResult DoRequest(const std::string& method, const std::string& path, const std::vector<std::string>& keys,
                       const std::string& body, const FanOutOptions& options, const vyx::LoggerPtr& log) {
  std::vector<std::string> unique = UniqueKeys(keys);
  std::vector<vyx::Result<std::string>> answers(unique.size());
  vyx::ForEachBounded(unique.size(), options.limit, [&](size_t i) {
    HTTPContext request;
    request.URL = "http://" + unique[i] + path;
    request.Method = method;
    request.ContentType = "application/json";
    if (!body.empty()) request.Data = body;
    request.Timeout = options.timeout;
    try {
      answers[i] = request.Request();
    } catch (...) {
      answers[i] = OrvikErr(InternalErr, vyx::PanicValue(std::current_exception()));
    }
    if (!answers[i].ok()) log->Error("doRequest request {} failed: {}", path, answers[i].error());
  });
  FanOutResult out;
  for (size_t i = 0; i < unique.size(); ++i) {
    if (answers[i].ok()) {
      out.replies[unique[i]] = std::move(answers[i].value());
    } else {
      out.errors[unique[i]] = answers[i].error();
    }
  }
  return out;
}

FanOutResult DoRequestEach(const std::string& method, const std::string& path, const std::vector<std::string>& keys,
                           const std::string& body, const FanOutOptions& options, const vyx::LoggerPtr& log,
                           const ReplySink& sink) {
  std::vector<std::string> unique = UniqueKeys(keys);
  std::vector<std::optional<vyx::Error>> failures(unique.size());
  vyx::ForEachBounded(unique.size(), options.limit, [&](size_t i) {
    HTTPContext request;
    request.URL = "http://" + unique[i] + path;
    request.Method = method;
    request.ContentType = "application/json";
    if (!body.empty()) request.Data = body;
    request.Timeout = options.timeout;
    try {
      vyx::Result<DeviceHttpResponse> answer = SendDeviceRequest(request);
      vyx::Result<std::string_view> data =
          answer.ok() ? EnvelopeDataView(answer.value().body) : vyx::Result<std::string_view>(answer.error());
      if (data.ok()) {
        sink(unique[i], data.value());
      } else {
        failures[i] = data.error();
      }
    } catch (...) {
      failures[i] = OrvikErr(InternalErr, vyx::PanicValue(std::current_exception()));
    }
    if (failures[i]) log->Error("doRequest request {} failed: {}", path, *failures[i]);
  });
  FanOutResult out;
  for (size_t i = 0; i < unique.size(); ++i) {
    if (failures[i]) out.errors[unique[i]] = std::move(*failures[i]);
  }
  return out;
}

FanOutResult DoFormRequest(const std::string& method, const std::string& path, const std::vector<std::string>& keys,
                           const std::map<std::string, std::string>& fields,
                           const std::map<std::string, std::string>& files, const vyx::Result<std::string>& appId,
                           const FanOutOptions& options, const vyx::LoggerPtr& log) {
  FanOutResult out;
  if (!appId.ok()) {
    log->Error("GetAPPID fail:{}", appId.error());
    out.errors["127.0.0.1"] = OrvikErr(InternalErr, "GetAPPID fail", appId.error().Text());
    return out;
  }
  std::vector<std::string> unique = UniqueKeys(keys);
  // Per device: its reply data or its coded error; neither when the request
  // never went out.
  std::vector<std::optional<std::string>> replies(unique.size());
  std::vector<std::optional<vyx::Error>> failures(unique.size());
  auto send = [&](size_t i) {
    const std::string& key = unique[i];
    DeviceHttpRequest request;
    try {
      request.method = method;
      request.url = "http://" + key + path;
      if (vyx::Error e = CheckDeviceRequest(request.method, request.url)) {
        PrintLine(fmt::format("Error creating request: {}", e));
        return;
      }
      const std::string boundary = RandomBoundary();
      auto file = files.find(key);
      const std::string* bytes = file != files.end() && !file->second.empty() ? &file->second : nullptr;
      request.body = BuildMultipartBody(boundary, fields, bytes);
      request.headers = {{"Content-Type", "multipart/form-data; boundary=" + boundary},
                         {"Application-Id", appId.value()}};
      request.timeout = options.timeout;
    } catch (const std::exception& e) {
      PrintLine(fmt::format("Error copying file content: {}", e.what()));
      return;
    }
    vyx::Result<DeviceHttpResponse> answer = SharedDeviceHttpClient().Do(std::move(request));
    if (!answer.ok() && answer.value().status == 0) {
      PrintLine(fmt::format("Error sending request: {}", answer.error()));
      return;
    }
    if (!answer.ok()) {
      // The answer's head came but not its whole body.
      log->Error("doRequest request {} failed: {}", path, answer.error());
      failures[i] = OrvikErr(InternalErr, answer.error().Text());
      return;
    }
    HTTPResponseData envelope;
    if (vyx::Error e = json::Decode(answer.value().body, &envelope)) {
      std::string text = fmt::format("doRequest request {} failed: {}", path, e);
      log->Error("{}", text);
      failures[i] = OrvikErr(AnalysisFailed, text);
      return;
    }
    replies[i] = std::move(envelope.Data.text);
  };
  vyx::ForEachBounded(unique.size(), options.limit, [&](size_t i) {
    try {
      send(i);
    } catch (...) {
      log->Error("doRequest request {} failed: {}", path, vyx::PanicValue(std::current_exception()));
      failures[i] = OrvikErr(InternalErr, vyx::PanicValue(std::current_exception()));
    }
  });
  for (size_t i = 0; i < unique.size(); ++i) {
    if (replies[i]) out.replies[unique[i]] = std::move(*replies[i]);
    if (failures[i]) out.errors[unique[i]] = std::move(*failures[i]);
  }
  return out;
}

}  // namespace pylora::diagnostics

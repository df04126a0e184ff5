#include "support/devicesim/origin_point_api.h"

#include <mutex>

#include <fmt/format.h>

namespace devicesim {

struct SimOriginPointApi::State {
  mutable std::mutex mu;
  bool exist = true;
  int64_t size = 1;
  int64_t statusCode = 0;
  std::vector<std::string> statusTargets;
  int64_t updateCode = 0;
  std::vector<std::string> updates;
  int64_t exportCode = 0;
  // The export answer, built once per snapshot: a large one is only copied.
  std::shared_ptr<const std::string> exportAnswer;
  std::vector<std::string> exportTargets;
  int64_t restoreCode = 0;
  std::optional<std::string> restoreAnswer;
  std::vector<RestoreUpload> restores;
  std::string compareData = "{}";
  int64_t compareCode = 0;
  std::optional<std::string> compareAnswer;
  std::vector<RestoreUpload> compares;
};

namespace {
std::string EnvelopeText(int64_t code, std::string_view data) {
  return fmt::format(R"({{"code":{},"message":"{}","data":{}}})", code, code == 0 ? "Success" : "failed", data);
}
}  // namespace

SimOriginPointApi::SimOriginPointApi(SimDevice& device) : state_(std::make_shared<State>()) {
  state_->exportAnswer = std::make_shared<const std::string>(EnvelopeText(0, R"({"file":""})"));
  std::weak_ptr<State> weak = state_;
  device.Handle("GET", kOriginPointStatusPath, [weak](const RecordedRequest& r) {
    auto s = weak.lock();
    if (!s) return Answer::Envelope(3, "gone");
    std::lock_guard lock(s->mu);
    s->statusTargets.push_back(r.target);
    return Answer::Json(EnvelopeText(s->statusCode, fmt::format(R"({{"exist":{},"size":{}}})", s->exist, s->size)));
  });
  device.Handle(
      "POST", kOriginPointUpdatePath,
      [weak](const RecordedRequest& r) {
        auto s = weak.lock();
        if (!s) return Answer::Envelope(3, "gone");
        std::lock_guard lock(s->mu);
        s->updates.push_back(r.body);
        return Answer::Json(EnvelopeText(s->updateCode, "null"));
      },
      true);
  device.Handle("GET", kOriginPointExportPath, [weak](const RecordedRequest& r) {
    auto s = weak.lock();
    if (!s) return Answer::Envelope(3, "gone");
    std::shared_ptr<const std::string> answer;
    int64_t code = 0;
    {
      std::lock_guard lock(s->mu);
      s->exportTargets.push_back(r.target);
      answer = s->exportAnswer;
      code = s->exportCode;
    }
    if (code != 0) return Answer::Json(EnvelopeText(code, "null"));
    return Answer::Json(*answer);
  });
  device.Handle(
      "POST", kOriginPointRestorePath,
      [weak](const RecordedRequest& r) {
        auto s = weak.lock();
        if (!s) return Answer::Envelope(3, "gone");
        RestoreUpload upload = ParseUpload(r.Header("Content-Type").value_or(""), r.body);
        upload.appId = r.Header("Application-Id").value_or("");
        std::lock_guard lock(s->mu);
        s->restores.push_back(std::move(upload));
        if (s->restoreAnswer) return Answer::Json(*s->restoreAnswer);
        return Answer::Json(EnvelopeText(s->restoreCode, "null"));
      },
      true);
  device.Handle(
      "POST", kOriginPointComparePath,
      [weak](const RecordedRequest& r) {
        auto s = weak.lock();
        if (!s) return Answer::Envelope(3, "gone");
        RestoreUpload upload = ParseUpload(r.Header("Content-Type").value_or(""), r.body);
        upload.appId = r.Header("Application-Id").value_or("");
        std::lock_guard lock(s->mu);
        s->compares.push_back(std::move(upload));
        if (s->compareAnswer) return Answer::Json(*s->compareAnswer);
        return Answer::Json(EnvelopeText(s->compareCode, s->compareData));
      },
      true);
}

void SimOriginPointApi::SetStatus(bool exist, int64_t size, int64_t code) {
  std::lock_guard lock(state_->mu);
  state_->exist = exist;
  state_->size = size;
  state_->statusCode = code;
}

std::vector<std::string> SimOriginPointApi::StatusTargets() const {
  std::lock_guard lock(state_->mu);
  return state_->statusTargets;
}

void SimOriginPointApi::SetUpdateCode(int64_t code) {
  std::lock_guard lock(state_->mu);
  state_->updateCode = code;
}

std::vector<std::string> SimOriginPointApi::UpdateBodies() const {
  std::lock_guard lock(state_->mu);
  return state_->updates;
}

void SimOriginPointApi::SetSnapshot(const std::string& bytes) {
  SetExportData(fmt::format(R"({{"file":"{}"}})", Base64(bytes)));
}

void SimOriginPointApi::SetExportData(std::string data) {
  auto answer = std::make_shared<const std::string>(EnvelopeText(0, data));
  std::lock_guard lock(state_->mu);
  state_->exportAnswer = std::move(answer);
}

void SimOriginPointApi::SetExportCode(int64_t code) {
  std::lock_guard lock(state_->mu);
  state_->exportCode = code;
}

std::vector<std::string> SimOriginPointApi::ExportTargets() const {
  std::lock_guard lock(state_->mu);
  return state_->exportTargets;
}

void SimOriginPointApi::SetRestoreCode(int64_t code) {
  std::lock_guard lock(state_->mu);
  state_->restoreCode = code;
}

void SimOriginPointApi::SetRestoreAnswer(std::string body) {
  std::lock_guard lock(state_->mu);
  state_->restoreAnswer = std::move(body);
}

std::vector<RestoreUpload> SimOriginPointApi::Restores() const {
  std::lock_guard lock(state_->mu);
  return state_->restores;
}

void SimOriginPointApi::SetCompareData(std::string data, int64_t code) {
  std::lock_guard lock(state_->mu);
  state_->compareData = std::move(data);
  state_->compareCode = code;
  state_->compareAnswer.reset();
}

void SimOriginPointApi::SetCompareAnswer(std::string body) {
  std::lock_guard lock(state_->mu);
  state_->compareAnswer = std::move(body);
}

std::vector<RestoreUpload> SimOriginPointApi::Compares() const {
  std::lock_guard lock(state_->mu);
  return state_->compares;
}

std::string SimOriginPointApi::Base64(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint8_t(bytes[i + 2]);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
  }
  if (bytes.size() - i == 1) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (bytes.size() - i == 2) {
    uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

namespace {
// The value of a `name="..."` parameter of a header line, unescaped.
std::optional<std::string> Param(std::string_view line, std::string_view name) {
  std::string key = std::string(name) + "=\"";
  size_t at = 0;
  while ((at = line.find(key, at)) != std::string_view::npos) {
    if (at == 0 || line[at - 1] == ' ' || line[at - 1] == ';') break;
    ++at;
  }
  if (at == std::string_view::npos) return std::nullopt;
  std::string out;
  for (size_t i = at + key.size(); i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      out.push_back(line[++i]);
    } else if (line[i] == '"') {
      return out;
    } else {
      out.push_back(line[i]);
    }
  }
  return std::nullopt;
}
}  // namespace

RestoreUpload SimOriginPointApi::ParseUpload(const std::string& contentType, const std::string& body) {
  RestoreUpload out;
  out.contentType = contentType;
  const std::string prefix = "multipart/form-data; boundary=";
  if (contentType.rfind(prefix, 0) != 0) return out;
  const std::string boundary = contentType.substr(prefix.size());
  const std::string first = "--" + boundary + "\r\n";
  const std::string next = "\r\n--" + boundary;
  if (body.rfind(first, 0) != 0) return out;
  size_t at = first.size();
  for (;;) {
    size_t headEnd = body.find("\r\n\r\n", at);
    if (headEnd == std::string::npos) return out;
    std::string_view head(body.data() + at, headEnd - at);
    size_t end = body.find(next, headEnd + 4);
    if (end == std::string::npos) return out;
    std::string content = body.substr(headEnd + 4, end - headEnd - 4);
    std::optional<std::string> name, fileName;
    std::string type;
    size_t lineAt = 0;
    while (lineAt <= head.size()) {
      size_t lineEnd = head.find("\r\n", lineAt);
      if (lineEnd == std::string_view::npos) lineEnd = head.size();
      std::string_view line = head.substr(lineAt, lineEnd - lineAt);
      if (line.rfind("Content-Disposition: form-data;", 0) == 0) {
        name = Param(line, "name");
        fileName = Param(line, "filename");
      } else if (line.rfind("Content-Type: ", 0) == 0) {
        type = std::string(line.substr(14));
      }
      lineAt = lineEnd + 2;
    }
    if (!name) return out;
    if (fileName) {
      if (*name == "file") {
        out.file = std::move(content);
        out.fileName = *fileName;
        out.fileType = type;
      }
    } else {
      out.fields[*name] = std::move(content);
    }
    at = end + next.size();
    if (body.compare(at, 4, "--\r\n") == 0 && at + 4 == body.size()) {
      out.wellFormed = true;
      return out;
    }
    if (body.compare(at, 2, "\r\n") != 0) return out;
    at += 2;
  }
}

}  // namespace devicesim

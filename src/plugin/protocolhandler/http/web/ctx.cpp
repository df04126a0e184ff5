#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "plugin/protocolhandler/http/web/router.h"
#include "plugin/protocolhandler/http/web/web_server.h"

namespace pylora::web {

namespace {

char Lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

std::string_view Trim(std::string_view s) noexcept {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

int HexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Percent-decoding as for forms and queries: "+" is a blank.
std::string DecodeComponent(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

template <class F>
void ForEachPair(std::string_view text, F&& f) {
  while (!text.empty()) {
    size_t amp = text.find('&');
    std::string_view part = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (part.empty()) continue;
    size_t eq = part.find('=');
    std::string_view key = part.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
    if (!f(key, value)) return;
  }
}

// A parameter of a header value such as `multipart/form-data; boundary=xyz`.
std::string HeaderParam(std::string_view value, std::string_view name) {
  size_t pos = value.find(';');
  while (pos != std::string_view::npos) {
    value.remove_prefix(pos + 1);
    size_t next = value.find(';');
    std::string_view part = Trim(value.substr(0, next));
    size_t eq = part.find('=');
    if (eq != std::string_view::npos && EqualsIgnoreCase(Trim(part.substr(0, eq)), name)) {
      std::string_view v = Trim(part.substr(eq + 1));
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return std::string(v);
    }
    pos = next;
  }
  return {};
}

vyx::Result<FormData> ParseMultipart(std::string_view body, std::string_view boundary) {
  if (boundary.empty()) return vyx::Error::New("multipart body without boundary");
  const std::string delim = "--" + std::string(boundary);
  FormData form;
  size_t pos = body.find(delim);
  if (pos == std::string_view::npos) return vyx::Error::New("multipart boundary not found");
  for (;;) {
    pos += delim.size();
    if (body.substr(pos, 2) == "--") return form;  // closing delimiter
    if (body.substr(pos, 2) != "\r\n") return vyx::Error::New("malformed multipart body");
    pos += 2;
    size_t headEnd = body.find("\r\n\r\n", pos);
    if (headEnd == std::string_view::npos) return vyx::Error::New("malformed multipart part");
    std::string_view head = body.substr(pos, headEnd - pos);
    size_t dataStart = headEnd + 4;
    size_t next = body.find("\r\n" + delim, dataStart);
    if (next == std::string_view::npos) return vyx::Error::New("unterminated multipart body");
    std::string_view data = body.substr(dataStart, next - dataStart);

    std::string name, fileName, contentType;
    bool hasFileName = false;
    while (!head.empty()) {
      size_t eol = head.find("\r\n");
      std::string_view line = head.substr(0, eol);
      head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view key = Trim(line.substr(0, colon));
      std::string_view value = Trim(line.substr(colon + 1));
      if (EqualsIgnoreCase(key, "Content-Disposition")) {
        name = HeaderParam(value, "name");
        hasFileName = value.find("filename=") != std::string_view::npos;
        fileName = HeaderParam(value, "filename");
      } else if (EqualsIgnoreCase(key, "Content-Type")) {
        contentType = std::string(value);
      }
    }
    if (hasFileName) {
      form.files.push_back(FormFile{std::move(name), std::move(fileName), std::move(contentType), std::string(data)});
    } else {
      form.values.emplace_back(std::move(name), std::string(data));
    }
    pos = next + 2;
  }
}

}  // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// ---- Headers ----------------------------------------------------------------

std::string_view Headers::Get(std::string_view name) const noexcept {
  for (const auto& f : fields_) {
    if (EqualsIgnoreCase(f.first, name)) return f.second;
  }
  return {};
}

bool Headers::Has(std::string_view name) const noexcept {
  return std::any_of(fields_.begin(), fields_.end(), [&](const Field& f) { return EqualsIgnoreCase(f.first, name); });
}

void Headers::Set(std::string_view name, std::string_view value) {
  auto it = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return EqualsIgnoreCase(f.first, name); });
  if (it == fields_.end()) {
    fields_.emplace_back(std::string(name), std::string(value));
    return;
  }
  it->second.assign(value);
  auto rest = std::remove_if(it + 1, fields_.end(), [&](const Field& f) { return EqualsIgnoreCase(f.first, name); });
  fields_.erase(rest, fields_.end());
}

void Headers::Add(std::string_view name, std::string_view value) { fields_.emplace_back(std::string(name), std::string(value)); }

void Headers::Del(std::string_view name) {
  auto rest = std::remove_if(fields_.begin(), fields_.end(), [&](const Field& f) { return EqualsIgnoreCase(f.first, name); });
  fields_.erase(rest, fields_.end());
}

void Headers::AppendValue(std::string_view name, std::string_view value) {
  for (auto& f : fields_) {
    if (!EqualsIgnoreCase(f.first, name)) continue;
    std::string_view list = f.second;
    while (!list.empty()) {
      size_t comma = list.find(',');
      if (EqualsIgnoreCase(Trim(list.substr(0, comma)), value)) return;
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    if (Trim(f.second).empty()) {
      f.second.assign(value);
    } else {
      f.second.append(", ").append(value);
    }
    return;
  }
  Add(name, value);
}

// ---- FormData -----------------------------------------------------------------

std::string FormData::Value(std::string_view key) const {
  for (const auto& [k, v] : values) {
    if (k == key) return v;
  }
  return {};
}

const FormFile* FormData::File(std::string_view field) const {
  for (const auto& f : files) {
    if (f.field == field) return &f;
  }
  return nullptr;
}

// ---- Ctx ------------------------------------------------------------------------

Ctx::Ctx() = default;
Ctx::~Ctx() {
  // A spliced body's descriptor is the engine's once given: never left open.
  if (std::unique_ptr<SplicedAnswer> dropped = std::move(splicedSource_)) {
    if (dropped->fd >= 0) ::close(dropped->fd);
    if (dropped->done) dropped->done(vyx::Error::New("the answer was dropped before its body went"));
  }
}

std::string_view Ctx::QueryString() const noexcept {
  size_t q = url_.find('?');
  if (q == std::string::npos) return {};
  std::string_view s(url_);
  s.remove_prefix(q + 1);
  return s.substr(0, s.find('#'));
}

std::string Ctx::Query(std::string_view key, std::string_view def) const {
  std::string result(def);
  ForEachPair(QueryString(), [&](std::string_view k, std::string_view v) {
    if (DecodeComponent(k) != key) return true;
    result = DecodeComponent(v);
    return false;
  });
  return result;
}

std::vector<std::pair<std::string, std::string>> Ctx::Queries() const {
  std::vector<std::pair<std::string, std::string>> out;
  ForEachPair(QueryString(), [&](std::string_view k, std::string_view v) {
    out.emplace_back(DecodeComponent(k), DecodeComponent(v));
    return true;
  });
  return out;
}

std::string_view Ctx::Get(std::string_view name, std::string_view def) const noexcept {
  for (const auto& f : reqHeaders_.Fields()) {
    if (EqualsIgnoreCase(f.first, name)) return f.second;
  }
  return def;
}

std::string Ctx::MediaType() const {
  std::string_view ct = ContentType();
  return ToLower(Trim(ct.substr(0, ct.find(';'))));
}

vyx::Result<std::string_view> Ctx::Body() const {
  if (bodySource_) ReadWholeBody();
  if (bodyCut_ == 503) return ErrBodyBudget;
  if (bodyCut_ != 0) return ErrBodyCorrupt;
  const std::string_view encodings = Get("Content-Encoding");
  // An empty body has nothing to decode, whatever its coding says.
  if (encodings.empty() || body_.empty()) return std::string_view(body_);
  if (!decoded_) {
    decoded_ = std::make_unique<detail::DecodedBody>();
    detail::DecodeContentEncoding(encodings, body_, bodyLimit_ > 0 ? bodyLimit_ : body_.size() * 1024, *decoded_);
  }
  switch (decoded_->status) {
    case 0: return std::string_view(decoded_->identity ? body_ : decoded_->text);
    case 413: return ErrBodyTooLarge;
    case 415: return ErrBodyEncoding;
    case 503: return ErrBodyBudget;
    default: return ErrBodyCorrupt;
  }
}

int Ctx::StatusCode() const noexcept {
  if (bodyCut_ != 0) return bodyCut_;
  return decoded_ && decoded_->status != 0 ? decoded_->status : status_;
}

void Ctx::ReadWholeBody() const {
  const std::unique_ptr<BodySource> source = std::move(bodySource_);
  body_.clear();
  if (!bodyShare_) bodyShare_ = std::make_unique<detail::BudgetShare>(detail::BufferedPool());
  if (!bodyShare_->Take(source->size)) {
    bodyCut_ = 503;  // left unread: the connection closes after the answer
    return;
  }
  body_.resize(source->size);  // within the body limit: the engine refused a longer one
  size_t got = 0;
  while (got < body_.size()) {
    vyx::Result<size_t> n = source->read(body_.data() + got, body_.size() - got);
    if (!n.ok() || n.value() == 0) {
      bodyCut_ = n.ok() || !n.error().Is(ErrBodyTimeout) ? 400 : 408;
      break;
    }
    got += n.value();
  }
  body_.resize(got);
}

std::optional<Ctx::BodySource> Ctx::TakeBodySource() {
  if (!bodySource_) return std::nullopt;
  BodySource out = std::move(*bodySource_);
  bodySource_.reset();
  return out;
}

void Ctx::DropAnswerSources() {
  answerSource_.reset();
  // A source the engine never took is told that nobody will read it.
  if (std::unique_ptr<AsyncAnswerSource> dropped = std::move(asyncSource_); dropped && dropped->cancel) dropped->cancel();
  if (std::unique_ptr<SplicedAnswer> dropped = std::move(splicedSource_)) {
    if (dropped->fd >= 0) ::close(dropped->fd);
    if (dropped->done) dropped->done(vyx::Error::New("the answer was replaced before its body went"));
  }
}

void Ctx::ReplaceAnswerSpliced(int status, Headers headers, std::string first, SplicedAnswer source) {
  ReplaceAnswer(status, std::move(headers), std::move(first));
  splicedSource_ = std::make_unique<SplicedAnswer>(std::move(source));
}

void Ctx::ReplaceAnswerAsync(int status, Headers headers, std::string first, AsyncAnswerSource source) {
  ReplaceAnswer(status, std::move(headers), std::move(first));
  asyncSource_ = std::make_unique<AsyncAnswerSource>(std::move(source));
}

std::shared_ptr<Ctx::Deferred> Ctx::Defer() {
  if (inlineHost_ == nullptr || deferred_) return nullptr;
  auto handle = inlineHost_->Defer(*this);
  if (handle) deferred_ = true;
  return handle;
}

void Ctx::AfterAnswer(std::function<void(Ctx&)> fn) {
  if (fn) afterAnswer_.push_back(std::move(fn));
}

void Ctx::ReplaceAnswerStream(int status, Headers headers, std::string first, AnswerSource source) {
  ReplaceAnswer(status, std::move(headers), std::move(first));
  answerSource_ = std::make_unique<AnswerSource>(std::move(source));
}

void Ctx::SetBody(std::string body) {
  bodySource_.reset();
  body_ = std::move(body);
  decoded_.reset();
  reqHeaders_.Del("Content-Encoding");
  if (reqHeaders_.Has("Content-Length")) reqHeaders_.Set("Content-Length", std::to_string(body_.size()));
}

vyx::Result<nlohmann::json> Ctx::BodyJson() const {
  auto body = Body();
  if (!body.ok()) return body.error();
  try {
    return nlohmann::json::parse(body.value());
  } catch (const nlohmann::json::exception& e) {
    return vyx::Error::New(e.what());
  }
}

vyx::Result<FormData> Ctx::BodyForm() const {
  const std::string type = MediaType();
  if (type != "application/x-www-form-urlencoded" && type != "multipart/form-data") return ErrUnsupportedContentType;
  auto body = Body();
  if (!body.ok()) return body.error();
  if (type == "application/x-www-form-urlencoded") {
    FormData form;
    ForEachPair(body.value(), [&](std::string_view k, std::string_view v) {
      form.values.emplace_back(DecodeComponent(k), DecodeComponent(v));
      return true;
    });
    return form;
  }
  return ParseMultipart(body.value(), HeaderParam(ContentType(), "boundary"));
}

std::string Ctx::FormValue(std::string_view key) const {
  auto form = BodyForm();
  return form.ok() ? form->Value(key) : std::string();
}

vyx::Error Ctx::BodyXml(pugi::xml_document& out) const {
  auto body = Body();
  if (!body.ok()) return body.error();
  pugi::xml_parse_result r = out.load_buffer(body->data(), body->size());
  if (!r) return vyx::Error::New(std::string("xml: ") + r.description());
  return {};
}

bool Ctx::IsWebSocketUpgrade() const noexcept {
  auto hasToken = [](std::string_view list, std::string_view token) {
    while (!list.empty()) {
      size_t comma = list.find(',');
      if (EqualsIgnoreCase(Trim(list.substr(0, comma)), token)) return true;
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return false;
  };
  return EqualsIgnoreCase(method_, "GET") && hasToken(Get("Connection"), "upgrade") &&
         hasToken(Get("Upgrade"), "websocket");
}

vyx::Error Ctx::Send(std::string body) {
  DropAnswerSources();
  replaced_ = false;
  if (!resHeaders_.Has("Content-Type")) resHeaders_.Set("Content-Type", "application/octet-stream");
  resBody_ = std::move(body);
  file_.reset();
  written_ = true;
  return {};
}

vyx::Error Ctx::SendString(std::string text) {
  DropAnswerSources();
  replaced_ = false;
  resHeaders_.Set("Content-Type", "text/plain; charset=utf-8");
  resBody_ = std::move(text);
  file_.reset();
  written_ = true;
  return {};
}

vyx::Error Ctx::SendJson(std::string jsonText) {
  DropAnswerSources();
  replaced_ = false;
  resHeaders_.Set("Content-Type", "application/json");
  resBody_ = std::move(jsonText);
  file_.reset();
  written_ = true;
  return {};
}

void Ctx::ReplaceAnswer(int status, Headers headers, std::string body) {
  DropAnswerSources();
  status_ = status;
  resHeaders_ = std::move(headers);
  resBody_ = std::move(body);
  file_.reset();
  written_ = true;
  replaced_ = true;
}

vyx::Error Ctx::SendStatus(int code) {
  DropAnswerSources();
  status_ = code;
  resBody_.clear();
  file_.reset();
  written_ = true;
  return {};
}

vyx::Error Ctx::SendFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return vyx::Error::New(fmt::format("open {}: {}", path, std::strerror(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return vyx::Error::New(fmt::format("{} is no regular file", path));
  }
  file_ = std::make_shared<detail::FileBody>(fd, static_cast<uint64_t>(st.st_size));
  DropAnswerSources();
  if (!resHeaders_.Has("Content-Type")) resHeaders_.Set("Content-Type", "application/octet-stream");
  resBody_.clear();
  written_ = true;
  return {};
}

bool Ctx::ClientGone() const { return clientGone_ && clientGone_(); }

std::shared_ptr<BodyFeed> Ctx::SendGrowingFile(int readFd, uint64_t size) {
  auto feed = detail::FeedAccess::Make(size);
  detail::FeedAccess::SetClientGone(*feed, clientGone_);  // the feed outlives the handler: a copy
  file_ = std::make_shared<detail::FileBody>(readFd, size, feed);
  DropAnswerSources();
  if (!resHeaders_.Has("Content-Type")) resHeaders_.Set("Content-Type", "application/octet-stream");
  resBody_.clear();
  written_ = true;
  return feed;
}

void BodyFeed::Grow(uint64_t readyBytes) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mu_);
    if (readyBytes <= ready_) return;
    ready_ = readyBytes;
    wake.swap(wake_);
  }
  if (wake) wake();
}

void BodyFeed::Fail() {
  std::function<void()> wake;
  {
    std::lock_guard lock(mu_);
    failed_ = true;
    wake.swap(wake_);
  }
  if (wake) wake();
}

bool BodyFeed::Abandoned() const {
  {
    std::lock_guard lock(mu_);
    if (abandoned_) return true;
    if (ready_ >= size_) return false;
  }
  // While the engine waits for bytes it does not watch the connection.
  return clientGone_ && clientGone_();
}

void Ctx::SetLocal(std::string key, std::any value) {
  for (auto& [k, v] : locals_) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  locals_.emplace_back(std::move(key), std::move(value));
}

const std::any* Ctx::Local(std::string_view key) const noexcept {
  for (const auto& [k, v] : locals_) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::string Ctx::LocalString(std::string_view key) const {
  const std::any* v = Local(key);
  if (v == nullptr) return {};
  if (const auto* s = std::any_cast<std::string>(v)) return *s;
  if (const auto* p = std::any_cast<const char*>(v)) return *p ? std::string(*p) : std::string();
  return {};
}

vyx::Error Ctx::UpgradeWebSocket(WebSocketOptions options, WebSocketOpenCallback onOpen) {
  if (!IsWebSocketUpgrade()) return ErrNotWebSocketUpgrade;
  upgrade_ = std::make_unique<PendingUpgrade>(PendingUpgrade{options, std::move(onOpen)});
  return {};
}

vyx::Error Ctx::TakeOver(WebSocketOptions options, vyx::ws::LinkOpenCallback onOpen) {
  return UpgradeWebSocket(options, [onOpen = std::move(onOpen)](std::shared_ptr<IWebSocketConn> conn) {
    onOpen(std::move(conn));
  });
}

vyx::Error Ctx::Next() {
  if (current_ != nullptr && handler_ < current_->size()) {
    const Handler& h = (*current_)[handler_++];
    return h(*this);
  }
  current_ = nullptr;
  if (!routes_) return ErrNoRoute;
  const auto& entries = routes_->entries;
  while (entry_ < entries.size()) {
    const detail::Entry& e = *entries[entry_++];
    bool match;
    if (e.kind == detail::Entry::Kind::kMiddleware) {
      match = detail::PrefixMatches(e.pattern, lowerPath_);
    } else {
      match = (e.method.empty() || EqualsIgnoreCase(e.method, method_) ||
               (e.method == "GET" && EqualsIgnoreCase(method_, "HEAD"))) &&
              (e.wildcard ? detail::PatternMatches(e.pattern, lowerPath_) : e.pattern == lowerPath_);
    }
    if (!match) continue;
    current_ = &e.handlers;
    handler_ = 1;
    return e.handlers.front()(*this);
  }
  return ErrNoRoute;
}

namespace detail {

void CtxAccess::SetRequest(Ctx& c, std::string method, std::string url, int version) {
  c.method_ = std::move(method);
  c.url_ = std::move(url);
  c.version_ = version;
  std::string_view target(c.url_);
  // absolute-form: drop scheme and authority
  if (size_t scheme = target.find("://"); scheme != std::string_view::npos && target.front() != '/') {
    size_t slash = target.find('/', scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  target = target.substr(0, target.find_first_of("?#"));
  c.path_.assign(target.empty() ? std::string_view("/") : target);
}

FileBody::~FileBody() {
  ::close(fd);
  if (feed) FeedAccess::Abandon(*feed);
}

std::shared_ptr<BodyFeed> FeedAccess::Make(uint64_t size) {
  auto f = std::make_shared<BodyFeed>();
  f->size_ = size;
  return f;
}

uint64_t FeedAccess::Ready(const BodyFeed& f) {
  std::lock_guard lock(f.mu_);
  return f.ready_;
}

FeedAccess::Wait FeedAccess::Await(BodyFeed& f, uint64_t sent, std::function<void()> wake) {
  std::lock_guard lock(f.mu_);
  if (f.ready_ > sent) return Wait::kReady;
  if (f.failed_) return Wait::kFailed;
  f.wake_ = std::move(wake);
  return Wait::kWaiting;
}

bool FeedAccess::CancelWait(BodyFeed& f) {
  std::function<void()> wake;
  std::lock_guard lock(f.mu_);
  wake.swap(f.wake_);
  return static_cast<bool>(wake);
}

void FeedAccess::Nudge(BodyFeed& f) {
  std::function<void()> wake;
  {
    std::lock_guard lock(f.mu_);
    wake.swap(f.wake_);
  }
  if (wake) wake();
}

void FeedAccess::Abandon(BodyFeed& f) {
  std::function<void()> wake;
  {
    std::lock_guard lock(f.mu_);
    if (f.ready_ < f.size_) f.abandoned_ = true;
    wake.swap(f.wake_);
  }
}

namespace {

// Storage a context keeps for the next request on its connection, at most.
constexpr size_t kKeepCapacity = 64 * 1024;

void ClearShrinking(std::string& s) {
  if (s.capacity() > kKeepCapacity) {
    std::string().swap(s);
  } else {
    s.clear();
  }
}

}  // namespace

void CtxAccess::RunAfterAnswer(Ctx& c) {
  std::vector<std::function<void(Ctx&)>> hooks = std::move(c.afterAnswer_);
  c.afterAnswer_.clear();
  for (auto& fn : hooks) {
    try {
      fn(c);
    } catch (...) {
      std::string text = PanicText(vyx::PanicValue(std::current_exception()));
      std::fwrite(text.data(), 1, text.size(), stderr);
    }
  }
}

void CtxAccess::ReleaseAnswer(Ctx& c) {
  c.file_.reset();
  c.DropAnswerSources();
  // An idle kept-alive connection holds no request storage, nor budget.
  c.decoded_.reset();
  ClearShrinking(c.body_);
  c.bodyShare_.reset();
  if (c.resBody_.capacity() > kKeepCapacity) std::string().swap(c.resBody_);
}

void CtxAccess::Reset(Ctx& c) {
  c.method_.clear();
  c.url_.clear();
  c.path_.clear();
  c.lowerPath_.clear();
  c.ip_.clear();
  c.port_ = 0;
  c.clientGone_ = nullptr;
  c.version_ = 11;
  c.reqHeaders_.Clear();
  ClearShrinking(c.body_);
  c.bodyShare_.reset();
  c.bodySource_.reset();
  c.bodyCut_ = 0;
  c.decoded_.reset();
  c.status_ = 200;
  c.written_ = false;
  c.replaced_ = false;
  c.resHeaders_.Clear();
  ClearShrinking(c.resBody_);
  c.file_.reset();
  c.DropAnswerSources();
  c.ioContext_ = nullptr;
  c.connectionIo_ = nullptr;
  c.connectionThread_ = {};
  c.inlineHost_ = nullptr;
  c.deferred_ = false;
  c.afterAnswer_.clear();
  c.locals_.clear();
  c.upgrade_.reset();
  c.routes_.reset();
  c.entry_ = 0;
  c.current_ = nullptr;
  c.handler_ = 0;
}

void CtxAccess::Begin(Ctx& c, std::shared_ptr<const RouteTable> routes) {
  c.lowerPath_ = NormalizePath(c.path_);
  c.routes_ = std::move(routes);
  c.entry_ = 0;
  c.current_ = nullptr;
  c.handler_ = 0;
}

}  // namespace detail

}  // namespace pylora::web

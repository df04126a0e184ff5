#include "common/util/ipLocation/http_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

namespace pylora::iplocation {

namespace {

using Clock = Context::Clock;

// One exchange in flight.
struct Exchange {
  const HTTPRequest* request = nullptr;
  std::string method;
  Clock::time_point start;
  Clock::time_point deadline;
  CURL* handle = nullptr;
  curl_slist* headers = nullptr;
  std::string body;
  std::vector<std::pair<std::string, std::string>> answerHeaders;
  bool tooLarge = false;
  bool running = false;
  HTTPResponse response;

  ~Exchange() {
    if (handle != nullptr) curl_easy_cleanup(handle);
    if (headers != nullptr) curl_slist_free_all(headers);
  }
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  size_t n = size * count;
  if (x->body.size() + n > kMaxAnswerBytes) {
    x->tooLarge = true;
    return 0;  // ends the transfer
  }
  x->body.append(data, n);
  return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  // A redirect starts the header list anew with its status line.
  if (line.starts_with("HTTP/")) {
    x->answerHeaders.clear();
    return n;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  };
  x->answerHeaders.emplace_back(CanonicalHeaderKey(std::string(trim(line.substr(0, colon)))),
                                std::string(trim(line.substr(colon + 1))));
  return n;
}

// Loopback is never sent through a proxy, whatever the environment says.
std::string NoProxyList() {
  std::string list = "localhost,127.0.0.0/8,::1";
  for (const char* name : {"NO_PROXY", "no_proxy"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return std::string(v) + "," + list;
  }
  return list;
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void Finish(Exchange& x, vyx::Error e) {
  x.response.Error = std::move(e);
  x.response.Elapsed = Clock::now() - x.start;
  x.running = false;
}

// Sets the exchange up; false (with the response's error set) when it
// cannot be made.
bool Prepare(Exchange& x, const std::string& noProxy) {
  const HTTPRequest& r = *x.request;
  x.method = r.Method.empty() ? "GET" : r.Method;
  if (r.URL.find_first_of(" \r\n\t") != std::string::npos || x.method.find_first_of(" \r\n\t:") != std::string::npos) {
    Finish(x, vyx::Error::New(fmt::format("create request failed: invalid request {} {:?}", x.method, r.URL)));
    return false;
  }
  for (const auto& [name, value] : r.Headers) {
    if (name.empty() || name.find_first_of(":\r\n") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos) {
      Finish(x, vyx::Error::New(fmt::format("create request failed: invalid header {:?}", name)));
      return false;
    }
    x.headers = curl_slist_append(x.headers, (CanonicalHeaderKey(name) + ": " + value).c_str());
  }
  x.handle = curl_easy_init();
  if (x.handle == nullptr) {
    Finish(x, vyx::Error::New("create request failed: no session"));
    return false;
  }
  CURL* h = x.handle;
  curl_easy_setopt(h, CURLOPT_URL, r.URL.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_NOPROXY, noProxy.c_str());
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(x.deadline - Clock::now());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, left.count())));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(h, CURLOPT_PRIVATE, &x);
  if (x.method != "GET") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, x.method.c_str());
  if (r.Body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.Body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.Body->data());
  }
  if (x.headers != nullptr) curl_easy_setopt(h, CURLOPT_HTTPHEADER, x.headers);
  return true;
}

void Complete(Exchange& x, CURLcode rc) {
  long status = 0;
  curl_easy_getinfo(x.handle, CURLINFO_RESPONSE_CODE, &status);
  x.response.StatusCode = static_cast<int>(status);
  x.response.Headers = std::move(x.answerHeaders);
  const std::string& url = x.request->URL;
  if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL) {
    return Finish(x, vyx::Error::New(fmt::format("create request failed: {}", curl_easy_strerror(rc))));
  }
  if (rc == CURLE_WRITE_ERROR && x.tooLarge) {
    return Finish(x, vyx::Error::New(fmt::format("read body failed: answer larger than {} bytes", kMaxAnswerBytes)));
  }
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    return Finish(x, vyx::Error::New(fmt::format("request failed: {} {:?}: context deadline exceeded", x.method, url)));
  }
  if (rc != CURLE_OK) {
    // Once the head has come, the failure is one of reading the body.
    const char* step = status != 0 ? "read body failed" : "request failed";
    return Finish(x, vyx::Error::New(fmt::format("{}: {} {:?}: {}", step, x.method, url, curl_easy_strerror(rc))));
  }
  x.response.Body = std::move(x.body);
  Finish(x, {});
}

}  // namespace

Context Context::WithTimeout(std::chrono::nanoseconds timeout) {
  return Context(Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout));
}

std::string CanonicalHeaderKey(std::string key) {
  bool upper = true;
  for (char& c : key) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return key;
}

void DoRequests(const Context& ctx, const std::vector<HTTPRequest>& requests,
                const std::function<bool(size_t, HTTPResponse)>& done) {
  GlobalInit();
  std::string noProxy = NoProxyList();
  std::vector<Exchange> xs(requests.size());
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), &curl_multi_cleanup);
  bool stop = false;
  // Every exchange is reported, also those that end after the caller said stop.
  auto report = [&](size_t i) {
    bool enough = done(i, std::move(xs[i].response));
    stop = stop || enough;
  };

  for (size_t i = 0; i < xs.size(); ++i) {
    Exchange& x = xs[i];
    x.request = &requests[i];
    x.start = Clock::now();
    auto own = requests[i].Timeout.count() == 0 ? kDefaultRequestTimeout : requests[i].Timeout;
    x.deadline = std::min(ctx.Deadline(), x.start + std::chrono::duration_cast<Clock::duration>(own));
    x.running = true;
    if (!multi) {
      Finish(x, vyx::Error::New("create request failed: no session"));
    } else if (stop) {
      Finish(x, vyx::Error::New(fmt::format("request failed: {:?}: context canceled", requests[i].URL)));
    } else if (Prepare(x, noProxy)) {
      curl_multi_add_handle(multi.get(), x.handle);
      continue;
    }
    report(i);
  }

  auto anyRunning = [&] { return std::any_of(xs.begin(), xs.end(), [](const Exchange& x) { return x.running; }); };
  while (!stop && anyRunning()) {
    if (ctx.Done()) break;
    int active = 0;
    curl_multi_perform(multi.get(), &active);
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi.get(), &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      Exchange* x = nullptr;
      curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &x);
      CURLcode rc = m->data.result;
      curl_multi_remove_handle(multi.get(), m->easy_handle);
      Complete(*x, rc);
      report(static_cast<size_t>(x - xs.data()));
    }
    if (stop || !anyRunning()) break;
    // Short polls, so that a cancel from another task is seen soon.
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(ctx.Deadline() - Clock::now()).count();
    curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(std::clamp<int64_t>(wait, 0, 50)), nullptr);
  }

  // What is still running ends now.
  bool cancelled = stop || Clock::now() < ctx.Deadline();
  for (size_t i = 0; i < xs.size(); ++i) {
    Exchange& x = xs[i];
    if (!x.running) continue;
    curl_multi_remove_handle(multi.get(), x.handle);
    Finish(x, vyx::Error::New(fmt::format("request failed: {} {:?}: {}", x.method, x.request->URL,
                                          cancelled ? "context canceled" : "context deadline exceeded")));
    report(i);
  }
}

HTTPResponse DoRequest(const Context& ctx, const HTTPRequest& request) {
  HTTPResponse out;
  DoRequests(ctx, {request}, [&](size_t, HTTPResponse r) {
    out = std::move(r);
    return true;
  });
  return out;
}

}  // namespace pylora::iplocation

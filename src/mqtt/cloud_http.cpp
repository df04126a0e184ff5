#include "mqtt/cloud_http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include <fmt/format.h>

namespace pylora::mqtt {

namespace {

struct CurlFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Sink {
  std::string body;
  bool tooLarge = false;
};

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t bytes = size * n;
  if (sink->body.size() + bytes > kMaxCloudAnswer) {
    sink->tooLarge = true;
    return 0;
  }
  sink->body.append(data, bytes);
  return bytes;
}

}  // namespace

vyx::Result<std::string> CloudRequest(const std::string& method, const std::string& url, const std::string& body,
                                      const std::string& contentType, std::chrono::milliseconds timeout) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, CurlFree> h(curl_easy_init());
  if (!h) return vyx::Error::New(fmt::format("{} {}: cannot make a request", method, url));
  std::unique_ptr<curl_slist, SlistFree> headers;
  if (!contentType.empty()) headers.reset(curl_slist_append(nullptr, ("Content-Type: " + contentType).c_str()));
  Sink sink;
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(h.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h.get(), CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h.get(), CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  curl_easy_setopt(h.get(), CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h.get(), CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, timeout.count())));
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, error);
  if (method != "GET") curl_easy_setopt(h.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method == "POST" || !body.empty()) {
    curl_easy_setopt(h.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, body.data());
  }
  if (headers) curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers.get());
  const CURLcode rc = curl_easy_perform(h.get());
  if (sink.tooLarge) return vyx::Error::New(fmt::format("{} \"{}\": answer larger than {} bytes", method, url, kMaxCloudAnswer));
  if (rc != CURLE_OK) {
    return vyx::Error::New(fmt::format("{} \"{}\": {}", method, url, error[0] != 0 ? error : curl_easy_strerror(rc)));
  }
  return std::move(sink.body);
}

}  // namespace pylora::mqtt

#include "common/request/cloud_http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "vyxcbb/vyxcore/event_loop.h"

namespace pylora::cloudhttp {

namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Loopback never goes through a proxy, whatever the environment says.
const std::string& NoProxyList() {
  static const std::string list = [] {
    std::string l = "localhost,127.0.0.0/8,::1";
    for (const char* name : {"NO_PROXY", "no_proxy"}) {
      const char* v = std::getenv(name);
      if (v != nullptr && *v != '\0') return std::string(v) + "," + l;
    }
    return l;
  }();
  return list;
}

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Easy = std::unique_ptr<CURL, CurlDeleter>;
using Slist = std::unique_ptr<curl_slist, CurlDeleter>;
using Url = std::unique_ptr<CURLU, CurlDeleter>;

std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// Refuses what curl must not be handed: control characters, and for the
// strict scheme anything but https or http to loopback.
vyx::Error CheckAddress(const std::string& url, Scheme scheme) {
  if (url.find_first_of(" \r\n\t") != std::string::npos) {
    return vyx::Error::New(fmt::format("parse {:?}: invalid character in URL", url));
  }
  Url u(curl_url());
  if (!u) return vyx::Error::New("parse url: out of memory");
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return vyx::Error::New(fmt::format("parse {:?}: {}", url, curl_url_strerror(rc)));
  }
  char* schemeText = nullptr;
  char* hostText = nullptr;
  curl_url_get(u.get(), CURLUPART_SCHEME, &schemeText, 0);
  curl_url_get(u.get(), CURLUPART_HOST, &hostText, 0);
  std::string s = schemeText ? schemeText : "";
  std::string host = hostText ? hostText : "";
  curl_free(schemeText);
  curl_free(hostText);
  // "https:///x" would reach the host "x": a missing host is no address.
  const size_t authority = url.find("://");
  if (host.empty() || authority == std::string::npos || url.compare(authority + 3, 1, "/") == 0) {
    return vyx::Error::New(fmt::format("parse {:?}: missing host", url));
  }
  if (s == "https") return {};
  if (s == "http" && (scheme == Scheme::kHttpOrHttps || IsLoopbackHost(host))) return {};
  return vyx::Error::New(fmt::format("unsupported protocol scheme {:?} for {:?}", s, url));
}

void CommonOptions(CURL* h, const std::string& url, std::chrono::milliseconds timeout, Scheme scheme, char* errbuf) {
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect never downgrades a strict exchange to plain http.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, scheme == Scheme::kHttpOrHttps ? "http,https" : "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_NOPROXY, NoProxyList().c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  if (timeout.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
}

std::string ErrorText(CURLcode rc, const char* errbuf) {
  return errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
}

struct Received {
  Response response;
  size_t maxBody = 0;
  bool tooLarge = false;
  const std::function<bool()>* cancelled = nullptr;
};

int OnExchangeProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* x = static_cast<Received*>(user);
  return (*x->cancelled)() ? 1 : 0;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Received*>(user);
  size_t n = size * count;
  if (x->response.body.size() + n > x->maxBody) {
    x->tooLarge = true;
    return 0;
  }
  x->response.body.append(data, n);
  return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Received*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {  // every answer of a redirect chain starts anew
    x->response.statusLine = Trim(line);
    x->response.headers.clear();
    return n;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    x->response.headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
  }
  return n;
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host == "localhost") return true;
  std::string h(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return ::inet_pton(AF_INET6, h.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

namespace {

// Sets `h` up for `request`; the answer goes to `x`, header lines to
// `headers` (kept alive with the handle). An error for a request that cannot go.
vyx::Error Prepare(CURL* h, const Request& request, Received& x, Slist& headers, char* errbuf) {
  if (vyx::Error e = CheckAddress(request.url, request.scheme)) return e;
  CommonOptions(h, request.url, request.timeout, request.scheme, errbuf);
  x.maxBody = request.maxBody;
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
  if (request.method != "GET") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
  }
  for (const auto& [name, value] : request.headers) {
    if (name.find_first_of(":\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
      return vyx::Error::New(fmt::format("invalid header {:?}", name));
    }
    headers.reset(curl_slist_append(headers.release(), (name + ": " + value).c_str()));
  }
  // curl would otherwise add "Expect: 100-continue" to larger bodies.
  headers.reset(curl_slist_append(headers.release(), "Expect:"));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  return {};
}

// The outcome of a finished exchange, as Do returns it.
vyx::Result<Response> Outcome(CURLcode rc, CURL* h, const Request& request, Received& x, const char* errbuf) {
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  x.response.status = static_cast<int>(status);
  if (rc == CURLE_OK) return std::move(x.response);
  std::string text = ErrorText(rc, errbuf);
  if (status == 0) return vyx::Error::New(fmt::format("{} {:?}: {}", request.method, request.url, text));
  if (x.tooLarge) text = fmt::format("body larger than {} bytes", request.maxBody);
  x.response.bodyError = vyx::Error::New(text);
  return std::move(x.response);
}

}  // namespace

vyx::Result<Response> Do(const Request& request) {
  GlobalInit();
  Easy easy(curl_easy_init());
  if (!easy) return vyx::Error::New("no HTTP session");
  CURL* h = easy.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  Received x;
  Slist headers;
  if (vyx::Error e = Prepare(h, request, x, headers, errbuf)) return e;
  if (request.cancelled) {
    x.cancelled = &request.cancelled;
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnExchangeProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &x);
  }
  return Outcome(curl_easy_perform(h), h, request, x, errbuf);
}

namespace {

struct StreamState {
  const Transfer* transfer = nullptr;
  CURL* handle = nullptr;
  bool headSeen = false;
  bool refused = false;
  bool cancelled = false;
};

bool CallHead(StreamState& s) {
  s.headSeen = true;
  long status = 0;
  curl_easy_getinfo(s.handle, CURLINFO_RESPONSE_CODE, &status);
  if (s.transfer->onHead && !s.transfer->onHead(static_cast<int>(status))) s.refused = true;
  return !s.refused;
}

size_t OnStreamBody(char* data, size_t size, size_t count, void* user) {
  auto* s = static_cast<StreamState*>(user);
  size_t n = size * count;
  if (!s->headSeen && !CallHead(*s)) return 0;
  if (s->transfer->onData && !s->transfer->onData(std::string_view(data, n))) {
    s->refused = true;
    return 0;
  }
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* s = static_cast<StreamState*>(user);
  if (s->transfer->cancelled && s->transfer->cancelled()) {
    s->cancelled = true;
    return 1;
  }
  return 0;
}

}  // namespace

TransferResult Stream(const Transfer& transfer) {
  GlobalInit();
  TransferResult out;
  if (vyx::Error e = CheckAddress(transfer.url, Scheme::kHttpOrHttps)) {
    out.error = e;
    return out;
  }
  Easy easy(curl_easy_init());
  if (!easy) {
    out.error = vyx::Error::New("no HTTP session");
    return out;
  }
  CURL* h = easy.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  CommonOptions(h, transfer.url, transfer.timeout, Scheme::kHttpOrHttps, errbuf);
  StreamState state{&transfer, h};
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnStreamBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &state);
  Slist headers;
  for (const auto& [name, value] : transfer.headers) {
    headers.reset(curl_slist_append(headers.release(), (name + ": " + value).c_str()));
  }
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  out.status = static_cast<int>(status);
  if (rc == CURLE_OK) {
    // An answer without body never reached the body callback.
    if (!state.headSeen && !CallHead(state)) {
      out.end = TransferEnd::kRefused;
      return out;
    }
    out.end = TransferEnd::kComplete;
  } else if (state.cancelled) {
    out.end = TransferEnd::kCancelled;
  } else if (state.refused) {
    out.end = TransferEnd::kRefused;
  } else {
    out.end = TransferEnd::kFailed;
    out.error = vyx::Error::New(fmt::format("GET {:?}: {}", transfer.url, ErrorText(rc, errbuf)));
  }
  return out;
}

// ---- the cloud I/O loop ----

const vyx::Error& ErrExchangeCancelled = vyx::Error::Sentinel("cloud exchange cancelled");

namespace {

// Made beforehand: it is given when memory has run out.
const vyx::Error& ErrLoopStepFailed = vyx::Error::Sentinel("cloud exchange failed: the I/O loop could not handle it");

// A started exchange: its request, its completion and, once it runs, its curl handle.
class Started final : public Exchange {
 public:
  Started(Request r, ExchangeDone d) : request(std::move(r)), done(std::move(d)) {}
  void Cancel() override;

  Request request;
  ExchangeDone done;  // taken once, by Loop::Finish
  std::atomic<bool> cancelled{false};
  // The loop thread's alone.
  Easy easy;
  Slist headers;
  char errbuf[CURL_ERROR_SIZE] = {0};
  Received answer;
};

// One thread drives every started exchange through curl's multi interface;
// curl's own resolver threads look names up.
class Loop {
 public:
  // Never destroyed: exchanges may still end while the process exits.
  static Loop& Shared() {
    static Loop* loop = new Loop;
    return *loop;
  }

  std::shared_ptr<Exchange> Add(Request request, ExchangeDone done) {
    auto started = std::make_shared<Started>(std::move(request), std::move(done));
    bool queued = false;
    {
      std::lock_guard lock(mu_);
      if (waiting_.size() < kMaxWaitingExchanges) {
        waiting_.push_back(started);
        queued = true;
      }
    }
    if (!queued) {
      ExchangeDone refused = std::move(started->done);
      refused(vyx::Error::New(fmt::format("{} cloud exchanges wait already", kMaxWaitingExchanges)));
      return started;
    }
    Wake();
    return started;
  }

  void Wake() { curl_multi_wakeup(multi_); }

 private:
  Loop() {
    GlobalInit();
    multi_ = curl_multi_init();
    std::thread([this] { Run(); }).detach();
  }

  void Run() {
    pthread_setname_np(pthread_self(), "cloud-io");
    vyx::MarkEventLoopThread();
    for (;;) {
      try {
        StartWaiting();
        int running = 0;
        curl_multi_perform(multi_, &running);
        Reap();
        Sweep();
        // At most a second: cancellations asked of the requests are seen.
        curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
      } catch (...) {
        std::fputs("cloud I/O loop step failed with an exception\n", stderr);
      }
    }
  }

  void StartWaiting() {
    std::vector<std::shared_ptr<Started>> next;
    {
      std::lock_guard lock(mu_);
      while (!waiting_.empty() && running_.size() + next.size() < kMaxRunningExchanges) {
        next.push_back(std::move(waiting_.front()));
        waiting_.pop_front();
      }
    }
    for (auto& s : next) {
      // One exchange's failure (out of memory) ends that exchange alone, with an error.
      std::shared_ptr<Started> kept = s;
      try {
        StartOne(std::move(s));
      } catch (...) {
        if (kept->easy) curl_multi_remove_handle(multi_, kept->easy.get());
        Finish(*kept, ErrLoopStepFailed);
      }
    }
  }

  // Runs `s` or finishes it with its error.
  void StartOne(std::shared_ptr<Started> s) {
    if (s->cancelled.load()) {
      Finish(*s, ErrExchangeCancelled);
      return;
    }
    s->easy.reset(curl_easy_init());
    if (!s->easy) {
      Finish(*s, vyx::Error::New("no HTTP session"));
      return;
    }
    if (vyx::Error e = Prepare(s->easy.get(), s->request, s->answer, s->headers, s->errbuf)) {
      Finish(*s, e);
      return;
    }
    if (CURLMcode rc = curl_multi_add_handle(multi_, s->easy.get()); rc != CURLM_OK) {
      Finish(*s, vyx::Error::New(fmt::format("cloud exchange not started: {}", curl_multi_strerror(rc))));
      return;
    }
    CURL* h = s->easy.get();
    running_.emplace(h, std::move(s));
  }

  void Reap() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* h = msg->easy_handle;
      const CURLcode rc = msg->data.result;
      auto it = running_.find(h);
      if (it == running_.end()) continue;
      std::shared_ptr<Started> s = std::move(it->second);
      running_.erase(it);
      curl_multi_remove_handle(multi_, h);
      try {
        Finish(*s, Outcome(rc, h, s->request, s->answer, s->errbuf));
      } catch (...) {
        Finish(*s, ErrLoopStepFailed);
      }
    }
  }

  // Ends the exchanges that were cancelled, running or waiting their turn.
  void Sweep() {
    std::vector<std::shared_ptr<Started>> dropped;
    {
      std::lock_guard lock(mu_);
      for (auto it = waiting_.begin(); it != waiting_.end();) {
        if ((*it)->cancelled.load()) {
          dropped.push_back(std::move(*it));
          it = waiting_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& s : dropped) Finish(*s, ErrExchangeCancelled);
    for (auto it = running_.begin(); it != running_.end();) {
      Started& s = *it->second;
      if (!s.cancelled.load() && !(s.request.cancelled && s.request.cancelled())) {
        ++it;
        continue;
      }
      std::shared_ptr<Started> ended = std::move(it->second);
      it = running_.erase(it);
      curl_multi_remove_handle(multi_, ended->easy.get());
      Finish(*ended, ErrExchangeCancelled);
    }
  }

  void Finish(Started& s, vyx::Result<Response> result) {
    ExchangeDone done = std::move(s.done);
    s.easy.reset();
    s.headers.reset();
    s.request.body.reset();
    if (!done) return;
    try {
      done(std::move(result));
    } catch (...) {
      std::fputs("cloud exchange completion failed with an exception\n", stderr);
    }
  }

  CURLM* multi_ = nullptr;
  std::mutex mu_;
  std::deque<std::shared_ptr<Started>> waiting_;
  std::map<CURL*, std::shared_ptr<Started>> running_;  // the loop's alone
};

void Started::Cancel() {
  if (cancelled.exchange(true)) return;
  Loop::Shared().Wake();
}

}  // namespace

std::shared_ptr<Exchange> Start(Request request, ExchangeDone done) {
  return Loop::Shared().Add(std::move(request), std::move(done));
}

}  // namespace pylora::cloudhttp

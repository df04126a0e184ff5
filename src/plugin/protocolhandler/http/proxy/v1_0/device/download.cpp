#include "plugin/protocolhandler/http/proxy/v1_0/device/download.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace pylora::proxy::v1_0 {

namespace {

// Each download holds a thread for as long as the device sends: web clients
// get this many at once, later ones are refused.
constexpr int kMaxDownloads = 8;
std::atomic<int> gDownloads{0};

// How often a waiting side looks whether to give up.
constexpr auto kGiveUpLook = std::chrono::milliseconds(200);

}  // namespace

struct DeviceDownload::State {
  mutable std::mutex mu;
  // Wakes the reader (bytes came, the head came, the end came) and the
  // transfer (room was made, the transfer was cancelled).
  mutable std::condition_variable cv;
  bool headDone = false;
  bool ended = false;
  int status = 0;
  int64_t length = -1;
  vyx::Error failure;
  size_t limit = 0;
  // The end of the whole exchange: the device's time-out also bounds the
  // waits for a slow reader, where the client library's own clock stands still.
  std::chrono::steady_clock::time_point deadline;
  std::string pending;    // arrived, not yet read
  std::string cancelled;  // why the transfer was ended; empty while it runs

  bool Cancelled() const {
    std::lock_guard lock(mu);
    return !cancelled.empty();
  }
};

DeviceDownload DeviceDownload::Start(const std::string& url, std::chrono::milliseconds timeout, size_t bufferLimit) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  auto state = std::make_shared<State>();
  state->limit = std::max<size_t>(bufferLimit, 16 * 1024);
  state->deadline = std::chrono::steady_clock::now() + timeout;
  DeviceDownload out(state);
  if (gDownloads.fetch_add(1) >= kMaxDownloads) {
    gDownloads.fetch_sub(1);
    state->failure = vyx::Error::New(fmt::format("{} device downloads run already; try again later", kMaxDownloads));
    state->headDone = state->ended = true;
    return out;
  }

  std::thread([state, url, timeout] {
    struct Count {
      ~Count() { gDownloads.fetch_sub(1); }
    } count;
    CURL* curl = curl_easy_init();
    vyx::Error failure;
    long status = 0;
    if (curl == nullptr) {
      failure = vyx::Error::New("curl_easy_init failed");
    } else {
      char errorText[CURL_ERROR_SIZE] = {};
      struct HeadSeen {
        State* state;
        CURL* curl;
      } seen{state.get(), curl};
      auto onHeader = +[](char* data, size_t size, size_t count, void* user) -> size_t {
        auto* h = static_cast<HeadSeen*>(user);
        const size_t n = size * count;
        const std::string_view line(data, n);
        if (line != "\r\n" && line != "\n") return n;
        long code = 0;
        curl_easy_getinfo(h->curl, CURLINFO_RESPONSE_CODE, &code);
        if (code >= 100 && code < 200) return n;  // an interim answer; the real one follows
        curl_off_t length = -1;
        curl_easy_getinfo(h->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        {
          std::lock_guard lock(h->state->mu);
          h->state->status = static_cast<int>(code);
          h->state->length = length;
          h->state->headDone = true;
        }
        h->state->cv.notify_all();
        return n;
      };
      auto onProgress = +[](void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
        // A device gone silent still lets a cancelled transfer stop.
        return static_cast<State*>(user)->Cancelled() ? 1 : 0;
      };
      auto onBody = +[](char* data, size_t size, size_t count, void* user) -> size_t {
        auto* s = static_cast<State*>(user);
        const size_t n = size * count;
        std::unique_lock lock(s->mu);
        // The device waits while the reader is behind by the buffer.
        const bool room = s->cv.wait_until(lock, s->deadline, [&] {
          return !s->cancelled.empty() || s->pending.empty() || s->pending.size() + n <= s->limit;
        });
        if (!room) s->cancelled = "the download took longer than its time-out";
        if (!s->cancelled.empty()) return 0;  // ends the transfer
        s->pending.append(data, n);
        lock.unlock();
        s->cv.notify_all();
        return n;
      };
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
      // Devices are on the local network: never through a proxy of the environment.
      curl_easy_setopt(curl, CURLOPT_PROXY, "");
      curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
      curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, state.get());
      curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
      curl_easy_setopt(curl, CURLOPT_HEADERDATA, &seen);
      curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
      curl_easy_setopt(curl, CURLOPT_XFERINFODATA, state.get());
      curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
      // Pieces as large as the buffer: one is read from the device while the last one goes to the client.
      curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(std::clamp<size_t>(state->limit, 16 * 1024, 10 << 20)));
      const CURLcode rc = curl_easy_perform(curl);
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      curl_easy_cleanup(curl);
      if (rc != CURLE_OK) {
        std::string text = errorText[0] != '\0' ? errorText : curl_easy_strerror(rc);
        {
          std::lock_guard lock(state->mu);
          if (!state->cancelled.empty()) text = state->cancelled;
        }
        failure = vyx::Error::New(text);
      }
    }
    {
      std::lock_guard lock(state->mu);
      if (!state->headDone) state->status = static_cast<int>(status);
      state->failure = failure;
      state->headDone = state->ended = true;
    }
    state->cv.notify_all();
  }).detach();
  return out;
}

DeviceDownload::~DeviceDownload() {
  if (state_) Cancel("the answer was abandoned");
}

bool DeviceDownload::WaitHead(const GiveUpFn& giveUp) {
  std::unique_lock lock(state_->mu);
  while (!state_->cv.wait_for(lock, kGiveUpLook, [&] { return state_->headDone; })) {
    if (!giveUp) continue;
    lock.unlock();
    const bool stop = giveUp();
    lock.lock();
    if (stop && !state_->headDone) {
      lock.unlock();
      Cancel("the client is gone");
      return false;
    }
  }
  return true;
}

void DeviceDownload::WaitEnd() {
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->ended; });
}

void DeviceDownload::Cancel(std::string why) {
  {
    std::lock_guard lock(state_->mu);
    if (state_->ended || !state_->cancelled.empty()) return;
    state_->cancelled = why.empty() ? std::string("cancelled") : std::move(why);
  }
  state_->cv.notify_all();
}

int DeviceDownload::Status() const {
  std::lock_guard lock(state_->mu);
  return state_->status;
}

std::optional<uint64_t> DeviceDownload::ContentLength() const {
  std::lock_guard lock(state_->mu);
  if (state_->status == 0 || state_->length < 0) return std::nullopt;
  return static_cast<uint64_t>(state_->length);
}

vyx::Error DeviceDownload::Failure() const {
  std::lock_guard lock(state_->mu);
  return state_->failure;
}

vyx::Result<size_t> DeviceDownload::Read(std::string& out, const GiveUpFn& giveUp) {
  std::unique_lock lock(state_->mu);
  while (!state_->cv.wait_for(lock, kGiveUpLook, [&] { return !state_->pending.empty() || state_->ended; })) {
    if (!giveUp) continue;
    lock.unlock();
    const bool stop = giveUp();
    lock.lock();
    if (stop && state_->pending.empty() && !state_->ended) {
      lock.unlock();
      Cancel("the client is gone");
      return vyx::Error::New("the client is gone");
    }
  }
  // What came before a failure is still handed on; the failure comes next.
  if (state_->pending.empty()) {
    if (state_->failure) return state_->failure;
    return size_t{0};
  }
  const size_t n = state_->pending.size();
  if (out.empty()) {
    out.swap(state_->pending);  // no copy: the buffers take turns
    state_->pending.clear();
  } else {
    out.append(state_->pending);
    state_->pending.clear();
  }
  lock.unlock();
  state_->cv.notify_all();
  return n;
}

}  // namespace pylora::proxy::v1_0

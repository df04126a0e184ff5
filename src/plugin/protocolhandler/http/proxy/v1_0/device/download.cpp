#include "plugin/protocolhandler/http/proxy/v1_0/device/download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace pylora::proxy::v1_0 {

namespace {

// Each download holds a thread and a 4 MiB buffer for as long as the device
// sends: web clients get this many at once, later ones are refused.
constexpr int kMaxDownloads = 8;
std::atomic<int> gDownloads{0};

}  // namespace

struct DeviceDownload::State {
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  bool headDone = false;
  bool ended = false;
  int status = 0;
  int64_t length = -1;
  uint64_t written = 0;
  vyx::Error failure;
  int readFd = -1;
  GrowFn onGrow;
  EndFn onEnd;

  std::string cancelled;  // why the holder ended the transfer; empty while it runs

  // The transfer's thread only.
  int writeFd = -1;
  int writeErrno = 0;
  bool stopped = false;  // by onGrow
  std::string folder;    // of the temporary file
  std::string refused;   // the head's length does not fit

  ~State() {
    if (readFd >= 0) ::close(readFd);
    if (writeFd >= 0) ::close(writeFd);
  }

  // False when the holder of the callbacks wants no more.
  bool Report() {
    GrowFn grow;
    uint64_t at;
    {
      std::lock_guard lock(mu);
      if (!cancelled.empty()) return false;
      grow = onGrow;
      at = written;
    }
    if (grow && !grow(at)) {
      stopped = true;
      return false;
    }
    return true;
  }
};

DeviceDownload DeviceDownload::Start(const std::string& url, std::chrono::milliseconds timeout) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  auto state = std::make_shared<State>();
  DeviceDownload out(state);
  auto fail = [&](std::string text) {
    state->failure = vyx::Error::New(std::move(text));
    state->headDone = state->ended = true;
    return std::move(out);
  };
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  if (ec) folder = "/tmp";
  state->folder = folder.string();
  std::string pattern = (folder / "pylora-download-XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  state->writeFd = ::mkostemp(name.data(), O_CLOEXEC);
  if (state->writeFd < 0) return fail(fmt::format("temporary file: {}", std::strerror(errno)));
  state->readFd = ::open(name.data(), O_RDONLY | O_CLOEXEC);
  const int openErrno = errno;
  // Both ends are open: the file goes with the last of them.
  ::unlink(name.data());
  if (state->readFd < 0) return fail(fmt::format("temporary file: {}", std::strerror(openErrno)));
  if (gDownloads.fetch_add(1) >= kMaxDownloads) {
    gDownloads.fetch_sub(1);
    return fail(fmt::format("{} device downloads run already; try again later", kMaxDownloads));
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
        if (length > 0) {
          // The device says how much comes: what would fill the disk is refused before a byte is taken.
          struct statvfs fs {};
          if (::fstatvfs(h->state->writeFd, &fs) == 0) {
            const uint64_t avail = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
            const uint64_t room = avail > kKeepFree ? avail - kKeepFree : 0;
            if (static_cast<uint64_t>(length) > room) {
              h->state->refused = fmt::format(
                  "the device's file of {} bytes does not fit the {} bytes free for temporary files in {} ({} bytes are "
                  "kept free)",
                  static_cast<uint64_t>(length), avail, h->state->folder, kKeepFree);
              return 0;  // ends the transfer
            }
          }
          // Room taken at once spares the file system a step with every write.
          (void)::fallocate(h->state->writeFd, FALLOC_FL_KEEP_SIZE, 0, length);
        }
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
        // A device gone silent still lets an abandoned answer stop the transfer.
        return static_cast<State*>(user)->Report() ? 0 : 1;
      };
      auto onBody = +[](char* data, size_t size, size_t count, void* user) -> size_t {
        auto* s = static_cast<State*>(user);
        const size_t n = size * count;
        size_t done = 0;
        while (done < n) {
          ssize_t w = ::write(s->writeFd, data + done, n - done);
          if (w < 0) {
            if (errno == EINTR) continue;
            s->writeErrno = errno;
            return 0;  // ends the transfer
          }
          done += static_cast<size_t>(w);
        }
        {
          std::lock_guard lock(s->mu);
          s->written += n;
        }
        return s->Report() ? n : 0;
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
      // Fewer, larger writes: a file handed on while it arrives keeps pace with the device.
      curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 4L * 1024L * 1024L);
      const CURLcode rc = curl_easy_perform(curl);
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      curl_easy_cleanup(curl);
      if (rc != CURLE_OK) {
        std::string text = errorText[0] != '\0' ? errorText : curl_easy_strerror(rc);
        if (state->writeErrno != 0) text = fmt::format("temporary file: {}", std::strerror(state->writeErrno));
        if (state->stopped) text = "the answer was abandoned";
        {
          std::lock_guard lock(state->mu);
          if (!state->cancelled.empty()) text = state->cancelled;
        }
        if (!state->refused.empty()) text = state->refused;
        failure = vyx::Error::New(text);
      }
    }
    ::close(state->writeFd);
    state->writeFd = -1;
    EndFn onEnd;
    {
      std::lock_guard lock(state->mu);
      if (!state->headDone && state->refused.empty()) state->status = static_cast<int>(status);
      state->failure = failure;
      state->headDone = state->ended = true;
      onEnd = std::move(state->onEnd);
      state->onGrow = nullptr;
    }
    state->cv.notify_all();
    if (onEnd) onEnd(failure);
  }).detach();
  return out;
}

DeviceDownload::~DeviceDownload() = default;

namespace {

// How often a waiting holder is asked whether to give up.
constexpr auto kGiveUpLook = std::chrono::milliseconds(200);

}  // namespace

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

bool DeviceDownload::WaitEnd(const GiveUpFn& giveUp) {
  std::unique_lock lock(state_->mu);
  while (!state_->cv.wait_for(lock, kGiveUpLook, [&] { return state_->ended; })) {
    if (!giveUp) continue;
    lock.unlock();
    const bool stop = giveUp();
    lock.lock();
    if (stop && !state_->ended) {
      lock.unlock();
      Cancel("the client is gone");
      return false;
    }
  }
  return true;
}

void DeviceDownload::Cancel(std::string why) {
  std::lock_guard lock(state_->mu);
  if (state_->ended || !state_->cancelled.empty()) return;
  state_->cancelled = why.empty() ? std::string("cancelled") : std::move(why);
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

bool DeviceDownload::Ended() const {
  std::lock_guard lock(state_->mu);
  return state_->ended;
}

vyx::Error DeviceDownload::Failure() const {
  std::lock_guard lock(state_->mu);
  return state_->failure;
}

uint64_t DeviceDownload::Written() const {
  std::lock_guard lock(state_->mu);
  return state_->written;
}

int DeviceDownload::TakeReader() {
  std::lock_guard lock(state_->mu);
  return std::exchange(state_->readFd, -1);
}

void DeviceDownload::Attach(GrowFn onGrow, EndFn onEnd) {
  uint64_t written;
  bool ended;
  vyx::Error failure;
  {
    std::lock_guard lock(state_->mu);
    written = state_->written;
    ended = state_->ended;
    failure = state_->failure;
    if (!ended) {
      state_->onGrow = onGrow;
      state_->onEnd = std::move(onEnd);
    }
  }
  if (onGrow) onGrow(written);
  if (ended && onEnd) onEnd(failure);
}

}  // namespace pylora::proxy::v1_0

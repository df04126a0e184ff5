#include "plugin/protocolhandler/http/proxy/v1_0/device/download.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "common/request/async_device_client.h"
#include "vyxcbb/vyxcore/worker_pool.h"

namespace pylora::proxy::v1_0 {

namespace {

// How often a waiting caller looks whether to give up.
constexpr auto kGiveUpLook = std::chrono::milliseconds(200);

// The downloads' own client: it keeps no connection alive, so a download
// never takes the pool's connections nor leaves one behind.
AsyncDeviceHttpClient& DownloadClient() {
  static AsyncDeviceHttpClient* client = [] {
    DeviceHttpOptions options;
    options.maxIdlePerDevice = 0;
    // The download's own time-out bounds connecting too.
    options.connectTimeout = std::chrono::hours(24);
    return NewAsyncDeviceHttpClient(options).release();  // exchanges may still run while the process ends
  }();
  return *client;
}

}  // namespace

struct DeviceDownload::State {
  std::mutex mu;
  std::condition_variable cv;
  bool headDone = false;
  vyx::Error failure;
  std::shared_ptr<AsyncDeviceExchange> exchange;
  std::function<void()> onHead;
  std::chrono::steady_clock::time_point deadline;
  std::optional<DeviceDownload::Connection> connection;  // handed over, not yet taken
  bool handedOver = false;

  // The body: read ahead of the web client by at most `limit` bytes, so the
  // device is read while the last piece goes out.
  size_t limit = 0;
  std::string ready;      // read, not yet handed on
  std::string incoming;   // the device read in flight fills this
  bool reading = false;
  bool ended = false;
  vyx::Error readFailure;
  std::string* waitingOut = nullptr;  // a reader waiting for bytes
  std::function<void(vyx::Result<size_t>)> waitingDone;

  // With `mu` held: hands the waiting reader what there is; returns the
  // call to make once the lock is let go.
  std::function<void()> ServeLocked() {
    if (waitingOut == nullptr) return {};
    vyx::Result<size_t> r = size_t{0};
    if (!ready.empty()) {
      const size_t n = ready.size();
      if (waitingOut->empty()) {
        waitingOut->swap(ready);
      } else {
        waitingOut->append(ready);
      }
      ready.clear();
      r = n;
    } else if (readFailure) {
      r = readFailure;
    } else if (!ended) {
      return {};
    }
    waitingOut = nullptr;
    return [done = std::exchange(waitingDone, {}), r = std::move(r)]() mutable { done(std::move(r)); };
  }
};

namespace {

// Reads the next piece from the device when there is room for it.
void Pump(const std::shared_ptr<DeviceDownload::State>& s) {
  std::shared_ptr<AsyncDeviceExchange> x;
  {
    std::lock_guard lock(s->mu);
    if (s->reading || s->ended || s->readFailure || s->handedOver || !s->exchange || s->ready.size() >= s->limit) {
      return;
    }
    s->reading = true;
    s->incoming.clear();
    x = s->exchange;
  }
  x->Read(s->incoming, [s](vyx::Result<size_t> n) {
    std::function<void()> serve;
    {
      std::lock_guard lock(s->mu);
      s->reading = false;
      if (!n.ok()) {
        s->readFailure = n.error();
      } else if (n.value() == 0) {
        s->ended = true;
      } else if (s->ready.empty()) {
        s->ready.swap(s->incoming);
      } else {
        s->ready.append(s->incoming);
      }
      serve = s->ServeLocked();
    }
    if (serve) serve();
    Pump(s);
  });
}

}  // namespace

std::shared_ptr<DeviceDownload> DeviceDownload::Start(boost::asio::io_context& io, const std::string& url,
                                                      std::chrono::milliseconds timeout, size_t readAhead,
                                                      bool handOver) {
  auto state = std::make_shared<State>();
  state->limit = std::max<size_t>(readAhead, 1);
  state->deadline = std::chrono::steady_clock::now() + timeout;
  DeviceHttpRequest request;
  request.method = "GET";
  request.url = url;
  request.timeout = timeout;
  request.answerLimit = 0;  // read piece by piece: no cap
  // The head and the bytes that came with it; the rest waits for the reader.
  std::shared_ptr<AsyncDeviceExchange> x = DownloadClient().Start(
      io, std::move(request), 0,
      [weak = std::weak_ptr<State>(state), handOver](vyx::Error e,
                                                     const std::shared_ptr<AsyncDeviceExchange>& exchange) {
        // Held weakly: an exchange the event loop drops unfinished holds no download alive.
        std::shared_ptr<State> state = weak.lock();
        if (!state) return;
        // Taken here, on the exchange's own thread, before anything else may read it.
        std::optional<AsyncDeviceExchange::Connection> taken;
        if (!e && handOver) taken = exchange->TakeConnection();
        std::function<void()> onHead;
        {
          std::lock_guard lock(state->mu);
          if (taken) state->connection = DeviceDownload::Connection{taken->fd, taken->left};
          state->handedOver = taken.has_value();
          state->failure = std::move(e);
          state->exchange = exchange;
          state->headDone = true;
          onHead.swap(state->onHead);
        }
        state->cv.notify_all();
        if (onHead) onHead();
      });
  {
    std::lock_guard lock(state->mu);
    if (!state->exchange) state->exchange = std::move(x);
  }
  return std::make_shared<DeviceDownload>(std::move(state));
}

DeviceDownload::~DeviceDownload() {
  Cancel();
  std::lock_guard lock(state_->mu);
  if (state_->connection) ::close(state_->connection->fd);
  state_->connection.reset();
}

std::optional<DeviceDownload::Connection> DeviceDownload::TakeConnection() {
  std::lock_guard lock(state_->mu);
  return std::exchange(state_->connection, std::nullopt);
}

std::chrono::steady_clock::time_point DeviceDownload::Deadline() const {
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

void DeviceDownload::OnHead(std::function<void()> fn) {
  {
    std::lock_guard lock(state_->mu);
    if (!state_->headDone) {
      state_->onHead = std::move(fn);
      return;
    }
  }
  fn();
}

bool DeviceDownload::WaitHead(const GiveUpFn& giveUp) {
  vyx::ScopedBlocking blocking;
  std::unique_lock lock(state_->mu);
  while (!state_->cv.wait_for(lock, kGiveUpLook, [&] { return state_->headDone; })) {
    // The exchange ends at its deadline; a little more, should its end never be told.
    const bool late = std::chrono::steady_clock::now() > state_->deadline + std::chrono::seconds(5);
    lock.unlock();
    const bool stop = late || (giveUp && giveUp());
    lock.lock();
    if (stop && !state_->headDone) {
      lock.unlock();
      Cancel();
      return false;
    }
  }
  return true;
}

int DeviceDownload::Status() const {
  std::lock_guard lock(state_->mu);
  return state_->headDone && state_->exchange ? state_->exchange->Answer().status : 0;
}

std::optional<uint64_t> DeviceDownload::ContentLength() const {
  std::lock_guard lock(state_->mu);
  if (!state_->headDone || !state_->exchange) return std::nullopt;
  return state_->exchange->Length();
}

vyx::Error DeviceDownload::Failure() const {
  std::lock_guard lock(state_->mu);
  return state_->failure;
}

std::string DeviceDownload::TakeFirst() {
  std::string first;
  {
    std::lock_guard lock(state_->mu);
    if (!state_->headDone || !state_->exchange) return {};
    first = std::exchange(state_->exchange->Answer().body, {});
  }
  Pump(state_);  // the next piece comes while this one goes out
  return first;
}

void DeviceDownload::Read(std::string& out, std::function<void(vyx::Result<size_t>)> done) {
  std::function<void()> serve;
  {
    std::lock_guard lock(state_->mu);
    if (!state_->headDone || !state_->exchange) {
      serve = [&done] { done(vyx::Error::New("the download has no answer to read")); };
    } else {
      state_->waitingOut = &out;
      state_->waitingDone = std::move(done);
      serve = state_->ServeLocked();
    }
  }
  if (serve) serve();
  Pump(state_);
}

void DeviceDownload::Cancel() {
  std::shared_ptr<AsyncDeviceExchange> x;
  {
    std::lock_guard lock(state_->mu);
    x = state_->exchange;
  }
  if (x) x->Cancel();
}

std::shared_ptr<void> DownloadSlots::Take() {
  if (taken_->fetch_add(1) >= bound_) {
    taken_->fetch_sub(1);
    return nullptr;
  }
  class Slot {
   public:
    explicit Slot(std::shared_ptr<std::atomic<size_t>> taken) : taken_(std::move(taken)) {}
    ~Slot() { taken_->fetch_sub(1); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

   private:
    std::shared_ptr<std::atomic<size_t>> taken_;
  };
  return std::make_shared<Slot>(taken_);
}

}  // namespace pylora::proxy::v1_0

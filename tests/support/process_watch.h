// Watches this process while a test floods it: the most threads and the
// most resident memory seen, sampled every millisecond from /proc.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <thread>

namespace testsupport {

// Threads of this process now.
inline size_t ProcessThreads() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoul(line.substr(8));
  }
  return 0;
}

// Resident memory of this process now, in bytes.
inline uint64_t ProcessRss() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long size = 0, resident = 0;
  int n = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  return n == 2 ? static_cast<uint64_t>(resident) * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// Lets this process hold as many descriptors as it may (tests with a
// thousand connections would pass the usual soft limit of 1024).
inline void RaiseDescriptorLimit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &r);
  }
}

// Whether the thread sanitizer watches this build: its shadow memory is
// several times the memory a test touches, so bounds on memory allow for it.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif
#else
inline constexpr bool kThreadSanitizer = false;
#endif

class ProcessWatch {
 public:
  // The start is the sampler's first sample: its own thread and stack are in
  // it, so they never count as the watched work's.
  ProcessWatch() {
    std::promise<void> started;
    sampler_ = std::thread([this, &started] {
      startThreads_ = ProcessThreads();
      startRss_ = ProcessRss();
      peakThreads_ = startThreads_;
      peakRss_ = startRss_;
      started.set_value();
      while (!stop_.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Sample();
      }
    });
    started.get_future().wait();
  }
  ~ProcessWatch() { Stop(); }
  ProcessWatch(const ProcessWatch&) = delete;
  ProcessWatch& operator=(const ProcessWatch&) = delete;

  void Stop() {
    if (stop_.exchange(true)) return;
    sampler_.join();
    Sample();
  }

  // The sampler itself is not counted.
  size_t StartThreads() const { return startThreads_ - 1; }
  size_t PeakThreads() const { return peakThreads_.load() - 1; }
  uint64_t StartRss() const { return startRss_; }
  uint64_t PeakRss() const { return peakRss_.load(); }

 private:
  void Sample() {
    size_t t = ProcessThreads();
    uint64_t r = ProcessRss();
    size_t pt = peakThreads_.load();
    while (t > pt && !peakThreads_.compare_exchange_weak(pt, t)) {
    }
    uint64_t pr = peakRss_.load();
    while (r > pr && !peakRss_.compare_exchange_weak(pr, r)) {
    }
  }

  size_t startThreads_ = 0;
  uint64_t startRss_ = 0;
  std::atomic<size_t> peakThreads_{0};
  std::atomic<uint64_t> peakRss_{0};
  std::atomic<bool> stop_{false};
  std::thread sampler_;
};

}  // namespace testsupport

// A lock for critical sections of a few instructions, where sleeping in the
// kernel on contention would cost more than spinning. Works with
// std::condition_variable_any.
#pragma once

#include <atomic>
#include <thread>

namespace vyx {

// Tells the core this thread only waits on another: it spins more gently.
inline void CpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

class SpinLock {
 public:
  void lock() noexcept {
    int spins = 0;
    while (locked_.exchange(true, std::memory_order_acquire)) {
      while (locked_.load(std::memory_order_relaxed)) {
        if (++spins < 100) {
          CpuRelax();
        } else {
          std::this_thread::yield();  // the holder may have been preempted
        }
      }
    }
  }
  bool try_lock() noexcept { return !locked_.exchange(true, std::memory_order_acquire); }
  void unlock() noexcept { locked_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> locked_{false};
};

}  // namespace vyx

#include "bootstrap/config/memory_watch.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>

namespace pylora {

namespace {

// The resident pages from /proc/self/statm, in bytes; 0 when unreadable.
size_t ResidentBytes() {
  int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128];
  ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  unsigned long long size = 0, resident = 0;
  if (std::sscanf(text, "%llu %llu", &size, &resident) != 2) return 0;
  return static_cast<size_t>(resident) * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace

MemorySample ReadMemorySample() {
  struct mallinfo2 mi = mallinfo2();
  MemorySample s;
  s.inUse = mi.uordblks + mi.hblkhd;  // large blocks are mapped apart from the heap
  s.resident = ResidentBytes();
  return s;
}

MemoryWatch::Step MemoryWatch::Next(const MemorySample& sample) {
  if (sample.inUse > kLimit) return Step::kTrimOverLimit;
  const size_t held = Held(sample);
  if (!lowHeld_ || held < *lowHeld_) lowHeld_ = held;
  return held - *lowHeld_ > kTrimAfterBurst ? Step::kTrim : Step::kKeep;
}

void MemoryWatch::Trimmed(const MemorySample& after) { lowHeld_ = Held(after); }

size_t MemoryWatch::Held(const MemorySample& sample) {
  return sample.resident > sample.inUse ? sample.resident - sample.inUse : 0;
}

}  // namespace pylora

// The run routine's memory watch: at every tick it reads the heap in use and
// the resident memory, and decides whether unused memory goes back to the
// operating system. Memory freed after a burst stays resident with the
// allocator until it is given back, so a burst that came and went between two
// ticks still shows: as resident memory beyond the heap in use, above the
// lowest such amount since memory last went back.
#pragma once

#include <cstddef>
#include <optional>

namespace pylora {

struct MemorySample {
  size_t inUse = 0;     // heap bytes in use, large mapped blocks included
  size_t resident = 0;  // the process's resident bytes
};

// The heap in use and the resident memory of this process now.
MemorySample ReadMemorySample();

class MemoryWatch {
 public:
  // Above this much heap in use, memory goes back and the watch says so.
  static constexpr size_t kLimit = size_t{1} << 30;
  // A burst that has ended (a flood of connections, a slow reader let go)
  // leaves its freed memory with the allocator: once this much more is held
  // than at the low mark, it goes back to the system too.
  static constexpr size_t kTrimAfterBurst = size_t{8} << 20;

  enum class Step { kKeep, kTrim, kTrimOverLimit };

  // What to do after this tick's sample.
  Step Next(const MemorySample& sample);
  // The sample taken once memory went back: what is held then is the new
  // low mark (what the allocator cannot give back is not asked for again).
  void Trimmed(const MemorySample& after);

 private:
  // Resident memory beyond the heap in use.
  static size_t Held(const MemorySample& sample);

  std::optional<size_t> lowHeld_;  // the least held since memory last went back
};

}  // namespace pylora

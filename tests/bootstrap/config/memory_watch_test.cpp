#include "bootstrap/config/memory_watch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pylora {
namespace {

constexpr size_t MiB = size_t{1} << 20;
using Step = MemoryWatch::Step;

struct Tick {
  MemorySample sample;
  Step want;
  std::optional<MemorySample> afterTrim = std::nullopt;  // what a trim left
};

struct Case {
  std::string name;
  std::vector<Tick> ticks;
};

TEST(MemoryWatchTest, MemoryGoesBackAfterABurstHoweverShortAndOverTheLimit) {
  const Case cases[] = {
      {"a burst that came and went between two ticks",
       {{{40 * MiB, 100 * MiB}, Step::kKeep}, {{40 * MiB, 160 * MiB}, Step::kTrim}}},
      {"a burst seen at a tick",
       {{{40 * MiB, 100 * MiB}, Step::kKeep},
        {{100 * MiB, 160 * MiB}, Step::kKeep},
        {{40 * MiB, 160 * MiB}, Step::kTrim}}},
      {"growth that stays in use",
       {{{40 * MiB, 100 * MiB}, Step::kKeep},
        {{200 * MiB, 262 * MiB}, Step::kKeep},
        {{400 * MiB, 465 * MiB}, Step::kKeep}}},
      {"a rise below the burst size",
       {{{40 * MiB, 100 * MiB}, Step::kKeep}, {{40 * MiB, 100 * MiB + MemoryWatch::kTrimAfterBurst}, Step::kKeep}}},
      {"what a trim cannot return is not trimmed again",
       {{{40 * MiB, 100 * MiB}, Step::kKeep},
        {{40 * MiB, 160 * MiB}, Step::kTrim, MemorySample{40 * MiB, 150 * MiB}},
        {{40 * MiB, 150 * MiB}, Step::kKeep},
        {{40 * MiB, 150 * MiB}, Step::kKeep},
        {{40 * MiB, 200 * MiB}, Step::kTrim}}},
      {"the low mark follows memory that went back by itself",
       {{{40 * MiB, 100 * MiB}, Step::kKeep},
        {{40 * MiB, 70 * MiB}, Step::kKeep},
        {{40 * MiB, 100 * MiB}, Step::kTrim}}},
      {"more than the limit in use",
       {{{MemoryWatch::kLimit, MemoryWatch::kLimit + 50 * MiB}, Step::kKeep},
        {{MemoryWatch::kLimit + 1, MemoryWatch::kLimit + 50 * MiB}, Step::kTrimOverLimit}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryWatch watch;
    for (size_t i = 0; i < c.ticks.size(); ++i) {
      const Tick& t = c.ticks[i];
      Step step = watch.Next(t.sample);
      EXPECT_EQ(step, t.want) << "tick " << i;
      if (step != Step::kKeep) watch.Trimmed(t.afterTrim.value_or(t.sample));
    }
  }
}

TEST(MemoryWatchTest, ASampleReadsThisProcess) {
  MemorySample s = ReadMemorySample();
  EXPECT_GT(s.resident, 0u);
}

}  // namespace
}  // namespace pylora

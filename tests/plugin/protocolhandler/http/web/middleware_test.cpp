#include "plugin/protocolhandler/http/web/middleware.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <thread>

#include <fmt/format.h>
#include <ctime>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>
#include "support/wait.h"

namespace pylora::web {
namespace {

using namespace std::chrono_literals;

using testsupport::WaitFor;

TEST(AccessLogFormatTest, DurationsTakeTheirShortestNaturalForm) {
  const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
      {0ns, "0s"},
      {999ns, "999ns"},
      {1500ns, "1.5µs"},
      {1ms, "1ms"},
      {1234500ns, "1.2345ms"},
      {850us, "850µs"},
      {2500ms, "2.5s"},
      {62s, "1m2s"},
      {3600s, "1h0m0s"},
      {3661s + 500ms, "1h1m1.5s"},
      {-1500us, "-1.5ms"},
  };
  for (const auto& [d, text] : cases) EXPECT_EQ(FormatDuration(d), text) << d.count();
}

TEST(AccessLogFormatTest, TimesCarryNanosecondsOffsetAndZone) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "CST-8", 1);
  tzset();
  // 2024-05-05 23:08:09.123456789 UTC
  const std::chrono::system_clock::time_point t{std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(1714950489) + std::chrono::nanoseconds(123456789))};
  EXPECT_EQ(FormatLogTime(t), "2024-05-06 07:08:09.123456789 +0800 CST");
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(AccessLogFormatTest, RequestIdsAreDistinctVersion4Uuids) {
  std::set<std::string> ids;
  for (int i = 0; i < 1000; ++i) {
    std::string id = NewUuidV4();
    ASSERT_THAT(id, ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 1000u);
}

TEST(AccessLogSinkTest, ATargetThatThrowsCostsOnlyThatLine) {
  std::mutex mu;
  std::vector<std::string> written;
  {
    QueuedLineSink sink([&](std::string_view line) {
      if (line == "full") throw std::runtime_error("disk full");
      if (line == "odd") throw 42;
      std::lock_guard lock(mu);
      written.emplace_back(line);
    });
    for (const char* line : {"a", "full", "b", "odd", "c", "full"}) sink.Write(line);
    sink.Flush();
    EXPECT_EQ(sink.Dropped(), 3u);
    sink.Write("after");
  }  // written before the sink stops
  std::lock_guard lock(mu);
  EXPECT_EQ(written, (std::vector<std::string>{"a", "b", "c", "after"}));
}

TEST(AccessLogSinkTest, LinesLostToAFullQueueAreCountedInTheLog) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::vector<std::string> written;
  QueuedLineSink sink(
      [&](std::string_view line) {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return release; });  // a stalled disk
        written.emplace_back(line);
      },
      10);
  size_t sent = 0;
  // The writer soon blocks on the target; ten more lines fit in the queue, the rest are lost.
  ASSERT_TRUE(WaitFor([&] {
    sink.Write("line\n");
    ++sent;
    return sink.Dropped() > 0;
  }));
  for (int i = 0; i < 25; ++i, ++sent) sink.Write("more\n");
  const size_t lost = sink.Dropped();
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  sink.Flush();
  std::lock_guard lock(mu);
  std::vector<std::string> notices;
  for (const auto& l : written) {
    if (l.find("dropped") != std::string::npos) notices.push_back(l);
  }
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_THAT(notices[0], ::testing::MatchesRegex(
                              fmt::format(".* access log: {} line\\(s\\) dropped, the queue was full\n", lost)));
  EXPECT_EQ(written.size(), sent - lost + 1);  // every line not lost, and the notice
}

TEST(AccessLogSinkTest, AStalledTargetHoldsAtMostEightMegabytesOfLines) {
  // Long client-chosen paths fill the queue by size long before its count of lines.
  constexpr size_t kLine = 8 * 1024;
  constexpr size_t kFits = 8 * 1024 * 1024 / kLine;
  constexpr size_t kMore = 76;
  std::mutex mu;
  std::condition_variable cv;
  bool writing = false;
  bool release = false;
  std::vector<std::string> written;
  QueuedLineSink sink([&](std::string_view line) {
    std::unique_lock lock(mu);
    writing = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });  // a stalled disk
    written.emplace_back(line);
  });
  auto unstall = [&] {
    {
      std::lock_guard lock(mu);
      release = true;
    }
    cv.notify_all();
  };
  // The sink's thread must not stay stalled when a check ends the test early.
  struct OnExit {
    std::function<void()> fn;
    ~OnExit() { fn(); }
  } unstallOnExit{unstall};
  sink.Write("first\n");
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return writing; }));
  }
  // The writer is stuck on the first line; everything from here waits in the queue.
  std::string line(kLine - 1, 'p');
  line += '\n';
  for (size_t i = 0; i < kFits + kMore; ++i) sink.Write(line);
  EXPECT_EQ(sink.Dropped(), kMore);
  unstall();
  sink.Flush();
  std::lock_guard lock(mu);
  ASSERT_EQ(written.size(), 1 + kFits + 1);  // the first line, those that fit, the notice
  EXPECT_EQ(std::count(written.begin(), written.end(), line), static_cast<std::ptrdiff_t>(kFits));
  EXPECT_THAT(written, ::testing::Contains(::testing::HasSubstr(fmt::format("{} line(s) dropped", kMore))));
}

TEST(RequestIdTest, OnlyShortPlainClientIdsAreKept) {
  const std::pair<std::string, bool> cases[] = {
      {"abc", true},
      {std::string(128, 'a'), true},
      {"<b>id</b>&x=1", true},  // visible ASCII, however odd
      {"", false},
      {std::string(129, 'a'), false},
      {std::string(7 * 1024, 'a'), false},
      {"two words", false},
      {"tab\tid", false},
      {"line\r\nX-Evil: 1", false},
      {"caf\xc3\xa9", false},
  };
  for (const auto& [id, kept] : cases) EXPECT_EQ(IsUsableRequestId(id), kept) << id;
}

}  // namespace
}  // namespace pylora::web

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <mutex>
#include <new>
#include <thread>

#include "support/capture_writer.h"
#include "vyxcbb/vyxcore/event_loop.h"
#include "vyxcbb/vyxcore/logger_manager.h"

// Counts the allocations of the thread that asks for it.
namespace {
thread_local bool tCountAllocations = false;
thread_local size_t tAllocations = 0;
}  // namespace

void* operator new(size_t n) {
  if (tCountAllocations) ++tAllocations;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// g++ takes the replaced pair for a mismatch once it inlines them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace vyx {
namespace {

// 2024-03-05 06:07:08.000009 in the local zone.
std::chrono::system_clock::time_point LocalTime(int micros = 9) {
  struct tm tm {};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 5;
  tm.tm_hour = 6;
  tm.tm_min = 7;
  tm.tm_sec = 8;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(mktime(&tm)) + std::chrono::microseconds(micros);
}

LogRecord Record(Level level = Level::Info) {
  LogRecord r;
  r.level = level;
  r.created = LocalTime();
  r.source = "a/b/c.x:12";
  r.message = "hi";
  return r;
}

TEST(LogFormatTest, LayoutVerbs) {
  struct Case {
    const char* layout;
    const char* expected;
  } cases[] = {
      {"[%D %T] [%L] (%S) %M", "[2024-03-05 06:07:08.000009] [INFO] (a/b/c.x:12) hi\n"},
      {"[%D %T] [%L] (%s) %M", "[2024-03-05 06:07:08.000009] [INFO] (c.x:12) hi\n"},
      {"%d", "05-03-24\n"},
      {"%l", "I\n"},
      {"x%%y%Qz", "xz\n"},  // "%%" gives nothing; a piece's first letter is its verb, an unknown one is dropped
      {"plain", "plain\n"},
  };
  for (const auto& c : cases) {
    LogRecord r = Record();
    EXPECT_EQ(LoggerFormat(c.layout).Format(&r), c.expected) << c.layout;
  }
}

TEST(LogFormatTest, QuotedPeerTextIsCutOnACharacterBoundaryWithItsLengthNamed) {
  EXPECT_EQ(fmt::format("[{}]", Quote("short")), "[short]");
  EXPECT_EQ(fmt::format("[{}]", Quote("abcdef", 6)), "[abcdef]");
  EXPECT_EQ(fmt::format("[{}]", Quote("abcdefg", 4)), "[abcd...(7 bytes in all)]");
  // "\xc3\xa9" is one character: a cut inside it keeps neither byte.
  EXPECT_EQ(fmt::format("{}", Quote("ab\xc3\xa9" "cd", 3)), "ab...(6 bytes in all)");
  std::string big(1 << 20, 'x');
  EXPECT_LT(fmt::format("{}", Quote(big)).size(), kLogQuoteBytes + 64);
}

TEST(LogFormatTest, EmptyLayoutOrNoRecordWritesNothing) {
  LogRecord r = Record();
  EXPECT_EQ(LoggerFormat("").Format(&r), "");
  EXPECT_EQ(LoggerFormat("%M").Format(nullptr), "");
}

TEST(LogFormatTest, UnknownLevelsAreNamedUnknown) {
  LogRecord r = Record(static_cast<Level>(9));
  EXPECT_EQ(LoggerFormat("%L %l").Format(&r), "UNKNOWN UNKNOWN\n");
}

TEST(LogFormatTest, ZoneOffsetCarriesItsSign) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  struct Case {
    const char* tz;
    const char* suffix;
    int micros;
  } cases[] = {{"XYZ+03:30", "-0330\n", 11}, {"UTC0", "+0000\n", 12}, {"ABC-08", "+0800\n", 13}};
  for (const auto& c : cases) {
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    LogRecord r = Record();
    r.created = LocalTime(c.micros);  // a new microsecond, so the time texts are made anew
    std::string out = LoggerFormat("%t").Format(&r);
    EXPECT_TRUE(out.ends_with(c.suffix)) << c.tz << ": " << out;
    EXPECT_TRUE(out.starts_with("06:07:08.000")) << out;
  }
  if (old) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

class LoggerManagerTest : public ::testing::Test {
 protected:
  LoggerManager manager_;
  std::shared_ptr<testsupport::CaptureWriter> out_ = std::make_shared<testsupport::CaptureWriter>();
};

TEST_F(LoggerManagerTest, LevelRangeFiltersCalls) {
  ASSERT_FALSE(manager_.AddRule("grp", Level::Trace, Level::Fatal, out_, NewLogFormat("%L %M")));
  ASSERT_FALSE(manager_.SetLoggerLevel("grp", Level::Warn, Level::Error));
  LoggerPtr log = manager_.GetLogger("grp", "obj").value();
  log->Info("info {}", 1);
  log->Warn("warn {}", 2);
  log->Error("error {}", 3);
  log->Fatal("fatal {}", 4);
  manager_.Sync();
  EXPECT_EQ(out_->All(), "WARN warn 2\nERROR error 3\n");
}

TEST_F(LoggerManagerTest, LevelsApplyToLoggersMadeLater) {
  ASSERT_FALSE(manager_.AddRule("late", Level::Trace, Level::Fatal, out_, NewLogFormat("%M")));
  ASSERT_FALSE(manager_.SetLoggerLevel("late", Level::Error, Level::Error));
  LoggerPtr log = manager_.GetLogger("late", "x").value();
  log->Info("dropped");
  log->Error("kept");
  manager_.Sync();
  EXPECT_EQ(out_->All(), "kept\n");
}

// Component loggers without a configuration entry of their own follow the
// default logger's levels, before and after they are made; a group with
// levels of its own keeps them.
TEST_F(LoggerManagerTest, GroupsWithoutLevelsOfTheirOwnTakeTheDefaultGroups) {
  ASSERT_FALSE(manager_.AddRule("", Level::Trace, Level::Fatal, out_, NewLogFormat("%L %M")));
  LoggerPtr early = manager_.GetLogger("comp.early", "a").value();
  ASSERT_FALSE(manager_.SetLoggerLevel("", Level::Info, Level::Fatal));
  ASSERT_FALSE(manager_.SetLoggerLevel("comp.own", Level::Debug, Level::Fatal));
  LoggerPtr late = manager_.GetLogger("comp.late", "b").value();
  LoggerPtr own = manager_.GetLogger("comp.own", "c").value();
  for (const LoggerPtr& log : {early, late}) {
    EXPECT_FALSE(log->Enabled(Level::Debug));
    EXPECT_TRUE(log->Enabled(Level::Info));
  }
  EXPECT_TRUE(own->Enabled(Level::Debug));
  early->Debug("early debug");
  early->Info("early info");
  late->Debug("late debug");
  own->Debug("own debug");
  manager_.Sync();
  EXPECT_EQ(out_->All(), "INFO early info\nDEBUG own debug\n");

  // Debug for the default group later on reaches them too, but not a group
  // with levels of its own.
  ASSERT_FALSE(manager_.SetLoggerLevel("", Level::Debug, Level::Fatal));
  ASSERT_FALSE(manager_.SetLoggerLevel("comp.own", Level::Warn, Level::Fatal));
  EXPECT_TRUE(early->Enabled(Level::Debug));
  EXPECT_TRUE(late->Enabled(Level::Debug));
  EXPECT_FALSE(own->Enabled(Level::Info));
  EXPECT_FALSE(manager_.GetLogger("comp.later", "d").value()->Enabled(Level::Trace));
}

TEST_F(LoggerManagerTest, RulesPickTheirOwnLevelRange) {
  auto errors = std::make_shared<testsupport::CaptureWriter>();
  ASSERT_FALSE(manager_.AddRule("g", Level::Trace, Level::Fatal, out_, NewLogFormat("%M")));
  ASSERT_FALSE(manager_.AddRule("g", Level::Error, Level::Fatal, errors, NewLogFormat("%M")));
  LoggerPtr log = manager_.GetLogger("g", "x").value();
  log->Debug("debug");
  log->Error("error");
  manager_.Sync();
  EXPECT_EQ(out_->All(), "debug\nerror\n");
  EXPECT_EQ(errors->All(), "error\n");
}

TEST_F(LoggerManagerTest, GroupsWithoutRulesUseTheDefaultRulesAndClearRuleSilencesAll) {
  ASSERT_FALSE(manager_.AddRule("", Level::Trace, Level::Fatal, out_, NewLogFormat("%M")));
  manager_.GetLogger("nobody", "x").value()->Info("through default");
  manager_.Sync();
  EXPECT_EQ(out_->All(), "through default\n");
  ASSERT_FALSE(manager_.ClearRule());
  manager_.GetDefaultLogger().value()->Info("nowhere");
  manager_.Sync();
  EXPECT_EQ(out_->All(), "through default\n");
}

TEST_F(LoggerManagerTest, RecordsCarryTheirSourceLocation) {
  ASSERT_FALSE(manager_.AddRule("", Level::Trace, Level::Fatal, out_, NewLogFormat("%s")));
  int line = __LINE__ + 1;
  manager_.GetDefaultLogger().value()->Info("here");
  manager_.Sync();
  EXPECT_EQ(out_->All(), fmt::format("logger_test.cpp:{}\n", line));
}

// A writer that holds the writer task until the test lets it go, then keeps
// what it is given.
class HeldWriter final : public testsupport::CaptureWriter {
 public:
  Result<size_t> Write(std::string_view bytes) override {
    {
      std::unique_lock lock(mu_);
      entered_ = true;
      cv_.notify_all();
      cv_.wait(lock, [&] { return open_; });
    }
    return CaptureWriter::Write(bytes);
  }
  bool WaitEntered() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return entered_; });
  }
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    std::string all = All();
    for (size_t from = 0, nl; (nl = all.find('\n', from)) != std::string::npos; from = nl + 1) {
      lines.push_back(all.substr(from, nl - from));
    }
    return lines;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  bool entered_ = false;
};

// Runs `fn` on a thread of its own, marked as an event loop's; true when it
// returned within the deadline. It is joined either way (after `release`).
bool RunsToItsEndOnAnEventLoopThread(std::function<void()> fn, const std::function<void()>& release) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread t([&] {
    MarkEventLoopThread();
    fn();
    std::lock_guard lock(mu);
    done = true;
    cv.notify_all();
  });
  bool inTime;
  {
    std::unique_lock lock(mu);
    inTime = cv.wait_for(lock, std::chrono::seconds(20), [&] { return done; });
  }
  release();
  t.join();
  return inTime;
}

std::string LostNotice(size_t lost) { return fmt::format(fmt::runtime(LoggerManager::kLostNotice), lost); }

class HeldLoggerTest : public LoggerManagerTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(manager_.AddRule("", Level::Trace, Level::Fatal, held_, NewLogFormat("%M")));
    log_ = manager_.GetDefaultLogger().value();
    // The first record holds the writer; the queue then fills.
    log_->Info("first");
    ASSERT_TRUE(held_->WaitEntered());
  }
  void TearDown() override { held_->Open(); }

  std::shared_ptr<HeldWriter> held_ = std::make_shared<HeldWriter>();
  LoggerPtr log_;
};

TEST_F(HeldLoggerTest, AnEventLoopThreadNeverWaitsForTheWriterAndTheLossIsLoggedWhenItCatchesUp) {
  const size_t kOver = 10;
  EXPECT_TRUE(RunsToItsEndOnAnEventLoopThread(
      [&] {
        for (size_t i = 0; i < LoggerManager::LogBufferLength + kOver; ++i) log_->Info("{}", i);
      },
      [&] { held_->Open(); }));
  manager_.Sync();
  const std::vector<std::string> lines = held_->Lines();
  ASSERT_EQ(lines.size(), 1 + LoggerManager::LogBufferLength + 1);
  EXPECT_EQ(lines[0], "first");
  // What the queue held, in order; then the count of what it could not.
  for (size_t i = 0; i < LoggerManager::LogBufferLength; ++i) ASSERT_EQ(lines[1 + i], std::to_string(i));
  EXPECT_EQ(lines.back(), LostNotice(kOver));
  EXPECT_EQ(LostNotice(kOver), "10 log lines were lost: the log writer was behind");
}

TEST_F(HeldLoggerTest, AWorkerWaitsForRoomAndLosesNothing) {
  for (size_t i = 0; i < LoggerManager::LogBufferLength; ++i) log_->Info("{}", i);
  std::thread worker([&] { log_->Info("waited"); });
  held_->Open();
  worker.join();
  manager_.Sync();
  const std::vector<std::string> lines = held_->Lines();
  ASSERT_EQ(lines.size(), 1 + LoggerManager::LogBufferLength + 1);
  EXPECT_EQ(lines.back(), "waited");
  EXPECT_FALSE(held_->Contains("lost"));
}

TEST_F(HeldLoggerTest, TerminateLogsTheLossBeforeItEnds) {
  EXPECT_TRUE(RunsToItsEndOnAnEventLoopThread(
      [&] {
        for (size_t i = 0; i < LoggerManager::LogBufferLength + 3; ++i) log_->Info("{}", i);
      },
      [] {}));
  std::thread terminate([&] { (void)manager_.Terminate(); });
  held_->Open();
  terminate.join();
  const std::vector<std::string> lines = held_->Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), LostNotice(3));
}

TEST_F(LoggerManagerTest, LoggingFromManyThreadsKeepsEachThreadsOrderAndEveryByte) {
  ASSERT_FALSE(manager_.AddRule("", Level::Trace, Level::Fatal, out_, NewLogFormat("%M")));
  LoggerPtr log = manager_.GetDefaultLogger().value();
  // Messages of every size around the buffers' bounds, from event-loop and
  // other threads at once. Event-loop threads may lose lines, when the
  // writer falls behind; the notices count them.
  const size_t sizes[] = {0, 1, 499, 500, 501, 64 * 1024, 70 * 1024};
  const int kThreads = 4;
  const size_t perThread = 20 * std::size(sizes);
  auto payload = [&](int t, size_t seq) { return std::string(sizes[seq % std::size(sizes)], static_cast<char>('a' + t)); };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      if (t % 2 == 1) MarkEventLoopThread();
      for (size_t seq = 0; seq < perThread; ++seq) log->Info("{} {} {}", t, seq, payload(t, seq));
    });
  }
  for (auto& th : threads) th.join();
  manager_.Sync();
  const std::string all = out_->All();
  std::vector<size_t> count(kThreads, 0);
  std::vector<long> last(kThreads, -1);
  size_t lost = 0, from = 0;
  for (size_t nl; (nl = all.find('\n', from)) != std::string::npos; from = nl + 1) {
    const std::string line = all.substr(from, nl - from);
    size_t n = 0;
    if (line.ends_with(LostNotice(0).substr(1)) && std::sscanf(line.c_str(), "%zu", &n) == 1) {
      lost += n;
      continue;
    }
    int t = -1;
    size_t seq = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d %zu", &t, &seq), 2) << line.substr(0, 40);
    ASSERT_TRUE(t >= 0 && t < kThreads && seq < perThread) << line.substr(0, 40);
    ASSERT_GT(static_cast<long>(seq), last[t]) << "out of order";
    last[t] = static_cast<long>(seq);
    ++count[t];
    ASSERT_EQ(line, fmt::format("{} {} {}", t, seq, payload(t, seq)));
  }
  EXPECT_EQ(from, all.size());
  size_t missing = 0;
  for (int t = 0; t < kThreads; ++t) {
    if (t % 2 == 0) {
      EXPECT_EQ(count[t], perThread) << "a worker thread lost lines";
    }
    missing += perThread - count[t];
  }
  EXPECT_EQ(lost, missing);
}

TEST_F(LoggerManagerTest, ALoggingCallAllocatesNothingOnceTheBuffersHaveGrown) {
  auto held = std::make_shared<HeldWriter>();
  ASSERT_FALSE(manager_.AddRule("g", Level::Trace, Level::Fatal, held, NewLogFormat("[%D %T] [%L] (%S) %M")));
  LoggerPtr log = manager_.GetLogger("g", "a component's object").value();
  const std::string target = "http://127.0.0.5:80/api/v1/device/info?with=a&longer=query";
  // A burst while the writer is held: it sizes the queue's buffers, and
  // each of the two passes the writer after it.
  log->Info("first");
  ASSERT_TRUE(held->WaitEntered());
  for (int i = 0; i < 200; ++i) log->Info("[{}] Transparent URL {}:{} success", 1234, "GET", target);
  held->Open();
  manager_.Sync();
  manager_.Sync();
  tCountAllocations = true;
  for (int i = 0; i < 100; ++i) log->Info("[{}] Transparent URL {}:{} success", 1234, "GET", target);
  tCountAllocations = false;
  EXPECT_EQ(tAllocations, 0u);
  manager_.Sync();
  EXPECT_EQ(held->Lines().size(), 301u);
  EXPECT_TRUE(held->Contains("logger_test.cpp:"));
}

// A value whose printing logs, as a record's to-text may.
struct Chatty {
  LoggerPtr log;
};

}  // namespace
}  // namespace vyx

template <>
struct fmt::formatter<vyx::Chatty> : fmt::formatter<std::string_view> {
  auto format(const vyx::Chatty& c, fmt::format_context& ctx) const {
    c.log->Info("inner {}", std::string(600, 'i'));
    return fmt::formatter<std::string_view>::format("chatty", ctx);
  }
};

namespace vyx {
namespace {

TEST_F(LoggerManagerTest, AValueWhosePrintingLogsLeavesBothRecordsWhole) {
  ASSERT_FALSE(manager_.AddRule("", Level::Trace, Level::Fatal, out_, NewLogFormat("%M")));
  LoggerPtr log = manager_.GetDefaultLogger().value();
  log->Info("outer {} {}", std::string(600, 'o'), Chatty{log});
  manager_.Sync();
  EXPECT_EQ(out_->All(), "inner " + std::string(600, 'i') + "\nouter " + std::string(600, 'o') + " chatty\n");
}

TEST_F(LoggerManagerTest, TerminateWritesEverythingQueuedThenDropsLaterCalls) {
  ASSERT_FALSE(manager_.AddRule("", Level::Trace, Level::Fatal, out_, NewLogFormat("%M")));
  LoggerPtr log = manager_.GetDefaultLogger().value();
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    log->Info("{}", i);
    expected += fmt::format("{}\n", i);
  }
  ASSERT_FALSE(manager_.Terminate());
  EXPECT_EQ(out_->All(), expected);
  log->Info("after");
  EXPECT_FALSE(manager_.Terminate());
  EXPECT_EQ(out_->All(), expected);
}

}  // namespace
}  // namespace vyx

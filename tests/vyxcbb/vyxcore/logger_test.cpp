#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "support/capture_writer.h"
#include "vyxcbb/vyxcore/logger_manager.h"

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

// A writer that holds the writer task until the test lets it go.
class HeldWriter final : public IWriter {
 public:
  Error Close() override { return {}; }
  Result<size_t> Write(std::string_view bytes) override {
    std::unique_lock lock(mu_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
    return bytes.size();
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

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  bool entered_ = false;
};

TEST_F(LoggerManagerTest, AQueueMoreThanHalfFullIsBacklogged) {
  auto held = std::make_shared<HeldWriter>();
  ASSERT_FALSE(manager_.AddRule("", Level::Trace, Level::Fatal, held, NewLogFormat("%M")));
  LoggerPtr log = manager_.GetDefaultLogger().value();
  EXPECT_FALSE(manager_.Backlogged());
  // The first record holds the writer; then half the queue waits.
  log->Info("first");
  ASSERT_TRUE(held->WaitEntered());
  for (size_t i = 0; i < LoggerManager::LogBufferLength / 2; ++i) log->Info("{}", i);
  EXPECT_FALSE(manager_.Backlogged());
  log->Info("one more");
  EXPECT_TRUE(manager_.Backlogged());
  held->Open();
  manager_.Sync();
  EXPECT_FALSE(manager_.Backlogged());
}

TEST_F(LoggerManagerTest, TerminateWritesEverythingQueuedThenDropsLaterCalls) {
  ASSERT_FALSE(manager_.AddRule("", Level::Trace, Level::Fatal, out_, NewLogFormat("%M")));
  LoggerPtr log = manager_.GetDefaultLogger().value();
  for (int i = 0; i < 1000; ++i) log->Info("{}", i);
  ASSERT_FALSE(manager_.Terminate());
  EXPECT_EQ(out_->Chunks().size(), 1000u);
  log->Info("after");
  EXPECT_FALSE(manager_.Terminate());
  EXPECT_EQ(out_->Chunks().size(), 1000u);
}

}  // namespace
}  // namespace vyx

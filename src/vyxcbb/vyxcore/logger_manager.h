#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vyxcbb/vyxapi/logger.h"
#include "vyxcbb/vyxcore/bounded_queue.h"

namespace vyx {

// Layout formatter: "%D %d %T %t %L %l %M %S %s %G" verbs, ended by a newline.
class LoggerFormat final : public ILogFormater {
 public:
  static constexpr const char* kDefaultLayout = "[%D %T] [%L] (%S) %M";
  explicit LoggerFormat(std::string layout) : layout_(std::move(layout)) {}
  std::string Format(const LogRecord* record) override;

 private:
  std::string layout_;
};
FormaterPtr NewLogFormat(std::string layout);

// Writes to the standard output the process had when it started.
class ConsoleLogWriter final : public IWriter {
 public:
  ConsoleLogWriter();
  Error Close() override { return {}; }
  Result<size_t> Write(std::string_view bytes) override;

 private:
  int fd_;
};
WriterPtr NewConsoleLogWriter();

class LoggerManager final : public ILoggerManager {
 public:
  static constexpr size_t LogBufferLength = 65535;

  LoggerManager();
  ~LoggerManager() override;

  Error AddFilter(const std::string& name, std::shared_ptr<IFilter> filter) override;
  Error AddRule(const std::string& name, Level min, Level max, WriterPtr writer, FormaterPtr formater) override;
  Error ClearFilter() override;
  Error ClearRule() override;
  Error EnableFilter(const std::string& name, bool on) override;
  Result<LoggerPtr> GetDefaultLogger() override;
  Result<LoggerPtr> GetLogger(const std::string& group, const std::string& name) override;
  Error RemoveFilter(const std::string& name) override;
  Error RemoveRule(const std::string& name) override;
  Error SetLoggerLevel(const std::string& group, Level min, Level max) override;
  Error Terminate() override;

  // Every record's text passes through `mask` on the writer task before any
  // filter or writer sees it (the program hides secrets so); none by default.
  void SetMessageMask(std::function<void(std::string& text)> mask);

  // Called by loggers.
  void Enqueue(LogRecord record);
  // Waits until every record queued so far has been written.
  void Sync();
  // More than half the record queue waits for the writer: a thread that must
  // never wait (an event loop's) had better not log now, as a full queue
  // makes loggers wait for room.
  bool Backlogged() const;

 private:
  class Logger;
  struct Rule {
    Level min;
    Level max;
    WriterPtr writer;
    FormaterPtr formater;
  };
  struct Filter {
    std::string name;
    std::shared_ptr<IFilter> filter;
    bool enabled = true;
  };
  struct Entry {
    bool close = false;
    LogRecord record;
    std::function<void()> done;  // a sync marker when set
  };

  void WriterLoop();
  void Dispatch(LogRecord& record);

  std::shared_mutex mu_;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<Logger>> loggers_;
  std::map<std::string, std::pair<Level, Level>> groupLevels_;
  std::map<std::string, std::vector<Rule>> rules_;
  std::vector<Filter> filters_;
  std::function<void(std::string&)> mask_;

  BoundedQueue<Entry> queue_{LogBufferLength};
  std::mutex stopMu_;
  std::condition_variable stopCv_;
  bool stopped_ = false;
  std::atomic<bool> terminated_{false};
  std::thread writer_;
};

// Sets the mask (LoggerManager::SetMessageMask) of the process's logger
// manager.
void SetLogMessageMask(std::function<void(std::string& text)> mask);
// LoggerManager::Backlogged of the process's logger manager.
bool LogBacklogged();

}  // namespace vyx

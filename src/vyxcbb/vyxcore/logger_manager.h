#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "vyxcbb/vyxapi/logger.h"
#include "vyxcbb/vyxcore/spin_lock.h"

namespace vyx {

// Layout formatter: "%D %d %T %t %L %l %M %S %s %G" verbs, ended by a newline.
class LoggerFormat final : public ILogFormater {
 public:
  static constexpr const char* kDefaultLayout = "[%D %T] [%L] (%S) %M";
  explicit LoggerFormat(std::string layout) : layout_(std::move(layout)) {}
  std::string Format(const LogRecord* record) override;
  void FormatTo(const LogRecord* record, std::string& out) override;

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

// Loggers format a message into their thread's own buffer and copy it, with
// the record's other fields, into the manager's queue; nothing is allocated
// per record once the buffers have grown. One writer thread takes the queue
// in batches and hands each record to its group's rules; the lines of a
// batch reach each writer joined, in few calls.
class LoggerManager final : public ILoggerManager {
 public:
  // Records waiting for the writer, at most. Past it a worker thread waits
  // for room; an event-loop thread (OnEventLoopThread) never waits: its
  // record is dropped and counted, and the writer logs the count (the
  // "lost" notice) once it has caught up.
  static constexpr size_t LogBufferLength = 65535;
  // Message bytes waiting, at most; a record alone in the queue always fits.
  static constexpr size_t kMaxQueuedBytes = 16 * 1024 * 1024;
  // The notice, at WARN in the default group, with the count lost.
  static constexpr std::string_view kLostNotice = "{} log lines were lost: the log writer was behind";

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
  // The levels of the group's loggers, also of those made later; the default
  // group's ("") apply to every group without levels of its own.
  Error SetLoggerLevel(const std::string& group, Level min, Level max) override;
  Error Terminate() override;

  // Every record's text passes through `mask` on the writer task before any
  // filter or writer sees it (the program hides secrets so); none by default.
  void SetMessageMask(std::function<void(std::string& text)> mask);

  // Waits until every record queued so far has been written.
  void Sync();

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
  struct SyncPoint;
  // One queued record, or a marker (sync or close) when `logger` is null.
  struct Slot {
    const Logger* logger = nullptr;
    const char* file = nullptr;
    unsigned line = 0;
    Level level = Level::Trace;
    std::chrono::system_clock::time_point created;
    size_t begin = 0;  // the message in Batch::text
    size_t size = 0;
    SyncPoint* sync = nullptr;
    bool close = false;
  };
  struct Batch {
    std::string text;  // the messages, end to end
    std::vector<Slot> slots;
  };
  struct WriterState;

  // Called by loggers; copies `message`.
  void Enqueue(const Logger& logger, Level level, const SourceLocation& loc, std::string_view message);
  bool HasRoomLocked(size_t bytes) const;
  // Queues a marker, past the bound; false once the writer has stopped.
  bool PushMarker(Slot marker);
  void WriterLoop();
  // False when the batch held the close marker.
  bool WriteBatch(Batch& batch, WriterState& state);
  void WriteLost(WriterState& state);
  void Dispatch(WriterState& state);
  void Refresh(WriterState& state);
  void FlushOutputs(WriterState& state);

  std::shared_mutex mu_;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<Logger>> loggers_;
  std::map<std::string, std::pair<Level, Level>> groupLevels_;
  std::map<std::string, std::vector<Rule>> rules_;
  std::vector<Filter> filters_;
  std::function<void(std::string&)> mask_;
  uint64_t version_ = 0;  // of rules, filters and mask; under mu_

  // The queue. Held for a copy, never across a wait; a thread that logs
  // does not sleep on it.
  mutable SpinLock qmu_;
  std::condition_variable_any wake_;  // the writer waits for records
  std::condition_variable_any room_;  // workers wait for room
  Batch pending_;
  size_t lost_ = 0;  // records dropped since the last notice
  int roomWaiters_ = 0;
  bool writerSleeping_ = false;
  bool urgent_ = false;  // a Sync or Terminate waits: the writer does not nap
  bool closed_ = false;  // the writer has stopped; later records go nowhere

  std::mutex stopMu_;
  std::condition_variable stopCv_;
  bool stopped_ = false;
  std::atomic<bool> terminated_{false};
  std::thread writer_;
};

// Sets the mask (LoggerManager::SetMessageMask) of the process's logger
// manager.
void SetLogMessageMask(std::function<void(std::string& text)> mask);

}  // namespace vyx

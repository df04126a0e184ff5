#include "vyxcbb/vyxcore/logger_manager.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>

#include "vyxcbb/vyxapi/errors.h"

namespace vyx {

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
    case Level::Fatal: return "FATAL";
    case Level::Off: return "OFF";
  }
  return "UNKNOWN";
}

std::string_view LevelShortName(Level level) {
  switch (level) {
    case Level::Trace: return "T";
    case Level::Debug: return "D";
    case Level::Info: return "I";
    case Level::Warn: return "W";
    case Level::Error: return "E";
    case Level::Fatal: return "F";
    case Level::Off: return "O";
  }
  return "UNKNOWN";
}

bool ParseLevel(std::string_view text, Level* out) {
  for (int i = 0; i <= static_cast<int>(Level::Off); ++i) {
    if (LevelName(static_cast<Level>(i)) == text) {
      *out = static_cast<Level>(i);
      return true;
    }
  }
  return false;
}

namespace {

// The date and time texts of one microsecond, shared by every formatter.
struct TimeTexts {
  int64_t micros = -1;
  std::string D, d, T, t;
};
std::mutex gTimeMu;
// Never destroyed: the writer task may format records while the process exits.
TimeTexts& gTime = *new TimeTexts();

TimeTexts MakeTimeTexts(int64_t micros) {
  TimeTexts tt;
  tt.micros = micros;
  time_t secs = static_cast<time_t>(micros >= 0 ? micros / 1000000 : (micros - 999999) / 1000000);
  int us = static_cast<int>(micros - static_cast<int64_t>(secs) * 1000000);
  struct tm tm {};
  localtime_r(&secs, &tm);
  long off = tm.tm_gmtoff;
  const char* sign = off >= 0 ? "+" : "-";
  long mag = off >= 0 ? off : -off;
  tt.D = fmt::format("{:04d}-{:02d}-{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  tt.d = fmt::format("{:02d}-{:02d}-{:02d}", tm.tm_mday, tm.tm_mon + 1, (tm.tm_year + 1900) % 100);
  tt.T = fmt::format("{:02d}:{:02d}:{:02d}.{:06d}", tm.tm_hour, tm.tm_min, tm.tm_sec, us);
  tt.t = fmt::format("{:02d}:{:02d}:{:02d}.{:03d}{}{:02d}{:02d}", tm.tm_hour, tm.tm_min, tm.tm_sec, us / 1000, sign,
                     mag / 3600, (mag % 3600) / 60);
  return tt;
}

TimeTexts TimeTextsFor(std::chrono::system_clock::time_point tp) {
  int64_t micros = std::chrono::duration_cast<std::chrono::microseconds>(tp.time_since_epoch()).count();
  std::lock_guard lock(gTimeMu);
  if (gTime.micros != micros) gTime = MakeTimeTexts(micros);
  return gTime;
}

long ThreadNumber() { return static_cast<long>(::syscall(SYS_gettid)); }

}  // namespace

std::string LoggerFormat::Format(const LogRecord* record) {
  if (record == nullptr || layout_.empty()) return {};
  std::optional<TimeTexts> tt;
  auto times = [&]() -> const TimeTexts& {
    if (!tt) tt = TimeTextsFor(record->created);
    return *tt;
  };
  std::string out;
  out.reserve(layout_.size() + record->message.size() + 64);
  size_t pos = layout_.find('%');
  out.append(layout_, 0, pos);
  while (pos != std::string::npos) {
    size_t next = layout_.find('%', pos + 1);
    std::string_view piece(layout_.data() + pos + 1, (next == std::string::npos ? layout_.size() : next) - pos - 1);
    pos = next;
    if (piece.empty()) continue;
    switch (piece[0]) {
      case 'D': out += times().D; break;
      case 'd': out += times().d; break;
      case 'T': out += times().T; break;
      case 't': out += times().t; break;
      case 'L': out += LevelName(record->level); break;
      case 'l': out += LevelShortName(record->level); break;
      case 'M': out += record->message; break;
      case 'S': out += record->source; break;
      case 's': {
        size_t slash = record->source.rfind('/');
        out += slash == std::string::npos ? record->source : record->source.substr(slash + 1);
        break;
      }
      case 'G': out += std::to_string(ThreadNumber()); break;
      default: break;
    }
    out.append(piece.substr(1));
  }
  out += '\n';
  return out;
}

FormaterPtr NewLogFormat(std::string layout) { return std::make_shared<LoggerFormat>(std::move(layout)); }

namespace {
int StartupStdout() {
  // The standard output of the process as it was at start, kept apart from later redirections.
  static const int fd = [] {
    int d = ::dup(STDOUT_FILENO);
    return d >= 0 ? d : STDOUT_FILENO;
  }();
  return fd;
}
// Capture it while the process starts.
[[maybe_unused]] const int gStartupStdout = StartupStdout();
}  // namespace

ConsoleLogWriter::ConsoleLogWriter() : fd_(StartupStdout()) {}

Result<size_t> ConsoleLogWriter::Write(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {done, Error::New(std::strerror(errno))};
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

WriterPtr NewConsoleLogWriter() { return std::make_shared<ConsoleLogWriter>(); }

// ---------------------------------------------------------------------------

class LoggerManager::Logger final : public ILogger {
 public:
  Logger(LoggerManager* manager, std::string group, std::string name, Level min, Level max)
      : manager_(manager), group_(std::move(group)), name_(std::move(name)), min_(static_cast<int>(min)),
        max_(static_cast<int>(max)) {}

  bool Enabled(Level level) const override {
    int l = static_cast<int>(level);
    return min_.load(std::memory_order_relaxed) <= l && l <= max_.load(std::memory_order_relaxed);
  }

  void Write(Level level, const SourceLocation& loc, std::string message) override {
    LogRecord r;
    r.level = level;
    r.group = group_;
    r.objName = name_;
    r.created = std::chrono::system_clock::now();
    r.source = fmt::format("{}:{}", loc.file_name(), loc.line());
    r.message = std::move(message);
    manager_->Enqueue(std::move(r));
  }

  void SetLevels(Level min, Level max) {
    min_.store(static_cast<int>(min));
    max_.store(static_cast<int>(max));
  }

 private:
  LoggerManager* manager_;
  std::string group_;
  std::string name_;
  std::atomic<int> min_;
  std::atomic<int> max_;
};

LoggerManager::LoggerManager() {
  writer_ = std::thread([this] { WriterLoop(); });
}

LoggerManager::~LoggerManager() {
  (void)Terminate();
  if (writer_.joinable()) writer_.join();
}

void LoggerManager::Enqueue(LogRecord record) {
  if (terminated_.load(std::memory_order_relaxed)) return;
  queue_.Push(Entry{false, std::move(record), nullptr});
}

void LoggerManager::Sync() {
  if (terminated_.load()) return;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Entry marker;
  marker.done = [&] {
    std::lock_guard lock(mu);
    done = true;
    cv.notify_all();
  };
  if (!queue_.Push(std::move(marker))) return;
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return done; });
}

bool LoggerManager::Backlogged() const { return queue_.Size() > LogBufferLength / 2; }

void LoggerManager::WriterLoop() {
  while (auto e = queue_.Pop()) {
    if (e->close) break;
    if (e->done) {
      e->done();
      continue;
    }
    Dispatch(e->record);
  }
  queue_.Close();  // later records are dropped instead of waiting for a reader
  while (auto e = queue_.Pop()) {
    if (e->done) e->done();
  }
  // Flush and close every writer so that nothing stays buffered.
  std::set<IWriter*> closed;
  std::vector<WriterPtr> writers;
  {
    std::shared_lock lock(mu_);
    for (const auto& [name, rules] : rules_) {
      for (const auto& r : rules) {
        if (closed.insert(r.writer.get()).second) writers.push_back(r.writer);
      }
    }
  }
  for (auto& w : writers) (void)w->Close();
  std::lock_guard lock(stopMu_);
  stopped_ = true;
  stopCv_.notify_all();
}

void LoggerManager::SetMessageMask(std::function<void(std::string& text)> mask) {
  std::unique_lock lock(mu_);
  mask_ = std::move(mask);
}

void LoggerManager::Dispatch(LogRecord& record) {
  std::vector<Rule> rules;
  std::vector<std::shared_ptr<IFilter>> filters;
  {
    std::shared_lock lock(mu_);
    if (mask_) mask_(record.message);
    auto it = rules_.find(record.group);
    // A group without rules of its own writes through the default group's rules.
    if (it == rules_.end()) it = rules_.find("");
    if (it != rules_.end()) rules = it->second;
    for (const auto& f : filters_) {
      if (f.enabled && f.filter) filters.push_back(f.filter);
    }
  }
  for (const auto& f : filters) {
    Result<bool> keep = f->Apply(record);
    if (keep.ok() && !keep.value()) return;
  }
  int level = static_cast<int>(record.level);
  for (const auto& r : rules) {
    if (level < static_cast<int>(r.min) || level > static_cast<int>(r.max)) continue;
    if (!r.writer || !r.formater) continue;
    std::string bytes = r.formater->Format(&record);
    if (!bytes.empty()) (void)r.writer->Write(bytes);
  }
}

Error LoggerManager::AddFilter(const std::string& name, std::shared_ptr<IFilter> filter) {
  std::unique_lock lock(mu_);
  for (const auto& f : filters_) {
    if (f.name == name) return ErrVYXLogcoreFilterAlreadyExists;
  }
  filters_.push_back({name, std::move(filter), true});
  return {};
}

Error LoggerManager::AddRule(const std::string& name, Level min, Level max, WriterPtr writer, FormaterPtr formater) {
  if (!writer || !formater) return ErrVYXParamInvalid;
  std::unique_lock lock(mu_);
  rules_[name].push_back({min, max, std::move(writer), std::move(formater)});
  return {};
}

Error LoggerManager::ClearFilter() {
  std::unique_lock lock(mu_);
  filters_.clear();
  return {};
}

Error LoggerManager::ClearRule() {
  std::unique_lock lock(mu_);
  rules_.clear();
  return {};
}

Error LoggerManager::EnableFilter(const std::string& name, bool on) {
  std::unique_lock lock(mu_);
  for (auto& f : filters_) {
    if (f.name == name) {
      f.enabled = on;
      return {};
    }
  }
  return ErrVYXLogcoreFilterNotFound;
}

Result<LoggerPtr> LoggerManager::GetDefaultLogger() { return GetLogger("", ""); }

Result<LoggerPtr> LoggerManager::GetLogger(const std::string& group, const std::string& name) {
  std::unique_lock lock(mu_);
  auto key = std::make_pair(group, name);
  if (auto it = loggers_.find(key); it != loggers_.end()) return LoggerPtr(it->second);
  Level min = Level::Trace, max = Level::Fatal;
  if (auto it = groupLevels_.find(group); it != groupLevels_.end()) std::tie(min, max) = it->second;
  auto logger = std::make_shared<Logger>(this, group, name, min, max);
  loggers_[key] = logger;
  return LoggerPtr(logger);
}

Error LoggerManager::RemoveFilter(const std::string& name) {
  std::unique_lock lock(mu_);
  for (auto it = filters_.begin(); it != filters_.end(); ++it) {
    if (it->name == name) {
      filters_.erase(it);
      return {};
    }
  }
  return ErrVYXLogcoreFilterNotFound;
}

Error LoggerManager::RemoveRule(const std::string& name) {
  std::unique_lock lock(mu_);
  rules_.erase(name);
  return {};
}

Error LoggerManager::SetLoggerLevel(const std::string& group, Level min, Level max) {
  if (static_cast<int>(min) < 0 || static_cast<int>(max) > static_cast<int>(Level::Off) ) {
    return ErrVYXLogcoreInvalidLevel;
  }
  std::unique_lock lock(mu_);
  groupLevels_[group] = {min, max};
  for (auto& [key, logger] : loggers_) {
    if (key.first == group) logger->SetLevels(min, max);
  }
  return {};
}

Error LoggerManager::Terminate() {
  if (terminated_.exchange(true)) {
    std::unique_lock lock(stopMu_);
    stopCv_.wait(lock, [&] { return stopped_; });
    return {};
  }
  queue_.Push(Entry{true, {}, nullptr});
  std::unique_lock lock(stopMu_);
  stopCv_.wait(lock, [&] { return stopped_; });
  return {};
}

}  // namespace vyx

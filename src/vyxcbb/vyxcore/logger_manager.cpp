#include "vyxcbb/vyxcore/logger_manager.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iterator>
#include <set>

#include "vyxcbb/vyxapi/errors.h"
#include "vyxcbb/vyxcore/event_loop.h"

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

// A short text kept in place, so copying it allocates nothing.
struct ShortText {
  char data[32];
  size_t size = 0;
  template <class... Args>
  void Set(fmt::format_string<Args...> format, Args&&... args) {
    size = fmt::format_to_n(data, sizeof data, format, std::forward<Args>(args)...).size;
    size = std::min(size, sizeof data);
  }
  std::string_view View() const { return {data, size}; }
};

// The date and time texts of one microsecond, shared by every formatter.
struct TimeTexts {
  int64_t micros = -1;
  ShortText D, d, T, t;
};
std::mutex gTimeMu;
TimeTexts gTime;  // trivially destructible: the writer may format while the process exits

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
  tt.D.Set("{:04d}-{:02d}-{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  tt.d.Set("{:02d}-{:02d}-{:02d}", tm.tm_mday, tm.tm_mon + 1, (tm.tm_year + 1900) % 100);
  tt.T.Set("{:02d}:{:02d}:{:02d}.{:06d}", tm.tm_hour, tm.tm_min, tm.tm_sec, us);
  tt.t.Set("{:02d}:{:02d}:{:02d}.{:03d}{}{:02d}{:02d}", tm.tm_hour, tm.tm_min, tm.tm_sec, us / 1000, sign, mag / 3600,
           (mag % 3600) / 60);
  return tt;
}

TimeTexts TimeTextsFor(std::chrono::system_clock::time_point tp) {
  int64_t micros = std::chrono::duration_cast<std::chrono::microseconds>(tp.time_since_epoch()).count();
  std::lock_guard lock(gTimeMu);
  if (gTime.micros != micros) gTime = MakeTimeTexts(micros);
  return gTime;
}

long ThreadNumber() {
  thread_local const long number = static_cast<long>(::syscall(SYS_gettid));
  return number;
}

}  // namespace

std::string LoggerFormat::Format(const LogRecord* record) {
  std::string out;
  FormatTo(record, out);
  return out;
}

void LoggerFormat::FormatTo(const LogRecord* record, std::string& out) {
  if (record == nullptr || layout_.empty()) return;
  std::optional<TimeTexts> tt;
  auto times = [&]() -> const TimeTexts& {
    if (!tt) tt = TimeTextsFor(record->created);
    return *tt;
  };
  out.reserve(out.size() + layout_.size() + record->message.size() + 64);
  size_t pos = layout_.find('%');
  out.append(layout_, 0, pos);
  while (pos != std::string::npos) {
    size_t next = layout_.find('%', pos + 1);
    std::string_view piece(layout_.data() + pos + 1, (next == std::string::npos ? layout_.size() : next) - pos - 1);
    pos = next;
    if (piece.empty()) continue;
    switch (piece[0]) {
      case 'D': out += times().D.View(); break;
      case 'd': out += times().d.View(); break;
      case 'T': out += times().T.View(); break;
      case 't': out += times().t.View(); break;
      case 'L': out += LevelName(record->level); break;
      case 'l': out += LevelShortName(record->level); break;
      case 'M': out += record->message; break;
      case 'S': out += record->source; break;
      case 's': {
        std::string_view source = record->source;
        size_t slash = source.rfind('/');
        out += slash == std::string_view::npos ? source : source.substr(slash + 1);
        break;
      }
      case 'G': fmt::format_to(std::back_inserter(out), "{}", ThreadNumber()); break;
      default: break;
    }
    out.append(piece.substr(1));
  }
  out += '\n';
}

FormaterPtr NewLogFormat(std::string layout) { return std::make_shared<LoggerFormat>(std::move(layout)); }

namespace {
int StartupStdout() {
  // The standard output of the process as it was at start, kept apart from later redirections.
  static const int fd = [] {
    int d = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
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

namespace {

// After the queue runs dry the writer naps this long before it sleeps until
// woken: records that come meanwhile wait for it, so a busy server pays no
// thread wake-up per record.
constexpr auto kWriterNap = std::chrono::milliseconds(2);
// What a writer gets in one call at most, and what buffers keep after a burst.
constexpr size_t kOutputBytes = 64 * 1024;
constexpr size_t kKeepBatchBytes = 512 * 1024;
constexpr size_t kKeepBatchSlots = 4096;
constexpr size_t kKeepLineBytes = 64 * 1024;

// Set on the manager's writer thread: a writer or mask that logs must not
// wait for room that only this thread makes.
thread_local bool tLogWriter = false;

// A thread's message buffer. Its flag outlives it, for records made while
// the thread's objects are destroyed.
thread_local bool tLineBufferGone = false;
struct LineBuffer {
  fmt::memory_buffer text;
  bool busy = false;  // a value's formatting logs: that record takes a buffer of its own
  ~LineBuffer() { tLineBufferGone = true; }
};
thread_local LineBuffer tLine;

}  // namespace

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
    manager_->Enqueue(*this, level, loc, message);
  }

  void WriteFormatted(Level level, const SourceLocation& loc, fmt::string_view format, fmt::format_args args) override {
    if (tLineBufferGone || tLine.busy) {
      fmt::memory_buffer own;
      fmt::vformat_to(fmt::appender(own), format, args);
      manager_->Enqueue(*this, level, loc, {own.data(), own.size()});
      return;
    }
    struct Busy {
      Busy() { tLine.busy = true; }
      ~Busy() {
        tLine.busy = false;
        if (tLine.text.capacity() > kKeepLineBytes) tLine.text = fmt::memory_buffer();
      }
    } busy;
    tLine.text.clear();
    fmt::vformat_to(fmt::appender(tLine.text), format, args);
    manager_->Enqueue(*this, level, loc, {tLine.text.data(), tLine.text.size()});
  }

  void SetLevels(Level min, Level max) {
    min_.store(static_cast<int>(min));
    max_.store(static_cast<int>(max));
  }
  const std::string& Group() const { return group_; }
  const std::string& Name() const { return name_; }

 private:
  LoggerManager* manager_;
  const std::string group_;
  const std::string name_;
  std::atomic<int> min_;
  std::atomic<int> max_;
};

struct LoggerManager::SyncPoint {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  void Done() {
    std::lock_guard lock(mu);
    done = true;
    cv.notify_all();
  }
};

// What only the writer thread touches: the rules as of the last change it
// saw, the bytes each writer has yet to get, and the record it fills.
struct LoggerManager::WriterState {
  struct Output {
    WriterPtr writer;
    std::string bytes;
  };
  uint64_t version = ~uint64_t{0};
  std::map<std::string, std::vector<Rule>, std::less<>> rules;
  std::vector<std::shared_ptr<IFilter>> filters;
  std::function<void(std::string&)> mask;
  std::vector<Output> outputs;
  LogRecord record;
};

LoggerManager::LoggerManager() {
  writer_ = std::thread([this] { WriterLoop(); });
}

LoggerManager::~LoggerManager() {
  (void)Terminate();
  if (writer_.joinable()) writer_.join();
}

bool LoggerManager::HasRoomLocked(size_t bytes) const {
  if (pending_.slots.size() >= LogBufferLength) return false;
  return pending_.slots.empty() || pending_.text.size() + bytes <= kMaxQueuedBytes;
}

void LoggerManager::Enqueue(const Logger& logger, Level level, const SourceLocation& loc, std::string_view message) {
  if (terminated_.load(std::memory_order_relaxed)) return;
  Slot slot;
  slot.logger = &logger;
  slot.file = loc.file_name();
  slot.line = loc.line();
  slot.level = level;
  slot.created = std::chrono::system_clock::now();
  slot.size = message.size();
  const bool mayWait = !OnEventLoopThread() && !tLogWriter;
  bool wake = false;
  {
    std::unique_lock lock(qmu_);
    if (!closed_ && !HasRoomLocked(message.size())) {
      if (!mayWait) {
        ++lost_;
        return;
      }
      ++roomWaiters_;
      wake_.notify_one();  // cuts a nap short
      room_.wait(lock, [&] { return closed_ || HasRoomLocked(message.size()); });
      --roomWaiters_;
    }
    if (closed_) return;
    slot.begin = pending_.text.size();
    pending_.text.append(message);
    pending_.slots.push_back(slot);
    wake = std::exchange(writerSleeping_, false);
  }
  if (wake) wake_.notify_one();
}

bool LoggerManager::PushMarker(Slot marker) {
  {
    std::lock_guard lock(qmu_);
    if (closed_) return false;
    pending_.slots.push_back(marker);
    urgent_ = true;
    writerSleeping_ = false;
  }
  wake_.notify_one();
  return true;
}

void LoggerManager::Sync() {
  // The writer would wait for itself; an event loop never waits for the writer.
  if (terminated_.load() || tLogWriter || OnEventLoopThread()) return;
  SyncPoint point;
  Slot marker;
  marker.sync = &point;
  if (!PushMarker(marker)) return;
  std::unique_lock lock(point.mu);
  point.cv.wait(lock, [&] { return point.done; });
}

void LoggerManager::WriterLoop() {
  tLogWriter = true;
  WriterState state;
  Batch batch;
  size_t highText = 0, highSlots = 0;  // the largest batch yet, within what buffers keep
  std::unique_lock lock(qmu_);
  for (;;) {
    if (pending_.slots.empty()) {
      wake_.wait_for(lock, kWriterNap, [&] { return urgent_ || roomWaiters_ > 0; });
      if (pending_.slots.empty()) {
        writerSleeping_ = true;
        wake_.wait(lock, [&] { return !pending_.slots.empty(); });
        writerSleeping_ = false;
      }
    }
    std::swap(batch, pending_);  // pending_ takes over the old batch's storage
    urgent_ = false;
    if (roomWaiters_ > 0) room_.notify_all();
    lock.unlock();
    const bool open = WriteBatch(batch, state);
    highText = std::max(highText, std::min(batch.text.size(), kKeepBatchBytes));
    highSlots = std::max(highSlots, std::min(batch.slots.size(), kKeepBatchSlots));
    if (batch.text.capacity() > kKeepBatchBytes || batch.slots.capacity() > kKeepBatchSlots) {
      batch = Batch{};  // a burst is over: give back what is past the bound
    } else {
      batch.text.clear();
      batch.slots.clear();
    }
    // This buffer is the loggers' next: grown here, so that they seldom grow it.
    batch.text.reserve(highText);
    batch.slots.reserve(highSlots);
    lock.lock();
    if (!open) break;
  }
  // Later records go nowhere; whoever waits is let go.
  closed_ = true;
  std::swap(batch, pending_);
  room_.notify_all();
  lock.unlock();
  for (Slot& s : batch.slots) {
    if (s.sync) s.sync->Done();
  }
  // Flush and close every writer so that nothing stays buffered.
  std::set<IWriter*> closed;
  std::vector<WriterPtr> writers;
  {
    std::shared_lock rules(mu_);
    for (const auto& [name, list] : rules_) {
      for (const auto& r : list) {
        if (closed.insert(r.writer.get()).second) writers.push_back(r.writer);
      }
    }
  }
  for (auto& w : writers) (void)w->Close();
  std::lock_guard stop(stopMu_);
  stopped_ = true;
  stopCv_.notify_all();
}

bool LoggerManager::WriteBatch(Batch& batch, WriterState& state) {
  Refresh(state);
  for (size_t i = 0; i < batch.slots.size(); ++i) {
    const Slot& s = batch.slots[i];
    if (s.logger == nullptr) {
      WriteLost(state);
      FlushOutputs(state);
      if (s.sync) {
        s.sync->Done();
        continue;
      }
      // The close marker: what follows it is not written.
      for (++i; i < batch.slots.size(); ++i) {
        if (batch.slots[i].sync) batch.slots[i].sync->Done();
      }
      return false;
    }
    LogRecord& r = state.record;
    r.level = s.level;
    r.group = s.logger->Group();
    r.objName = s.logger->Name();
    r.created = s.created;
    r.source.clear();
    fmt::format_to(std::back_inserter(r.source), "{}:{}", s.file, s.line);
    r.message.assign(batch.text, s.begin, s.size);
    Dispatch(state);
  }
  // Caught up with what was queued: say what could not be.
  WriteLost(state);
  FlushOutputs(state);
  return true;
}

void LoggerManager::WriteLost(WriterState& state) {
  size_t lost = 0;
  {
    std::lock_guard lock(qmu_);
    lost = std::exchange(lost_, 0);
  }
  if (lost == 0) return;
  const SourceLocation loc = SourceLocation::current();
  LogRecord& r = state.record;
  r.level = Level::Warn;
  r.group.clear();
  r.objName.clear();
  r.created = std::chrono::system_clock::now();
  r.source.clear();
  fmt::format_to(std::back_inserter(r.source), "{}:{}", loc.file_name(), loc.line());
  r.message.clear();
  fmt::format_to(std::back_inserter(r.message), fmt::runtime(kLostNotice), lost);
  Dispatch(state);
}

void LoggerManager::Refresh(WriterState& state) {
  {
    std::shared_lock lock(mu_);
    if (state.version == version_) return;
  }
  FlushOutputs(state);  // what is buffered goes to the writers it was made for
  std::shared_lock lock(mu_);
  state.version = version_;
  state.rules.clear();
  state.rules.insert(rules_.begin(), rules_.end());
  state.filters.clear();
  for (const auto& f : filters_) {
    if (f.enabled && f.filter) state.filters.push_back(f.filter);
  }
  state.mask = mask_;
  state.outputs.clear();
  for (const auto& [name, list] : rules_) {
    for (const auto& r : list) {
      if (!r.writer || !r.formater) continue;
      bool known = false;
      for (const auto& o : state.outputs) known = known || o.writer == r.writer;
      if (!known) state.outputs.push_back({r.writer, {}});
    }
  }
}

void LoggerManager::FlushOutputs(WriterState& state) {
  for (auto& o : state.outputs) {
    if (o.bytes.empty()) continue;
    (void)o.writer->Write(o.bytes);
    if (o.bytes.capacity() > 2 * kOutputBytes) {
      std::string().swap(o.bytes);
    } else {
      o.bytes.clear();
    }
  }
}

void LoggerManager::SetMessageMask(std::function<void(std::string& text)> mask) {
  std::unique_lock lock(mu_);
  mask_ = std::move(mask);
  ++version_;
}

void LoggerManager::Dispatch(WriterState& state) {
  LogRecord& record = state.record;
  auto it = state.rules.find(record.group);
  // A group without rules of its own writes through the default group's rules.
  if (it == state.rules.end()) it = state.rules.find(std::string_view());
  if (it == state.rules.end()) return;
  if (state.mask) state.mask(record.message);
  for (const auto& f : state.filters) {
    Result<bool> keep = f->Apply(record);
    if (keep.ok() && !keep.value()) return;
  }
  int level = static_cast<int>(record.level);
  for (const auto& r : it->second) {
    if (level < static_cast<int>(r.min) || level > static_cast<int>(r.max)) continue;
    if (!r.writer || !r.formater) continue;
    for (auto& o : state.outputs) {
      if (o.writer != r.writer) continue;
      r.formater->FormatTo(&record, o.bytes);
      if (o.bytes.size() >= kOutputBytes) {
        (void)o.writer->Write(o.bytes);
        o.bytes.clear();
      }
      break;
    }
  }
}

Error LoggerManager::AddFilter(const std::string& name, std::shared_ptr<IFilter> filter) {
  std::unique_lock lock(mu_);
  for (const auto& f : filters_) {
    if (f.name == name) return ErrVYXLogcoreFilterAlreadyExists;
  }
  filters_.push_back({name, std::move(filter), true});
  ++version_;
  return {};
}

Error LoggerManager::AddRule(const std::string& name, Level min, Level max, WriterPtr writer, FormaterPtr formater) {
  if (!writer || !formater) return ErrVYXParamInvalid;
  std::unique_lock lock(mu_);
  rules_[name].push_back({min, max, std::move(writer), std::move(formater)});
  ++version_;
  return {};
}

Error LoggerManager::ClearFilter() {
  std::unique_lock lock(mu_);
  filters_.clear();
  ++version_;
  return {};
}

Error LoggerManager::ClearRule() {
  std::unique_lock lock(mu_);
  rules_.clear();
  ++version_;
  return {};
}

Error LoggerManager::EnableFilter(const std::string& name, bool on) {
  std::unique_lock lock(mu_);
  for (auto& f : filters_) {
    if (f.name == name) {
      f.enabled = on;
      ++version_;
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
  // A group without levels of its own takes the default group's, so that a
  // level it does not write is not even formatted.
  auto it = groupLevels_.find(group);
  if (it == groupLevels_.end()) it = groupLevels_.find(std::string());
  if (it != groupLevels_.end()) std::tie(min, max) = it->second;
  auto logger = std::make_shared<Logger>(this, group, name, min, max);
  loggers_[key] = logger;
  return LoggerPtr(logger);
}

Error LoggerManager::RemoveFilter(const std::string& name) {
  std::unique_lock lock(mu_);
  for (auto it = filters_.begin(); it != filters_.end(); ++it) {
    if (it->name == name) {
      filters_.erase(it);
      ++version_;
      return {};
    }
  }
  return ErrVYXLogcoreFilterNotFound;
}

Error LoggerManager::RemoveRule(const std::string& name) {
  std::unique_lock lock(mu_);
  rules_.erase(name);
  ++version_;
  return {};
}

Error LoggerManager::SetLoggerLevel(const std::string& group, Level min, Level max) {
  if (static_cast<int>(min) < 0 || static_cast<int>(max) > static_cast<int>(Level::Off) ) {
    return ErrVYXLogcoreInvalidLevel;
  }
  std::unique_lock lock(mu_);
  groupLevels_[group] = {min, max};
  for (auto& [key, logger] : loggers_) {
    if (key.first == group || (group.empty() && !groupLevels_.contains(key.first))) logger->SetLevels(min, max);
  }
  return {};
}

Error LoggerManager::Terminate() {
  if (terminated_.exchange(true)) {
    std::unique_lock lock(stopMu_);
    stopCv_.wait(lock, [&] { return stopped_; });
    return {};
  }
  Slot marker;
  marker.close = true;
  (void)PushMarker(marker);
  std::unique_lock lock(stopMu_);
  stopCv_.wait(lock, [&] { return stopped_; });
  return {};
}

}  // namespace vyx

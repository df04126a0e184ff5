// Named loggers. A call checks the logger's level range, formats the message
// with fmt and hands a record to the logger manager's writer task.
#pragma once

#include <chrono>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "vyxcbb/vyxapi/error.h"

namespace vyx {

#if defined(__clang__) && !__has_builtin(__builtin_source_location)
// Older clang lacks what the standard library's source_location is built
// on; the fuzzing build uses it.
struct SourceLocation {
  static constexpr SourceLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                          const char* function = __builtin_FUNCTION()) noexcept {
    SourceLocation l;
    l.file_ = file;
    l.line_ = line;
    l.function_ = function;
    return l;
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr const char* function_name() const noexcept { return function_; }
  constexpr unsigned line() const noexcept { return line_; }
  constexpr unsigned column() const noexcept { return 0; }

 private:
  const char* file_ = "";
  const char* function_ = "";
  unsigned line_ = 0;
};
#else
using SourceLocation = std::source_location;
#endif

enum class Level : int { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Fatal = 5, Off = 6 };

// "TRACE" ... "OFF"; "UNKNOWN" for any other value.
std::string_view LevelName(Level level);
// "T" ... "O"; "UNKNOWN" for any other value.
std::string_view LevelShortName(Level level);
// Exact upper-case names only.
bool ParseLevel(std::string_view text, Level* out);

struct LogRecord {
  Level level = Level::Trace;
  std::string group;
  std::string objName;
  std::chrono::system_clock::time_point created;
  std::string source;  // "path/file.cpp:line"
  std::string message;
};

// A client's or device's text quoted in a log line: at most `max` bytes of
// it (cut on a UTF-8 boundary), with its whole length named when cut, so a
// peer cannot grow the log by what it sends.
inline constexpr std::size_t kLogQuoteBytes = 4096;
struct LogQuote {
  std::string_view text;
  std::size_t max = kLogQuoteBytes;
};
inline LogQuote Quote(std::string_view text, std::size_t max = kLogQuoteBytes) { return {text, max}; }

// A format string that also captures where the logging call stands.
template <class... Args>
struct LogFormat {
  template <class S>
  consteval LogFormat(const S& s, SourceLocation l = SourceLocation::current())  // NOLINT
      : fmt(s), loc(l) {}
  LogFormat(fmt::basic_runtime<char> s, SourceLocation l = SourceLocation::current())  // NOLINT
      : fmt(s), loc(l) {}
  fmt::format_string<Args...> fmt;
  SourceLocation loc;
};

class ILogger {
 public:
  virtual ~ILogger() = default;
  virtual bool Enabled(Level level) const = 0;
  virtual void Write(Level level, const SourceLocation& loc, std::string message) = 0;
  // The message as format text and values; a logger that can format into a
  // buffer of its own overrides this and spares the string.
  virtual void WriteFormatted(Level level, const SourceLocation& loc, fmt::string_view format, fmt::format_args args) {
    Write(level, loc, fmt::vformat(format, args));
  }

  template <class... Args>
  void Trace(LogFormat<std::type_identity_t<Args>...> f, Args&&... args) {
    Log(Level::Trace, f, std::forward<Args>(args)...);
  }
  template <class... Args>
  void Debug(LogFormat<std::type_identity_t<Args>...> f, Args&&... args) {
    Log(Level::Debug, f, std::forward<Args>(args)...);
  }
  template <class... Args>
  void Info(LogFormat<std::type_identity_t<Args>...> f, Args&&... args) {
    Log(Level::Info, f, std::forward<Args>(args)...);
  }
  template <class... Args>
  void Warn(LogFormat<std::type_identity_t<Args>...> f, Args&&... args) {
    Log(Level::Warn, f, std::forward<Args>(args)...);
  }
  template <class... Args>
  void Error(LogFormat<std::type_identity_t<Args>...> f, Args&&... args) {
    Log(Level::Error, f, std::forward<Args>(args)...);
  }
  // Only logs; it never ends the process.
  template <class... Args>
  void Fatal(LogFormat<std::type_identity_t<Args>...> f, Args&&... args) {
    Log(Level::Fatal, f, std::forward<Args>(args)...);
  }

 private:
  template <class... Args>
  void Log(Level level, const LogFormat<std::type_identity_t<Args>...>& f, Args&&... args) {
    if (!Enabled(level)) return;
    WriteFormatted(level, f.loc, fmt::string_view(f.fmt), fmt::make_format_args(args...));
  }
};
using LoggerPtr = std::shared_ptr<ILogger>;

class IWriter {
 public:
  virtual ~IWriter() = default;
  virtual Error Close() = 0;
  virtual Result<size_t> Write(std::string_view bytes) = 0;
};
using WriterPtr = std::shared_ptr<IWriter>;

class ILogFormater {
 public:
  virtual ~ILogFormater() = default;
  virtual std::string Format(const LogRecord* record) = 0;
  // Appends what Format makes to `out`.
  virtual void FormatTo(const LogRecord* record, std::string& out) { out += Format(record); }
};
using FormaterPtr = std::shared_ptr<ILogFormater>;

class IFilter {
 public:
  virtual ~IFilter() = default;
  virtual Result<bool> Apply(const LogRecord& record) = 0;
};

class ILoggerManager {
 public:
  virtual ~ILoggerManager() = default;
  virtual Error AddFilter(const std::string& name, std::shared_ptr<IFilter> filter) = 0;
  virtual Error AddRule(const std::string& name, Level min, Level max, WriterPtr writer, FormaterPtr formater) = 0;
  virtual Error ClearFilter() = 0;
  virtual Error ClearRule() = 0;
  virtual Error EnableFilter(const std::string& name, bool on) = 0;
  virtual Result<LoggerPtr> GetDefaultLogger() = 0;
  virtual Result<LoggerPtr> GetLogger(const std::string& group, const std::string& name) = 0;
  virtual Error RemoveFilter(const std::string& name) = 0;
  virtual Error RemoveRule(const std::string& name) = 0;
  virtual Error SetLoggerLevel(const std::string& group, Level min, Level max) = 0;
  // Writes out every queued record and stops the writer task.
  virtual Error Terminate() = 0;
};

}  // namespace vyx

template <>
struct fmt::formatter<vyx::LogQuote> : fmt::formatter<fmt::string_view> {
  template <class FormatContext>
  auto format(const vyx::LogQuote& q, FormatContext& ctx) const -> decltype(ctx.out()) {
    if (q.text.size() <= q.max) return fmt::format_to(ctx.out(), "{}", q.text);
    std::size_t n = q.max;
    // Step back over continuation bytes so no character is split.
    while (n > 0 && (static_cast<unsigned char>(q.text[n]) & 0xC0) == 0x80) --n;
    return fmt::format_to(ctx.out(), "{}...({} bytes in all)", q.text.substr(0, n), q.text.size());
  }
};

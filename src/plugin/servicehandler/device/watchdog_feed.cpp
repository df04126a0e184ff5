#include "plugin/servicehandler/device/watchdog_feed.h"

#include <utility>

#include <fmt/format.h>

#include "vyxcbb/vyxcore/duration_text.h"
#include "vyxcbb/vyxcore/run_child.h"

namespace pylora::watchdog {

const vyx::Error& ErrFeedTimedOut() {
  static const vyx::Error& err = vyx::Error::Sentinel("command timed out");
  return err;
}

std::vector<std::string> FeedArgs(long pid) { return {"--feed", fmt::format("pid={}", pid)}; }

vyx::Error CheckError(std::string_view output) {
  size_t start = 0;
  while (start <= output.size()) {
    size_t end = output.find('\n', start);
    std::string_view line = output.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    size_t marker = line.find(kStatusMarker);
    if (marker != std::string_view::npos) {
      std::string_view status = line.substr(marker);
      size_t lastBlank = status.rfind(' ');
      std::string_view last = lastBlank == std::string_view::npos ? status : status.substr(lastBlank + 1);
      if (last != "0") return vyx::Error::New(fmt::format("internal error:{}", line));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return {};
}

vyx::Result<std::string> ExecCommand(const std::string& path, const std::vector<std::string>& args,
                                     const std::function<void(const std::string&)>& logError, std::stop_token stop,
                                     std::chrono::milliseconds timeout) {
  vyx::platform::ChildOptions options;
  options.errors = vyx::platform::ChildErrors::kNull;
  options.kept = kOutputKept;
  options.timeout = timeout;
  options.stop = std::move(stop);
  vyx::Result<vyx::platform::ChildOutcome> run = vyx::platform::RunChild(path, args, options);
  if (!run.ok()) {
    if (run.error().Is(vyx::platform::ErrChildPipe())) {
      std::string why = run.error().Cause().Text();
      logError("create stdout pipe failed. " + why);
      return vyx::Error::New(fmt::format("create stdout pipe failed: {}", why));
    }
    logError("command start failed. " + run.error().Text());
    return vyx::Error::New(fmt::format("command start failed. {}", run.error().Text()));
  }
  if (run.value().timedOut) {
    std::string why = fmt::format("it ran longer than {} and was killed", vyx::DurationText(timeout));
    logError("command timed out. " + why);
    return vyx::Error::Wrap(ErrFeedTimedOut(), fmt::format("command timed out. {}", why));
  }
  return std::move(run.value().output);
}

}  // namespace pylora::watchdog

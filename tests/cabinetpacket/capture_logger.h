// A logger that keeps its lines ("LEVEL message") for assertions.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "vyxcbb/vyxapi/logger.h"

namespace pylora::cabinetpacket::testing {

class CaptureLogger : public vyx::ILogger {
 public:
  bool Enabled(vyx::Level) const override { return true; }
  void Write(vyx::Level level, const vyx::SourceLocation&, std::string message) override {
    std::lock_guard lock(mu_);
    lines_.push_back(std::string(vyx::LevelName(level)) + " " + message);
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  bool Has(const std::string& line) {
    std::lock_guard lock(mu_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  // True when some line holds the text.
  bool Mentions(const std::string& text) {
    std::lock_guard lock(mu_);
    return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
  }
  void Clear() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace pylora::cabinetpacket::testing

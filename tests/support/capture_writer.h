// A log writer that keeps what it is given, for assertions on log output.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "vyxcbb/vyxapi/logger.h"

namespace testsupport {

class CaptureWriter : public vyx::IWriter {
 public:
  vyx::Error Close() override { return {}; }
  vyx::Result<size_t> Write(std::string_view bytes) override {
    std::lock_guard lock(mu_);
    chunks_.emplace_back(bytes);
    return bytes.size();
  }
  std::vector<std::string> Chunks() {
    std::lock_guard lock(mu_);
    return chunks_;
  }
  std::string All() {
    std::lock_guard lock(mu_);
    std::string out;
    for (const auto& c : chunks_) out += c;
    return out;
  }
  bool Contains(std::string_view text) { return All().find(text) != std::string::npos; }
  void Clear() {
    std::lock_guard lock(mu_);
    chunks_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<std::string> chunks_;
};

}  // namespace testsupport

// Captures what the default logger writes while it lives ("LEVEL message"
// lines), then puts the console rule back.
#pragma once

#include <memory>
#include <string>

#include "support/capture_writer.h"
#include "vyxcbb/vyxcore/core.h"
#include "vyxcbb/vyxcore/logger_manager.h"

namespace testsupport {

class DefaultLogCapture {
 public:
  DefaultLogCapture() {
    (void)vyx::GetLoggerManager().SetLoggerLevel("", vyx::Level::Trace, vyx::Level::Fatal);
    vyx::GetLoggerManager().AddRule("", vyx::Level::Trace, vyx::Level::Fatal, out_, vyx::NewLogFormat("%L %M"));
  }
  ~DefaultLogCapture() {
    vyx::SyncLogs();
    vyx::GetLoggerManager().RemoveRule("");
    vyx::GetLoggerManager().AddRule("", vyx::Level::Trace, vyx::Level::Fatal, vyx::NewConsoleLogWriter(),
                                    vyx::NewLogFormat(vyx::LoggerFormat::kDefaultLayout));
  }
  DefaultLogCapture(const DefaultLogCapture&) = delete;
  DefaultLogCapture& operator=(const DefaultLogCapture&) = delete;

  // Everything written so far.
  std::string Text() {
    vyx::SyncLogs();
    return out_->All();
  }
  bool Contains(const std::string& text) { return Text().find(text) != std::string::npos; }
  void Clear() {
    vyx::SyncLogs();
    out_->Clear();
  }

 private:
  std::shared_ptr<CaptureWriter> out_ = std::make_shared<CaptureWriter>();
};

}  // namespace testsupport

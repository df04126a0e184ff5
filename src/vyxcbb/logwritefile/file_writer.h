// The rotating log file writer: chunks are queued and appended by the
// writer's own task; the file rotates by size, line count or day (between
// lines, whatever the chunks), rotated files are counted and aged out, and
// gzip-compressed by a thread of their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "vyxcbb/vyxapi/logger.h"
#include "vyxcbb/vyxapi/object.h"
#include "vyxcbb/vyxcore/bounded_queue.h"

namespace vyx {

inline constexpr const char* kFileWriterId = "go.log.writefile";

class IFileWrite : public IWriter {
 public:
  virtual Error SetCompress(bool on) = 0;
  virtual Error SetCycle(bool on) = 0;
  virtual Error SetCycleDaily(bool on) = 0;
  virtual Error SetCycleLines(int64_t lines) = 0;
  virtual Error SetCycleMaxBackup(int64_t count) = 0;
  virtual Error SetCycleSize(int64_t bytes) = 0;
  virtual Error SetFileName(const std::string& path) = 0;
  virtual void SetLogBufferLength(int64_t chunks) = 0;
  // Rotated files older than this are removed; 0 keeps them regardless of age.
  virtual Error SetMaxAge(std::chrono::seconds age) = 0;
};

class LogCompressor;

class FileWriter final : public Object, public IFileWrite {
 public:
  static constexpr size_t LogBufferLength = 2560;
  // Bytes queued at most: a chunk can be a whole batch of lines, so the
  // count of chunks alone would let a stalled disk hold hundreds of MiB.
  static constexpr uint64_t MaxQueuedBytes = 8u << 20;

  FileWriter();
  ~FileWriter() override;

  // Also waits for the compression of the files this writer rotated.
  Error Close() override;
  Result<size_t> Write(std::string_view bytes) override;

  Error SetCompress(bool on) override;
  Error SetCycle(bool on) override;
  Error SetCycleDaily(bool on) override;
  Error SetCycleLines(int64_t lines) override;
  Error SetCycleMaxBackup(int64_t count) override;
  Error SetCycleSize(int64_t bytes) override;
  Error SetFileName(const std::string& path) override;
  void SetLogBufferLength(int64_t chunks) override;
  Error SetMaxAge(std::chrono::seconds age) override;

  // Waits until every chunk queued so far is in the file.
  void Flush();

 private:
  void Loop();
  void WriteChunk(std::string_view chunk);
  // How much of `chunk`, in whole lines, the current file takes within its limits.
  size_t FittingLocked(std::string_view chunk) const;
  Error OpenLocked();
  void CloseFileLocked();
  void RotateLocked();
  void PruneLocked();

  std::unique_ptr<BoundedQueue<std::string>> queue_;
  std::shared_ptr<LogCompressor> compressor_;  // from the first compressed rotation on
  std::mutex joinMu_;
  std::thread task_;

  std::mutex mu_;  // guards the settings and the open file
  std::string fileName_;
  bool cycle_ = false;
  bool daily_ = false;
  bool compress_ = false;
  int64_t maxLines_ = 0;
  int64_t maxSize_ = 0;
  int64_t maxBackup_ = 0;
  std::chrono::seconds maxAge_{0};
  int fd_ = -1;
  int64_t lines_ = 0;
  int64_t size_ = 0;
  int openDay_ = 0;
  bool closed_ = false;

  std::mutex flushMu_;
  std::condition_variable flushCv_;
  uint64_t queued_ = 0;
  uint64_t written_ = 0;
  uint64_t queuedBytes_ = 0;
  bool closing_ = false;
};

namespace testing {
// Runs on the compressing thread once a rotated file's compressed copy is
// written, before the file itself is removed; tests hold a compression
// there. Empty: none.
void SetOnCompressed(std::function<void(const std::string& path)> hook);
}  // namespace testing

// Registers the "go.log.writefile" plug-in.
void RegisterLogWriteFilePlugin();

}  // namespace vyx

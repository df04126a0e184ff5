// The rotating log file writer: chunks are queued and appended by the
// writer's own task; the file rotates by size, line count or day, rotated
// files are gzip-compressed, counted and aged out.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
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

class FileWriter final : public Object, public IFileWrite {
 public:
  static constexpr size_t LogBufferLength = 2560;

  FileWriter();
  ~FileWriter() override;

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
  void WriteChunk(const std::string& chunk);
  Error OpenLocked();
  void CloseFileLocked();
  void RotateLocked();
  void PruneLocked();

  std::unique_ptr<BoundedQueue<std::string>> queue_;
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
};

// Registers the "go.log.writefile" plug-in.
void RegisterLogWriteFilePlugin();

}  // namespace vyx

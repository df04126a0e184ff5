// The progress record of the correction engine: one per process, written by
// the command's task, the per-device tasks and the progress ticker at once.
// The pixel counter and the status are atomic; every other field sits behind
// the record's lock, and a push encodes a snapshot taken under that lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "common/model/correction/correction.h"

namespace pylora::correction {

// What a push carries ("coefficientProgressChange"): exactly these six keys.
struct ProgressView {
  std::string ScreenID;
  int64_t CompletedType = 0;
  correction::OperationType OperationType = Upload;
  correction::Status Status = Free;
  int64_t Percent = 0;
  std::optional<std::vector<std::string>> FileDeviceKeyList;
  bool operator==(const ProgressView&) const = default;
  static constexpr auto JsonFields() {
    using P = ProgressView;
    return json::Fields(json::Field("screenID", &P::ScreenID), json::Field("CompletedType", &P::CompletedType),
                        json::Field("operationType", &P::OperationType), json::Field("status", &P::Status),
                        json::Field("percent", &P::Percent), json::Field("deviceKeyList", &P::FileDeviceKeyList));
  }
};
PYLORA_JSON_CODEC(ProgressView);

class Progress {
 public:
  Progress() = default;
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // A new operation: both pixel counters 0, status Doing, percent 0, the
  // type, an empty key list; the other fields keep their values.
  void Reset(correction::OperationType type);
  // A new batch: both file counters 0, status Doing, percent 0, the type, an
  // empty key list; the pixel counters and the other fields keep theirs.
  void BatchUploadReset(correction::OperationType type);

  // Processed over total pixels; 0 without a total.
  double UploadCalProgress() const;
  // Whole percent of the pixels, scaled to 90 while Doing.
  int64_t CalProgress() const;
  // Whole percent of a batch: finished files plus the current file's share.
  int64_t CalCurrentProgress() const;

  // Adds n work units (modulo 2^32).
  void Add(uint32_t n) { processedPixelNum_.fetch_add(n, std::memory_order_relaxed); }
  // Removes every entry equal to the key, keeping the order of the others,
  // and gives the list that remains.
  std::vector<std::string> RemoveSuccessDeviceKey(const std::string& deviceKey);

  // The record's pushed fields, as one consistent copy.
  ProgressView Snapshot() const;

  // ---- plain fields ----
  std::string ScreenID() const;
  void SetScreenID(const std::string& screenId);
  uint32_t TotalPixelNum() const;
  void SetTotalPixelNum(uint32_t n);
  uint32_t ProcessedPixelNum() const { return processedPixelNum_.load(std::memory_order_relaxed); }
  int64_t TotalDBFileNum() const;
  void SetTotalDBFileNum(int64_t n);
  int64_t CompletedFileNum() const;
  void SetCompletedFileNum(int64_t n);
  void AddCompletedFile();
  int64_t CompletedType() const;
  void SetCompletedType(int64_t n);
  void AddCompletedType();
  double SingleFileProgress() const;
  void SetSingleFileProgress(double p);
  correction::Status SingleFileStatus() const;
  void SetSingleFileStatus(correction::Status s);
  correction::OperationType OperationType() const;
  int64_t Percent() const;
  void SetPercent(int64_t percent);
  // Raises the percent by step while it is below limit; true when it did.
  bool StepPercent(int64_t step, int64_t limit);
  std::optional<std::vector<std::string>> FileDeviceKeyList() const;
  void SetFileDeviceKeyList(std::vector<std::string> keys);

  correction::Status Status() const { return status_.load(std::memory_order_acquire); }
  void SetStatus(correction::Status s) { status_.store(s, std::memory_order_release); }

 private:
  mutable std::mutex mu_;
  std::string screenID_;
  uint32_t totalPixelNum_ = 0;
  int64_t totalDBFileNum_ = 0;
  int64_t completedFileNum_ = 0;
  int64_t completedType_ = 0;
  double singleFileProgress_ = 0;
  correction::Status singleFileStatus_ = Free;
  correction::OperationType operationType_ = Upload;
  int64_t percent_ = 0;
  std::optional<std::vector<std::string>> fileDeviceKeyList_;

  std::atomic<uint32_t> processedPixelNum_{0};
  std::atomic<correction::Status> status_{Free};
};

}  // namespace pylora::correction

#include "common/model/correction/progress.h"

#include <algorithm>

namespace pylora::correction {

void Progress::Reset(correction::OperationType type) {
  std::lock_guard lock(mu_);
  totalPixelNum_ = 0;
  processedPixelNum_.store(0, std::memory_order_relaxed);
  SetStatus(Doing);
  percent_ = 0;
  operationType_ = type;
  fileDeviceKeyList_.emplace();
}

void Progress::BatchUploadReset(correction::OperationType type) {
  std::lock_guard lock(mu_);
  totalDBFileNum_ = 0;
  completedFileNum_ = 0;
  SetStatus(Doing);
  percent_ = 0;
  operationType_ = type;
  fileDeviceKeyList_.emplace();
}

double Progress::UploadCalProgress() const {
  std::lock_guard lock(mu_);
  if (totalPixelNum_ == 0) return 0;
  return static_cast<double>(ProcessedPixelNum()) / static_cast<double>(totalPixelNum_);
}

int64_t Progress::CalProgress() const {
  std::lock_guard lock(mu_);
  if (totalPixelNum_ == 0) return 0;
  double share = static_cast<double>(ProcessedPixelNum()) / static_cast<double>(totalPixelNum_);
  double scale = Status() == Doing ? static_cast<double>(DoingPercent) : static_cast<double>(ProgressFinishPercent);
  return static_cast<int64_t>(share * scale);
}

int64_t Progress::CalCurrentProgress() const {
  std::lock_guard lock(mu_);
  correction::Status status = Status();
  if (totalDBFileNum_ == 0 || (status != Doing && status != End)) return 0;
  auto files = static_cast<int64_t>(static_cast<double>(completedFileNum_) / static_cast<double>(totalDBFileNum_) *
                                    static_cast<double>(ProgressFinishPercent));
  if (status == End) return files;
  int64_t share = ProgressFinishPercent / totalDBFileNum_;
  return files + static_cast<int64_t>(static_cast<double>(share) * singleFileProgress_);
}

std::vector<std::string> Progress::RemoveSuccessDeviceKey(const std::string& deviceKey) {
  std::lock_guard lock(mu_);
  if (!fileDeviceKeyList_) return {};
  std::erase(*fileDeviceKeyList_, deviceKey);
  return *fileDeviceKeyList_;
}

ProgressView Progress::Snapshot() const {
  std::lock_guard lock(mu_);
  return ProgressView{screenID_, completedType_, operationType_, Status(), percent_, fileDeviceKeyList_};
}

std::string Progress::ScreenID() const {
  std::lock_guard lock(mu_);
  return screenID_;
}
void Progress::SetScreenID(const std::string& screenId) {
  std::lock_guard lock(mu_);
  screenID_ = screenId;
}
uint32_t Progress::TotalPixelNum() const {
  std::lock_guard lock(mu_);
  return totalPixelNum_;
}
void Progress::SetTotalPixelNum(uint32_t n) {
  std::lock_guard lock(mu_);
  totalPixelNum_ = n;
}
int64_t Progress::TotalDBFileNum() const {
  std::lock_guard lock(mu_);
  return totalDBFileNum_;
}
void Progress::SetTotalDBFileNum(int64_t n) {
  std::lock_guard lock(mu_);
  totalDBFileNum_ = n;
}
int64_t Progress::CompletedFileNum() const {
  std::lock_guard lock(mu_);
  return completedFileNum_;
}
void Progress::SetCompletedFileNum(int64_t n) {
  std::lock_guard lock(mu_);
  completedFileNum_ = n;
}
void Progress::AddCompletedFile() {
  std::lock_guard lock(mu_);
  ++completedFileNum_;
}
int64_t Progress::CompletedType() const {
  std::lock_guard lock(mu_);
  return completedType_;
}
void Progress::SetCompletedType(int64_t n) {
  std::lock_guard lock(mu_);
  completedType_ = n;
}
void Progress::AddCompletedType() {
  std::lock_guard lock(mu_);
  ++completedType_;
}
double Progress::SingleFileProgress() const {
  std::lock_guard lock(mu_);
  return singleFileProgress_;
}
void Progress::SetSingleFileProgress(double p) {
  std::lock_guard lock(mu_);
  singleFileProgress_ = p;
}
correction::Status Progress::SingleFileStatus() const {
  std::lock_guard lock(mu_);
  return singleFileStatus_;
}
void Progress::SetSingleFileStatus(correction::Status s) {
  std::lock_guard lock(mu_);
  singleFileStatus_ = s;
}
correction::OperationType Progress::OperationType() const {
  std::lock_guard lock(mu_);
  return operationType_;
}
int64_t Progress::Percent() const {
  std::lock_guard lock(mu_);
  return percent_;
}
void Progress::SetPercent(int64_t percent) {
  std::lock_guard lock(mu_);
  percent_ = percent;
}
bool Progress::StepPercent(int64_t step, int64_t limit) {
  std::lock_guard lock(mu_);
  if (percent_ >= limit) return false;
  percent_ += step;
  return true;
}
std::optional<std::vector<std::string>> Progress::FileDeviceKeyList() const {
  std::lock_guard lock(mu_);
  return fileDeviceKeyList_;
}
void Progress::SetFileDeviceKeyList(std::vector<std::string> keys) {
  std::lock_guard lock(mu_);
  fileDeviceKeyList_ = std::move(keys);
}

}  // namespace pylora::correction

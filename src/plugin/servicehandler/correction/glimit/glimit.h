// A bounded task runner: each submitted body runs in a task of its own (on
// the submitter's thread when the worker pool is at its bound), at most n at
// once; the submitter blocks while n are running and can wait until every
// body it submitted has ended.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace pylora::correction {

class GLimit {
 public:
  // n below 1 counts as 1.
  explicit GLimit(size_t n);
  // Waits for the bodies still running: they may use what their submitter owns.
  ~GLimit();
  GLimit(const GLimit&) = delete;
  GLimit& operator=(const GLimit&) = delete;

  // Takes a slot (waiting while all are held) and starts the body. A body
  // that throws is logged with the task's stack on the default logger; its
  // slot is given back all the same.
  void Run(std::function<void()> body);
  // Blocks until every body submitted so far has ended.
  void Wait();

 private:
  void Finish();

  const size_t n_;
  std::mutex mu_;
  std::condition_variable slotFree_;
  std::condition_variable allDone_;
  size_t running_ = 0;  // slots held
  size_t pending_ = 0;  // submitted and not ended
};

}  // namespace pylora::correction

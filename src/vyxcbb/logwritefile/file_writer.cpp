#include "vyxcbb/logwritefile/file_writer.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <limits>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "vyxcbb/vyxcore/component.h"
#include "vyxcbb/vyxcore/core.h"

namespace vyx {

namespace fs = std::filesystem;

namespace {

int Today() {
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  return tm.tm_mday;
}

Error ErrnoError(const std::string& what) { return Error::New(fmt::format("{}: {}", what, std::strerror(errno))); }

bool WriteAll(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// A line longer than `max` bytes as its head and its whole length, in `max`
// bytes at most, cut on a UTF-8 boundary; it keeps its newline.
std::string CutLine(std::string_view line, size_t max) {
  const bool newline = line.ends_with('\n');
  const std::string tail = fmt::format("...({} bytes in all){}", line.size(), newline ? "\n" : "");
  if (tail.size() >= max) return std::string(line.substr(0, max));
  size_t n = max - tail.size();
  while (n > 0 && (static_cast<unsigned char>(line[n]) & 0xC0) == 0x80) --n;
  return std::string(line.substr(0, n)) + tail;
}

// "<stem>-2024-05-06T07-08-09.123<ext>" in local time. A name already taken
// moves on by a millisecond, so names sort in the order the files were made.
std::string RotatedName(const fs::path& file) {
  fs::path dir = file.parent_path();
  std::string stem = file.stem().string(), ext = file.extension().string();
  // Newer than every backup there is, even when the clock went back or an
  // old name was freed by pruning.
  std::string newest;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir.empty() ? fs::path(".") : dir, ec)) {
    std::string name = entry.path().filename().string();
    if (name.ends_with(".gz")) name.resize(name.size() - 3);
    if (name.starts_with(stem + "-") && name.ends_with(ext) && name > newest) newest = name;
  }
  auto t = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
  struct tm last {};
  int lastMs = 0;
  std::string lastStamp = newest.substr(std::min(newest.size(), stem.size() + 1));
  if (std::sscanf(lastStamp.c_str(), "%d-%d-%dT%d-%d-%d.%d", &last.tm_year, &last.tm_mon, &last.tm_mday, &last.tm_hour,
                  &last.tm_min, &last.tm_sec, &lastMs) == 7) {
    last.tm_year -= 1900;
    last.tm_mon -= 1;
    last.tm_isdst = -1;
    auto lastTime = std::chrono::time_point_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::from_time_t(mktime(&last)) + std::chrono::milliseconds(lastMs));
    if (lastTime >= t) t = lastTime + std::chrono::milliseconds(1);
  }
  for (;; t += std::chrono::milliseconds(1)) {
    time_t secs = std::chrono::system_clock::to_time_t(t);
    int ms = static_cast<int>(t.time_since_epoch().count() % 1000);
    struct tm tm {};
    localtime_r(&secs, &tm);
    std::string name = (dir / fmt::format("{}-{:04d}-{:02d}-{:02d}T{:02d}-{:02d}-{:02d}.{:03d}{}", stem,
                                          tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                                          tm.tm_sec, ms, ext))
                           .string();
    if (fs::path(name).filename().string() > newest && !fs::exists(name) && !fs::exists(name + ".gz")) return name;
  }
}

bool GzipFile(const std::string& src, const std::string& dst) {
  std::string tmp = dst + ".tmp";
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  // Level 1: under load a log rotates about once a second, and the fastest
  // level takes about half the default's time for files about two-fifths larger.
  gzFile out = gzopen(tmp.c_str(), "wb1e");
  bool ok = out != nullptr;
  std::vector<char> buf(1 << 16);
  while (ok) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = gzwrite(out, buf.data(), static_cast<unsigned>(n)) == n;
  }
  ::close(in);
  if (out != nullptr && gzclose(out) != Z_OK) ok = false;
  if (ok) {
    // On the disk before the name points at it: the plain file goes next.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CLOEXEC);
    ok = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
  }
  if (ok) ok = ::rename(tmp.c_str(), dst.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

// Never destroyed: the compressing thread may run while the process exits.
std::mutex& gHookMu = *new std::mutex();
std::function<void(const std::string&)>& gCompressed = *new std::function<void(const std::string&)>();

// The compressing thread yields to every other: the scheduler's idle class
// (lowest nice where that is refused) and the lowest best-effort disk
// priority. Not the idle disk class: a busy disk would starve it, and
// writers' Close waits for it.
void LowerThisThread() {
  sched_param none{};
  if (::sched_setscheduler(0, SCHED_IDLE, &none) != 0) {
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 19);
  }
  constexpr int kWhoProcess = 1, kClassBestEffort = 2, kClassShift = 13, kLowest = 7;
  (void)::syscall(SYS_ioprio_set, kWhoProcess, 0, (kClassBestEffort << kClassShift) | kLowest);
}

}  // namespace

// Compresses rotated files one at a time, for every writer of the process,
// on a thread of its own at the lowest priority: neither a serving thread
// nor a writer's task waits for zlib.
class LogCompressor {
 public:
  // Files waiting, at most; a file rotated beyond it stays uncompressed.
  static constexpr size_t kMaxWaiting = 64;

  // The one compressor, while any writer holds it.
  static std::shared_ptr<LogCompressor> Shared() {
    static auto* mu = new std::mutex();
    static auto* current = new std::weak_ptr<LogCompressor>();
    std::lock_guard lock(*mu);
    std::shared_ptr<LogCompressor> c = current->lock();
    if (!c) {
      c = std::make_shared<LogCompressor>();
      *current = c;
    }
    return c;
  }

  LogCompressor() : thread_([this] { Run(); }) {}
  ~LogCompressor() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  // `path` becomes `path`.gz.
  void Add(const void* owner, std::string path) {
    {
      std::lock_guard lock(mu_);
      if (jobs_.size() >= kMaxWaiting) return;
      jobs_.push_back({owner, std::move(path)});
    }
    cv_.notify_all();
  }

  // Until no file of `owner` waits or is being compressed.
  void Wait(const void* owner) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] {
      if (busy_ == owner) return false;
      return std::none_of(jobs_.begin(), jobs_.end(), [&](const Job& j) { return j.owner == owner; });
    });
  }

 private:
  struct Job {
    const void* owner;
    std::string path;
  };

  void Run() {
    LowerThisThread();
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      busy_ = job.owner;
      lock.unlock();
      const std::string gz = job.path + ".gz";
      if (GzipFile(job.path, gz)) {
        {
          std::lock_guard hook(gHookMu);
          if (gCompressed) gCompressed(job.path);
        }
        // Pruned meanwhile: the compressed copy goes too.
        if (::unlink(job.path.c_str()) != 0 && errno == ENOENT) ::unlink(gz.c_str());
      }
      lock.lock();
      busy_ = nullptr;
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  const void* busy_ = nullptr;
  bool stop_ = false;
  std::thread thread_;
};

namespace testing {
void SetOnCompressed(std::function<void(const std::string& path)> hook) {
  std::lock_guard lock(gHookMu);
  gCompressed = std::move(hook);
}
}  // namespace testing

FileWriter::FileWriter() : openDay_(Today()) {
  queue_ = std::make_unique<BoundedQueue<std::string>>(LogBufferLength);
  task_ = std::thread([this] { Loop(); });
}

FileWriter::~FileWriter() { (void)Close(); }

Result<size_t> FileWriter::Write(std::string_view bytes) {
  {
    std::unique_lock lock(flushMu_);
    // A chunk larger than the bound still goes, alone.
    flushCv_.wait(lock, [&] { return closing_ || queuedBytes_ == 0 || queuedBytes_ + bytes.size() <= MaxQueuedBytes; });
    if (closing_) return {0, Error::New("file writer is closed")};
    ++queued_;
    queuedBytes_ += bytes.size();
  }
  if (!queue_->Push(std::string(bytes))) {
    std::lock_guard lock(flushMu_);
    --queued_;
    queuedBytes_ -= bytes.size();
    flushCv_.notify_all();
    return {0, Error::New("file writer is closed")};
  }
  return bytes.size();
}

void FileWriter::Flush() {
  std::unique_lock lock(flushMu_);
  uint64_t target = queued_;
  flushCv_.wait(lock, [&] { return written_ >= target; });
}

namespace {
constexpr size_t kBatchBytes = 256 * 1024;
}  // namespace

void FileWriter::Loop() {
  while (auto chunk = queue_->Pop()) {
    std::string batch = std::move(*chunk);
    uint64_t count = 1;
    uint64_t bytes = batch.size();
    {
      std::lock_guard lock(mu_);
      // What else is waiting goes out in the same write, up to a bound, so a
      // busy log costs one system call per batch instead of per record.
      while (auto more = queue_->PopFor(std::chrono::seconds(0))) {
        ++count;
        bytes += more->size();
        if (batch.size() + more->size() > kBatchBytes) {
          WriteChunk(batch);
          batch.clear();
        }
        batch.append(*more);
      }
      WriteChunk(batch);
    }
    std::lock_guard lock(flushMu_);
    written_ += count;
    queuedBytes_ -= bytes;
    flushCv_.notify_all();
  }
}

size_t FileWriter::FittingLocked(std::string_view chunk) const {
  const int64_t room = maxSize_ > 0 ? std::max<int64_t>(0, maxSize_ - size_) : std::numeric_limits<int64_t>::max();
  const int64_t lineRoom = maxLines_ > 0 ? std::max<int64_t>(0, maxLines_ - lines_) : std::numeric_limits<int64_t>::max();
  size_t end = 0;
  int64_t lines = 0;
  while (end < chunk.size()) {
    const size_t nl = chunk.find('\n', end);
    const size_t next = nl == std::string_view::npos ? chunk.size() : nl + 1;
    // A piece without its newline counts no line, as the line count goes by newlines.
    const int64_t more = nl == std::string_view::npos ? 0 : 1;
    if (static_cast<int64_t>(next) > room || lines + more > lineRoom) break;
    end = next;
    lines += more;
  }
  return end;
}

void FileWriter::WriteChunk(std::string_view chunk) {
  if (closed_ || fileName_.empty()) return;
  bool rotated = false;  // once per piece: a file that cannot be moved away is written on
  while (!chunk.empty()) {
    if (fd_ >= 0 && cycle_ && daily_ && Today() != openDay_) RotateLocked();
    if (fd_ < 0 && OpenLocked()) return;
    size_t take = chunk.size();
    if (cycle_) {
      // Rotation falls between lines, however they were joined into chunks.
      take = FittingLocked(chunk);
      if (take == 0) {
        if (size_ > 0 && !rotated) {
          RotateLocked();
          rotated = true;
          continue;
        }
        // A line over a limit on its own gets a file of its own; one over
        // the size limit is cut to it.
        const size_t nl = chunk.find('\n');
        take = nl == std::string_view::npos ? chunk.size() : nl + 1;
      }
    }
    rotated = false;
    std::string_view piece = chunk.substr(0, take);
    chunk.remove_prefix(take);
    std::string cut;
    if (cycle_ && maxSize_ > 0 && piece.size() > static_cast<size_t>(maxSize_)) {
      cut = CutLine(piece, static_cast<size_t>(maxSize_));
      piece = cut;
    }
    if (!WriteAll(fd_, piece.data(), piece.size())) continue;
    size_ += static_cast<int64_t>(piece.size());
    lines_ += std::count(piece.begin(), piece.end(), '\n');
  }
}

Error FileWriter::OpenLocked() {
  std::error_code ec;
  fs::path p(fileName_);
  if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
  fd_ = ::open(fileName_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) return ErrnoError("open " + fileName_);
  struct stat st {};
  size_ = ::fstat(fd_, &st) == 0 ? st.st_size : 0;
  lines_ = 0;
  if (size_ > 0 && maxLines_ > 0) {
    int in = ::open(fileName_.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<char> buf(1 << 16);
    ssize_t n;
    while (in >= 0 && (n = ::read(in, buf.data(), buf.size())) > 0) lines_ += std::count(buf.data(), buf.data() + n, '\n');
    if (in >= 0) ::close(in);
  }
  return {};
}

void FileWriter::CloseFileLocked() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void FileWriter::RotateLocked() {
  CloseFileLocked();
  std::string rotated = RotatedName(fileName_);
  if (::rename(fileName_.c_str(), rotated.c_str()) == 0 && compress_) {
    if (!compressor_) compressor_ = LogCompressor::Shared();
    compressor_->Add(this, std::move(rotated));
  }
  openDay_ = Today();
  PruneLocked();
}

// Keeps at most maxBackup_ rotated files and none older than maxAge_. A
// backup being compressed may show in both forms for a moment: it counts
// once, and both go when it goes.
void FileWriter::PruneLocked() {
  if (maxBackup_ <= 0 && maxAge_.count() <= 0) return;
  fs::path file(fileName_);
  fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
  std::string prefix = file.stem().string() + "-";
  std::string ext = file.extension().string();
  struct Backup {
    fs::file_time_type time = fs::file_time_type::max();
    std::vector<fs::path> paths;
  };
  std::map<std::string, Backup, std::greater<>> backups;  // newest name first
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    bool plain = name.size() > prefix.size() + ext.size() && name.ends_with(ext);
    bool gz = name.ends_with(ext + ".gz");
    if (!name.starts_with(prefix) || !(plain || gz) || !entry.is_regular_file(ec)) continue;
    if (gz) name.resize(name.size() - 3);
    Backup& b = backups[name];
    b.time = std::min(b.time, entry.last_write_time(ec));
    b.paths.push_back(entry.path());
  }
  auto now = fs::file_time_type::clock::now();
  int64_t i = 0;
  for (const auto& [name, backup] : backups) {
    bool tooMany = maxBackup_ > 0 && i++ >= maxBackup_;
    bool tooOld = maxAge_.count() > 0 && now - backup.time > maxAge_;
    if (tooMany || tooOld) {
      for (const auto& path : backup.paths) fs::remove(path, ec);
    }
  }
}

Error FileWriter::Close() {
  {
    std::lock_guard lock(flushMu_);
    closing_ = true;
    flushCv_.notify_all();
  }
  queue_->Close();
  {
    // One closer joins the task; the others wait for it.
    std::lock_guard join(joinMu_);
    if (task_.joinable() && task_.get_id() != std::this_thread::get_id()) task_.join();
  }
  std::shared_ptr<LogCompressor> compressor;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    CloseFileLocked();
    compressor = compressor_;
  }
  if (compressor) compressor->Wait(this);
  return {};
}

Error FileWriter::SetCompress(bool on) {
  std::lock_guard lock(mu_);
  compress_ = on;
  return {};
}
Error FileWriter::SetCycle(bool on) {
  std::lock_guard lock(mu_);
  cycle_ = on;
  return {};
}
Error FileWriter::SetCycleDaily(bool on) {
  std::lock_guard lock(mu_);
  daily_ = on;
  return {};
}
Error FileWriter::SetCycleLines(int64_t lines) {
  if (lines < 0) return Error::New(fmt::format("invalid line limit {}", lines));
  std::lock_guard lock(mu_);
  maxLines_ = lines;
  return {};
}
Error FileWriter::SetCycleMaxBackup(int64_t count) {
  if (count < 0) return Error::New(fmt::format("invalid backup count {}", count));
  std::lock_guard lock(mu_);
  maxBackup_ = count;
  return {};
}
Error FileWriter::SetCycleSize(int64_t bytes) {
  if (bytes < 0) return Error::New(fmt::format("invalid size limit {}", bytes));
  std::lock_guard lock(mu_);
  maxSize_ = bytes;
  return {};
}
Error FileWriter::SetFileName(const std::string& path) {
  if (path.empty()) return Error::New("empty file name");
  std::lock_guard lock(mu_);
  CloseFileLocked();
  fileName_ = path;
  return {};
}
void FileWriter::SetLogBufferLength(int64_t) {
  // The queue is made with the writer; its length stays.
}
Error FileWriter::SetMaxAge(std::chrono::seconds age) {
  std::lock_guard lock(mu_);
  maxAge_ = age;
  return {};
}

void RegisterLogWriteFilePlugin() {
  PluginInfo p{kFileWriterId, "1.0.0", {{kFileWriterId, "1.0.0", MakeCreator<FileWriter>(), ""}}};
  if (Error e = RegisterPlugin(p)) ReportRegisterPluginError(e);
}

}  // namespace vyx

// The package download: the route that starts it, the one download task
// with its transfer and watchdog, the stops and the progress pushes. Bytes
// go to the package file as they arrive and are hashed on the way, so a
// package of any size takes a fixed amount of memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "common/model/orvik_error.h"
#include "common/request/cloud_http.h"
#include "plugin/protocolhandler/http/web/reply.h"
#include "common/util/file.h"
#include "common/util/md5check/md5check.h"
#include "plugin/servicehandler/updatecheck/update_check_service.h"

namespace pylora::updatecheck {

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr ErrCodeType kSpaceNotEnough = static_cast<ErrCodeType>(38);

// Go's strconv.ParseUint texts.
vyx::Result<uint64_t> ParseUint(const std::string& text) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec == std::errc::invalid_argument || end != text.data() + text.size()) {
    return vyx::Error::New(fmt::format("strconv.ParseUint: parsing {:?}: invalid syntax", text));
  }
  if (ec == std::errc::result_out_of_range) {
    return vyx::Error::New(fmt::format("strconv.ParseUint: parsing {:?}: value out of range", text));
  }
  return v;
}

// ceil(1.2 * need), without overflow.
unsigned __int128 WithHeadroom(uint64_t need) { return (static_cast<unsigned __int128>(need) * 12 + 9) / 10; }

// The size of what the path holds; 0 with the error when it cannot be read.
vyx::Result<uint64_t> HeldSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return vyx::Error::New(fmt::format("open {}: {}", path, std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return vyx::Error::New(fmt::format("read {}: is not a file", path));
  return static_cast<uint64_t>(st.st_size);
}

// Feeds the file's bytes to the digest; the count read.
vyx::Result<uint64_t> HashFile(const std::string& path, Md5& md5) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return vyx::Error::New(fmt::format("open {}: {}", path, std::strerror(errno)));
  std::vector<char> buf(1 << 20);
  uint64_t total = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      vyx::Error e = vyx::Error::New(fmt::format("read {}: {}", path, std::strerror(errno)));
      ::close(fd);
      return e;
    }
    if (n == 0) break;
    md5.Update(std::string_view(buf.data(), static_cast<size_t>(n)));
    total += static_cast<uint64_t>(n);
  }
  ::close(fd);
  return total;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

// ---- pushes ----

void UpdateCheckService::PushProgressLocked() {
  if (downloadInfo_.State == StateFinish) downloadInfo_.Progress = 1;
  Log()->Info("report DownloadProgressChangeMsg {}", PlusV(downloadInfo_));
  if (vyx::Error e = ReportMessage("downloadProgressChange", EncodePushData(downloadInfo_))) {
    Log()->Error("report DownloadProgressChangeMsg err {}", e);
  }
}

void UpdateCheckService::FinalStateLocked(uint8_t state) {
  downloadInfo_.State = state;
  finalPushed_ = true;
  PushProgressLocked();
}

void UpdateCheckService::StopDownloadLocked(uint8_t state) {
  if (cancel_) cancel_->store(true);
  cancel_.reset();
  taskState_ = DownloadStop;
  FinalStateLocked(state);
}

// ---- the routes ----

vyx::Error UpdateCheckService::DownloadFirmware(web::Ctx& ctx) {
  {
    std::lock_guard lock(progressMu_);
    if (taskState_ != NoDownloadTask || starting_) {
      Log()->Warn("already have download task");
      return Response(ctx, InvalidParam, nullptr, vyx::Error::New("already have download task"));
    }
    starting_ = true;
  }
  // Released on every answer but a started task.
  struct Reservation {
    UpdateCheckService* self;
    bool kept = false;
    ~Reservation() {
      if (kept) return;
      std::lock_guard lock(self->progressMu_);
      self->starting_ = false;
    }
  } reservation{this};

  if (!IsOnline()) {
    Log()->Error("downloadFirmware net  disconnect");
    return Response(ctx, NetDisConnect, nullptr, vyx::Error::New("net disconnect"));
  }
  DownloadRequest request;
  ctx.MutableRequestHeaders().Set("Content-Type", "application/json");
  vyx::Result<std::string_view> body = ctx.Body();
  if (vyx::Error bad = body.ok() ? DecodeRequest(body.value(), &request) : body.error()) {
    Log()->Error("downloadFirmware request parse body failed: {}", bad);
    return Response(ctx, InvalidParam, nullptr, bad);
  }
  const std::optional<std::string> path = PackagePath(request.DownloadAddr);
  Log()->Info("download path is {}", path.value_or(""));
  auto noAddress = [&] {
    Log()->Error("cloud don't have addr {}", request.DownloadAddr);
    return Response(ctx, InvalidParam, nullptr, vyx::Error::New("cloud don't have addr"));
  };
  if (!path) return noAddress();

  uint64_t held = 0;
  if (vyx::Result<uint64_t> size = HeldSize(*path); size.ok()) {
    held = size.value();
  } else {
    Log()->Warn("Read File err {}", size.error());
  }

  DownloadJob job;
  job.address = request.DownloadAddr;
  job.path = *path;
  std::string sizeText;
  bool found = false;
  {
    std::shared_lock lock(cloudVersionInfoLock_);
    for (const CloudVersion& info : *cloudVersionInfo_.CloudVersionList) {
      if (info.DownloadAddress != request.DownloadAddr) continue;
      found = true;
      sizeText = info.Size;
      job.productKey = info.ProductUnique;
      job.md5 = info.Md5;
      break;
    }
  }
  if (found) {
    vyx::Result<uint64_t> size = ParseUint(sizeText);
    if (!size.ok()) {
      Log()->Error("parse info.Size err {}", size.error());
      return Response(ctx, InternalErr, nullptr, size.error());
    }
    job.size = size.value();
  }
  if (!found || job.size == 0) return noAddress();

  const uint64_t need = held > job.size ? job.size : job.size - held;
  const std::string folder = DownloadFolder();
  vyx::Result<uint64_t> free = vyx::Error::New("no folder");
  if (vyx::Error e = MakeFolders(folder)) {
    free = e;
  } else {
    free = FreeSpace(folder);
  }
  if (!free.ok()) {
    Log()->Error("checkDiskSpace err {}", free.error());
    return Response(ctx, InternalErr, nullptr, free.error());
  }
  Log()->Info("checkDiskSpace  fileNeedSize {},  savePathFree {} ", need, free.value());
  if (!(static_cast<unsigned __int128>(free.value()) > WithHeadroom(need))) {
    Log()->Error("space not enough ");
    return Response(ctx, kSpaceNotEnough, nullptr, vyx::Error::New("space not enough "));
  }

  {
    std::lock_guard lock(progressMu_);
    Log()->Info("initDownloadProgress");
    starting_ = false;
    timersRunning_ = true;
    downloadedDataSize_ = 0;
    speedStartSize_ = 0;
    transferOffset_ = std::min(held, job.size);
    finalPushed_ = false;
    downloadInfo_ = {job.productKey, StateStart, static_cast<double>(std::min(held, job.size)) / job.size};
    taskState_ = Downloading;
  }
  reservation.kept = true;
  std::weak_ptr<UpdateCheckService> weak = weak_from_this();
  auto task = [weak, job] {
    if (auto self = weak.lock()) self->RunDownload(job);
  };
  if (parts_.exception != nullptr) {
    vyx::GuardedTask started = parts_.exception->SafeGoFor(vyx::Purpose::Downloads, task);
    std::lock_guard lock(progressMu_);
    downloadTask_ = std::move(started);
  } else {
    std::thread(task).detach();
  }
  return Response(ctx, Success, nullptr);
}

vyx::Error UpdateCheckService::StopDownload(web::Ctx& ctx) {
  Log()->Info("user stop download task ");
  {
    std::lock_guard lock(progressMu_);
    // Once the download's outcome went out there is nothing left to stop.
    if (taskState_ != NoDownloadTask && !finalPushed_) {
      StopDownloadLocked(StateUserStop);
    } else {
      Log()->Info("no download task ");
    }
  }
  return Response(ctx, Success, nullptr);
}

// ---- the task ----

void UpdateCheckService::EndDownload() {
  StopWatchdog();
  std::lock_guard lock(progressMu_);
  Log()->Info("endDownloadProgress");
  timersRunning_ = false;
  downloadInfo_.ProductUnique.clear();
  speedStartSize_ = 0;
  taskState_ = NoDownloadTask;
  cancel_.reset();
  progressCv_.notify_all();
}

void UpdateCheckService::Verified(const DownloadJob& job, const std::string& digest) {
  const std::string name = job.path.substr(job.path.rfind('/') + 1);
  AddPacketRecord(name, digest);
  PrunePackages(job.productKey, job.path);
  SaveCloudVersionFile();
}

void UpdateCheckService::RunDownload(const DownloadJob& job) {
  struct End {
    UpdateCheckService* self;
    ~End() { self->EndDownload(); }
  } end{this};

  Md5 md5;
  uint64_t held = 0;
  if (vyx::Result<uint64_t> n = HashFile(job.path, md5); n.ok()) {
    held = n.value();
  } else {
    Log()->Warn("Read File err {}", n.error());
  }
  if (held > 0 && md5.HexDigest() == job.md5) {
    Log()->Info("file {} already download", job.address);
    {
      std::lock_guard lock(progressMu_);
      FinalStateLocked(StateFinish);
    }
    Verified(job, job.md5);
    return;
  }
  uint64_t offset = held;
  if (held >= job.size) {
    Log()->Warn("origin file  {} corrupted", job.address);
    offset = 0;
  }
  {
    std::lock_guard lock(progressMu_);
    transferOffset_ = offset;
  }

  // ---- the transfer ----
  const uint64_t rest = job.size - offset;
  const auto limit = options_.timeLimitPerMiB * static_cast<int64_t>((rest + kMiB - 1) / kMiB);
  Log()->Info("download {}  totalSize: {}  currentSize: {}  leftSize: {} ,timeout is {:f}", job.address, job.size,
              offset, rest, std::chrono::duration<double>(limit).count());
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(progressMu_);
    if (taskState_ != Downloading) {  // stopped before the transfer began
      Log()->Info("download File {} don't finish", job.address);
      return;
    }
    cancel_ = cancel;
  }
  file_detail::MakeParentDir(job.path);
  int fd = ::open(job.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  bool writeFailed = fd < 0 || ::ftruncate(fd, static_cast<off_t>(offset)) != 0 ||
                     ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0;
  std::string writeError = writeFailed ? std::strerror(errno) : "";
  if (!writeFailed && offset == 0) md5.Reset();
  uint64_t received = 0;
  int badStatus = 0;
  bool tooLong = false;
  cloudhttp::TransferResult result;
  if (!writeFailed) {
    StartWatchdog(job.size);
    cloudhttp::Transfer t;
    t.url = job.address;
    t.headers = {{"Range", fmt::format("bytes={}-", offset)}};
    t.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(limit);
    t.onHead = [&](int status) {
      if (status == 206) return true;
      if (status == 200) {
        // The whole package from its start: what was held goes.
        if (offset != 0 && (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) < 0)) {
          writeFailed = true;
          writeError = std::strerror(errno);
          return false;
        }
        offset = 0;
        md5.Reset();
        std::lock_guard lock(progressMu_);
        transferOffset_ = 0;
        return true;
      }
      badStatus = status;
      return false;
    };
    t.onData = [&](std::string_view bytes) {
      // More than the package cannot match its digest, and must not fill the disk.
      if (bytes.size() > job.size - offset - received) {
        tooLong = true;
        return false;
      }
      if (!WriteAll(fd, bytes)) {
        writeFailed = true;
        writeError = std::strerror(errno);
        return false;
      }
      md5.Update(bytes);
      received += bytes.size();
      std::lock_guard lock(progressMu_);
      downloadedDataSize_ += bytes.size();
      return true;
    };
    t.cancelled = [&cancel] { return cancel->load(); };
    result = cloudhttp::Stream(t);
    if (!writeFailed && result.end == cloudhttp::TransferEnd::kComplete && ::fdatasync(fd) != 0) {
      writeFailed = true;
      writeError = std::strerror(errno);
    }
  }
  if (fd >= 0 && ::close(fd) != 0 && !writeFailed) {
    writeFailed = true;
    writeError = std::strerror(errno);
  }
  StopWatchdog();

  // Cases that log have their own blocks: under clang < 17 a logging call's
  // temporaries live to the end of the block, which other cases would share.
  switch (result.end) {
    case cloudhttp::TransferEnd::kComplete: {
      Log()->Info("download finish");
      break;
    }
    case cloudhttp::TransferEnd::kCancelled: {
      Log()->Info("download stop");
      break;
    }
    case cloudhttp::TransferEnd::kRefused:
      if (badStatus != 0) Log()->Error("download addr {} err status {}", job.address, badStatus);
      if (tooLong) Log()->Error("download addr {} err body longer than {} bytes", job.address, job.size - offset);
      break;
    case cloudhttp::TransferEnd::kFailed:
      if (!writeFailed) Log()->Error("download addr {} err {}", job.address, result.error);
      break;
  }

  // ---- the outcome ----
  bool complete = false;
  {
    std::lock_guard lock(progressMu_);
    cancel_.reset();
    if (writeFailed || tooLong) {
      if (writeFailed) Log()->Error("Write File {} err {}", job.path, writeError);
      if (taskState_ == Downloading) taskState_ = DownloadStop;
      if (!finalPushed_) FinalStateLocked(StateMD5CheckFail);
    } else if (result.end == cloudhttp::TransferEnd::kComplete && taskState_ == Downloading) {
      taskState_ = DownloadFinish;
      complete = true;
    } else {
      if (taskState_ == Downloading) taskState_ = DownloadStop;
      if (received == 0) Log()->Warn("download data length is 0");
      Log()->Info("download File {} don't finish", job.address);
      // An ending nobody announced: the cloud could not be read.
      if (!finalPushed_) FinalStateLocked(StateNetDisConnect);
    }
  }
  if (writeFailed || tooLong) {
    if (vyx::Error e = RemovePackage(job.path)) Log()->Error("Delete File {} err {}", job.path, e);
    return;
  }
  if (!complete) {
    // An empty file holds nothing to resume from.
    struct stat st {};
    if (::stat(job.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) (void)RemovePackage(job.path);
    return;
  }
  const std::string digest = md5.HexDigest();
  {
    std::lock_guard lock(progressMu_);
    if (taskState_ != DownloadFinish) {
      // Stopped after the last byte: the whole package stays as a partial
      // file, which the next request finds complete.
      Log()->Info("download File {} don't finish", job.address);
      return;
    }
    FinalStateLocked(digest == job.md5 ? StateFinish : StateMD5CheckFail);
  }
  if (digest == job.md5) {
    Verified(job, digest);
    return;
  }
  if (vyx::Error e = RemovePackage(job.path)) Log()->Error("Delete File {} err {}", job.path, e);
}

// ---- the watchdog ----

void UpdateCheckService::StartWatchdog(uint64_t size) {
  std::weak_ptr<UpdateCheckService> weak = weak_from_this();
  auto run = [weak, size] {
    if (auto self = weak.lock()) self->Watchdog(size);
  };
  std::lock_guard lock(progressMu_);
  watchdogRunning_ = true;
  if (parts_.exception != nullptr) {
    watchdog_ = parts_.exception->SafeGo(run);
  } else {
    watchdog_ = vyx::GuardedTask();
    std::thread(run).detach();
  }
}

void UpdateCheckService::StopWatchdog() {
  vyx::GuardedTask task;
  {
    std::lock_guard lock(progressMu_);
    if (!watchdogRunning_) return;
    watchdogRunning_ = false;
    task = watchdog_;
    watchdog_ = vyx::GuardedTask();
    progressCv_.notify_all();
  }
  if (task.Valid()) task.Join();
}

void UpdateCheckService::Watchdog(uint64_t size) {
  if (size == 0) {
    Log()->Error("totalSize is 0");
    return;
  }
  using Clock = std::chrono::steady_clock;
  Clock::time_point nextPush = Clock::now() + options_.progressPushPeriod;
  Clock::time_point nextCheck = Clock::now() + options_.speedCheckPeriod;
  std::unique_lock lock(progressMu_);
  while (watchdogRunning_) {
    if (progressCv_.wait_until(lock, std::min(nextPush, nextCheck), [&] { return !watchdogRunning_; })) break;
    const Clock::time_point now = Clock::now();
    if (now >= nextPush) {
      downloadInfo_.Progress = static_cast<double>(transferOffset_ + downloadedDataSize_) / static_cast<double>(size);
      PushProgressLocked();
      nextPush = std::max(nextPush + options_.progressPushPeriod, now);
    }
    if (now >= nextCheck) {
      const uint64_t added = downloadedDataSize_ - speedStartSize_;
      speedStartSize_ = downloadedDataSize_;
      Log()->Info("download too slow, addSize {}", added);
      if (added < options_.minBytesPerSpeedCheck && taskState_ == Downloading) {
        Log()->Error("download too slow, need stop download");
        StopDownloadLocked(StateTooSlow);
      }
      nextCheck = std::max(nextCheck + options_.speedCheckPeriod, now);
    }
  }
}

vyx::Error UpdateCheckService::RemovePackage(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return vyx::Error::New(fmt::format("remove {}: {}", path, std::strerror(errno)));
  }
  return {};
}

DownloadTaskState UpdateCheckService::TaskState() const {
  std::lock_guard lock(progressMu_);
  return taskState_;
}

bool UpdateCheckService::WaitNoDownloadTask(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(progressMu_);
  return progressCv_.wait_for(lock, timeout, [&] { return taskState_ == NoDownloadTask && !starting_; });
}

}  // namespace pylora::updatecheck

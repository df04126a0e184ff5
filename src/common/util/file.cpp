#include "common/util/file.h"
#include "tandrel/common/logfacade.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>

#include "common/model/orvik_error.h"
#include "vyxcbb/vyxapi/logger.h"

namespace pylora {

namespace {

constexpr mode_t kFileMode = 0644;
constexpr mode_t kDirMode = 0755;
// Lines are read in chunks this large; longer lines are joined across chunks.
constexpr size_t kChunkSize = 2 * 1024 * 1024;

vyx::Error SysError(std::string_view op, const std::string& path, int err) {
  return vyx::Error::New(fmt::format("{} {}: {}", op, path, std::strerror(err)));
}

// A client's path as an error names it: cut short when long.
std::string Shown(const std::string& path) { return fmt::format("{}", vyx::Quote(path, 1024)); }

std::string ParentDir(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

vyx::Error MkdirAll(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return SysError("mkdir", path, ENOTDIR);
  }
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  auto slash = trimmed.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (vyx::Error err = MkdirAll(trimmed.substr(0, slash), mode)) return err;
  }
  if (::mkdir(trimmed.c_str(), mode) != 0) {
    int err = errno;
    // Someone else may have made it meanwhile.
    if (::stat(trimmed.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return SysError("mkdir", path, err);
  }
  return {};
}

std::string RandomSuffix() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return fmt::format("{:016x}", gen());
}

std::string_view TrimLine(std::string_view line) {
  constexpr std::string_view kBlank = " \t\r\n";
  auto first = line.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  auto last = line.find_last_not_of(kBlank);
  return line.substr(first, last - first + 1);
}

}  // namespace

// ---- AtomicFile ----

AtomicFile::~AtomicFile() { Discard(); }

void AtomicFile::Discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(tempPath_.c_str());
    fd_ = -1;
  }
}

vyx::Error AtomicFile::Open(const std::string& path) {
  Discard();
  path_ = path;
  std::string dir = ParentDir(path);
  std::string base = BaseName(path);
  for (int attempt = 0; attempt < 100; ++attempt) {
    tempPath_ = (dir == "/" ? "" : dir) + "/." + base + ".tmp-" + RandomSuffix();
    fd_ = ::open(tempPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
    if (fd_ >= 0) return {};
    if (errno != EEXIST) return SysError("open", path, errno);
  }
  return SysError("open", path, EEXIST);
}

vyx::Error AtomicFile::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("write", path_, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

vyx::Error AtomicFile::Commit() {
  if (fd_ < 0) return vyx::Error::New("write " + path_ + ": file is not open");
  vyx::Error err;
  if (::fsync(fd_) != 0) err = SysError("sync", path_, errno);
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && !err) err = SysError("close", path_, errno);
  if (!err && ::rename(tempPath_.c_str(), path_.c_str()) != 0) err = SysError("rename", path_, errno);
  if (err) {
    ::unlink(tempPath_.c_str());
    return err;
  }
  // Make the rename itself durable.
  int dirFd = ::open(ParentDir(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return {};
}

vyx::Error WriteFileAtomic(const std::string& path, std::string_view bytes) {
  AtomicFile file;
  if (vyx::Error err = file.Open(path)) return err;
  if (vyx::Error err = file.Write(bytes)) return err;
  return file.Commit();
}

// ---- reading and testing ----

namespace file_detail {

vyx::Error ReadAll(const std::string& path, std::string* out) {
  auto bytes = ReadWhole(path);
  if (!bytes.ok()) return bytes.error();
  *out = std::move(bytes.value());
  return {};
}

void MakeParentDir(const std::string& path) { (void)MkdirAll(ParentDir(path), kDirMode); }

bool IsJsonPath(const std::string& path) {
  auto dot = path.find_last_of('.');
  auto sep = path.find_last_of("/\\");
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return false;
  std::string_view ext = std::string_view(path).substr(dot);
  return ext == ".json" || ext == ".JSON";
}

void RemoveNulBytes(std::string* text) { text->erase(std::remove(text->begin(), text->end(), '\0'), text->end()); }

}  // namespace file_detail

vyx::Error CheckClientPath(std::string_view what, std::string_view path) {
  if (path.find('\0') == std::string_view::npos) return {};
  return vyx::Error::New(fmt::format("{} holds a NUL byte", what));
}

// ---- paths a client names ----

ClientFile::~ClientFile() {
  if (fd_ >= 0) ::close(fd_);
}

vyx::Error ClientFile::Open(const std::string& path) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_ = path;
  // Opening a device may act on it (a watchdog device arms): look before opening.
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) return SysError("open", Shown(path), errno);
  if (!S_ISREG(before.st_mode)) return vyx::Error::New(fmt::format("read {}: not a regular file", Shown(path)));
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) return SysError("open", Shown(path), errno);
  struct stat st {};
  vyx::Error err;
  if (::fstat(fd_, &st) != 0) {
    err = SysError("stat", Shown(path), errno);
  } else if (!S_ISREG(st.st_mode)) {
    err = vyx::Error::New(fmt::format("read {}: not a regular file", Shown(path)));
  } else if (st.st_dev != before.st_dev || st.st_ino != before.st_ino) {
    err = vyx::Error::New(fmt::format("read {}: replaced while being opened", Shown(path)));
  }
  if (err) {
    ::close(fd_);
    fd_ = -1;
    return err;
  }
  size_ = static_cast<uint64_t>(st.st_size);
  identity_ = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return {};
}

int ClientFile::Release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

vyx::Result<std::string> ClientFile::ReadAll(uint64_t limit) const {
  if (fd_ < 0) return vyx::Error::New(fmt::format("read {}: file is not open", Shown(path_)));
  if (limit != 0 && size_ > limit) {
    return vyx::Error::New(fmt::format("read {}: {} bytes, more than {}", Shown(path_), size_, limit));
  }
  std::string out;
  out.resize(static_cast<size_t>(size_));
  size_t got = 0;
  // A file that grows meanwhile is not read past its size at the open.
  while (got < out.size()) {
    ssize_t n = ::pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SysError("read", Shown(path_), errno);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

vyx::Error CheckClientReadPath(std::string_view what, const std::string& path) {
  if (vyx::Error e = CheckClientPath(what, path)) return e;
  ClientFile file;
  return file.Open(path);
}

namespace {

std::mutex gServerFoldersMu;
std::vector<std::string> gServerFolders;

// The path as the system will find it once its missing folders are made:
// each existing part resolved (symlinks included), "." and ".." taken as the
// folders they stand for.
std::string RealPathOf(const std::string& path) {
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(path, ec);
  if (ec) full = path;
  std::filesystem::path resolved = "/";
  for (const std::filesystem::path& part : full.relative_path()) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      resolved = resolved.parent_path();
      continue;
    }
    resolved /= part;
    if (char* real = ::realpath(resolved.c_str(), nullptr)) {
      resolved = real;
      std::free(real);
    }
  }
  return resolved.lexically_normal().string();
}

bool IsInside(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  if (folder == "/") return true;
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
}

vyx::Error RefuseServerFolder(std::string_view what, const std::string& path) {
  if (path.empty()) return vyx::Error::New(fmt::format("{} is empty", what));
  std::string real = RealPathOf(path);
  while (real.size() > 1 && real.back() == '/') real.pop_back();
  for (const std::string& folder : ServerFolders()) {
    if (IsInside(real, folder)) {
      return vyx::Error::New(fmt::format("{} {} lies in the server's own folder {}", what, Shown(path), folder));
    }
  }
  return {};
}

}  // namespace

void SetServerFolders(const std::vector<std::string>& folders) {
  std::vector<std::string> real;
  for (const std::string& folder : folders) {
    if (folder.empty()) continue;
    std::string r = RealPathOf(folder);
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    if (std::find(real.begin(), real.end(), r) == real.end()) real.push_back(std::move(r));
  }
  std::lock_guard lock(gServerFoldersMu);
  gServerFolders = std::move(real);
}

std::vector<std::string> ServerFolders() {
  std::lock_guard lock(gServerFoldersMu);
  return gServerFolders;
}

vyx::Error CheckClientWritePath(std::string_view what, const std::string& path) {
  if (vyx::Error e = CheckClientPath(what, path)) return e;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return vyx::Error::New(fmt::format("{} {} is a symbolic link", what, Shown(path)));
    if (!S_ISREG(st.st_mode)) {
      return vyx::Error::New(fmt::format("{} {} is not a regular file", what, Shown(path)));
    }
  }
  return RefuseServerFolder(what, path);
}

vyx::Error CheckClientWriteFolder(std::string_view what, const std::string& folder) {
  if (vyx::Error e = CheckClientPath(what, folder)) return e;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    return vyx::Error::New(fmt::format("{} {} is not a folder", what, Shown(folder)));
  }
  return RefuseServerFolder(what, folder);
}

vyx::Error CheckClientFileName(std::string_view what, std::string_view name) {
  bool control = std::any_of(name.begin(), name.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
  if (control || name.find_first_of("/\\:") != std::string_view::npos || name.find("..") != std::string_view::npos) {
    return vyx::Error::New(fmt::format("{} {:?} is no plain file name", what, name.substr(0, 256)));
  }
  return {};
}

vyx::Result<std::string> ReadWhole(int fd, const std::string& path) {
  std::string data;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) data.reserve(static_cast<size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("read", path, errno);
    }
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

vyx::Result<std::string> ReadWhole(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SysError("open", path, errno);
  vyx::Result<std::string> data = ReadWhole(fd, path);
  ::close(fd);
  return data;
}

vyx::Result<std::string> ReadFile2Bytes(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    vyx::Error cause = SysError("open", path, errno);
    return vyx::Error::Wrap(cause, fmt::format("open {} failed, err: {}", path, cause));
  }
  vyx::Result<std::string> data = ReadWhole(fd, path);
  ::close(fd);
  if (!data.ok()) return vyx::Error::Wrap(data.error(), fmt::format("read {} failed, err: {}", path, data.error()));
  return data;
}

bool IsExist(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 || errno == EEXIST;
}

vyx::Result<bool> PathExists(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return vyx::Result<bool>(false, SysError("stat", path, errno));
}

vyx::Result<std::set<std::string>> GetFileNamesInPath(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    return vyx::Error::New(fmt::format("read dir file({}) failed, err: {}", folder, SysError("open", folder, errno)));
  }
  std::set<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace(name);
  }
  ::closedir(dir);
  return names;
}

vyx::Error ProcessLines(const ByteSource& source, const LineProcessor& processor) {
  std::vector<char> buffer(kChunkSize);
  std::string pending;  // the start of a line that runs past the chunk
  for (;;) {
    auto got = source(buffer.data(), buffer.size());
    if (!got.ok()) return got.error();
    size_t n = got.value();
    if (n == 0) {
      // A last line without a line feed is still a line.
      if (pending.empty()) return {};
      if (vyx::Error err = processor(TrimLine(pending))) return vyx::Error::Wrap(err, "处理行失败: " + err.Text());
      return {};
    }
    const char* data = buffer.data();
    size_t start = 0;
    for (;;) {
      const void* nl = std::memchr(data + start, '\n', n - start);
      if (nl == nullptr) {
        pending.append(data + start, n - start);
        break;
      }
      size_t end = static_cast<size_t>(static_cast<const char*>(nl) - data);
      std::string_view line;
      if (pending.empty()) {
        line = std::string_view(data + start, end - start);
      } else {
        pending.append(data + start, end - start);
        line = pending;
      }
      if (vyx::Error err = processor(TrimLine(line))) return vyx::Error::Wrap(err, "处理行失败: " + err.Text());
      pending.clear();
      start = end + 1;
    }
  }
}

vyx::Error ProcessLines(std::istream& in, const LineProcessor& processor) {
  ByteSource source = [&in](char* buffer, size_t size) -> vyx::Result<size_t> {
    in.read(buffer, static_cast<std::streamsize>(size));
    if (in.bad()) return vyx::Error::New("read lines: input stream failed");
    return static_cast<size_t>(in.gcount());
  };
  return ProcessLines(source, processor);
}

// ---- writing and copying ----

vyx::Error Write2File(const std::string& path, std::string_view bytes) {
  bool existed = IsExist(path);
  if (existed) {
    // Refuse early when the existing file may not be written.
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return vyx::Error::New(fmt::format("open file {} err: {}", path, SysError("open", path, errno)));
    ::close(fd);
  }
  AtomicFile file;
  if (vyx::Error err = file.Open(path)) {
    return vyx::Error::New(fmt::format("{} file {} err: {}", existed ? "write" : "create", path, err));
  }
  vyx::Error err = file.Write(bytes);
  if (!err) err = file.Commit();
  if (err) return vyx::Error::New(fmt::format("write file {} err: {}", path, err));
  return {};
}

vyx::Error MakeDir(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0 || errno != ENOENT) return {};
  if (MkdirAll(folder, kDirMode)) {
    vyx::Error err = OrvikErr(CreateDirFailed, "ImportVyxFiles Mkdir Dir fail ", folder);
    logfacade::Errorf(" MakeDir: {}", err.Text());
    return err;
  }
  return {};
}

vyx::Error MakeFolders(const std::string& folder) { return MkdirAll(folder, kDirMode); }

vyx::Error DeleteFile(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return vyx::Error::New(fmt::format("get file({}) stat failed, {}", path, SysError("lstat", path, errno)));
    }
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) return vyx::Error::New(fmt::format("remove file({}) failed, remove {}: {}", path, path, ec.message()));
  }
  return {};
}

vyx::Result<int64_t> CopyFile(const std::string& source, const std::string& target) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) {
    return vyx::Error::New(
        fmt::format("src file is not exsit,src:{} err:{}", source, SysError("stat", source, errno)));
  }
  if (!S_ISREG(st.st_mode)) return vyx::Error::New(fmt::format("src:{} is not a regular file", source));
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    return vyx::Error::New(
        fmt::format("src file open nerror, file: {}, nerror: {}", source, SysError("open", source, errno)));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{in};

  std::string dir = ParentDir(target);
  auto exists = PathExists(dir);
  if (!exists.value()) {
    if (vyx::Error err = MkdirAll(dir, kDirMode)) return vyx::Error::New(fmt::format("MakeDir dir:{} err:{}", dir, err));
  }
  AtomicFile out;
  if (vyx::Error err = out.Open(target)) {
    return vyx::Error::New(fmt::format("dst file create nerror, dstFile: {}, nerror: {}", target, err));
  }
  auto copyError = [&](const vyx::Error& err) {
    return vyx::Error::New(fmt::format("copy file nerror, src: {}, dst: {} err:{}", source, target, err));
  };
  int64_t copied = 0;
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return copyError(SysError("read", source, errno));
    }
    if (vyx::Error err = out.Write(std::string_view(buffer.data(), static_cast<size_t>(n)))) return copyError(err);
    copied += n;
  }
  if (vyx::Error err = out.Commit()) return copyError(err);
  return copied;
}

namespace {

vyx::Error CopyTree(const std::string& source, const std::string& path, const std::string& target) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return SysError("lstat", path, errno);
  std::string rel = path.substr(source.size());
  std::string dest = target;
  if (!rel.empty()) {
    while (dest.size() > 1 && dest.back() == '/') dest.pop_back();
    if (rel.front() != '/') dest.push_back('/');
    dest += rel;
  }
  if (!S_ISDIR(st.st_mode)) {
    auto copied = CopyFile(path, dest);
    return copied.error();
  }
  // The source folder's permissions, never writable by others and always by
  // the owner, who must fill it.
  if (vyx::Error err = MkdirAll(dest, (st.st_mode & kDirMode) | S_IRWXU)) return err;
  auto names = GetFileNamesInPath(path);
  if (!names.ok()) return names.error();
  std::string prefix = path.back() == '/' ? path : path + "/";
  for (const auto& name : names.value()) {
    if (vyx::Error err = CopyTree(source, prefix + name, target)) return err;
  }
  return {};
}

}  // namespace

vyx::Error CopyDir(const std::string& source, const std::string& target) { return CopyTree(source, source, target); }

}  // namespace pylora

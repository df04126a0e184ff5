#include "cabinetpacket/internal/common/packet_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include <fmt/format.h>

#include "common/util/file.h"
#include "vyxcbb/vyxcore/platform.h"

namespace pylora::cabinetpacket {

namespace {

constexpr mode_t kFileMode = 0644;
constexpr size_t kChunk = 1 << 20;

vyx::Error SysError(std::string_view op, const std::string& path, int err) {
  return vyx::Error::New(fmt::format("{} {}: {}", op, path, std::strerror(err)));
}

vyx::Error Prefixed(std::string_view text, const vyx::Error& err) {
  return vyx::Error::New(fmt::format("{}{}", text, err.Text()));
}

// Closes the descriptor when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // The close's own error (errno), 0 when fine.
  int Close() {
    if (fd_ < 0) return 0;
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// The part after the last "/", trailing ones removed first, as a path's
// base name.
std::string PathBase(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return ".";
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string ParentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

vyx::Error WriteAllTo(int fd, const std::string& path, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), std::min(bytes.size(), kChunk));
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("write", path, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// A file's bytes in pieces for ZipWriter::AddFrom; remembers a read failure
// so that it can be told from the writer's own.
class FilePieces {
 public:
  FilePieces(int fd, std::string path) : fd_(fd), path_(std::move(path)), buffer_(256 * 1024) {}
  vyx::Result<std::string_view> operator()() {
    for (;;) {
      ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
      if (n >= 0) return std::string_view(buffer_.data(), static_cast<size_t>(n));
      if (errno == EINTR) continue;
      failure_ = SysError("read", path_, errno);
      return failure_;
    }
  }
  const vyx::Error& failure() const { return failure_; }

 private:
  int fd_;
  std::string path_;
  std::vector<char> buffer_;
  vyx::Error failure_;
};

bool SameFile(const struct stat& a, const std::string& other) {
  struct stat b {};
  return ::stat(other.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Visits the files of the tree in lexical order; a link is not followed
// into a folder.
vyx::Error Walk(const std::string& path, const std::function<vyx::Error(const std::string&)>& visit) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return SysError("lstat", path, errno);
  if (!S_ISDIR(st.st_mode)) return visit(path);
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return SysError("open", path, errno);
  std::vector<std::string> names;
  errno = 0;
  while (struct dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  int readErr = errno;
  ::closedir(dir);
  if (readErr != 0) return SysError("readdirent", path, readErr);
  std::sort(names.begin(), names.end());
  std::string prefix = path.back() == '/' ? path : path + "/";
  for (const auto& name : names) {
    if (vyx::Error err = Walk(prefix + name, visit)) return err;
  }
  return {};
}

}  // namespace

std::string ResolvePath(const std::string& base, const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  if (base.empty()) return path;
  return base.back() == '/' ? base + path : base + "/" + path;
}

std::string ItemBaseName(std::string_view name) {
  size_t cut = name.rfind('/');
  if (cut == std::string_view::npos) cut = name.rfind('\\');
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

vyx::Result<std::string> CopyFile(const std::string& workDir, const std::string& src, bool* isSource) {
  if (isSource != nullptr) *isSource = false;
  std::string copy = ResolvePath(workDir, PathBase(src));
  Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.ok()) return SysError("open", src, errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return SysError("stat", src, errno);
  // Truncating the copy would empty the source itself.
  if (SameFile(st, copy)) {
    if (isSource != nullptr) *isSource = true;
    return copy;
  }
  Fd out(::open(copy.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode));
  if (!out.ok()) return SysError("open", copy, errno);
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("read", src, errno);
    }
    if (n == 0) break;
    if (vyx::Error err = WriteAllTo(out.get(), copy, std::string_view(buffer, static_cast<size_t>(n)))) return err;
  }
  if (int err = out.Close()) return SysError("close", copy, err);
  return copy;
}

vyx::Result<ByteFiles> UncompressImageFile(const std::string& imagePath, const ZipLimits& limits) {
  Fd fd(::open(imagePath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return Prefixed("failed to open file: ", SysError("open", imagePath, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Prefixed("failed to get file info: ", SysError("stat", imagePath, errno));
  vyx::Result<std::string> bytes = ReadWhole(fd.get(), imagePath);
  if (!bytes.ok()) return Prefixed("failed to create zip reader: ", bytes.error());
  fd.Close();
  vyx::Result<ZipReader> reader = ZipReader::Open(bytes.value(), limits);
  if (!reader.ok()) return Prefixed("failed to create zip reader: ", reader.error());
  InflateBudget budget(limits.maxTotalBytes);
  ByteFiles files;
  const auto& entries = reader.value().Entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    const ZipDirEntry& e = entries[i];
    // A folder holds no firmware, and would make an entry without a name.
    if (!e.name.empty() && e.name.back() == '/') continue;
    if (e.Encrypted() || (e.method != 0 && e.method != 8)) {
      vyx::platform::PlainLog(fmt::format("failed to open zip file: zip: entry {}: cannot be opened", e.name));
      continue;
    }
    vyx::Result<std::string> data = reader.value().Read(i, {}, budget);
    if (!data.ok()) {
      vyx::platform::PlainLog(fmt::format("failed to read zip file: {}", data.error()));
      continue;
    }
    files[e.name] = std::move(data.value());
  }
  return files;
}

vyx::Error CreateInnerZip(const std::string& innerZipPath, const std::vector<std::string>& filePaths,
                          const std::vector<ByteFiles>& byteFilesList, std::string_view password) {
  if (password.empty()) return vyx::Error::New("failed to create zip file: the packet passwords are not set");
  Fd out(::open(innerZipPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode));
  if (!out.ok()) return Prefixed("failed to create zip file: ", SysError("open", innerZipPath, errno));
  ZipWriter writer(password);
  // What is written so far is finished and closed; the step's error returned bare.
  auto fail = [&](std::string_view label, vyx::Error err) {
    vyx::platform::PlainLog(fmt::format("{} {}", label, err));
    vyx::Result<std::string> tail = writer.Finish();
    if (tail.ok()) (void)WriteAllTo(out.get(), innerZipPath, tail.value());
    return err;
  };
  for (const auto& path : filePaths) {
    Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.ok()) return fail("failed to read filePath:", SysError("open", path, errno));
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return fail("failed to stat file:", SysError("stat", path, errno));
    FilePieces pieces(in.get(), path);
    vyx::Error writeErr;
    auto sink = [&](std::string bytes) { return writeErr = WriteAllTo(out.get(), innerZipPath, bytes); };
    if (vyx::Error err = writer.AddFrom(PathBase(path), std::ref(pieces), sink)) {
      bool copying = pieces.failure() || writeErr;
      return fail(copying ? "failed to copy file:" : "failed to create zip entry for file:", err);
    }
    in.Close();
    if (vyx::Error err = WriteAllTo(out.get(), innerZipPath, writer.Drain())) return fail("failed to copy file:", err);
  }
  for (const auto& files : byteFilesList) {
    for (const auto& [name, bytes] : files) {
      if (vyx::Error err = writer.Add(ItemBaseName(name), bytes)) {
        return fail("failed to create zip entry for byte file:", err);
      }
      if (vyx::Error err = WriteAllTo(out.get(), innerZipPath, writer.Drain())) {
        return fail("failed to write byte file:", err);
      }
    }
  }
  vyx::Result<std::string> tail = writer.Finish();
  if (!tail.ok()) return tail.error();
  if (vyx::Error err = WriteAllTo(out.get(), innerZipPath, tail.value())) return err;
  if (int err = out.Close()) return SysError("close", innerZipPath, err);
  return {};
}

vyx::Error CreateOuterZip(const std::string& outerZipPath, const std::string& innerZipPath,
                          std::string_view password) {
  if (password.empty()) return vyx::Error::New("failed to create outer zip file: the packet passwords are not set");
  AtomicFile out;
  if (vyx::Error err = out.Open(outerZipPath)) return Prefixed("failed to create outer zip file: ", err);
  Fd in(::open(innerZipPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.ok()) return Prefixed("failed to open inner zip file: ", SysError("open", innerZipPath, errno));
  ZipWriter writer(password);
  FilePieces pieces(in.get(), innerZipPath);
  vyx::Error writeErr;
  auto sink = [&](std::string bytes) { return writeErr = out.Write(bytes); };
  if (vyx::Error err = writer.AddFrom("package", std::ref(pieces), sink)) {
    bool copying = pieces.failure() || writeErr;
    return Prefixed(copying ? "failed to copy inner zip to outer zip: " : "failed to create zip entry for inner zip: ",
                    err);
  }
  in.Close();
  if (vyx::Error err = out.Write(writer.Drain())) return Prefixed("failed to copy inner zip to outer zip: ", err);
  ::unlink(innerZipPath.c_str());
  vyx::Result<std::string> tail = writer.Finish();
  if (!tail.ok()) return Prefixed("failed to write outer zip file: ", tail.error());
  if (vyx::Error err = out.Write(tail.value())) return Prefixed("failed to write outer zip file: ", err);
  if (vyx::Error err = out.Commit()) return Prefixed("failed to write outer zip file: ", err);
  return {};
}

vyx::Error AddFileToZip(ZipWriter& writer, const std::string& file) {
  Fd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.ok()) return SysError("open", file, errno);
  ZipEntryOptions options;
  options.encrypt = false;
  FilePieces pieces(in.get(), file);
  return writer.AddFrom(PathBase(file), std::ref(pieces), nullptr, options);
}

vyx::Result<std::string> CreateZip(const std::vector<std::string>& dirs) {
  ZipWriter writer;
  for (const auto& root : dirs) {
    vyx::Error err = Walk(root, [&](const std::string& file) { return AddFileToZip(writer, file); });
    if (err) return err;
  }
  return writer.Finish();
}

vyx::Result<std::string> EntryTarget(const std::string& destDir, const std::string& name) {
  auto refuse = [&] { return vyx::Error::New(fmt::format("entry leaves target folder: {}", name)); };
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos) return refuse();
  std::vector<std::string_view> parts;
  std::string_view rest = name;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return refuse();
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) return refuse();
  std::string target = destDir;
  for (auto part : parts) {
    if (target.empty() || target.back() != '/') target += '/';
    target.append(part);
  }
  return target;
}

vyx::Result<std::vector<std::string>> UnzipTargetFiles(const std::string& zipFile, const std::string& suffix,
                                                       const std::string& destDir, const ZipLimits& limits) {
  if (suffix.empty()) return std::vector<std::string>{zipFile};
  vyx::Result<std::string> bytes = ReadWhole(zipFile);
  if (!bytes.ok()) return bytes.error();
  vyx::Result<ZipReader> reader = ZipReader::Open(bytes.value(), limits);
  if (!reader.ok()) return reader.error();
  InflateBudget budget(limits.maxTotalBytes);
  std::vector<std::string> extracted;
  const auto& entries = reader.value().Entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& name = entries[i].name;
    if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    vyx::Result<std::string> target = EntryTarget(destDir, name);
    if (!target.ok()) return target.error();
    if (vyx::Error err = MakeFolders(ParentOf(target.value()))) return err;
    vyx::Result<std::string> data = reader.value().Read(i, {}, budget);
    if (!data.ok()) return data.error();
    const std::string& path = target.value();
    Fd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kFileMode));
    if (!out.ok()) return SysError("open", path, errno);
    if (vyx::Error err = WriteAllTo(out.get(), path, data.value())) return err;
    if (int err = out.Close()) return SysError("close", path, err);
    extracted.push_back(path);
  }
  return extracted;
}

vyx::Result<std::string> MakeTempDir(const std::string& root, const std::string& prefix) {
  std::string path = ResolvePath(root, prefix + "XXXXXX");
  if (::mkdtemp(path.data()) == nullptr) return SysError("mkdirtemp", path, errno);
  return path;
}

}  // namespace pylora::cabinetpacket

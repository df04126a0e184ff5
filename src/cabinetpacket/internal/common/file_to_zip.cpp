#include "cabinetpacket/internal/common/file_to_zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "cabinetpacket/internal/common/zip_archive.h"
#include "vyxcbb/vyxcore/core.h"

namespace pylora::cabinetpacket {

namespace {

// As every other file the component writes.
constexpr mode_t kFileMode = 0644;

std::string SystemText(const char* op, const std::string& path, int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return fmt::format("{} {}: {}", op, path, text);
}

// Writes all of data; false with errno set on failure.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

nerror::Error FileToZip(const std::map<std::string, std::string>& fileNameList, const std::string& targetName) {
  vyx::LoggerPtr log = vyx::DefaultLogger();
  std::random_device rd;
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp = fmt::format("{}.tmp{:08x}", targetName, rd());
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    const int err = errno;
    log->Error("Create zip file failed");
    return nerror::OrvikErr(nerror::CreateDirFailed, "Create zip file failed", SystemText("open", targetName, err));
  }
  auto fail = [&](const std::string& what) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return nerror::OrvikErr(nerror::WriteFileFailed, what);
  };

  ZipWriter writer;
  ZipEntryOptions options;
  options.deflate = true;
  options.encrypt = false;
  options.modified = DosTime{0, 0};
  for (const auto& [name, data] : fileNameList) {
    if (vyx::Error err = writer.Add(name, data, options)) {
      log->Error("Create subFile failed! {}", err);
      return fail(fmt::format("Create subFile failed! {}", err));
    }
    if (!WriteAll(fd, writer.Drain())) {
      const int err = errno;
      log->Error("Write file data file failed! {}", std::strerror(err));
      return fail("Write file data file failed! " + SystemText("write", targetName, err));
    }
  }
  vyx::Result<std::string> rest = writer.Finish();
  if (!rest.ok()) {
    log->Error("Close zip writer failed {}", rest.error());
    return fail(fmt::format("Close zip writer failed {}", rest.error()));
  }
  if (!WriteAll(fd, rest.value()) || ::fsync(fd) != 0) {
    const int err = errno;
    log->Error("Write file data file failed! {}", std::strerror(err));
    return fail("Write file data file failed! " + SystemText("write", targetName, err));
  }
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return nerror::OrvikErr(nerror::WriteFileFailed, "Close zip file failed ", SystemText("close", targetName, err));
  }
  if (::rename(tmp.c_str(), targetName.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return nerror::OrvikErr(nerror::WriteFileFailed, "Close zip file failed ", SystemText("rename", targetName, err));
  }
  return {};
}

}  // namespace pylora::cabinetpacket

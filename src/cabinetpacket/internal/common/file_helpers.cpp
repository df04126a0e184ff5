#include "cabinetpacket/internal/common/file_helpers.h"

#include <iconv.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "common/util/file.h"

namespace pylora::cabinetpacket {

namespace {

std::string ParentFolder(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

nerror::Error MakeDir(vyx::ILogger& log, const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0 || errno != ENOENT) return {};
  if (vyx::Error err = MakeFolders(dir)) {
    nerror::Error e = nerror::OrvikErr(nerror::CreateDirFailed, "ImportVyxFiles Mkdir Dir fail ", dir);
    log.Error(" MakeDir: {}", e.Message());
    return e;
  }
  log.Info("Mkdir Dir Succeed");
  return {};
}

nerror::Error SaveFileData(vyx::ILogger& log, std::string_view data, const std::string& filename) {
  std::string folder = ParentFolder(filename);
  vyx::Result<bool> exists = PathExists(folder);
  if (!exists.ok() || !exists.value()) (void)MakeFolders(folder);  // the open below reports what failed

  AtomicFile file;
  if (vyx::Error err = file.Open(filename)) {
    nerror::Error e = nerror::OrvikErr(nerror::OpenFileFailed, "Open file data file failed!", err.Text());
    log.Error("{}", e.Message());
    return e;
  }
  vyx::Error err = file.Write(data);
  if (!err) err = file.Commit();
  if (err) {
    nerror::Error e = nerror::OrvikErr(nerror::WriteFileFailed, "Write data file failed!", err.Text());
    log.Error("{}", e.Message());
    return e;
  }
  return {};
}

vyx::Result<bool> PathExists(const std::string& path) { return pylora::PathExists(path); }

std::string StrToGB18030(std::string_view str) {
  iconv_t cd = ::iconv_open("UTF-8", "GB18030");
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::unique_ptr<void, int (*)(iconv_t)> closer(cd, ::iconv_close);
  std::string out;
  // A GB18030 character of up to four bytes never takes more than four UTF-8 bytes.
  out.resize(str.size() * 2 + 4);
  char* in = const_cast<char*>(str.data());
  size_t inLeft = str.size();
  char* dst = out.data();
  size_t outLeft = out.size();
  while (inLeft > 0) {
    if (::iconv(cd, &in, &inLeft, &dst, &outLeft) == static_cast<size_t>(-1)) {
      if (errno != E2BIG) return {};
      size_t used = static_cast<size_t>(dst - out.data());
      out.resize(out.size() * 2);
      dst = out.data() + used;
      outLeft = out.size() - used;
    }
  }
  out.resize(static_cast<size_t>(dst - out.data()));
  return out;
}

nerror::Result<int64_t> readDirSize(vyx::ILogger& log, const std::string& dirPath, int64_t dirSize) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(dirPath, ec);
  std::vector<fs::directory_entry> entries;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) entries.push_back(*it);
  if (ec) {
    log.Error("read dir {} err:{}", dirPath, ec.message());
    return nerror::OrvikErr(nerror::InternalErr, "read dir err");
  }
  for (const auto& entry : entries) {
    std::string path = entry.path().string();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;  // gone meanwhile
    if (S_ISDIR(st.st_mode)) {
      nerror::Result<int64_t> sub = readDirSize(log, path, dirSize);
      if (!sub.ok()) return sub.error();
      dirSize = sub.value();
    } else {
      dirSize += static_cast<int64_t>(st.st_size);
    }
  }
  return dirSize;
}

nerror::Result<double> GetFileSize(vyx::ILogger& log, const std::string& dir) {
  nerror::Result<int64_t> bytes = readDirSize(log, dir, 0);
  if (!bytes.ok()) return bytes.error();
  double size = static_cast<double>(bytes.value()) / 1048576.0;
  log.Info("GetFileSize: filesize:{}", size);
  return size;
}

namespace {

// The part as text, a NUL shown as \0.
std::string Printable(std::string_view part) {
  std::string out;
  for (char c : part) {
    if (c == '\0') {
      out += "\\0";
    } else {
      out += c;
    }
  }
  return out;
}

bool HasDrive(std::string_view part) {
  return part.size() >= 2 && part[1] == ':' && std::isalpha(static_cast<unsigned char>(part[0]));
}

nerror::Error Leaves(std::string_view part) {
  return nerror::OrvikErr(nerror::NonStandardFileName, "path leaves packet folder: ", Printable(part));
}

}  // namespace

nerror::Error CheckPathPart(std::string_view part) {
  if (part.find('\0') != std::string_view::npos || HasDrive(part)) return Leaves(part);
  if (!part.empty() && (part.front() == '/' || part.front() == '\\')) return Leaves(part);
  int depth = 0;
  size_t start = 0;
  while (start <= part.size()) {
    size_t end = part.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = part.size();
    std::string_view piece = part.substr(start, end - start);
    if (piece == "..") {
      if (--depth < 0) return Leaves(part);
    } else if (!piece.empty() && piece != ".") {
      ++depth;
    }
    start = end + 1;
  }
  // At the folder itself it would name the folder, not something in it.
  if (depth == 0) return Leaves(part);
  return {};
}

nerror::Error CheckPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || HasDrive(name) ||
      name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return Leaves(name);
  }
  return {};
}

nerror::Result<std::string> PacketFolderName(const std::string& packName, const std::string& creatTime) {
  if (packName == "." || packName == "..") return Leaves(packName);
  std::string name = packName + creatTime;
  if (nerror::Error e = CheckPlainName(name)) return e;
  return name;
}

}  // namespace pylora::cabinetpacket

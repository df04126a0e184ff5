// The packages in the download folder: their paths, their records in
// "cloudVersion.json", the pruning of a model's older packages and the
// deletion of the running server version's package.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include <fmt/format.h>

#include "bootstrap/config/program_path.h"
#include "common/util/file.h"
#include "plugin/servicehandler/updatecheck/update_check_service.h"
#include "plugin/servicehandler/updatecheck/version_rules.h"

namespace pylora::updatecheck {

namespace {

std::string RecordsText(const std::optional<std::vector<DownloadPacket>>& records) {
  std::vector<std::string> parts;
  if (records) {
    for (const DownloadPacket& p : *records) parts.push_back(fmt::format("{{{} {}}}", p.Name, p.Md5));
  }
  return fmt::format("[{}]", fmt::join(parts, " "));
}

std::string FileName(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Removes a file (never a folder with its contents); a missing one is no error.
vyx::Error RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return vyx::Error::New(fmt::format("remove {}: {}", path, std::strerror(errno)));
  }
  return {};
}

}  // namespace

std::optional<std::string> UpdateCheckService::PackagePath(std::string_view address) const {
  std::optional<std::string> name = PackageName(address);
  if (!name) return std::nullopt;
  return DownloadFolder() + "/" + *name;
}

bool UpdateCheckService::IsPackageDownloaded(const std::string& path, const std::string& md5) const {
  if (!IsExist(path)) return false;
  const std::string name = FileName(path);
  std::shared_lock lock(cloudVersionInfoLock_);
  if (!cloudVersionInfo_.DownloadPackets) return false;
  for (const DownloadPacket& p : *cloudVersionInfo_.DownloadPackets) {
    if (p.Name == name) return p.Md5 == md5;
  }
  return false;
}

void UpdateCheckService::AddPacketRecord(const std::string& name, const std::string& md5) {
  std::unique_lock lock(cloudVersionInfoLock_);
  if (!cloudVersionInfo_.DownloadPackets) cloudVersionInfo_.DownloadPackets.emplace();
  // A package verified again keeps one record.
  for (DownloadPacket& p : *cloudVersionInfo_.DownloadPackets) {
    if (p.Name == name) {
      p.Md5 = md5;
      return;
    }
  }
  cloudVersionInfo_.DownloadPackets->push_back({name, md5});
}

void UpdateCheckService::DeleteDownloadPackets(const std::vector<std::string>& names) {
  if (names.empty()) return;
  std::unique_lock lock(cloudVersionInfoLock_);
  Log()->Info("deleteDownloadPackets [{}]", fmt::join(names, " "));
  std::map<std::string, std::string> byName;
  if (cloudVersionInfo_.DownloadPackets) {
    for (const DownloadPacket& p : *cloudVersionInfo_.DownloadPackets) byName[p.Name] = p.Md5;
  }
  for (const std::string& n : names) byName.erase(n);
  std::vector<DownloadPacket> rebuilt;
  for (auto& [name, md5] : byName) rebuilt.push_back({name, md5});
  cloudVersionInfo_.DownloadPackets = std::move(rebuilt);
  Log()->Info("current download packets info is {}", RecordsText(cloudVersionInfo_.DownloadPackets));
}

void UpdateCheckService::CheckDownloadPackets() {
  const std::string folder = DownloadFolder();
  std::unique_lock lock(cloudVersionInfoLock_);
  auto& records = cloudVersionInfo_.DownloadPackets;
  if (!records || records->empty()) return;
  std::vector<DownloadPacket> kept;
  for (const DownloadPacket& p : *records) {
    if (PackageName(p.Name) && IsExist(folder + "/" + p.Name)) kept.push_back(p);
  }
  records = std::move(kept);
  Log()->Info("checkDownloadPacket current download packets info is {}", RecordsText(records));
}

std::optional<std::string> UpdateCheckService::ServerPackageName(const std::string& version) const {
  if (vyx::Error e = CheckClientFileName("zqkVersion", version)) {
    Log()->Error("{}", e);
    return std::nullopt;
  }
  std::string ext = ".zip";
  std::shared_lock lock(cloudVersionInfoLock_);
  if (cloudVersionInfo_.CloudVersionList) {
    for (const CloudVersion& info : *cloudVersionInfo_.CloudVersionList) {
      if (info.ProductUnique != kServerProductKey) continue;
      const std::string& a = info.DownloadAddress;
      size_t dot = a.rfind('.');
      size_t sep = a.find_last_of("/\\");
      ext = dot != std::string::npos && (sep == std::string::npos || dot > sep) ? a.substr(dot) : std::string();
      break;
    }
  }
  return std::string(ModelShortName(kServerProductKey)) + version + "_Windows" + ext;
}

void UpdateCheckService::DeleteZQKPacket(const std::string& version) {
  std::optional<std::string> name = ServerPackageName(version);
  if (!name) return;
  Log()->Info("deleteZQKPacket zqkPacketName {}", *name);
  const std::string path = DownloadFolder() + "/" + *name;
  if (vyx::Error e = RemoveFile(path)) Log()->Error("Delete {} err {}", path, e);
  DeleteDownloadPackets({*name});
}

void UpdateCheckService::PrunePackages(const std::string& productKey, const std::string& newPath) {
  if (IsServerProduct(productKey)) return;
  const std::string shortName = ModelShortName(productKey);
  const std::string folder = DownloadFolder();
  vyx::Result<std::set<std::string>> names = GetFileNamesInPath(folder);
  if (!names.ok()) {
    Log()->Error("Get File {} err {}", folder, names.error());
    return;
  }
  const std::string keep = FileName(newPath);
  std::vector<std::string> pruned;
  for (const std::string& name : names.value()) {
    if (name == keep || name.find(shortName) == std::string::npos) continue;
    const std::string path = folder + "/" + name;
    struct stat st {};
    // Packages are files: a folder that happens to carry the name stays.
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    if (vyx::Error e = RemoveFile(path)) Log()->Error("Delete File {} err {}", path, e);
    pruned.push_back(name);
  }
  DeleteDownloadPackets(pruned);
}

vyx::Result<uint64_t> UpdateCheckService::FreeSpace(const std::string& folder) const {
  if (options_.freeSpace) return options_.freeSpace(folder);
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) {
    return vyx::Error::New(fmt::format("statvfs {}: {}", folder, std::strerror(errno)));
  }
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

}  // namespace pylora::updatecheck

// The rcfgx library. The lock guards the cache only: Init holds it
// throughout, listing and export hold it shared throughout (an export reads
// the stored files under it), an import takes it once its files and rows
// are written, edit and delete after the index operation.
#include "cabinetpacket/internal/cabinetpacketmanager/rcfgx/rcfgx_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "bootstrap/config/program_path.h"
#include "cabinetpacket/internal/cabinetpacketmanager/context.h"
#include "cabinetpacket/internal/cabinetpacketmanager/rcfgx/rcfgx_xml.h"
#include "cabinetpacket/internal/common/file_helpers.h"
#include "cabinetpacket/internal/common/zip_helper.h"
#include "cabinetpacket/internal/db/db_manager.h"
#include "common/util/file.h"
#include "vyxcbb/vyxcore/core.h"

namespace pylora::cabinetpacket {

namespace {

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string RcfgxFolder(const Config& config) { return JoinPath({config.UserDataPath, "rcfgx"}); }

void RemoveAll(std::string& text, std::string_view what) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

vyx::Error SysError(std::string_view op, const std::string& path, int err) {
  return vyx::Error::New(fmt::format("{} {}: {}", op, path, std::strerror(err)));
}

// Writes the whole buffer to fd.
int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace

RcfgxManager::RcfgxManager(CabinetContext& ctx) : ctx_(ctx) {
  vyx::Result<vyx::LoggerPtr> logger = vyx::GetLoggerManager().GetDefaultLogger();
  if (logger.ok()) logger_ = logger.value();
}

vyx::LoggerPtr RcfgxManager::Log() const { return logger_ ? logger_ : vyx::DefaultLogger(); }

vyx::Error RcfgxManager::Init() {
  std::unique_lock lock(lock_);
  if (std::optional<Config> config = ctx_.GetConfig()) (void)MakeDir(*ctx_.Log(), RcfgxFolder(*config));
  nerror::Result<std::vector<RcfgxFileInfo>> rows = ctx_.Db().GetRcfgxTable().GetRcfgxFileInfo();
  if (!rows.ok()) {
    vyx::Error err = vyx::Error::New(fmt::format("get rcfgx file info list failed: {}", rows.error().Text()));
    Log()->Error("{}", err.Text());
    return err;
  }
  for (RcfgxFileInfo& row : rows.value()) {
    int64_t id = row.ID;
    cache_[id] = std::move(row);
  }
  Log()->Info("init rcfgx cache successfully");
  return {};
}

vyx::Result<std::vector<RcfgxFileInfo>> RcfgxManager::GetRcfgxFileList(const std::vector<int64_t>& ids) {
  std::shared_lock lock(lock_);
  std::vector<RcfgxFileInfo> list;
  if (ids.empty()) {
    list.reserve(cache_.size());
    for (const auto& [id, info] : cache_) list.push_back(info);
    return list;
  }
  for (int64_t id : ids) {
    auto it = cache_.find(id);
    if (it == cache_.end()) return vyx::Error::New(fmt::format("the id does not exist:{}", id));
    list.push_back(it->second);
  }
  return list;
}

vyx::Result<std::string> RcfgxManager::getXML(const std::map<std::string, std::string>& entries) const {
  return GetXmlEntry(entries);
}

vyx::Result<std::string> RcfgxManager::getChipName(const std::string& xmlChipCode, std::string_view xmlData) const {
  if (!xmlChipCode.empty()) return ChipNameOfCode(xmlChipCode);
  vyx::Result<std::string> chip = ReadDriverChipType(xmlData, ctx_.Settings().maxXmlBytes);
  if (!chip.ok()) return vyx::Error::New(fmt::format("unmarshal xml failed: {}", chip.error().Text()));
  Log()->Info("unmarshal get chipType: {{DriverChipType:{}}}", chip.value());
  return chip;
}

vyx::Result<std::string> RcfgxManager::writeStoredFile(const std::string& folder, const std::string& fileName,
                                                       std::string_view data) const {
  // Written beside its place and linked in under a name that is still free:
  // two files stored in one millisecond under the same last part never
  // replace each other, and a crash leaves no half file under a stored name.
  std::string temp = folder + "/.rcfgx-XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return SysError("open", folder + "/" + fileName, errno);
  int err = ::fchmod(fd, 0644) == 0 ? 0 : errno;
  if (err == 0) err = WriteAll(fd, data);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return SysError("write", temp, err);
  }
  std::string part = RcfgxStoredPart(fileName);
  int64_t ms = NowMs();
  std::string path;
  for (int attempt = 0;; ++attempt) {
    path = JoinPath({folder, fmt::format("{}_{}", ms + attempt, part)});
    if (::link(temp.c_str(), path.c_str()) == 0) break;
    int linkErr = errno;
    if (linkErr != EEXIST || attempt >= 1000) {
      ::unlink(temp.c_str());
      return SysError("write", path, linkErr);
    }
  }
  ::unlink(temp.c_str());
  int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return path;
}

nerror::Result<std::vector<RcfgxFileInfo>> RcfgxManager::ImportRcfgxFile(
    const std::map<std::string, Bytes>& rcfgxFiles) {
  if (nerror::Error e = ctx_.RequireReady("ImportRcfgxFile")) return e;
  nerror::Result<Config> config = ctx_.RequireConfig("ImportRcfgxFile");
  if (!config.ok()) return config.error();
  const PacketSettings& settings = ctx_.Settings();
  const std::string folder = RcfgxFolder(config.value());
  RcfgxTable& table = ctx_.Db().GetRcfgxTable();

  std::vector<RcfgxFileInfo> added;
  // A failing import takes back the files it stored: no row would ever
  // list or delete them.
  std::vector<std::string> written;
  auto fail = [&written](nerror::Error err) {
    for (const std::string& path : written) ::unlink(path.c_str());
    return err;
  };

  for (const auto& [name, bytes] : rcfgxFiles) {
    InflateBudget budget(settings.limits.maxTotalBytes);
    vyx::Result<std::map<std::string, std::string>> entries = EncryptZip(bytes, "", settings.limits, budget);
    if (!entries.ok()) {
      return fail(nerror::OrvikErr(nerror::AnalysisFailed, "unzip rcfgx file failed:", entries.error().Text()));
    }
    vyx::Result<std::string> xml = getXML(entries.value());
    if (!xml.ok()) return fail(nerror::OrvikErr(nerror::AnalysisFailed, "get xml failed:", xml.error().Text()));
    entries.value().clear();
    vyx::Result<XmlInfo> doc = ReadRcfgxXml(xml.value(), settings.maxXmlBytes);
    if (!doc.ok()) return fail(nerror::OrvikErr(nerror::AnalysisFailed, "unmarshal xml failed:", doc.error().Text()));
    XmlInfo& info = doc.value();
    Log()->Info("unmarshal get rcfgx info: {}", FormatXmlInfo(info));
    RemoveAll(info.Module.ScanType, "Scan_");
    RemoveAll(info.Module.DecodeType, "Decode");
    vyx::Result<std::string> chip = getChipName(info.Module.DriverChipType.ChipCode, xml.value());
    if (!chip.ok()) return fail(nerror::OrvikErr(nerror::AnalysisFailed, "getChipName failed:", chip.error().Text()));

    RcfgxFileInfo record;
    record.CabinetInfo.Name = RcfgxRecordName(name);
    record.CabinetInfo.Width = info.Width;
    record.CabinetInfo.Height = info.Height;
    record.CabinetInfo.Power = info.Power;
    record.CabinetInfo.Weight = info.Weight;
    static_cast<XMLModuleInfo&>(record.ModuleInfo) = info.Module;
    record.ModuleInfo.Chip = chip.value();
    record.Version = info.ProgramVersion;

    // The index as it was before this call decides; a failing check counts
    // as "not there".
    nerror::Result<bool> exists = table.IsExist(record);
    if (exists.ok() && exists.value()) {
      Log()->Info("rcfgx file {} is exist", name);
      continue;
    }
    vyx::Result<std::string> path = writeStoredFile(folder, name, bytes);
    if (!path.ok()) {
      return fail(nerror::OrvikErr(nerror::WriteFileFailed, "write rcfgx file failed:", path.error().Text()));
    }
    written.push_back(path.value());
    record.FilePath = path.value();
    record.CreateTime = NowMs();
    added.push_back(std::move(record));
  }

  nerror::Result<std::vector<RcfgxFileInfo>> stored = table.AddRcfgxFileInfo(added);
  if (!stored.ok()) {
    return fail(nerror::OrvikErr(nerror::DBOperErr, "add rcfgx file to db failed:", stored.error().Text()));
  }
  std::unique_lock lock(lock_);
  for (const RcfgxFileInfo& record : stored.value()) cache_[record.ID] = record;
  return std::move(stored.value());
}

nerror::Result<Bytes> RcfgxManager::ExportRcfgxFile(const std::vector<int64_t>& ids) {
  std::shared_lock lock(lock_);
  std::vector<const RcfgxFileInfo*> records;
  records.reserve(ids.size());
  for (int64_t id : ids) {
    auto it = cache_.find(id);
    if (it == cache_.end()) {
      nerror::Error err = nerror::OrvikErr(nerror::InvalidParam, "not find record with id:", id);
      Log()->Error("{}", err.Text());
      return err;
    }
    records.push_back(&it->second);
  }
  ZipHelper zip;
  for (const RcfgxFileInfo* record : records) {
    vyx::Result<std::string> bytes = ReadFile2Bytes(record->FilePath);
    if (!bytes.ok()) {
      nerror::Error err = nerror::OrvikErr(nerror::ReadFileFailed, bytes.error().Text());
      Log()->Error("{}", err.Text());
      return err;
    }
    // An empty file is refused by the helper and left out.
    (void)zip.Add(record->CabinetInfo.Name + ".rcfgx", bytes.value());
  }
  vyx::Result<std::string> archive = zip.Compress();
  if (!archive.ok()) {
    nerror::Error err = nerror::OrvikErr(nerror::WriteFileFailed, archive.error().Text());
    Log()->Error("{}", err.Text());
    return err;
  }
  return std::move(archive.value());
}

nerror::Error RcfgxManager::EditRcfgxFileInfo(const std::vector<RcfgxFileInfo>& list) {
  if (nerror::Error e = ctx_.RequireReady("EditRcfgxFileInfo")) return e;
  if (nerror::Error err = ctx_.Db().GetRcfgxTable().UpdateRcfgxFileInfo(list)) {
    nerror::Error e = nerror::OrvikErr(nerror::DBOperErr, "update rcfgx file failed: ", err.Text());
    Log()->Error("{}", e.Text());
    return e;
  }
  std::unique_lock lock(lock_);
  for (const RcfgxFileInfo& given : list) {
    auto it = cache_.find(given.ID);
    if (it == cache_.end()) continue;
    // The size has no column: it lives here until the next start.
    CabinetInfo& cached = it->second.CabinetInfo;
    cached.Name = given.CabinetInfo.Name;
    cached.Size = given.CabinetInfo.Size;
    cached.Producer = given.CabinetInfo.Producer;
    cached.Model = given.CabinetInfo.Model;
    cached.Pitch = given.CabinetInfo.Pitch;
    cached.Power = given.CabinetInfo.Power;
    cached.Weight = given.CabinetInfo.Weight;
  }
  return {};
}

nerror::Error RcfgxManager::DeleteRcfgxFile(const std::vector<int64_t>& ids) {
  if (nerror::Error e = ctx_.RequireReady("DeleteRcfgxFile")) return e;
  if (nerror::Error err = ctx_.Db().GetRcfgxTable().DelRcfgxFileInfo(ids)) {
    nerror::Error e = nerror::OrvikErr(nerror::DBOperErr, "delete rcfgx file to db failed: ", err.Text());
    Log()->Error("{}", e.Text());
    return e;
  }
  std::unique_lock lock(lock_);
  for (int64_t id : ids) {
    auto it = cache_.find(id);
    if (it == cache_.end()) {
      Log()->Error("not find record with id[{}]", id);
      continue;
    }
    const std::string& path = it->second.FilePath;
    if (::unlink(path.c_str()) != 0) Log()->Error("remove file failed: {}", SysError("remove", path, errno).Text());
    cache_.erase(it);
  }
  return {};
}

}  // namespace pylora::cabinetpacket

// The packet library: import, listing, export and deletion of stored
// packets. One reader-writer lock covers the lists and the library folders:
// import and deletion hold it exclusively, every other operation shared.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>

#include "bootstrap/config/program_path.h"
#include "cabinetpacket/internal/cabinetpacketmanager/context.h"
#include "cabinetpacket/internal/cabinetpacketmanager/vyx/vyx_manager.h"
#include "cabinetpacket/internal/common/file_helpers.h"
#include "cabinetpacket/internal/common/vyx_records.h"
#include "cabinetpacket/internal/common/zip_helper.h"
#include "cabinetpacket/internal/db/db_manager.h"
#include "common/util/file.h"

namespace fs = std::filesystem;

namespace pylora::cabinetpacket {

namespace {

constexpr double kMegabyte = 1048576.0;

std::string LibraryRoot(const Config& config) { return JoinPath({config.UserDataPath, "vyx"}); }

// A packet's origin file and unpack folder: its place in the library, made
// from its name and time, whatever paths a record of it holds.
struct PacketPlace {
  std::string file;
  std::string folder;
};

nerror::Result<PacketPlace> PlaceOf(const Config& config, const std::string& packName, const std::string& creatTime) {
  nerror::Result<std::string> name = PacketFolderName(packName, creatTime);
  if (!name.ok()) return name.error();
  const std::string root = LibraryRoot(config);
  return PacketPlace{JoinPath({root, "origin", name.value() + ".vyx"}), JoinPath({root, "unpack", name.value()})};
}

}  // namespace

int VYXManager::GetVyxIndexFromBaseInfoList(const VyxBaseInfoList& list, const std::string& name,
                                            const std::string& time) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].PackName == name && list[i].CreatTime == time) return static_cast<int>(i);
  }
  return -1;
}

nerror::Error VYXManager::readAllVyxInfo() {
  std::unique_lock lock(listMu_);
  Log()->Info("readAllVyxInfo:start to read all vyx info...");
  nerror::Result<std::vector<VYXInfo>> rows = ctx_.Db().GetVyxInfoTable().GetAllVyxInfo();
  if (!rows.ok()) {
    ctx_.Log()->Error("readAllVyxInfo:read all vyx info fail.{}", rows.error().Description());
    return rows.error();
  }
  for (VYXInfo& row : rows.value()) {
    vyxBaseInfoList_.push_back(std::move(row.BaseInfo));
    vyxFileInfoList_.push_back(std::move(row.FileInfo));
  }
  return {};
}

nerror::Error VYXManager::isDiskSpaceEnough(const Config& config, const std::map<std::string, Bytes>& files) {
  vyx::LoggerPtr log = Log();
  nerror::Result<double> used = GetFileSize(*ctx_.Log(), LibraryRoot(config));
  if (!used.ok()) {
    log->Error(" GetFileSize fail: {} ", used.error().Text());
    return used.error();
  }
  double added = 0;
  for (const auto& [name, bytes] : files) added += static_cast<double>(bytes.size()) / kMegabyte;
  log->Info("new file total size:{:.6f}", added);
  if (used.value() + 2 * added > config.MemorySpace) {
    log->Error("memory not enough, used:{:.6f} , new:{:.6f}", used.value(), 2 * added);
    return nerror::OrvikErr(nerror::MemoryNotEnough, "memory not enough");
  }
  return {};
}

nerror::Result<VyxBaseInfoList> VYXManager::ImportVyxFiles(const std::map<std::string, Bytes>& files) {
  if (nerror::Error e = ctx_.RequireReady("ImportVyxFiles")) return e;
  nerror::Result<Config> config = ctx_.RequireConfig("ImportVyxFiles");
  if (!config.ok()) return config.error();
  std::unique_lock lock(listMu_);
  vyx::LoggerPtr log = Log();
  log->Info("ImportVyxFiles: start to save vyx files");
  if (nerror::Error e = MakeDir(*ctx_.Log(), LibraryRoot(config.value()))) return e;
  if (nerror::Error e = isDiskSpaceEnough(config.value(), files)) return e;

  VyxBaseInfoList stored;
  VyxBaseInfoList replaced;
  std::vector<VYXInfo> rows;
  nerror::Error failure;
  for (const auto& [name, bytes] : files) {
    std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    nerror::Result<VyxPacket> packet = getVyxInfoFromBytes(name, data);
    if (!packet.ok()) {
      failure = packet.error();
      break;
    }
    const VyxBaseInfo& base = packet.value().baseInfo;
    bool touched = false;
    if (nerror::Error e = saveVyxFile(config.value(), data, packet.value(), &touched)) {
      failure = e;
      if (!touched) break;
      // Nothing of the failing packet stays: neither its partial files nor
      // a listed packet of the same name and time whose files it removed.
      std::error_code ec;
      fs::remove_all(packet.value().fileInfo.VyxDirPath, ec);
      fs::remove(packet.value().fileInfo.VyxFilePath, ec);
      int index = GetVyxIndexFromBaseInfoList(vyxBaseInfoList_, base.PackName, base.CreatTime);
      if (index >= 0) {
        auto row = std::find_if(rows.begin(), rows.end(), [&](const VYXInfo& r) {
          return r.BaseInfo.PackName == base.PackName && r.BaseInfo.CreatTime == base.CreatTime;
        });
        if (row != rows.end()) {
          rows.erase(row);
        } else {
          replaced.push_back(vyxBaseInfoList_[index]);
        }
        vyxBaseInfoList_.erase(vyxBaseInfoList_.begin() + index);
        vyxFileInfoList_.erase(vyxFileInfoList_.begin() + index);
      }
      break;
    }
    log->Info("ImportVyxFiles: {} vyx file save succeed ", name);
    int index = GetVyxIndexFromBaseInfoList(vyxBaseInfoList_, base.PackName, base.CreatTime);
    if (index >= 0) {
      auto row = std::find_if(rows.begin(), rows.end(), [&](const VYXInfo& r) {
        return r.BaseInfo.PackName == base.PackName && r.BaseInfo.CreatTime == base.CreatTime;
      });
      // A packet stored twice in one call has one row, the later one.
      if (row != rows.end()) {
        rows.erase(row);
      } else {
        replaced.push_back(vyxBaseInfoList_[index]);
      }
      vyxBaseInfoList_.erase(vyxBaseInfoList_.begin() + index);
      vyxFileInfoList_.erase(vyxFileInfoList_.begin() + index);
    }
    vyxBaseInfoList_.push_back(base);
    vyxFileInfoList_.push_back(packet.value().fileInfo);
    stored.push_back(base);
    rows.push_back(VYXInfo{base, packet.value().fileInfo});
  }

  // The index follows the lists, also when the loop stopped on an error; in
  // one transaction, so it never loses a replaced packet's row alone.
  nerror::Error indexErr = ctx_.Db().GetVyxInfoTable().ReplaceVyxInfo(replaced, rows);
  if (failure) {
    log->Error("save vyx err:{}", failure.Message());
    return failure;
  }
  if (indexErr) return indexErr;
  return stored;
}

nerror::Error VYXManager::saveVyxFile(const Config& config, std::string_view sourceVyx, const VyxPacket& packet,
                                      bool* touched) {
  vyx::LoggerPtr log = Log();
  const VyxBaseInfo& base = packet.baseInfo;
  const VyxFileInfo& fileInfo = packet.fileInfo;
  // Every name is checked before anything is removed or written: the packet
  // is written, and a listed one of its name and time removed, at its place.
  nerror::Result<PacketPlace> place = PlaceOf(config, base.PackName, base.CreatTime);
  if (!place.ok()) return place.error();
  if (place.value().folder != fileInfo.VyxDirPath || place.value().file != fileInfo.VyxFilePath) {
    return nerror::OrvikErr(nerror::NonStandardFileName, "path leaves packet folder: ", fileInfo.VyxDirPath);
  }
  for (const auto& [name, bytes] : packet.files) {
    std::string decoded = base.FormatVersion == FirstVyxVersion ? StrToGB18030(name) : name;
    if (nerror::Error e = CheckPathPart(decoded)) return e;
  }

  *touched = true;
  int index = GetVyxIndexFromBaseInfoList(vyxBaseInfoList_, base.PackName, base.CreatTime);
  if (index >= 0) {
    std::error_code ec;
    fs::remove_all(place.value().folder, ec);
    fs::remove(place.value().file, ec);
    log->Info("{}, delete succeed ", base.PackName);
  }
  log->Info(" ImportVyxFiles: start to save...");
  std::error_code ec;
  fs::create_directories(fileInfo.VyxDirPath, ec);
  if (ec) {
    log->Error(" MkdirAll fail: {} ", ec.message());
    return nerror::OrvikErr(nerror::CreateDirFailed, "ImportVyxFiles Mkdir Dir fail ", fileInfo.VyxDirPath);
  }
  if (nerror::Error e = saveVyxFileToDisk(base.FormatVersion, fileInfo.VyxDirPath, packet.files)) {
    log->Error(" Save fail:{}", e.Message());
    return e;
  }
  fs::create_directories(fs::path(fileInfo.VyxFilePath).parent_path(), ec);
  if (ec) {
    log->Error(" MkdirAll fail: {} ", ec.message());
    return nerror::OrvikErr(nerror::CreateDirFailed, "Mkdir origin Dir fail ");
  }
  if (nerror::Error e = SaveFileData(*ctx_.Log(), sourceVyx, fileInfo.VyxFilePath)) {
    log->Error(" Save source fail:{}", e.Message());
    return e;
  }
  return {};
}

nerror::Error VYXManager::saveVyxFileToDisk(int64_t vyxVision, const std::string& vyxFolderPath,
                                            const std::map<std::string, std::string>& files) {
  vyx::LoggerPtr log = Log();
  for (const auto& [stored, bytes] : files) {
    std::string name = stored;
    if (vyxVision == FirstVyxVersion) {
      name = StrToGB18030(stored);
      log->Info("old version vyx\xEF\xBC\x8C" "fileName:{}", name);
    }
    nerror::Error err;
    if (FileExtension(name) == ".cfg") {
      std::string folder = name.substr(0, name.size() - 4) + "_";
      err = CheckPathPart(folder);
      if (!err) err = saveCfgFile(vyxVision, vyxFolderPath, folder, bytes);
    } else {
      err = CheckPathPart(name);
      if (!err) err = SaveFileData(*ctx_.Log(), bytes, JoinPath({vyxFolderPath, name}));
    }
    if (err) {
      log->Error("saveVyxFileToDisk fail:{}", err.Message());
      return err;
    }
  }
  return {};
}

nerror::Error VYXManager::saveCfgFile(int64_t vyxVision, const std::string& vyxFolderPath,
                                      const std::string& cfgFolder, std::string_view fileBytes) {
  std::string cfgFolderPath = JoinPath({vyxFolderPath, cfgFolder});
  std::error_code ec;
  fs::create_directories(cfgFolderPath, ec);
  if (ec) return nerror::OrvikErr(nerror::CreateDirFailed, "saveCfgFile Mkdir Dir fail ", ec.message());
  ZipHelper zip(ctx_.Settings().limits);
  auto entries = zip.Uncompress(fileBytes);
  if (!entries.ok()) {
    return nerror::OrvikErr(nerror::AnalysisFailed, "saveCfgFile: unzip cfg file fail.", entries.error().Text());
  }
  for (const auto& [stored, bytes] : entries.value()) {
    std::string name = vyxVision == FirstVyxVersion ? StrToGB18030(stored) : stored;
    if (nerror::Error e = CheckPathPart(cfgFolder + "/" + name)) return e;
    if (nerror::Error e = SaveFileData(*ctx_.Log(), bytes, JoinPath({cfgFolderPath, name}))) return e;
  }
  return {};
}

nerror::Result<std::vector<VyxInfoForShow>> VYXManager::GetAllVyxInfo() {
  std::shared_lock lock(listMu_);
  std::vector<VyxInfoForShow> list;
  list.reserve(vyxBaseInfoList_.size());
  for (const VyxBaseInfo& base : vyxBaseInfoList_) {
    VyxInfoForShow show;
    show.PackName = base.PackName;
    show.CreatTime = base.CreatTime;
    for (const CabinetConfigInfo& cfg : base.CabinetConfigInfos) {
      CabinetConfigInfoForShow c;
      c.FileParam = cfg.FileParam;
      c.Width = cfg.Width;
      c.Height = cfg.Height;
      c.PointInterval = cfg.PointInterval;
      c.MaxFrameRate = cfg.MaxFrameRate;
      for (const MultiModeInfo& mode : cfg.ModeInfo) c.ModeInfo.push_back({mode.ModeId, mode.ModeName});
      show.CabinetConfigInfo.push_back(std::move(c));
    }
    list.push_back(std::move(show));
  }
  return list;
}

nerror::Result<Bytes> VYXManager::ExportVyxFiles(const std::vector<VyxBaseInfo>& vyxList) {
  std::shared_lock lock(listMu_);
  vyx::LoggerPtr log = Log();
  ZipHelper zip;
  for (const VyxBaseInfo& item : vyxList) {
    int index = GetVyxIndexFromBaseInfoList(vyxBaseInfoList_, item.PackName, item.CreatTime);
    if (index < 0) continue;
    vyx::Result<std::string> bytes = ReadWhole(vyxFileInfoList_[index].VyxFilePath);
    if (!bytes.ok()) {
      nerror::Error err = nerror::OrvikErr(nerror::ReadFileFailed, "ReadFile err:", bytes.error().Text());
      log->Error("ExportVyxFiles read file err:{}", err.Message());
      return err;
    }
    if (vyx::Error e = zip.Add(item.PackName + ".vyx", bytes.value())) {
      nerror::Error err = nerror::OrvikErr(nerror::InternalErr, "Add zipHelper:", e.Text());
      log->Error("ExportVyxFiles add zip err:{}", err.Message());
      return err;
    }
  }
  vyx::Result<std::string> archive = zip.Compress();
  if (!archive.ok()) {
    nerror::Error err = nerror::OrvikErr(nerror::InternalErr, "compress err", archive.error().Text());
    log->Error("ExportVyxFiles compress err:{}", err.Message());
    return err;
  }
  return Bytes(archive.value().begin(), archive.value().end());
}

nerror::Error VYXManager::deleteVyxFile(const Config& config, int vyxIndex) {
  const VyxBaseInfo& base = vyxBaseInfoList_[vyxIndex];
  // Its place, not the paths its index row holds: a row written before the
  // names were checked may name the library root or another packet.
  nerror::Result<PacketPlace> place = PlaceOf(config, base.PackName, base.CreatTime);
  if (!place.ok()) return nerror::OrvikErr(nerror::InternalErr, place.error().Text());
  std::error_code ec;
  // An origin file already gone counts as removed.
  fs::remove(place.value().file, ec);
  if (ec) return nerror::OrvikErr(nerror::InternalErr, ec.message());
  fs::remove_all(place.value().folder, ec);
  if (ec) return nerror::OrvikErr(nerror::InternalErr, ec.message());
  return {};
}

nerror::Error VYXManager::DeleteVyxFiles(const VyxBaseInfoList& vyxList) {
  if (nerror::Error e = ctx_.RequireReady("DeleteVyxFiles")) return e;
  nerror::Result<Config> config = ctx_.RequireConfig("DeleteVyxFiles");
  if (!config.ok()) return config.error();
  std::unique_lock lock(listMu_);
  vyx::LoggerPtr log = Log();
  VyxBaseInfoList deleted;
  std::string failed;
  for (const VyxBaseInfo& item : vyxList) {
    int index = GetVyxIndexFromBaseInfoList(vyxBaseInfoList_, item.PackName, item.CreatTime);
    if (index < 0) {
      log->Warn("DeleteVyxFiles: {} not exist", item.PackName);
      continue;
    }
    if (nerror::Error e = deleteVyxFile(config.value(), index)) {
      log->Error("DeleteVyxFiles error: {}", e.Message());
      failed += (failed.empty() ? "" : ", ") + item.PackName + item.CreatTime;
      continue;
    }
    log->Info("DeleteVyxFiles: {} delete succeed: ", item.PackName);
    deleted.push_back(vyxBaseInfoList_[index]);
    vyxBaseInfoList_.erase(vyxBaseInfoList_.begin() + index);
    vyxFileInfoList_.erase(vyxFileInfoList_.begin() + index);
  }
  if (nerror::Error e = ctx_.Db().GetVyxInfoTable().DeleteVyxInfo(deleted)) return e;
  if (!failed.empty()) return nerror::OrvikErr(nerror::InternalErr, "DeleteVyxFiles failed: ", failed);
  return {};
}

nerror::Result<double> VYXManager::GetVYXResidualStorageSpace() {
  nerror::Result<Config> config = ctx_.RequireConfig("GetVYXResidualStorageSpace");
  if (!config.ok()) return config.error();
  std::shared_lock lock(listMu_);
  vyx::LoggerPtr log = Log();
  std::string root = LibraryRoot(config.value());
  vyx::Result<bool> exists = PathExists(root);
  if (exists.ok() && !exists.value()) {
    log->Info("Vyx Save Dir not exist");
    return config.value().MemorySpace;
  }
  nerror::Result<double> used = GetFileSize(*ctx_.Log(), root);
  if (!used.ok()) {
    log->Error(" GetFileSize fail: {} ", used.error().Text());
    return nerror::Result<double>(0, used.error());
  }
  return (config.value().MemorySpace - used.value()) / 2;
}

nerror::Result<std::string> VYXManager::GetVyxFilePath(VyxFileType fileType) {
  nerror::Result<Config> config = ctx_.RequireConfig("GetVyxFilePath");
  if (!config.ok()) return config.error();
  switch (fileType) {
    case OriginFile:
      return JoinPath({LibraryRoot(config.value()), "origin"});
    case UnZipFile:
      return JoinPath({LibraryRoot(config.value()), "unpack"});
    default:
      Log()->Error("param err");
      return nerror::OrvikErr(nerror::InternalErr, "param err");
  }
}

}  // namespace pylora::cabinetpacket

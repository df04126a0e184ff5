#include "cabinetpacket/internal/cabinetpacketmanager/vyx/vyx_reader.h"

#include <vector>

#include "cabinetpacket/internal/common/vyx_records.h"
#include "cabinetpacket/internal/common/zip_helper.h"
#include "common/json/json.h"

namespace pylora::cabinetpacket {

nerror::Result<VyxPacket> VyxPacketReader::getVyxInfoFromBytes(const std::string& fileName,
                                                               std::string_view fileBytes) const {
  InflateBudget budget(settings_.limits.maxTotalBytes);
  nerror::Result<std::map<std::string, std::string>> files = unZipVyxFile(fileBytes, budget);
  if (!files.ok()) {
    log_.Error(" unZipVyxFile {} fail: {} ", fileName, files.error().Message());
    return files.error();
  }
  auto records = parseVyxInfo(files.value(), budget);
  if (!records.ok()) {
    log_.Error(" parseVyxBaseInfo {} fail: {} ", fileName, records.error().Message());
    return records.error();
  }
  VyxPacket packet;
  packet.files = std::move(files.value());
  packet.baseInfo = std::move(records.value().first);
  packet.fileInfo = std::move(records.value().second);
  return packet;
}

nerror::Result<std::map<std::string, std::string>> VyxPacketReader::unZipVyxFile(std::string_view fileBytes,
                                                                                 InflateBudget& budget) const {
  // Without passwords nothing could be told from a plain archive.
  if (settings_.outerPassword.Empty() || settings_.innerPassword.Empty()) {
    return nerror::OrvikErr(nerror::InternalErr, "First unzip vyx file fail: the packet passwords are not set");
  }
  auto outer = EncryptZip(fileBytes, settings_.outerPassword.View(), settings_.limits, budget);
  if (!outer.ok()) {
    log_.Warn("outer layer: {}", outer.error());
    return nerror::OrvikErr(nerror::InternalErr, "First unzip vyx file fail");
  }
  auto package = outer.value().find("package");
  if (package == outer.value().end()) return nerror::OrvikErr(nerror::InternalErr, "Don't have vyx file");
  // The outer entries are done with once the inner layer is read.
  std::string inner = std::move(package->second);
  outer.value().clear();
  auto files = EncryptZip(inner, settings_.innerPassword.View(), settings_.limits, budget);
  if (!files.ok()) {
    log_.Warn("inner layer: {}", files.error());
    return nerror::OrvikErr(nerror::InternalErr, "Second unzip vyx file fail");
  }
  return std::move(files.value());
}

nerror::Result<std::pair<VyxBaseInfo, VyxFileInfo>> VyxPacketReader::parseVyxInfo(
    const std::map<std::string, std::string>& files, InflateBudget& budget) const {
  VyxInfo vyxInfo;
  auto manifest = files.find("manifest.json");
  std::string_view manifestText = manifest == files.end() ? std::string_view() : manifest->second;
  if (vyx::Error err = json::Decode(manifestText, &vyxInfo)) {
    return nerror::OrvikErr(nerror::AnalysisFailed, "parseVyxInfo Unmarshal manifest.json fail.", err.Text());
  }
  ZipHelper zip(settings_.limits, &budget);
  std::vector<CabinetConfig> cfgInfo;
  ModeInfoMap modeInfoMap;
  for (const auto& [name, bytes] : files) {
    log_.Info("parseVyxBaseInfo filename: {} ", name);
    if (FileExtension(name) != ".cfg") continue;
    auto entries = zip.Uncompress(bytes);
    if (!entries.ok()) {
      log_.Warn("{}: {}", name, entries.error());
      return nerror::OrvikErr(nerror::AnalysisFailed, "unzip cfg file fail.");
    }
    nerror::Result<CfgConfig> cfg = parseCfgConfig(commonLog_, entries.value(), zip);
    if (!cfg.ok()) return cfg.error();
    const auto& modeFiles = cfg.value().modes.ModeFiles;
    if (modeFiles && !modeFiles->empty()) {
      modeInfoMap[cfg.value().config.Base.Name] = cfg.value().modes;
    }
    cfgInfo.push_back(std::move(cfg.value().config));
  }
  nerror::Result<VyxBaseInfo> base = GenerateBaseInfo(commonLog_, vyxInfo, cfgInfo, modeInfoMap);
  if (!base.ok()) return base.error();
  nerror::Result<VyxFileInfo> file = GenerateFileInfo(commonLog_, root_, vyxInfo, cfgInfo, modeInfoMap);
  if (!file.ok()) return file.error();
  return std::make_pair(std::move(base.value()), std::move(file.value()));
}

}  // namespace pylora::cabinetpacket

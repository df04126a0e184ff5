// Cabinet configuration archives (".cfg") and their entries. The record
// codecs are compiled here, once.
#include <map>

#include "cabinetpacket/internal/cabinetpacketmanager/vyx/vyx_manager.h"
#include "cabinetpacket/internal/common/file_to_zip.h"

namespace pylora::cabinetpacket {

namespace {

// savePath and name joined with "/", runs of separators made one.
std::string JoinPath(const std::string& dir, const std::string& name) {
  std::string joined = dir.empty() ? name : dir + "/" + name;
  std::string out;
  for (char c : joined) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  return out;
}

// The name must stay a plain file name inside savePath.
bool IsPlainName(const std::string& name) {
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos &&
         name.find("..") == std::string::npos;
}

}  // namespace

nerror::Result<Bytes> VYXManager::SaveCabinetConfigFile(const CabinetConfig& cabinetConfig) {
  CabinetConfig config = cabinetConfig;
  config.ConfigFiles = GenerateFilesInfo(config.Base.Name).value();
  return json::Encode(config);
}

nerror::Result<Bytes> VYXManager::SaveRcfgx2File(const CabinetFileInfo& cabinetFileInfo) {
  Rcfgx2Record record{cabinetFileInfo.BaseInfo,       cabinetFileInfo.CabinetStructureInfo,
                      cabinetFileInfo.CabinetFuncCfgInfo, cabinetFileInfo.ParameterAdjust,
                      cabinetFileInfo.ProgramBinding, cabinetFileInfo.Modules};
  return json::Encode(record);
}

nerror::Error VYXManager::SaveCfgFile(const CabinetFileInfo& cabinetFileInfo, const std::string& savePath) {
  const std::string& name = cabinetFileInfo.BaseInfo.Name;
  if (!IsPlainName(name)) {
    Log()->Error("SaveCfgFile refused cabinet name {}", name);
    return nerror::OrvikErr(nerror::NonStandardFileName, "cabinet name is not a plain file name: ", name);
  }
  CabinetConfig config;
  config.Base = cabinetFileInfo.BaseInfo;
  nerror::Result<Bytes> configJson = SaveCabinetConfigFile(config);
  if (!configJson.ok()) return nerror::OrvikErr(nerror::InternalErr, configJson.error().Text());
  nerror::Result<Bytes> rcfgx2 = SaveRcfgx2File(cabinetFileInfo);
  nerror::Result<Bytes> bin = GenerateBin(cabinetFileInfo);
  if (!bin.ok()) return nerror::OrvikErr(nerror::InternalErr, bin.error().Text());
  std::map<std::string, std::string> entries;
  entries["config.json"] = std::move(configJson.value());
  entries[name + ".rcfgx2"] = rcfgx2.ok() ? std::move(rcfgx2.value()) : Bytes();
  entries[name + ".bin"] = std::move(bin.value());
  return FileToZip(entries, JoinPath(savePath, name + ".cfg"));
}

}  // namespace pylora::cabinetpacket

// The receiving-card configuration binary of a cabinet configuration.
#include "cabinetpacket/internal/cabinetpacketmanager/vyx/vyx_manager.h"
#include "cabinetpacket/internal/common/parameter_record.h"

namespace pylora::cabinetpacket {

nerror::Result<Bytes> VYXManager::GenerateBin(const CabinetFileInfo& cabinetFileInfo) {
  vyx::LoggerPtr log = Log();
  Bytes records;
  nerror::Result<Bytes> tag = GenerateVyxValidTagBin();
  if (!tag.ok()) {
    log->Error("GenerateVyxValidTagBin failed {}", tag.error());
    return tag.error();
  }
  records += tag.value();
  nerror::Result<Bytes> base = GenerateCabinetBaseInfoBin(cabinetFileInfo.BaseInfo);
  if (!base.ok()) {
    log->Error("GenerateCabinetBaseInfoBin failed {}", base.error());
    return base.error();
  }
  records += base.value();
  // Later groups that fail contribute what their builder returned (nothing).
  records += GenerateCabinetStructureInfoBin(cabinetFileInfo.CabinetStructureInfo).value();
  records += GenerateCabinetFuncCfgBin(cabinetFileInfo.CabinetFuncCfgInfo).value();
  const std::string& script = cabinetFileInfo.ParameterAdjust.Rcvparameter;
  log->Info("GenerateWriteInfoBin:{}", script);
  Bytes writeInfo = GenerateWriteInfoBin(script).value();
  log->Info("WriteInfoBin len is {}", writeInfo.size());
  records += writeInfo;
  records += GenerateGammaBin(cabinetFileInfo.Gamma8BitTable, 8).value();
  records += GenerateGammaBin(cabinetFileInfo.Gamma10BitTable, 10).value();
  records += GenerateDefaultValueBin().value();
  return MakeCabinetConfigBinary(records);
}

nerror::Result<std::vector<ConfigFile>> VYXManager::GenerateFilesInfo(const std::string& cabinetName) {
  std::vector<ConfigFile> files;
  for (const char* ext : {".rcfgx2", ".bin"}) {
    const std::string name = cabinetName + ext;
    files.push_back(ConfigFile{name, name, "", "TQ", "AM_COG", "V1.0.0"});
  }
  return files;
}

}  // namespace pylora::cabinetpacket

#include "cabinetpacket/internal/cabinetpacketmanager/manager.h"

#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "cabinetpacket/internal/cabinetpacketmanager/rcfgx/rcfgx_manager.h"
#include "cabinetpacket/internal/cabinetpacketmanager/virtual_cabinet/vcabinet_manager.h"
#include "cabinetpacket/internal/cabinetpacketmanager/vyx/vyx_manager.h"
#include "cabinetpacket/internal/db/db_manager.h"
#include "cabinetpacket/plugin.h"
#include "common/json/json.h"
#include "vyxcbb/vyxapi/errors.h"
#include "vyxcbb/vyxcore/core.h"

namespace pylora::cabinetpacket {

namespace {
const vyx::Error& kEventCodeNotDefined = vyx::Error::Sentinel("eventMessage code is not defined");

// The parameter's bytes: text, or bytes of either kind.
bool ParameterBytes(const std::any& data, std::string* out) {
  if (const auto* text = std::any_cast<std::string>(&data)) {
    *out = *text;
  } else if (const auto* bytes = std::any_cast<std::vector<uint8_t>>(&data)) {
    out->assign(bytes->begin(), bytes->end());
  } else if (const auto* chars = std::any_cast<std::vector<char>>(&data)) {
    out->assign(chars->begin(), chars->end());
  } else {
    return false;
  }
  return true;
}
}  // namespace

Manager::Manager(std::shared_ptr<CabinetContext> ctx)
    : ctx_(std::move(ctx)), vyx_(ctx_->Vyx()), vcabinet_(ctx_->VCabinet()), rcfgx_(ctx_->Rcfgx()) {}

std::shared_ptr<Manager> NewManager(std::shared_ptr<CabinetContext> ctx) {
  return std::make_shared<Manager>(std::move(ctx));
}

vyx::HandleResult Manager::HandleMessage(const vyx::MessagePtr& message) {
  if (!message) return vyx::ErrVYXMessageNullPtr;
  switch (message->GetType()) {
    case vyx::SystemMessage:
      return vyx::HandleResult(SystemMessage(message));
    case vyx::CommandMessage:
      return vyx::ErrCommandCodeNotDefined;
    case vyx::EventMessage:
      return kEventCodeNotDefined;
    default:
      return {};
  }
}

vyx::Error Manager::SystemMessage(const vyx::MessagePtr& message) {
  switch (message->GetCode()) {
    case vyx::SystemObjectInit:
      return ObjectInit(message->GetData());
    case vyx::SystemReady:
      return Ready();
    default:
      return {};
  }
}

vyx::Error Manager::ObjectInit(const std::any& data) {
  vyx::Result<vyx::LoggerPtr> logger = vyx::GetLoggerManager().GetDefaultLogger();
  if (!logger.ok()) return logger.error();
  ctx_->SetLogger(logger.value());

  std::string bytes;
  if (!ParameterBytes(data, &bytes)) {
    return vyx::Error::New(fmt::format(
        "componentID={} SystemObjectInit error, message.GetData() is support []byte or string, others is not support",
        kCabinetPacketComponentId));
  }
  Config config;
  if (vyx::Error err = json::Decode(bytes, &config)) {
    return vyx::Error::New(
        fmt::format("componentID={} SystemObjectInit decode config error {}", kCabinetPacketComponentId, err));
  }
  if (config.VyxdebuggerObject.empty()) {
    return vyx::Error::New(
        fmt::format("componentID={} SystemObjectInit vyxdebuggerObject is empty", kCabinetPacketComponentId));
  }
  if (config.UserDataPath.empty()) {
    return vyx::Error::New(
        fmt::format("componentID={} SystemObjectInit userdataPath is empty", kCabinetPacketComponentId));
  }
  if (config.MemorySpace == 0) config.MemorySpace = kDefaultMemorySpace;
  ctx_->SetConfig(std::move(config));
  return {};
}

vyx::Error Manager::Ready() {
  std::optional<Config> config = ctx_->GetConfig();
  std::string name = config ? config->VyxdebuggerObject : std::string();
  auto exceptionManager = std::dynamic_pointer_cast<vyx::IExceptionManager>(vyx::FindObject(name));
  if (!exceptionManager) {
    return vyx::Error::New(
        fmt::format("componentID={} SystemReady error: did't find [{}] object", kCabinetPacketComponentId, name));
  }
  ctx_->SetExceptionManager(std::move(exceptionManager));
  ctx_->Db().Init(config ? config->UserDataPath : std::string());
  if (nerror::Error err = vyx_.readAllVyxInfo()) ctx_->Log()->Error("init vyx manager failed: {}", err.Text());
  if (nerror::Error err = rcfgx_.Init()) ctx_->Log()->Error("init vyx manager failed: {}", err.Text());
  ctx_->SetReady();
  return {};
}

// ---- the interface, forwarded ----

nerror::Result<std::vector<VirtualCabinetData>> Manager::AddVirtualCabinet(
    const std::vector<VirtualCabinetData>& list) {
  return vcabinet_.AddVirtualCabinet(list);
}

nerror::Result<bool> Manager::CheckCfgIsExist(const VyxBaseInfo& vyxParam, const CabinetFileParam& cfgParam) {
  return vyx_.CheckCfgIsExist(vyxParam, cfgParam);
}

nerror::Result<RegisterAckData> Manager::CheckRegister(int64_t ackId, const std::string& registerName,
                                                       const Bytes& data) {
  return vyx_.CheckRegister(ackId, registerName, data);
}

nerror::Error Manager::DeleteVyxFiles(const VyxBaseInfoList& vyxList) { return vyx_.DeleteVyxFiles(vyxList); }

nerror::Error Manager::DeleteRcfgxFile(const std::vector<int64_t>& ids) { return rcfgx_.DeleteRcfgxFile(ids); }

nerror::Error Manager::DeleteVirtualCabinet(const std::vector<int64_t>& ids) {
  return vcabinet_.DeleteVirtualCabinet(ids);
}

bool Manager::EditCabinetModuleFile(const ModuleFileData& data) { return vyx_.EditCabinetModuleFile(data); }

nerror::Error Manager::EditRcfgxFileInfo(const std::vector<RcfgxFileInfo>& list) {
  return rcfgx_.EditRcfgxFileInfo(list);
}

nerror::Error Manager::EditVirtualCabinetInfo(const std::vector<VirtualCabinetData>& list) {
  return vcabinet_.EditVirtualCabinetInfo(list);
}

nerror::Result<Bytes> Manager::ExportVyxFiles(const std::vector<VyxBaseInfo>& vyxList) {
  return vyx_.ExportVyxFiles(vyxList);
}

nerror::Result<Bytes> Manager::ExportRcfgxFile(const std::vector<int64_t>& ids) { return rcfgx_.ExportRcfgxFile(ids); }

nerror::Result<VyxBaseInfo> Manager::FindNewestVyx(const CabinetFileParam& cfg) { return vyx_.FindNewestVyx(cfg); }

nerror::Result<Bytes> Manager::GenerateAbnormalImageBin(uint8_t imageTypeWhenNoLink, uint8_t imageTypeWhenNoVideo) {
  return vyx_.GenerateAbnormalImageBin(imageTypeWhenNoLink, imageTypeWhenNoVideo);
}

nerror::Result<Bytes> Manager::GenerateBaseCorrectionInfoBin(bool chromaSwitchEnable, bool multilayerEnable,
                                                             bool dynamicSwitchEnable, bool brightnessEnable,
                                                             bool edgecorrectionEnable) {
  return vyx_.GenerateBaseCorrectionInfoBin(chromaSwitchEnable, multilayerEnable, dynamicSwitchEnable, brightnessEnable,
                                            edgecorrectionEnable);
}

nerror::Result<Bytes> Manager::GenerateBin(const CabinetFileInfo& cabinetFileInfo) {
  return vyx_.GenerateBin(cabinetFileInfo);
}

nerror::Result<Bytes> Manager::GenerateBrightnessDecayEnableBin(bool brightnessDecayEnable) {
  return vyx_.GenerateBrightnessDecayEnableBin(brightnessDecayEnable);
}

nerror::Result<Bytes> Manager::GenerateBusBaseInfoBin(const Bus& bus, uint32_t baseAddr) {
  return vyx_.GenerateBusBaseInfoBin(bus, baseAddr);
}

nerror::Result<Bytes> Manager::GenerateCabinetBaseInfoBin(const BaseInfo& baseInfo) {
  return vyx_.GenerateCabinetBaseInfoBin(baseInfo);
}

nerror::Result<Bytes> Manager::GenerateCabinetFuncCfgBin(const CabinetFuncCfgInfo& cabinetFuncCfgInfo) {
  return vyx_.GenerateCabinetFuncCfgBin(cabinetFuncCfgInfo);
}

nerror::Result<Bytes> Manager::GenerateCabinetHeightBin(const std::string& cabinetHeight) {
  return vyx_.GenerateCabinetHeightBin(cabinetHeight);
}

nerror::Result<Bytes> Manager::GenerateCabinetStructureInfoBin(const CabinetStructureInfo& cabinetStructureInfo) {
  return vyx_.GenerateCabinetStructureInfoBin(cabinetStructureInfo);
}

vyx::Result<Bytes> Manager::GenerateCabinetUpgradeFile(const std::vector<std::string>& binPath,
                                                       const std::string& firmwareFilePath) {
  return vyx_.GenerateCabinetUpgradeFile(binPath, firmwareFilePath);
}

nerror::Result<Bytes> Manager::GenerateCabinetWidthBin(const std::string& cabinetWidth) {
  return vyx_.GenerateCabinetWidthBin(cabinetWidth);
}

nerror::Result<Bytes> Manager::GenerateCoefficientDataBin(double coefficient, uint32_t addr) {
  return vyx_.GenerateCoefficientDataBin(coefficient, addr);
}

nerror::Result<Bytes> Manager::GenerateCorrectionInfoBin(
    const std::vector<CorrectionSwitchInfo>& correctionSwitchInfo) {
  return vyx_.GenerateCorrectionInfoBin(correctionSwitchInfo);
}

nerror::Result<Bytes> Manager::GenerateDefaultValueBin() { return vyx_.GenerateDefaultValueBin(); }

nerror::Result<std::vector<ConfigFile>> Manager::GenerateFilesInfo(const std::string& cabinetName) {
  return vyx_.GenerateFilesInfo(cabinetName);
}

nerror::Result<Bytes> Manager::GenerateFuncSwitchInfoBin(const FunctionSwitchInfo& functionSwitchInfo) {
  return vyx_.GenerateFuncSwitchInfoBin(functionSwitchInfo);
}

nerror::Result<Bytes> Manager::GenerateGammaBin(const std::vector<uint32_t>& gammaTable, uint32_t bit) {
  return vyx_.GenerateGammaBin(gammaTable, bit);
}

nerror::Result<Bytes> Manager::GenerateIndicatorEnableBin(bool indicatorEnable) {
  return vyx_.GenerateIndicatorEnableBin(indicatorEnable);
}

nerror::Result<Bytes> Manager::GenerateLowGrayCorrectionInfoBin(bool lowGraySwitchEnable) {
  return vyx_.GenerateLowGrayCorrectionInfoBin(lowGraySwitchEnable);
}

nerror::Result<Bytes> Manager::GenerateLowThresholdBin(const ThresholdInfo& thresholdInfo) {
  return vyx_.GenerateLowThresholdBin(thresholdInfo);
}

nerror::Result<Bytes> Manager::GenerateLowThresholdDataBin(uint32_t gamma, uint32_t addr) {
  return vyx_.GenerateLowThresholdDataBin(gamma, addr);
}

vyx::Error Manager::GenerateManifest(const VyxInfo& info, const std::string& filename) {
  return vyx_.GenerateManifest(info, filename);
}

vyx::Error Manager::GenerateManufacture(const std::vector<Manufacturer>& info, const std::string& filename) {
  return vyx_.GenerateManufacture(info, filename);
}

nerror::Result<Bytes> Manager::GenerateModuleBaseInfoBin(const ModuleBaseInfo& moduleInfo, uint32_t baseAddr) {
  return vyx_.GenerateModuleBaseInfoBin(moduleInfo, baseAddr);
}

nerror::Result<Bytes> Manager::GenerateModuleColsWithinRvcardCapacityBin(
    const CabinetStructureInfo& cabinetStructureInfo) {
  return vyx_.GenerateModuleColsWithinRvcardCapacityBin(cabinetStructureInfo);
}

nerror::Result<Bytes> Manager::GenerateModuleFlashInfoBin(const CabinetStructureInfo& cabinetStructureInfo) {
  return vyx_.GenerateModuleFlashInfoBin(cabinetStructureInfo);
}

nerror::Result<Bytes> Manager::GenerateModuleFlashTopoInfoBin(const std::vector<ModuleBaseInfo>& modelBaseInfo) {
  return vyx_.GenerateModuleFlashTopoInfoBin(modelBaseInfo);
}

nerror::Result<Bytes> Manager::GenerateModuleRowsWithinRvcardCapacityBin(
    const CabinetStructureInfo& cabinetStructureInfo) {
  return vyx_.GenerateModuleRowsWithinRvcardCapacityBin(cabinetStructureInfo);
}

nerror::Result<Bytes> Manager::GenerateModuleStructureInfoBin(const ModuleBaseInfo& moduleInfo) {
  return vyx_.GenerateModuleStructureInfoBin(moduleInfo);
}

vyx::Error Manager::GenerateVyxFile(const std::vector<std::string>& cfgSelectPath,
                                    const std::vector<std::string>& firmwareSelectPath,
                                    const std::string& vyxSavePath) {
  return vyx_.GenerateVyxFile(cfgSelectPath, firmwareSelectPath, vyxSavePath);
}

vyx::Result<Bytes> Manager::GenerateVyxUpgradeFile(const std::string& cfgPath, const std::string& firmwareFilePath) {
  return vyx_.GenerateVyxUpgradeFile(cfgPath, firmwareFilePath);
}

nerror::Result<Bytes> Manager::GenerateVyxValidTagBin() { return vyx_.GenerateVyxValidTagBin(); }

nerror::Result<Bytes> Manager::GenerateOptimizationLevelBin(uint8_t optimizationLevel) {
  return vyx_.GenerateOptimizationLevelBin(optimizationLevel);
}

nerror::Result<Bytes> Manager::GenerateOtpBin(int64_t uId, int64_t cmd, const IcData& data) {
  return vyx_.GenerateOtpBin(uId, cmd, data);
}

nerror::Result<Bytes> Manager::GeneratePonitTableInfoBin(const std::string& pointTable) {
  return vyx_.GeneratePonitTableInfoBin(pointTable);
}

nerror::Result<std::vector<Bytes>> Manager::GenerateReadRegisterBin(const std::string& binContent) {
  return vyx_.GenerateReadRegisterBin(binContent);
}

nerror::Result<Bytes> Manager::GenerateRgbCodeInfoBin(const std::string& rgbCode) {
  return vyx_.GenerateRgbCodeInfoBin(rgbCode);
}

nerror::Result<Bytes> Manager::GenerateThresholdCoefficientBin(const ThresholdInfo& thresholdInfo) {
  return vyx_.GenerateThresholdCoefficientBin(thresholdInfo);
}

nerror::Result<Bytes> Manager::GenerateThresholdDataInfoBin(const ThresholdInfo& thresholdInfo) {
  return vyx_.GenerateThresholdDataInfoBin(thresholdInfo);
}

nerror::Result<Bytes> Manager::GenerateThresholdInterValBin(const ThresholdInfo& thresholdInfo) {
  return vyx_.GenerateThresholdInterValBin(thresholdInfo);
}

nerror::Result<Bytes> Manager::GenerateThresholdSwitchInfoBin(bool thresholdSwitchEnable) {
  return vyx_.GenerateThresholdSwitchInfoBin(thresholdSwitchEnable);
}

nerror::Result<Bytes> Manager::GenerateWidthOrHeightBin(const std::string& size, uint32_t addr) {
  return vyx_.GenerateWidthOrHeightBin(size, addr);
}

nerror::Result<Bytes> Manager::GenerateWriteInfoBin(const std::string& writeInfo) {
  return vyx_.GenerateWriteInfoBin(writeInfo);
}

nerror::Result<Bytes> Manager::GenerateWriteRegisterBin(const std::string& binContent) {
  return vyx_.GenerateWriteRegisterBin(binContent);
}

nerror::Result<std::vector<VyxInfoForShow>> Manager::GetAllVyxInfo() { return vyx_.GetAllVyxInfo(); }

nerror::Result<CfgInfo> Manager::GetCfgInfo(const VyxBaseInfo& vyxParam, const CabinetFileParam& cfgParam) {
  return vyx_.GetCfgInfo(vyxParam, cfgParam);
}

nerror::Result<MultiModeInfo> Manager::GetModeInfo(const CabinetFileParam& cfgParam, uint8_t modeId) {
  return vyx_.GetModeInfo(cfgParam, modeId);
}

std::vector<MultiModeInfo> Manager::GetModesInfoInCfg(const CabinetFileParam& cfgParam) {
  return vyx_.GetModesInfoInCfg(cfgParam);
}

nerror::Result<double> Manager::GetVYXResidualStorageSpace() { return vyx_.GetVYXResidualStorageSpace(); }

nerror::Result<std::string> Manager::GetVyxFilePath(VyxFileType fileType) { return vyx_.GetVyxFilePath(fileType); }

vyx::Result<std::vector<RcfgxFileInfo>> Manager::GetRcfgxFileList(const std::vector<int64_t>& ids) {
  return rcfgx_.GetRcfgxFileList(ids);
}

nerror::Result<std::vector<VirtualCabinetData>> Manager::GetVirtualCabinetList() {
  return vcabinet_.GetVirtualCabinetList();
}

nerror::Result<VyxBaseInfoList> Manager::ImportVyxFiles(const std::map<std::string, Bytes>& files) {
  return vyx_.ImportVyxFiles(files);
}

nerror::Result<std::vector<RcfgxFileInfo>> Manager::ImportRcfgxFile(const std::map<std::string, Bytes>& rcfgxFiles) {
  return rcfgx_.ImportRcfgxFile(rcfgxFiles);
}

nerror::Result<std::map<std::string, Bytes>> Manager::PackVyxFiles(const PackVyxReq& packParam,
                                                                   const std::vector<Bytes>& vyxFileList,
                                                                   PackBudget* budget) {
  return vyx_.PackVyxFiles(packParam, vyxFileList, budget);
}

uint64_t Manager::MaxPacketFileBytes() const { return ctx_->Settings().limits.maxTotalBytes; }

nerror::Result<Bytes> Manager::ReadModeData(int64_t vyxVersion, const CfgFileInfo& cfgFileInfo, uint8_t modeId,
                                            float currentFrame) {
  return vyx_.ReadModeData(vyxVersion, cfgFileInfo, modeId, currentFrame);
}

nerror::Result<Bytes> Manager::SaveCabinetConfigFile(const CabinetConfig& cabinetConfig) {
  return vyx_.SaveCabinetConfigFile(cabinetConfig);
}

nerror::Error Manager::SaveCfgFile(const CabinetFileInfo& cabinetFileInfo, const std::string& savePath) {
  return vyx_.SaveCfgFile(cabinetFileInfo, savePath);
}

nerror::Result<Bytes> Manager::SaveRcfgx2File(const CabinetFileInfo& cabinetFileInfo) {
  return vyx_.SaveRcfgx2File(cabinetFileInfo);
}
}  // namespace pylora::cabinetpacket

namespace pylora {

void RegisterCabinetPacketPlugin() {
  static const bool once = [] {
    using namespace cabinetpacket;
    vyx::Creator creator = [] { return std::static_pointer_cast<vyx::Object>(NewManager(ProcessCabinetContext())); };
    vyx::PluginInfo plugin{kCabinetPacketPluginId, "1.0.0", {{kCabinetPacketComponentId, "1.0.0", creator, ""}}};
    if (vyx::Error err = vyx::RegisterPlugin(plugin)) vyx::ReportRegisterPluginError(err);
    return true;
  }();
  (void)once;
}

}  // namespace pylora

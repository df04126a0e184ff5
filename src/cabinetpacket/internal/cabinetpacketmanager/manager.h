// The cabinet packet component: its lifecycle (object-init configures the
// component, ready opens its stored data) and the interface, each operation
// forwarded unchanged to one of the context's three managers.
#pragma once

#include <memory>

#include "cabinetpacket/api/cabinet_packet_manager.h"
#include "cabinetpacket/internal/cabinetpacketmanager/context.h"
#include "vyxcbb/vyxapi/object.h"

namespace pylora::cabinetpacket {

class Manager final : public vyx::Object, public vyx::IMessageHandler, public ICabinetPacketManager {
 public:
  explicit Manager(std::shared_ptr<CabinetContext> ctx);

  const std::shared_ptr<CabinetContext>& Context() const { return ctx_; }

  vyx::HandleResult HandleMessage(const vyx::MessagePtr& message) override;
  vyx::Error SystemMessage(const vyx::MessagePtr& message);

  nerror::Result<std::vector<VirtualCabinetData>> AddVirtualCabinet(
      const std::vector<VirtualCabinetData>& list) override;
  nerror::Result<bool> CheckCfgIsExist(const VyxBaseInfo& vyxParam, const CabinetFileParam& cfgParam) override;
  nerror::Result<RegisterAckData> CheckRegister(int64_t ackId, const std::string& registerName,
                                                const Bytes& data) override;
  nerror::Error DeleteVyxFiles(const VyxBaseInfoList& vyxList) override;
  nerror::Error DeleteRcfgxFile(const std::vector<int64_t>& ids) override;
  nerror::Error DeleteVirtualCabinet(const std::vector<int64_t>& ids) override;
  bool EditCabinetModuleFile(const ModuleFileData& data) override;
  nerror::Error EditRcfgxFileInfo(const std::vector<RcfgxFileInfo>& list) override;
  nerror::Error EditVirtualCabinetInfo(const std::vector<VirtualCabinetData>& list) override;
  nerror::Result<Bytes> ExportVyxFiles(const std::vector<VyxBaseInfo>& vyxList) override;
  nerror::Result<Bytes> ExportRcfgxFile(const std::vector<int64_t>& ids) override;
  nerror::Result<VyxBaseInfo> FindNewestVyx(const CabinetFileParam& cfg) override;
  nerror::Result<Bytes> GenerateAbnormalImageBin(uint8_t imageTypeWhenNoLink, uint8_t imageTypeWhenNoVideo) override;
  nerror::Result<Bytes> GenerateBaseCorrectionInfoBin(bool chromaSwitchEnable, bool multilayerEnable,
                                                      bool dynamicSwitchEnable, bool brightnessEnable,
                                                      bool edgecorrectionEnable) override;
  nerror::Result<Bytes> GenerateBin(const CabinetFileInfo& cabinetFileInfo) override;
  nerror::Result<Bytes> GenerateBrightnessDecayEnableBin(bool brightnessDecayEnable) override;
  nerror::Result<Bytes> GenerateBusBaseInfoBin(const Bus& bus, uint32_t baseAddr) override;
  nerror::Result<Bytes> GenerateCabinetBaseInfoBin(const BaseInfo& baseInfo) override;
  nerror::Result<Bytes> GenerateCabinetFuncCfgBin(const CabinetFuncCfgInfo& cabinetFuncCfgInfo) override;
  nerror::Result<Bytes> GenerateCabinetHeightBin(const std::string& cabinetHeight) override;
  nerror::Result<Bytes> GenerateCabinetStructureInfoBin(const CabinetStructureInfo& cabinetStructureInfo) override;
  vyx::Result<Bytes> GenerateCabinetUpgradeFile(const std::vector<std::string>& binPath,
                                                const std::string& firmwareFilePath) override;
  nerror::Result<Bytes> GenerateCabinetWidthBin(const std::string& cabinetWidth) override;
  nerror::Result<Bytes> GenerateCoefficientDataBin(double coefficient, uint32_t addr) override;
  nerror::Result<Bytes> GenerateCorrectionInfoBin(
      const std::vector<CorrectionSwitchInfo>& correctionSwitchInfo) override;
  nerror::Result<Bytes> GenerateDefaultValueBin() override;
  nerror::Result<std::vector<ConfigFile>> GenerateFilesInfo(const std::string& cabinetName) override;
  nerror::Result<Bytes> GenerateFuncSwitchInfoBin(const FunctionSwitchInfo& functionSwitchInfo) override;
  nerror::Result<Bytes> GenerateGammaBin(const std::vector<uint32_t>& gammaTable, uint32_t bit) override;
  nerror::Result<Bytes> GenerateIndicatorEnableBin(bool indicatorEnable) override;
  nerror::Result<Bytes> GenerateLowGrayCorrectionInfoBin(bool lowGraySwitchEnable) override;
  nerror::Result<Bytes> GenerateLowThresholdBin(const ThresholdInfo& thresholdInfo) override;
  nerror::Result<Bytes> GenerateLowThresholdDataBin(uint32_t gamma, uint32_t addr) override;
  vyx::Error GenerateManifest(const VyxInfo& info, const std::string& filename) override;
  vyx::Error GenerateManufacture(const std::vector<Manufacturer>& info, const std::string& filename) override;
  nerror::Result<Bytes> GenerateModuleBaseInfoBin(const ModuleBaseInfo& moduleInfo, uint32_t baseAddr) override;
  nerror::Result<Bytes> GenerateModuleColsWithinRvcardCapacityBin(
      const CabinetStructureInfo& cabinetStructureInfo) override;
  nerror::Result<Bytes> GenerateModuleFlashInfoBin(const CabinetStructureInfo& cabinetStructureInfo) override;
  nerror::Result<Bytes> GenerateModuleFlashTopoInfoBin(const std::vector<ModuleBaseInfo>& modelBaseInfo) override;
  nerror::Result<Bytes> GenerateModuleRowsWithinRvcardCapacityBin(
      const CabinetStructureInfo& cabinetStructureInfo) override;
  nerror::Result<Bytes> GenerateModuleStructureInfoBin(const ModuleBaseInfo& moduleInfo) override;
  vyx::Error GenerateVyxFile(const std::vector<std::string>& cfgSelectPath,
                             const std::vector<std::string>& firmwareSelectPath,
                             const std::string& vyxSavePath) override;
  vyx::Result<Bytes> GenerateVyxUpgradeFile(const std::string& cfgPath, const std::string& firmwareFilePath) override;
  nerror::Result<Bytes> GenerateVyxValidTagBin() override;
  nerror::Result<Bytes> GenerateOptimizationLevelBin(uint8_t optimizationLevel) override;
  nerror::Result<Bytes> GenerateOtpBin(int64_t uId, int64_t cmd, const IcData& data) override;
  nerror::Result<Bytes> GeneratePonitTableInfoBin(const std::string& pointTable) override;
  nerror::Result<std::vector<Bytes>> GenerateReadRegisterBin(const std::string& binContent) override;
  nerror::Result<Bytes> GenerateRgbCodeInfoBin(const std::string& rgbCode) override;
  nerror::Result<Bytes> GenerateThresholdCoefficientBin(const ThresholdInfo& thresholdInfo) override;
  nerror::Result<Bytes> GenerateThresholdDataInfoBin(const ThresholdInfo& thresholdInfo) override;
  nerror::Result<Bytes> GenerateThresholdInterValBin(const ThresholdInfo& thresholdInfo) override;
  nerror::Result<Bytes> GenerateThresholdSwitchInfoBin(bool thresholdSwitchEnable) override;
  nerror::Result<Bytes> GenerateWidthOrHeightBin(const std::string& size, uint32_t addr) override;
  nerror::Result<Bytes> GenerateWriteInfoBin(const std::string& writeInfo) override;
  nerror::Result<Bytes> GenerateWriteRegisterBin(const std::string& binContent) override;
  nerror::Result<std::vector<VyxInfoForShow>> GetAllVyxInfo() override;
  nerror::Result<CfgInfo> GetCfgInfo(const VyxBaseInfo& vyxParam, const CabinetFileParam& cfgParam) override;
  nerror::Result<MultiModeInfo> GetModeInfo(const CabinetFileParam& cfgParam, uint8_t modeId) override;
  std::vector<MultiModeInfo> GetModesInfoInCfg(const CabinetFileParam& cfgParam) override;
  nerror::Result<double> GetVYXResidualStorageSpace() override;
  nerror::Result<std::string> GetVyxFilePath(VyxFileType fileType) override;
  vyx::Result<std::vector<RcfgxFileInfo>> GetRcfgxFileList(const std::vector<int64_t>& ids) override;
  nerror::Result<std::vector<VirtualCabinetData>> GetVirtualCabinetList() override;
  nerror::Result<VyxBaseInfoList> ImportVyxFiles(const std::map<std::string, Bytes>& files) override;
  nerror::Result<std::vector<RcfgxFileInfo>> ImportRcfgxFile(const std::map<std::string, Bytes>& rcfgxFiles) override;
  using ICabinetPacketManager::PackVyxFiles;
  nerror::Result<std::map<std::string, Bytes>> PackVyxFiles(const PackVyxReq& packParam,
                                                            const std::vector<Bytes>& vyxFileList,
                                                            PackBudget* budget) override;
  uint64_t MaxPacketFileBytes() const override;
  nerror::Result<Bytes> ReadModeData(int64_t vyxVersion, const CfgFileInfo& cfgFileInfo, uint8_t modeId,
                                     float currentFrame) override;
  nerror::Result<Bytes> SaveCabinetConfigFile(const CabinetConfig& cabinetConfig) override;
  nerror::Error SaveCfgFile(const CabinetFileInfo& cabinetFileInfo, const std::string& savePath) override;
  nerror::Result<Bytes> SaveRcfgx2File(const CabinetFileInfo& cabinetFileInfo) override;

 private:
  vyx::Error ObjectInit(const std::any& data);
  vyx::Error Ready();

  std::shared_ptr<CabinetContext> ctx_;
  VYXManager& vyx_;
  VCabinetManager& vcabinet_;
  RcfgxManager& rcfgx_;
};

// A component object on the given context.
std::shared_ptr<Manager> NewManager(std::shared_ptr<CabinetContext> ctx);

}  // namespace pylora::cabinetpacket

// The packet manager: the packet library and its queries, packing and
// generation of vyx files, module description files, receiving-card
// configuration binaries and register scripts. One per context.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "cabinetpacket/api/cabinet_packet_manager.h"
#include "cabinetpacket/internal/cabinetpacketmanager/vyx/vyx_reader.h"
#include "vyxcbb/vyxapi/logger.h"

namespace pylora::cabinetpacket {

class CabinetContext;
struct Config;

class VYXManager {
 public:
  explicit VYXManager(CabinetContext& ctx);

  // Replaces the manager's logger; set before the manager is in use.
  void SetLogger(vyx::LoggerPtr logger) { logger_ = std::move(logger); }

  // Loads the packet lists from the index database (at ready).
  nerror::Error readAllVyxInfo();

  // Reads a packet file (both layers, manifest, configurations) into its
  // inner entries and library records, paths under vyxSavePath/vyx.
  nerror::Result<VyxPacket> getVyxInfoFromBytes(const std::string& fileName, std::string_view fileBytes);

  // ---- the interface's operations ----
  // The position of the first entry of the name and creation time; -1.
  static int GetVyxIndexFromBaseInfoList(const VyxBaseInfoList& list, const std::string& name,
                                         const std::string& time);

  nerror::Result<bool> CheckCfgIsExist(const VyxBaseInfo& vyxParam, const CabinetFileParam& cfgParam);
  nerror::Result<RegisterAckData> CheckRegister(int64_t ackId, const std::string& registerName, const Bytes& data);
  nerror::Error DeleteVyxFiles(const VyxBaseInfoList& vyxList);
  bool EditCabinetModuleFile(const ModuleFileData& data);
  nerror::Result<Bytes> ExportVyxFiles(const std::vector<VyxBaseInfo>& vyxList);
  nerror::Result<VyxBaseInfo> FindNewestVyx(const CabinetFileParam& cfg);
  nerror::Result<Bytes> GenerateAbnormalImageBin(uint8_t imageTypeWhenNoLink, uint8_t imageTypeWhenNoVideo);
  nerror::Result<Bytes> GenerateBaseCorrectionInfoBin(bool chromaSwitchEnable, bool multilayerEnable,
                                                      bool dynamicSwitchEnable, bool brightnessEnable,
                                                      bool edgecorrectionEnable);
  nerror::Result<Bytes> GenerateBin(const CabinetFileInfo& cabinetFileInfo);
  nerror::Result<Bytes> GenerateBrightnessDecayEnableBin(bool brightnessDecayEnable);
  nerror::Result<Bytes> GenerateBusBaseInfoBin(const Bus& bus, uint32_t baseAddr);
  nerror::Result<Bytes> GenerateCabinetBaseInfoBin(const BaseInfo& baseInfo);
  nerror::Result<Bytes> GenerateCabinetFuncCfgBin(const CabinetFuncCfgInfo& cabinetFuncCfgInfo);
  nerror::Result<Bytes> GenerateCabinetHeightBin(const std::string& cabinetHeight);
  nerror::Result<Bytes> GenerateCabinetStructureInfoBin(const CabinetStructureInfo& cabinetStructureInfo);
  vyx::Result<Bytes> GenerateCabinetUpgradeFile(const std::vector<std::string>& binPath,
                                                const std::string& firmwareFilePath);
  nerror::Result<Bytes> GenerateCabinetWidthBin(const std::string& cabinetWidth);
  nerror::Result<Bytes> GenerateCoefficientDataBin(double coefficient, uint32_t addr);
  nerror::Result<Bytes> GenerateCorrectionInfoBin(const std::vector<CorrectionSwitchInfo>& correctionSwitchInfo);
  nerror::Result<Bytes> GenerateDefaultValueBin();
  nerror::Result<std::vector<ConfigFile>> GenerateFilesInfo(const std::string& cabinetName);
  nerror::Result<Bytes> GenerateFuncSwitchInfoBin(const FunctionSwitchInfo& functionSwitchInfo);
  nerror::Result<Bytes> GenerateGammaBin(const std::vector<uint32_t>& gammaTable, uint32_t bit);
  nerror::Result<Bytes> GenerateIndicatorEnableBin(bool indicatorEnable);
  nerror::Result<Bytes> GenerateLowGrayCorrectionInfoBin(bool lowGraySwitchEnable);
  nerror::Result<Bytes> GenerateLowThresholdBin(const ThresholdInfo& thresholdInfo);
  nerror::Result<Bytes> GenerateLowThresholdDataBin(uint32_t gamma, uint32_t addr);
  vyx::Error GenerateManifest(const VyxInfo& info, const std::string& filename);
  vyx::Error GenerateManufacture(const std::vector<Manufacturer>& info, const std::string& filename);
  nerror::Result<Bytes> GenerateModuleBaseInfoBin(const ModuleBaseInfo& moduleInfo, uint32_t baseAddr);
  nerror::Result<Bytes> GenerateModuleColsWithinRvcardCapacityBin(const CabinetStructureInfo& cabinetStructureInfo);
  nerror::Result<Bytes> GenerateModuleFlashInfoBin(const CabinetStructureInfo& cabinetStructureInfo);
  nerror::Result<Bytes> GenerateModuleFlashTopoInfoBin(const std::vector<ModuleBaseInfo>& modelBaseInfo);
  nerror::Result<Bytes> GenerateModuleRowsWithinRvcardCapacityBin(const CabinetStructureInfo& cabinetStructureInfo);
  nerror::Result<Bytes> GenerateModuleStructureInfoBin(const ModuleBaseInfo& moduleInfo);
  vyx::Error GenerateVyxFile(const std::vector<std::string>& cfgSelectPath,
                             const std::vector<std::string>& firmwareSelectPath, const std::string& vyxSavePath);
  vyx::Result<Bytes> GenerateVyxUpgradeFile(const std::string& cfgPath, const std::string& firmwareFilePath);
  nerror::Result<Bytes> GenerateVyxValidTagBin();
  nerror::Result<Bytes> GenerateOptimizationLevelBin(uint8_t optimizationLevel);
  nerror::Result<Bytes> GenerateOtpBin(int64_t uId, int64_t cmd, const IcData& data);
  nerror::Result<Bytes> GeneratePonitTableInfoBin(const std::string& pointTable);
  nerror::Result<std::vector<Bytes>> GenerateReadRegisterBin(const std::string& binContent);
  nerror::Result<Bytes> GenerateRgbCodeInfoBin(const std::string& rgbCode);
  nerror::Result<Bytes> GenerateThresholdCoefficientBin(const ThresholdInfo& thresholdInfo);
  nerror::Result<Bytes> GenerateThresholdDataInfoBin(const ThresholdInfo& thresholdInfo);
  nerror::Result<Bytes> GenerateThresholdInterValBin(const ThresholdInfo& thresholdInfo);
  nerror::Result<Bytes> GenerateThresholdSwitchInfoBin(bool thresholdSwitchEnable);
  nerror::Result<Bytes> GenerateWidthOrHeightBin(const std::string& size, uint32_t addr);
  nerror::Result<Bytes> GenerateWriteInfoBin(const std::string& writeInfo);
  nerror::Result<Bytes> GenerateWriteRegisterBin(const std::string& binContent);
  nerror::Result<std::vector<VyxInfoForShow>> GetAllVyxInfo();
  nerror::Result<CfgInfo> GetCfgInfo(const VyxBaseInfo& vyxParam, const CabinetFileParam& cfgParam);
  nerror::Result<MultiModeInfo> GetModeInfo(const CabinetFileParam& cfgParam, uint8_t modeId);
  std::vector<MultiModeInfo> GetModesInfoInCfg(const CabinetFileParam& cfgParam);
  nerror::Result<double> GetVYXResidualStorageSpace();
  nerror::Result<std::string> GetVyxFilePath(VyxFileType fileType);
  nerror::Result<VyxBaseInfoList> ImportVyxFiles(const std::map<std::string, Bytes>& files);
  // Split or merge of packets held in memory (needs no configuration).
  nerror::Result<std::map<std::string, Bytes>> PackVyxFiles(const PackVyxReq& packParam,
                                                            const std::vector<Bytes>& vyxFileList,
                                                            PackBudget* budget = nullptr);
  nerror::Result<Bytes> ReadModeData(int64_t vyxVersion, const CfgFileInfo& cfgFileInfo, uint8_t modeId,
                                     float currentFrame);
  nerror::Result<Bytes> SaveCabinetConfigFile(const CabinetConfig& cabinetConfig);
  nerror::Error SaveCfgFile(const CabinetFileInfo& cabinetFileInfo, const std::string& savePath);
  nerror::Result<Bytes> SaveRcfgx2File(const CabinetFileInfo& cabinetFileInfo);

 private:
  nerror::Error isDiskSpaceEnough(const Config& config, const std::map<std::string, Bytes>& files);
  // touched: set once the packet's names passed and files may have changed.
  nerror::Error saveVyxFile(const Config& config, std::string_view sourceVyx, const VyxPacket& packet, bool* touched);
  nerror::Error saveVyxFileToDisk(int64_t vyxVision, const std::string& vyxFolderPath,
                                  const std::map<std::string, std::string>& files);
  nerror::Error saveCfgFile(int64_t vyxVision, const std::string& vyxFolderPath, const std::string& cfgFolder,
                            std::string_view fileBytes);
  nerror::Error deleteVyxFile(const Config& config, int vyxIndex);

  CabinetContext& ctx_;
  // The manager's own logger, or the framework's default one when it could
  // not be had.
  vyx::LoggerPtr Log() const;

  // Taken from the framework when the manager is made; may be empty.
  vyx::LoggerPtr logger_;

  // The packet lists: entry i of each describes the same stored packet. The
  // lock also covers the library's folders: import and deletion hold it
  // exclusively.
  std::shared_mutex listMu_;
  // Packet generation shares fixed names in the working folder: one at a
  // time, manifests and manufacturer lists included.
  std::mutex generateMu_;
  VyxBaseInfoList vyxBaseInfoList_;
  std::vector<VyxFileInfo> vyxFileInfoList_;
};

}  // namespace pylora::cabinetpacket

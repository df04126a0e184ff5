// The interface of the cabinet packet component: what the rest of the server
// calls. Every operation is forwarded unchanged to one of the component's
// three process-wide managers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cabinetpacket/api/model/cabinet_file.h"
#include "cabinetpacket/api/model/cabinet_records.h"
#include "cabinetpacket/api/model/library.h"
#include "cabinetpacket/api/model/module_file.h"
#include "cabinetpacket/api/model/nerror/nerror.h"
#include "cabinetpacket/api/model/pack.h"
#include "cabinetpacket/api/model/rcfgx.h"
#include "cabinetpacket/api/model/register.h"
#include "cabinetpacket/api/model/virtual_cabinet.h"
#include "cabinetpacket/api/model/vyx_info.h"
#include "vyxcbb/vyxapi/error.h"

namespace pylora::cabinetpacket {

inline constexpr const char* kCabinetPacketComponentId = "go.controlsystem.cabinetpacket.cabinetpacket";
inline constexpr const char* kCabinetPacketPluginId = "go.controlsystem.cabinet";

// Byte blocks travel as strings.
using Bytes = std::string;

// A stored configuration together with its packet and its files.
struct CfgInfo {
  VyxBaseInfo Vyx;
  CabinetConfigInfo Cfg;
  CfgFileInfo File;
};

class ICabinetPacketManager {
 public:
  virtual ~ICabinetPacketManager() = default;

  virtual nerror::Result<std::vector<VirtualCabinetData>> AddVirtualCabinet(
      const std::vector<VirtualCabinetData>& list) = 0;
  virtual nerror::Result<bool> CheckCfgIsExist(const VyxBaseInfo& vyxParam, const CabinetFileParam& cfgParam) = 0;
  virtual nerror::Result<RegisterAckData> CheckRegister(int64_t ackId, const std::string& registerName,
                                                        const Bytes& data) = 0;
  virtual nerror::Error DeleteVyxFiles(const VyxBaseInfoList& vyxList) = 0;
  virtual nerror::Error DeleteRcfgxFile(const std::vector<int64_t>& ids) = 0;
  virtual nerror::Error DeleteVirtualCabinet(const std::vector<int64_t>& ids) = 0;
  virtual bool EditCabinetModuleFile(const ModuleFileData& data) = 0;
  virtual nerror::Error EditRcfgxFileInfo(const std::vector<RcfgxFileInfo>& list) = 0;
  virtual nerror::Error EditVirtualCabinetInfo(const std::vector<VirtualCabinetData>& list) = 0;
  virtual nerror::Result<Bytes> ExportVyxFiles(const std::vector<VyxBaseInfo>& vyxList) = 0;
  virtual nerror::Result<Bytes> ExportRcfgxFile(const std::vector<int64_t>& ids) = 0;
  virtual nerror::Result<VyxBaseInfo> FindNewestVyx(const CabinetFileParam& cfg) = 0;
  virtual nerror::Result<Bytes> GenerateAbnormalImageBin(uint8_t imageTypeWhenNoLink, uint8_t imageTypeWhenNoVideo) = 0;
  virtual nerror::Result<Bytes> GenerateBaseCorrectionInfoBin(bool chromaSwitchEnable, bool multilayerEnable,
                                                              bool dynamicSwitchEnable, bool brightnessEnable,
                                                              bool edgecorrectionEnable) = 0;
  virtual nerror::Result<Bytes> GenerateBin(const CabinetFileInfo& cabinetFileInfo) = 0;
  virtual nerror::Result<Bytes> GenerateBrightnessDecayEnableBin(bool brightnessDecayEnable) = 0;
  virtual nerror::Result<Bytes> GenerateBusBaseInfoBin(const Bus& bus, uint32_t baseAddr) = 0;
  virtual nerror::Result<Bytes> GenerateCabinetBaseInfoBin(const BaseInfo& baseInfo) = 0;
  virtual nerror::Result<Bytes> GenerateCabinetFuncCfgBin(const CabinetFuncCfgInfo& cabinetFuncCfgInfo) = 0;
  virtual nerror::Result<Bytes> GenerateCabinetHeightBin(const std::string& cabinetHeight) = 0;
  virtual nerror::Result<Bytes> GenerateCabinetStructureInfoBin(const CabinetStructureInfo& cabinetStructureInfo) = 0;
  virtual vyx::Result<Bytes> GenerateCabinetUpgradeFile(const std::vector<std::string>& binPath,
                                                        const std::string& firmwareFilePath) = 0;
  virtual nerror::Result<Bytes> GenerateCabinetWidthBin(const std::string& cabinetWidth) = 0;
  virtual nerror::Result<Bytes> GenerateCoefficientDataBin(double coefficient, uint32_t addr) = 0;
  virtual nerror::Result<Bytes> GenerateCorrectionInfoBin(
      const std::vector<CorrectionSwitchInfo>& correctionSwitchInfo) = 0;
  virtual nerror::Result<Bytes> GenerateDefaultValueBin() = 0;
  virtual nerror::Result<std::vector<ConfigFile>> GenerateFilesInfo(const std::string& cabinetName) = 0;
  virtual nerror::Result<Bytes> GenerateFuncSwitchInfoBin(const FunctionSwitchInfo& functionSwitchInfo) = 0;
  virtual nerror::Result<Bytes> GenerateGammaBin(const std::vector<uint32_t>& gammaTable, uint32_t bit) = 0;
  virtual nerror::Result<Bytes> GenerateIndicatorEnableBin(bool indicatorEnable) = 0;
  virtual nerror::Result<Bytes> GenerateLowGrayCorrectionInfoBin(bool lowGraySwitchEnable) = 0;
  virtual nerror::Result<Bytes> GenerateLowThresholdBin(const ThresholdInfo& thresholdInfo) = 0;
  virtual nerror::Result<Bytes> GenerateLowThresholdDataBin(uint32_t gamma, uint32_t addr) = 0;
  virtual vyx::Error GenerateManifest(const VyxInfo& info, const std::string& filename) = 0;
  virtual vyx::Error GenerateManufacture(const std::vector<Manufacturer>& info, const std::string& filename) = 0;
  virtual nerror::Result<Bytes> GenerateModuleBaseInfoBin(const ModuleBaseInfo& moduleInfo, uint32_t baseAddr) = 0;
  virtual nerror::Result<Bytes> GenerateModuleColsWithinRvcardCapacityBin(
      const CabinetStructureInfo& cabinetStructureInfo) = 0;
  virtual nerror::Result<Bytes> GenerateModuleFlashInfoBin(const CabinetStructureInfo& cabinetStructureInfo) = 0;
  virtual nerror::Result<Bytes> GenerateModuleFlashTopoInfoBin(const std::vector<ModuleBaseInfo>& modelBaseInfo) = 0;
  virtual nerror::Result<Bytes> GenerateModuleRowsWithinRvcardCapacityBin(
      const CabinetStructureInfo& cabinetStructureInfo) = 0;
  virtual nerror::Result<Bytes> GenerateModuleStructureInfoBin(const ModuleBaseInfo& moduleInfo) = 0;
  virtual vyx::Error GenerateVyxFile(const std::vector<std::string>& cfgSelectPath,
                                     const std::vector<std::string>& firmwareSelectPath,
                                     const std::string& vyxSavePath) = 0;
  virtual vyx::Result<Bytes> GenerateVyxUpgradeFile(const std::string& cfgPath,
                                                    const std::string& firmwareFilePath) = 0;
  virtual nerror::Result<Bytes> GenerateVyxValidTagBin() = 0;
  virtual nerror::Result<Bytes> GenerateOptimizationLevelBin(uint8_t optimizationLevel) = 0;
  virtual nerror::Result<Bytes> GenerateOtpBin(int64_t uId, int64_t cmd, const IcData& data) = 0;
  virtual nerror::Result<Bytes> GeneratePonitTableInfoBin(const std::string& pointTable) = 0;
  virtual nerror::Result<std::vector<Bytes>> GenerateReadRegisterBin(const std::string& binContent) = 0;
  virtual nerror::Result<Bytes> GenerateRgbCodeInfoBin(const std::string& rgbCode) = 0;
  virtual nerror::Result<Bytes> GenerateThresholdCoefficientBin(const ThresholdInfo& thresholdInfo) = 0;
  virtual nerror::Result<Bytes> GenerateThresholdDataInfoBin(const ThresholdInfo& thresholdInfo) = 0;
  virtual nerror::Result<Bytes> GenerateThresholdInterValBin(const ThresholdInfo& thresholdInfo) = 0;
  virtual nerror::Result<Bytes> GenerateThresholdSwitchInfoBin(bool thresholdSwitchEnable) = 0;
  virtual nerror::Result<Bytes> GenerateWidthOrHeightBin(const std::string& size, uint32_t addr) = 0;
  virtual nerror::Result<Bytes> GenerateWriteInfoBin(const std::string& writeInfo) = 0;
  virtual nerror::Result<Bytes> GenerateWriteRegisterBin(const std::string& binContent) = 0;
  virtual nerror::Result<std::vector<VyxInfoForShow>> GetAllVyxInfo() = 0;
  virtual nerror::Result<CfgInfo> GetCfgInfo(const VyxBaseInfo& vyxParam, const CabinetFileParam& cfgParam) = 0;
  virtual nerror::Result<MultiModeInfo> GetModeInfo(const CabinetFileParam& cfgParam, uint8_t modeId) = 0;
  virtual std::vector<MultiModeInfo> GetModesInfoInCfg(const CabinetFileParam& cfgParam) = 0;
  virtual nerror::Result<double> GetVYXResidualStorageSpace() = 0;
  virtual nerror::Result<std::string> GetVyxFilePath(VyxFileType fileType) = 0;
  virtual vyx::Result<std::vector<RcfgxFileInfo>> GetRcfgxFileList(const std::vector<int64_t>& ids) = 0;
  virtual nerror::Result<std::vector<VirtualCabinetData>> GetVirtualCabinetList() = 0;
  virtual nerror::Result<VyxBaseInfoList> ImportVyxFiles(const std::map<std::string, Bytes>& files) = 0;
  virtual nerror::Result<std::vector<RcfgxFileInfo>> ImportRcfgxFile(
      const std::map<std::string, Bytes>& rcfgxFiles) = 0;
  // New packet name -> file bytes; the packets of a split that missed a
  // packet or a cfg, and those finished before a writer failure, come with
  // that error. What the sources unpack to and the new packets are taken of
  // the request's budget when one is given; past it the call fails with no
  // packets.
  virtual nerror::Result<std::map<std::string, Bytes>> PackVyxFiles(const PackVyxReq& packParam,
                                                                    const std::vector<Bytes>& vyxFileList,
                                                                    PackBudget* budget) = 0;
  nerror::Result<std::map<std::string, Bytes>> PackVyxFiles(const PackVyxReq& packParam,
                                                            const std::vector<Bytes>& vyxFileList) {
    return PackVyxFiles(packParam, vyxFileList, nullptr);
  }
  // The largest packet file packing reads: what one packet may unpack to.
  virtual uint64_t MaxPacketFileBytes() const = 0;
  virtual nerror::Result<Bytes> ReadModeData(int64_t vyxVersion, const CfgFileInfo& cfgFileInfo, uint8_t modeId,
                                             float currentFrame) = 0;
  virtual nerror::Result<Bytes> SaveCabinetConfigFile(const CabinetConfig& cabinetConfig) = 0;
  virtual nerror::Error SaveCfgFile(const CabinetFileInfo& cabinetFileInfo, const std::string& savePath) = 0;
  virtual nerror::Result<Bytes> SaveRcfgx2File(const CabinetFileInfo& cabinetFileInfo) = 0;
};

}  // namespace pylora::cabinetpacket

// Queries of stored cabinet configurations and their modes. They only read
// the packet lists and the mode archives, under the library's shared lock.
#include <mutex>

#include <fmt/format.h>

#include "cabinetpacket/internal/cabinetpacketmanager/context.h"
#include "cabinetpacket/internal/cabinetpacketmanager/vyx/mode_data.h"
#include "cabinetpacket/internal/cabinetpacketmanager/vyx/vyx_manager.h"
#include "cabinetpacket/internal/common/cfg_helpers.h"
#include "cabinetpacket/internal/common/zip_helper.h"
#include "common/util/file.h"

namespace pylora::cabinetpacket {

namespace {

// Records as log lines print them: {Field:value ...}, lists as [a b].
template <class T, class F>
std::string ListText(const std::vector<T>& list, F&& item) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ' ';
    out += item(list[i]);
  }
  return out + "]";
}

std::string RecordText(const CabinetFileParam& p) {
  return fmt::format("{{ManufacturerName:{} CabinetName:{} CardModel:{} Status:{} Version:{} Issue:{}}}",
                     p.ManufacturerName, p.CabinetName, p.CardModel, p.Status, p.Version, p.Issue);
}

std::string RecordText(const MultiModeInfo& m) {
  return fmt::format(
      "{{ModeId:{} ModeName:{} IsBrightnessOverDive:{} BrightnessCorrPre:{} BrightnessCorrAfter:{} "
      "BrightnessCorrCur:{}}}",
      m.ModeId, m.ModeName, m.IsBrightnessOverDive, m.BrightnessCorrPre, m.BrightnessCorrAfter, m.BrightnessCorrCur);
}

std::string RecordText(const CabinetConfigInfo& c) {
  return fmt::format(
      "{{FreVersionEnum:{} CabinetFileParam:{} Width:{} Height:{} PointInterval:{} MaxFrameRate:{} "
      "DefaultModeId:{} ModeInfo:{}}}",
      c.FreVersionEnum, RecordText(c.FileParam), c.Width, c.Height, c.PointInterval, c.MaxFrameRate, c.DefaultModeId,
      ListText(c.ModeInfo, [](const MultiModeInfo& m) { return RecordText(m); }));
}

std::string RecordText(const VyxBaseInfo& v) {
  return fmt::format("{{FormatVersion:{} PackName:{} CreatTime:{} CabinetConfigInfo:{}}}", v.FormatVersion,
                     v.PackName, v.CreatTime,
                     ListText(v.CabinetConfigInfos, [](const CabinetConfigInfo& c) { return RecordText(c); }));
}

std::string RecordText(const ModeFile& m) {
  static const std::vector<FrameRate> kNone;
  return fmt::format(
      "{{ModeName:{} ModeID:{} IsSelect:{} FrameRates:{} IsBrightnessOverDive:{} BrightnessCorrPre:{} "
      "BrightnessCorrAfter:{} BrightnessCorrCur:{}}}",
      m.ModeName, m.ModeID, m.IsSelect,
      ListText(m.FrameRates ? *m.FrameRates : kNone,
               [](const FrameRate& f) {
                 return fmt::format("{{FrameRateName:{} IsSelect:{}}}", f.FrameRateName, f.IsSelect);
               }),
      m.IsBrightnessOverDive, m.BrightnessCorrPre, m.BrightnessCorrAfter, m.BrightnessCorrCur);
}

std::string RecordText(const CfgFileInfo& c) {
  return fmt::format(
      "{{CabinetName:{} FreVersionEnum:{} Type:{} ModelID:{} DefaultBinPath:{} FirmwareFilePath:{} "
      "CardFunctionFilePath:{} ModeZipFilePath:{} ModeFileInfo:{}}}",
      c.CabinetName, c.FreVersionEnum, c.Type, c.ModelID, c.DefaultBinPath, c.FirmwareFilePath,
      c.CardFunctionFilePath, c.ModeZipFilePath,
      ListText(c.ModeFileInfo, [](const ModeFile& m) { return RecordText(m); }));
}

// The position of the first mode description of the id; -1 when none.
int getMultiModeIndex(vyx::ILogger& log, uint8_t modeId, const std::vector<ModeFile>& modeList) {
  for (size_t i = 0; i < modeList.size(); ++i) {
    if (modeList[i].ModeID == modeId) return static_cast<int>(i);
  }
  log.Debug("mode id:{} not exist", modeId);
  return -1;
}

}  // namespace

nerror::Result<CfgInfo> VYXManager::GetCfgInfo(const VyxBaseInfo& vyxParam, const CabinetFileParam& cfgParam) {
  std::shared_lock lock(listMu_);
  vyx::LoggerPtr log = Log();
  int vyxIndex = GetVyxIndexFromBaseInfoList(vyxBaseInfoList_, vyxParam.PackName, vyxParam.CreatTime);
  if (vyxIndex < 0) {
    nerror::Error err = nerror::OrvikErr(nerror::CfgFileNotExist, "vyx file not exit");
    log->Debug("err:{} , vyx Info:{} ", err.Text(), RecordText(vyxParam));
    return err;
  }
  const VyxBaseInfo& base = vyxBaseInfoList_[vyxIndex];
  const std::vector<CfgFileInfo>& cfgFiles = vyxFileInfoList_[vyxIndex].CfgFiles;
  int cfgIndex = GetCfgIndex(base.CabinetConfigInfos, cfgParam);
  // A file record list shorter than the configurations (an index edited
  // by hand) holds no files for this one either.
  if (cfgIndex < 0 || static_cast<size_t>(cfgIndex) >= cfgFiles.size()) {
    nerror::Error err = nerror::OrvikErr(nerror::CfgFileNotExist, "cfg file not exit");
    log->Error("err:{} , vyx Info:{} ", err.Text(), RecordText(cfgParam));
    return nerror::Result<CfgInfo>(CfgInfo{base, {}, {}}, err);
  }
  return CfgInfo{base, base.CabinetConfigInfos[cfgIndex], cfgFiles[cfgIndex]};
}

nerror::Result<bool> VYXManager::CheckCfgIsExist(const VyxBaseInfo& vyxParam, const CabinetFileParam& cfgParam) {
  return GetCfgInfo(vyxParam, cfgParam).ok();
}

nerror::Result<VyxBaseInfo> VYXManager::FindNewestVyx(const CabinetFileParam& cfg) {
  std::shared_lock lock(listMu_);
  vyx::LoggerPtr log = Log();
  std::vector<const VyxBaseInfo*> candidates;
  for (const VyxBaseInfo& base : vyxBaseInfoList_) {
    if (GetCfgIndex(base.CabinetConfigInfos, cfg) >= 0) candidates.push_back(&base);
  }
  if (candidates.empty()) {
    log->Debug("err:{}, cfgInfo:{}", "current cfg file not match", RecordText(cfg));
    return VyxBaseInfo{};
  }
  VyxBaseInfo best;
  int64_t bestTime = 0;
  for (const VyxBaseInfo* candidate : candidates) {
    int64_t newTime = 0;
    std::string error;
    if (!ParseInt64(candidate->CreatTime, &newTime, &error)) {
      log->Error("setCurrentVyx:{}", error);
      return nerror::Result<VyxBaseInfo>(best, nerror::OrvikErr(nerror::InternalErr, error));
    }
    log->Info("findNewestVyx newTime:{}", newTime);
    if (newTime > bestTime) {
      bestTime = newTime;
      best = *candidate;
    }
  }
  return best;
}

nerror::Result<MultiModeInfo> VYXManager::GetModeInfo(const CabinetFileParam& cfgParam, uint8_t modeId) {
  std::shared_lock lock(listMu_);
  vyx::LoggerPtr log = Log();
  MultiModeInfo found;
  bool any = false;
  for (const VyxBaseInfo& base : vyxBaseInfoList_) {
    int cfgIndex = GetCfgIndex(base.CabinetConfigInfos, cfgParam);
    if (cfgIndex < 0) continue;
    const std::vector<MultiModeInfo>& modes = base.CabinetConfigInfos[cfgIndex].ModeInfo;
    if (modeId == 0 || modeId > modes.size()) {
      log->Debug("GetModeInfo err, modeId:{}, modeLen:{}", modeId, modes.size());
      return nerror::Result<MultiModeInfo>(found, nerror::OrvikErr(nerror::InternalErr, "current mode id err"));
    }
    // By position: the ModeId of the entries is not what is asked for.
    found = modes[modeId - 1];
    any = true;
  }
  if (!any) {
    log->Debug("current modeId {} not in cfg {}", modeId, RecordText(cfgParam));
    return nerror::OrvikErr(nerror::InternalErr, "current modeId not in mode list");
  }
  return found;
}

std::vector<MultiModeInfo> VYXManager::GetModesInfoInCfg(const CabinetFileParam& cfgParam) {
  std::shared_lock lock(listMu_);
  for (const VyxBaseInfo& base : vyxBaseInfoList_) {
    int cfgIndex = GetCfgIndex(base.CabinetConfigInfos, cfgParam);
    if (cfgIndex >= 0) return base.CabinetConfigInfos[cfgIndex].ModeInfo;
  }
  return {};
}

nerror::Result<Bytes> VYXManager::ReadModeData(int64_t vyxVersion, const CfgFileInfo& cfgFileInfo, uint8_t modeId,
                                               float currentFrame) {
  // The archive lies in the library's folders, which a deletion removes.
  std::shared_lock lock(listMu_);
  vyx::LoggerPtr log = Log();
  int modeIndex = getMultiModeIndex(*log, modeId, cfgFileInfo.ModeFileInfo);
  if (modeIndex < 0) {
    log->Error("mode {} not in cfg {}", modeId, RecordText(cfgFileInfo));
    return nerror::OrvikErr(nerror::InternalErr, "mode not exist");
  }
  const ModeFile& mode = cfgFileInfo.ModeFileInfo[modeIndex];

  vyx::Result<std::string> archive = ReadWhole(cfgFileInfo.ModeZipFilePath);
  if (!archive.ok()) return nerror::OrvikErr(nerror::ReadFileFailed, archive.error().Text());
  ZipHelper zip(ctx_.Settings().limits);
  vyx::Result<std::map<std::string, std::string>> entries = zip.Uncompress(archive.value());
  if (!entries.ok()) return nerror::OrvikErr(nerror::ReadFileFailed, entries.error().Text());
  archive.value().clear();
  archive.value().shrink_to_fit();

  log->Info("modeName:{}", mode.ModeName);
  ModeDataFinder finder(*log, vyxVersion, cfgFileInfo.Type);
  nerror::Result<std::optional<std::string>> data = finder.Find(entries.value(), mode, currentFrame);
  if (!data.ok()) return data.error();
  if (!data.value() || data.value()->empty()) {
    log->Error("mode file data length is zero, modeFileInfo:{}", RecordText(mode));
    return nerror::OrvikErr(nerror::ReadError, "mode file not exist");
  }
  return std::move(*data.value());
}

}  // namespace pylora::cabinetpacket

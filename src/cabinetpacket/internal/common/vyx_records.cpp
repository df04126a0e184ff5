#include "cabinetpacket/internal/common/vyx_records.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <tuple>

#include <fmt/format.h>

#include "bootstrap/config/program_path.h"
#include "cabinetpacket/internal/common/file_helpers.h"
#include "common/json/json.h"

namespace pylora::cabinetpacket {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One or two digits, as the date form allows.
bool TakeNumber(std::string_view& s, int* out) {
  if (s.empty() || !IsDigit(s[0])) return false;
  size_t n = s.size() > 1 && IsDigit(s[1]) ? 2 : 1;
  *out = 0;
  for (size_t i = 0; i < n; ++i) *out = *out * 10 + (s[i] - '0');
  s.remove_prefix(n);
  return true;
}

bool TakeChar(std::string_view& s, char c) {
  if (s.empty() || s[0] != c) return false;
  s.remove_prefix(1);
  return true;
}

int DaysIn(int month, int year) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// The date's fields, or the reason it does not read.
struct DateFields {
  int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

std::string ParseV1Date(std::string_view date, DateFields* f) {
  constexpr std::string_view kLayout = "2006/1/2 15:4:5";
  std::string_view s = date;
  auto cannot = [&](std::string_view elem) {
    return fmt::format("parsing time \"{}\" as \"{}\": cannot parse \"{}\" as \"{}\"", date, kLayout, s, elem);
  };
  if (s.size() < 4 || !std::all_of(s.begin(), s.begin() + 4, IsDigit)) return cannot("2006");
  f->year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
  s.remove_prefix(4);
  if (!TakeChar(s, '/')) return cannot("/");
  if (!TakeNumber(s, &f->month)) return cannot("1");
  if (!TakeChar(s, '/')) return cannot("/");
  if (!TakeNumber(s, &f->day)) return cannot("2");
  if (!TakeChar(s, ' ')) return cannot(" ");
  while (!s.empty() && s[0] == ' ') s.remove_prefix(1);
  if (!TakeNumber(s, &f->hour)) return cannot("15");
  if (!TakeChar(s, ':')) return cannot(":");
  if (!TakeNumber(s, &f->minute)) return cannot("4");
  if (!TakeChar(s, ':')) return cannot(":");
  if (!TakeNumber(s, &f->second)) return cannot("5");
  if (!s.empty()) return fmt::format("parsing time \"{}\": extra text: \"{}\"", date, s);
  auto range = [&](std::string_view what) { return fmt::format("parsing time \"{}\": {} out of range", date, what); };
  if (f->month < 1 || f->month > 12) return range("month");
  if (f->day < 1 || f->day > DaysIn(f->month, f->year)) return range("day");
  if (f->hour > 23) return range("hour");
  if (f->minute > 59) return range("minute");
  if (f->second > 59) return range("second");
  return {};
}

}  // namespace

std::string_view FileExtension(std::string_view name) {
  for (size_t i = name.size(); i-- > 0;) {
    if (name[i] == '/' || name[i] == '\\') return {};
    if (name[i] == '.') return name.substr(i);
  }
  return {};
}

std::string DecodeEntryName(int64_t formatVersion, const std::string& name) {
  return formatVersion == FirstVyxVersion ? StrToGB18030(name) : name;
}

bool IsIncludeSpecialChar(vyx::ILogger& log, std::string_view name) {
  if (!name.empty() && name[0] == ' ') {
    log.Info("name first char is space");
    return true;
  }
  static constexpr std::string_view kSpecial("<>:\"/\\|?*\0", 10);
  if (name.find_first_of(kSpecial) != std::string_view::npos) {
    log.Info("name have special char, name:{}", name);
    return true;
  }
  return false;
}

std::string formatVYXV1Date(vyx::ILogger& log, std::string_view date) {
  DateFields f;
  std::string err = ParseV1Date(date, &f);
  if (!err.empty()) {
    log.Error("formatVYXV1Date:{}", err);
    f = DateFields{};
  }
  return fmt::format("{:04d}{:02d}{:02d}{:02d}{:02d}{:02d}", f.year, f.month, f.day, f.hour, f.minute, f.second);
}

std::optional<std::string> V1DateToCreationTime(std::string_view date) {
  DateFields f;
  if (!ParseV1Date(date, &f).empty()) return std::nullopt;
  return fmt::format("{:04d}{:02d}{:02d}{:02d}{:02d}{:02d}", f.year, f.month, f.day, f.hour, f.minute, f.second);
}

uint16_t ParseModuleID(vyx::ILogger& log, std::string_view text) {
  uint32_t value = 0;
  std::string_view failure;
  uint16_t kept = 0;
  if (text.empty()) failure = "invalid syntax";
  for (char c : text) {
    if (!failure.empty()) break;
    int digit = IsDigit(c) ? c - '0' : std::isxdigit(static_cast<unsigned char>(c)) ? (std::tolower(c) - 'a' + 10) : -1;
    if (digit < 0) {
      failure = "invalid syntax";
      kept = 0;
    } else if (value * 16 + static_cast<uint32_t>(digit) > 0xFFFF) {
      failure = "value out of range";
      kept = 0xFFFF;
    } else {
      value = value * 16 + static_cast<uint32_t>(digit);
    }
  }
  if (failure.empty()) return static_cast<uint16_t>(value);
  log.Warn("ParseUint ModuleID {} err:strconv.ParseUint: parsing \"{}\": {}", text, text, failure);
  return kept;
}

nerror::Result<CfgConfig> parseCfgConfig(vyx::ILogger& log, const std::map<std::string, std::string>& cfgFile,
                                         const ZipHelper& zip) {
  CfgConfig out;
  auto configJson = cfgFile.find("config.json");
  std::string_view configText = configJson == cfgFile.end() ? std::string_view() : configJson->second;
  if (vyx::Error err = json::Decode(configText, &out.config)) {
    return nerror::OrvikErr(nerror::AnalysisFailed, "Read cabinet config.json fail.", err.Text());
  }
  auto modeZip = cfgFile.find("Mode.zip");
  if (modeZip == cfgFile.end()) {
    log.Info("don't have mode file");
    return out;
  }
  vyx::Result<std::map<std::string, std::string>> modeFiles = zip.Uncompress(modeZip->second);
  if (!modeFiles.ok())
    return nerror::OrvikErr(nerror::AnalysisFailed, "unzip mode file fail.", modeFiles.error().Text());
  auto modeJson = modeFiles.value().find("config.json");
  std::string_view modeText = modeJson == modeFiles.value().end() ? std::string_view() : modeJson->second;
  if (vyx::Error err = json::Decode(modeText, &out.modes)) {
    return nerror::OrvikErr(nerror::AnalysisFailed, "Read mode config.json fail.", err.Text());
  }
  return out;
}

std::pair<uint8_t, std::vector<MultiModeInfo>> getMultiModeInfo(const ModeFileInfo& modeInfo) {
  uint8_t defaultModeId = 0;
  std::vector<MultiModeInfo> modes;
  for (const ModeFile& m : modeInfo.ModeFiles.value_or(std::vector<ModeFile>{})) {
    if (m.IsSelect) defaultModeId = m.ModeID;
    modes.push_back(MultiModeInfo{m.ModeID, m.ModeName, m.IsBrightnessOverDive, m.BrightnessCorrPre,
                                  m.BrightnessCorrAfter, m.BrightnessCorrCur});
  }
  return {defaultModeId, std::move(modes)};
}

std::map<std::string, std::string> makeFirmwareFileMap(const VyxInfo& vyxInfo) {
  std::map<std::string, std::string> out;
  for (const Cabinet& c : vyxInfo.Package.Cabinets.value_or(std::vector<Cabinet>{})) out[c.Name] = c.FirmwareFile;
  return out;
}

namespace {

std::string CreationTime(vyx::ILogger& log, const VyxInfo& vyxInfo) {
  const std::string& date = vyxInfo.Package.Desc.Date;
  return vyxInfo.FormatVersion == FirstVyxVersion ? formatVYXV1Date(log, date) : date;
}

}  // namespace

nerror::Result<VyxBaseInfo> GenerateBaseInfo(vyx::ILogger& log, const VyxInfo& vyxInfo,
                                             const std::vector<CabinetConfig>& cfgInfo,
                                             const ModeInfoMap& modeInfoMap) {
  const Description& desc = vyxInfo.Package.Desc;
  if (IsIncludeSpecialChar(log, desc.PackName)) {
    log.Error("vyx name {} non-standard", desc.PackName);
    return nerror::OrvikErr(nerror::NonStandardFileName, "vyx name non-standard");
  }
  VyxBaseInfo base;
  base.FormatVersion = vyxInfo.FormatVersion;
  base.PackName = desc.PackName;
  base.CreatTime = CreationTime(log, vyxInfo);
  for (const CabinetConfig& cfg : cfgInfo) {
    const BaseInfo& b = cfg.Base;
    CabinetConfigInfo info;
    info.FileParam.CabinetName = b.Name;
    if (IsIncludeSpecialChar(log, b.Name)) {
      log.Error("cfg name {} non-standard", b.Name);
      return nerror::OrvikErr(nerror::NonStandardFileName, "cfg name non-standard");
    }
    info.FileParam.ManufacturerName = b.Manufacture;
    info.FileParam.CardModel = b.CardModel;
    if (vyxInfo.FormatVersion == FirstVyxVersion) {
      info.FileParam.Status = desc.Status == "Test" ? "Testing" : desc.Status;
      info.FileParam.Version = desc.Version.value_or("") + ".0";
      info.FileParam.Issue = kOldVyxIssue;
    } else {
      info.FileParam.Status = b.Status;
      info.FileParam.Version = b.FirmwareVersion;
      info.FileParam.Issue = b.AmendmentNum;
    }
    const Dimension& dim = b.PhysicalProperties.Dimensions;
    info.Width = dim.Width;
    info.Height = dim.Height;
    info.PointInterval = dim.PointInterval;
    info.MaxFrameRate = b.MaxFrameRate;
    info.FreVersionEnum = b.FreVersionEnum;
    auto modes = modeInfoMap.find(b.Name);
    if (modes != modeInfoMap.end()) std::tie(info.DefaultModeId, info.ModeInfo) = getMultiModeInfo(modes->second);
    base.CabinetConfigInfos.push_back(std::move(info));
  }
  return base;
}

nerror::Result<VyxFileInfo> GenerateFileInfo(vyx::ILogger& log, const std::string& root, const VyxInfo& vyxInfo,
                                             const std::vector<CabinetConfig>& cfgInfo,
                                             const ModeInfoMap& modeInfoMap) {
  VyxFileInfo file;
  file.FormatVersion = vyxInfo.FormatVersion;
  file.PackName = vyxInfo.Package.Desc.PackName;
  file.CreatTime = CreationTime(log, vyxInfo);
  // Joined, the paths are cleaned: a name that climbs would point them at
  // the library root or at another packet, so each name is checked first.
  nerror::Result<std::string> saveName = PacketFolderName(file.PackName, file.CreatTime);
  if (!saveName.ok()) {
    log.Error("vyx name {} time {} non-standard", file.PackName, file.CreatTime);
    return saveName.error();
  }
  file.VyxFilePath = JoinPath({root, "origin", saveName.value() + ".vyx"});
  file.VyxDirPath = JoinPath({root, "unpack", saveName.value()});
  // A file named in the manifest or a configuration lies inside its folder;
  // an empty name names none.
  auto inside = [](const std::string& name) { return name.empty() ? nerror::Error() : CheckPathPart(name); };
  std::map<std::string, std::string> firmware = makeFirmwareFileMap(vyxInfo);
  for (const CabinetConfig& cfg : cfgInfo) {
    const BaseInfo& b = cfg.Base;
    CfgFileInfo info;
    info.CabinetName = b.Name;
    info.FreVersionEnum = b.FreVersionEnum;
    info.Type = b.Type;
    std::string cabinetDir = JoinPath({file.VyxDirPath, b.Name + "_"});
    auto fw = firmware.find(b.Name);
    std::string firmwareFile = fw == firmware.end() ? std::string() : fw->second;
    if (nerror::Error e = inside(firmwareFile)) return e;
    info.FirmwareFilePath = JoinPath({file.VyxDirPath, firmwareFile});
    info.ModelID = ParseModuleID(log, b.ModuleID);
    std::string iniFile = firmwareFile;
    for (size_t pos = iniFile.find(".zip"); pos != std::string::npos; pos = iniFile.find(".zip", pos + 4)) {
      iniFile.replace(pos, 4, ".ini");
    }
    if (nerror::Error e = inside(iniFile)) return e;
    info.CardFunctionFilePath = JoinPath({file.VyxDirPath, iniFile});
    const std::vector<ConfigFile> files = cfg.ConfigFiles.value_or(std::vector<ConfigFile>{});
    if (files.size() < 2) {
      log.Error("cfg config.json format err, don't have default bin file");
      return nerror::OrvikErr(nerror::InvalidParam, "cfg config.json format err");
    }
    if (nerror::Error e = inside(files[1].FileName)) return e;
    info.DefaultBinPath = JoinPath({cabinetDir, files[1].FileName});
    auto modes = modeInfoMap.find(b.Name);
    if (modes != modeInfoMap.end()) {
      if (files.size() < kCfgJsonFileNumber) {
        log.Error("cfg config.json format err, don't have mode description");
        return nerror::OrvikErr(nerror::InvalidParam, "cfg config.json format err");
      }
      if (nerror::Error e = inside(files[2].FileName)) return e;
      info.ModeZipFilePath = JoinPath({cabinetDir, files[2].FileName});
      info.ModeFileInfo = modes->second.ModeFiles.value_or(std::vector<ModeFile>{});
    }
    file.CfgFiles.push_back(std::move(info));
  }
  return file;
}

}  // namespace pylora::cabinetpacket

#include "cabinetpacket/internal/cabinetpacketmanager/vyx/mode_data.h"

#include <cmath>
#include <string_view>

#include "cabinetpacket/internal/common/cfg_helpers.h"
#include "cabinetpacket/internal/common/vyx_records.h"

namespace pylora::cabinetpacket {

namespace {

std::string_view TrimSuffix(std::string_view s, std::string_view suffix) {
  if (s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix) s.remove_suffix(suffix.size());
  return s;
}

std::vector<std::string_view> SplitAll(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) break;
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(s.substr(start));
  return parts;
}

}  // namespace

nerror::Result<std::string> SelectFrameName(vyx::ILogger& log, const std::vector<FrameRate>& frameRates,
                                            float currentFrame) {
  std::string targetName = "60";
  float target = 60;
  for (const FrameRate& frameRate : frameRates) {
    double rate = 0;
    std::string error;
    if (!ParseFloat64(frameRate.FrameRateName, &rate, &error)) {
      log.Error("readModeBinDataV1or2 ParseFloat err:{}", error);
      return nerror::OrvikErr(nerror::InternalErr, error);
    }
    // The distances are taken as peers take them: the candidate's in 64
    // bits, the current target's in 32 bits, then widened.
    double d1 = std::fabs(rate - static_cast<double>(currentFrame));
    float targetDiff = target - currentFrame;
    double d2 = static_cast<double>(std::fabs(targetDiff));
    if (d1 < d2 || (d1 == d2 && rate < static_cast<double>(target))) {
      targetName = frameRate.FrameRateName;
      target = static_cast<float>(rate);
    }
  }
  return targetName;
}

ModeDataFinder::ModeDataFinder(vyx::ILogger& log, int64_t vyxVersion, const std::string& cardType)
    : log_(log), vyxVersion_(vyxVersion), ext_(cardType == "WZ" ? ".tlvBin" : ".bin") {}

std::string ModeDataFinder::Decode(const std::string& name) const { return DecodeEntryName(vyxVersion_, name); }

nerror::Result<std::optional<std::string>> ModeDataFinder::Find(const Entries& entries, const ModeFile& mode,
                                                                float currentFrame) const {
  if (mode.FrameRates && !mode.FrameRates->empty()) return readModeBinDataV1or2(entries, mode, currentFrame);
  return readModeBinDataV3(entries, mode.ModeName);
}

std::optional<std::string> ModeDataFinder::readModeBinDataV3(const Entries& entries,
                                                             const std::string& modeName) const {
  std::optional<std::string> data;
  for (const auto& [stored, bytes] : entries) {
    std::string name = Decode(stored);
    if (TrimSuffix(name, ext_) == modeName) {
      log_.Info("find mode file, fileName:{}", name);
      data = bytes;
    }
  }
  return data;
}

nerror::Result<std::optional<std::string>> ModeDataFinder::readModeBinDataV1or2(const Entries& entries,
                                                                                const ModeFile& mode,
                                                                                float currentFrame) const {
  static const std::vector<FrameRate> kNone;
  nerror::Result<std::string> target = SelectFrameName(log_, mode.FrameRates ? *mode.FrameRates : kNone, currentFrame);
  if (!target.ok()) return target.error();
  const std::string& targetName = target.value();
  log_.Info("targetFrameName:{}", targetName);
  std::optional<std::string> data;
  for (const auto& [stored, bytes] : entries) {
    log_.Debug("readModeBinDataV1or2 fileName:{}", stored);
    // Decoded before the split: a GB18030 character may hold the byte of "\".
    std::string name = Decode(stored);
    std::vector<std::string_view> parts = SplitAll(name, '\\');
    if (parts.size() != 2) continue;
    log_.Debug("readModeBinDataV1or2 fileDir:{}, name:{}", parts[0], parts[1]);
    if (parts[0] == mode.ModeName && TrimSuffix(parts[1], ext_) == targetName) {
      log_.Info("find mode file, fileName:{}", name);
      data = bytes;
    }
  }
  return data;
}

}  // namespace pylora::cabinetpacket

// The lookup of a mode's data file among the entries of its mode archive
// ("Mode.zip"): by mode name alone, or by mode name and the frame rate
// nearest to the current one. A plain class over entries already unpacked.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cabinetpacket/api/model/nerror/nerror.h"
#include "cabinetpacket/api/model/vyx_info.h"
#include "vyxcbb/vyxapi/logger.h"

namespace pylora::cabinetpacket {

// The frame rate chosen for currentFrame: "60" (rate 60) to start with; a
// listed rate nearer to currentFrame, or as near and lower, replaces it.
// A name that is no decimal number fails with InternalErr and its reading
// error.
nerror::Result<std::string> SelectFrameName(vyx::ILogger& log, const std::vector<FrameRate>& frameRates,
                                             float currentFrame);

class ModeDataFinder {
 public:
  using Entries = std::map<std::string, std::string>;

  // vyxVersion: the packet's format (format 1 names are GB18030); cardType:
  // the configuration's card type ("WZ" files end in ".tlvBin").
  ModeDataFinder(vyx::ILogger& log, int64_t vyxVersion, const std::string& cardType);

  const std::string& Extension() const { return ext_; }

  // The whole lookup of the mode's data; none when no entry matches.
  nerror::Result<std::optional<std::string>> Find(const Entries& entries, const ModeFile& mode,
                                                  float currentFrame) const;

  // The entry named after the mode and the extension (the last match).
  std::optional<std::string> readModeBinDataV3(const Entries& entries, const std::string& modeName) const;
  // The entry "<mode>\<frame rate><extension>" of the chosen frame rate.
  nerror::Result<std::optional<std::string>> readModeBinDataV1or2(const Entries& entries, const ModeFile& mode,
                                                                  float currentFrame) const;

 private:
  std::string Decode(const std::string& name) const;

  vyx::ILogger& log_;
  int64_t vyxVersion_;
  std::string ext_;
};

}  // namespace pylora::cabinetpacket

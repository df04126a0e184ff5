// Generation of new vyx packets from loose ".cfg" files and firmware images,
// and of plain upgrade archives for one cabinet type. A plain class: the
// manager gives it the settings, its logger and the working folder, and
// keeps two generations from overlapping there (fixed names are shared).
#pragma once

#include <string>
#include <vector>

#include "cabinetpacket/api/model/vyx_info.h"
#include "cabinetpacket/internal/common/packet_settings.h"
#include "vyxcbb/vyxapi/error.h"
#include "vyxcbb/vyxapi/logger.h"

namespace pylora::cabinetpacket {

// The manifest as written: the files list rebuilt from the cabinets, their
// manufacturer fields and the factory name set from the description (with
// no cabinet all as given); indented by two blanks, one final line break.
// "firmwareFile too short: <name>" for a firmware file of fewer than five
// characters.
vyx::Result<std::string> ManifestText(VyxInfo info);

class PacketGenerator {
 public:
  // workDir: the working folder, where relative paths are resolved;
  // tempRoot: where the upgrade operations make their temporary folders
  // (empty: the system's temporary folder).
  PacketGenerator(const PacketSettings& settings, vyx::ILogger& log, std::string workDir, std::string tempRoot = {});

  vyx::Error GenerateManifest(const VyxInfo& info, const std::string& filename) const;
  vyx::Error GenerateManufacture(const std::vector<Manufacturer>& info, const std::string& filename) const;
  vyx::Error GenerateVyxFile(const std::vector<std::string>& cfgSelectPath,
                             const std::vector<std::string>& firmwareSelectPath, const std::string& vyxSavePath) const;
  vyx::Result<std::string> GenerateVyxUpgradeFile(const std::string& cfgPath,
                                                  const std::string& firmwareFilePath) const;
  vyx::Result<std::string> GenerateCabinetUpgradeFile(const std::vector<std::string>& binPath,
                                                      const std::string& firmwareFilePath) const;

 private:
  std::string Resolve(const std::string& path) const;

  const PacketSettings& settings_;
  vyx::ILogger& log_;
  std::string workDir_;
  std::string tempRoot_;
};

}  // namespace pylora::cabinetpacket

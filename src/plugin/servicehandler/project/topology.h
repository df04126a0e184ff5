// The cabinet topology of a screen from what its devices answer: a first pass
// finds the screen's bounding box over all cabinets, a second pass lists
// each device's canvases with the cabinets matched to the device's cabinet
// flags, placed relative to the screen's origin.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/model/correction/topology.h"
#include "plugin/servicehandler/project/project_api.h"
#include "vyxcbb/vyxapi/error.h"
#include "vyxcbb/vyxapi/logger.h"

namespace pylora::project {

struct TopologySources {
  // The device's screens with their cabinets, with the page-correction switch.
  std::function<vyx::Result<model::ScreensInfo>(const std::string& deviceKey, model::CabinetInfoType pageCorrection)>
      screens;
  // The device's cabinet flags.
  std::function<vyx::Result<std::vector<correction::JSONCabinetFlag>>(const std::string& deviceKey)> flags;
};

enum class TopologyKind {
  kCabinets,    // ScreenTopologyCabinets: page correction off, size 0 by 0
  kSortedRect,  // SortScreenCanvasRect: page correction on, the bounding size
};

// The topology of screen S carried by the devices `deviceKeys` (in order).
// Never fails: failed reads drop what they would have given.
correction::ScreenInfos BuildScreenTopology(const std::string& screenId, const std::vector<std::string>& deviceKeys,
                                            TopologyKind kind, const TopologySources& sources, vyx::ILogger& log);

}  // namespace pylora::project

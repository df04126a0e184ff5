// What other services use of the project index (object
// "servicehandler.project"): the index records, the events that change the
// index and the IProject queries.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "common/model/correction/topology.h"
#include "tandrel/common/device.h"
#include "tandrel/common/list.h"
#include "tandrel/common/report.h"
#include "tandrel/common/screen.h"
#include "vyxcbb/vyxapi/error.h"

namespace pylora {

inline constexpr const char* kProjectPluginId = "go.pylora.servicehandler.project";
inline constexpr const char* kProjectComponentId = "go.pylora.servicehandler.project.project";
inline constexpr const char* kProjectObject = "servicehandler.project";

// Events that make the index read a device again (data: the device key as
// text) or take a new hierarchy from a report.
inline constexpr uint32_t EventImportProjectDoc = 20006;
inline constexpr uint32_t EventBackupDocChange = 20007;
inline constexpr uint32_t EventHierarchyUpdate = 20008;
inline constexpr uint32_t EventHierarchyChange = 20009;     // data: model::HierarchyChange
inline constexpr uint32_t EventScreenDeleteChange = 20010;  // data: model::ScreenDeleteChange

// Command 105: data PresetNameInfo (preset.h).
inline constexpr uint32_t CmdCodeUpdatePresetName = 105;

// The group under which screens without a group are filed.
inline constexpr const char* kInvalidScreenGroupID = "invalidScreenGroupID";

namespace model {

// Switches of the screens read: with or without cabinets, and the device's
// page-correction switch (0 or 1, passed on as it is).
using CabinetInfoType = uint8_t;
inline constexpr CabinetInfoType NeedCabinetInfo = 0, NoNeedCabinetInfo = 1;

// One screen of an index entry.
struct ScreenInfo {
  std::string ScreenID;
  std::string ScreenGroupID;  // as the device reports it, possibly empty
  std::vector<uint16_t> CanvasList;
  bool operator==(const ScreenInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("ScreenID", &ScreenInfo::ScreenID),
                        json::Field("ScreenGroupID", &ScreenInfo::ScreenGroupID),
                        json::Field("CanvasList", &ScreenInfo::CanvasList));
  }
};

// The index entry of one online device.
struct DeviceInfo {
  std::string ProjectID;
  std::string DeviceName;
  std::string DeviceCustomName;
  uint32_t DeviceModuleID = 0;
  std::string DeviceSN;
  std::vector<std::string> ScreenGroupIDList;
  std::vector<ScreenInfo> ScreenList;
  bool operator==(const DeviceInfo&) const = default;
  static constexpr auto JsonFields() {
    using D = DeviceInfo;
    return json::Fields(json::Field("ProjectID", &D::ProjectID), json::Field("DeviceName", &D::DeviceName),
                        json::Field("DeviceCustomName", &D::DeviceCustomName),
                        json::Field("DeviceModuleID", &D::DeviceModuleID), json::Field("DeviceSN", &D::DeviceSN),
                        json::Field("ScreenGroupIDList", &D::ScreenGroupIDList),
                        json::Field("ScreenList", &D::ScreenList));
  }
};

// What a device answers to the screens read.
struct ScreensInfo {
  tandrel::List<tandrel::screen::Screen> Screens;
  tandrel::List<tandrel::screen::TScreenGroup> ScreenGroups;
  bool operator==(const ScreensInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("screens", &ScreensInfo::Screens),
                        json::Field("screenGroups", &ScreensInfo::ScreenGroups));
  }
};

// The derived part of the index.
struct ProjectInfo {
  // project id -> screen-group id -> screen ids (one per device carrying it)
  std::map<std::string, std::map<std::string, std::vector<std::string>>> ProjectMap;
  // screen id -> keys of the devices carrying it
  std::map<std::string, std::vector<std::string>> ScreenMap;
  bool operator==(const ProjectInfo&) const = default;
};

// Data of event 20009.
struct HierarchyChange {
  std::string DeviceKey;
  tandrel::report::HierarchyChangeMsg HierarchyChangeMsg;
  bool operator==(const HierarchyChange&) const = default;
};

// Data of event 20010.
struct ScreenDeleteChange {
  std::string DeviceKey;
  tandrel::report::ScreenDeleteChangeMsg ScreenDeleteChangeMsg;
  bool operator==(const ScreenDeleteChange&) const = default;
};

}  // namespace model

// The project index. Every operation may be called from any task; the
// queries answer from memory, except GetDeviceInfo, GetScreenInfo and the two
// topology operations, which ask the devices on every call.
class IProject {
 public:
  virtual ~IProject() = default;

  // The device's information read from the device; on failure an empty
  // record and coded error 3.
  virtual vyx::Result<tandrel::device::DeviceInfo> GetDeviceInfo(const std::string& deviceKey) = 0;
  // A copy of the device's index entry; none when it has no entry.
  virtual std::optional<model::DeviceInfo> GetDeviceInfoFromMap(const std::string& deviceKey) = 0;
  // The keys of the devices carrying the screen; empty for an unknown screen.
  virtual std::vector<std::string> GetDeviceListInScreen(const std::string& screenId) = 0;
  // The key of the screen's device with the byte-wise lowest serial number
  // (the first listed among equals); empty for a screen without devices.
  // The error is always empty.
  virtual vyx::Result<std::string> GetMinSnDeviceDeviceInScreen(const std::string& screenId) = 0;
  // The device's screens read from the device; on failure an empty record
  // and coded error 3.
  virtual vyx::Result<model::ScreensInfo> GetScreenInfo(const std::string& deviceKey, model::CabinetInfoType cabinets,
                                                        model::CabinetInfoType pageCorrection) = 0;
  // The project's screen ids, group after group, once per carrying device.
  virtual std::vector<std::string> GetScreenListInProject(const std::string& projectId) = 0;
  // Screen id -> device keys, a copy.
  virtual std::map<std::string, std::vector<std::string>> GetScreenMap() = 0;
  // Writes the project document of the project as a zip archive at path.
  virtual vyx::Error SaveProjectDocData(const std::string& path, const std::string& projectId) = 0;
  // The screen's cabinet topology; size 0 by 0.
  virtual correction::ScreenInfos ScreenTopologyCabinets(const std::string& screenId) = 0;
  // The same with page correction on, and the screen's bounding size.
  virtual correction::ScreenInfos SortScreenCanvasRect(const std::string& screenId) = 0;
  // Takes over from the project document at path the alarm-mail settings of
  // the screens that the listed devices carry.
  virtual vyx::Error UpdateProjectDocData(const std::string& path, const std::vector<std::string>& deviceKeys,
                                          bool onlineMode) = 0;
};

}  // namespace pylora

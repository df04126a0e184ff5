// The project document: a zip archive holding one entry "projectDocData.json"
// with the alarm-mail settings of all screens and one project's screens with
// the devices that carry them. Building, reading and the import rule, free
// of the framework.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.h"
#include "common/model/email_config.h"
#include "common/util/copy.h"
#include "plugin/servicehandler/project/project_api.h"
#include "tandrel/common/device.h"
#include "vyxcbb/vyxapi/error.h"
#include "vyxcbb/vyxapi/logger.h"

namespace pylora::project {

inline constexpr const char* kProjectDocEntry = "projectDocData.json";
// Largest uncompressed document read from an archive, by default.
inline constexpr uint64_t kDefaultProjectDocMaxSize = uint64_t{64} << 20;

struct ScreenProjectDeviceInfo {
  std::string DeviceKey;
  bool operator==(const ScreenProjectDeviceInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("DeviceKey", &ScreenProjectDeviceInfo::DeviceKey));
  }
};

struct ScreenProjectInfo {
  std::string ScreenID;
  std::vector<ScreenProjectDeviceInfo> ScreenProjectDeviceInfos;
  bool operator==(const ScreenProjectInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("screenID", &ScreenProjectInfo::ScreenID),
                        json::Field("screenProjectDeviceInfos", &ScreenProjectInfo::ScreenProjectDeviceInfos));
  }
};

struct ProjectDocDataInfo {
  std::string ProjectID;
  std::optional<std::vector<ScreenProjectInfo>> ScreenProjectInfos;  // none: null
  tandrel::device::EDeviceWorkMode DeviceWorkMode = tandrel::device::EDeviceWorkModeOnline;
  bool operator==(const ProjectDocDataInfo&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("projectID", &ProjectDocDataInfo::ProjectID),
                        json::Field("screenProjectInfos", &ProjectDocDataInfo::ScreenProjectInfos),
                        json::Field("deviceWorkMode", &ProjectDocDataInfo::DeviceWorkMode));
  }
};

struct ProjectDocData {
  model::EmailAlarmConfig EmailConfig;
  ProjectDocDataInfo ProjectData;
  bool operator==(const ProjectDocData&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("emailConfig", &ProjectDocData::EmailConfig),
                        json::Field("projectData", &ProjectDocData::ProjectData));
  }
};

// The project part of a document: the screens of the project's groups in
// the derived index, each with the devices carrying it. `deviceTable` is the
// data center's answer for the device table (a KeyMap of model::Device); the
// last listed device found there gives the work mode. An unknown project or
// an unreadable device table gives an empty part.
ProjectDocDataInfo CollectScreensAndDevices(const std::string& projectId, const model::ProjectInfo& index,
                                            const vyx::Result<Value>& deviceTable, vyx::ILogger& log);

// The archive bytes: one deflated entry "projectDocData.json" holding the
// compact JSON of the document. Failures carry the export's texts.
vyx::Result<std::string> BuildProjectDocArchive(const ProjectDocData& doc);

// What reading an archive gave: the document (empty when nothing could be
// decoded) or, for an entry beyond the size limit, the refusal.
struct ProjectDocRead {
  ProjectDocData doc;
  vyx::Error refused;
};

// Reads every entry named exactly "projectDocData.json", in archive order,
// each decoded over the earlier; the first entry that cannot be opened, read
// or decoded is logged and ends the reading, keeping what was decoded. The
// bytes read from such entries together may not pass maxSize.
ProjectDocRead ReadProjectDocArchive(const std::string& path, uint64_t maxSize, vyx::ILogger& log);
// The same over archive bytes in memory.
ProjectDocRead ReadProjectDocArchiveBytes(std::string_view archive, uint64_t maxSize, vyx::ILogger& log);

// The screen ids of the document's screens carried by the given devices:
// once per (screen entry, device, matching key).
std::vector<std::string> NeedUpdateScreenList(const ProjectDocDataInfo& project,
                                              const std::vector<std::string>& deviceKeys);

// Files into `working` the document's settings of the listed screens that
// have an entry: enable, interval, count limit and custom-time flag over the
// current record of the plain screen id (recipients kept), under the screen
// id, or the screen id followed by "s" when the document's work mode is not
// the current one. The plain screen id's own record stays as it was.
void MergeProjectDocSettings(model::EmailAlarmConfig* working, const ProjectDocData& doc,
                             const std::vector<std::string>& screenIds, bool onlineMode);

}  // namespace pylora::project

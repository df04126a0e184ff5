// The project calls of a simulated device, answered as a real device answers
// them: its project ("/api/v1/device/project/info"), its screen groups and
// screens with their canvases ("/api/v1/screen") and its whole device
// information record ("/api/v1/device/hw"), every member a device sends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/devicesim/sim_device.h"

namespace devicesim {

inline constexpr const char* kProjectInfoPath = "/api/v1/device/project/info";
inline constexpr const char* kScreensPath = "/api/v1/screen";
inline constexpr const char* kDeviceInfoPath = "/api/v1/device/hw";

// What a device holds of its project.
struct ProjectLayout {
  struct Group {
    std::string id;
    std::string name;
  };
  struct Screen {
    std::string id;
    std::string name;
    std::string groupID;
    std::vector<uint16_t> canvases;
  };
  std::string projectID;
  std::string projectName;
  int64_t projectOrdinal = 0;
  std::vector<Group> groups;
  std::vector<Screen> screens;
};

// A device of a site with one project of two screen groups: it carries two
// screens, one in each group, with two canvases each. Devices given the same
// `screenSet` (from 1) carry the same screens, as the controllers of one
// large screen do.
ProjectLayout SiteProject(int screenSet);

// Scripts the three calls on `device` for `project`; the device information
// is that of the identity ServeDiscovery set, with the device's address.
void ServeProject(SimDevice& device, const ProjectLayout& project);

}  // namespace devicesim

// The rules of the project index, free of the framework: an entry from the
// three device reads or from a hierarchy report, the derived maps from all
// entries, and the lowest-serial choice.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "plugin/servicehandler/project/project_api.h"
#include "tandrel/common/device.h"
#include "tandrel/common/report.h"
#include "vyxcbb/vyxapi/logger.h"

namespace pylora::project {

// Device key -> index entry.
using DeviceEntries = std::map<std::string, model::DeviceInfo>;

// The entry of a device from its project information, screens and device
// information.
model::DeviceInfo BuildDeviceEntry(const tandrel::device::ProjectInfo& project, const model::ScreensInfo& screens,
                                   const tandrel::device::DeviceInfo& device);

// A new entry from an existing one and a hierarchy report: the device's
// names, model and serial stay; grouped screens first, then the ungrouped
// ones under kInvalidScreenGroupID.
model::DeviceInfo EntryFromHierarchy(const model::DeviceInfo& old, const tandrel::report::HierarchyChangeMsg& report);

// The derived maps. Lists of one group and of one screen are concatenated
// over the devices in key order; each device keeps its own order.
model::ProjectInfo BuildProjectInfo(const DeviceEntries& entries, vyx::ILogger& log);

// Among the listed devices, the key of the one with the byte-wise lowest
// serial number; the first listed wins among equals. Devices without an
// entry are logged and passed over, except the first, which stands with an
// empty serial. Empty for an empty list.
std::string LowestSerialDevice(const std::vector<std::string>& keys, const DeviceEntries& entries, vyx::ILogger& log);

}  // namespace pylora::project

// The rules of the project index, free of the framework: an entry from the
// three device reads or from a hierarchy report, the derived maps from all
// entries, the index that keeps them up to date entry by entry, and the
// lowest-serial choice.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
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

// The entries with their derived maps, which a change of one entry updates
// by that entry's own screens: the queries answer what BuildProjectInfo of
// all entries gives. Not locked: its owner guards it.
class ProjectIndex {
 public:
  // Files the entry under the key, replacing any earlier one whole.
  void Put(const std::string& key, model::DeviceInfo entry, vyx::ILogger& log);
  // Drops the key's entry; false when it had none.
  bool Remove(const std::string& key, vyx::ILogger& log);

  const DeviceEntries& Entries() const { return entries_; }
  const model::DeviceInfo* Find(const std::string& key) const;
  // The keys of the devices carrying the screen; none for an unknown screen.
  std::optional<std::vector<std::string>> DevicesOfScreen(const std::string& screenId) const;
  // The project's screen ids, group after group; none for an unknown project.
  std::optional<std::vector<std::string>> ScreensOfProject(const std::string& projectId) const;
  std::map<std::string, std::vector<std::string>> ScreenMap() const;
  // Both derived maps, as BuildProjectInfo(Entries()) gives them.
  model::ProjectInfo Derived() const;

  // Entries and their screens walked to keep the derived maps, since made.
  uint64_t EntriesVisited() const { return entriesVisited_; }
  uint64_t ScreensVisited() const { return screensVisited_; }

 private:
  // Adds or takes away what the entry of `key` puts into the derived maps.
  void File(const std::string& key, const model::DeviceInfo& entry);
  void Unfile(const std::string& key, const model::DeviceInfo& entry);
  // The debug lines of a change, made of the changed entry alone (filed, or
  // taken away) so that they cost no more than the change.
  static void LogChange(const std::string& key, const model::DeviceInfo& entry, bool filed, vyx::ILogger& log);

  // Per group, each device's screens in that group in the device's order;
  // the map's key order is the order the lists are concatenated in.
  using GroupDevices = std::map<std::string, std::map<std::string, std::vector<std::string>>>;
  struct Project {
    size_t devices = 0;  // the project stands while one of its devices does
    GroupDevices groups;
  };

  DeviceEntries entries_;
  std::map<std::string, Project> projects_;
  // Screen id -> device key -> how many of the device's screens carry the id.
  std::map<std::string, std::map<std::string, uint32_t>> screens_;
  uint64_t entriesVisited_ = 0;
  uint64_t screensVisited_ = 0;
};

}  // namespace pylora::project

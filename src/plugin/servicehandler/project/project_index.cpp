#include "plugin/servicehandler/project/project_index.h"

#include <utility>

#include "common/model/text_form.h"

namespace pylora::project {

namespace {

const std::string& GroupOf(const model::ScreenInfo& screen) {
  static const std::string kInvalid(kInvalidScreenGroupID);
  return screen.ScreenGroupID.empty() ? kInvalid : screen.ScreenGroupID;
}

// One group's screen list: the devices' lists in key order.
std::vector<std::string> Concat(const std::map<std::string, std::vector<std::string>>& byDevice) {
  std::vector<std::string> out;
  for (const auto& [key, screens] : byDevice) out.insert(out.end(), screens.begin(), screens.end());
  return out;
}

std::vector<std::string> Repeat(const std::map<std::string, uint32_t>& keys) {
  std::vector<std::string> out;
  for (const auto& [key, times] : keys) out.insert(out.end(), times, key);
  return out;
}

}  // namespace

model::DeviceInfo BuildDeviceEntry(const tandrel::device::ProjectInfo& project, const model::ScreensInfo& screens,
                                   const tandrel::device::DeviceInfo& device) {
  model::DeviceInfo entry;
  entry.ProjectID = project.ProjectID;
  entry.DeviceName = device.Name;
  entry.DeviceCustomName = device.CustomName;
  entry.DeviceModuleID = device.ModelID;
  entry.DeviceSN = device.Sn;
  for (const auto& group : tandrel::Items(screens.ScreenGroups)) entry.ScreenGroupIDList.push_back(group.ID);
  for (const auto& screen : tandrel::Items(screens.Screens)) {
    model::ScreenInfo info{screen.ScreenID, screen.ScreenGroupID, {}};
    for (const auto& canvas : tandrel::Items(screen.Canvases)) info.CanvasList.push_back(canvas.CanvasID);
    entry.ScreenList.push_back(std::move(info));
  }
  return entry;
}

model::DeviceInfo EntryFromHierarchy(const model::DeviceInfo& old, const tandrel::report::HierarchyChangeMsg& report) {
  model::DeviceInfo entry;
  entry.ProjectID = report.ProjectID;
  entry.DeviceName = old.DeviceName;
  entry.DeviceCustomName = old.DeviceCustomName;
  entry.DeviceModuleID = old.DeviceModuleID;
  entry.DeviceSN = old.DeviceSN;
  auto canvases = [](const tandrel::screen::TScreenCanvases& screen) {
    auto ids = tandrel::Items(screen.CanvasIDs);
    return std::vector<uint16_t>(ids.begin(), ids.end());
  };
  for (const auto& group : tandrel::Items(report.ScreenGroups)) {
    entry.ScreenGroupIDList.push_back(group.ID);
    for (const auto& screen : tandrel::Items(group.Screens)) {
      entry.ScreenList.push_back({screen.ID, group.ID, canvases(screen)});
    }
  }
  for (const auto& screen : tandrel::Items(report.Screens)) {
    entry.ScreenList.push_back({screen.ID, kInvalidScreenGroupID, canvases(screen)});
  }
  return entry;
}

model::ProjectInfo BuildProjectInfo(const DeviceEntries& entries, vyx::ILogger& log) {
  model::ProjectInfo info;
  for (const auto& [key, entry] : entries) {
    const bool debug = log.Enabled(vyx::Level::Debug);
    if (debug) {
      log.Debug("updateProjectInfo deviceKey:{} ", key);
      log.Debug("updateProjectInfo deviceInfo:{}", ToText(entry));
    }

    auto& groups = info.ProjectMap[entry.ProjectID];
    for (const auto& screen : entry.ScreenList) {
      const std::string& group =
          screen.ScreenGroupID.empty() ? std::string(kInvalidScreenGroupID) : screen.ScreenGroupID;
      groups[group].push_back(screen.ScreenID);
    }
    if (debug) {
      log.Debug("updateProjectInfo ProjectMap projectID:{}  value is:", entry.ProjectID);
      for (const auto& [group, screens] : groups) {
        log.Debug("printfIMap key is:[{}]  value is [{}] ", group, ToText(screens));
      }
    }

    for (const auto& screen : entry.ScreenList) info.ScreenMap[screen.ScreenID].push_back(key);
  }
  if (log.Enabled(vyx::Level::Debug)) {
    for (const auto& [screen, keys] : info.ScreenMap) {
      log.Debug("printfIMap key is:[{}]  value is [{}] ", screen, ToText(keys));
    }
  }
  return info;
}

std::string LowestSerialDevice(const std::vector<std::string>& keys, const DeviceEntries& entries, vyx::ILogger& log) {
  if (keys.empty()) return {};
  std::string best = keys.front();
  std::string bestSn;
  if (auto it = entries.find(best); it != entries.end()) {
    bestSn = it->second.DeviceSN;
  } else {
    log.Error("device {} not exist", best);
  }
  for (size_t i = 1; i < keys.size(); ++i) {
    auto it = entries.find(keys[i]);
    if (it == entries.end()) {
      log.Error("device {} not exist", keys[i]);
      continue;
    }
    // std::string compares as unsigned bytes, so "A10" < "A9".
    if (it->second.DeviceSN < bestSn) {
      best = keys[i];
      bestSn = it->second.DeviceSN;
    }
  }
  return best;
}

void ProjectIndex::Put(const std::string& key, model::DeviceInfo entry, vyx::ILogger& log) {
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    Unfile(key, it->second);
    it->second = std::move(entry);
  } else {
    it = entries_.emplace(key, std::move(entry)).first;
  }
  File(key, it->second);
  if (log.Enabled(vyx::Level::Debug)) LogChange(key, it->second, /*filed=*/true, log);
}

bool ProjectIndex::Remove(const std::string& key, vyx::ILogger& log) {
  auto node = entries_.extract(key);
  if (node.empty()) return false;
  Unfile(key, node.mapped());
  if (log.Enabled(vyx::Level::Debug)) LogChange(key, node.mapped(), /*filed=*/false, log);
  return true;
}

const model::DeviceInfo* ProjectIndex::Find(const std::string& key) const {
  auto it = entries_.find(key);
  return it != entries_.end() ? &it->second : nullptr;
}

std::optional<std::vector<std::string>> ProjectIndex::DevicesOfScreen(const std::string& screenId) const {
  auto it = screens_.find(screenId);
  if (it == screens_.end()) return std::nullopt;
  return Repeat(it->second);
}

std::optional<std::vector<std::string>> ProjectIndex::ScreensOfProject(const std::string& projectId) const {
  auto it = projects_.find(projectId);
  if (it == projects_.end()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& [group, byDevice] : it->second.groups) {
    for (const auto& [key, screens] : byDevice) out.insert(out.end(), screens.begin(), screens.end());
  }
  return out;
}

std::map<std::string, std::vector<std::string>> ProjectIndex::ScreenMap() const {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [screen, keys] : screens_) out.emplace_hint(out.end(), screen, Repeat(keys));
  return out;
}

model::ProjectInfo ProjectIndex::Derived() const {
  model::ProjectInfo info;
  for (const auto& [id, project] : projects_) {
    auto& groups = info.ProjectMap[id];
    for (const auto& [group, byDevice] : project.groups) groups.emplace_hint(groups.end(), group, Concat(byDevice));
  }
  info.ScreenMap = ScreenMap();
  return info;
}

void ProjectIndex::File(const std::string& key, const model::DeviceInfo& entry) {
  ++entriesVisited_;
  Project& project = projects_[entry.ProjectID];
  ++project.devices;
  for (const auto& screen : entry.ScreenList) {
    ++screensVisited_;
    project.groups[GroupOf(screen)][key].push_back(screen.ScreenID);
    ++screens_[screen.ScreenID][key];
  }
}

void ProjectIndex::Unfile(const std::string& key, const model::DeviceInfo& entry) {
  ++entriesVisited_;
  auto project = projects_.find(entry.ProjectID);
  for (const auto& screen : entry.ScreenList) {
    ++screensVisited_;
    if (project != projects_.end()) {
      if (auto group = project->second.groups.find(GroupOf(screen)); group != project->second.groups.end()) {
        group->second.erase(key);
        if (group->second.empty()) project->second.groups.erase(group);
      }
    }
    if (auto carried = screens_.find(screen.ScreenID); carried != screens_.end()) {
      auto device = carried->second.find(key);
      if (device != carried->second.end() && --device->second == 0) carried->second.erase(device);
      if (carried->second.empty()) screens_.erase(carried);
    }
  }
  if (project != projects_.end() && --project->second.devices == 0) projects_.erase(project);
}

void ProjectIndex::LogChange(const std::string& key, const model::DeviceInfo& entry, bool filed,
                             vyx::ILogger& log) {
  log.Debug("updateProjectInfo deviceKey:{} ", key);
  if (filed) log.Debug("updateProjectInfo deviceInfo:{}", ToText(entry));
  std::map<std::string, std::vector<std::string>> groups;
  for (const auto& screen : entry.ScreenList) groups[GroupOf(screen)].push_back(screen.ScreenID);
  log.Debug("updateProjectInfo ProjectMap projectID:{}  value is:", entry.ProjectID);
  for (const auto& [group, screens] : groups) {
    log.Debug("printfIMap key is:[{}]  value is [{}] ", group, ToText(screens));
  }
}

}  // namespace pylora::project

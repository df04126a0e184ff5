#include "plugin/servicehandler/project/project_index.h"

#include "common/model/text_form.h"

namespace pylora::project {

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

}  // namespace pylora::project

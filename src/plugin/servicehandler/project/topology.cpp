#include "plugin/servicehandler/project/topology.h"

#include <algorithm>
#include <optional>

#include "common/model/text_form.h"

namespace pylora::project {

namespace {

// Sums and differences wrap as 32-bit values, as the devices compute them.
int32_t Add32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t Sub32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

struct Bounds {
  int32_t minX = 0, minY = 0, maxX = 0, maxY = 0;
};

// Cabinets of the first screen S of each device, placed on the screen.
std::vector<tandrel::screen::CabinetInfo> CollectCabinets(const std::string& screenId,
                                                          const std::vector<std::string>& keys,
                                                          model::CabinetInfoType pageCorrection,
                                                          const TopologySources& sources, vyx::ILogger& log) {
  std::vector<tandrel::screen::CabinetInfo> out;
  for (const auto& key : keys) {
    log.Debug("getPixelCount GetScreenInfo deviceKey is:{}", key);
    vyx::Result<model::ScreensInfo> screens = sources.screens(key, pageCorrection);
    if (!screens.ok()) {
      log.Error("getPixelCount GetScreenInfo fail,deviceKey is:{}", key);
      continue;
    }
    for (const auto& screen : tandrel::Items(screens.value().Screens)) {
      if (screen.ScreenID != screenId) continue;
      for (const auto& canvas : tandrel::Items(screen.Canvases)) {
        for (const auto& cabinet : tandrel::Items(canvas.Cabinets)) {
          tandrel::screen::CabinetInfo placed = cabinet;
          placed.Position = {Add32(cabinet.Position.x, canvas.Position.x),
                             Add32(cabinet.Position.y, canvas.Position.y)};
          out.push_back(std::move(placed));
        }
      }
      break;  // only the first screen S of a device
    }
  }
  return out;
}

Bounds BoundingBox(const std::vector<tandrel::screen::CabinetInfo>& cabinets) {
  Bounds box{cabinets.front().Position.x, cabinets.front().Position.y,
             Add32(cabinets.front().Position.x, cabinets.front().Size.width),
             Add32(cabinets.front().Position.y, cabinets.front().Size.height)};
  for (const auto& c : cabinets) {
    box.minX = std::min(box.minX, c.Position.x);
    box.minY = std::min(box.minY, c.Position.y);
    box.maxX = std::max(box.maxX, Add32(c.Position.x, c.Size.width));
    box.maxY = std::max(box.maxY, Add32(c.Position.y, c.Size.height));
  }
  return box;
}

// One device entry for one screen S of a device's answer.
correction::DevScreenCoeInfo SingleDeviceScreenInfo(const std::string& screenId, const std::string& key,
                                                    const tandrel::screen::Screen& screen, tandrel::Point origin,
                                                    const TopologySources& sources, vyx::ILogger& log) {
  log.Debug("getSingleDeviceScreenInfo screenID{}", screenId);
  std::vector<const tandrel::screen::Canvas*> canvases;
  for (const auto& canvas : tandrel::Items(screen.Canvases)) {
    if (!tandrel::Items(canvas.Cabinets).empty()) canvases.push_back(&canvas);
  }
  log.Debug("getSingleDeviceScreenInfo canvasList:{}", canvases.size());

  correction::DevScreenCoeInfo entry{key, {}, {}};
  log.Debug("matchCabinetInfo screenID:{},devScreenInfo:{}", screenId, key);
  vyx::Result<std::vector<correction::JSONCabinetFlag>> flags = sources.flags(key);
  if (!flags.ok()) {
    log.Error("matchCabinetInfo getDeviceCabinetInfo err:{}", flags.error());
    return entry;
  }
  log.Info("matchCabinetInfo getDeviceCabinetInfo:{}", flags.value().size());
  for (const tandrel::screen::Canvas* canvas : canvases) {
    log.Debug("matchCabinetInfo devScreenInfo devCanvas:{}", canvas->CanvasID);
    correction::CoeCanvas coe{canvas->CanvasID, canvas->Position, {}, {}};
    for (const auto& flag : flags.value()) {
      // When several cabinets share the id, the last one counts.
      const tandrel::screen::CabinetInfo* match = nullptr;
      for (const auto& cabinet : tandrel::Items(canvas->Cabinets)) {
        if (cabinet.ID == flag.ID) match = &cabinet;
      }
      if (log.Enabled(vyx::Level::Debug)) {
        log.Debug("getCabinetInfo cabinet:{}", match != nullptr ? ToText(*match) : std::string("<nil>"));
      }
      if (match == nullptr || match->ID == 0) continue;
      correction::CabinetInfo info;
      info.CabinetID = match->ID;
      info.CabinetSN = flag.Flag;
      info.Size = match->Size;
      info.RelativePosition = match->Position;
      if (auto cards = tandrel::Items(flag.RecvCardFlags); !cards.empty()) {
        auto modules = tandrel::Items(cards.front().ModuleFlags);
        info.ModuleInfo.assign(modules.begin(), modules.end());
      }
      info.AbsolutePosition = {Sub32(Add32(canvas->Position.x, match->Position.x), origin.x),
                               Sub32(Add32(canvas->Position.y, match->Position.y), origin.y)};
      info.OutputID = match->OutputID;
      info.CabinetIndex = match->ConnectID;
      info.DeviceKey = key;
      info.ScreenID = screenId;
      coe.Cabinets.push_back(std::move(info));
    }
    entry.Canvases.push_back(std::move(coe));
  }
  if (log.Enabled(vyx::Level::Debug)) log.Debug("getSingleDeviceScreenInfo devScreenCoeInfo:{}", ToText(entry));
  return entry;
}

}  // namespace

correction::ScreenInfos BuildScreenTopology(const std::string& screenId, const std::vector<std::string>& deviceKeys,
                                            TopologyKind kind, const TopologySources& sources, vyx::ILogger& log) {
  const bool sorted = kind == TopologyKind::kSortedRect;
  const char* name = sorted ? "SortScreenCanvasRect" : "ScreenTopologyCabinets";
  const model::CabinetInfoType pageCorrection = sorted ? 1 : 0;

  std::vector<tandrel::screen::CabinetInfo> cabinets =
      CollectCabinets(screenId, deviceKeys, pageCorrection, sources, log);
  if (cabinets.empty()) {
    log.Info("{} cabinetInfos is empty", name);
    return {};
  }
  Bounds box = BoundingBox(cabinets);
  log.Info("{} screenID:{},x:{},y:{}", name, screenId, box.minX, box.minY);
  const tandrel::Point origin{box.minX, box.minY};

  correction::ScreenInfos result{screenId, {}, {}};
  for (const auto& key : deviceKeys) {
    log.Debug("getPixelCount GetScreenInfo deviceKey is:{}", key);
    vyx::Result<model::ScreensInfo> screens = sources.screens(key, pageCorrection);
    if (!screens.ok()) {
      log.Error("getPixelCount GetScreenInfo fail,deviceKey is:{}", key);
      log.Error("{}", screens.error());
      result = {};
      break;
    }
    log.Debug("getPixelCount GetScreenInfo screenID:{},deviceKey is:{},deviceScreenInfos:{}", screenId, key,
              tandrel::Items(screens.value().Screens).size());
    std::vector<correction::DevScreenCoeInfo> entries;
    for (const auto& screen : tandrel::Items(screens.value().Screens)) {
      if (screen.ScreenID != screenId) continue;
      entries.push_back(SingleDeviceScreenInfo(screenId, key, screen, origin, sources, log));
    }
    if (log.Enabled(vyx::Level::Debug)) log.Debug("getPixelCount GetScreenInfo infos:{}", ToText(entries));
    for (auto& e : entries) result.DevScreenInfos.push_back(std::move(e));
  }
  if (sorted) {
    result.RectSize = {Sub32(box.maxX, box.minX), Sub32(box.maxY, box.minY)};
    if (log.Enabled(vyx::Level::Info)) log.Info("SortScreenCanvasRect screenInfos:{}", ToText(result));
  }
  return result;
}

}  // namespace pylora::project

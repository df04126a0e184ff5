#include "support/devicesim/project_api.h"

#include <fmt/format.h>

#include "common/json/json.h"
#include "tandrel/common/device.h"
#include "tandrel/common/screen.h"

namespace devicesim {

namespace {

namespace td = pylora::tandrel;

constexpr int kCanvasWidth = 1920;
constexpr int kCanvasHeight = 1080;

std::string Uuid(uint32_t kind, uint64_t n) { return fmt::format("{{{:08x}-0000-4000-8000-{:012x}}}", kind, n); }

td::screen::Canvas MakeCanvas(uint16_t id, int ordinal) {
  td::screen::Canvas c;
  c.CanvasID = id;
  c.OutputCardID = static_cast<uint8_t>(ordinal + 1);
  c.OutputCardModeID = 0x1101;
  c.Size = {kCanvasWidth, kCanvasHeight};
  c.RectSize = {kCanvasWidth, kCanvasHeight};
  c.LastSize = {kCanvasWidth, kCanvasHeight};
  c.Ordinal = ordinal;
  c.Position = {ordinal * kCanvasWidth, 0};
  c.MaxFrameRate = 60;
  c.Zorder = static_cast<uint32_t>(ordinal);
  return c;
}

std::string ScreensData(const ProjectLayout& project) {
  td::screen::ScreensInfo info;
  info.ScreenGroups.emplace();
  int ordinal = 0;
  for (const ProjectLayout::Group& g : project.groups) {
    info.ScreenGroups->push_back({g.id, g.name, true, ordinal++});
  }
  info.Screens.emplace();
  info.CanvasDefaultSizeInfo.emplace();
  ordinal = 0;
  for (const ProjectLayout::Screen& s : project.screens) {
    td::screen::Screen screen;
    screen.ScreenID = s.id;
    screen.ScreenName = s.name;
    screen.CreateTime = "2026-01-05 09:30:00";
    screen.ScreenIndex = static_cast<uint8_t>(ordinal);
    screen.ScreenGroupID = s.groupID;
    screen.Ordinal = ordinal++;
    screen.MasterFrameRate = 60;
    screen.SelectedPageID = 1;
    screen.PageInfos = std::vector<td::screen::PageInfo>{{1, "Page 1", true}};
    screen.Canvases.emplace();
    int canvasOrdinal = 0;
    for (uint16_t id : s.canvases) {
      screen.Canvases->push_back(MakeCanvas(id, canvasOrdinal++));
      td::screen::CanvasSizeInfo size;
      size.CanvasID = id;
      size.width = kCanvasWidth;
      size.height = kCanvasHeight;
      size.MaxFrameRate = 60;
      info.CanvasDefaultSizeInfo->push_back(size);
    }
    info.Screens->push_back(std::move(screen));
  }
  return pylora::json::Encode(info);
}

std::string DeviceInfoData(const Identity& id, const std::string& ip) {
  td::device::DeviceInfo d;
  d.Name = id.name;
  d.CustomName = id.customName;
  d.ModelID = id.modelID;
  d.Sn = id.sn;
  d.Mac = id.mac;
  d.Type = "controller";
  d.NetPortBandWidth = 1;
  d.HwVersion = id.hwVersion;
  d.SwVersion = "3.2.0.1204";
  d.MCUVersion = "1.4.2";
  d.FPGAVersion = "2.7.15";
  d.ConfigVersion = "1.0";
  d.IpAddress = ip;
  d.Mode = td::device::VideoController;
  d.Manufacturer = "Sim";
  d.WorkMode = static_cast<td::device::EDeviceWorkMode>(id.workMode);
  d.IpNetmask = "255.0.0.0";
  d.IpGateway = "127.0.0.1";
  d.EthMode = "static";
  d.HostName = id.name;
  d.Dns = std::vector<std::string>{"127.0.0.53"};
  d.Series = 1;
  d.RunTime = 86400;
  d.MemorySize = 4096;
  d.MemoryUsed = 1024;
  d.MemoryFree = 3072;
  d.DeviceUUID = id.screenUUID;
  d.SupportInputSubCardNum = 4;
  d.SupportOutputSubCardNum = 4;
  d.RandomCode = "sim-" + id.sn;
  return pylora::json::Encode(d);
}

}  // namespace

ProjectLayout SiteProject(int screenSet) {
  ProjectLayout p;
  p.projectID = Uuid(0x7a3e0001, 1);
  p.projectName = "Site";
  p.projectOrdinal = 1;
  p.groups = {{Uuid(0x6b2f0001, 1), "Group A"}, {Uuid(0x6b2f0001, 2), "Group B"}};
  const auto set = static_cast<uint64_t>(screenSet);
  for (uint64_t k = 0; k < 2; ++k) {
    ProjectLayout::Screen s;
    s.id = Uuid(0x5c4e0001, set * 2 + k);
    s.name = fmt::format("Screen-{}-{}", screenSet, k + 1);
    s.groupID = p.groups[k].id;
    s.canvases = {static_cast<uint16_t>(2 * k + 1), static_cast<uint16_t>(2 * k + 2)};
    p.screens.push_back(std::move(s));
  }
  return p;
}

void ServeProject(SimDevice& device, const ProjectLayout& project) {
  td::device::ProjectInfo info{project.projectName, project.projectOrdinal, project.projectID};
  device.On("GET", kProjectInfoPath, Answer::Envelope(0, "Success", pylora::json::Encode(info)));
  device.On("GET", kScreensPath, Answer::Envelope(0, "Success", ScreensData(project)));
  device.On("GET", kDeviceInfoPath,
            Answer::Envelope(0, "Success", DeviceInfoData(device.DeviceIdentity(), device.Ip())));
}

}  // namespace devicesim

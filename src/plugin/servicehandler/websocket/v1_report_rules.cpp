#include "plugin/servicehandler/websocket/v1_report_rules.h"

#include <vector>

namespace pylora {

namespace {

// The canvases of a screen object as they came, to tell null entries.
struct CanvasEntries {
  tandrel::List<json::RawMessage> Canvases;
  static constexpr auto JsonFields() { return json::Fields(json::Field("canvases", &CanvasEntries::Canvases)); }
};

bool IsNull(const json::RawMessage& m) { return m.text.empty() || m.text == "null"; }

}  // namespace

vyx::Result<tandrel::report::CanvasScaleMsg> DecodeCanvasScale(std::string_view data) {
  tandrel::report::CanvasScaleMsg msg;
  if (vyx::Error e = json::Decode(data, &msg)) return e;
  CanvasEntries entries;
  if (json::Decode(data, &entries) || !entries.Canvases || !msg.Canvases) return msg;
  const std::vector<json::RawMessage>& raw = *entries.Canvases;
  std::vector<tandrel::screen::Canvas> kept;
  kept.reserve(msg.Canvases->size());
  for (size_t i = 0; i < msg.Canvases->size(); ++i) {
    if (i < raw.size() && IsNull(raw[i])) continue;
    kept.push_back(std::move((*msg.Canvases)[i]));
  }
  msg.Canvases = std::move(kept);
  return msg;
}

void CompleteCanvasWorkingModes(tandrel::screen::Screen* screen) {
  for (tandrel::screen::Canvas& canvas : tandrel::Items(screen->Canvases)) {
    if (!tandrel::Items(canvas.CanvasInWorkingMode).empty()) continue;
    std::vector<tandrel::screen::CanvasInWorkingMode> modes;
    for (tandrel::screen::WorkingMode mode : {tandrel::screen::SendOnly, tandrel::screen::AllInOne}) {
      modes.push_back({mode, canvas.Size, canvas.IsCustomSize, canvas.MaxFrameRate});
    }
    canvas.CanvasInWorkingMode = std::move(modes);
  }
}

std::string ReportingNetworkKey(const std::string& deviceKey, tandrel::device::EDeviceWorkMode workMode) {
  if (model::KeyAddress(deviceKey) == "127.0.0.1" && workMode != tandrel::device::EDeviceWorkModeOffline) {
    return model::OwnHostKey(model::KeyPort(deviceKey));
  }
  return deviceKey;
}

model::BackupInfo ReportedPairing(const tandrel::report::DeviceBackupChangeMsg& report, const std::string& networkKey,
                                  const std::string& hostKey, const KeyByMac& keyByMac) {
  // An empty master dissolves the pair whatever the backup names.
  if (report.Master.empty()) return {};
  const bool thisHost = networkKey == hostKey;
  if (report.Master == model::kNoMacPlaceholder) {
    if (thisHost) return {model::Master, keyByMac(report.Backup), report.Backup};
    return {model::Backup, hostKey, report.Master};
  }
  if (report.Backup == model::kNoMacPlaceholder) {
    if (thisHost) return {model::Backup, keyByMac(report.Master), report.Master};
    return {model::Master, hostKey, report.Backup};
  }
  return {};
}

}  // namespace pylora

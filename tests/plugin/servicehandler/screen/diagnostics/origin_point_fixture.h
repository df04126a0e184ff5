// Commands 100 to 103 through the loaded component against simulated
// devices with the origin-point API, each device of a screen with an index
// entry and a snapshot of its own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/model/diagnostics_records.h"
#include "plugin/servicehandler/screen/diagnostics/diagnostics_fixture.h"
#include "plugin/servicehandler/screen/diagnostics/origin_point.h"
#include "support/devicesim/origin_point_api.h"

namespace pylora::diagtest {

// A snapshot with every byte value in it.
inline std::string Snapshot(int i) {
  std::string s = "origin point " + std::to_string(i) + ":";
  for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>((b + i) & 0xff));
  return s;
}

struct OpdDevice {
  explicit OpdDevice(const std::string& ip) : sim(devicesim::SimDevice::Options{ip}), started(!sim.Start()), api(sim) {}
  std::string Key() const { return sim.Key(); }
  devicesim::SimDevice sim;
  bool started;
  devicesim::SimOriginPointApi api;
};


inline std::string Manifest(const std::string& screen) {
  return fmt::format(R"({{"screenId":"{}","time":"2026-01-02 03:04:05","deviceList":[]}})", screen);
}

class OriginPointTest : public DiagnosticsFixture {
 protected:
  // `count` devices of the screen with index entries "SN-<i>" / "ctrl-<i>"
  // and snapshots Snapshot(i).
  std::vector<OpdDevice*> AddOpdScreen(const std::string& screenId, int count) {
    std::vector<OpdDevice*> out;
    std::vector<std::string> keys;
    for (int i = 0; i < count; ++i) {
      auto d = std::make_unique<OpdDevice>(fmt::format("127.0.{}.{}", 80 + opdScreens_, 10 + i));
      EXPECT_TRUE(d->started);
      d->api.SetSnapshot(Snapshot(i));
      model::DeviceInfo info;
      info.DeviceSN = fmt::format("SN-{}", i);
      info.DeviceCustomName = fmt::format("ctrl-{}", i);
      project_->SetDeviceInfo(d->Key(), info);
      keys.push_back(d->Key());
      out.push_back(d.get());
      opdDevices_.push_back(std::move(d));
    }
    ++opdScreens_;
    project_->SetScreen(screenId, keys);
    return out;
  }

  void TearDown() override {
    opdDevices_.clear();
    DiagnosticsFixture::TearDown();
  }

  Reply Export(const std::string& screen, const std::string& path) {
    return Command(model::CmdCodeExportOriginPointData,
                   Bytes(json::Encode(std::map<std::string, std::string>{{"screenId", screen}, {"exportPath", path}})));
  }
  Reply Restore(const std::string& screen, const std::string& path) {
    return Command(model::CmdCodeRestoreOriginPointData,
                   Bytes(json::Encode(std::map<std::string, std::string>{{"screenId", screen}, {"filePath", path}})));
  }
  static std::string ErrorText(const Reply& r) { return r.error ? r.error.Text() : std::string(); }

  std::vector<std::unique_ptr<OpdDevice>> opdDevices_;
  int opdScreens_ = 0;
};

}  // namespace pylora::diagtest

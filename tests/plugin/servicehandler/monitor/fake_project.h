// A project index that knows the devices a test gives it; every other query
// answers empty.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/servicehandler/project/project_api.h"

namespace pylora::monitor::testing {

class FakeProject final : public IProject {
 public:
  void Add(const std::string& deviceKey, std::string customName, uint32_t model) {
    std::lock_guard lock(mu_);
    model::DeviceInfo& d = devices_[deviceKey];
    d.DeviceName = "dev-" + customName;
    d.DeviceCustomName = std::move(customName);
    d.DeviceModuleID = model;
  }
  // The keys asked for, in order.
  std::vector<std::string> Asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }

  std::optional<model::DeviceInfo> GetDeviceInfoFromMap(const std::string& deviceKey) override {
    std::lock_guard lock(mu_);
    asked_.push_back(deviceKey);
    auto it = devices_.find(deviceKey);
    if (it == devices_.end()) return std::nullopt;
    return it->second;
  }

  vyx::Result<tandrel::device::DeviceInfo> GetDeviceInfo(const std::string&) override {
    return tandrel::device::DeviceInfo{};
  }
  std::vector<std::string> GetDeviceListInScreen(const std::string&) override { return {}; }
  vyx::Result<std::string> GetMinSnDeviceDeviceInScreen(const std::string&) override { return std::string(); }
  vyx::Result<model::ScreensInfo> GetScreenInfo(const std::string&, model::CabinetInfoType,
                                                model::CabinetInfoType) override {
    return model::ScreensInfo{};
  }
  std::vector<std::string> GetScreenListInProject(const std::string&) override { return {}; }
  std::map<std::string, std::vector<std::string>> GetScreenMap() override { return {}; }
  vyx::Error SaveProjectDocData(const std::string&, const std::string&) override { return {}; }
  correction::ScreenInfos ScreenTopologyCabinets(const std::string&) override { return {}; }
  correction::ScreenInfos SortScreenCanvasRect(const std::string&) override { return {}; }
  vyx::Error UpdateProjectDocData(const std::string&, const std::vector<std::string>&, bool) override { return {}; }

 private:
  std::mutex mu_;
  std::map<std::string, model::DeviceInfo> devices_;
  std::vector<std::string> asked_;
};

}  // namespace pylora::monitor::testing

#include "plugin/protocolhandler/http/proxy/v0_0/device/device_answers.h"

#include <array>
#include <span>

namespace pylora::proxy::v0_0 {

namespace {

constexpr std::array<float, 19> kFullRates{23.98f, 24,     25,  29.97f, 30,      47.95f, 48,      50,  59.94f, 60,
                                           71.93f, 72,     75,  100,    119.88f, 120,    143.86f, 144, 240};
constexpr std::span<const float> kShortRates(kFullRates.data(), 16);

struct ModelSizes {
  uint16_t model;
  std::vector<std::pair<int32_t, int32_t>> sizes;
  std::span<const float> rates;
};

const std::vector<ModelSizes>& Models() {
  static const std::vector<ModelSizes> models{
      {4624,
       {{8192, 4320}, {8192, 2160}, {7680, 4320}, {4096, 4320}, {4096, 2160}, {3840, 2160}, {3840, 1080}, {1920, 1080}},
       kFullRates},
      {4626, {{4096, 2160}, {3840, 2160}, {3840, 1080}, {1920, 1080}}, kFullRates},
      {5141, {{4096, 2160}, {3840, 2160}, {3840, 1080}, {1920, 1080}}, kFullRates},
      {5136, {{1920, 1080}}, kShortRates},
      {5138, {{3840, 1080}, {1920, 1080}}, kFullRates},
  };
  return models;
}

float MaxFrameRate(float rate, std::span<const float> table) {
  for (auto it = table.rbegin(); it != table.rend(); ++it) {
    if (*it < rate) return *it;
  }
  return rate;
}

}  // namespace

std::vector<tandrel::device::CanvasSizeInfo> SupportedCanvasSizes(uint16_t modelId, float maxCurtainCapacity) {
  std::vector<tandrel::device::CanvasSizeInfo> out;
  for (const ModelSizes& m : Models()) {
    if (m.model != modelId) continue;
    for (auto [w, h] : m.sizes) {
      const float rate = 60.0f * maxCurtainCapacity / static_cast<float>(w * h);
      tandrel::device::CanvasSizeInfo size;
      size.width = w;
      size.height = h;
      size.MaxFrameRate = MaxFrameRate(rate, m.rates);
      out.push_back(size);
    }
  }
  return out;
}

tandrel::output::OutputCard BuildOutputCard(const std::vector<model::PortsPara>& ports) {
  namespace to = tandrel::output;
  to::CanvasInfo canvas;
  canvas.OutputPortInfo.NetPortInfoList.emplace();
  canvas.OutputPortInfo.FiberPortInfoList.emplace();
  for (const model::PortsPara& port : ports) {
    const auto id = static_cast<uint16_t>(port.ID);
    if (port.Type == model::NetPortType) {
      canvas.OutputPortInfo.NetPortInfoList->push_back(
          {id, port.LinkState, 0, port.BackupState, port.LoopBackState, port.SilkScreenNo, 0});
    } else if (port.Type == model::OpticalPortType) {
      canvas.OutputPortInfo.FiberPortInfoList->push_back({id, port.LinkState, port.SilkScreenNo, 0});
    }
  }
  to::OutputCard card;
  card.ModelId = kOlderCardModelId;
  card.CanvasList = std::vector<to::CanvasInfo>{std::move(canvas)};
  return card;
}

tandrel::device::DeviceVariableInfo BuildDeviceVariableInfo(const modelv0_0::device::DeviceVariableInfo& info,
                                                            uint8_t displayMode) {
  tandrel::device::DeviceVariableInfo out;
  out.MappingEnable = info.MappingEnable;
  out.DeviceAvailable = {info.DeviceAvailable.Available, info.DeviceAvailable.Ip};
  out.BeaconEnable = info.BeaconEnable;
  out.LedStatus = info.LedStatus;
  out.EcoModeStatus = info.EcoModeStatus;
  out.DisplayMode = displayMode;
  return out;
}

tandrel::device::ControlSystemInfo MergeSystemVersions(const SystemVersionsAnswer& answer,
                                                       const std::function<void()>& skipped) {
  tandrel::device::ControlSystemInfo out;
  if (answer.size() <= 1) return out;
  auto list = answer[1].find("Controller and System");
  if (list == answer[1].end()) return out;
  const std::pair<const char*, std::string tandrel::device::ControlSystemInfo::*> keys[] = {
      {"Hardware", &tandrel::device::ControlSystemInfo::HardWareVersion},
      {"System", &tandrel::device::ControlSystemInfo::System},
      {"BSP", &tandrel::device::ControlSystemInfo::BSP},
      {"Tandrel", &tandrel::device::ControlSystemInfo::Tandrel},
      {"LCD", &tandrel::device::ControlSystemInfo::LCD},
      {"Upgrade Service", &tandrel::device::ControlSystemInfo::UpgradeService},
  };
  for (const nlohmann::json& element : list->second) {
    if (!element.is_object()) {
      if (skipped) skipped();
      continue;
    }
    for (const auto& [name, field] : keys) {
      auto it = element.find(name);
      if (it == element.end()) continue;
      out.*field = it->is_string() ? it->get<std::string>() : std::string();
    }
  }
  return out;
}

}  // namespace pylora::proxy::v0_0

#include "plugin/protocolhandler/http/proxy/v1_0/preset/preset_phases.h"

#include <map>
#include <mutex>

#include <fmt/format.h>

namespace pylora::proxy::v1_0 {

void RunPresetPhases(const std::vector<std::string>& devices, const std::string& body, const PresetPhaseHooks& hooks) {
  // Keys that name no online device are never sent to: a body can name any address.
  std::vector<std::string> targets;
  for (const std::string& key : devices) {
    if (hooks.sendable(key)) {
      targets.push_back(key);
    } else {
      hooks.log(true, fmt::format("preset device {} is not online, skipped", key));
    }
  }

  std::mutex mu;
  std::map<std::string, std::string> opened;  // device key -> its open answer's data
  std::vector<std::function<void()>> tasks;
  for (const std::string& key : targets) {
    tasks.push_back([&, key] {
      vyx::Result<std::string> data = hooks.post(key, kOpenEffectPath, body);
      if (!data.ok()) {
        hooks.log(true, fmt::format("get request failed: {}", data.error()));
        hooks.log(true, fmt::format("openDisplayEffect open display effect failed: {}", data.error().Text()));
        return;
      }
      std::lock_guard lock(mu);
      opened[key] = std::move(data.value());
    });
  }
  hooks.runAll(std::move(tasks));

  tasks.clear();
  for (const std::string& key : targets) {
    tasks.push_back([&, key] {
      vyx::Result<std::string> data = hooks.post(key, kSetPresetPath, body);
      if (!data.ok()) {
        hooks.log(true, fmt::format("get request failed: {}", data.error()));
        hooks.log(true, data.error().Text());
      }
    });
  }
  hooks.runAll(std::move(tasks));

  hooks.log(false, "closeDisplayEffect close display effect start");
  tasks.clear();
  for (const std::string& key : targets) {
    std::string closeBody;
    {
      std::lock_guard lock(mu);
      auto it = opened.find(key);
      if (it == opened.end()) continue;
      closeBody = it->second;
    }
    tasks.push_back([&, key, closeBody] {
      vyx::Result<std::string> data = hooks.post(key, kCloseEffectPath, closeBody);
      if (!data.ok()) {
        hooks.log(true, fmt::format("requestCloseDisplayEffect request failed: {}", data.error()));
        hooks.log(true, data.error().Text());
      }
    });
  }
  hooks.runAll(std::move(tasks));
}

}  // namespace pylora::proxy::v1_0

#include "vyxcbb/vyxcore/component_manager.h"

#include <mutex>

#include "vyxcbb/vyxapi/errors.h"

namespace vyx {

namespace {
Error CheckComponent(const ComponentInfo& info) {
  if (info.id.empty() || !info.creator) return ErrVYXComponentInvalid;
  return {};
}
}  // namespace

const ComponentInfo* ComponentManager::FindLocked(const std::string& componentId) const {
  if (auto it = builtin_.components.find(componentId); it != builtin_.components.end()) return &it->second;
  for (const auto& [id, plugin] : plugins_) {
    if (auto it = plugin.components.find(componentId); it != plugin.components.end()) return &it->second;
  }
  return nullptr;
}

bool ComponentManager::KnownLocked(const std::string& componentId) const { return FindLocked(componentId) != nullptr; }

ObjectPtr ComponentManager::CreateObject(const std::string& componentId) {
  Creator creator;
  {
    std::shared_lock lock(mu_);
    const ComponentInfo* info = FindLocked(componentId);
    if (info == nullptr) return nullptr;
    creator = info->creator;
  }
  return creator();  // outside the lock: a creator may use the registries
}

std::vector<std::string> ComponentManager::GetComponentIDs() {
  std::shared_lock lock(mu_);
  std::vector<std::string> ids;
  for (const auto& [id, info] : builtin_.components) ids.push_back(id);
  for (const auto& [pid, plugin] : plugins_) {
    for (const auto& [id, info] : plugin.components) ids.push_back(id);
  }
  return ids;
}

Result<ComponentInfo> ComponentManager::GetComponentInfo(const std::string& componentId) {
  std::shared_lock lock(mu_);
  const ComponentInfo* info = FindLocked(componentId);
  if (info == nullptr) return ErrVYXComponentNotFound;
  return *info;
}

std::vector<ComponentSummary> ComponentManager::GetEmbeddedComponentInfos() {
  std::shared_lock lock(mu_);
  std::vector<ComponentSummary> out;
  for (const auto& [id, info] : builtin_.components) out.push_back({info.id, info.version});
  return out;
}

std::vector<PluginSummary> ComponentManager::GetPluginInfos() {
  std::shared_lock lock(mu_);
  std::vector<PluginSummary> out;
  for (const auto& [pid, plugin] : plugins_) {
    PluginSummary s{plugin.path, plugin.version, plugin.id, {}};
    for (const auto& [id, info] : plugin.components) s.ComponentInfo.push_back({info.id, info.version});
    out.push_back(std::move(s));
  }
  return out;
}

// Every component is built into the program; there are no plug-in files.
Error ComponentManager::LoadPlugin(const std::string&) { return ErrVYXNotSupport; }

Error ComponentManager::RegisterComponent(const ComponentInfo& info) {
  if (Error e = CheckComponent(info)) return e;
  std::unique_lock lock(mu_);
  if (KnownLocked(info.id)) return ErrVYXComponentAdyExist;
  builtin_.components[info.id] = info;
  return {};
}

Error ComponentManager::RegisterComponents(const std::vector<ComponentInfo>& infos) {
  for (const auto& info : infos) {
    if (Error e = RegisterComponent(info)) return e;
  }
  return {};
}

Error ComponentManager::RegisterPlugin(const PluginInfo& plugin) {
  if (plugin.id.empty()) return ErrVYXPluginInvalid;
  for (const auto& c : plugin.components) {
    if (Error e = CheckComponent(c)) return e;
  }
  std::unique_lock lock(mu_);
  if (plugins_.count(plugin.id)) return ErrVYXPluginAdyExist;
  Plugin p{plugin.id, plugin.version, "", {}};
  for (const auto& c : plugin.components) {
    if (KnownLocked(c.id) || p.components.count(c.id)) return ErrVYXComponentAdyExist;
    p.components[c.id] = c;
  }
  plugins_[plugin.id] = std::move(p);
  return {};
}

}  // namespace vyx

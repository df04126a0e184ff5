#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "vyxcbb/vyxapi/object.h"

namespace vyx {

// Knows every component the program carries and makes instances of them.
class ComponentManager final : public Object, public IComponentManager {
 public:
  ObjectPtr CreateObject(const std::string& componentId) override;
  std::vector<std::string> GetComponentIDs() override;
  Result<ComponentInfo> GetComponentInfo(const std::string& componentId) override;
  std::vector<ComponentSummary> GetEmbeddedComponentInfos() override;
  std::vector<PluginSummary> GetPluginInfos() override;
  Error LoadPlugin(const std::string& path) override;
  Error RegisterComponent(const ComponentInfo& info) override;
  Error RegisterComponents(const std::vector<ComponentInfo>& infos) override;
  Error RegisterPlugin(const PluginInfo& plugin) override;

 private:
  struct Plugin {
    std::string id;
    std::string version;
    std::string path;
    std::map<std::string, ComponentInfo> components;
  };
  bool KnownLocked(const std::string& componentId) const;
  const ComponentInfo* FindLocked(const std::string& componentId) const;

  mutable std::shared_mutex mu_;
  std::map<std::string, Plugin> plugins_;
  Plugin builtin_;
};

}  // namespace vyx

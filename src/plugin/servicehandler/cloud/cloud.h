// The cloud account binding component (object "servicehandler.cloud"):
// commands 107 (bind devices to a cloud account), 108 (the cloud's node
// identities) and 109 (the node URL list), sent by the device routes.
//
// Object parameter: {"nodeUrl": <address of the node list>, "registerUrl":
// <address of the node URL list>}; an empty or absent member keeps its
// default ("https://" + the build's cloud host + the fixed path).
#pragma once

#include <memory>

#include "plugin/servicehandler/cloud/cloud_service.h"
#include "vyxcbb/vyxapi/object.h"

namespace pylora {

inline constexpr const char* kCloudPluginId = "go.pylora.servicehandler.cloud";
inline constexpr const char* kCloudComponentId = "go.pylora.servicehandler.cloud.cloud";
inline constexpr const char* kCloudObject = "servicehandler.cloud";

// Timings of the components created from now on (tests shorten them).
void SetCloudTimings(cloud::CloudTimings timings);

// The service behind a component object, for tests.
std::shared_ptr<cloud::CloudService> CloudServiceOf(const std::shared_ptr<vyx::Object>& object);

void RegisterCloudPlugin();

}  // namespace pylora

// The update check component (object "servicehandler.updatecheck"): the
// cloud's upgrade descriptions for the web client under "/api/v1/pylora/",
// the update states the device handlers ask for (IUpdateCheck), and event
// 20002. Its object stands before the device proxy: its routes must come
// before the proxy's catch-all.
#pragma once

#include <memory>

#include "plugin/servicehandler/updatecheck/update_check_api.h"
#include "plugin/servicehandler/updatecheck/update_check_service.h"
#include "vyxcbb/vyxapi/object.h"

namespace pylora {

inline constexpr const char* kUpdateCheckPluginId = "go.pylora.servicehandler.updatecheck";
inline constexpr const char* kUpdateCheckComponentId = "go.pylora.servicehandler.updatecheck.updatecheck";

// Options for the components created from now on (tests point the cloud and
// the download folder elsewhere and shorten the times).
void SetUpdateCheckOptions(updatecheck::UpdateCheckOptions options);

// The service behind a component object, for tests.
std::shared_ptr<updatecheck::UpdateCheckService> UpdateCheckServiceOf(const std::shared_ptr<vyx::Object>& object);

void RegisterUpdateCheckPlugin();

}  // namespace pylora

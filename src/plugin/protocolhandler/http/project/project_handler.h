// The project request handler: preset renaming through the project service's
// command, and the export and import of project documents through the
// project index.
#pragma once

#include <string>
#include <vector>

#include "common/json/json.h"

namespace pylora::httphandler {

inline constexpr const char* kProjectHandlerId = "go.pylora.protocolhandler.http.project.project";
inline constexpr const char* kProjectHandlerPluginId = "go.pylora.protocolhandler.preset";

// Body of the document export.
struct ProjectDocDataRequest {
  std::string Path;
  std::string ProjectID;
  bool operator==(const ProjectDocDataRequest&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("path", &ProjectDocDataRequest::Path),
                        json::Field("projectId", &ProjectDocDataRequest::ProjectID));
  }
};

// Body of the document import.
struct ProjectDocUpdateRequest {
  std::string Path;
  std::vector<std::string> DeviceKeyList;
  bool IsOnlineMode = false;
  bool operator==(const ProjectDocUpdateRequest&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("path", &ProjectDocUpdateRequest::Path),
                        json::Field("deviceKeyList", &ProjectDocUpdateRequest::DeviceKeyList),
                        json::Field("isOnlineMode", &ProjectDocUpdateRequest::IsOnlineMode));
  }
};

void RegisterProjectHandlerPlugin();

}  // namespace pylora::httphandler

// The screen diagnostics component (object "servicehandler.diagnostics" in
// the shipped configuration): diagnosis runs, their state, progress and
// pushes; commands 98 and 99, events 20013 to 20015.
#pragma once

#include <memory>
#include <string>

#include "plugin/servicehandler/screen/diagnostics/diagnostics_service.h"
#include "vyxcbb/vyxapi/error.h"
#include "vyxcbb/vyxapi/object.h"

namespace pylora::diagnostics {

inline constexpr const char* kDiagnosticsComponentId = "go.pylora.servicehandler.screen.diagnostics";
inline constexpr const char* kDiagnosticsPluginId = "go.pylora.servicehandler.diagnostics";

// The converter scripts/setup installs.
inline constexpr const char* kDefaultConverterPath = "/usr/bin/wkhtmltopdf";

// The component's settings, from its initialisation parameter
// {"converterPath": <absolute path of the HTML-to-PDF converter>,
//  "originPointArchiveLimit": <MiB an origin-point archive read back may
//  hold and inflate to, 1024 by default>, "originPointEntryLimit": <MiB of
//  one of its entries, 256 by default>, "converterTimeout": <seconds a
//  report's converter may run, 120 by default>}; an empty text or key keeps
// the default.
struct DiagnosticsSettings {
  std::string converterPath = kDefaultConverterPath;
  uint64_t converterTimeoutSeconds = 120;
  uint64_t originPointArchiveLimitMiB = kDefaultArchiveLimit >> 20;
  uint64_t originPointEntryLimitMiB = kDefaultArchiveEntryLimit >> 20;
};
vyx::Result<DiagnosticsSettings> ParseDiagnosticsSettings(const std::string& initParm);

// Durations of the components created from now on (tests shorten them).
void SetDiagnosticsTimings(DiagnosticsTimings timings);

// The service behind a component object, for tests.
std::shared_ptr<DiagnosticsService> DiagnosticsServiceOf(const std::shared_ptr<vyx::Object>& object);

void RegisterDiagnosticsPlugin();

}  // namespace pylora::diagnostics

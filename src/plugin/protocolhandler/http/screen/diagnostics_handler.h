// The screen diagnostics request handler: the diagnosis and origin-point
// routes under "/api/v1/screen/diagnostics/", each forwarding one command to
// the diagnostics service.
#pragma once

#include <cstdint>

namespace pylora::httphandler {

inline constexpr const char* kDiagnosticsHandlerId = "go.pylora.protocolhandler.http.screen.diagnostics";
// Shared with the device request handler, as is the log group.
inline constexpr const char* kDiagnosticsHandlerPluginId = "go.pylora.protocolhandler.devicediscovery";
inline constexpr const char* kDiagnosticsLogGroup = "go.pylora.protocolhandler.http.device.device";

// Commands of the diagnostics service.
inline constexpr uint32_t CmdCodeCreateMonitorDiagnostics = 98;
inline constexpr uint32_t CmdCodeGetMonitorDiagnosticsState = 99;
inline constexpr uint32_t CmdCodeGetOPDState = 100;
inline constexpr uint32_t CmdCodeUpdateOriginPointData = 101;
inline constexpr uint32_t CmdCodeExportOriginPointData = 102;
inline constexpr uint32_t CmdCodeRestoreOriginPointData = 103;
inline constexpr uint32_t CmdCodeCompareOriginPointData = 104;

void RegisterDiagnosticsHandlerPlugin();

}  // namespace pylora::httphandler

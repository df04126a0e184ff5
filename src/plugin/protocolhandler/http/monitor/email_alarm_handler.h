// The e-mail alarm request handler: the alarm mail routes, each forwarding
// the request body to the e-mail alarm service.
#pragma once

#include <cstdint>

namespace pylora::httphandler {

inline constexpr const char* kEmailAlarmHandlerId = "go.pylora.protocolhandler.http.monitor.emailAlarm";
inline constexpr const char* kEmailAlarmHandlerPluginId = "go.pylora.protocolhandler.monitor";
// The handler logs in the e-mail alarm service's group.
inline constexpr const char* kEmailAlarmLogGroup = "go.pylora.servicehandler.monitor.emailAlarm";

// Commands of the e-mail alarm service.
inline constexpr uint32_t CmdCodeUpdateAlarmConfig = 77;
inline constexpr uint32_t CmdCodeGetAlarmConfig = 78;
inline constexpr uint32_t CmdCodeEmailVerify = 79;
inline constexpr uint32_t CmdCodeUpdateEmailConfig = 80;
inline constexpr uint32_t CmdCodeUpdateLanguageConfig = 81;

void RegisterEmailAlarmHandlerPlugin();

}  // namespace pylora::httphandler

#include "plugins.h"

#include "cabinetpacket/plugin.h"
#include "plugin/datacenter/datacenter.h"
#include "plugin/protocolhandler/http/cabinet/cabinet_handler.h"
#include "plugin/protocolhandler/http/correction/correction_handler.h"
#include "plugin/protocolhandler/http/device/device_handler.h"
#include "plugin/protocolhandler/http/httpmiddleware/middleware_components.h"
#include "plugin/protocolhandler/http/monitor/email_alarm_handler.h"
#include "plugin/protocolhandler/http/project/project_handler.h"
#include "plugin/protocolhandler/http/proxy/proxy_api.h"
#include "plugin/protocolhandler/http/screen/diagnostics_handler.h"
#include "plugin/protocolhandler/http/web/webserver_component.h"
#include "plugin/protocolhandler/websocket/push_endpoint.h"
#include "plugin/servicehandler/cloud/cloud.h"
#include "plugin/servicehandler/correction/correction.h"
#include "plugin/servicehandler/device/device_service.h"
#include "plugin/servicehandler/devicediscovery/device_discovery.h"
#include "plugin/servicehandler/monitor/email_alarm.h"
#include "plugin/servicehandler/mqtt/bridge/plugin.h"
#include "plugin/servicehandler/mqtt/mqtt.h"
#include "plugin/servicehandler/project/project.h"
#include "plugin/servicehandler/screen/diagnostics/diagnostics.h"
#include "plugin/servicehandler/updatecheck/update_check.h"
#include "plugin/servicehandler/websocket/client.h"
#include "vyxcbb/framework.h"
#include "vyxcbb/websocket/websocket.h"

namespace pylora {

void RegisterAllPlugins() {
  vyx::RegisterFrameworkPlugins();
  vyx::ws::RegisterWebSocketPlugin();
  RegisterDataCenterPlugin();
  RegisterWebServerPlugin();
  RegisterHttpMiddlewarePlugin();
  RegisterPushEndpointPlugin();
  proxy::RegisterProxyPlugin();
  RegisterDeviceServicePlugin();
  RegisterEmailAlarmPlugin();
  RegisterProjectPlugin();
  RegisterTransportPlugin();
  RegisterDeviceDiscoveryPlugin();
  correction::RegisterCorrectionPlugin();
  RegisterCloudPlugin();
  RegisterUpdateCheckPlugin();
  diagnostics::RegisterDiagnosticsPlugin();
  httphandler::RegisterDeviceHandlerPlugin();
  httphandler::RegisterCabinetHandlerPlugin();
  httphandler::RegisterCorrectionHandlerPlugin();
  httphandler::RegisterEmailAlarmHandlerPlugin();
  httphandler::RegisterDiagnosticsHandlerPlugin();
  httphandler::RegisterProjectHandlerPlugin();
  RegisterCabinetPacketPlugin();
  mqtt::RegisterMqttPlugin();
  servicehandler::mqtt::RegisterMqttServicePlugin();
}

}  // namespace pylora

// The cabinet packet request handler: module description files and the
// packing of vyx files from local files and from devices, over the cabinet
// packet component, whose object it creates at ready.
#pragma once

#include <chrono>

namespace pylora::httphandler {

inline constexpr const char* kCabinetHandlerId = "go.pylora.protocolhandler.http.cabinet.cabinet";
inline constexpr const char* kCabinetHandlerPluginId = "go.pylora.protocolhandler.cabinetCOG";
// The object the handler creates and alone uses.
inline constexpr const char* kCabinetPacketObject = "cabinetpacket";

struct CabinetHandlerTimings {
  // Bounds one device's answer with its packets.
  std::chrono::milliseconds deviceRequest{60000};
};
// Process-wide; tests shorten them.
void SetCabinetHandlerTimings(CabinetHandlerTimings timings);

void RegisterCabinetHandlerPlugin();

}  // namespace pylora::httphandler

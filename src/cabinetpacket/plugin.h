// The cabinet packet plug-in ("go.controlsystem.cabinet") and its one
// component. No configuration file lists its object: the HTTP cabinet
// handler creates it under the name "cabinetpacket".
#pragma once

namespace pylora {

void RegisterCabinetPacketPlugin();

}  // namespace pylora

// The plain rules of the protocol "V1.1" device and screen report handlers:
// decoding what they read from a report and completing it, and the pairing
// a "deviceBackupChange" report stands for. No framework here.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/model/backup_info.h"
#include "tandrel/common/device.h"
#include "tandrel/common/report.h"
#include "tandrel/common/screen.h"
#include "vyxcbb/vyxapi/error.h"

namespace pylora {

// A canvas-scale report. A null canvas entry is dropped: it names no canvas.
vyx::Result<tandrel::report::CanvasScaleMsg> DecodeCanvasScale(std::string_view data);

// Every canvas that lists no working mode gets two entries, send-only then
// all-in-one, each with the canvas's size, custom flag and frame rate.
void CompleteCanvasWorkingModes(tandrel::screen::Screen* screen);

// The key under which a reporting device stands in its pair: a device at
// "127.0.0.1" that is not offline is this host, so it stands under this
// host's address with its port; any other device under its own key.
std::string ReportingNetworkKey(const std::string& deviceKey, tandrel::device::EDeviceWorkMode workMode);

// The device key of the online device with that MAC; empty when none has it.
using KeyByMac = std::function<std::string(const std::string& mac)>;

// The pairing record of a device, from the pair it reports. When one partner
// runs on this host (its MAC is the placeholder), the device whose network
// key is this host's key (`hostKey`) takes the placeholder's role and names
// the other partner (found by MAC); the other device takes the other role
// and names this host. Every other report makes the device independent.
model::BackupInfo ReportedPairing(const tandrel::report::DeviceBackupChangeMsg& report, const std::string& networkKey,
                                  const std::string& hostKey, const KeyByMac& keyByMac);

}  // namespace pylora

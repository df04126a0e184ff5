// JSON codecs of the records of device_state.h, compiled once for the units that read or write them.
#include "tandrel/common/device_state.h"

namespace pylora::tandrel::device {

PYLORA_JSON_CODEC_DEFINE(DeviceAvailable)
PYLORA_JSON_CODEC_DEFINE(Color)
PYLORA_JSON_CODEC_DEFINE(SubcardBackupInfo)
PYLORA_JSON_CODEC_DEFINE(DeviceVariableInfo)
PYLORA_JSON_CODEC_DEFINE(ControlSystemInfo)
PYLORA_JSON_CODEC_DEFINE(UpgradeFirmwareInfo)

}  // namespace pylora::tandrel::device

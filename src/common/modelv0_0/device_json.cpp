// JSON codecs of the records of device.h, compiled once for the units that read or write them.
#include "common/modelv0_0/device.h"

namespace pylora::modelv0_0::device {

PYLORA_JSON_CODEC_DEFINE(SnInfo)
PYLORA_JSON_CODEC_DEFINE(SubBoardInfo)
PYLORA_JSON_CODEC_DEFINE(MosaicMode)
PYLORA_JSON_CODEC_DEFINE(Mosaic)
PYLORA_JSON_CODEC_DEFINE(HWMonitor)
PYLORA_JSON_CODEC_DEFINE(SetupRange)
PYLORA_JSON_CODEC_DEFINE(PresetImageSetInfo)
PYLORA_JSON_CODEC_DEFINE(Capability)
PYLORA_JSON_CODEC_DEFINE(DeviceInfo)
PYLORA_JSON_CODEC_DEFINE(DeviceModeInfo)
PYLORA_JSON_CODEC_DEFINE(DeviceAvailable)
PYLORA_JSON_CODEC_DEFINE(DeviceVariableInfo)
PYLORA_JSON_CODEC_DEFINE(UpgradeStatus)
PYLORA_JSON_CODEC_DEFINE(LogExport)

}  // namespace pylora::modelv0_0::device

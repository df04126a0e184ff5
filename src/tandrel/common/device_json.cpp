// JSON codecs of the records of device.h, compiled once for the units that read or write them.
#include "tandrel/common/device.h"

namespace pylora::tandrel::device {

PYLORA_JSON_CODEC_DEFINE(DeviceVersion)
PYLORA_JSON_CODEC_DEFINE(SnInfo)
PYLORA_JSON_CODEC_DEFINE(SubBoardInfo)
PYLORA_JSON_CODEC_DEFINE(MosaicItem)
PYLORA_JSON_CODEC_DEFINE(Mosaic)
PYLORA_JSON_CODEC_DEFINE(LayoutItem)
PYLORA_JSON_CODEC_DEFINE(Layout)
PYLORA_JSON_CODEC_DEFINE(CurtainSize)
PYLORA_JSON_CODEC_DEFINE(PresetImageSetInfo)
PYLORA_JSON_CODEC_DEFINE(CommonSetupType)
PYLORA_JSON_CODEC_DEFINE(HWDeviceSupportList)
PYLORA_JSON_CODEC_DEFINE(DeviceCapability)
PYLORA_JSON_CODEC_DEFINE(DeviceInfo)
PYLORA_JSON_CODEC_DEFINE(DeviceCapabilityVersion)
PYLORA_JSON_CODEC_DEFINE(LockState)
PYLORA_JSON_CODEC_DEFINE(ProjectInfo)
PYLORA_JSON_CODEC_DEFINE(CanvasSizeInfo)
PYLORA_JSON_CODEC_DEFINE(AllUpgradeProcess)
PYLORA_JSON_CODEC_DEFINE(SubCardUpgradeProcess)
PYLORA_JSON_CODEC_DEFINE(UpgradeProcess)

}  // namespace pylora::tandrel::device

// JSON codecs of the records of device_hw.h, compiled once for the units that read or write them.
#include "common/model/device_hw.h"

namespace pylora::model {

PYLORA_JSON_CODEC_DEFINE(HwInfo)
PYLORA_JSON_CODEC_DEFINE(GroupInfo)
PYLORA_JSON_CODEC_DEFINE(DeviceHwInfo)
PYLORA_JSON_CODEC_DEFINE(Subcard)

}  // namespace pylora::model

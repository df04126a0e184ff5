// JSON codecs of the records of device_record.h, compiled once for the units that read or write them.
#include "common/model/device_record.h"

namespace pylora::model {

PYLORA_JSON_CODEC_DEFINE(Device)
PYLORA_JSON_CODEC_DEFINE(IPDetectInfo)

}  // namespace pylora::model

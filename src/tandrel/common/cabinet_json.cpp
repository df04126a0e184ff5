// JSON codecs of the records of cabinet.h, compiled once for the units that read or write them.
#include "tandrel/common/cabinet.h"

namespace pylora::tandrel::cabinet {

PYLORA_JSON_CODEC_DEFINE(RegionCoefficient)
PYLORA_JSON_CODEC_DEFINE(CabinetCoefficient)
PYLORA_JSON_CODEC_DEFINE(RvCardLocation)
PYLORA_JSON_CODEC_DEFINE(OnlineRvCard)

}  // namespace pylora::tandrel::cabinet

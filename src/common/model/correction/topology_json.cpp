// JSON codecs of the records of topology.h, compiled once for the units that read or write them.
#include "common/model/correction/topology.h"

namespace pylora::correction {

PYLORA_JSON_CODEC_DEFINE(JSONModuleFlag)
PYLORA_JSON_CODEC_DEFINE(JSONRvCardFlag)
PYLORA_JSON_CODEC_DEFINE(JSONCabinetFlag)
PYLORA_JSON_CODEC_DEFINE(CabinetInfo)
PYLORA_JSON_CODEC_DEFINE(CoeCanvas)
PYLORA_JSON_CODEC_DEFINE(DevScreenCoeInfo)
PYLORA_JSON_CODEC_DEFINE(ScreenInfos)

}  // namespace pylora::correction

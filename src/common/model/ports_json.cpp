// JSON codecs of the records of ports.h, compiled once for the units that read or write them.
#include "common/model/ports.h"

namespace pylora::model {

PYLORA_JSON_CODEC_DEFINE(PortsPara)
PYLORA_JSON_CODEC_DEFINE(EdidSize)
PYLORA_JSON_CODEC_DEFINE(EdidInfo)
PYLORA_JSON_CODEC_DEFINE(ActualResolutionPara)
PYLORA_JSON_CODEC_DEFINE(MetaData)
PYLORA_JSON_CODEC_DEFINE(HDRParameter)
PYLORA_JSON_CODEC_DEFINE(PortParaInfo)

}  // namespace pylora::model

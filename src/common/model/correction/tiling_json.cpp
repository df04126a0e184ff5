// JSON codecs of the records of tiling.h, compiled once for the units that read or write them.
#include "common/model/correction/tiling.h"

namespace pylora::correction {

PYLORA_JSON_CODEC_DEFINE(CabinetTemp)

}  // namespace pylora::correction

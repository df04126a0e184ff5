// JSON codecs of the records of screen_convert.h, compiled once for the units that read or write them.
#include "common/modelv0_0/screen_convert.h"

namespace pylora::modelv0_0 {

PYLORA_JSON_CODEC_DEFINE(ModeInfo)
PYLORA_JSON_CODEC_DEFINE(ExpendInfo)

}  // namespace pylora::modelv0_0

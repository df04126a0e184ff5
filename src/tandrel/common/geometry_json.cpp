// JSON codecs of the records of geometry.h, compiled once for the units that read or write them.
#include "tandrel/common/geometry.h"

namespace pylora::tandrel {

PYLORA_JSON_CODEC_DEFINE(Point)
PYLORA_JSON_CODEC_DEFINE(Size)
PYLORA_JSON_CODEC_DEFINE(Rect)

}  // namespace pylora::tandrel

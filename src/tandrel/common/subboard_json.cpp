// JSON codecs of the records of subboard.h, compiled once for the units that read or write them.
#include "tandrel/common/subboard.h"

namespace pylora::tandrel::subboard {

PYLORA_JSON_CODEC_DEFINE(InputInfo)
PYLORA_JSON_CODEC_DEFINE(HDRInfo)

}  // namespace pylora::tandrel::subboard

// JSON codecs of the records of progress.h, compiled once for the units that read or write them.
#include "common/model/correction/progress.h"

namespace pylora::correction {

PYLORA_JSON_CODEC_DEFINE(ProgressView)

}  // namespace pylora::correction

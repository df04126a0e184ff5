// JSON codecs of the records of orvik_error.h, compiled once for the units that read or write them.
#include "common/model/orvik_error.h"

namespace pylora {

PYLORA_JSON_CODEC_DEFINE(ErrorRecord)

}  // namespace pylora

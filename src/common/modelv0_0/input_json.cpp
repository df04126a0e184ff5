// JSON codecs of the records of input.h, compiled once for the units that read or write them.
#include "common/modelv0_0/input.h"

namespace pylora::modelv0_0::input {

PYLORA_JSON_CODEC_DEFINE(Parameters)
PYLORA_JSON_CODEC_DEFINE(TxTestPattern)
PYLORA_JSON_CODEC_DEFINE(InputInfo)
PYLORA_JSON_CODEC_DEFINE(SourceStatusInfo)
PYLORA_JSON_CODEC_DEFINE(InputGroupInfo)

}  // namespace pylora::modelv0_0::input

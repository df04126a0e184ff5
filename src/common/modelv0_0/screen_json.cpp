// JSON codecs of the records of screen.h, compiled once for the units that read or write them.
#include "common/modelv0_0/screen.h"

namespace pylora::modelv0_0::screen {

PYLORA_JSON_CODEC_DEFINE(CabinetGroupColor)
PYLORA_JSON_CODEC_DEFINE(InputConfig)
PYLORA_JSON_CODEC_DEFINE(Canvas)
PYLORA_JSON_CODEC_DEFINE(CabinetInfo)
PYLORA_JSON_CODEC_DEFINE(GroupInfo)
PYLORA_JSON_CODEC_DEFINE(SubScreen)
PYLORA_JSON_CODEC_DEFINE(Screen)
PYLORA_JSON_CODEC_DEFINE(Color)
PYLORA_JSON_CODEC_DEFINE(Border)
PYLORA_JSON_CODEC_DEFINE(Cut)
PYLORA_JSON_CODEC_DEFINE(Scaler)
PYLORA_JSON_CODEC_DEFINE(Layer)
PYLORA_JSON_CODEC_DEFINE(Curtain)

}  // namespace pylora::modelv0_0::screen

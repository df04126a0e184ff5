// JSON codecs of the records of cards.h, compiled once for the units that read or write them.
#include "tandrel/common/cards.h"

namespace pylora::tandrel::subboard {

PYLORA_JSON_CODEC_DEFINE(FirmwareVersion)
PYLORA_JSON_CODEC_DEFINE(SubCardInfo)

}  // namespace pylora::tandrel::subboard

namespace pylora::tandrel::output {

PYLORA_JSON_CODEC_DEFINE(Resolution)
PYLORA_JSON_CODEC_DEFINE(Position)
PYLORA_JSON_CODEC_DEFINE(NetPortInfo)
PYLORA_JSON_CODEC_DEFINE(FiberPortInfo)
PYLORA_JSON_CODEC_DEFINE(OutputPortInfo)
PYLORA_JSON_CODEC_DEFINE(CanvasInfo)
PYLORA_JSON_CODEC_DEFINE(OutputCard)

}  // namespace pylora::tandrel::output

namespace pylora::tandrel::input {

PYLORA_JSON_CODEC_DEFINE(ActualResolutionPara)
PYLORA_JSON_CODEC_DEFINE(EdidInfo)
PYLORA_JSON_CODEC_DEFINE(PortParaInfo)
PYLORA_JSON_CODEC_DEFINE(InputCard)

}  // namespace pylora::tandrel::input

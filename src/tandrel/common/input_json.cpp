// JSON codecs of the records of input.h, compiled once for the units that read or write them.
#include "tandrel/common/input.h"

namespace pylora::tandrel::input {

PYLORA_JSON_CODEC_DEFINE(VideoInputDetailInfo)
PYLORA_JSON_CODEC_DEFINE(FiberPortLinkStatus)
PYLORA_JSON_CODEC_DEFINE(IPInfos)
PYLORA_JSON_CODEC_DEFINE(NetConfig)
PYLORA_JSON_CODEC_DEFINE(InputSrcInfo)
PYLORA_JSON_CODEC_DEFINE(MetaData)
PYLORA_JSON_CODEC_DEFINE(FirmwareVersion)
PYLORA_JSON_CODEC_DEFINE(InputPort)

}  // namespace pylora::tandrel::input

// JSON codecs of the records of output.h, compiled once for the units that read or write them.
#include "tandrel/common/output.h"

namespace pylora::tandrel::output {

PYLORA_JSON_CODEC_DEFINE(OutputBitDepthInfo)
PYLORA_JSON_CODEC_DEFINE(ThreeDEmitterParam)
PYLORA_JSON_CODEC_DEFINE(ThreeD)
PYLORA_JSON_CODEC_DEFINE(AbsolutePhaseInfo)
PYLORA_JSON_CODEC_DEFINE(CurrentPhase)
PYLORA_JSON_CODEC_DEFINE(SyncFrameRateData)
PYLORA_JSON_CODEC_DEFINE(OutputSynchronizationInfo)
PYLORA_JSON_CODEC_DEFINE(FrameRemaping)
PYLORA_JSON_CODEC_DEFINE(FrameRemapingData)
PYLORA_JSON_CODEC_DEFINE(HDREOTFParams)
PYLORA_JSON_CODEC_DEFINE(GamutCoordinates)
PYLORA_JSON_CODEC_DEFINE(Gamut)
PYLORA_JSON_CODEC_DEFINE(GamutInfo)
PYLORA_JSON_CODEC_DEFINE(GamutColorInfo)
PYLORA_JSON_CODEC_DEFINE(ScreenColorGamutInfo)
PYLORA_JSON_CODEC_DEFINE(GamutList)
PYLORA_JSON_CODEC_DEFINE(CSCParameter)
PYLORA_JSON_CODEC_DEFINE(CurrentSubpixelParam)
PYLORA_JSON_CODEC_DEFINE(MaxBrightnessInfo)
PYLORA_JSON_CODEC_DEFINE(OutputInfo)
PYLORA_JSON_CODEC_DEFINE(OutPutPortsPara)
PYLORA_JSON_CODEC_DEFINE(OutPutPortsInfo)
PYLORA_JSON_CODEC_DEFINE(PortLinkState)
PYLORA_JSON_CODEC_DEFINE(PortListInfo)

}  // namespace pylora::tandrel::output

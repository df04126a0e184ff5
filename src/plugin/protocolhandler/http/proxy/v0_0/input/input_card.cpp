#include "plugin/protocolhandler/http/proxy/v0_0/input/input_card.h"

#include "plugin/protocolhandler/http/proxy/v0_0/device/device_answers.h"

namespace pylora::proxy::v0_0 {

tandrel::input::PortParaInfo ConvertInputSource(const model::PortParaInfo& port, uint8_t sourceStatus) {
  tandrel::input::PortParaInfo out;
  out.ID = port.ID;
  out.CardId = port.InputType == kCard101SourceType ? kCard101 : 0;
  out.InputType = port.InputType;
  out.InputName = port.InputName;
  out.StepWidth = port.StepWidth;
  out.StepHeight = port.StepHeight;
  out.YUV420StepWidth = port.YUV420StepWidth;
  out.YUV420StepHeight = port.YUV420StepHeight;
  out.SourceStatus = sourceStatus;
  out.SupportFrameRate = port.SupportFrameRate;
  out.SupportResolution = port.SupportResolution;
  out.MaxWidth = port.MaxWidth;
  out.MaxHeight = port.MaxHeight;
  out.MinWidth = port.MinWidth;
  out.MinHeight = port.MinHeight;
  out.ActualResolution = {port.ActualResolution.Height, port.ActualResolution.Width};
  out.ActualRefreshRate = port.ActualRefreshRate;
  out.BitDepth = port.BitDepth;
  out.ColorSpace = port.ColorSpace;
  out.DynamicRange = port.DynamicRange;
  out.Gamut = port.Gamut;
  out.Range = port.Range;
  out.ScanMode = port.ScanMode;
  out.InPhase = port.InPhase;
  out.DefaultEDID.Resolution = {port.DefaultEDID.Resolution.Width, port.DefaultEDID.Resolution.Height};
  out.DefaultEDID.RefreshRate = port.DefaultEDID.RefreshRate;
  out.DefaultEDID.IsCustom = port.DefaultEDID.IsCustom;
  out.Usable = port.Usable;
  out.GroupId = port.GroupID;
  out.IsSupportHDROverwrite = port.IsSupportHDR;
  out.IsSupportMetaData = port.IsSupportMetaData;
  out.IsSupportEDID = port.IsSupportEDID;
  out.IsSupportInputOverride = port.IsSupportInputOverride;
  out.IsSupportColorAdjust = port.IsSupportColorAdjust;
  out.SourceChannel = port.SourceChannel;
  out.MetaData.MinMasterDisplayLight = port.MetaData.MinMasterDisplayLight;
  out.MetaData.MaxMasterDisplayLight = port.MetaData.MaxMasterDisplayLight;
  out.MetaData.MaxContentLight = port.MetaData.MaxContentLight;
  out.MetaData.MaxFrameAvgLight = port.MetaData.MaxFrameAvgLight;
  out.MetaData.WhitePointX = port.MetaData.WhitePointX;
  out.MetaData.WhitePointY = port.MetaData.WhitePointY;
  out.IsSupportHDRParams = port.IsSupportHDRParams;
  out.IsSupportPQMaxCllChecked = port.IsSupportPQMaxCllChecked;
  out.HDRList = port.HDRList;
  out.IsEdidCustom = port.IsEdidCustom;
  return out;
}

tandrel::input::InputCard BuildInputCard(std::vector<tandrel::input::PortParaInfo> sources) {
  tandrel::input::InputCard card;
  card.ModelId = kOlderCardModelId;
  card.SourceList = std::move(sources);
  return card;
}

}  // namespace pylora::proxy::v0_0

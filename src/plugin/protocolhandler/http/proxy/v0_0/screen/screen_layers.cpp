#include "plugin/protocolhandler/http/proxy/v0_0/screen/screen_layers.h"

#include <vector>

namespace pylora::proxy::v0_0 {

namespace ts = tandrel::screen;
namespace old = modelv0_0::screen;

vyx::Error ApplyScreenModes(const modelv0_0::ModeInfo& mode, ts::Screen* screen) {
  vyx::Result<ts::LayoutMode> layout = mode.GetScreenLayoutMode();
  if (!layout.ok()) return vyx::Error::New("WorkMode not exist");
  screen->LowLatency = mode.LowDelay;
  screen->WorkingMode = mode.GetScreenWorkingMode();
  screen->LayoutMode = layout.value();
  return {};
}

void ApplyCurtain(const old::Curtain& curtain, ts::Screen* screen) {
  if (tandrel::Items(screen->Canvases).size() != 1) return;
  ts::Canvas& canvas = screen->Canvases->front();
  canvas.Size = {curtain.Size.width, curtain.Size.height};
  canvas.MaxFrameRate = curtain.MaxFrameRate;
  screen->MasterFrameRate = curtain.MasterFrameRate;
}

ts::Layer ConvertOpenLayer(const old::Layer& layer, tandrel::Point canvasPosition) {
  ts::Layer out;
  out.LayerID = kOpenLayerIdBit + layer.ID;
  out.LayerIndex = layer.ID;
  out.Source = layer.Source;
  // Both as 32-bit values, as the device adds them.
  out.Position = {static_cast<int32_t>(static_cast<uint32_t>(canvasPosition.x) + static_cast<uint32_t>(layer.Position.x)),
                  static_cast<int32_t>(static_cast<uint32_t>(canvasPosition.y) + static_cast<uint32_t>(layer.Position.y))};
  out.ZOrder = layer.ZOrder;
  out.Lock = layer.Lock;
  out.Border = {layer.Border.Enable, layer.Border.Width,
                {layer.Border.Color.Red, layer.Border.Color.Green, layer.Border.Color.Blue}};
  out.Cut = {layer.Cut.Enable, {layer.Cut.Rect.x, layer.Cut.Rect.y, layer.Cut.Rect.width, layer.Cut.Rect.height}};
  out.Scaler = {layer.Scaler.Width, layer.Scaler.Height};
  out.FollowState = false;
  return out;
}

tandrel::List<ts::LayersInWorkingMode> BuildLayerSets(const old::Curtain& curtain, tandrel::Point canvasPosition,
                                                     tandrel::Point defaultPosition, uint16_t source) {
  ts::LayersInWorkingMode single{ts::SendOnly, ts::OneTimesOne, std::vector<ts::Layer>{}};
  ts::LayersInWorkingMode free{ts::AllInOne, ts::FreeLayout, std::vector<ts::Layer>{}};
  for (const old::Layer& layer : tandrel::Items(curtain.Layers)) {
    if (layer.State == old::LayerOpen) free.Layers->push_back(ConvertOpenLayer(layer, canvasPosition));
  }
  ts::Layer defaultLayer;
  defaultLayer.LayerID = 1;
  defaultLayer.LayerIndex = 1;
  defaultLayer.Position = defaultPosition;
  defaultLayer.Scaler = {static_cast<uint32_t>(curtain.Size.width), static_cast<uint32_t>(curtain.Size.height)};
  defaultLayer.Source = source;
  single.Layers->push_back(std::move(defaultLayer));
  return std::vector<ts::LayersInWorkingMode>{std::move(single), std::move(free)};
}

}  // namespace pylora::proxy::v0_0

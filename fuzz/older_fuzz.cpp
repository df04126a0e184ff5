// An older-protocol ("V1.0") device's answers, decoded as each record the
// proxy handlers read and carried through their conversions; the first
// byte chooses the record. Whatever decodes must convert into an answer
// that can be written: the envelope of the converted record, or, where a
// device's numbers make values without a JSON form, the envelope that
// reports the encoding failure.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "common/request/request.h"
#include "common/model/hwinfo_convert.h"
#include "common/model/ports.h"
#include "common/modelv0_0/device.h"
#include "common/modelv0_0/screen.h"
#include "common/modelv0_0/screen_convert.h"
#include "plugin/protocolhandler/http/proxy/v0_0/device/device_answers.h"
#include "plugin/protocolhandler/http/proxy/v0_0/input/input_card.h"
#include "plugin/protocolhandler/http/proxy/v0_0/output/output_ports.h"
#include "plugin/protocolhandler/http/proxy/v0_0/screen/screen_layers.h"

namespace {

using namespace pylora;
using namespace pylora::proxy::v0_0;

struct EnvelopeHead {
  int64_t code = -1;
  static constexpr auto JsonFields() { return json::Fields(json::Field("code", &EnvelopeHead::code)); }
};

template <class T>
void MustEncode(const T& value) {
  EnvelopeText answer = MakeEnvelopeOf(Success, value);
  EnvelopeHead head;
  if (answer.text.empty() || json::Decode(answer.text, &head)) std::abort();
  if (head.code != (answer.encodeError ? ResponseErr : Success)) std::abort();
}

template <class T, class F>
void Run(std::string_view text, F convert) {
  T record{};
  if (json::Decode(text, &record)) return;
  convert(record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 8) {
    case 0:
      Run<modelv0_0::device::DeviceInfo>(text, [](const auto& hw) {
        MustEncode(model::ConventToTandrelHwInfo(hw));
        MustEncode(SupportedCanvasSizes(hw.ModelID, hw.Capability.MaxCurtainCapacity));
      });
      break;
    case 1:
      Run<modelv0_0::screen::Screen>(text, [](const auto& screen) {
        tandrel::screen::Screen out = modelv0_0::ConvertToTandrelScreenInfo(screen);
        (void)ApplyScreenModes(modelv0_0::ModeInfo{screen.ScreenUUID, true, tandrel::device::SenderMode}, &out);
        MustEncode(out);
      });
      break;
    case 2:
      Run<modelv0_0::screen::Curtain>(text, [](const auto& curtain) {
        tandrel::screen::Screen screen;
        screen.Canvases = std::vector<tandrel::screen::Canvas>(1);
        ApplyCurtain(curtain, &screen);
        screen.LayersInWorkingMode = BuildLayerSets(curtain, {INT32_MAX, INT32_MIN}, {}, 255);
        MustEncode(screen);
      });
      break;
    case 3:
      Run<std::vector<model::PortsPara>>(text, [](const auto& ports) {
        MustEncode(BuildOutputCard(ports));
        MustEncode(BuildOutputPorts(ports));
      });
      break;
    case 4:
      Run<std::vector<model::PortParaInfo>>(text, [](const auto& ports) {
        std::vector<tandrel::input::PortParaInfo> sources;
        for (const auto& p : ports) sources.push_back(ConvertInputSource(p, 1));
        MustEncode(BuildInputCard(std::move(sources)));
      });
      break;
    case 5:
      Run<SystemVersionsAnswer>(text, [](const auto& answer) { MustEncode(MergeSystemVersions(answer, {})); });
      break;
    case 6:
      Run<modelv0_0::device::DeviceVariableInfo>(text,
                                                 [](const auto& info) { MustEncode(BuildDeviceVariableInfo(info, 1)); });
      break;
    default:
      Run<modelv0_0::device::LogExport>(text, [](const auto& log) {
        std::vector<uint8_t> bytes;
        (void)json::detail::Base64Decode(log.File, &bytes);
      });
      break;
  }
  return 0;
}

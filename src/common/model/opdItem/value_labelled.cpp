#include "common/model/opdItem/value_forms.h"
#include "common/model/opdItem/value_transfer.h"
#include "tandrel/common/geometry.h"

// Labelled values, values without a label, and raw numbers with a unit.
namespace pylora::opditem {

using namespace forms;

namespace {

// Label, ":", the value, the suffix.
template <class T>
std::string Labelled(std::string_view raw, ItemCode label, std::string_view suffix = {}) {
  return Transfer<T>(raw, [&](const T& v) { return Cat(Name(label), ":", ValueText(v), suffix); });
}

// Two labels run together, then ":", the value and "%".
std::string ToneTransfer(std::string_view raw, ItemCode colour, ItemCode tone) {
  return Transfer<int32_t>(raw, [&](int32_t v) { return Cat(Name(colour), Name(tone), ":", Number(v), "%"); });
}

std::string PercentLabelled(std::string_view raw, ItemCode label) {
  return Transfer<float>(raw, [&](float v) { return Cat(Name(label), ":", percentTransfer(static_cast<double>(v))); });
}

// The input bytes as they came, directly followed by a unit.
template <class T>
std::string WithUnit(std::string_view raw, ItemCode unit) {
  return Transfer<T>(raw, [&](const T&) { return Cat(raw, Name(unit)); });
}

}  // namespace

std::string transmitterNameTransfer(std::string_view raw) { return Labelled<std::string>(raw, OPDItem3DEmitterNameCode); }
std::string gateWayTransfer(std::string_view raw) { return Labelled<std::string>(raw, OPDItemGateWayCode); }
std::string netMaskTransfer(std::string_view raw) { return Labelled<std::string>(raw, OPDItemNetMaskCode); }
std::string localIpTransfer(std::string_view raw) { return Labelled<std::string>(raw, OPDItemLocalIpCode); }
std::string videoStreamIpTransfer(std::string_view raw) { return Labelled<std::string>(raw, OPDItemVideoStreamIpCode); }
std::string targetIpTransfer(std::string_view raw) { return Labelled<std::string>(raw, OPDItemTargetIpCode); }
std::string presetNameTransfer(std::string_view raw) { return Labelled<std::string>(raw, OPDItemPresetNameCode); }
std::string threeDEmitterVersionTransfer(std::string_view raw) {
  return Labelled<std::string>(raw, OPDItem3DEmitterVersionCode);
}
std::string multifunctionCardVersionTransfer(std::string_view raw) {
  return Labelled<std::string>(raw, OPDItemMultifunctionCardVersionCode);
}
std::string cabinetSNTypeTransfer(std::string_view raw) { return Labelled<std::string>(raw, OPDItemCabinetSNCode); }
std::string frameTypeTransfer(std::string_view raw) { return Labelled<std::string>(raw, OPDItemFrameTypeCode); }
std::string registerIPTransfer(std::string_view raw) { return Labelled<std::string>(raw, OPDItemRegisterIPCode); }
std::string domainNameTransfer(std::string_view raw) { return Labelled<std::string>(raw, OPDItemDomainNameCode); }
std::string dNSServerIPTransfer(std::string_view raw) { return Labelled<std::string>(raw, OPDItemDNSServerIPCode); }
std::string sourceNameTransfer(std::string_view raw) { return Labelled<std::string>(raw, OPDItemInputSourceNameCode); }
std::string startTimeTransfer(std::string_view raw) { return Labelled<std::string>(raw, OPDItemStartTimeCode); }
std::string endTimeTransfer(std::string_view raw) { return Labelled<std::string>(raw, OPDItemEndTimeCode); }
std::string dateTransfer(std::string_view raw) { return Labelled<std::string>(raw, OPDItemDateCode); }
std::string repeatEndTimeTransfer(std::string_view raw) { return Labelled<std::string>(raw, OPDItemRepeatEndTimeCode); }
std::string multifunctionCardTransfer(std::string_view raw) {
  return Labelled<std::string>(raw, OPDItemMultifunctionCardNameCode);
}
std::string cabinetTypeTransfer(std::string_view raw) { return Labelled<std::string>(raw, OPDItemCabinetTypeCode); }
std::string selectSourceTransfer(std::string_view raw) { return Labelled<std::string>(raw, OPDItemSelectSourceCode); }
std::string screenNameTransfer(std::string_view raw) { return Labelled<std::string>(raw, OPDItemScreenNameCode); }

std::string timezoneTransfer(std::string_view raw) { return Labelled<std::string>(raw, OPDItemTimezoneCode, " "); }
std::string macAddressTransfer(std::string_view raw) {
  return Labelled<std::string>(raw, OPDItemDeviceMacAddressCode, " ");
}
std::string ipAddressTransfer(std::string_view raw) {
  return Labelled<std::string>(raw, OPDItemDeviceIpAddressCode, " ");
}
std::string deviceSnTransfer(std::string_view raw) { return Labelled<std::string>(raw, OPDItemDeviceSNCode, " "); }
std::string hwVersionTransfer(std::string_view raw) { return Labelled<std::string>(raw, OPDItemHwVersionCode, " "); }
std::string deviceInfoTransfer(std::string_view raw) { return Labelled<std::string>(raw, OPDItemDeviceNameCode, " "); }
std::string flagsTransfer(std::string_view raw) { return Labelled<std::string>(raw, OPDItemModuleSNCode, " "); }
std::string userVerTransfer(std::string_view raw) { return Labelled<std::string>(raw, OPDItemUserVerCode, " "); }
std::string rvCardNameTransfer(std::string_view raw) { return Labelled<std::string>(raw, OPDItemRvCardNameCode, " "); }

// The port shows the address's label (1139), not its own (1140).
std::string targetPortTransfer(std::string_view raw) { return Labelled<uint16_t>(raw, OPDItemTargetIpCode); }
std::string modelYTransfer(std::string_view raw) { return Labelled<uint16_t>(raw, OPDItemYCode); }
std::string modelXTransfer(std::string_view raw) { return Labelled<uint16_t>(raw, OPDItemXCode); }
std::string domainTransfer(std::string_view raw) { return Labelled<uint16_t>(raw, OPDItemDomainCode); }
std::string registerPortTransfer(std::string_view raw) { return Labelled<uint16_t>(raw, OPDItemRegisterPortCode); }
std::string universeTransfer(std::string_view raw) { return Labelled<uint16_t>(raw, OPDItemArtNetUniverseCode); }
std::string delayRequestIntervalTransfer(std::string_view raw) {
  return Labelled<int64_t>(raw, OPDItemDelayRequestIntervalCode);
}
std::string syncIntervalTransfer(std::string_view raw) { return Labelled<int64_t>(raw, OPDItemSyncIntervalCode); }
std::string edeGainTransfer(std::string_view raw) { return Labelled<int64_t>(raw, OPDItemGainCode); }
std::string ambientLightTransfer(std::string_view raw) { return Labelled<int64_t>(raw, OPDItemAmbientLightCode); }
std::string clipLevelTransfer(std::string_view raw) { return Labelled<int64_t>(raw, OPDItemClipLevelCode); }
std::string selectConfigIDTransfer(std::string_view raw) {
  return Labelled<int32_t>(raw, OPDItemArtNetConfigurationCode);
}
std::string hueValueTransfer(std::string_view raw) { return Labelled<int32_t>(raw, OPDItemHueValueCode, "°"); }
std::string saturationValueTransfer(std::string_view raw) {
  return Labelled<int32_t>(raw, OPDItemSaturationValueCode, "%");
}
std::string blackLevelInfoTransfer(std::string_view raw) { return Labelled<int32_t>(raw, BlackLevelCode, "%"); }
std::string contrastInfoTransfer(std::string_view raw) { return Labelled<int32_t>(raw, ContrastCode, "%"); }
std::string strengthTransfer(std::string_view raw) { return Labelled<int32_t>(raw, OPDItemStrengthCode, "%"); }
std::string shadowTransfer(std::string_view raw) { return Labelled<int64_t>(raw, OPDItemShadowCode, "%"); }
std::string softTransfer(std::string_view raw) { return Labelled<int64_t>(raw, OPDItemSoftCode, "%"); }
std::string toleranceTransfer(std::string_view raw) { return Labelled<int64_t>(raw, OPDItemToleranceCode, "%"); }
std::string sequenceNumberTransfer(std::string_view raw) {
  return Labelled<int16_t>(raw, OPDItemSequenceNumberCode, " ");
}
std::string modelIdTransfer(std::string_view raw) { return Labelled<uint32_t>(raw, OPDItemOutputCardModelIdCode, " "); }
std::string colorTemperatureTransfer(std::string_view raw) {
  return Labelled<uint32_t>(raw, OPDItemColorTemperatureCode, " K");
}
std::string modeTransfer(std::string_view raw) { return Labelled<uint8_t>(raw, OPDItemModeCode); }
std::string angleTransfer(std::string_view raw) { return Labelled<float>(raw, OPDItemAngleCode, "°"); }
std::string internalFrameRateTransfer(std::string_view raw) {
  return Labelled<float>(raw, OPDItemInternalFrameRateCode, "Hz");
}
std::string shutterFitAngleTransfer(std::string_view raw) {
  return Labelled<double>(raw, OPDItemShutterFitAngleModeCode, "°");
}
std::string shutterFitSpeedTransfer(std::string_view raw) {
  return Labelled<double>(raw, OPDItemShutterFitSpeedModeCode);
}

std::string brightnessLimitTransfer(std::string_view raw) {
  return Transfer<float>(raw, [](float v) {
    const float percent = v * 100.0F;  // at 32-bit width
    return Cat(Name(OPDItemBrightnessLimitCode), ":", Shortest(percent), "%");
  });
}
std::string brightnessRatioTransfer(std::string_view raw) { return PercentLabelled(raw, OPDItemBrightnessRatioCode); }
std::string brightnessTransfer(std::string_view raw) { return PercentLabelled(raw, OPDItemBrightnessCode); }
std::string rComponentTransfer(std::string_view raw) { return PercentLabelled(raw, OPDItemRComponentCode); }
std::string gComponentTransfer(std::string_view raw) { return PercentLabelled(raw, OPDItemGComponentCode); }
std::string bComponentTransfer(std::string_view raw) { return PercentLabelled(raw, OPDItemBComponentCode); }
std::string wComponentTransfer(std::string_view raw) { return PercentLabelled(raw, OPDItemWComponentCode); }

std::string thermaCalValueTransfer(std::string_view raw) {
  return Transfer<uint32_t>(raw, [](uint32_t v) {
    return Cat(Name(OPDItemThermalCompensationStrenghtCode), ":", Fixed(static_cast<double>(v) / 255 * 100, 0), "%");
  });
}
std::string lowGrayTransfer(std::string_view raw) {
  return Transfer<int64_t>(raw, [](int64_t v) {
    return Cat(Name(OPDItemLowGrayCode), ":", Fixed(static_cast<double>(v) * 16.666, 1), "%");
  });
}

std::string redShadowTransfer(std::string_view raw) { return ToneTransfer(raw, OPDItemRCode, Shadow); }
std::string redHighlightTransfer(std::string_view raw) { return ToneTransfer(raw, OPDItemRCode, Highlight); }
std::string greenShadowTransfer(std::string_view raw) { return ToneTransfer(raw, OPDItemGCode, Shadow); }
std::string greenHighlightTransfer(std::string_view raw) { return ToneTransfer(raw, OPDItemGCode, Highlight); }
std::string blueShadowTransfer(std::string_view raw) { return ToneTransfer(raw, OPDItemBCode, Shadow); }
std::string blueHighlightTransfer(std::string_view raw) { return ToneTransfer(raw, OPDItemBCode, Highlight); }

std::string gamutNameTransfer(std::string_view raw) {
  return Transfer<std::string>(raw, [](std::string name) {
    if (name.empty()) name = Name(OPDItemOriginalColorSpaceCode);
    if (name == "Custom") name = Name(OPDItemCustomColorSpaceCode);
    return Cat(Name(OPDItemGamutNamCode), ":", name, " ");
  });
}

// Values without a label.

std::string startAddressTransfer(std::string_view raw) {
  return Transfer<int64_t>(raw, [](int64_t v) { return Number(v); });
}
std::string sizeTransfer(std::string_view raw) {
  return Transfer<tandrel::Size>(raw, [](const tandrel::Size& s) { return Cat(Number(s.width), "*", Number(s.height)); });
}
std::string phaseOffsetAngleTransfer(std::string_view raw) {
  return Transfer<double>(raw, [](double v) { return Fixed(v, 6) + "°"; });
}
std::string phaseOffsetFractionTransfer(std::string_view raw) {
  return Transfer<double>(raw, [](double v) { return Cat("'", Fixed(v * 100, 5), "%"); });
}

// Raw numbers and their unit.

std::string pxTransfer(std::string_view raw) { return WithUnit<int64_t>(raw, OPDItemPxCode); }
std::string usTransfer(std::string_view raw) { return WithUnit<int64_t>(raw, OPDItemUsCode); }
std::string hzTransfer(std::string_view raw) { return WithUnit<float>(raw, OPDItemHzCode); }
std::string maxCllTransfer(std::string_view raw) { return WithUnit<uint16_t>(raw, OPDItemNitsCode); }
std::string additionalFrameDelayTransfer(std::string_view raw) {
  return Transfer<uint8_t>(raw, [&](uint8_t v) {
    return v == 0 ? std::string(Name(OPDItemOff2Code)) : Cat(raw, Name(OPDItemFramesCode));
  });
}

}  // namespace pylora::opditem

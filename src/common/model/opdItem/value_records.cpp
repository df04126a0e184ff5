#include "common/model/opdItem/value_forms.h"
#include "common/model/opdItem/value_transfer.h"
#include "tandrel/common/geometry.h"

// Records and lists.
namespace pylora::opditem {

using namespace forms;

// The device-side model's records as these formatters read them. Only
// their JSON forms matter here, so the device model's own headers, which are
// costly to compile, stay out.
namespace {

struct Color {
  double r = 0, g = 0, b = 0;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("r", &Color::r), json::Field("g", &Color::g), json::Field("b", &Color::b));
  }
};

struct HSV {
  double hue = 0, sat = 0, value = 0;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("hue", &HSV::hue), json::Field("sat", &HSV::sat), json::Field("value", &HSV::value));
  }
};

struct ThreeDLutFile {
  std::string fileName, title;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("fileName", &ThreeDLutFile::fileName), json::Field("title", &ThreeDLutFile::title));
  }
};

struct CurvePoint {
  int32_t id = 0, x = 0, y = 0;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("id", &CurvePoint::id), json::Field("x", &CurvePoint::x),
                        json::Field("y", &CurvePoint::y));
  }
};

struct GammaValue {
  float r = 0, g = 0, b = 0;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("r", &GammaValue::r), json::Field("g", &GammaValue::g),
                        json::Field("b", &GammaValue::b));
  }
};

struct BrightnessMapping {
  std::string id;
  float ambientBrightness = 0;
  float screenBrightnessRatio = 0;
  uint16_t screenBrightnessNit = 0;
  std::string modeName;
  static constexpr auto JsonFields() {
    using B = BrightnessMapping;
    return json::Fields(json::Field("id", &B::id), json::Field("ambientBrightness", &B::ambientBrightness),
                        json::Field("screenBrightnessRatio", &B::screenBrightnessRatio),
                        json::Field("screenBrightnessNit", &B::screenBrightnessNit),
                        json::Field("modeName", &B::modeName));
  }
};

struct DmxInfo {
  int32_t index = 0, byteCount = 0, min = 0, max = 0;
  std::string function, argument;
  uint8_t argType = 0, rangeSet = 0;
  static constexpr auto JsonFields() {
    using D = DmxInfo;
    return json::Fields(json::Field("index", &D::index), json::Field("byteCount", &D::byteCount),
                        json::Field("min", &D::min), json::Field("max", &D::max),
                        json::Field("function", &D::function), json::Field("argument", &D::argument),
                        json::Field("argType", &D::argType), json::Field("rangeSet", &D::rangeSet));
  }
};

struct FrameRemaping {
  uint8_t index = 0;
  int16_t offsetX = 0, offsetY = 0;
  uint16_t rData = 0, gData = 0, bData = 0;
  bool customColourEn = false;
  static constexpr auto JsonFields() {
    using F = FrameRemaping;
    return json::Fields(json::Field("index", &F::index), json::Field("offsetX", &F::offsetX),
                        json::Field("offsetY", &F::offsetY), json::Field("rData", &F::rData),
                        json::Field("gData", &F::gData), json::Field("bData", &F::bData),
                        json::Field("customColourEn", &F::customColourEn));
  }
};

struct FirmwareVersion {
  std::string versionName, versionNumber, versionRemark, fileNum;
  static constexpr auto JsonFields() {
    using F = FirmwareVersion;
    return json::Fields(json::Field("versionName", &F::versionName), json::Field("versionNumber", &F::versionNumber),
                        json::Field("versionRemark", &F::versionRemark), json::Field("fileNum", &F::fileNum));
  }
};

}  // namespace

std::string whiteblackRGBTransfer(std::string_view raw) {
  return Transfer<Color>(raw, [](const Color& c) {
    return Cat(Name(OPDItemHSVRCode), ":", Shortest(c.r), "%,", Name(OPDItemHSVGCode), ":", Shortest(c.g), "%,",
               Name(OPDItemHSVBCode), ":", Shortest(c.b), "% ");
  });
}
std::string hsbTransfer(std::string_view raw) {
  return Transfer<HSV>(raw, [](const HSV& c) {
    return Cat(Name(OPDItemHCode), ":", Shortest(c.hue), "°,", Name(OPDItemSCode), ":", Shortest(c.sat), "%,",
               Name(OPDItemVCode), ":", Shortest(c.value), "% ");
  });
}
std::string gammaTransfer(std::string_view raw) {
  return Transfer<GammaValue>(raw, [](const GammaValue& g) {
    return Cat(Name(OPDItemRCode), ":", Shortest(g.r), " ", Name(OPDItemGCode), ":", Shortest(g.g), " ",
               Name(OPDItemBCode), ":", Shortest(g.b));
  });
}
std::string pointTransfer(std::string_view raw) {
  return Transfer<tandrel::Point>(raw, [](const tandrel::Point& p) {
    return Cat(Name(OPDItemXCode), ":", Number(p.x), " ", Name(OPDItemYCode), ":", Number(p.y));
  });
}
std::string firmwareVersionTransfer(std::string_view raw) {
  return Transfer<FirmwareVersion>(raw, [](const FirmwareVersion& f) {
    return Cat(Name(OPDItemVersionNameCode), ":", f.versionName, "\n", Name(OPDItemVersionNumberCode), ":",
               f.versionNumber, "\n", Name(OPDItemVersionRemarkCode), ":", f.versionRemark, "\n",
               Name(OPDItemFileNumCode), ":", f.fileNum);
  });
}

// Lists.

std::string repeatListTransfer(std::string_view raw) {
  // Elements are kept as their text, so that a day without a name shows its
  // number as it came.
  return Transfer<std::vector<json::RawMessage>>(raw, [&](const std::vector<json::RawMessage>& list) {
    if (list.empty()) return std::string(Name(OPDItemNotSet));
    static constexpr ItemCode kDays[] = {OPDItemSundayCode,   OPDItemMondayCode, OPDItemTuesdayCode,
                                         OPDItemWednesdayCode, OPDItemThursdayCode, OPDItemFridayCode,
                                         OPDItemSaturdayCode};
    std::string out;
    for (const json::RawMessage& e : list) {
      uint16_t day = 0;
      if (json::Decode(e.text, &day)) return std::string(raw);
      out.append(day < 7 ? Name(kDays[day]) : std::string_view(e.text)).push_back(' ');
    }
    return out;
  });
}

std::string diagnosticsTypeTransfer(std::string_view raw) {
  return Transfer<std::vector<uint16_t>>(raw, [](const std::vector<uint16_t>& list) {
    std::string out;
    for (size_t i = 0; i < list.size(); ++i) {
      if (i > 0) out.push_back(',');
      switch (list[i]) {
        case 1:
          out.append(Name(OPDItemLEDFrameErrorCode));
          break;
        case 2:
          out.append(Name(OPDItemOriginInfoComparisonCode));
          break;
        case 3:
          out.append(Name(OPDItemDeviceSelfCheckCode));
          break;
        case 4:
          out.append(Name(OPDItemMonitoringItemsCode));
          break;
        case 5:
          out.append(Name(OPDItemRvCardInterruptCode));
          break;
        case 6:
          out.append(Name(OPDItemPacketLossCode));
          break;
        default:
          break;
      }
    }
    return out;
  });
}

std::string brightnessMappingListTransfer(std::string_view raw) {
  return Pieces<BrightnessMapping>(raw, [](const BrightnessMapping& m) {
    return Cat(Name(OPDItemIDCode), ":", m.id, " ", Name(OPDItemAmbientBrightnessCode), ":",
               Shortest(m.ambientBrightness), " ", Name(OPDItemScreenBrightnessRatioCode), ":",
               Shortest(m.screenBrightnessRatio), "%\n");
  });
}

std::string dmxInfoTransfer(std::string_view raw) {
  return Pieces<DmxInfo>(raw, [](const DmxInfo& d) {
    return Cat(Name(OPDItemChannelIndexCode), ":", Number(d.index), " ", Name(OPDItemByteCountCode), ":",
               Number(d.byteCount), " ", Name(OPDItemMinCode), ":", Number(d.min), " ", Name(OPDItemMaxCode), ":",
               Number(d.max), " ", Name(OPDItemFunctionCode), ":", d.function, " ", Name(OPDItemArgCode), ":",
               d.argument, " ", Name(OPDItemArgTypeCode), ":", Number(d.argType), " ", Name(OPDItemRangeSetCode),
               ":", Number(d.rangeSet), "\n");
  });
}

std::string threeDLutInfoTransfer(std::string_view raw) {
  return Pieces<ThreeDLutFile>(raw, [](const ThreeDLutFile& f) {
    std::string_view none = Name(OPDItemNullCode);
    return Cat(Name(OPDItemThreeDLutFileNameCode), ":", f.fileName.empty() ? none : std::string_view(f.fileName), "\n",
               Name(OPDItemThreeDLutTitleCode), ":", f.title.empty() ? none : std::string_view(f.title));
  });
}

std::string anchorTransfer(std::string_view raw) {
  return Pieces<CurvePoint>(raw, [](const CurvePoint& p) {
    return Cat(Name(OPDItemAnchorTitleCode), " ", Number(p.id), " ", Name(OPDItemXCode), ":", Number(p.x), " ",
               Name(OPDItemYCode), ":", Number(p.y), "\n");
  });
}

std::string frameRemapingsTransfer(std::string_view raw) {
  return Pieces<FrameRemaping>(raw, [](const FrameRemaping& f) {
    return Cat(Name(OPDItemIndexCode), ":", Number(f.index), " ", Name(OPDItemOffestXCode), ":", Number(f.offsetX), " ",
               Name(OPDItemOffestYCode), ":", Number(f.offsetY), " ", Name(OPDItemRCode), ":", Number(f.rData), " ",
               Name(OPDItemGCode), ":", Number(f.gData), " ", Name(OPDItemBCode), ":", Number(f.bData), " ",
               Name(OPDItemCustomColourEnCode), ":", Number(f.customColourEn), "\n");
  });
}

std::string vyxFilesTransfer(std::string_view raw) {
  return Pieces<std::string>(raw, [](const std::string& f) { return Cat(Name(OPDItemVyxFilesCode), ":", f, "\n"); });
}

}  // namespace pylora::opditem

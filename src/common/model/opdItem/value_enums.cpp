#include "common/model/opdItem/value_forms.h"
#include "common/model/opdItem/value_transfer.h"

// Enumerations: the value selects a code, whose text is the result.
namespace pylora::opditem {

using namespace forms;

namespace {

struct Choice {
  int64_t value;
  ItemCode code;
};
enum class Otherwise { kRaw, kNull };

// The text of the value's code; a value without one gives the raw input or
// the "null" word.
template <class T>
std::string Enumerated(std::string_view raw, std::initializer_list<Choice> choices,
                       Otherwise otherwise = Otherwise::kRaw, ItemCode nullCode = OPDItemNullCode) {
  return Transfer<T>(
      raw,
      [&](T v) {
        for (const Choice& c : choices) {
          if (static_cast<int64_t>(v) == c.value) return std::string(Name(c.code));
        }
        return otherwise == Otherwise::kNull ? std::string(Name(OPDItemNullCode)) : std::string(raw);
      },
      nullCode);
}

std::string Booleans(std::string_view raw, ItemCode yes, ItemCode no, ItemCode nullCode = OPDItemNullCode) {
  return Transfer<bool>(raw, [&](bool v) { return std::string(Name(v ? yes : no)); }, nullCode);
}

}  // namespace

std::string boolTransfer(std::string_view raw) { return Booleans(raw, OPDItemOnCode, OPDItemOffCode); }
std::string sourceLinkTransfer(std::string_view raw) {
  return Booleans(raw, OPDSourceConnectedCode, OPDSourceDisconnectedCode);
}
std::string checkBoxTransfer(std::string_view raw) {
  return Booleans(raw, OPDItemCheckCode, OPDItemUncheckCode, OPDItemUncheckCode);
}
std::string shutterFitTransfer(std::string_view raw) {
  return Transfer<uint32_t>(raw, [](uint32_t v) { return std::string(Name(v == 0 ? OPDItemOffCode : OPDItemOnCode)); });
}
std::string screenPixelToPixelTransfer(std::string_view raw) {
  return Enumerated<uint8_t>(raw, {{0, OPDItemOffCode}, {1, OPDItemOnCode}}, Otherwise::kNull);
}
std::string effectSwitchTransfer(std::string_view raw) {
  return Enumerated<uint16_t>(raw, {{0, OPDItemOffCode}, {1, OPDItemOnCode}}, Otherwise::kRaw, OPDItemOffCode);
}
std::string workingModeTransfer(std::string_view raw) {
  return Enumerated<uint8_t>(raw, {{0, OPDItemSendOnlyCode}, {1, OPDItemAllInOneCode}});
}
std::string thermalCompensationModeTransfer(std::string_view raw) {
  return Enumerated<uint8_t>(raw, {{0, OPDItemManualTypeCode}, {1, OPDItemAutoTypeCode}});
}
std::string registModeTransfer(std::string_view raw) {
  return Enumerated<uint8_t>(raw, {{0, OPDItemDNSCode}, {1, OPDItemDNSSDCode}});
}
std::string brightnessMappingModeTransfer(std::string_view raw) {
  return Enumerated<uint8_t>(raw, {{0, OPDItemLinearCode}, {1, OPDItemStepCode}});
}
std::string threeDLeftOrRightFirstTransfer(std::string_view raw) {
  return Enumerated<int64_t>(raw, {{0, OPDItemRightEyeCode}, {1, OPDItemLeftEyeCode}});
}
std::string pqModeTransfer(std::string_view raw) {
  return Enumerated<int64_t>(raw, {{0, OPDItemST2084PQCode}, {1, OPDItemST2086LinearMappingCode}});
}
std::string channelTransfer(std::string_view raw) {
  return Enumerated<uint8_t>(raw, {{0, OPDItemOneHDCode}, {1, OPDItemFourHDCode}, {255, OPDItemInvalidCardModeCode}});
}
std::string quantizationRangeTransfer(std::string_view raw) {
  return Enumerated<uint8_t>(raw, {{0, OPDItemLimitedCode}, {1, OPDItemFullCode}, {255, OPDItemFromInputCode}});
}
std::string lightSensorsTransfer(std::string_view raw) {
  return Enumerated<uint8_t>(raw, {{0, OPDItemInvalidParamCode}, {1, OPDItemNormalCode}, {2, OPDItemNoLinkCode}});
}
std::string cableDisconnectedTransfer(std::string_view raw) {
  return Enumerated<uint8_t>(raw,
                             {{0, OPDItemBlackCode}, {1, OPDItemPreviousFrameCode}, {2, OPDItemPrestoreImageCode}});
}
std::string brightnessAdjustTypeTransfer(std::string_view raw) {
  return Enumerated<uint8_t>(raw, {{0, OPDItemAppointBrightnessCode},
                                   {1, OPDItemEnvBrightnessCode},
                                   {2, OPDItemLightSensorInvalidBrightnessCode}});
}
std::string syncSelectTypeTransfer(std::string_view raw) {
  return Enumerated<int64_t>(raw,
                             {{100, OPDItemInternalCode}, {101, OPDItemGenlockCode}, {102, OPDItemActiveOutputCode}});
}
std::string statusTransfer(std::string_view raw) {
  return Enumerated<int64_t>(raw, {{1, OPDItemOnlineCode}, {2, OPDItemOfflineCode}, {3, OPDItemNewCode}});
}
std::string phaseTypeTransfer(std::string_view raw) {
  return Enumerated<uint8_t>(raw, {{0, OPDItemPhaseTypeOffCode},
                                   {1, OPDItemPhaseTypeAngleCode},
                                   {2, OPDItemPhaseTypeFractionCode},
                                   {3, OPDItemPhaseTypeAbsoluteCode}});
}
std::string sourceFormatTransfer(std::string_view raw) {
  return Enumerated<uint8_t>(
      raw, {{0, OPDItemLRModeCode}, {1, OPDItemUDModeCode}, {2, OPDItemFramePackingCode}, {4, OPDItemOddEvenCode}});
}
std::string outputBitDepthTransfer(std::string_view raw) {
  return Enumerated<int64_t>(
      raw, {{0, OPDItem8BitCode}, {1, OPDItem10BitCode}, {2, OPDItem12BitCode}, {255, OPDItemAutoCode}});
}
std::string hdrFormatTransfer(std::string_view raw) {
  return Enumerated<int64_t>(raw, {{0, OPDItemHDR10Code},
                                   {1, OPDItemHLGCode},
                                   {2, OPDItemDisplayHDRTypeSDRCode},
                                   {3, OPDItemWebHDR10Code},
                                   {255, OPDItemAutoCode}});
}
std::string inputSourceMaxWidthTransfer(std::string_view raw) {
  return Enumerated<int64_t>(raw, {{0, OPDItem1080PWidth},
                                   {1, OPDItem4k1kWidth},
                                   {2, OPDItem4k2kWidth},
                                   {3, OPDItem8k2kWidth},
                                   {4, OPDItem8k4kWidth}});
}
std::string colorSpaceTransfer(std::string_view raw) {
  return Enumerated<int16_t>(raw, {{0, OPDItemRGB444Code},
                                   {1, OPDItemYCbCr422Code},
                                   {2, OPDItemYCbCr444Code},
                                   {3, OPDItemYCbCr420Code},
                                   {4, OPDItemBYPASSCode},
                                   {5, OPDItemXYZCode},
                                   {255, OPDItemAutoColorSpaceCode}});
}
std::string backupModeTransfer(std::string_view raw) {
  return Enumerated<uint8_t>(raw, {{0, OPDItemIndependentCode},
                                   {1, OPDItemNetPortBackupCode},
                                   {2, OPDItemOutputSubCardBackupCode},
                                   {3, OPDItemMasterCode},
                                   {4, OPDItemBackupCode},
                                   {5, OPDItemNetPortAndOutputSubCardBackupCode}});
}
std::string testPatternTransfer(std::string_view raw) {
  return Enumerated<uint8_t>(raw, {{1, OPDItemEnNormalCode},
                                   {2, OPDItemEnLockScreenCode},
                                   {3, OPDItemEnBlackCode},
                                   {4, OPDItemEnRedCode},
                                   {5, OPDItemEnGreenCode},
                                   {6, OPDItemEnBlueCode},
                                   {7, OPDItemEnWhiteCode},
                                   {8, OPDItemEnHorizonLineCode},
                                   {9, OPDItemEnVerticalLineCode},
                                   {10, OPDItemEnInclineLineCode},
                                   {11, OPDItemEnBoardCode},
                                   {12, OPDItemEnGrayIncreaseCode},
                                   {13, OPDItemEnAgeCode}});
}
std::string shutterFitModeTransfer(std::string_view raw) {
  return Enumerated<uint32_t>(raw, {{1, OPDItemShutterFitAngleModeCode}, {2, OPDItemShutterFitSpeedModeCode}},
                              Otherwise::kNull);
}
std::string controllerWayTransfer(std::string_view raw) {
  return Enumerated<int64_t>(raw, {{0, OPDETHERNETCode}, {1, OPDST2110SFPCode}}, Otherwise::kNull);
}
std::string opticalPortTransfer(std::string_view raw) {
  return Transfer<uint8_t>(raw, [](uint8_t v) {
    if (v > 1) return std::string(Name(OPDItemNullCode));
    return Cat(Name(OPDItemOpticalPortCode), ":",
               Name(v == 0 ? OPDItem20OpticalPortModeCode : OPDItem40OpticalPortModeCode));
  });
}
std::string colorGamutTransfer(std::string_view raw) {
  return Transfer<uint8_t>(raw, [](uint8_t v) {
    switch (v) {
      case 2:
        return std::string(Name(OPDItemRec709Code));
      case 3:
        return std::string(Name(OPDItemRec2020Code));
      case 4:
        return std::string(Name(OPDItemDCIP3D65Code));
      case 255:
        return std::string(Name(OPDItemFromInputCode));
      default:
        return Cat(Name(OPDItemColorGamutCode), ":", Number(v));
    }
  });
}
std::string screenLayoutTransfer(std::string_view raw) {
  return Transfer<uint8_t>(raw, [&](uint8_t v) {
    std::string_view shape;
    switch (v) {
      case 1:
        shape = ":1*1";
        break;
      case 3:
        shape = ":2*1";
        break;
      case 5:
        shape = ":4*1";
        break;
      case 6:
        shape = ":3*1";
        break;
      default:
        return std::string(raw);
    }
    return Cat(Name(OPDItemLayoutCode), shape);
  });
}
std::string currentTypeTransfer(std::string_view raw) {
  return Enumerated<int32_t>(raw, {{0, OPDItemWCode}, {1, OPDItemRCode}, {2, OPDItemGCode}, {3, OPDItemBCode}});
}

}  // namespace pylora::opditem

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "common/model/opdItem/opd_item.h"
#include "common/model/opdItem/value_transfer.h"

namespace pylora::opditem {
namespace {

constexpr LanguageType E = English, C = Chinese;

struct Case {
  ValueTransfer transfer;
  const char* name;
  std::string_view input;
  LanguageType lang;
  std::string_view expected;
};

#define T(f) &f, #f

// Formatter, raw JSON value, language, display text.
const Case kCases[] = {
    // The common contract.
    {T(netMaskTransfer), "", E, ""},
    {T(boolTransfer), "", C, ""},
    {T(netMaskTransfer), "null", E, "null"},
    {T(netMaskTransfer), "null", C, "无"},
    {T(brightnessTransfer), " \t\nnull\r ", E, "null"},
    {T(repeatListTransfer), "null", C, "无"},
    {T(checkBoxTransfer), "null", E, "Unchecked"},
    {T(checkBoxTransfer), "null", C, "未勾选"},
    {T(effectSwitchTransfer), "null", E, "Off"},
    {T(effectSwitchTransfer), "null", C, "关"},
    {T(netMaskTransfer), R"("255.255.255.0")", E, "NetMask:255.255.255.0"},
    {T(netMaskTransfer), R"( "255.255.255.0" )", E, "NetMask:255.255.255.0"},
    {T(netMaskTransfer), "12", E, "12"},
    {T(netMaskTransfer), R"("")", E, "NetMask:"},
    {T(netMaskTransfer), R"("a" "b")", E, R"("a" "b")"},
    {T(netMaskTransfer), R"("a)", E, R"("a)"},
    {T(netMaskTransfer), "nul", E, "nul"},
    {T(modelXTransfer), "-1", E, "-1"},
    {T(modelXTransfer), "70000", E, "70000"},
    {T(modelXTransfer), "1.5", E, "1.5"},
    {T(modelXTransfer), R"("1")", E, R"("1")"},
    {T(delayRequestIntervalTransfer), "1e2", E, "1e2"},
    {T(delayRequestIntervalTransfer), "100", E, "DelayRequestInterval:100"},
    {T(syncIntervalTransfer), "9223372036854775807", E, "SyncInterval:9223372036854775807"},
    {T(syncIntervalTransfer), "9223372036854775808", E, "9223372036854775808"},
    {T(syncIntervalTransfer), "-0", E, "SyncInterval:0"},

    // Labelled values.
    {T(transmitterNameTransfer), R"("E3")", E, "3DEmitterName:E3"},
    {T(gateWayTransfer), R"("192.168.0.1")", E, "GateWay:192.168.0.1"},
    {T(localIpTransfer), R"("10.0.0.2")", C, "本地IP:10.0.0.2"},
    {T(videoStreamIpTransfer), R"("239.0.0.1")", E, "VideoStreamIp:239.0.0.1"},
    {T(targetIpTransfer), R"("239.0.0.2")", E, "TargetIp:239.0.0.2"},
    {T(presetNameTransfer), R"("Show \"A\"\n")", E, "Preset name:Show \"A\"\n"},
    {T(threeDEmitterVersionTransfer), R"("V1.2")", E, "3D Emitter Version:V1.2"},
    {T(multifunctionCardVersionTransfer), R"("2.0")", E, "MultifunctionCardVersion:2.0"},
    {T(cabinetSNTypeTransfer), R"("CAB-01")", E, "Cabinet SN:CAB-01"},
    {T(frameTypeTransfer), R"("x2")", E, "FrameType:x2"},
    {T(registerIPTransfer), R"("10.1.1.1")", E, "RegisterIP:10.1.1.1"},
    {T(domainNameTransfer), R"("led.local")", E, "DomainName:led.local"},
    {T(dNSServerIPTransfer), R"("8.8.8.8")", E, "DNSServerIP:8.8.8.8"},
    {T(sourceNameTransfer), R"("HDMI 1")", E, "InputSourceName:HDMI 1"},
    {T(startTimeTransfer), R"("08:00")", E, "StartTime:08:00"},
    {T(endTimeTransfer), R"("18:00")", E, "EndTime:18:00"},
    {T(dateTransfer), R"("2024-01-02")", E, "StartTime:2024-01-02"},
    {T(dateTransfer), R"("2024-01-02")", C, "日期:2024-01-02"},
    {T(repeatEndTimeTransfer), R"("2024-12-31")", E, "RepeatEndTime:2024-12-31"},
    {T(multifunctionCardTransfer), R"("MFC")", E, "MultifunctionCardName:MFC"},
    {T(cabinetTypeTransfer), R"("P2.5")", E, "CabinetType:P2.5"},
    {T(selectSourceTransfer), R"("DP")", E, "SelectSourceName:DP"},
    {T(screenNameTransfer), R"("Hall\u00e9")", E, "ScreenName:Hallé"},
    {T(screenNameTransfer), R"("大屏")", C, "屏幕名称:大屏"},
    {T(screenNameTransfer), "\"a\xff\"", E, "ScreenName:a\xEF\xBF\xBD"},
    {T(timezoneTransfer), R"("UTC+8")", E, "Timezone:UTC+8 "},
    {T(macAddressTransfer), R"("aa:bb")", E, "DeviceMacAddress:aa:bb "},
    {T(ipAddressTransfer), R"("10.0.0.9")", E, "DeviceIpAddress:10.0.0.9 "},
    {T(deviceSnTransfer), R"("SN123")", E, "DeviceSN:SN123 "},
    {T(deviceSnTransfer), R"("SN123")", C, "设备SN:SN123 "},
    {T(hwVersionTransfer), R"("H1")", E, "HwVersion:H1 "},
    {T(deviceInfoTransfer), R"("VX")", E, "DeviceName:VX "},
    {T(flagsTransfer), R"("M-1")", E, "ModuleSN:M-1 "},
    {T(userVerTransfer), R"("1.0.3")", E, "UserVer:1.0.3 "},
    {T(rvCardNameTransfer), R"("RC8")", E, "RvCardName:RC8 "},
    {T(targetPortTransfer), "5004", E, "TargetIp:5004"},
    {T(modelYTransfer), "65535", E, "Y:65535"},
    {T(modelXTransfer), "0", E, "X:0"},
    {T(domainTransfer), "127", E, "Domain:127"},
    {T(registerPortTransfer), "5060", E, "RegisterPort:5060"},
    {T(universeTransfer), "3", E, "Art-NetUniverse:3"},
    {T(syncIntervalTransfer), "-3", E, "SyncInterval:-3"},
    {T(edeGainTransfer), "2", C, "动态引擎等级:2"},
    {T(ambientLightTransfer), "5", E, "Ambient light compensation:5"},
    {T(clipLevelTransfer), "-1", E, "Clip level:-1"},
    {T(selectConfigIDTransfer), "4", E, "Art-NetConfiguration:4"},
    {T(selectConfigIDTransfer), "2147483648", E, "2147483648"},
    {T(hueValueTransfer), "-30", E, "HueValue:-30°"},
    {T(saturationValueTransfer), "50", E, "SaturationValue:50%"},
    {T(blackLevelInfoTransfer), "5", E, "Black Level:5%"},
    {T(contrastInfoTransfer), "120", E, "Contrast:120%"},
    {T(strengthTransfer), "80", E, "3D LUT Strength:80%"},
    {T(shadowTransfer), "10", E, "Shadow:10%"},
    {T(softTransfer), "20", E, "Soft:20%"},
    {T(toleranceTransfer), "30", E, "Tolerance:30%"},
    {T(sequenceNumberTransfer), "12", E, "SequenceNumber:12 "},
    {T(sequenceNumberTransfer), "40000", E, "40000"},
    {T(modelIdTransfer), "4294967295", E, "OutputCardModelId:4294967295 "},
    {T(colorTemperatureTransfer), "6500", E, "ColorTemperature:6500 K"},
    {T(modeTransfer), "2", E, "Mode:2"},
    {T(modeTransfer), "256", E, "256"},
    {T(angleTransfer), "90", E, "Angle:90°"},
    {T(angleTransfer), "0.1", E, "Angle:0.1°"},
    {T(internalFrameRateTransfer), "59.94", E, "InternalFrameRate:59.94Hz"},
    {T(internalFrameRateTransfer), "1e39", E, "1e39"},
    {T(shutterFitAngleTransfer), "180.5", E, "Angle:180.5°"},
    {T(shutterFitSpeedTransfer), "1000000", E, "Speed:1e+06"},
    {T(shutterFitSpeedTransfer), "0.5", E, "Speed:0.5"},
    {T(shutterFitSpeedTransfer), "0", E, "Speed:0"},
    {T(shutterFitSpeedTransfer), "0.0001", E, "Speed:0.0001"},
    {T(shutterFitSpeedTransfer), "0.00001", E, "Speed:1e-05"},
    {T(shutterFitSpeedTransfer), "123456.5", E, "Speed:123456.5"},
    {T(shutterFitSpeedTransfer), "1234567", E, "Speed:1.234567e+06"},
    {T(shutterFitSpeedTransfer), "1e100", E, "Speed:1e+100"},
    {T(shutterFitSpeedTransfer), "-2.5e-7", E, "Speed:-2.5e-07"},
    {T(shutterFitSpeedTransfer), "0.1", E, "Speed:0.1"},
    {T(brightnessLimitTransfer), "0.8", E, "Brightness limit value:80%"},
    {T(brightnessLimitTransfer), "0.123", E, "Brightness limit value:12.3%"},
    {T(brightnessRatioTransfer), "1", E, "BrightnessRatio:100.00000%"},
    {T(brightnessTransfer), "0.5", E, "Brightness:50.00000%"},
    {T(brightnessTransfer), "0.5", C, "亮度:50.00000%"},
    {T(brightnessTransfer), "0.0005", E, "Brightness:0.10000%"},
    {T(brightnessTransfer), "-0.5", E, "Brightness:-50.00000%"},
    {T(brightnessTransfer), "0.12345", E, "Brightness:12.30000%"},
    {T(brightnessTransfer), "true", E, "true"},
    {T(rComponentTransfer), "0.25", E, "Brightness component R:25.00000%"},
    {T(gComponentTransfer), "0.333", E, "Brightness component G:33.30000%"},
    {T(bComponentTransfer), "0", E, "Brightness component B:0.00000%"},
    {T(wComponentTransfer), "1.2", E, "Brightness component W:120.00000%"},
    {T(thermaCalValueTransfer), "128", E, "Thermal compensation strength:50%"},
    {T(thermaCalValueTransfer), "255", C, "热力补偿强度:100%"},
    {T(lowGrayTransfer), "3", E, "Low-grayscale compensation:50.0%"},
    {T(redShadowTransfer), "-5", E, "RShadow:-5%"},
    {T(redShadowTransfer), "-5", C, "红阴影:-5%"},
    {T(redHighlightTransfer), "5", E, "RHighlight:5%"},
    {T(greenShadowTransfer), "1", E, "GShadow:1%"},
    {T(greenHighlightTransfer), "2", E, "GHighlight:2%"},
    {T(blueShadowTransfer), "5", E, "BShadow:5%"},
    {T(blueHighlightTransfer), "7", C, "蓝高光:7%"},
    {T(gamutNameTransfer), R"("")", E, "GamutNam:Original "},
    {T(gamutNameTransfer), R"("")", C, "色域名字:原始色域 "},
    {T(gamutNameTransfer), R"("Custom")", E, "GamutNam:Custom "},
    {T(gamutNameTransfer), R"("Custom")", C, "色域名字:自定义 "},
    {T(gamutNameTransfer), R"("Rec.709")", E, "GamutNam:Rec.709 "},

    // Values without a label.
    {T(startAddressTransfer), "512", E, "512"},
    {T(sizeTransfer), R"({"width":1920,"height":1080})", E, "1920*1080"},
    {T(sizeTransfer), R"({"WIDTH":3,"other":[1],"height":null})", E, "3*0"},
    {T(sizeTransfer), R"({"width":1.5})", E, R"({"width":1.5})"},
    {T(phaseOffsetAngleTransfer), "90", E, "90.000000°"},
    {T(phaseOffsetAngleTransfer), "0.1234565", E, "0.123456°"},
    {T(phaseOffsetAngleTransfer), "0.0078125", E, "0.007812°"},
    {T(phaseOffsetAngleTransfer), "0.0234375", E, "0.023438°"},
    {T(phaseOffsetFractionTransfer), "0.25", E, "'25.00000%"},

    // Raw number and unit.
    {T(pxTransfer), "1920", E, "1920px"},
    {T(pxTransfer), " 1920 ", E, " 1920 px"},
    {T(pxTransfer), "1920", C, "1920像素"},
    {T(pxTransfer), R"("1920")", E, R"("1920")"},
    {T(usTransfer), "250", E, "250us"},
    {T(hzTransfer), "6e1", E, "6e1Hz"},
    {T(maxCllTransfer), "1000", E, "1000nits"},
    {T(maxCllTransfer), "-1", E, "-1"},
    {T(additionalFrameDelayTransfer), "0", E, "Off"},
    {T(additionalFrameDelayTransfer), "0", C, "关闭"},
    {T(additionalFrameDelayTransfer), "2", E, "2frames"},
    {T(additionalFrameDelayTransfer), "2", C, "2帧"},

    // Enumerations.
    {T(boolTransfer), "true", E, "On"},
    {T(boolTransfer), "false", E, "Off"},
    {T(boolTransfer), "true", C, "开"},
    {T(boolTransfer), "1", E, "1"},
    {T(sourceLinkTransfer), "true", E, "Connected"},
    {T(sourceLinkTransfer), "false", C, "断开连接"},
    {T(checkBoxTransfer), "true", E, "Checked"},
    {T(checkBoxTransfer), "false", E, "Unchecked"},
    {T(shutterFitTransfer), "0", E, "Off"},
    {T(shutterFitTransfer), "7", E, "On"},
    {T(screenPixelToPixelTransfer), "1", E, "On"},
    {T(screenPixelToPixelTransfer), "2", E, "null"},
    {T(effectSwitchTransfer), "1", E, "On"},
    {T(effectSwitchTransfer), "2", E, "2"},
    {T(workingModeTransfer), "0", E, "SendOnly"},
    {T(workingModeTransfer), "2", E, "2"},
    {T(thermalCompensationModeTransfer), "1", E, "AutoType"},
    {T(registModeTransfer), "1", E, "DNS-SD"},
    {T(brightnessMappingModeTransfer), "1", E, "EBrightnessMappingModeStep"},
    {T(brightnessMappingModeTransfer), "0", C, "线性映射"},
    {T(threeDLeftOrRightFirstTransfer), "0", E, "RightEye"},
    {T(pqModeTransfer), "1", E, "ST2086(Linear Mapping)"},
    {T(pqModeTransfer), "0", C, "ST2084（PQ）"},
    {T(channelTransfer), "255", E, "InvalidCardMode"},
    {T(channelTransfer), "2", E, "2"},
    {T(quantizationRangeTransfer), "255", E, "From Input"},
    {T(lightSensorsTransfer), "0", E, "InvalidParam"},
    {T(lightSensorsTransfer), "2", E, "NoLink"},
    {T(cableDisconnectedTransfer), "2", E, "PrestoreImage"},
    {T(brightnessAdjustTypeTransfer), "2", E, "LightSensorInvalidBrightness"},
    {T(syncSelectTypeTransfer), "101", E, "Genlock"},
    {T(syncSelectTypeTransfer), "0", E, "0"},
    {T(statusTransfer), "1", E, "Online"},
    {T(statusTransfer), "2", C, "离线"},
    {T(phaseTypeTransfer), "3", E, "PhaseTypeAbsolute"},
    {T(sourceFormatTransfer), "4", E, "OddEven"},
    {T(sourceFormatTransfer), "3", E, "3"},
    {T(outputBitDepthTransfer), "255", E, "Auto"},
    {T(hdrFormatTransfer), "3", E, "WebHDR10"},
    {T(inputSourceMaxWidthTransfer), "4", E, "8192*4096@60Hz"},
    {T(colorSpaceTransfer), "255", E, "AutoColorSpace"},
    {T(colorSpaceTransfer), "5", E, "XYZ"},
    {T(colorSpaceTransfer), "-1", E, "-1"},
    {T(backupModeTransfer), "0", E, "3D Independent Version"},
    {T(backupModeTransfer), "0", C, "独立模式"},
    {T(testPatternTransfer), "13", E, "EnAge"},
    {T(testPatternTransfer), "0", E, "0"},
    {T(shutterFitModeTransfer), "1", E, "Angle"},
    {T(shutterFitModeTransfer), "3", E, "null"},
    {T(controllerWayTransfer), "1", E, "ST 2110 SFP1"},
    {T(controllerWayTransfer), "2", E, "null"},
    {T(opticalPortTransfer), "0", E, "Optical port settings:20-port mode"},
    {T(opticalPortTransfer), "1", C, "光口设置:40网口模式"},
    {T(opticalPortTransfer), "2", E, "null"},
    {T(colorGamutTransfer), "2", E, "Rec.709"},
    {T(colorGamutTransfer), "255", E, "From Input"},
    {T(colorGamutTransfer), "1", E, "ColorGamut:1"},
    {T(colorGamutTransfer), "1", C, "色域:1"},
    {T(screenLayoutTransfer), "1", E, "Layout:1*1"},
    {T(screenLayoutTransfer), "3", E, "Layout:2*1"},
    {T(screenLayoutTransfer), "5", E, "Layout:4*1"},
    {T(screenLayoutTransfer), "6", C, "屏幕布局:3*1"},
    {T(screenLayoutTransfer), "2", E, "2"},
    {T(currentTypeTransfer), "0", E, "W"},
    {T(currentTypeTransfer), "0", C, "白"},
    {T(currentTypeTransfer), "3", E, "B"},
    {T(currentTypeTransfer), "4", E, "4"},

    // Records.
    {T(whiteblackRGBTransfer), R"({"r":100,"g":100,"b":100})", E, "R:100%,G:100%,B:100% "},
    {T(whiteblackRGBTransfer), R"({"R":0.5})", E, "R:0.5%,G:0%,B:0% "},
    {T(hsbTransfer), R"({"hue":120,"sat":50,"value":100})", E, "H:120°,S:50%,V:100% "},
    {T(gammaTransfer), R"({"r":2.2,"g":2.2,"b":2.4})", E, "R:2.2 G:2.2 B:2.4"},
    {T(gammaTransfer), R"({"r":2.2,"g":2.2,"b":2.4})", C, "红:2.2 绿:2.2 蓝:2.4"},
    {T(pointTransfer), R"({"x":-10,"y":20})", E, "X:-10 Y:20"},
    {T(pointTransfer), R"({"x":null})", E, "X:0 Y:0"},
    {T(pointTransfer), R"({"x":"1"})", E, R"({"x":"1"})"},
    {T(pointTransfer), "[]", E, "[]"},
    {T(firmwareVersionTransfer), R"({"versionName":"out","versionNumber":"1.2","versionRemark":"","fileNum":"7"})", E,
     "VersionName:out\nVersionNumber:1.2\nVersionRemark:\nFileNum:7"},

    // Lists.
    {T(repeatListTransfer), "[1, 2]", E, "Monday Tuesday "},
    {T(repeatListTransfer), "[]", E, "NotSet"},
    {T(repeatListTransfer), "[]", C, "未设置"},
    {T(repeatListTransfer), "[0,6,null]", E, "Sunday Saturday Sunday "},
    {T(repeatListTransfer), "[1]", C, "周一 "},
    {T(repeatListTransfer), "[1, 9,3]", E, "Monday 9 Wednesday "},
    {T(repeatListTransfer), R"([1,"2"])", E, R"([1,"2"])"},
    {T(repeatListTransfer), "[1,-2]", E, "[1,-2]"},
    {T(repeatListTransfer), "{}", E, "{}"},
    {T(diagnosticsTypeTransfer), "[1, 9, 6]", E, "LEDFrameError,,Packet Loss"},
    {T(diagnosticsTypeTransfer), "[]", E, ""},
    {T(diagnosticsTypeTransfer), "[2,3,4,5]", E,
     "OriginInfoComparison,Controller Diagnosis,MonitoringItems,Receiving Card Signal Interruptions"},
    {T(brightnessMappingListTransfer),
     R"([{"id":"1","ambientBrightness":100,"screenBrightnessRatio":0.5,"screenBrightnessNit":800,"modeName":"day"},)"
     R"({"id":"2","ambientBrightness":0.1,"screenBrightnessRatio":12.5}])",
     E, "No.:1 AmbientBrightness:100 ScreenBrightness:0.5%\nNo.:2 AmbientBrightness:0.1 ScreenBrightness:12.5%\n"},
    {T(brightnessMappingListTransfer), "[]", E, ""},
    {T(dmxInfoTransfer),
     R"([{"index":1,"byteCount":1,"min":0,"max":255,"function":"","argument":"","argType":0,"rangeSet":1}])", E,
     "Index:1 ByteCount:1 Min:0 Max:255 Function: Arg: ArgType:0 RangeSet:1\n"},
    {T(dmxInfoTransfer), R"([{"argType":256}])", E, R"([{"argType":256}])"},
    {T(threeDLutInfoTransfer), R"([{"fileName":"a.cube","title":""}])", E, "ThreeDLutFileName:a.cube\nThreeDLutTitle:null"},
    {T(threeDLutInfoTransfer), R"([{"fileName":"a","title":"t"},{}])", C,
     "3DLut文件名:a\n3DLut标题:t3DLut文件名:无\n3DLut标题:无"},
    {T(anchorTransfer), R"([{"id":1,"x":0,"y":0},{"id":2,"x":255,"y":255}])", E,
     "Anchor point 1 X:0 Y:0\nAnchor point 2 X:255 Y:255\n"},
    {T(frameRemapingsTransfer),
     R"([{"index":1,"offsetX":-2,"offsetY":3,"rData":255,"gData":0,"bData":10,"customColourEn":true}])", E,
     "Index:1 OffestX:-2 OffestY:3 R:255 G:0 B:10 CustomColourEn:true\n"},
    {T(frameRemapingsTransfer), "[null]", E, "Index:0 OffestX:0 OffestY:0 R:0 G:0 B:0 CustomColourEn:false\n"},
    {T(vyxFilesTransfer), R"(["a.vyx","b.vyx"])", E, "VyxFiles:a.vyx\nVyxFiles:b.vyx\n"},
    {T(vyxFilesTransfer), "[]", E, ""},
};

#undef T

class ValueTransferTest : public ::testing::Test {
 protected:
  void TearDown() override { SetLanguage(English); }
};

TEST_F(ValueTransferTest, EveryFormatterGivesItsTextForEachInput) {
  for (const Case& c : kCases) {
    SetLanguage(c.lang);
    EXPECT_EQ(c.transfer(c.input), c.expected)
        << c.name << " on '" << c.input << "' in " << (c.lang == Chinese ? "Chinese" : "English");
  }
}

TEST_F(ValueTransferTest, TheTableCoversEveryFormatterOfTheCatalogue) {
  std::set<ValueTransfer> tested;
  for (const Case& c : kCases) tested.insert(c.transfer);
  std::set<ValueTransfer> bound;
  for (const ItemRow& row : itemMap) {
    if (row.item.valueTransfer != nullptr) bound.insert(row.item.valueTransfer);
  }
  EXPECT_EQ(bound.size(), 131u);
  for (ValueTransfer f : bound) EXPECT_TRUE(tested.count(f)) << "a formatter without a case";
}

TEST_F(ValueTransferTest, GetFormatsBothValuesOfAnItem) {
  ItemTexts t = Get(214, "0.5", "0.25");
  EXPECT_EQ(t.label, "Brightness");
  EXPECT_EQ(t.current, "Brightness:50.00000%");
  EXPECT_EQ(t.origin, "Brightness:25.00000%");
  SetLanguage(Chinese);
  t = Get(104, "true", "");
  EXPECT_EQ(t.label, "低延迟开关");
  EXPECT_EQ(t.current, "开");
  EXPECT_EQ(t.origin, "");
}

}  // namespace
}  // namespace pylora::opditem

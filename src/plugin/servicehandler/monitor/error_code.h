// The monitor error codes that devices put into their alarm records.
#pragma once

#include "tandrel/common/report.h"

namespace pylora::monitor {

using tandrel::report::ErrorCode;

// A sub-card alarm of an output card carries the input-card code plus this.
inline constexpr ErrorCode OutPutInputCardErrCodeDiff = 10000;

inline constexpr ErrorCode NormalCode = 0;

inline constexpr ErrorCode UnknownErrorCode = 101;
inline constexpr ErrorCode MainBoardVoltageHigh = 102;
inline constexpr ErrorCode MainBoardVoltageLow = 103;
inline constexpr ErrorCode MainBoardTempHigh = 104;
inline constexpr ErrorCode MainBoardTempLow = 105;
inline constexpr ErrorCode MainBoardVoltageNormal = 106;
inline constexpr ErrorCode MainBoardTempNormal = 107;
inline constexpr ErrorCode DeviceIndependent = 108;
inline constexpr ErrorCode DeviceMasterWorkBackupReady = 109;
inline constexpr ErrorCode DeviceMasterWorkBackupWork = 110;
inline constexpr ErrorCode DeviceMasterWorkBackupInvalid = 111;
inline constexpr ErrorCode DeviceMasterInvalidBackupReady = 112;
inline constexpr ErrorCode DeviceMasterInvalidBackupWork = 113;
inline constexpr ErrorCode DeviceMasterInvalidBackupInvalid = 114;

inline constexpr ErrorCode MainBoardFanSpeedHigh = 200;
inline constexpr ErrorCode MainBoardFanSpeedLow = 201;
inline constexpr ErrorCode LeftFanSpeedHigh = 202;
inline constexpr ErrorCode LeftFanSpeedLow = 203;
inline constexpr ErrorCode RightFanSpeedHigh = 204;
inline constexpr ErrorCode RightFanSpeedLow = 205;
inline constexpr ErrorCode FPGAAFanSpeedHigh = 206;
inline constexpr ErrorCode FPGAAFanSpeedLow = 207;
inline constexpr ErrorCode FPGABFanSpeedHigh = 208;
inline constexpr ErrorCode FPGABFanSpeedLow = 209;
inline constexpr ErrorCode MainBoardFanSpeedNormal = 210;
inline constexpr ErrorCode LeftFanSpeedNormal = 211;
inline constexpr ErrorCode RightFanSpeedNormal = 212;
inline constexpr ErrorCode FPGAAFanSpeedNormal = 213;
inline constexpr ErrorCode FPGABFanSpeedNormal = 214;
inline constexpr ErrorCode FpgaFanSpeedHigh = 215;
inline constexpr ErrorCode FpgaFanSpeedLow = 216;
inline constexpr ErrorCode FpgaFanSpeedNormal = 217;
inline constexpr ErrorCode CaseFan1SpeedHigh = 218;
inline constexpr ErrorCode CaseFan1SpeedLow = 219;
inline constexpr ErrorCode CaseFan1SpeedNormal = 220;
inline constexpr ErrorCode CaseFan2SpeedHigh = 221;
inline constexpr ErrorCode CaseFan2SpeedLow = 222;
inline constexpr ErrorCode CaseFan2SpeedNormal = 223;
inline constexpr ErrorCode CaseFan3SpeedHigh = 224;
inline constexpr ErrorCode CaseFan3SpeedLow = 225;
inline constexpr ErrorCode CaseFan3SpeedNormal = 226;
inline constexpr ErrorCode CaseFan4SpeedHigh = 227;
inline constexpr ErrorCode CaseFan4SpeedLow = 228;
inline constexpr ErrorCode CaseFan4SpeedNormal = 229;
inline constexpr ErrorCode CaseFan5SpeedHigh = 230;
inline constexpr ErrorCode CaseFan5SpeedLow = 231;
inline constexpr ErrorCode CaseFan5SpeedNormal = 232;
inline constexpr ErrorCode CaseFan6SpeedHigh = 233;
inline constexpr ErrorCode CaseFan6SpeedLow = 234;
inline constexpr ErrorCode CaseFan6SpeedNormal = 235;
inline constexpr ErrorCode ArmVoltageHigh = 236;
inline constexpr ErrorCode ArmVoltageLow = 237;
inline constexpr ErrorCode ArmVoltageNormal = 238;
inline constexpr ErrorCode FpgaAVoltageHigh = 239;
inline constexpr ErrorCode FpgaAVoltageLow = 240;
inline constexpr ErrorCode FpgaAVoltageNormal = 241;
inline constexpr ErrorCode FpgaBVoltageHigh = 242;
inline constexpr ErrorCode FpgaBVoltageLow = 243;
inline constexpr ErrorCode FpgaBVoltageNormal = 244;
inline constexpr ErrorCode ArmTemperatureHigh = 245;
inline constexpr ErrorCode ArmTemperatureLow = 246;
inline constexpr ErrorCode ArmTemperatureNormal = 247;
inline constexpr ErrorCode FpgaATemperatureHigh = 248;
inline constexpr ErrorCode FpgaATemperatureLow = 249;
inline constexpr ErrorCode FpgaATemperatureNormal = 250;
inline constexpr ErrorCode FpgaBTemperatureHigh = 251;
inline constexpr ErrorCode FpgaBTemperatureLow = 252;
inline constexpr ErrorCode FpgaBTemperatureNormal = 253;
inline constexpr ErrorCode FpgaTemperatureHigh = 254;
inline constexpr ErrorCode FpgaTemperatureLow = 255;
inline constexpr ErrorCode FpgaTemperatureNormal = 256;
inline constexpr ErrorCode FpgaVoltageHigh = 257;
inline constexpr ErrorCode FpgaVoltageLow = 258;
inline constexpr ErrorCode FpgaVoltageNormal = 259;
inline constexpr ErrorCode BackCardMainFanHigh = 260;
inline constexpr ErrorCode BackCardMainFanLow = 261;
inline constexpr ErrorCode BackCardMainFanNormal = 262;
inline constexpr ErrorCode CpFanHigh = 263;
inline constexpr ErrorCode CPFanLow = 264;
inline constexpr ErrorCode CPFanNormal = 265;
inline constexpr ErrorCode EnvironmentTempHigh = 266;
inline constexpr ErrorCode EnvironmentTempLow = 267;
inline constexpr ErrorCode EnvironmentTempNormal = 268;
inline constexpr ErrorCode PHYTempHigh = 269;
inline constexpr ErrorCode PHYTempNormal = 270;
inline constexpr ErrorCode PHYTempLow = 271;

inline constexpr ErrorCode ScreenSourceDisconnect = 300;
inline constexpr ErrorCode ScreenSourceNormal = 301;
inline constexpr ErrorCode Inactive = 302;

inline constexpr ErrorCode NetPortDisconnect = 400;
inline constexpr ErrorCode FiberPortDisconnect = 401;
inline constexpr ErrorCode GenLockPortDisConnect = 402;
inline constexpr ErrorCode NetPortNormal = 403;
inline constexpr ErrorCode FiberPortNormal = 404;
inline constexpr ErrorCode GenLockPortNormal = 405;
inline constexpr ErrorCode VirtualNetPortDisConnect = 406;
inline constexpr ErrorCode VirtualNetPortNormal = 407;
inline constexpr ErrorCode NoTopologyNetPortDisconnect = 408;
inline constexpr ErrorCode GenlockUnused = 409;
inline constexpr ErrorCode NoTopologyVirtualNetPortDisconnect = 410;
inline constexpr ErrorCode NoTopologyFiberPortDisconnect = 411;

inline constexpr ErrorCode MasterWork = 500;
inline constexpr ErrorCode BackupWork = 501;
inline constexpr ErrorCode BackupNotWork = 502;
inline constexpr ErrorCode MasterInvalidBackupInvalid = 503;
inline constexpr ErrorCode MasterInvalidBackupWork = 504;
inline constexpr ErrorCode MasterWorkBackupInvalid = 505;
inline constexpr ErrorCode MasterWorkBackupReady = 506;

inline constexpr ErrorCode CabinetDisconnect = 600;
inline constexpr ErrorCode CabinetVoltageHigh = 601;
inline constexpr ErrorCode CabinetVoltageLow = 602;
inline constexpr ErrorCode CabinetTempHigh = 603;
inline constexpr ErrorCode CabinetTempLow = 604;
inline constexpr ErrorCode RvCardMasterErrorBit = 605;
inline constexpr ErrorCode RvCardBackupErrorBit = 606;
inline constexpr ErrorCode ModuleVoltageHigh = 607;
inline constexpr ErrorCode ModuleVoltageLow = 608;
inline constexpr ErrorCode ModuleTempHigh = 609;
inline constexpr ErrorCode ModuleTempLow = 610;
inline constexpr ErrorCode CabinetConnectNormal = 611;
inline constexpr ErrorCode CabinetVoltageNormal = 612;
inline constexpr ErrorCode CabinetTempNormal = 613;
inline constexpr ErrorCode RvCardMasterErrorBitNormal = 614;
inline constexpr ErrorCode RvCardBackupErrorBitNormal = 615;
inline constexpr ErrorCode ModuleVoltageNormal = 616;
inline constexpr ErrorCode ModuleTempNormal = 617;
inline constexpr ErrorCode RvCardErrorBit = 618;
inline constexpr ErrorCode RvCardErrorBitNormal = 619;
inline constexpr ErrorCode CabinetSmokeError = 620;
inline constexpr ErrorCode CabinetSmokeNormal = 621;
inline constexpr ErrorCode ModuleCableError = 622;
inline constexpr ErrorCode ModuleCableNormal = 623;
inline constexpr ErrorCode RvCardPhyHigh = 624;
inline constexpr ErrorCode RvCardPhyLow = 625;
inline constexpr ErrorCode RvCardPhyNormal = 626;
inline constexpr ErrorCode HubTempHigh = 627;
inline constexpr ErrorCode HubTempLow = 628;
inline constexpr ErrorCode HubTempNormal = 629;
inline constexpr ErrorCode CabinetHumidityHigh = 630;
inline constexpr ErrorCode CabinetHumidityLow = 631;
inline constexpr ErrorCode CabinetHumidityNormal = 632;

inline constexpr ErrorCode SubCardDisconnect = 700;
inline constexpr ErrorCode SubCardNormal = 701;
inline constexpr ErrorCode SubCardVersionOrModelIdDiffer = 702;
inline constexpr ErrorCode SubCardVersionMatching = 703;

inline constexpr ErrorCode ControllerPort1Disconnect = 800;
inline constexpr ErrorCode ControllerPort1Normal = 801;
inline constexpr ErrorCode ControllerPort2Disconnect = 802;
inline constexpr ErrorCode ControllerPort2Normal = 803;

inline constexpr ErrorCode PowerPort1Disconnect = 900;
inline constexpr ErrorCode PowerPort1Normal = 901;
inline constexpr ErrorCode PowerPort2Disconnect = 902;
inline constexpr ErrorCode PowerPort2Normal = 903;
inline constexpr ErrorCode CabinetPowerDisconnect = 904;
inline constexpr ErrorCode CabinetPowerNormal = 905;

inline constexpr ErrorCode SubCardTempLow = 1000;
inline constexpr ErrorCode SubCardTempNormal = 1001;
inline constexpr ErrorCode SubCardTempHigh = 1002;
inline constexpr ErrorCode SubCardVolLow = 1003;
inline constexpr ErrorCode SubCardVolNormal = 1004;
inline constexpr ErrorCode SubCardVolHigh = 1005;

inline constexpr ErrorCode IMBLinkError = 1204;
inline constexpr ErrorCode IMBLinkNormal = 1204;

inline constexpr ErrorCode MfCardOnLine = 1300;
inline constexpr ErrorCode MfCardOffLine = 1301;
inline constexpr ErrorCode LightSensorOnLine = 1302;
inline constexpr ErrorCode LightSensorOffLine = 1303;
inline constexpr ErrorCode EnvironmentSensorOnLine = 1304;
inline constexpr ErrorCode EnvironmentSensorOffLine = 1305;
inline constexpr ErrorCode TransmitterOnLine = 1306;
inline constexpr ErrorCode TransmitterOffLine = 1307;

inline constexpr ErrorCode InputFiberDisconnect = 1500;
inline constexpr ErrorCode InputFiberNormal = 1501;
inline constexpr ErrorCode InputFiberInactive = 1502;

}  // namespace pylora::monitor

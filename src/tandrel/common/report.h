// Reports that devices push on their channel: the change record that each
// report type carries in "eventData", and the table that decodes it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "common/json/json.h"
#include "tandrel/common/device.h"
#include "tandrel/common/list.h"
#include "tandrel/common/output.h"
#include "tandrel/common/screen.h"
#include "vyxcbb/vyxapi/error.h"

namespace pylora::tandrel::report {

// "canvasScaleChange": exactly a screen object, no wrapping key; it answers
// every operation of the screen.
struct CanvasScaleMsg : screen::Screen {
  bool operator==(const CanvasScaleMsg&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::EmbedBase<screen::Screen>()); }
};
PYLORA_JSON_CODEC(CanvasScaleMsg);

// "hierarchyChange": the project, screen-group and screen tree of a device.
struct HierarchyChangeMsg : screen::ProjectBaseInfo {
  List<screen::TScreenGroupScreens> ScreenGroups;
  List<screen::TScreenCanvases> Screens;
  bool operator==(const HierarchyChangeMsg&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::EmbedBase<screen::ProjectBaseInfo>(),
                        json::Field("screenGroups", &HierarchyChangeMsg::ScreenGroups),
                        json::Field("screens", &HierarchyChangeMsg::Screens));
  }
};
PYLORA_JSON_CODEC(HierarchyChangeMsg);

struct ScreenDeleteChangeMsg {
  List<std::string> ScreenIDs;
  bool operator==(const ScreenDeleteChangeMsg&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("screenIDList", &ScreenDeleteChangeMsg::ScreenIDs));
  }
};
PYLORA_JSON_CODEC(ScreenDeleteChangeMsg);

struct DeviceLockChangeMsg {
  uint8_t State = 0;
  std::string HostOccupancyIP;  // the host that holds the device
  bool operator==(const DeviceLockChangeMsg&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("locked", &DeviceLockChangeMsg::State),
                        json::Field("ip", &DeviceLockChangeMsg::HostOccupancyIP));
  }
};
PYLORA_JSON_CODEC(DeviceLockChangeMsg);

struct DeviceBackupChangeMsg {
  std::string Master;
  std::string Backup;
  std::string MasterName;
  std::string BackupName;
  std::string DeviceKey;
  bool operator==(const DeviceBackupChangeMsg&) const = default;
  static constexpr auto JsonFields() {
    using D = DeviceBackupChangeMsg;
    return json::Fields(json::Field("master", &D::Master), json::Field("backup", &D::Backup),
                        json::Field("masterName", &D::MasterName), json::Field("backupName", &D::BackupName),
                        json::Field("deviceKey", &D::DeviceKey));
  }
};
PYLORA_JSON_CODEC(DeviceBackupChangeMsg);

struct UpgradeProcessChangeMsg {
  int32_t TotalRate = 0;
  int32_t TotalStatus = 0;
  device::AllUpgradeProcess AllUpgradeProcess;
  List<device::SubCardUpgradeProcess> SubCards;
  device::UpgradeType UpgradeType = device::All;
  bool operator==(const UpgradeProcessChangeMsg&) const = default;
  static constexpr auto JsonFields() {
    using U = UpgradeProcessChangeMsg;
    return json::Fields(json::Field("totalRate", &U::TotalRate), json::Field("totalStatus", &U::TotalStatus),
                        json::Embed(&U::AllUpgradeProcess), json::Field("subCards", &U::SubCards),
                        json::Field("upgradeType", &U::UpgradeType));
  }
};
PYLORA_JSON_CODEC(UpgradeProcessChangeMsg);

// ---- alarm reports ----

// Value types of the alarm records.
using AlarmStatus = uint8_t;  // 0 back to normal, 1 alarm, 2 fault
inline constexpr AlarmStatus NormalAlarmStatus = 0, WarningAlarmStatus = 1, TroubleAlarmStatus = 2;
using ErrorCode = int64_t;  // the monitor error code of a state
using CardSlotType = uint8_t;
inline constexpr CardSlotType InputSubCard = 0, OutputSubCard = 1, ExtendingCard = 2, BackCard = 3, PowerCard = 4,
                              AllSubCard = 5;
using PeripheralType = uint8_t;

// A state of a receiving card or its cabinet, as an alarm report carries it.
struct CabinetAlarmInfo {
  std::string Timestamp;
  report::AlarmStatus AlarmStatus = 0;
  uint8_t OutputCardId = 0;
  int8_t NetPortIndex = 0;
  int8_t CabinetIndex = 0;
  uint64_t CabinetID = 0;
  uint64_t RvCardID = 0;
  report::ErrorCode ErrorCode = 0;
  std::string ErrorCodeExtend;  // JSON text of a list of ErrorCodeExtendInfo, or empty
  float Value = 0;
  float MinNormalValue = 0;
  float MaxNormalValue = 0;
  bool operator==(const CabinetAlarmInfo&) const = default;
  static constexpr auto JsonFields() {
    using C = CabinetAlarmInfo;
    return json::Fields(json::Field("timestamp", &C::Timestamp), json::Field("alarmStatus", &C::AlarmStatus),
                        json::Field("outputCardId", &C::OutputCardId), json::Field("netPortIndex", &C::NetPortIndex),
                        json::Field("cabinetIndex", &C::CabinetIndex), json::Field("cabinetID", &C::CabinetID),
                        json::Field("rvCardID", &C::RvCardID), json::Field("errorCode", &C::ErrorCode),
                        json::Field("errorCodeExtend", &C::ErrorCodeExtend), json::Field("value", &C::Value),
                        json::Field("minNormalValue", &C::MinNormalValue),
                        json::Field("maxNormalValue", &C::MaxNormalValue));
  }
};
PYLORA_JSON_CODEC(CabinetAlarmInfo);

// A state of one module (LED board) of a cabinet.
struct ModuleAlarmInfo {
  std::string Timestamp;
  report::AlarmStatus AlarmStatus = 0;
  uint8_t OutputCardId = 0;
  int8_t NetPortIndex = 0;
  int8_t CabinetIndex = 0;
  uint64_t CabinetID = 0;
  std::string ModuleIndex;
  uint8_t Index = 0;
  uint64_t RvCardID = 0;
  report::ErrorCode ErrorCode = 0;
  float Value = 0;
  float MinNormalValue = 0;
  float MaxNormalValue = 0;
  bool operator==(const ModuleAlarmInfo&) const = default;
  static constexpr auto JsonFields() {
    using M = ModuleAlarmInfo;
    return json::Fields(json::Field("timestamp", &M::Timestamp), json::Field("alarmStatus", &M::AlarmStatus),
                        json::Field("outputCardId", &M::OutputCardId), json::Field("netPortIndex", &M::NetPortIndex),
                        json::Field("cabinetIndex", &M::CabinetIndex), json::Field("cabinetID", &M::CabinetID),
                        json::Field("moduleIndex", &M::ModuleIndex), json::Field("index", &M::Index),
                        json::Field("rvCardID", &M::RvCardID), json::Field("errorCode", &M::ErrorCode),
                        json::Field("value", &M::Value), json::Field("minNormalValue", &M::MinNormalValue),
                        json::Field("maxNormalValue", &M::MaxNormalValue));
  }
};
PYLORA_JSON_CODEC(ModuleAlarmInfo);

// A state of the controller itself: mainboard, fans, device backup.
struct DeviceAlarmInfo {
  std::string Timestamp;
  report::AlarmStatus AlarmStatus = 0;
  report::ErrorCode ErrorCode = 0;
  float Value = 0;
  float MinNormalValue = 0;
  float MaxNormalValue = 0;
  bool operator==(const DeviceAlarmInfo&) const = default;
  static constexpr auto JsonFields() {
    using D = DeviceAlarmInfo;
    return json::Fields(json::Field("timestamp", &D::Timestamp), json::Field("alarmStatus", &D::AlarmStatus),
                        json::Field("errorCode", &D::ErrorCode), json::Field("value", &D::Value),
                        json::Field("minNormalValue", &D::MinNormalValue),
                        json::Field("maxNormalValue", &D::MaxNormalValue));
  }
};
PYLORA_JSON_CODEC(DeviceAlarmInfo);

// A state of an input source on the screen.
struct SourceAlarmInfo {
  std::string Timestamp;
  report::AlarmStatus AlarmStatus = 0;
  uint8_t InputCardID = 0;
  uint16_t PortID = 0;
  std::string SourceName;
  report::ErrorCode ErrorCode = 0;
  bool operator==(const SourceAlarmInfo&) const = default;
  static constexpr auto JsonFields() {
    using S = SourceAlarmInfo;
    return json::Fields(json::Field("timestamp", &S::Timestamp), json::Field("alarmStatus", &S::AlarmStatus),
                        json::Field("inputCardID", &S::InputCardID), json::Field("portID", &S::PortID),
                        json::Field("sourceName", &S::SourceName), json::Field("errorCode", &S::ErrorCode));
  }
};
PYLORA_JSON_CODEC(SourceAlarmInfo);

// A state of an output port: Ethernet port, optical port, a port under an
// optical port, Genlock input.
struct NetPortAlarmInfo {
  std::string Timestamp;
  report::AlarmStatus AlarmStatus = 0;
  uint8_t OutputCardID = 0;  // the device writes this key with a capital
  uint16_t CanVasID = 0;
  int8_t NetPortIndex = 0;
  uint8_t OutputPortType = 0;
  report::ErrorCode ErrorCode = 0;
  bool operator==(const NetPortAlarmInfo&) const = default;
  static constexpr auto JsonFields() {
    using N = NetPortAlarmInfo;
    return json::Fields(json::Field("timestamp", &N::Timestamp), json::Field("alarmStatus", &N::AlarmStatus),
                        json::Field("OutputCardID", &N::OutputCardID), json::Field("canVasID", &N::CanVasID),
                        json::Field("netPortIndex", &N::NetPortIndex),
                        json::Field("outputPortType", &N::OutputPortType), json::Field("errorCode", &N::ErrorCode));
  }
};
PYLORA_JSON_CODEC(NetPortAlarmInfo);

// A state of a sub-card: input, output and other slot cards.
struct SubCardAlarmInfo {
  std::string Timestamp;
  report::AlarmStatus AlarmStatus = 0;
  uint8_t CardID = 0;
  CardSlotType CardType = 0;
  report::ErrorCode ErrorCode = 0;
  float Value = 0;
  float MinNormalValue = 0;
  float MaxNormalValue = 0;
  std::string ErrorCodeExtend;  // one entry per PHY of an output card
  bool operator==(const SubCardAlarmInfo&) const = default;
  static constexpr auto JsonFields() {
    using S = SubCardAlarmInfo;
    return json::Fields(json::Field("timestamp", &S::Timestamp), json::Field("alarmStatus", &S::AlarmStatus),
                        json::Field("cardID", &S::CardID), json::Field("cardType", &S::CardType),
                        json::Field("errorCode", &S::ErrorCode), json::Field("value", &S::Value),
                        json::Field("minNormalValue", &S::MinNormalValue),
                        json::Field("maxNormalValue", &S::MaxNormalValue),
                        json::Field("errorCodeExtend", &S::ErrorCodeExtend));
  }
};
PYLORA_JSON_CODEC(SubCardAlarmInfo);

// A state of a multifunction card.
struct MfCardAlarmInfo {
  std::string Timestamp;
  uint64_t MfCardId = 0;
  uint8_t OutputCardId = 0;
  uint16_t NetPortId = 0;
  uint8_t Index = 0;
  report::ErrorCode ErrorCode = 0;
  report::AlarmStatus AlarmStatus = 0;
  bool operator==(const MfCardAlarmInfo&) const = default;
  static constexpr auto JsonFields() {
    using M = MfCardAlarmInfo;
    return json::Fields(json::Field("timestamp", &M::Timestamp), json::Field("mfCardId", &M::MfCardId),
                        json::Field("outputCardId", &M::OutputCardId), json::Field("netPortId", &M::NetPortId),
                        json::Field("index", &M::Index), json::Field("errorCode", &M::ErrorCode),
                        json::Field("alarmStatus", &M::AlarmStatus));
  }
};
PYLORA_JSON_CODEC(MfCardAlarmInfo);

// A state of a peripheral (light sensor and the like) on a multifunction card.
struct PeripheralAlarmInfo {
  std::string Timestamp;
  uint64_t MfCardId = 0;
  uint8_t Index = 0;
  PeripheralType Type = 0;
  report::ErrorCode ErrorCode = 0;
  report::AlarmStatus AlarmStatus = 0;
  uint8_t OutputCardId = 0;
  bool operator==(const PeripheralAlarmInfo&) const = default;
  static constexpr auto JsonFields() {
    using P = PeripheralAlarmInfo;
    return json::Fields(json::Field("timestamp", &P::Timestamp), json::Field("mfCardId", &P::MfCardId),
                        json::Field("index", &P::Index), json::Field("type", &P::Type),
                        json::Field("errorCode", &P::ErrorCode), json::Field("alarmStatus", &P::AlarmStatus),
                        json::Field("outputCardId", &P::OutputCardId));
  }
};
PYLORA_JSON_CODEC(PeripheralAlarmInfo);

// A state of a 3D emitter.
struct TransmitterAlarmInfo {
  std::string Timestamp;
  uint64_t TransmitterId = 0;
  uint8_t OutputCardId = 0;
  uint16_t NetPortId = 0;
  uint8_t Index = 0;
  report::ErrorCode ErrorCode = 0;
  report::AlarmStatus AlarmStatus = 0;
  bool operator==(const TransmitterAlarmInfo&) const = default;
  static constexpr auto JsonFields() {
    using T = TransmitterAlarmInfo;
    return json::Fields(json::Field("timestamp", &T::Timestamp), json::Field("3DTransmitterId", &T::TransmitterId),
                        json::Field("outputCardId", &T::OutputCardId), json::Field("netPortId", &T::NetPortId),
                        json::Field("index", &T::Index), json::Field("errorCode", &T::ErrorCode),
                        json::Field("alarmStatus", &T::AlarmStatus));
  }
};
PYLORA_JSON_CODEC(TransmitterAlarmInfo);

// A state of an optical input port.
struct InputFiberAlarmInfo {
  std::string Timestamp;
  report::AlarmStatus AlarmStatus = 0;
  uint16_t FiberPortID = 0;
  int64_t FiberType = 0;  // 1 the backup fibre, any other value the primary one
  uint16_t LogicID = 0;
  report::ErrorCode ErrorCode = 0;
  uint8_t InputCardID = 0;
  std::string SourceName;
  bool operator==(const InputFiberAlarmInfo&) const = default;
  static constexpr auto JsonFields() {
    using F = InputFiberAlarmInfo;
    return json::Fields(json::Field("timestamp", &F::Timestamp), json::Field("alarmStatus", &F::AlarmStatus),
                        json::Field("fiberPortID", &F::FiberPortID), json::Field("fiberPortType", &F::FiberType),
                        json::Field("logicID", &F::LogicID), json::Field("errorCode", &F::ErrorCode),
                        json::Field("inputCardID", &F::InputCardID), json::Field("sourceName", &F::SourceName));
  }
};
PYLORA_JSON_CODEC(InputFiberAlarmInfo);

// One entry of the list that an "errorCodeExtend" text holds: one power
// supply, or one PHY of a card.
struct ErrorCodeExtendInfo {
  int64_t Index = 0;
  AlarmStatus Status = 0;
  float Value = 0;
  report::ErrorCode ErrorCode = 0;
  bool operator==(const ErrorCodeExtendInfo&) const = default;
  static constexpr auto JsonFields() {
    using E = ErrorCodeExtendInfo;
    return json::Fields(json::Field("index", &E::Index), json::Field("status", &E::Status),
                        json::Field("value", &E::Value), json::Field("errorCode", &E::ErrorCode));
  }
};
PYLORA_JSON_CODEC(ErrorCodeExtendInfo);

// "mailMonitorInfoChange": an alarm report of one device for one screen.
struct MailMonitorInfo {
  std::string ScreenID;
  std::string ScreenName;
  std::string DeviceName;
  uint32_t DeviceModuleID = 0;
  List<CabinetAlarmInfo> CabinetAlarmInfoList;
  List<ModuleAlarmInfo> ModuleAlarmInfoList;
  List<DeviceAlarmInfo> DeviceAlarmInfoList;
  List<SourceAlarmInfo> SourceAlarmInfoList;
  List<NetPortAlarmInfo> NetPortAlarmInfoList;
  List<SubCardAlarmInfo> SubCardAlarmInfoList;
  List<MfCardAlarmInfo> MfCardAlarmInfoList;
  List<PeripheralAlarmInfo> PeripheralAlarmInfoList;
  List<TransmitterAlarmInfo> TransmitterAlarmInfoList;
  List<InputFiberAlarmInfo> InputFiberAlarmInfoList;
  bool operator==(const MailMonitorInfo&) const = default;
  static constexpr auto JsonFields() {
    using M = MailMonitorInfo;
    return json::Fields(
        json::Field("ScreenID", &M::ScreenID), json::Field("ScreenName", &M::ScreenName),
        json::Field("DeviceName", &M::DeviceName), json::Field("DeviceModuleID", &M::DeviceModuleID),
        json::Field("cabinetAlarmInfoList", &M::CabinetAlarmInfoList),
        json::Field("moduleAlarmInfoList", &M::ModuleAlarmInfoList),
        json::Field("deviceAlarmInfoList", &M::DeviceAlarmInfoList),
        json::Field("sourceAlarmInfoList", &M::SourceAlarmInfoList),
        json::Field("netPortAlarmInfoList", &M::NetPortAlarmInfoList),
        json::Field("subCardAlarmInfoList", &M::SubCardAlarmInfoList),
        json::Field("mfCardAlarmInfoList", &M::MfCardAlarmInfoList),
        json::Field("peripheralAlarmInfoList", &M::PeripheralAlarmInfoList),
        json::Field("transmitterAlarmInfoList", &M::TransmitterAlarmInfoList),
        json::Field("inputFiberAlarmInfoList", &M::InputFiberAlarmInfoList));
  }
};
PYLORA_JSON_CODEC(MailMonitorInfo);

// The alarm records of one device as its diagnosis result carries them.
// The error-bit entries are carried as they came; nothing here reads them.
struct AlarmInfoResult {
  int64_t Count = 0;
  List<DeviceAlarmInfo> DeviceAlarmInfos;
  List<CabinetAlarmInfo> CabinetAlarmInfos;
  List<ModuleAlarmInfo> ModuleAlarmInfos;
  List<NetPortAlarmInfo> NetPortAlarmInfos;
  List<SourceAlarmInfo> SourceAlarmInfos;
  List<SubCardAlarmInfo> CardAlarmInfos;
  List<MfCardAlarmInfo> MfCardAlarmInfos;
  List<PeripheralAlarmInfo> PeripheralAlarmInfos;
  List<TransmitterAlarmInfo> TransmitterAlarmInfos;
  List<json::RawMessage> ErrorBitsAlarmInfos;
  List<InputFiberAlarmInfo> InputFiberAlarmInfos;
  bool operator==(const AlarmInfoResult&) const = default;
  static constexpr auto JsonFields() {
    using A = AlarmInfoResult;
    return json::Fields(
        json::Field("count", &A::Count), json::Field("deviceAlarmInfos", &A::DeviceAlarmInfos),
        json::Field("cabinetAlarmInfos", &A::CabinetAlarmInfos), json::Field("moduleAlarmInfos", &A::ModuleAlarmInfos),
        json::Field("netPortAlarmInfos", &A::NetPortAlarmInfos), json::Field("sourceAlarmInfos", &A::SourceAlarmInfos),
        json::Field("cardAlarmInfos", &A::CardAlarmInfos), json::Field("mfCardAlarmInfos", &A::MfCardAlarmInfos),
        json::Field("peripheralAlarmInfos", &A::PeripheralAlarmInfos),
        json::Field("3DTransmitterAlarmInfos", &A::TransmitterAlarmInfos),
        json::Field("errorBitsAlarmInfos", &A::ErrorBitsAlarmInfos),
        json::Field("inputFiberAlarmInfos", &A::InputFiberAlarmInfos));
  }
};
PYLORA_JSON_CODEC(AlarmInfoResult);

// "diagnosticsInfoChange": one device's diagnosis result, its members at
// the top level.
struct DiagnosticsInfoChangeMsg : screen::DiagnosticsResultInfo {
  bool operator==(const DiagnosticsInfoChangeMsg&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::EmbedBase<screen::DiagnosticsResultInfo>()); }
};
PYLORA_JSON_CODEC(DiagnosticsInfoChangeMsg);

struct DiagnosisStateChangeMsg {
  bool IsRunning = false;
  int64_t DiagnosticsType = 0;
  bool operator==(const DiagnosisStateChangeMsg&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("state", &DiagnosisStateChangeMsg::IsRunning),
                        json::Field("type", &DiagnosisStateChangeMsg::DiagnosticsType));
  }
};
PYLORA_JSON_CODEC(DiagnosisStateChangeMsg);

struct DiagnosisProgressChangeMsg {
  std::string ScreenId;
  double Progress = 0;
  int64_t Status = 0;
  bool operator==(const DiagnosisProgressChangeMsg&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("screenId", &DiagnosisProgressChangeMsg::ScreenId),
                        json::Field("progress", &DiagnosisProgressChangeMsg::Progress),
                        json::Field("status", &DiagnosisProgressChangeMsg::Status));
  }
};
PYLORA_JSON_CODEC(DiagnosisProgressChangeMsg);

// Records of the same family that the server only carries.
struct DeviceGroupInfoChangeMsg {
  std::string UUID;
  std::string GroupName;
  bool IsDeviceGroup = false;
  bool operator==(const DeviceGroupInfoChangeMsg&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("uuid", &DeviceGroupInfoChangeMsg::UUID),
                        json::Field("groupName", &DeviceGroupInfoChangeMsg::GroupName),
                        json::Field("isAllowSingleDev", &DeviceGroupInfoChangeMsg::IsDeviceGroup));
  }
};
PYLORA_JSON_CODEC(DeviceGroupInfoChangeMsg);

struct CabinetsChangeMsg {
  List<output::PortListInfo> ChangeCabinets;
  bool operator==(const CabinetsChangeMsg&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("changeCabinets", &CabinetsChangeMsg::ChangeCabinets));
  }
};
PYLORA_JSON_CODEC(CabinetsChangeMsg);

struct OutputPortLinkChangeMsg {
  List<output::PortLinkState> PortLinkState;
  bool operator==(const OutputPortLinkChangeMsg&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("portLinkState", &OutputPortLinkChangeMsg::PortLinkState));
  }
};
PYLORA_JSON_CODEC(OutputPortLinkChangeMsg);

// ---- the report table ----

// The record of each report type that carries one, in table order.
using ReportRecord = std::variant<CanvasScaleMsg, HierarchyChangeMsg, ScreenDeleteChangeMsg, DeviceLockChangeMsg,
                                  DeviceBackupChangeMsg, UpgradeProcessChangeMsg, MailMonitorInfo,
                                  DiagnosticsInfoChangeMsg, DiagnosisStateChangeMsg, DiagnosisProgressChangeMsg>;

// The report type ("eventType") of each record.
template <class T>
inline constexpr std::string_view kReportType = [] {
  static_assert(sizeof(T) == 0, "not a report record");
  return std::string_view();
}();
template <>
inline constexpr std::string_view kReportType<CanvasScaleMsg> = "canvasScaleChange";
template <>
inline constexpr std::string_view kReportType<HierarchyChangeMsg> = "hierarchyChange";
template <>
inline constexpr std::string_view kReportType<ScreenDeleteChangeMsg> = "screenDeleteChange";
template <>
inline constexpr std::string_view kReportType<DeviceLockChangeMsg> = "deviceLockChange";
template <>
inline constexpr std::string_view kReportType<DeviceBackupChangeMsg> = "deviceBackupChange";
template <>
inline constexpr std::string_view kReportType<UpgradeProcessChangeMsg> = "upgradeProcessChange";
template <>
inline constexpr std::string_view kReportType<MailMonitorInfo> = "mailMonitorInfoChange";
template <>
inline constexpr std::string_view kReportType<DiagnosticsInfoChangeMsg> = "diagnosticsInfoChange";
template <>
inline constexpr std::string_view kReportType<DiagnosisStateChangeMsg> = "diagnosisStateChange";
template <>
inline constexpr std::string_view kReportType<DiagnosisProgressChangeMsg> = "diagnosisProgressChange";

// The report types that carry a record, in table order.
std::span<const std::string_view> ReportTypes();

// True when the report type (matched exactly, case included) has a record.
bool HasReportRecord(std::string_view eventType);

// Decodes a report's eventData into the record of its type. An unknown type
// fails with "no record for report type %q"; a decoding failure is the
// decoder's error.
vyx::Result<ReportRecord> DecodeReportRecord(std::string_view eventType, std::string_view eventData);

// The report type of a decoded record.
std::string_view ReportTypeOf(const ReportRecord& record);

}  // namespace pylora::tandrel::report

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

struct ScreenDeleteChangeMsg {
  List<std::string> ScreenIDs;
  bool operator==(const ScreenDeleteChangeMsg&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("screenIDList", &ScreenDeleteChangeMsg::ScreenIDs));
  }
};

struct DeviceLockChangeMsg {
  uint8_t State = 0;
  std::string HostOccupancyIP;  // the host that holds the device
  bool operator==(const DeviceLockChangeMsg&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("locked", &DeviceLockChangeMsg::State),
                        json::Field("ip", &DeviceLockChangeMsg::HostOccupancyIP));
  }
};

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

// A state of a receiving card or its cabinet, as an alarm report carries it.
struct CabinetAlarmInfo {
  std::string Timestamp;
  uint8_t AlarmStatus = 0;
  uint8_t OutputCardId = 0;
  int8_t NetPortIndex = 0;
  int8_t CabinetIndex = 0;
  uint64_t CabinetID = 0;
  uint64_t RvCardID = 0;
  int64_t ErrorCode = 0;
  std::string ErrorCodeExtend;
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

// "mailMonitorInfoChange": an alarm report of a screen. Rows other than the
// cabinet rows are carried as received.
struct MailMonitorInfo {
  std::string ScreenID;
  std::string ScreenName;
  std::string DeviceName;
  uint32_t DeviceModuleID = 0;
  List<CabinetAlarmInfo> CabinetAlarmInfoList;
  List<json::RawMessage> ModuleAlarmInfoList;
  List<json::RawMessage> DeviceAlarmInfoList;
  List<json::RawMessage> SourceAlarmInfoList;
  List<json::RawMessage> NetPortAlarmInfoList;
  List<json::RawMessage> SubCardAlarmInfoList;
  List<json::RawMessage> MfCardAlarmInfoList;
  List<json::RawMessage> PeripheralAlarmInfoList;
  List<json::RawMessage> TransmitterAlarmInfoList;
  List<json::RawMessage> InputFiberAlarmInfoList;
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

// "diagnosticsInfoChange": one device's diagnosis result, its members at
// the top level.
struct DiagnosticsInfoChangeMsg : screen::DiagnosticsResultInfo {
  bool operator==(const DiagnosticsInfoChangeMsg&) const = default;
  static constexpr auto JsonFields() { return json::Fields(json::EmbedBase<screen::DiagnosticsResultInfo>()); }
};

struct DiagnosisStateChangeMsg {
  bool IsRunning = false;
  int64_t DiagnosticsType = 0;
  bool operator==(const DiagnosisStateChangeMsg&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("state", &DiagnosisStateChangeMsg::IsRunning),
                        json::Field("type", &DiagnosisStateChangeMsg::DiagnosticsType));
  }
};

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

struct CabinetsChangeMsg {
  List<output::PortListInfo> ChangeCabinets;
  bool operator==(const CabinetsChangeMsg&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("changeCabinets", &CabinetsChangeMsg::ChangeCabinets));
  }
};

struct OutputPortLinkChangeMsg {
  List<output::PortLinkState> PortLinkState;
  bool operator==(const OutputPortLinkChangeMsg&) const = default;
  static constexpr auto JsonFields() {
    return json::Fields(json::Field("portLinkState", &OutputPortLinkChangeMsg::PortLinkState));
  }
};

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

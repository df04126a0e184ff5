// The framework's fixed error values. Each text is "code:<n>, msg:<message>";
// callers compare against these objects with Error::Is.
#pragma once

#include "vyxcbb/vyxapi/error.h"

namespace vyx {

#define VYX_FRAMEWORK_ERROR(name, code, msg) \
  inline const Error& name = Error::Sentinel("code:" #code ", msg:" msg);

VYX_FRAMEWORK_ERROR(ErrVYXRunFailed, -100, "VYX run failed")
VYX_FRAMEWORK_ERROR(ErrVYXLoadPluginFailed, -101, "Load plugin failed")
VYX_FRAMEWORK_ERROR(ErrVYXLoadCompoFailed, -102, "Load component failed")
VYX_FRAMEWORK_ERROR(ErrVYXOpenFileFailed, -103, "Open config file failed")
VYX_FRAMEWORK_ERROR(ErrVYXNullPtr, -200, "Nullptr error")
VYX_FRAMEWORK_ERROR(ErrVYXObjectNullPtr, -201, "Find or get object is nullptr,maybe not objectName error or object not registered")
VYX_FRAMEWORK_ERROR(ErrVYXComponentNullPtr, -202, "Componentinfo is nullptr")
VYX_FRAMEWORK_ERROR(ErrVYXPluginNullPtr, -203, "Plugin is nullptr, maybe load plugin error")
VYX_FRAMEWORK_ERROR(ErrVYXObjManagerNullPtr, -204, "Object manager is nullptr")
VYX_FRAMEWORK_ERROR(ErrVYXComManagerNullPtr, -205, "Component manager is nullptr")
VYX_FRAMEWORK_ERROR(ErrVYXPluginManagerNullPtr, -206, "Plugin manager is nullptr")
VYX_FRAMEWORK_ERROR(ErrVYXParamNullPtr, -207, "Parameter error in function call")
VYX_FRAMEWORK_ERROR(ErrVYXMessageNullPtr, -208, "Message is nullptr")
VYX_FRAMEWORK_ERROR(ErrVYXNotFound, -300, "Not found error")
VYX_FRAMEWORK_ERROR(ErrVYXObjectNotFound, -301, "Object is not find,maybe objectName error or not created")
VYX_FRAMEWORK_ERROR(ErrVYXHandlerNotFound, -302, "Message Handler not found, maybe not registered")
VYX_FRAMEWORK_ERROR(ErrVYXPluginNotFound, -303, "Plugin not found, maybe not registered")
VYX_FRAMEWORK_ERROR(ErrVYXComponentNotFound, -304, "Component not found, maybe not registered")
VYX_FRAMEWORK_ERROR(ErrVYXMessageHandlerNotFound, -305, "Component not implement `HandleMessage` method")
VYX_FRAMEWORK_ERROR(ErrVYXMessageRelayerNotFound, -306, "Message relayer not found")
VYX_FRAMEWORK_ERROR(ErrVYXTargetNotFound, -307, "Target not found")
VYX_FRAMEWORK_ERROR(ErrVYXLogcoreFilterNotFound, -308, "Filter not found")
VYX_FRAMEWORK_ERROR(ErrVYXLogcoreLoggerNotFound, -309, "Logger cant found")
VYX_FRAMEWORK_ERROR(ErrVYXAdyExist, -400, "Already exist error")
VYX_FRAMEWORK_ERROR(ErrVYXObjectAdyExist, -401, "The object is already exist, so will return nullptr")
VYX_FRAMEWORK_ERROR(ErrVYXPluginAdyExist, -402, "The plugin is already exist")
VYX_FRAMEWORK_ERROR(ErrVYXComponentAdyExist, -403, "The component is already exist")
VYX_FRAMEWORK_ERROR(ErrVYXErrAdyExist, -404, "The error code is already exist")
VYX_FRAMEWORK_ERROR(ErrVYXLogcoreFilterAlreadyExists, -405, "Filter already exists")
VYX_FRAMEWORK_ERROR(ErrVYXInvalidMessage, -600, "Invalid message")
VYX_FRAMEWORK_ERROR(ErrVYXErrCodeInvalid, -601, "Invalid error code")
VYX_FRAMEWORK_ERROR(ErrVYXFileInvalid, -602, "Invalid file, can not open it or parse it")
VYX_FRAMEWORK_ERROR(ErrVYXParamInvalid, -603, "Invalid parameters were provided when calling the function,maybe parameter is nullptr or empty")
VYX_FRAMEWORK_ERROR(ErrVYXComponentInvalid, -604, "Invalid componentInfo, maybe member variables of componentInfo is nullptr or empty")
VYX_FRAMEWORK_ERROR(ErrVYXPluginInvalid, -605, "Invalid pluginInfo, maybe member variables of pluginInfo is nullptr or empty")
VYX_FRAMEWORK_ERROR(ErrVYXNotSupport, -606, "Unsupported now")
VYX_FRAMEWORK_ERROR(ErrVYXDstIDMismatch, -607, "DstID mismatch")
VYX_FRAMEWORK_ERROR(ErrVYXTargetsMismatch, -608, "Targets mismatch")
VYX_FRAMEWORK_ERROR(ErrVYXModeMismatch, -609, "Mode mismatch")
VYX_FRAMEWORK_ERROR(ErrVYXEmptyTarget, -610, "Empty target")
VYX_FRAMEWORK_ERROR(ErrVYXInvalidRelayer, -611, "Invalid message relayer")
VYX_FRAMEWORK_ERROR(ErrVYXInvalidEnv, -612, "Invalid env value")
VYX_FRAMEWORK_ERROR(ErrVYXLogcoreCannotSetFormat, -613, "Current type can't set format")
VYX_FRAMEWORK_ERROR(ErrVYXLogcoreInvalidLogger, -614, "Invalid logger handle")
VYX_FRAMEWORK_ERROR(ErrVYXLogcoreInvalidLevel, -615, "Invalid logger level")
VYX_FRAMEWORK_ERROR(ErrVYXLogcoreMethodNotSupport, -616, "Logger method not supported now")
VYX_FRAMEWORK_ERROR(ErrVYXBadObjType, -617, "Invalid object type,assert failed")
VYX_FRAMEWORK_ERROR(ErrVYXMsgPolicyInvalid, -618, "VYX msg policy invalid")
VYX_FRAMEWORK_ERROR(ErrSwitchInputParamInvalid, -619, "Switch Input param invalid or error")
VYX_FRAMEWORK_ERROR(ErrOutOfMemory, -800, "Out of memory error")
VYX_FRAMEWORK_ERROR(ErrVYXTimeout, -900, "Timeout")

#undef VYX_FRAMEWORK_ERROR

// Answers of the message-handling convention.
inline const Error& ErrCommandCodeNotDefined = Error::Sentinel("commandMessage code is not defined");
inline const Error& ErrMessageTypeNotDefined = Error::Sentinel("message type is not defined");

// Errors of the device-communication vocabulary; no operation of this server returns them.
namespace devcomm {
inline const Error& ErrPacketIsEmpty = Error::Sentinel("the packet set cannot be empty");
inline const Error& ErrSubcardNotFound = Error::Sentinel("the subcard not found");
inline const Error& ErrResponse = Error::Sentinel("one or more errors in response");
inline const Error& ErrUnsupportedPackageType = Error::Sentinel("unsupported package type");
inline const Error& ErrorChecking = Error::Sentinel("error checking");
inline const Error& ErrorPacketCannotNil = Error::Sentinel("packet can't nil");
inline const Error& ErrSubcardNotMatch = Error::Sentinel("subCardID not match");
inline const Error& ErrNetportNotMatch = Error::Sentinel("netport not match");
inline const Error& ErrRvCardNotFound = Error::Sentinel("rvCard not found");
inline const Error& ErrRvCardRecvCleanQueueSignal = Error::Sentinel("rvCard recv clean queue signal");
inline const Error& ErrSubcardRecvCleanQueueSignal = Error::Sentinel("subcard queue recv clean queue signal");
inline const Error& ErrTimeout = Error::Sentinel("timeout");
inline const Error& ErrInvalidPacket = Error::Sentinel("packet object invalid");
inline const Error& ErrSubcardSameIP = Error::Sentinel("add same ip subcard");
inline const Error& ErrSubcardSameID = Error::Sentinel("add same subcardID");
inline const Error& ErrPacketIsNil = Error::Sentinel("packet is nil");
inline const Error& ErrNotSupportBroadcast = Error::Sentinel("not support broadcast");
inline const Error& ErrQueueCleaned = Error::Sentinel("queue clean element");
inline const Error& ErrLowPriorityDiscard = Error::Sentinel("low priority, discard");
inline const Error& ErrNoSupportConfigMode = Error::Sentinel("no support config mode");
inline const Error& ErrAgentModeNoImplement = Error::Sentinel("agent Mode No Implement");
inline const Error& ErrConfig = Error::Sentinel("config error");
inline const Error& ErrorAckNotDefined = Error::Sentinel("ack not defined");
inline const Error& ErrorAckTimeout = Error::Sentinel("ack timeout");
inline const Error& ErrorAckReqCheck = Error::Sentinel("ack request check error");
inline const Error& ErrorAckRspCheck = Error::Sentinel("ack response check error");
inline const Error& ErrorAckInvalidCommand = Error::Sentinel("ack invalid command");
inline const Error& ErrorRvCardPollingPacket = Error::Sentinel("task has rvcard polling packet retrytimes limits");
inline const Error& ErrorRetryTimesLimit = Error::Sentinel("retrytimes limits");
inline const Error& ErrPriorityNotInRange = Error::Sentinel("priority Not InRange");
inline const Error& ErrorWritePacketSendModeNotSupport = Error::Sentinel("writePacketSendMode is not support");
inline const Error& ErrInvalidRsp = Error::Sentinel("invalid  Response ");
}  // namespace devcomm

}  // namespace vyx

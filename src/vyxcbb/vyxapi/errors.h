// The framework's fixed error values. Each text is "code:<n>, msg:<message>";
// callers compare against these objects with Error::Is.
#pragma once

#include "vyxcbb/vyxapi/error.h"

namespace vyx {

#define VYX_FRAMEWORK_ERROR(name, code, msg) \
  inline const Error name = Error::New("code:" #code ", msg:" msg);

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
inline const Error ErrCommandCodeNotDefined = Error::New("commandMessage code is not defined");
inline const Error ErrMessageTypeNotDefined = Error::New("message type is not defined");

// Errors of the device-communication vocabulary; no operation of this server returns them.
namespace devcomm {
inline const Error ErrPacketIsEmpty = Error::New("the packet set cannot be empty");
inline const Error ErrSubcardNotFound = Error::New("the subcard not found");
inline const Error ErrResponse = Error::New("one or more errors in response");
inline const Error ErrUnsupportedPackageType = Error::New("unsupported package type");
inline const Error ErrorChecking = Error::New("error checking");
inline const Error ErrorPacketCannotNil = Error::New("packet can't nil");
inline const Error ErrSubcardNotMatch = Error::New("subCardID not match");
inline const Error ErrNetportNotMatch = Error::New("netport not match");
inline const Error ErrRvCardNotFound = Error::New("rvCard not found");
inline const Error ErrRvCardRecvCleanQueueSignal = Error::New("rvCard recv clean queue signal");
inline const Error ErrSubcardRecvCleanQueueSignal = Error::New("subcard queue recv clean queue signal");
inline const Error ErrTimeout = Error::New("timeout");
inline const Error ErrInvalidPacket = Error::New("packet object invalid");
inline const Error ErrSubcardSameIP = Error::New("add same ip subcard");
inline const Error ErrSubcardSameID = Error::New("add same subcardID");
inline const Error ErrPacketIsNil = Error::New("packet is nil");
inline const Error ErrNotSupportBroadcast = Error::New("not support broadcast");
inline const Error ErrQueueCleaned = Error::New("queue clean element");
inline const Error ErrLowPriorityDiscard = Error::New("low priority, discard");
inline const Error ErrNoSupportConfigMode = Error::New("no support config mode");
inline const Error ErrAgentModeNoImplement = Error::New("agent Mode No Implement");
inline const Error ErrConfig = Error::New("config error");
inline const Error ErrorAckNotDefined = Error::New("ack not defined");
inline const Error ErrorAckTimeout = Error::New("ack timeout");
inline const Error ErrorAckReqCheck = Error::New("ack request check error");
inline const Error ErrorAckRspCheck = Error::New("ack response check error");
inline const Error ErrorAckInvalidCommand = Error::New("ack invalid command");
inline const Error ErrorRvCardPollingPacket = Error::New("task has rvcard polling packet retrytimes limits");
inline const Error ErrorRetryTimesLimit = Error::New("retrytimes limits");
inline const Error ErrPriorityNotInRange = Error::New("priority Not InRange");
inline const Error ErrorWritePacketSendModeNotSupport = Error::New("writePacketSendMode is not support");
inline const Error ErrInvalidRsp = Error::New("invalid  Response ");
}  // namespace devcomm

}  // namespace vyx

// The framework core: the process-wide registries and logger manager, made on
// first use, and the plain functions that forward to them.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <typeindex>

#include "vyxcbb/vyxapi/env.h"
#include "vyxcbb/vyxapi/errors.h"
#include "vyxcbb/vyxapi/logger.h"
#include "vyxcbb/vyxapi/message.h"
#include "vyxcbb/vyxapi/object.h"

namespace vyx {

inline constexpr const char* kObjectManagerId = "go.vyx.objectManager";

IComponentManager& GetComponentManager();
IObjectManager& GetObjectManager();
ILoggerManager& GetLoggerManager();
IEnvController& GetEnvController();

// The default logger; never null (it drops records once the manager has terminated).
LoggerPtr DefaultLogger();

// Make an instance of a component and record it; nothing when that fails.
ObjectPtr CreateObject(const std::string& componentId);
// The same, registered under `name`; nothing when the name is taken.
ObjectPtr CreateNamedObject(const std::string& componentId, const std::string& name);

ObjectPtr FindObject(const std::string& name);
Result<std::string> GetObjectName(const Object* object);
HandleResult SendMessage(const MessagePtr& message, Timeout timeout = {});
Error BroadcastLocalMessage(const MessagePtr& message, MessagePolicy policy = DefaultMsgPolicy, Timeout timeout = {});
Error MulticastLocalMessage(const MessagePtr& message, MessagePolicy policy = DefaultMsgPolicy, Timeout timeout = {});
Error MulticastLocalMessageAsync(const MessagePtr& message);
Error UnregisterObject(const Object* object);
Error LoadPlugin(const std::string& path);
Error RegisterPlugin(const PluginInfo& plugin);

// Shared message pool. A taken message is as new; FreeMessage returns it when
// nobody else holds it.
FastMessagePtr AllocMessage();
void FreeMessage(FastMessagePtr message);

// Teaches FormatAny how to print payloads of type T.
void RegisterAnyFormatter(std::type_index type, std::function<std::string(const std::any&)> formatter);
template <class T>
void RegisterAnyFormatter(std::function<std::string(const T&)> f) {
  RegisterAnyFormatter(std::type_index(typeid(T)),
                       [f = std::move(f)](const std::any& a) { return f(*std::any_cast<T>(&a)); });
}

// Logs a plug-in registration failure as the packages do.
void ReportRegisterPluginError(const Error& err);

// Waits until every log record queued so far has been written.
void SyncLogs();

namespace testing {
// Forgets every object except the object manager, emptying their injected
// fields first, so that a test starts from a clean registry.
void ResetObjects();
}  // namespace testing

}  // namespace vyx

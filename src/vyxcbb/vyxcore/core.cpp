#include "vyxcbb/vyxcore/core.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "vyxcbb/vyxcore/component_manager.h"
#include "vyxcbb/vyxcore/logger_manager.h"
#include "vyxcbb/vyxcore/object_manager.h"

namespace vyx {

namespace {

class EnvController final : public IEnvController {
 public:
  std::string Get(const std::string& name) override {
    const char* v = std::getenv(name.c_str());
    return v ? v : "";
  }
  Error Set(const std::string& name, const std::string& value) override {
    if (name.empty() || name.find('=') != std::string::npos) return ErrVYXParamInvalid;
    if (::setenv(name.c_str(), value.c_str(), 1) != 0) return ErrVYXInvalidEnv;
    return {};
  }
};

// A logger that drops everything; stands in when no default logger can be had.
class NullLogger final : public ILogger {
 public:
  bool Enabled(Level) const override { return false; }
  void Write(Level, const SourceLocation&, std::string) override {}
};

[[noreturn]] void CoreFatal(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::exit(1);
}

// The core lives for the whole process and is never destroyed: objects refer
// to each other and to it until the process ends.
struct Core {
  EnvController env;
  LoggerManager* loggers = nullptr;
  LoggerPtr defaultLogger;
  ComponentManager* components = nullptr;
  std::shared_ptr<ObjectManager> objects;

  Core() {
    loggers = new LoggerManager();
    if (Error e = loggers->AddRule("", Level::Trace, Level::Fatal, NewConsoleLogWriter(),
                                   NewLogFormat(LoggerFormat::kDefaultLayout))) {
      CoreFatal(fmt::format("vyxcore load default logger rule failed {}", e));
    }
    Result<LoggerPtr> def = loggers->GetDefaultLogger();
    if (!def.ok()) CoreFatal(fmt::format("vyxcore get default logger failed {}", def.error()));
    defaultLogger = def.value();

    components = new ComponentManager();
    ComponentInfo om{kObjectManagerId, "1.0.0", [] { return std::static_pointer_cast<Object>(std::make_shared<ObjectManager>()); },
                     "service"};
    (void)components->RegisterComponent(om);
    ObjectPtr obj = components->CreateObject(kObjectManagerId);
    if (!obj) CoreFatal("vyxcore create vyx object manager failed");
    objects = std::dynamic_pointer_cast<ObjectManager>(obj);
    if (!objects) CoreFatal("vyxcore get vyx object manager  failed");
    Error e = objects->InitObjectInfo(kObjectManagerId, obj);
    if (!e) e = objects->RegisterObject(kObjectManagerId, obj);
    if (e) CoreFatal(fmt::format("vyxcore RegisterObject vyx object manager failed {}", e));
  }
};

Core& TheCore() {
  static Core* core = new Core();
  return *core;
}

}  // namespace

IComponentManager& GetComponentManager() { return *TheCore().components; }
IObjectManager& GetObjectManager() { return *TheCore().objects; }
ILoggerManager& GetLoggerManager() { return *TheCore().loggers; }
IEnvController& GetEnvController() { return TheCore().env; }

LoggerPtr DefaultLogger() {
  static const LoggerPtr null = std::make_shared<NullLogger>();
  const LoggerPtr& l = TheCore().defaultLogger;
  return l ? l : null;
}

ObjectPtr CreateObject(const std::string& componentId) {
  ObjectPtr obj = GetComponentManager().CreateObject(componentId);
  if (!obj) return nullptr;
  if (GetObjectManager().InitObjectInfo(componentId, obj)) return nullptr;
  return obj;
}

ObjectPtr CreateNamedObject(const std::string& componentId, const std::string& name) {
  ObjectPtr obj = GetComponentManager().CreateObject(componentId);
  if (!obj) return nullptr;
  IObjectManager& om = GetObjectManager();
  // A component may hand out one shared instance: undo only what this call recorded.
  bool recordedBefore = om.GetObjectName(obj.get()).ok();
  if (om.InitObjectInfo(componentId, obj)) return nullptr;
  if (om.RegisterObject(name, obj)) {
    if (!recordedBefore) (void)om.UnregisterObject(obj.get());
    return nullptr;
  }
  return obj;
}

ObjectPtr FindObject(const std::string& name) { return GetObjectManager().FindObject(name); }
Result<std::string> GetObjectName(const Object* object) { return GetObjectManager().GetObjectName(object); }
HandleResult SendMessage(const MessagePtr& message, Timeout timeout) {
  return GetObjectManager().SendMessage(message, timeout);
}
Error BroadcastLocalMessage(const MessagePtr& message, MessagePolicy policy, Timeout timeout) {
  return GetObjectManager().BroadcastLocalMessage(message, policy, timeout);
}
Error MulticastLocalMessage(const MessagePtr& message, MessagePolicy policy, Timeout timeout) {
  return GetObjectManager().MulticastLocalMessage(message, policy, timeout);
}
Error MulticastLocalMessageAsync(const MessagePtr& message) {
  return GetObjectManager().MulticastLocalMessageAsync(message);
}
Error UnregisterObject(const Object* object) { return GetObjectManager().UnregisterObject(object); }
Error LoadPlugin(const std::string& path) { return GetComponentManager().LoadPlugin(path); }
Error RegisterPlugin(const PluginInfo& plugin) { return GetComponentManager().RegisterPlugin(plugin); }

void SyncLogs() { TheCore().loggers->Sync(); }
void SetLogMessageMask(std::function<void(std::string& text)> mask) {
  TheCore().loggers->SetMessageMask(std::move(mask));
}

void ReportRegisterPluginError(const Error& err) { DefaultLogger()->Fatal("registerPlugin error {}", err); }

namespace testing {
void ResetObjects() {
  Core& core = TheCore();
  core.objects->ResetForTests(core.objects.get());
}
}  // namespace testing

}  // namespace vyx

#include "vyxcbb/componentdi/component_di.h"

#include <cxxabi.h>

#include <cstdlib>

#include "vyxcbb/vyxapi/inject.h"
#include "vyxcbb/vyxcore/core.h"

namespace vyx {

namespace {

std::string TypeName(const Object& object) {
  int status = 0;
  char* d = abi::__cxa_demangle(typeid(object).name(), nullptr, nullptr, &status);
  std::string out = status == 0 && d ? d : typeid(object).name();
  std::free(d);
  return out;
}

class ComponentDI final : public Object, public DI, public IMessageHandler {
 public:
  Error Start() override {
    LoggerPtr log = DefaultLogger();
    auto om = std::dynamic_pointer_cast<IObjectManager>(FindObject(kObjectManagerId));
    if (!om) return ErrVYXObjectManagerNotFind;
    for (const ObjectInfoPtr& info : om->GetObjectInfo()) {
      ObjectPtr object = info->GetObject();
      auto* target = dynamic_cast<Injectable*>(object.get());
      if (target == nullptr) continue;
      std::string label = fmt::format("ComponentID=\"{}\"", info->GetComponentID());
      for (Injectable::Slot* slot : target->InjectSlots()) {
        if (slot->ObjectName().empty()) continue;
        ObjectPtr found = om->FindObject(slot->ObjectName());
        if (!found) {
          log->Error("{} field [{}] no found object", label, slot->FieldName());
          continue;
        }
        if (!slot->Set(found)) {
          log->Error("{} field [{}] not match type [{}]", label, slot->FieldName(), TypeName(*found));
          return ErrVYXFiledNotConvert;
        }
      }
    }
    return {};
  }

  // Injection runs once, from the loader; lifecycle steps have nothing to do.
  HandleResult HandleMessage(const MessagePtr& message) override {
    if (message && message->GetType() == SystemMessage) return HandleResult();
    // It has no commands.
    if (message && message->GetType() == CommandMessage) return ErrCommandCodeNotDefined;
    return ErrMessageTypeNotDefined;
  }
};

}  // namespace

void RegisterComponentDiPlugin() {
  // Stateless: every creation yields the same object.
  static const ObjectPtr instance = std::make_shared<ComponentDI>();
  PluginInfo p{kComponentDiId, "1.0.0", {{kComponentDiId, "1.0.0", [] { return instance; }, ""}}};
  if (Error e = RegisterPlugin(p)) ReportRegisterPluginError(e);
}

}  // namespace vyx

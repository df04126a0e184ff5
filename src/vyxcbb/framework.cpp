#include "vyxcbb/framework.h"

#include "vyxcbb/componentdi/component_di.h"
#include "vyxcbb/logwritefile/file_writer.h"
#include "vyxcbb/messagedispatcher/dispatchers.h"
#include "vyxcbb/vyxdebugger/exception_manager.h"
#include "vyxcbb/vyxloader/loader.h"

namespace vyx {

void RegisterFrameworkPlugins() {
  static const bool once = [] {
    RegisterVyxLoaderPlugin();
    RegisterMessageDispatcherPlugin();
    RegisterComponentDiPlugin();
    RegisterLogWriteFilePlugin();
    RegisterVyxDebuggerPlugin();
    return true;
  }();
  (void)once;
}

}  // namespace vyx

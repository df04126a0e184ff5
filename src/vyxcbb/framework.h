#pragma once

namespace vyx {
// Registers every framework plug-in with the component manager (once).
void RegisterFrameworkPlugins();
}  // namespace vyx

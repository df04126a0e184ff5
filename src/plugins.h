#pragma once

namespace pylora {
// Registers every component the program carries, in dependency order.
void RegisterAllPlugins();
}  // namespace pylora

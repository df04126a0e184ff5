// The cabinet packet request handler: module description files and the
// packing of vyx files from local files and from devices, over the cabinet
// packet component, whose object it creates at ready.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace pylora::httphandler {

inline constexpr const char* kCabinetHandlerId = "go.pylora.protocolhandler.http.cabinet.cabinet";
inline constexpr const char* kCabinetHandlerPluginId = "go.pylora.protocolhandler.cabinetCOG";
// The object the handler creates and alone uses.
inline constexpr const char* kCabinetPacketObject = "cabinetpacket";

struct CabinetHandlerTimings {
  // Bounds one device's answer with its packets.
  std::chrono::milliseconds deviceRequest{60000};
};
// Process-wide; tests shorten them.
void SetCabinetHandlerTimings(CabinetHandlerTimings timings);

// The bytes one pack request may hold (its record, device answers, packet
// files, what they unpack to and the new packets) unless the handler's
// parameter {"maxPackBytes": n} says otherwise.
inline constexpr uint64_t kDefaultPackBudget = uint64_t{256} << 20;
// Packs running at once; another is refused while they run.
inline constexpr int kMaxRunningPacks = 2;

// Told, when a pack request ends, the most it held of its budget at once
// and the budget.
using PackBudgetWatch = std::function<void(uint64_t peak, uint64_t total)>;
// Process-wide; tests set it, an empty one ends it.
void SetPackBudgetWatch(PackBudgetWatch watch);

void RegisterCabinetHandlerPlugin();

}  // namespace pylora::httphandler

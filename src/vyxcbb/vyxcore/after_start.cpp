#include "vyxcbb/vyxcore/after_start.h"

#include <mutex>
#include <utility>
#include <vector>

namespace vyx {

namespace {

struct StartGate {
  std::mutex mu;
  bool starting = false;
  std::vector<std::function<void()>> held;
};

// Lives for the whole process, as the core does.
StartGate& TheStartGate() {
  static StartGate* gate = new StartGate();
  return *gate;
}

}  // namespace

void AfterStart(std::function<void()> work) {
  StartGate& gate = TheStartGate();
  {
    std::lock_guard lock(gate.mu);
    if (gate.starting) {
      gate.held.push_back(std::move(work));
      return;
    }
  }
  work();
}

void BeginStart() {
  StartGate& gate = TheStartGate();
  std::lock_guard lock(gate.mu);
  gate.starting = true;
  gate.held.clear();
}

void EndStart(bool succeeded) {
  StartGate& gate = TheStartGate();
  std::vector<std::function<void()>> held;
  {
    std::lock_guard lock(gate.mu);
    gate.starting = false;
    held.swap(gate.held);
  }
  if (!succeeded) return;
  for (std::function<void()>& work : held) work();
}

}  // namespace vyx

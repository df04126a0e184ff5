// The device diagnosis API on a simulated device: the start request (kept,
// accepted or refused), the state query (answered as the test sets it), and
// the reports a diagnosing device pushes on its channel (results, state and
// progress).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/devicesim/sim_device.h"

namespace devicesim {

inline constexpr const char* kDiagnosticsStartPath = "/api/v1/screen/diagnostics";
inline constexpr const char* kDiagnosticsStatePath = "/api/v1/screen/diagnostics/state";

class SimDiagnosticsApi {
 public:
  explicit SimDiagnosticsApi(SimDevice& device);
  SimDiagnosticsApi(const SimDiagnosticsApi&) = delete;
  SimDiagnosticsApi& operator=(const SimDiagnosticsApi&) = delete;

  // ---- start requests
  // The envelope code of the answers to later start requests (0 accepts).
  void SetStartCode(int64_t code);
  std::vector<std::string> StartBodies() const;  // in arrival order
  size_t Starts() const;
  bool WaitStarts(size_t count, std::chrono::milliseconds timeout) const;
  // When each start request arrived, in order.
  std::vector<std::chrono::steady_clock::time_point> StartTimes() const;

  // ---- state query
  // The envelope's code and "data" (JSON text) of later state answers.
  void SetState(int64_t code, std::string data);
  std::vector<std::string> StateTargets() const;  // request targets, query included

  // ---- channel reports ("diagnosticsInfoChange", "diagnosisStateChange",
  // "diagnosisProgressChange"), sent on the device's open channel
  vyx::Error ReportResult(const std::string& result) const;
  vyx::Error ReportState(bool running, int64_t type) const;
  vyx::Error ReportProgress(const std::string& screenId, double progress, int64_t status) const;

  // A diagnosis result of the screen: its items, the result level and the
  // running flag; `more` is JSON members appended as they are ("" for none).
  static std::string Result(const std::string& screenId, uint8_t level, bool running = false,
                            const std::string& more = "");

  struct State;

 private:
  SimDevice& device_;
  std::shared_ptr<State> state_;
};

}  // namespace devicesim

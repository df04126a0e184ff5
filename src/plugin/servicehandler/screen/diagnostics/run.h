// One diagnosis run of a screen: the request it was made from, the devices
// it waits for, what they reported, and the wake-up hook of its wait. The
// run is shared by the tasks that start, wait for and handle it and by the
// device reports, so everything that changes after it is queued is kept
// under its own lock.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/model/diagnostics_records.h"
#include "tandrel/common/screen.h"

namespace pylora::diagnostics {

// A device's state within a run, and the run's own.
enum State : int {
  StateInProcess = 1,  // waiting for the device's result
  StateSuccess = 2,    // reported (the run: every device reported)
  StateFail = 3,       // not started or not reported in time (the run: none waits, one failed)
};

// A device's diagnosis result, kept whole.
using DeviceResult = tandrel::screen::DiagnosticsResultInfo;

// A copy of a run at one moment, for the result handling's steps.
struct RunView {
  model::DiagnosticsInfoReq Request;
  std::vector<std::string> Devices;
  std::string PDFPath;
  std::string OriginPointPath;
  std::map<std::string, DeviceResult> InterruptMsg;
  std::map<std::string, State> States;
  State TaskState = StateInProcess;
  std::chrono::system_clock::time_point EndTime;
};

class DiagnosticsInfo {
 public:
  using Hook = std::function<void()>;

  // Every device starts in process.
  DiagnosticsInfo(model::DiagnosticsInfoReq request, std::vector<std::string> devices,
                  std::chrono::milliseconds maxWaitTime);
  DiagnosticsInfo(const DiagnosticsInfo&) = delete;
  DiagnosticsInfo& operator=(const DiagnosticsInfo&) = delete;

  // Fixed once the run exists.
  const std::string& ScreenId() const { return screenId_; }
  const std::vector<std::string>& Devices() const { return devices_; }
  std::chrono::milliseconds MaxWaitTime() const { return maxWaitTime_; }

  RunView View() const;
  // The request part: the run's own fields as the devices and pushes see them.
  model::DiagnosticsInfoReq Request() const;
  State TaskState() const;
  bool IsSendEmail() const;

  // Stores a device's result while the run is in process: running flag,
  // result, device state 2, then the run's state is refreshed. False (and
  // nothing stored) once the run is no longer in process. `wake` gets the
  // hook to fire when the run became complete.
  bool StoreResult(const std::string& deviceKey, const DeviceResult& result, Hook* wake);
  // The same for the result that opens a device-initiated run, before it
  // is queued: the run's state is left to the queue's consumer.
  void StoreFirstResult(const std::string& deviceKey, const DeviceResult& result);
  // Sets a device's state and refreshes the run's state.
  void SetDeviceState(const std::string& deviceKey, State state, Hook* wake);
  // The run's state from its devices' states: unchanged while one is in
  // process, else 3 when one failed and 2 otherwise; the hook is then taken
  // out for the caller to fire.
  void Refresh(Hook* wake);

  // Arms the wait unless the run is already complete: true with the hook
  // stored, false when the result should be handled at once.
  bool ArmWait(Hook hook);
  // Takes the hook out; empty when it was never set or already taken.
  Hook TakeHook();

  // The time-out: devices still in process fail (their keys are returned),
  // the run fails and stops running.
  std::vector<std::string> TimeOut();

  // The start of the result handling: the end time and the result level
  // (highest of the reported results, 0 without any).
  void BeginHandling(std::chrono::system_clock::time_point now);
  // Set by the report step.
  void SetReportPaths(std::string pdfPath, std::string originPointPath);
  // The report step sorts the types.
  void SetTypes(tandrel::List<int64_t> types);

 private:
  void RefreshLocked(Hook* wake);

  const std::string screenId_;
  const std::vector<std::string> devices_;
  const std::chrono::milliseconds maxWaitTime_;

  mutable std::mutex mu_;
  model::DiagnosticsInfoReq request_;
  std::string pdfPath_;
  std::string originPointPath_;
  std::map<std::string, DeviceResult> interruptMsg_;
  std::map<std::string, State> states_;
  State taskState_ = StateInProcess;
  Hook cancelFunc_;
  std::chrono::system_clock::time_point endTime_;
};

}  // namespace pylora::diagnostics

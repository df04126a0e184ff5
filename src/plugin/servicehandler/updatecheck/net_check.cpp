// The cloud reachability check: one polling task while a web client wants
// it, a push whenever the result changes, and a running download stopped
// when the cloud is lost.
#include <fmt/format.h>

#include "common/model/orvik_error.h"
#include "plugin/protocolhandler/http/web/reply.h"
#include "plugin/servicehandler/updatecheck/update_check_service.h"

namespace pylora::updatecheck {

vyx::Error UpdateCheckService::SetNetConnectCheckEnable(web::Ctx& ctx) {
  NetConnectCheckRequest request;
  ctx.MutableRequestHeaders().Set("Content-Type", "application/json");
  vyx::Result<std::string_view> body = ctx.Body();
  if (vyx::Error bad = body.ok() ? DecodeRequest(body.value(), &request) : body.error()) {
    Log()->Error("setNetConnectCheckEnable request parse body failed: {}", bad);
    return Response(ctx, InvalidParam, nullptr, bad);
  }
  Log()->Info("setNetConnectCheckEnable to: {}", request.Enable);
  // One switch at a time, so that a new polling task starts only after the old one ended.
  std::lock_guard route(netRouteMu_);
  vyx::GuardedTask old;
  uint64_t generation = 0;
  {
    std::lock_guard lock(netMu_);
    if (request.Enable == netEnable_) {
      Log()->Info("net connect already is {}", request.Enable);
      return Response(ctx, Success, nullptr);
    }
    netEnable_ = request.Enable;
    generation = ++netGeneration_;
    old = std::exchange(pollingTask_, vyx::GuardedTask());
  }
  if (old.Valid()) {
    old.RequestStop();
    old.Join();
  }
  if (request.Enable) StartPolling(generation);
  return Response(ctx, Success, nullptr);
}

void UpdateCheckService::StartPolling(uint64_t generation) {
  std::weak_ptr<UpdateCheckService> weak = weak_from_this();
  vyx::TaskFunction poll = [weak, generation](std::stop_token stop) {
    if (auto self = weak.lock()) self->PollNetState(stop, generation);
  };
  std::lock_guard lock(netMu_);
  if (!netEnable_ || netGeneration_ != generation || parts_.exception == nullptr) return;
  pollingTask_ = parts_.exception->SafeGo(std::move(poll));
}

void UpdateCheckService::DisableNetCheckLocked() {
  netEnable_ = false;
  ++netGeneration_;
  if (pollingTask_.Valid()) pollingTask_.RequestStop();
}

void UpdateCheckService::PollNetState(std::stop_token stop, uint64_t generation) {
  ++pollingTasks_;
  struct Count {
    std::atomic<int>& n;
    ~Count() { --n; }
  } count{pollingTasks_};
  for (;;) {
    {
      // A full period between the end of one probe and the next: slow probes never pile up.
      std::unique_lock lock(netMu_);
      netCv_.wait_for(lock, stop, options_.netCheckPeriod, [] { return false; });
      if (stop.stop_requested() || generation != netGeneration_) return;
    }
    const bool online = IsOnline([&stop] { return stop.stop_requested(); });
    bool lost = false;
    {
      std::lock_guard lock(netMu_);
      if (stop.stop_requested() || generation != netGeneration_) return;
      if (online == netState_) continue;
      netState_ = online;
      Log()->Info("net connect state change to {}", online);
      if (vyx::Error e = ReportMessage("networkStateChange", EncodePushData(NetworkStateChange{online}))) {
        Log()->Error("report NetworkStateChange err {}", e);
      }
      lost = !online;
    }
    if (lost) {
      std::lock_guard lock(progressMu_);
      if (taskState_ == Downloading) {
        Log()->Info("net disconnect , stop download");
        StopDownloadLocked(StateNetDisConnect);
      }
    }
  }
}

bool UpdateCheckService::NetCheckEnabled() const {
  std::lock_guard lock(netMu_);
  return netEnable_;
}

int UpdateCheckService::PollingTasks() const { return pollingTasks_.load(); }

}  // namespace pylora::updatecheck

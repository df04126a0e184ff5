#include "bootstrap/service/signals.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace pylora {

namespace {

constexpr int kTermination[] = {SIGHUP, SIGQUIT, SIGTERM, SIGINT};

sigset_t TerminationSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kTermination) sigaddset(&set, s);
  return set;
}

struct Subscription {
  std::weak_ptr<SignalQueue> queue;
  std::set<int> signals;
};

std::mutex gMu;
std::vector<Subscription>& Subscriptions() {
  static auto* subs = new std::vector<Subscription>();
  return *subs;
}

void WaitLoop() {
  sigset_t set = TerminationSet();
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    std::vector<std::shared_ptr<SignalQueue>> targets;
    {
      std::lock_guard lock(gMu);
      for (const auto& s : Subscriptions()) {
        if (!s.signals.count(sig)) continue;
        if (auto q = s.queue.lock()) targets.push_back(std::move(q));
      }
    }
    for (auto& q : targets) q->TryPush(sig);
  }
}

void StartWaiter() {
  static std::once_flag once;
  std::call_once(once, [] {
    BlockTerminationSignals();
    std::thread(WaitLoop).detach();
  });
}

}  // namespace

void BlockTerminationSignals() {
  sigset_t set = TerminationSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void NotifySignals(const std::shared_ptr<SignalQueue>& queue, std::initializer_list<int> signals) {
  StartWaiter();
  std::lock_guard lock(gMu);
  Subscription sub{queue, {}};
  for (int s : signals) {
    if (std::find(std::begin(kTermination), std::end(kTermination), s) != std::end(kTermination)) sub.signals.insert(s);
  }
  Subscriptions().push_back(std::move(sub));
}

void StopNotifySignals(const std::shared_ptr<SignalQueue>& queue) {
  std::lock_guard lock(gMu);
  auto& subs = Subscriptions();
  subs.erase(std::remove_if(subs.begin(), subs.end(),
                            [&](const Subscription& s) {
                              auto q = s.queue.lock();
                              return !q || q == queue;
                            }),
             subs.end());
}

std::string SignalName(int signal) {
  const char* d = strsignal(signal);
  std::string name = d ? d : "signal " + std::to_string(signal);
  if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  return name;
}

}  // namespace pylora

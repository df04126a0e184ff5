// Termination signals delivered to subscribers, as a queue each: one task
// waits for the signals and hands each to every subscriber's queue (a full
// queue drops it).
#pragma once

#include <csignal>
#include <initializer_list>
#include <memory>
#include <string>

#include "vyxcbb/vyxcore/bounded_queue.h"

namespace pylora {

using SignalQueue = vyx::BoundedQueue<int>;

// Blocks the termination signals in the calling thread; call it first thing
// in main, before any thread exists, so that every thread inherits the mask.
void BlockTerminationSignals();

// Subscribes `queue` to the signals (those that cannot be caught are skipped).
void NotifySignals(const std::shared_ptr<SignalQueue>& queue, std::initializer_list<int> signals);
void StopNotifySignals(const std::shared_ptr<SignalQueue>& queue);

// "hangup", "terminated", ... as the platform names them.
std::string SignalName(int signal);

}  // namespace pylora

// Threads that run an event loop mark themselves when they start. The
// framework never makes such a thread wait: where another thread would wait
// for room (a full log queue), it gives up instead (the log line is dropped
// and counted).
#pragma once

namespace vyx {

void MarkEventLoopThread(bool on = true) noexcept;
bool OnEventLoopThread() noexcept;

}  // namespace vyx

#include "vyxcbb/vyxcore/event_loop.h"

namespace vyx {

namespace {
thread_local bool tEventLoop = false;
}  // namespace

void MarkEventLoopThread(bool on) noexcept { tEventLoop = on; }
bool OnEventLoopThread() noexcept { return tEventLoop; }

}  // namespace vyx

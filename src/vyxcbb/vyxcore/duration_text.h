// Durations as the peers' tools and logs print them.
#pragma once

#include <chrono>
#include <string>

namespace vyx {

// The shortest natural form: "0s", "999ns", "45.12µs", "2.3456ms", "1.5s",
// "1h2m3s"; a negative one with a leading "-".
std::string DurationText(std::chrono::nanoseconds d);

}  // namespace vyx

// What nearly every unit of the server's libraries includes, precompiled
// once for all of them (clang builds; see src/CMakeLists.txt): the standard
// library, fmt, nlohmann-json and our JSON binding.
#pragma once

#include <algorithm>
#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <sstream>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/json/json.h"
#include "vyxcbb/vyxapi/error.h"

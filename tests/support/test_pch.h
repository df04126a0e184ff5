// What nearly every test unit includes, precompiled once for all of them
// (clang builds): the test framework, fmt, JSON (nlohmann's and our binding)
// and the standard library.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/json/json.h"
#include "vyxcbb/vyxapi/error.h"

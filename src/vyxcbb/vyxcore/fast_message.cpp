#include <cxxabi.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "vyxcbb/vyxapi/message.h"
#include "vyxcbb/vyxcore/core.h"

namespace vyx {

namespace {

std::shared_mutex gFormattersMu;
std::unordered_map<std::type_index, std::function<std::string(const std::any&)>>& Formatters() {
  static auto* m = new std::unordered_map<std::type_index, std::function<std::string(const std::any&)>>();
  return *m;
}

std::string Demangle(const char* name) {
  int status = 0;
  char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = status == 0 && d ? d : name;
  std::free(d);
  return out;
}

template <class T>
bool TryFormat(const std::any& a, std::string* out) {
  if (const T* v = std::any_cast<T>(&a)) {
    *out = fmt::format("{}", *v);
    return true;
  }
  return false;
}

}  // namespace

void RegisterAnyFormatter(std::type_index type, std::function<std::string(const std::any&)> formatter) {
  std::unique_lock lock(gFormattersMu);
  Formatters()[type] = std::move(formatter);
}

std::string FormatAny(const std::any& value) {
  if (!value.has_value()) return "<nil>";
  std::string out;
  if (TryFormat<std::string>(value, &out) || TryFormat<bool>(value, &out) || TryFormat<int>(value, &out) ||
      TryFormat<unsigned>(value, &out) || TryFormat<int64_t>(value, &out) || TryFormat<uint64_t>(value, &out) ||
      TryFormat<int8_t>(value, &out) || TryFormat<uint8_t>(value, &out) || TryFormat<int16_t>(value, &out) ||
      TryFormat<uint16_t>(value, &out) || TryFormat<double>(value, &out) || TryFormat<float>(value, &out) ||
      TryFormat<Error>(value, &out)) {
    return out;
  }
  if (const char* const* s = std::any_cast<const char*>(&value)) return *s ? *s : "<nil>";
  if (const auto* v = std::any_cast<std::vector<std::string>>(&value)) return fmt::format("[{}]", fmt::join(*v, " "));
  if (const auto* v = std::any_cast<std::vector<uint8_t>>(&value)) return fmt::format("[{}]", fmt::join(*v, " "));
  {
    std::shared_lock lock(gFormattersMu);
    auto it = Formatters().find(std::type_index(value.type()));
    if (it != Formatters().end()) return it->second(value);
  }
  return "<" + Demangle(value.type().name()) + ">";
}

std::string FastMessage::String() const {
  return fmt::format("dstID=[{}]  srcID=[{}] type=[{}] code=[{}] targets=[[{}]] source=[{}] data=[{}]", dstNodeID_,
                     srcNodeID_, type_, code_, fmt::join(targets_, " "), source_, FormatAny(data_));
}

void FastMessage::Reset() { *this = FastMessage(); }

namespace {
constexpr size_t kPoolCap = 1024;
std::mutex gPoolMu;
// The pool's size, read without the lock: replies are never returned, so the
// pool is empty on the request path, and a look at it need not take a lock
// that every serving thread shares.
std::atomic<size_t> gPooled{0};
std::vector<FastMessagePtr>& Pool() {
  static auto* p = new std::vector<FastMessagePtr>();
  return *p;
}
}  // namespace

FastMessagePtr AllocMessage() {
  if (gPooled.load(std::memory_order_relaxed) != 0) {
    std::lock_guard lock(gPoolMu);
    if (!Pool().empty()) {
      gPooled.store(Pool().size() - 1, std::memory_order_relaxed);
      FastMessagePtr m = std::move(Pool().back());
      Pool().pop_back();
      return m;
    }
  }
  return std::make_shared<FastMessage>();
}

void FreeMessage(FastMessagePtr message) {
  // A message somebody still holds is left to them: it must not change under them.
  if (!message || message.use_count() != 1) return;
  message->Reset();
  std::lock_guard lock(gPoolMu);
  if (Pool().size() < kPoolCap) Pool().push_back(std::move(message));
  gPooled.store(Pool().size(), std::memory_order_relaxed);
}

}  // namespace vyx

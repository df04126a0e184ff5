// Key-to-value table that many threads may use at once, behind a
// reader-writer lock. Values are handed out by value: store a shared_ptr to
// share an object, and bring your own locking to change it in place.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vyxcbb/vyxapi/error.h"

namespace pylora {

inline const vyx::Error& ErrKeyAlreadyExists = vyx::Error::Sentinel("The key value already exists");
inline const vyx::Error& ErrKeyNotFound = vyx::Error::Sentinel("cannot find value by key");

template <class K, class V, class Hash = std::hash<K>>
class Map {
 public:
  Map() = default;
  Map(const Map&) = delete;
  Map& operator=(const Map&) = delete;

  // Removes the key; a missing key is no error.
  void Clear(const K& key) {
    auto lock = Write();
    map_.erase(key);
  }

  void ClearAll() {
    auto lock = Write();
    map_.clear();
  }

  bool Contain(const K& key) const {
    auto lock = Read();
    return map_.find(key) != map_.end();
  }

  size_t Count() const {
    auto lock = Read();
    return map_.size();
  }

  std::optional<V> Find(const K& key) const {
    auto lock = Read();
    auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }

  // The stored value and true; otherwise maker(key) is stored and returned
  // with false. The maker runs under the write lock, so at most one value is
  // ever made per key; it must not use this map (doing so throws
  // std::logic_error instead of deadlocking).
  template <class Maker>
  std::pair<V, bool> FindOrInsert(const K& key, Maker&& maker) {
    auto lock = Write();
    auto it = map_.find(key);
    if (it != map_.end()) return {it->second, true};
    maker_.store(std::this_thread::get_id());
    struct Reset {
      std::atomic<std::thread::id>& id;
      ~Reset() { id.store(std::thread::id()); }
    } reset{maker_};
    V made = std::invoke(std::forward<Maker>(maker), key);
    auto [pos, inserted] = map_.emplace(key, std::move(made));
    return {pos->second, false};
  }

  // Stores the value whether or not the key is present.
  void ForceReplace(const K& key, V value) {
    auto lock = Write();
    map_.insert_or_assign(key, std::move(value));
  }

  // Calls fn(key, value) for each entry, in no fixed order, until it returns
  // false. It works on a copy taken under the read lock and runs without the
  // lock, so the callback may use this map; it sees the entries as they were.
  template <class Fn>
  void Foreach(Fn&& fn) const {
    if constexpr (requires { static_cast<bool>(fn); }) {
      if (!static_cast<bool>(fn)) return;
    }
    std::vector<std::pair<K, V>> entries;
    {
      auto lock = Read();
      entries.assign(map_.begin(), map_.end());
    }
    for (const auto& [k, v] : entries) {
      if (!fn(k, v)) return;
    }
  }

  // Stores the value when the key is absent; otherwise ErrKeyAlreadyExists.
  vyx::Error Insert(const K& key, V value) {
    auto lock = Write();
    if (!map_.try_emplace(key, std::move(value)).second) return ErrKeyAlreadyExists;
    return {};
  }

  std::vector<K> Keys() const {
    auto lock = Read();
    std::vector<K> keys;
    keys.reserve(map_.size());
    for (const auto& entry : map_) keys.push_back(entry.first);
    return keys;
  }

  // Stores the value when the key is present; otherwise ErrKeyNotFound.
  vyx::Error Replace(const K& key, V value) {
    auto lock = Write();
    auto it = map_.find(key);
    if (it == map_.end()) return ErrKeyNotFound;
    it->second = std::move(value);
    return {};
  }

  std::vector<V> Values() const {
    auto lock = Read();
    std::vector<V> values;
    values.reserve(map_.size());
    for (const auto& entry : map_) values.push_back(entry.second);
    return values;
  }

 private:
  void CheckNotInMaker() const {
    if (maker_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
      throw std::logic_error("Map used from inside its own FindOrInsert maker");
    }
  }
  std::shared_lock<std::shared_mutex> Read() const {
    CheckNotInMaker();
    return std::shared_lock(mu_);
  }
  std::unique_lock<std::shared_mutex> Write() {
    CheckNotInMaker();
    return std::unique_lock(mu_);
  }

  mutable std::shared_mutex mu_;
  std::unordered_map<K, V, Hash> map_;
  // The thread running a FindOrInsert maker, which holds the write lock.
  std::atomic<std::thread::id> maker_{};
};

}  // namespace pylora

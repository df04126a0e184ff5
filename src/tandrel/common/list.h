// Lists of the device-side model. A list the device never sent (or that was
// never filled) is absent and written as null; an empty one is written as [].
#pragma once

#include <optional>
#include <span>
#include <vector>

namespace pylora::tandrel {

template <class T>
using List = std::optional<std::vector<T>>;

// The elements of a list, none when it is absent.
template <class T>
std::span<const T> Items(const List<T>& list) {
  return list ? std::span<const T>(*list) : std::span<const T>();
}
template <class T>
std::span<T> Items(List<T>& list) {
  return list ? std::span<T>(*list) : std::span<T>();
}

}  // namespace pylora::tandrel

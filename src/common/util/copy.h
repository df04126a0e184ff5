// Deep copy. Records are value types here: their copy constructor already
// copies every field deeply (lists, maps, nested records, Box), keeps an
// absent optional list apart from an empty one, and a defaulted operator==
// compares contents. So Copy is the plain C++ copy; what needs care is only
// the type-erased Value and the nullable Box, both given value semantics.
// A std::shared_ptr field would be shared by the copies, so records hold
// Box<T> or std::optional<T> instead; the JSON layer refuses shared_ptr
// fields at compile time.
#pragma once

#include <concepts>
#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "common/model/text_form.h"

namespace pylora {

// A nullable owning pointer with value semantics: copying copies the object,
// == compares contents (two empty boxes are equal). For record fields that
// may be absent or that refer to their own record type. JSON writes an empty
// Box as null.
template <class T>
class Box {
 public:
  using element_type = T;
  using value_type = T;

  Box() = default;
  Box(std::nullptr_t) {}  // NOLINT: an empty box reads well as nullptr
  explicit Box(T value) : p_(std::make_unique<T>(std::move(value))) {}
  Box(const Box& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) p_ = other.p_ ? std::make_unique<T>(*other.p_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  bool has_value() const noexcept { return p_ != nullptr; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  T& operator*() const { return *p_; }
  T* operator->() const { return p_.get(); }
  T* get() const noexcept { return p_.get(); }
  template <class... Args>
  T& emplace(Args&&... args) {
    p_ = std::make_unique<T>(std::forward<Args>(args)...);
    return *p_;
  }
  void reset() noexcept { p_.reset(); }

  friend bool operator==(const Box& a, const Box& b) {
    if (!a.p_ || !b.p_) return !a.p_ && !b.p_;
    return *a.p_ == *b.p_;
  }
  friend bool operator==(const Box& a, std::nullptr_t) { return !a.p_; }

 private:
  std::unique_ptr<T> p_;
};

// One value of any copyable, comparable type, or nothing ("nil"). Copying a
// Value copies the held object; == compares type and contents. A shared_ptr
// held in a Value is shared by its copies, which is how an object is handed
// out by reference on purpose (a stored Map, say); it is not a record field.
class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}  // NOLINT: nil

  // The held type must be copyable and comparable with ==. That is checked
  // in the body, not as a constraint: a constraint would be asked about
  // wrappers such as vyx::Result<Value> while they test their own copying.
  template <class T, class D = std::decay_t<T>>
    requires(!std::is_same_v<D, Value> && !std::is_same_v<D, std::nullptr_t>)
  Value(T&& value)  // NOLINT: implicit, as any value converts to an untyped one
      : holder_(MakeHolder(std::forward<T>(value))) {}

  Value(const Value& other) : holder_(other.holder_ ? other.holder_->Clone() : nullptr) {}
  Value(Value&&) noexcept = default;
  Value& operator=(const Value& other) {
    if (this != &other) holder_ = other.holder_ ? other.holder_->Clone() : nullptr;
    return *this;
  }
  Value& operator=(Value&&) noexcept = default;
  ~Value() = default;

  bool HasValue() const noexcept { return holder_ != nullptr; }
  // typeid(void) when empty.
  const std::type_info& Type() const noexcept { return holder_ ? holder_->Type() : typeid(void); }

  // The held object when it is exactly a T, otherwise null.
  template <class T>
  const T* As() const noexcept {
    return holder_ && holder_->Type() == typeid(T) ? static_cast<const T*>(holder_->Get()) : nullptr;
  }
  template <class T>
  T* As() noexcept {
    return holder_ && holder_->Type() == typeid(T) ? static_cast<T*>(holder_->Get()) : nullptr;
  }

  // The natural text form of the held object; "<nil>" when empty.
  std::string String() const { return holder_ ? holder_->String() : "<nil>"; }

  // A template so that no argument is converted to a Value on the way: a
  // list or map of Values would otherwise ask whether it is itself
  // comparable while being compared.
  template <class V>
    requires std::is_same_v<V, Value>
  friend bool operator==(const V& a, const V& b) {
    if (!a.holder_ || !b.holder_) return !a.holder_ && !b.holder_;
    return a.holder_->Type() == b.holder_->Type() && a.holder_->Equals(*b.holder_);
  }

 private:
  struct Holder {
    virtual ~Holder() = default;
    virtual std::unique_ptr<Holder> Clone() const = 0;
    virtual bool Equals(const Holder& other) const = 0;
    virtual const std::type_info& Type() const noexcept = 0;
    virtual std::string String() const = 0;
    virtual void* Get() noexcept = 0;
  };

  template <class T>
  struct Impl final : Holder {
    explicit Impl(T v) : value(std::move(v)) {}
    std::unique_ptr<Holder> Clone() const override { return std::make_unique<Impl>(value); }
    bool Equals(const Holder& other) const override { return value == static_cast<const Impl&>(other).value; }
    const std::type_info& Type() const noexcept override { return typeid(T); }
    std::string String() const override { return ToText(value); }
    void* Get() noexcept override { return &value; }
    T value;
  };

  template <class T>
  static std::unique_ptr<Holder> MakeHolder(T&& value) {
    using D = std::decay_t<T>;
    // A C text is kept as a string: its pointer would dangle and compare by address.
    if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
      return std::make_unique<Impl<std::string>>(std::string(value));
    } else {
      static_assert(std::copy_constructible<D>, "a Value holds copyable types only");
      static_assert(std::equality_comparable<D>, "a Value holds types with == only");
      return std::make_unique<Impl<D>>(std::forward<T>(value));
    }
  }

  std::unique_ptr<Holder> holder_;
};

// A copy that shares no changeable storage with the source: the C++ copy of
// a value type. An empty Value gives an empty Value.
inline Value Copy(const Value& value) { return value; }

template <class T>
T Copy(const T& value) {
  return value;
}

}  // namespace pylora

// Fields filled by dependency injection. A component declares
//   vyx::Inject<DataCenter> dataCenter_{this, "datacenter"};
// and the injection object fills it with the object of that name before the
// first ready step.
#pragma once

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "vyxcbb/vyxapi/object.h"

namespace vyx {

class Injectable {
 public:
  class Slot {
   public:
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    virtual ~Slot() = default;
    const std::string& ObjectName() const { return objectName_; }
    const std::string& FieldName() const { return fieldName_; }
    // False when the object does not offer the field's interface.
    virtual bool Set(const ObjectPtr& object) = 0;
    virtual void Reset() = 0;

   protected:
    Slot(Injectable* owner, std::string objectName, std::string fieldName)
        : objectName_(std::move(objectName)), fieldName_(std::move(fieldName)) {
      if (fieldName_.empty()) fieldName_ = objectName_;
      owner->slots_.push_back(this);
    }

   private:
    std::string objectName_;
    std::string fieldName_;
  };

  Injectable() = default;
  Injectable(const Injectable&) = delete;
  Injectable& operator=(const Injectable&) = delete;
  virtual ~Injectable() = default;

  // In declaration order.
  const std::vector<Slot*>& InjectSlots() const { return slots_; }
  // Empties every injected field (breaks reference cycles between objects).
  void ResetInjections() {
    for (Slot* s : slots_) s->Reset();
  }

 private:
  std::vector<Slot*> slots_;
};

template <class T>
class Inject final : public Injectable::Slot {
 public:
  Inject(Injectable* owner, std::string objectName, std::string fieldName = {})
      : Slot(owner, std::move(objectName), std::move(fieldName)) {}

  bool Set(const ObjectPtr& object) override {
    auto p = std::dynamic_pointer_cast<T>(object);
    if (!p) return false;
    ptr_ = std::move(p);
    return true;
  }
  void Reset() override { ptr_.reset(); }

  T* operator->() const { return ptr_.get(); }
  T& operator*() const { return *ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  const std::shared_ptr<T>& get() const { return ptr_; }

 private:
  std::shared_ptr<T> ptr_;
};

}  // namespace vyx

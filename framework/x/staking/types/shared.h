// Shared<T>: a field value that copies of a record share until one of them
// changes it. Copying costs one reference count instead of copying the
// value's texts; Mut() first copies the value when another record still
// holds it, so records stay independent values.
#ifndef FRAMEWORK_X_STAKING_TYPES_SHARED_H_
#define FRAMEWORK_X_STAKING_TYPES_SHARED_H_

#include <memory>
#include <utility>

namespace framework::x::staking::types {

template <class T>
class Shared {
 public:
  Shared() : p_(Empty()) {}
  Shared(T v) : p_(std::make_shared<T>(std::move(v))) {}  // NOLINT: implicit, as a plain field would take it
  Shared& operator=(T v) {
    p_ = std::make_shared<T>(std::move(v));
    return *this;
  }

  const T& operator*() const noexcept { return *p_; }
  const T* operator->() const noexcept { return p_.get(); }
  operator const T&() const noexcept { return *p_; }  // NOLINT: reads as the value
  const T& get() const noexcept { return *p_; }
  // The value for changing, no longer shared with any other record.
  T& Mut() {
    if (p_.use_count() > 1) p_ = std::make_shared<T>(*p_);
    return *p_;
  }

  friend bool operator==(const Shared& a, const Shared& b) { return a.p_ == b.p_ || *a.p_ == *b.p_; }
  friend bool operator==(const Shared& a, const T& b) { return *a.p_ == b; }

 private:
  // One empty value per type, which Mut() never changes (its count is
  // always above one).
  static const std::shared_ptr<T>& Empty() {
    static const auto* e = new std::shared_ptr<T>(std::make_shared<T>());
    return *e;
  }
  std::shared_ptr<T> p_;
};

}  // namespace framework::x::staking::types

#endif  // FRAMEWORK_X_STAKING_TYPES_SHARED_H_

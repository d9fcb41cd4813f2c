// A value kept in a block of its own, made the first time it is written to: a part that few of
// many elements have (an instance's data among a scene's nodes) then costs the others a pointer.
#ifndef RZWIRE_BOXED_H
#define RZWIRE_BOXED_H

#include <memory>

namespace rzwire {

template <typename T>
class Boxed {
 public:
  Boxed() = default;
  Boxed(const Boxed& other) : m_value(other.m_value ? std::make_unique<T>(*other.m_value) : nullptr) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& other) {
    if (this != &other)
      m_value = other.m_value ? std::make_unique<T>(*other.m_value) : nullptr;
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;

  // Read without a value yet: the default value.
  const T& operator*() const { return m_value ? *m_value : Default(); }
  const T* operator->() const { return &**this; }
  T& operator*() {
    if (!m_value)
      m_value = std::make_unique<T>();
    return *m_value;
  }
  T* operator->() { return &**this; }

 private:
  static const T& Default() {
    static const T value{};
    return value;
  }

  std::unique_ptr<T> m_value;
};

}  // namespace rzwire

#endif  // RZWIRE_BOXED_H

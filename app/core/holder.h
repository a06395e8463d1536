// A start-up holder: written exactly once during start-up, read everywhere afterwards.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

namespace hv {

/// Holds one long-lived service. Reading before the write, or writing twice, is a
/// programming error and raises std::logic_error naming the holder. Loop thread only.
template <class T>
class Holder {
 public:
  explicit Holder(const char* name) : _name(name) {}
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  T& operator()() const {
    if (!_value) throw std::logic_error(std::string(_name) + " was read before it was written");
    return *_value;
  }
  void set(std::shared_ptr<T> value) {
    if (_value) throw std::logic_error(std::string(_name) + " was written twice");
    if (!value) throw std::logic_error(std::string(_name) + " was written with nothing");
    _value = std::move(value);
  }
  bool isSet() const { return _value != nullptr; }
  const char* name() const { return _name; }

 private:
  const char* _name;
  std::shared_ptr<T> _value;
};

}  // namespace hv

// The registry through which the application finds its platform facilities.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace hv::platform {

/// Holds one implementation per facility interface. Each interface names itself with a
/// `static constexpr const char* kFacility`. Plugins and the application's desktop
/// implementations register; services ask. Loop thread only.
class FacilityRegistry {
 public:
  template <class Interface>
  void provide(std::shared_ptr<Interface> implementation) {
    _facilities[Interface::kFacility] = std::move(implementation);
  }

  /// The registered implementation, or null.
  template <class Interface>
  std::shared_ptr<Interface> find() const {
    auto it = _facilities.find(Interface::kFacility);
    return it == _facilities.end() ? nullptr : std::static_pointer_cast<Interface>(it->second);
  }

  /// The registered implementation; a missing one is a start-up fault.
  template <class Interface>
  Interface& get() const {
    auto facility = find<Interface>();
    if (!facility)
      throw std::logic_error(std::string("no implementation of ") + Interface::kFacility);
    return *facility;
  }

 private:
  std::map<std::string, std::shared_ptr<void>, std::less<>> _facilities;
};

}  // namespace hv::platform

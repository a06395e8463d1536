// Listener lists with subscriptions that unsubscribe when dropped.
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "app/async/loop_thread.h"

namespace hv {

/// Keeps a listener registered while it lives; move-only. Outliving the list is safe.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> unsubscribe) : _unsubscribe(std::move(unsubscribe)) {}
  Subscription(Subscription&& other) noexcept
      : _unsubscribe(std::exchange(other._unsubscribe, {})) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      reset();
      _unsubscribe = std::exchange(other._unsubscribe, {});
    }
    return *this;
  }
  ~Subscription() { reset(); }

  void reset() {
    if (auto unsubscribe = std::exchange(_unsubscribe, {})) unsubscribe();
  }

 private:
  std::function<void()> _unsubscribe;
};

/// Listeners called in the order they subscribed. A listener may subscribe or unsubscribe
/// others while being called: a removed listener is not called again, one added during a
/// notification first hears the next one. Loop thread only.
template <class... Args>
class ListenerList {
  struct Entry {
    std::function<void(Args...)> fn;
    bool active = true;
  };
  using Entries = std::vector<std::shared_ptr<Entry>>;

 public:
  ListenerList() : _entries(std::make_shared<Entries>()) {}
  ListenerList(const ListenerList&) = delete;
  ListenerList& operator=(const ListenerList&) = delete;

  [[nodiscard]] Subscription subscribe(std::function<void(Args...)> fn) {
    auto entry = std::make_shared<Entry>(Entry{std::move(fn)});
    _entries->push_back(entry);
    return Subscription([weakEntries = std::weak_ptr<Entries>(_entries), entry] {
      entry->active = false;
      if (auto entries = weakEntries.lock()) std::erase(*entries, entry);
    });
  }

  void notify(Args... args) const {
    assertOnLoopThread();
    const Entries snapshot = *_entries;
    for (const auto& entry : snapshot)
      if (entry->active) entry->fn(args...);
  }

  bool empty() const { return _entries->empty(); }

 private:
  std::shared_ptr<Entries> _entries;
};

/// A listener list for "something changed"; services derive from it and screens listen.
class ChangeNotifier {
 public:
  [[nodiscard]] Subscription addListener(std::function<void()> listener) {
    return _listeners.subscribe(std::move(listener));
  }

 protected:
  void notifyListeners() const { _listeners.notify(); }

 private:
  ListenerList<> _listeners;
};

/// A value with listeners that hear each change (setting an equal value is silent).
template <class T>
class Observable {
 public:
  Observable() = default;
  explicit Observable(T initial) : _value(std::move(initial)) {}

  const T& value() const noexcept { return _value; }
  void set(T value) {
    assertOnLoopThread();
    if (value == _value) return;
    _value = std::move(value);
    _listeners.notify(_value);
  }
  [[nodiscard]] Subscription subscribe(std::function<void(const T&)> listener) {
    return _listeners.subscribe(std::move(listener));
  }

 private:
  T _value{};
  ListenerList<const T&> _listeners;
};

}  // namespace hv

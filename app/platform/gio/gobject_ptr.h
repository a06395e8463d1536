// Owning pointers for GLib and GObject types, so C objects follow C++ lifetimes.
#pragma once

#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

namespace hv::platform {

/// Holds one reference to a GObject (any type derived from it); copies add references.
/// Construct from a pointer the caller owns (transfer full); use `ref` to take a new one.
template <class T>
class GObjectPtr {
 public:
  GObjectPtr() noexcept = default;
  explicit GObjectPtr(T* owned) noexcept : _object(owned) {}
  GObjectPtr(const GObjectPtr& other) noexcept : _object(other._object) {
    if (_object) g_object_ref(_object);
  }
  GObjectPtr(GObjectPtr&& other) noexcept : _object(std::exchange(other._object, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr other) noexcept {
    std::swap(_object, other._object);
    return *this;
  }
  ~GObjectPtr() { reset(); }

  /// Takes a new reference to an object someone else owns (transfer none).
  static GObjectPtr ref(T* borrowed) noexcept {
    if (borrowed) g_object_ref(borrowed);
    return GObjectPtr(borrowed);
  }

  T* get() const noexcept { return _object; }
  T* operator->() const noexcept { return _object; }
  explicit operator bool() const noexcept { return _object != nullptr; }
  /// Gives up ownership without dropping the reference.
  T* release() noexcept { return std::exchange(_object, nullptr); }
  void reset() noexcept {
    if (auto* object = std::exchange(_object, nullptr)) g_object_unref(object);
  }

 private:
  T* _object = nullptr;
};

struct GErrorFree {
  void operator()(GError* error) const noexcept { g_error_free(error); }
};
struct GBytesUnref {
  void operator()(GBytes* bytes) const noexcept { g_bytes_unref(bytes); }
};
struct GFree {
  void operator()(void* memory) const noexcept { g_free(memory); }
};

struct GMainLoopUnref {
  void operator()(GMainLoop* loop) const noexcept { g_main_loop_unref(loop); }
};
struct GHmacUnref {
  void operator()(GHmac* hmac) const noexcept { g_hmac_unref(hmac); }
};

using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;
/// A string GLib allocated, freed with g_free.
using GCharPtr = std::unique_ptr<char, GFree>;
using GMainLoopPtr = std::unique_ptr<GMainLoop, GMainLoopUnref>;
using GHmacPtr = std::unique_ptr<GHmac, GHmacUnref>;

/// The message of a GError, or a fallback when there is none.
inline std::string errorMessage(const GError* error, const char* fallback = "unknown error") {
  return error && error->message ? std::string(error->message) : std::string(fallback);
}

}  // namespace hv::platform

// Owning references to GStreamer objects, so pipelines follow C++ lifetimes.
#pragma once

#include <gst/gst.h>

#include <utility>

namespace hv::media {

/// Holds one reference to a GstObject (an element, a bus, a pad); copies add references.
/// Construct from a reference the caller owns (transfer full); `ref` takes a new one.
template <class T>
class GstRef {
 public:
  GstRef() noexcept = default;
  explicit GstRef(T* owned) noexcept : _object(owned) {}
  GstRef(const GstRef& other) noexcept : _object(other._object) {
    if (_object) gst_object_ref(_object);
  }
  GstRef(GstRef&& other) noexcept : _object(std::exchange(other._object, nullptr)) {}
  GstRef& operator=(GstRef other) noexcept {
    std::swap(_object, other._object);
    return *this;
  }
  ~GstRef() { reset(); }

  /// Takes a new reference to an object someone else owns (transfer none).
  static GstRef ref(T* borrowed) noexcept {
    if (borrowed) gst_object_ref(borrowed);
    return GstRef(borrowed);
  }

  T* get() const noexcept { return _object; }
  explicit operator bool() const noexcept { return _object != nullptr; }
  void reset() noexcept {
    if (auto* object = std::exchange(_object, nullptr)) gst_object_unref(object);
  }

 private:
  T* _object = nullptr;
};

/// Holds one reference to a mini object (a message, a query, a buffer, a tag list).
template <class T>
class GstMiniRef {
 public:
  GstMiniRef() noexcept = default;
  explicit GstMiniRef(T* owned) noexcept : _object(owned) {}
  GstMiniRef(GstMiniRef&& other) noexcept : _object(std::exchange(other._object, nullptr)) {}
  GstMiniRef& operator=(GstMiniRef&& other) noexcept {
    std::swap(_object, other._object);
    return *this;
  }
  GstMiniRef(const GstMiniRef&) = delete;
  GstMiniRef& operator=(const GstMiniRef&) = delete;
  ~GstMiniRef() { reset(); }

  T* get() const noexcept { return _object; }
  explicit operator bool() const noexcept { return _object != nullptr; }
  /// Gives the reference away (to a call that takes ownership).
  T* release() noexcept { return std::exchange(_object, nullptr); }
  void reset() noexcept {
    if (auto* object = std::exchange(_object, nullptr))
      gst_mini_object_unref(GST_MINI_OBJECT_CAST(object));
  }

 private:
  T* _object = nullptr;
};

using ElementRef = GstRef<GstElement>;
using BusRef = GstRef<GstBus>;
using MessageRef = GstMiniRef<GstMessage>;
using QueryRef = GstMiniRef<GstQuery>;
using BufferRef = GstMiniRef<GstBuffer>;

}  // namespace hv::media

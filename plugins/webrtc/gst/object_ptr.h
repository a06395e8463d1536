// Owning references to GObjects (webrtcbin, its pipeline, its data channels).
#pragma once

#include <glib-object.h>

#include <memory>

namespace hv::webrtc {

struct ObjectUnref {
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};

/// Holds one reference to a GObject.
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

/// A new reference to an object someone else holds.
template <class T>
ObjectPtr<T> refObject(T* borrowed) {
  return ObjectPtr<T>(static_cast<T*>(g_object_ref(borrowed)));
}

}  // namespace hv::webrtc
